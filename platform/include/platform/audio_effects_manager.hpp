// The audio effects manager of a stream (Windows build 22000 and later) and
// its notification client, for Windows headers that do not declare them yet
// (platform/win.hpp includes this on Windows only; the simulated Windows
// declares them itself). Written from the published interface description:
// the layouts and the vtable order are what the system's implementation
// expects. Where the headers already declare these names (their interface
// guard macros are set), the headers' own declarations are used and nothing
// here is compiled.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <unknwn.h>

#include <cstddef>

#ifndef __IAudioEffectsChangedNotificationClient_INTERFACE_DEFINED__
#define __IAudioEffectsChangedNotificationClient_INTERFACE_DEFINED__

// Implemented by the application; the platform calls it from threads of its own.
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

// The system hands out arrays of these records; the layout must match it
// whichever declaration is in use.
static_assert(sizeof(AUDIO_EFFECT_STATE) == 4);
static_assert(sizeof(AUDIO_EFFECT) == 24);
static_assert(offsetof(AUDIO_EFFECT, id) == 0);
static_assert(offsetof(AUDIO_EFFECT, canSetState) == 16);
static_assert(offsetof(AUDIO_EFFECT, state) == 20);
static_assert(static_cast<int>(AUDIO_EFFECT_STATE_ON) == 1);

#endif // _WIN32
