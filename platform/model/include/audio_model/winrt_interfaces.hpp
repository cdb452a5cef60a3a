// The Windows Runtime's capture effects manager (Windows.Media.Effects) as the
// instruments implement it: the vtable layouts of the interfaces that the
// simulated Windows and the Wine test server serve, and the types of the
// runtime's entry points that they answer. Written from the published
// interface descriptions (methods in metadata order, after IInspectable's);
// the IDs are in <audio_model/published_winrt.hpp>.
//
// Builds on the system's declarations (<audio_model/system.hpp>): IInspectable,
// HSTRING, HSTRING_HEADER, EventRegistrationToken, TrustLevel and boolean come
// from the cross build's headers or from the simulated Windows.
#pragma once

#include <audio_model/system.hpp>

#ifdef _WIN32
#  include <eventtoken.h>
#  include <hstring.h>
#  include <inspectable.h>
#endif

#include <cstdint>

namespace audio_model::winrt {

// The enumerations travel as 32-bit integers; a fake takes any value, so
// that it can refuse the ones outside the enumeration.
enum class AudioEffectType : std::int32_t {
    Other = 0,
    AcousticEchoCancellation = 1,
    NoiseSuppression = 2,
    AutomaticGainControl = 3,
    DeepNoiseSuppression = 19,
};
enum class MediaCategory : std::int32_t { Other = 0, Communications = 1, Speech = 4 };
enum class AudioProcessing : std::int32_t { Default = 0, Raw = 1 };

// Windows.Media.Effects.AudioEffect's default interface.
struct IAudioEffect : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_AudioEffectType(AudioEffectType* value) = 0;
};

// IVectorView<AudioEffect>: a runtime class travels as its default interface.
struct IVectorView_AudioEffect : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IAudioEffect** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(IAudioEffect* value, UINT32* index, boolean* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start_index, UINT32 capacity, IAudioEffect** items,
                                              UINT32* actual) = 0;
};

struct IAudioCaptureEffectsManager;

// TypedEventHandler<AudioCaptureEffectsManager, Object>: a delegate, so it
// derives from IUnknown only. The application implements it.
struct IAudioCaptureEffectsChangedHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAudioCaptureEffectsManager* sender, IInspectable* args) = 0;
};

struct IAudioCaptureEffectsManager : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE add_AudioCaptureEffectsChanged(IAudioCaptureEffectsChangedHandler* handler,
                                                                     EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AudioCaptureEffectsChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioCaptureEffects(IVectorView_AudioEffect** effects) = 0;
};

// The class's statics. The render managers (AudioRenderCategory, and an
// AudioRenderEffectsManager as the result) are declared by their slots only.
struct IAudioEffectsManagerStatics : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManager(HSTRING device_id, std::int32_t category,
                                                                      IInspectable** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManagerWithMode(HSTRING device_id,
                                                                              std::int32_t category,
                                                                              AudioProcessing mode,
                                                                              IInspectable** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManager(HSTRING device_id, MediaCategory category,
                                                                       IAudioCaptureEffectsManager** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManagerWithMode(
        HSTRING device_id, MediaCategory category, AudioProcessing mode, IAudioCaptureEffectsManager** manager) = 0;
};

// What DllGetActivationFactory gives for a class; a factory also answers the
// class's statics through QueryInterface.
struct IActivationFactory : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};

// The runtime's entry points in combase.dll, reached through GetProcAddress.
using RoGetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING class_id, REFIID iid, void** factory);
using WindowsCreateStringReferenceFunction = HRESULT(WINAPI*)(PCWSTR source, UINT32 length, HSTRING_HEADER* header,
                                                              HSTRING* string);
using WindowsDeleteStringFunction = HRESULT(WINAPI*)(HSTRING string);
using WindowsGetStringRawBufferFunction = PCWSTR(WINAPI*)(HSTRING string, UINT32* length);

} // namespace audio_model::winrt
