// The tests' own copy of the published values: class, interface and format
// IDs, the effect types the report names, and the capture negotiation's
// fallback rates. Written out here and never taken from the product's headers,
// so that a wrong byte on the product's side fails a test instead of passing
// through both sides unchanged.
#pragma once

#include <platform/win.hpp>

#include <array>
#include <cstdint>

namespace published {

inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
inline constexpr IID IID_IAudioClient2 = {
    0x726778CD, 0xF60A, 0x4EDA, {0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA}};
inline constexpr IID IID_IAudioEffectsManager = {
    0x4460B3AE, 0x4B44, 0x4527, {0x86, 0x76, 0x75, 0x48, 0xA8, 0xAC, 0xD2, 0x60}};
inline constexpr IID IID_IRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The effect types share all but their first 32 bits.
constexpr GUID effect_type(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
inline constexpr GUID AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION = effect_type(0x6F64ADBE);
inline constexpr GUID AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION = effect_type(0x6F64ADBF);
inline constexpr GUID AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL = effect_type(0x6F64ADC0);
inline constexpr GUID AUDIO_EFFECT_TYPE_BEAMFORMING = effect_type(0x6F64ADC1);
inline constexpr GUID AUDIO_EFFECT_TYPE_CONSTANT_TONE_REMOVAL = effect_type(0x6F64ADC2);
inline constexpr GUID AUDIO_EFFECT_TYPE_DYNAMIC_RANGE_COMPRESSION = effect_type(0x6F64ADCE);
inline constexpr GUID AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION = effect_type(0x6F64ADD0);

// The rates the capture negotiation falls back to, in the order it tries them.
inline constexpr std::array<std::uint32_t, 7> FALLBACK_RATES = {48000, 44100, 96000, 32000, 24000, 16000, 8000};

} // namespace published
