// The audio system that the Linux build of the tool sees by default.
#include "state.hpp"

#include "ids.hpp"

#include <cstring>

namespace sim::detail {
namespace {

// Every demo effect identifier shares all fields but data1, so the constants below differ only in
// that.
constexpr GUID effect_guid(std::uint32_t data1) {
    return GUID{data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
constexpr GUID AEC = effect_guid(0x6F64ADBE);
constexpr GUID NOISE_SUPPRESSION = effect_guid(0x6F64ADBF);
constexpr GUID AGC = effect_guid(0x6F64ADC0);
constexpr GUID BEAMFORMING = effect_guid(0x6F64ADC1);
constexpr GUID UNNAMED_EFFECT = effect_guid(0x6F64ADC5);

// The change while watched: gain control switches in every list but the raw one.
void switch_gain_control(Endpoint& endpoint) {
    // Any state other than on, including values outside the enumeration, becomes on.
    auto flip = [](std::vector<AUDIO_EFFECT>& list) {
        for (auto& e : list)
            if (e.id == AGC)
                e.state = e.state == AUDIO_EFFECT_STATE_ON ? AUDIO_EFFECT_STATE_OFF : AUDIO_EFFECT_STATE_ON;
    };
    flip(endpoint.effects);
    // Example: on the array microphone, AGC goes from off to on in the plain list and from on to
    // off in the communications list.
    for (auto& [category, list] : endpoint.category_effects) flip(list);
}

FormatBytes plain_format(WORD tag, WORD channels, DWORD rate, WORD bits) {
    // Alignment is the bytes of one frame: one 16-bit channel gives 2, so 44100 Hz averages 88200
    // bytes per second.
    WORD align = static_cast<WORD>(channels * bits / 8);
    WAVEFORMATEX format{tag, channels, rate, rate * align, align, bits, 0};
    FormatBytes bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

FormatBytes extensible_format(const GUID& sub_format, WORD channels, DWORD rate, WORD bits, DWORD mask) {
    WAVEFORMATEXTENSIBLE format{};
    WORD align = static_cast<WORD>(channels * bits / 8);
    // 22 is the size of the fields WAVEFORMATEXTENSIBLE adds; two 32-bit channels at 48000 Hz give
    // an alignment of 8 and 384000 bytes per second.
    format.Format = WAVEFORMATEX{WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * align, align, bits, 22};
    format.Samples.wValidBitsPerSample = bits;
    format.dwChannelMask = mask;
    format.SubFormat = sub_format;
    // The buffer holds the whole structure, base and extension together.
    FormatBytes bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// Each byte becomes one UTF-16 unit, which holds only for ASCII.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

} // namespace

void install_demo_endpoints(State& s) {
    constexpr DWORD STEREO = ids::SPEAKER_FRONT_LEFT | ids::SPEAKER_FRONT_RIGHT;
    // The one format the USB microphone accepts, also given as its closest match, so a client that
    // adopts the closest match gets a format that is accepted.
    const FormatBytes usb_accepted = extensible_format(ids::KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 16, STEREO);
    const std::vector<AUDIO_STREAM_CATEGORY> not_for_capture = {
        AudioCategory_ForegroundOnlyMedia, AudioCategory_BackgroundCapableMedia, AudioCategory_Alerts,
        AudioCategory_SoundEffects,        AudioCategory_GameEffects,            AudioCategory_GameMedia,
        AudioCategory_GameChat,            AudioCategory_Movie,                  AudioCategory_Media,
        AudioCategory_FarFieldSpeech,      AudioCategory_UniformSpeech,          AudioCategory_VoiceTyping};
    // The array microphone is the default for all three roles and its gain control can be
    // switched; the headset has only communications effects; the USB microphone also refuses the
    // listed categories and uses E_INVALIDARG as its raw refusal; the line input has no effects
    // manager.
    const Endpoint demo[] = {
        {.id = wide(DEMO_ARRAY_MICROPHONE),
         .mix_format = extensible_format(ids::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, STEREO),
         .effects = {effect(AEC, true), effect(NOISE_SUPPRESSION, true), effect(AGC, false, TRUE),
                     effect(UNNAMED_EFFECT, true)},
         .name = u"Microphone Array (Demo Audio)",
         .default_for = {eConsole, eMultimedia, eCommunications},
         .category_effects = {{AudioCategory_Communications,
                               {effect(AEC, true), effect(NOISE_SUPPRESSION, true), effect(AGC, true, TRUE),
                                effect(BEAMFORMING, true)}},
                              {AudioCategory_Speech, {effect(NOISE_SUPPRESSION, true), effect(BEAMFORMING, true)}}},
         .on_watch = switch_gain_control},
        {.id = wide(DEMO_HEADSET_MICROPHONE),
         .mix_format = plain_format(WAVE_FORMAT_PCM, 1, 44100, 16),
         .name = u"Headset Microphone (Demo Headset)",
         .category_effects = {{AudioCategory_Communications, {effect(AEC, true), effect(NOISE_SUPPRESSION, true)}}}},
        // Its preferred format (22050 Hz, six channels) is unusable; only one well-known format is accepted.
        {.id = wide(DEMO_USB_MICROPHONE),
         .mix_format = extensible_format(ids::KSDATAFORMAT_SUBTYPE_PCM, 6, 22050, 16, 0x3F),
         .accepts = accept_only({usb_accepted}),
         .closest_match = usb_accepted,
         .effects = {effect(AGC, true), effect(NOISE_SUPPRESSION, false, TRUE)},
         .name = u"USB Microphone (D\u00e9mo USB Audio)",
         .category_effects = {{AudioCategory_Communications,
                               {effect(AEC, true), effect(NOISE_SUPPRESSION, true), effect(AGC, true)}}},
         .refused_categories = not_for_capture,
         .raw_refusal = E_INVALIDARG},
        {.id = wide(DEMO_MICROPHONE_WITHOUT_EFFECTS),
         .mix_format = plain_format(WAVE_FORMAT_PCM, 2, 48000, 16),
         .has_effects_manager = false,
         .name = u"Line In (Demo Audio)"},
    };
    // Appended to whatever the list already holds.
    for (const auto& endpoint : demo) s.endpoints.push_back(std::make_shared<EndpointState>(EndpointState{endpoint, false, 0}));
}

} // namespace sim::detail
