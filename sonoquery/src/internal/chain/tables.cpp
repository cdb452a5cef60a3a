/*
 * Holds constant tables for two translations: stream categories to the runtime's media categories,
 * and effect type numbers to effect type GUIDs. GUID to name is the third, reverse lookup. Every
 * lookup is a linear search of a small constexpr array. The GUIDs are not stored whole: each one
 * is rebuilt from its first 32 bits and a tail that all of them share. Names are string literals,
 * so the string_views handed out stay valid for the whole program.
 */
#include "tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sonoquery::chain {

namespace {

struct CategoryPair {
    AUDIO_STREAM_CATEGORY stream;
    MediaCategory media;
};

// The pairs go by name, not by number, since the two enumerations number their members
// differently. A category missing here, such as AudioCategory_Alerts, gets no media category.
constexpr std::array<CategoryPair, 8> CATEGORIES = {{
    {AudioCategory_Other, MediaCategory::Other},
    {AudioCategory_Communications, MediaCategory::Communications},
    {AudioCategory_GameChat, MediaCategory::GameChat},
    {AudioCategory_Speech, MediaCategory::Speech},
    {AudioCategory_Media, MediaCategory::Media},
    {platform::AUDIO_CATEGORY_FAR_FIELD_SPEECH, MediaCategory::FarFieldSpeech},
    {platform::AUDIO_CATEGORY_UNIFORM_SPEECH, MediaCategory::UniformSpeech},
    {platform::AUDIO_CATEGORY_VOICE_TYPING, MediaCategory::VoiceTyping},
}};

struct EffectTypeEntry {
    AudioEffectType type;
    // Only Data1 is stored; effect_type_guid supplies the shared remaining 12 bytes.
    std::uint32_t data1;
    std::string_view name;
};

// The effect type GUIDs differ only in their first 32 bits.
constexpr GUID effect_type_guid(std::uint32_t data1) noexcept {
    // For example, data1 0x6F64ADBF gives {6F64ADBF-8211-11E2-8C70-2C27D7F001FA}.
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}

// Every effect type Windows documents: its number in the chain's
// enumeration, the first 32 bits of its GUID, and its name in the records of
// the stream query and the watch.
constexpr std::array<EffectTypeEntry, 19> EFFECT_TYPES = {{
    {AudioEffectType::AcousticEchoCancellation, 0x6F64ADBE, "aec"},
    {AudioEffectType::NoiseSuppression, 0x6F64ADBF, "noise_suppression"},
    {AudioEffectType::AutomaticGainControl, 0x6F64ADC0, "agc"},
    {AudioEffectType::BeamForming, 0x6F64ADC1, "beamforming"},
    {AudioEffectType::ConstantToneRemoval, 0x6F64ADC2, "constant_tone_removal"},
    {AudioEffectType::Equalizer, 0x6F64ADC3, "equalizer"},
    {AudioEffectType::LoudnessEqualizer, 0x6F64ADC4, "loudness_equalizer"},
    {AudioEffectType::BassBoost, 0x6F64ADC5, "bass_boost"},
    {AudioEffectType::VirtualSurround, 0x6F64ADC6, "virtual_surround"},
    {AudioEffectType::VirtualHeadphones, 0x6F64ADC7, "virtual_headphones"},
    {AudioEffectType::SpeakerFill, 0x6F64ADC8, "speaker_fill"},
    {AudioEffectType::RoomCorrection, 0x6F64ADC9, "room_correction"},
    {AudioEffectType::BassManagement, 0x6F64ADCA, "bass_management"},
    {AudioEffectType::EnvironmentalEffects, 0x6F64ADCB, "environmental_effects"},
    {AudioEffectType::SpeakerProtection, 0x6F64ADCC, "speaker_protection"},
    {AudioEffectType::SpeakerCompensation, 0x6F64ADCD, "speaker_compensation"},
    {AudioEffectType::DynamicRangeCompression, 0x6F64ADCE, "dynamic_range_compression"},
    {AudioEffectType::FarFieldBeamForming, 0x6F64ADCF, "far_field_beamforming"},
    {AudioEffectType::DeepNoiseSuppression, 0x6F64ADD0, "deep_noise_suppression"},
}};

} // namespace

std::optional<MediaCategory> media_category_for(AUDIO_STREAM_CATEGORY category) noexcept {
    // The search goes by the stream member; the first match wins, and each category appears at
    // most once.
    const auto it = std::ranges::find(CATEGORIES, category, &CategoryPair::stream);
    if (it == CATEGORIES.end()) return std::nullopt;
    return it->media;
}

std::optional<GUID> effect_type_id(AudioEffectType type) noexcept {
    const auto it = std::ranges::find(EFFECT_TYPES, type, &EffectTypeEntry::type);
    if (it == EFFECT_TYPES.end()) return std::nullopt;
    // For example, NoiseSuppression finds data1 0x6F64ADBF, and its GUID is built from that.
    return effect_type_guid(it->data1);
}

std::optional<std::string_view> effect_type_name(const GUID& id) noexcept {
    // Each candidate GUID is rebuilt and compared in full. A GUID whose first 32 bits match but
    // whose tail differs finds no name.
    for (const EffectTypeEntry& entry : EFFECT_TYPES)
        if (IsEqualGUID(effect_type_guid(entry.data1), id) != FALSE) return entry.name;
    return std::nullopt;
}

} // namespace sonoquery::chain
