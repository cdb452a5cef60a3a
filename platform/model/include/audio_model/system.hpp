// The system's own declarations that the audio model and both fakes of the
// platform build on: the Windows headers of the cross build (with the few
// interfaces they do not declare yet), or the simulated Windows' declarations.
#pragma once

#ifdef _WIN32
#  include <windows.h>
#  include <objbase.h>
#  include <oleauto.h>
#  include <mmdeviceapi.h>
#  include <audioclient.h>
#  include <mmreg.h>

// Declared at global scope, as the headers declare their interfaces, and only
// where the headers have not declared them (their guard macros are not set).
// Written from the published interface descriptions.
#  ifndef __IRestrictedErrorInfo_INTERFACE_DEFINED__
#    define __IRestrictedErrorInfo_INTERFACE_DEFINED__
struct IRestrictedErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restricted_description, BSTR* capability_sid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
#  endif

#  ifndef __IAudioEffectsChangedNotificationClient_INTERFACE_DEFINED__
#    define __IAudioEffectsChangedNotificationClient_INTERFACE_DEFINED__
struct IAudioEffectsChangedNotificationClient : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() = 0;
};
#  endif

#  ifndef __IAudioEffectsManager_INTERFACE_DEFINED__
#    define __IAudioEffectsManager_INTERFACE_DEFINED__
enum AUDIO_EFFECT_STATE {
    AUDIO_EFFECT_STATE_OFF = 0,
    AUDIO_EFFECT_STATE_ON = 1,
};
struct AUDIO_EFFECT {
    GUID id;
    BOOL canSetState;
    AUDIO_EFFECT_STATE state;
};
struct IAudioEffectsManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioEffects(AUDIO_EFFECT** effects, UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAudioEffectState(GUID effect_id, AUDIO_EFFECT_STATE state) = 0;
};
#  endif
#else
#  include <sim/windows.hpp>
#endif
