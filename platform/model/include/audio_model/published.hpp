// The instruments' one copy of the published values: class, interface and
// format IDs, the property keys of a friendly name and of the endpoint's facts, the effect types, the
// channel bits and the capture negotiation's fallback rates. The simulated
// Windows, the scripted server of the Wine tests and the Linux tests all take
// them from here, never from the product's headers, so that a wrong byte on
// the product's side fails a test instead of passing through both sides.
#pragma once

#include <audio_model/system.hpp>

#include <array>
#include <cstdint>

namespace audio_model::published {

inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IMMEndpoint = {
    0x1BE09788, 0x6894, 0x4089, {0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5}};
inline constexpr IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
inline constexpr IID IID_IMMNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
inline constexpr IID IID_IPropertyStore = {
    0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
inline constexpr IID IID_IAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
inline constexpr IID IID_IAudioClient2 = {
    0x726778CD, 0xF60A, 0x4EDA, {0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA}};
inline constexpr IID IID_IAudioEffectsManager = {
    0x4460B3AE, 0x4B44, 0x4527, {0x86, 0x76, 0x75, 0x48, 0xA8, 0xAC, 0xD2, 0x60}};
inline constexpr IID IID_IAudioEffectsChangedNotificationClient = {
    0xA5DED44F, 0x3C5D, 0x4B2B, {0xBD, 0x1E, 0x5D, 0xC1, 0xEE, 0x20, 0xBB, 0xF6}};
inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

// PKEY_Device_FriendlyName: the endpoint's friendly name, a VT_LPWSTR value.
inline constexpr GUID PROPERTY_FORMAT_DEVICE = {
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
inline constexpr DWORD PID_FRIENDLY_NAME = 14;
inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {PROPERTY_FORMAT_DEVICE, PID_FRIENDLY_NAME};

// The endpoint's form factor (VT_UI4, an EndpointFormFactor number) and
// whether its system effects are disabled (VT_UI4: 0 enabled, 1 disabled).
inline constexpr GUID PROPERTY_FORMAT_AUDIO_ENDPOINT = {
    0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_FormFactor = {PROPERTY_FORMAT_AUDIO_ENDPOINT, 0};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_Disable_SysFx = {PROPERTY_FORMAT_AUDIO_ENDPOINT, 5};
// Whether the device supports raw processing (VT_BOOL).
inline constexpr GUID PROPERTY_FORMAT_AUDIO_DEVICE = {
    0x8943B373, 0x388C, 0x4395, {0xB5, 0x57, 0xBC, 0x6D, 0xBA, 0xFF, 0xAF, 0xDB}};
inline constexpr PROPERTYKEY PKEY_Devices_AudioDevice_RawProcessingSupported = {PROPERTY_FORMAT_AUDIO_DEVICE, 2};

// EndpointFormFactor: RemoteNetworkDevice 0 ... UnknownFormFactor 10, in the platform's order.
inline constexpr std::uint32_t FORM_FACTOR_LINE_LEVEL = 2;
inline constexpr std::uint32_t FORM_FACTOR_MICROPHONE = 4;
inline constexpr std::uint32_t FORM_FACTOR_HEADSET = 5;
inline constexpr std::uint32_t FORM_FACTOR_UNKNOWN = 10;

inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The channel mask bits of the front speakers (SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT).
inline constexpr DWORD CHANNEL_FRONT_LEFT = 0x1;
inline constexpr DWORD CHANNEL_FRONT_RIGHT = 0x2;

// The effect types share all but their first 32 bits.
constexpr GUID effect_type(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
inline constexpr GUID AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION = effect_type(0x6F64ADBE);
inline constexpr GUID AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION = effect_type(0x6F64ADBF);
inline constexpr GUID AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL = effect_type(0x6F64ADC0);
inline constexpr GUID AUDIO_EFFECT_TYPE_BEAMFORMING = effect_type(0x6F64ADC1);
inline constexpr GUID AUDIO_EFFECT_TYPE_CONSTANT_TONE_REMOVAL = effect_type(0x6F64ADC2);
inline constexpr GUID AUDIO_EFFECT_TYPE_EQUALIZER = effect_type(0x6F64ADC3);
inline constexpr GUID AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER = effect_type(0x6F64ADC4);
inline constexpr GUID AUDIO_EFFECT_TYPE_BASS_BOOST = effect_type(0x6F64ADC5);
inline constexpr GUID AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND = effect_type(0x6F64ADC6);
inline constexpr GUID AUDIO_EFFECT_TYPE_VIRTUAL_HEADPHONES = effect_type(0x6F64ADC7);
inline constexpr GUID AUDIO_EFFECT_TYPE_SPEAKER_FILL = effect_type(0x6F64ADC8);
inline constexpr GUID AUDIO_EFFECT_TYPE_ROOM_CORRECTION = effect_type(0x6F64ADC9);
inline constexpr GUID AUDIO_EFFECT_TYPE_BASS_MANAGEMENT = effect_type(0x6F64ADCA);
inline constexpr GUID AUDIO_EFFECT_TYPE_ENVIRONMENTAL_EFFECTS = effect_type(0x6F64ADCB);
inline constexpr GUID AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION = effect_type(0x6F64ADCC);
inline constexpr GUID AUDIO_EFFECT_TYPE_SPEAKER_COMPENSATION = effect_type(0x6F64ADCD);
inline constexpr GUID AUDIO_EFFECT_TYPE_DYNAMIC_RANGE_COMPRESSION = effect_type(0x6F64ADCE);
inline constexpr GUID AUDIO_EFFECT_TYPE_FAR_FIELD_BEAMFORMING = effect_type(0x6F64ADCF);
inline constexpr GUID AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION = effect_type(0x6F64ADD0);

// The names sonowatch's lines give every documented effect type (sonoquery's
// report names only aec, noise_suppression, agc, beamforming,
// constant_tone_removal, dynamic_range_compression and deep_noise_suppression).
struct NamedEffectType {
    GUID id;
    const char* name;
};
inline constexpr std::array<NamedEffectType, 19> EFFECT_TYPE_NAMES = {{
    {AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, "aec"},
    {AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION, "noise_suppression"},
    {AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL, "agc"},
    {AUDIO_EFFECT_TYPE_BEAMFORMING, "beamforming"},
    {AUDIO_EFFECT_TYPE_CONSTANT_TONE_REMOVAL, "constant_tone_removal"},
    {AUDIO_EFFECT_TYPE_EQUALIZER, "equalizer"},
    {AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER, "loudness_equalizer"},
    {AUDIO_EFFECT_TYPE_BASS_BOOST, "bass_boost"},
    {AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND, "virtual_surround"},
    {AUDIO_EFFECT_TYPE_VIRTUAL_HEADPHONES, "virtual_headphones"},
    {AUDIO_EFFECT_TYPE_SPEAKER_FILL, "speaker_fill"},
    {AUDIO_EFFECT_TYPE_ROOM_CORRECTION, "room_correction"},
    {AUDIO_EFFECT_TYPE_BASS_MANAGEMENT, "bass_management"},
    {AUDIO_EFFECT_TYPE_ENVIRONMENTAL_EFFECTS, "environmental_effects"},
    {AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION, "speaker_protection"},
    {AUDIO_EFFECT_TYPE_SPEAKER_COMPENSATION, "speaker_compensation"},
    {AUDIO_EFFECT_TYPE_DYNAMIC_RANGE_COMPRESSION, "dynamic_range_compression"},
    {AUDIO_EFFECT_TYPE_FAR_FIELD_BEAMFORMING, "far_field_beamforming"},
    {AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION, "deep_noise_suppression"},
}};

// The rates the capture negotiation falls back to, in the order it tries them.
inline constexpr std::array<std::uint32_t, 7> FALLBACK_RATES = {48000, 44100, 96000, 32000, 24000, 16000, 8000};

} // namespace audio_model::published
