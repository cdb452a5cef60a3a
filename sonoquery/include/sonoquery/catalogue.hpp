// The audio effect types the tool can name, and the name lists of an effect list.
#pragma once

#include <platform/win.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonoquery {

// The effect types the catalogue names; they differ only in Data1.
inline constexpr GUID AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION = {
    0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
inline constexpr GUID AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION = {
    0x6F64ADBF, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
inline constexpr GUID AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL = {
    0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
inline constexpr GUID AUDIO_EFFECT_TYPE_BEAMFORMING = {
    0x6F64ADC1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
inline constexpr GUID AUDIO_EFFECT_TYPE_CONSTANT_TONE_REMOVAL = {
    0x6F64ADC2, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
inline constexpr GUID AUDIO_EFFECT_TYPE_DYNAMIC_RANGE_COMPRESSION = {
    0x6F64ADCE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
inline constexpr GUID AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION = {
    0x6F64ADD0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};

// The catalogue name of an effect type; all 16 bytes must match.
std::optional<std::string_view> effect_name(const GUID& effect_type) noexcept;
// Names of the named effects whose state is exactly AUDIO_EFFECT_STATE_ON, in
// record order, repeats kept.
std::vector<std::string> active_effect_names(std::span<const AUDIO_EFFECT> effects);
// Names of every named effect whatever its state, in record order, repeats kept.
std::vector<std::string> available_effect_names(std::span<const AUDIO_EFFECT> effects);

} // namespace sonoquery
