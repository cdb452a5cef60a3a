// The Windows Runtime's capture effects manager (Windows.Media.Effects, every
// Windows 10 build) as the chain source calls it: the interfaces, their IDs,
// the enumerations and the types of the runtime's entry points, declared here
// because mingw-w64 has no header for these classes and its generic collection
// headers are wrong for them (IVectorView<String>'s ID, a four-byte boolean).
// Written from the published metadata: the vtable order of every interface is
// its methods' metadata order after IUnknown's three (and IInspectable's three
// where it derives from IInspectable). The interfaces are declared at global
// scope like the platform's own (see platform/restricted_error_info.hpp).
#pragma once

#include <platform/win.hpp>

#ifdef _WIN32
#  include <eventtoken.h>
#  include <inspectable.h>
#  include <roapi.h>
#  include <winstring.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Enumerations (32-bit signed, as every Windows Runtime enumeration) -----

// Windows.Media.Effects.AudioEffectType.
enum class AudioEffectType : INT32 {
    Other = 0,
    AcousticEchoCancellation = 1,
    NoiseSuppression = 2,
    AutomaticGainControl = 3,
    BeamForming = 4,
    ConstantToneRemoval = 5,
    Equalizer = 6,
    LoudnessEqualizer = 7,
    BassBoost = 8,
    VirtualSurround = 9,
    VirtualHeadphones = 10,
    SpeakerFill = 11,
    RoomCorrection = 12,
    BassManagement = 13,
    EnvironmentalEffects = 14,
    SpeakerProtection = 15,
    SpeakerCompensation = 16,
    DynamicRangeCompression = 17,
    FarFieldBeamForming = 18,
    DeepNoiseSuppression = 19,
};

// Windows.Media.Capture.MediaCategory: its own numbering, not AUDIO_STREAM_CATEGORY's.
enum class MediaCategory : INT32 {
    Other = 0,
    Communications = 1,
    Media = 2,
    GameChat = 3,
    Speech = 4,
    FarFieldSpeech = 5,
    UniformSpeech = 6,
    VoiceTyping = 7,
};

// Windows.Media.AudioProcessing.
enum class AudioProcessing : INT32 {
    Default = 0,
    Raw = 1,
};

// ---- Interfaces ----------------------------------------------------------------

struct IAudioCaptureEffectsManager;

// Windows.Media.Effects.AudioEffect's default interface.
struct IAudioEffect : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_AudioEffectType(AudioEffectType* type) = 0;
};

// IVectorView<AudioEffect>: the list GetAudioCaptureEffects hands out. Its
// items are AudioEffect objects, passed as their default interface.
struct IAudioEffectVectorView : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IAudioEffect** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(IAudioEffect* item, UINT32* index, boolean* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start_index, UINT32 capacity, IAudioEffect** items,
                                              UINT32* count) = 0;
};

// TypedEventHandler<AudioCaptureEffectsManager, Object>: the change event's
// handler. A delegate, so it derives from IUnknown only; the application
// implements it and the platform calls it on threads of its own.
struct IAudioCaptureEffectsChangedHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAudioCaptureEffectsManager* sender, IInspectable* args) = 0;
};

// Windows.Media.Effects.AudioCaptureEffectsManager's default interface.
struct IAudioCaptureEffectsManager : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE add_AudioCaptureEffectsChanged(IAudioCaptureEffectsChangedHandler* handler,
                                                                     EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AudioCaptureEffectsChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioCaptureEffects(IAudioEffectVectorView** effects) = 0;
};

// The static methods of Windows.Media.Effects.AudioEffectsManager, answered by
// its activation factory. The render methods hold their slots and are never
// called: their category is an AudioRenderCategory and their result an
// AudioRenderEffectsManager.
struct IAudioEffectsManagerStatics : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManager(HSTRING device_id, INT32 render_category,
                                                                      IInspectable** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManagerWithMode(HSTRING device_id,
                                                                              INT32 render_category,
                                                                              AudioProcessing mode,
                                                                              IInspectable** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManager(HSTRING device_id, MediaCategory category,
                                                                       IAudioCaptureEffectsManager** manager) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManagerWithMode(
        HSTRING device_id, MediaCategory category, AudioProcessing mode, IAudioCaptureEffectsManager** manager) = 0;
};

namespace sonoquery::chain {

// ---- Identifiers ----------------------------------------------------------------

inline constexpr IID IID_IInspectable = {
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
inline constexpr IID IID_IAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr IID IID_IAudioEffectsManagerStatics = {
    0x66406C04, 0x86FA, 0x47CC, {0xA3, 0x15, 0xF4, 0x89, 0xD8, 0xC3, 0xFE, 0x10}};
inline constexpr IID IID_IAudioCaptureEffectsManager = {
    0x8F85C271, 0x038D, 0x4393, {0x82, 0x98, 0x54, 0x01, 0x10, 0x60, 0x8E, 0xEF}};
inline constexpr IID IID_IAudioEffect = {
    0x34AAFA51, 0x9207, 0x4055, {0xBE, 0x93, 0x6E, 0x57, 0x34, 0xA8, 0x6A, 0xE4}};
// The IDs of generic instances are derived from their type signatures.
inline constexpr IID IID_IAudioEffectVectorView = {
    0xCDCBC9E7, 0x53D8, 0x5E66, {0x9E, 0x45, 0x31, 0xD5, 0xA2, 0x3F, 0xD0, 0x1D}};
inline constexpr IID IID_IAudioCaptureEffectsChangedHandler = {
    0xA1C5E803, 0xA275, 0x5BB1, {0x9D, 0x44, 0x2A, 0xC8, 0xAE, 0x9F, 0xFB, 0x89}};

// An ASCII text as a terminated UTF-16 array, the same on both targets.
template <std::size_t N>
constexpr std::array<WCHAR, N> wide_ascii(const char (&text)[N]) noexcept {
    std::array<WCHAR, N> wide{};
    for (std::size_t i = 0; i < N; ++i) wide[i] = static_cast<WCHAR>(text[i]);
    return wide;
}

// The class whose activation factory answers IAudioEffectsManagerStatics.
inline constexpr auto AUDIO_EFFECTS_MANAGER_CLASS = wide_ascii("Windows.Media.Effects.AudioEffectsManager");

// ---- The runtime's entry points (combase.dll), resolved at run time -------------

inline constexpr char RUNTIME_MODULE[] = "combase.dll";
inline constexpr char RO_GET_ACTIVATION_FACTORY[] = "RoGetActivationFactory";
inline constexpr char WINDOWS_CREATE_STRING_REFERENCE[] = "WindowsCreateStringReference";

using RoGetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING class_id, REFIID iid, void** factory);
using WindowsCreateStringReferenceFunction = HRESULT(WINAPI*)(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                                              HSTRING* string);

#ifdef _WIN32
// The system's headers declare these two correctly: the types must agree.
static_assert(std::is_same_v<RoGetActivationFactoryFunction, decltype(&::RoGetActivationFactory)>);
static_assert(std::is_same_v<WindowsCreateStringReferenceFunction, decltype(&::WindowsCreateStringReference)>);
#endif

} // namespace sonoquery::chain

// The platform reads and writes these byte for byte.
static_assert(sizeof(boolean) == 1);
static_assert(sizeof(EventRegistrationToken) == 8);
static_assert(sizeof(HSTRING_HEADER) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(sizeof(TrustLevel) == 4);
static_assert(sizeof(AudioEffectType) == 4 && sizeof(MediaCategory) == 4 && sizeof(AudioProcessing) == 4);
