// The effects manager of a stream and its notification client (build 22000
// and later), as the system declares them, for the instruments: the Windows
// headers of the cross build that lack them, and the simulated Windows.
// Written from the published interface description; declared only where the
// headers have not declared them (their guard macros are not set). Included
// after the system's base declarations (IUnknown, GUID, BOOL, UINT32).
#pragma once

#ifndef __IAudioEffectsChangedNotificationClient_INTERFACE_DEFINED__
#define __IAudioEffectsChangedNotificationClient_INTERFACE_DEFINED__
struct IAudioEffectsChangedNotificationClient : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() = 0;
};
#endif

#ifndef __IAudioEffectsManager_INTERFACE_DEFINED__
#define __IAudioEffectsManager_INTERFACE_DEFINED__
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
#endif
