// The instruments' one copy of the published values of the Windows Runtime's
// capture effects manager (Windows.Media.Effects) and of the effect types the
// chain source translates: IDs, type signatures, class names, enumerations,
// vtable slots and tables. Written out here and never taken from the product's
// headers, so that a wrong bit on the product's side fails a test.
#pragma once

#include <audio_model/system.hpp>

#include <array>
#include <cstdint>
#include <string_view>

namespace audio_model::published_winrt {

inline constexpr IID IID_IInspectable = {
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// The interface every activation factory answers (ActivateInstance).
inline constexpr IID IID_IActivationFactory = {
    0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr IID IID_IAudioEffectsManagerStatics = {
    0x66406C04, 0x86FA, 0x47CC, {0xA3, 0x15, 0xF4, 0x89, 0xD8, 0xC3, 0xFE, 0x10}};
inline constexpr IID IID_IAudioCaptureEffectsManager = {
    0x8F85C271, 0x038D, 0x4393, {0x82, 0x98, 0x54, 0x01, 0x10, 0x60, 0x8E, 0xEF}};
inline constexpr IID IID_IAudioEffect = {
    0x34AAFA51, 0x9207, 0x4055, {0xBE, 0x93, 0x6E, 0x57, 0x34, 0xA8, 0x6A, 0xE4}};

// Generic instances: IVectorView<AudioEffect>, TypedEventHandler<AudioCaptureEffectsManager, Object>,
// and IVectorView<String>, whose ID no product code uses (a control of the derivation).
inline constexpr IID IID_IVectorView_AudioEffect = {
    0xCDCBC9E7, 0x53D8, 0x5E66, {0x9E, 0x45, 0x31, 0xD5, 0xA2, 0x3F, 0xD0, 0x1D}};
inline constexpr IID IID_TypedEventHandler_AudioCaptureEffectsManager_Object = {
    0xA1C5E803, 0xA275, 0x5BB1, {0x9D, 0x44, 0x2A, 0xC8, 0xAE, 0x9F, 0xFB, 0x89}};
inline constexpr IID IID_IVectorView_String = {
    0x2F13C006, 0xA03A, 0x5F69, {0xB0, 0x90, 0x75, 0xA4, 0x3E, 0x33, 0x42, 0x3E}};

// The generic types' own IDs, which their instances' signatures name.
inline constexpr GUID PINTERFACE_IVectorView = {
    0xBBE1FA4C, 0xB0E3, 0x4583, {0xBA, 0xEF, 0x1F, 0x1B, 0x2E, 0x48, 0x3E, 0x56}};
inline constexpr GUID PINTERFACE_TypedEventHandler = {
    0x9DE1C534, 0x6AE1, 0x11E0, {0x84, 0xE1, 0x18, 0xA9, 0x05, 0xBC, 0xC5, 0x3F}};
// The namespace of the name-based IDs of generic instances.
inline constexpr GUID PARAMETERIZED_NAMESPACE = {
    0x11F47AD5, 0x7B73, 0x42C0, {0xAB, 0xAE, 0x87, 0x8B, 0x1E, 0x16, 0xAD, 0xEE}};

inline constexpr std::string_view CLASS_AudioEffectsManager = "Windows.Media.Effects.AudioEffectsManager";
inline constexpr std::string_view CLASS_AudioEffect = "Windows.Media.Effects.AudioEffect";
inline constexpr std::string_view CLASS_AudioCaptureEffectsManager = "Windows.Media.Effects.AudioCaptureEffectsManager";
// The module of the runtime's entry points, and the four the fakes answer (the chain source calls the first two).
inline constexpr std::string_view RUNTIME_MODULE = "combase.dll";
inline constexpr std::array<std::string_view, 4> RUNTIME_ENTRY_POINTS = {
    "RoGetActivationFactory", "WindowsCreateStringReference", "WindowsDeleteString", "WindowsGetStringRawBuffer"};

struct Enumerator {
    std::string_view name;
    std::int32_t value;
};

inline constexpr std::array<Enumerator, 20> AUDIO_EFFECT_TYPES = {{
    {"Other", 0},
    {"AcousticEchoCancellation", 1},
    {"NoiseSuppression", 2},
    {"AutomaticGainControl", 3},
    {"BeamForming", 4},
    {"ConstantToneRemoval", 5},
    {"Equalizer", 6},
    {"LoudnessEqualizer", 7},
    {"BassBoost", 8},
    {"VirtualSurround", 9},
    {"VirtualHeadphones", 10},
    {"SpeakerFill", 11},
    {"RoomCorrection", 12},
    {"BassManagement", 13},
    {"EnvironmentalEffects", 14},
    {"SpeakerProtection", 15},
    {"SpeakerCompensation", 16},
    {"DynamicRangeCompression", 17},
    {"FarFieldBeamForming", 18},
    {"DeepNoiseSuppression", 19},
}};

inline constexpr std::array<Enumerator, 8> MEDIA_CATEGORIES = {{
    {"Other", 0},
    {"Communications", 1},
    {"Media", 2},
    {"GameChat", 3},
    {"Speech", 4},
    {"FarFieldSpeech", 5},
    {"UniformSpeech", 6},
    {"VoiceTyping", 7},
}};

inline constexpr std::array<Enumerator, 2> AUDIO_PROCESSING = {{{"Default", 0}, {"Raw", 1}}};

// Vtable slots in metadata order: IUnknown's three, then IInspectable's three.
struct Slot {
    std::string_view method;
    int slot;
};
inline constexpr std::array<Slot, 17> VTABLE_SLOTS = {{
    {"IUnknown::QueryInterface", 0},
    {"IUnknown::Release", 2},
    {"IInspectable::GetIids", 3},
    {"IInspectable::GetTrustLevel", 5},
    {"IAudioEffectsManagerStatics::CreateAudioRenderEffectsManager", 6},
    {"IAudioEffectsManagerStatics::CreateAudioRenderEffectsManagerWithMode", 7},
    {"IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManager", 8},
    {"IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManagerWithMode", 9},
    {"IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged", 6},
    {"IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged", 7},
    {"IAudioCaptureEffectsManager::GetAudioCaptureEffects", 8},
    {"IAudioEffect::get_AudioEffectType", 6},
    {"IVectorView<AudioEffect>::GetAt", 6},
    {"IVectorView<AudioEffect>::get_Size", 7},
    {"IVectorView<AudioEffect>::IndexOf", 8},
    {"IVectorView<AudioEffect>::GetMany", 9},
    {"TypedEventHandler<AudioCaptureEffectsManager, Object>::Invoke", 3},
}};

// The GUIDs that Windows build 22000 and later give the effect types
// (AUDIO_EFFECT_TYPE_* of the driver documentation), by AudioEffectType number.
struct EffectTypeId {
    std::int32_t type;
    GUID id;
};
constexpr GUID effect_type_id(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
inline constexpr std::array<EffectTypeId, 19> EFFECT_TYPE_IDS = {{
    {1, effect_type_id(0x6F64ADBE)},  // AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION
    {2, effect_type_id(0x6F64ADBF)},  // AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION
    {3, effect_type_id(0x6F64ADC0)},  // AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL
    {4, effect_type_id(0x6F64ADC1)},  // AUDIO_EFFECT_TYPE_BEAMFORMING
    {5, effect_type_id(0x6F64ADC2)},  // AUDIO_EFFECT_TYPE_CONSTANT_TONE_REMOVAL
    {6, effect_type_id(0x6F64ADC3)},  // AUDIO_EFFECT_TYPE_EQUALIZER
    {7, effect_type_id(0x6F64ADC4)},  // AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER
    {8, effect_type_id(0x6F64ADC5)},  // AUDIO_EFFECT_TYPE_BASS_BOOST
    {9, effect_type_id(0x6F64ADC6)},  // AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND
    {10, effect_type_id(0x6F64ADC7)}, // AUDIO_EFFECT_TYPE_VIRTUAL_HEADPHONES
    {11, effect_type_id(0x6F64ADC8)}, // AUDIO_EFFECT_TYPE_SPEAKER_FILL
    {12, effect_type_id(0x6F64ADC9)}, // AUDIO_EFFECT_TYPE_ROOM_CORRECTION
    {13, effect_type_id(0x6F64ADCA)}, // AUDIO_EFFECT_TYPE_BASS_MANAGEMENT
    {14, effect_type_id(0x6F64ADCB)}, // AUDIO_EFFECT_TYPE_ENVIRONMENTAL_EFFECTS
    {15, effect_type_id(0x6F64ADCC)}, // AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION
    {16, effect_type_id(0x6F64ADCD)}, // AUDIO_EFFECT_TYPE_SPEAKER_COMPENSATION
    {17, effect_type_id(0x6F64ADCE)}, // AUDIO_EFFECT_TYPE_DYNAMIC_RANGE_COMPRESSION
    {18, effect_type_id(0x6F64ADCF)}, // AUDIO_EFFECT_TYPE_FAR_FIELD_BEAMFORMING
    {19, effect_type_id(0x6F64ADD0)}, // AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION
}};

// AUDIO_STREAM_CATEGORY number -> MediaCategory number, for the stream
// categories that have a media category of the same meaning.
struct CategoryPair {
    std::int32_t stream_category;
    std::int32_t media_category;
};
inline constexpr std::array<CategoryPair, 8> CATEGORY_PAIRS = {{
    {0, 0},  // Other
    {3, 1},  // Communications
    {8, 3},  // GameChat
    {9, 4},  // Speech
    {11, 2}, // Media
    {12, 5}, // FarFieldSpeech
    {13, 6}, // UniformSpeech
    {14, 7}, // VoiceTyping
}};

} // namespace audio_model::published_winrt
