/*
 * Builds the demonstration system: five capture endpoints of different kinds and the Windows
 * version it reports, from published constants and small helpers that encode formats as bytes. The
 * effect lists and chains set here are read by the model's effects_of and chain_effects_of, the
 * formats by accepts and format_support, and the timed changes by the apply functions.
 */
#include <audio_model/demo.hpp>

#include <audio_model/published.hpp>

#include <cstring>

namespace audio_model::demo {
namespace {

using namespace published;

constexpr GUID AEC = AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION;
constexpr GUID NOISE_SUPPRESSION = AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION;
constexpr GUID AGC = AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL;
constexpr GUID BEAMFORMING = AUDIO_EFFECT_TYPE_BEAMFORMING;
constexpr GUID UNNAMED_EFFECT = effect_type(0x6F64ADC5);
// The chain's AudioEffectType, MediaCategory and AudioProcessing numbers.
constexpr std::int32_t OTHER_TYPE = 0;
constexpr std::int32_t ACOUSTIC_ECHO_CANCELLATION = 1;
constexpr std::int32_t NOISE_SUPPRESSION_TYPE = 2;
constexpr std::int32_t AUTOMATIC_GAIN_CONTROL = 3;
constexpr std::int32_t UNKNOWN_TYPE = 42; // a number that AudioEffectType does not name
constexpr std::int32_t MEDIA_CATEGORY_COMMUNICATIONS = 1;
constexpr std::int32_t RAW_PROCESSING = 1;
constexpr DWORD STEREO = CHANNEL_FRONT_LEFT | CHANNEL_FRONT_RIGHT;
constexpr std::uint32_t FORM_FACTOR_OUTSIDE_THE_ENUMERATION = 17;
// PKEY_AudioEndpoint_Disable_SysFx's VT_UI4 values.
constexpr std::uint32_t SYSFX_ENABLED = 0;
constexpr std::uint32_t SYSFX_DISABLED = 1;

// can_set_state defaults to FALSE; the flag picks AUDIO_EFFECT_STATE_ON or OFF.
AUDIO_EFFECT effect(const GUID& id, bool on, BOOL can_set_state = FALSE) {
    return AUDIO_EFFECT{id, can_set_state, on ? AUDIO_EFFECT_STATE_ON : AUDIO_EFFECT_STATE_OFF};
}

// A list for one category; chosen_list prefers it over an every-category list of the same stage.
EffectList for_category(AUDIO_STREAM_CATEGORY category, std::vector<AUDIO_EFFECT> effects) {
    return EffectList{.category = category, .effects = std::move(effects)};
}

// No category makes the list fit streams of any category whose raw flag matches the list's.
EffectList for_every_category(std::vector<AUDIO_EFFECT> effects) { return EffectList{.effects = std::move(effects)}; }

// A raw list fits only streams set raw through SetClientProperties, and such a stream sees no
// non-raw list.
EffectList for_raw(std::vector<AUDIO_EFFECT> effects) {
    return EffectList{.raw = true, .effects = std::move(effects)};
}

// Only the 18 WAVEFORMATEX bytes, cbSize 0; e.g. PCM mono 44100 Hz 16-bit gives block align 2 and
// 88200 bytes a second.
Format plain_format(WORD tag, WORD channels, DWORD rate, WORD bits) {
    const auto align = static_cast<WORD>(channels * bits / 8);
    WAVEFORMATEX format{tag, channels, rate, rate * align, align, bits, 0};
    Format bytes(18);
    std::memcpy(bytes.data(), &format, bytes.size());
    return bytes;
}

// cbSize 22 covers the extensible tail and the whole 40-byte struct is copied; valid bits equal
// container bits.
Format extensible_format(const GUID& sub_format, WORD channels, DWORD rate, WORD bits, DWORD mask) {
    WAVEFORMATEXTENSIBLE format{};
    const auto align = static_cast<WORD>(channels * bits / 8);
    format.Format = WAVEFORMATEX{WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * align, align, bits, 22};
    format.Samples.wValidBitsPerSample = bits;
    format.dwChannelMask = mask;
    format.SubFormat = sub_format;
    Format bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// Widens byte by byte, which is right only for ASCII text.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

} // namespace

std::vector<Endpoint> endpoints() {
    // Categories the USB microphone refuses in SetClientProperties; set_client_properties answers
    // them with the endpoint's category_refusal.
    const std::vector<AUDIO_STREAM_CATEGORY> not_for_capture = {
        AudioCategory_ForegroundOnlyMedia, AudioCategory_BackgroundCapableMedia, AudioCategory_Alerts,
        AudioCategory_SoundEffects,        AudioCategory_GameEffects,            AudioCategory_GameMedia,
        AudioCategory_GameChat,            AudioCategory_Movie,                  AudioCategory_Media,
        // AudioCategory_FarFieldSpeech, AudioCategory_UniformSpeech, AudioCategory_VoiceTyping: by their
        // values, which not every system header names yet.
        static_cast<AUDIO_STREAM_CATEGORY>(12), static_cast<AUDIO_STREAM_CATEGORY>(13),
        static_cast<AUDIO_STREAM_CATEGORY>(14)};
    // The array microphone is default for all three roles, switches AGC after one second and moves
    // the communications default to the headset after two. The USB microphone accepts only 48 kHz
    // stereo 16-bit PCM, so its own six-channel mix format (mask 0x3F, one bit per channel) gets
    // S_FALSE and that stereo format in shared mode. Line In has no effects manager and gives its
    // effects through the chain. The disabled webcam microphone has no lists and, never active, is
    // never a default under is_default.
    return {
        {.id = wide(ARRAY_MICROPHONE),
         .name = u"Microphone Array (Demo Audio)",
         .form_factor = unsigned_value(FORM_FACTOR_MICROPHONE),
         .disable_sysfx = boolean_value(false),
         .raw_processing_supported = boolean_value(true),
         .default_for = {eConsole, eMultimedia, eCommunications},
         .mix_format = extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, STEREO),
         .lists = {for_every_category({effect(AEC, true), effect(NOISE_SUPPRESSION, true), effect(AGC, false, TRUE),
                                       effect(UNNAMED_EFFECT, true)}),
                   for_category(AudioCategory_Communications,
                                {effect(AEC, true), effect(NOISE_SUPPRESSION, true), effect(AGC, true, TRUE),
                                 effect(BEAMFORMING, true)}),
                   for_category(AudioCategory_Speech, {effect(NOISE_SUPPRESSION, true), effect(BEAMFORMING, true)}),
                   for_raw({})},
         .watched_change = WatchedChange{.delay = std::chrono::seconds(1), .switched = AGC},
         .default_move = DefaultMove{.delay = std::chrono::seconds(2), .role = eCommunications,
                                     .to = wide(HEADSET_MICROPHONE)}},
        {.id = wide(HEADSET_MICROPHONE),
         .name = u"Headset Microphone (Demo Headset)",
         .form_factor = unsigned_value(FORM_FACTOR_HEADSET),
         .raw_processing_supported = boolean_value(true),
         .mix_format = plain_format(WAVE_FORMAT_PCM, 1, 44100, 16),
         .lists = {for_every_category({}),
                   for_category(AudioCategory_Communications, {effect(AEC, true), effect(NOISE_SUPPRESSION, true)}),
                   for_raw({effect(AEC, true)})}},
        {.id = wide(USB_MICROPHONE),
         .name = u"USB Microphone (D\u00e9mo USB Audio)",
         .form_factor = unsigned_value(FORM_FACTOR_OUTSIDE_THE_ENUMERATION),
         .disable_sysfx = unsigned_value(SYSFX_ENABLED),
         .raw_processing_supported = boolean_value(false),
         .mix_format = extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 6, 22050, 16, 0x3F),
         .formats = std::vector<Format>{extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 16, STEREO)},
         .closest_match = extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 16, STEREO),
         .lists = {for_every_category({effect(AGC, true), effect(NOISE_SUPPRESSION, false, TRUE)}),
                   for_category(AudioCategory_Communications,
                                {effect(AEC, true), effect(NOISE_SUPPRESSION, true), effect(AGC, true)}),
                   for_raw({})},
         .refused_categories = not_for_capture,
         .raw_refusal = E_INVALIDARG},
        {.id = wide(MICROPHONE_WITHOUT_EFFECTS),
         .name = u"Line In (Demo Audio)",
         .form_factor = unsigned_value(FORM_FACTOR_LINE_LEVEL),
         .disable_sysfx = unsigned_value(SYSFX_DISABLED),
         .mix_format = plain_format(WAVE_FORMAT_PCM, 2, 48000, 16),
         .has_effects_manager = false,
         .chain = {{.types = {AUTOMATIC_GAIN_CONTROL, OTHER_TYPE}},
                   {.category = MEDIA_CATEGORY_COMMUNICATIONS,
                    .types = {ACOUSTIC_ECHO_CANCELLATION, NOISE_SUPPRESSION_TYPE, AUTOMATIC_GAIN_CONTROL,
                              UNKNOWN_TYPE}},
                   {.mode = RAW_PROCESSING}},
         .chain_change = ChainChange{.delay = std::chrono::seconds(1), .toggled = NOISE_SUPPRESSION_TYPE}},
        {.id = wide(DISABLED_MICROPHONE),
         .name = u"Webcam Microphone (Demo Camera)",
         .form_factor = unsigned_value(FORM_FACTOR_MICROPHONE),
         .disable_sysfx = unsigned_value(SYSFX_ENABLED),
         .raw_processing_supported = boolean_value(false),
         .state = DEVICE_STATE_DISABLED},
    };
}

// Version 10.0, build 22631, update 4602 on an x64 machine; IMAGE_FILE_MACHINE_UNKNOWN as the
// process machine is what IsWow64Process2 reports for a process not running under WOW64.
Windows windows() {
    return {.major = 10,
            .minor = 0,
            .build = 22631,
            .ubr = 4602,
            .native_machine = IMAGE_FILE_MACHINE_AMD64,
            .has_is_wow64_process2 = true,
            .process_machine = IMAGE_FILE_MACHINE_UNKNOWN};
}

} // namespace audio_model::demo
