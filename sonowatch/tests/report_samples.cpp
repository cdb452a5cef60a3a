/*
 * Builds the sample reports from one bare endpoint constructor, which sets ID, name and state and
 * leaves every other member to Endpoint's defaults. small() and hostile() share a fixed tool
 * string, a fixed timestamp and the same system facts, so every run writes the same bytes.
 * hostile() gives each active endpoint an error cell whose message quotes that endpoint's own ID
 * and name, plus a raw cell. This means escaping and redaction reach messages as well as the
 * fields themselves.
 */
#include "report_samples.hpp"

#include <published_values.hpp>

namespace report_samples {
namespace {

using sonoquery::EffectRecord;
using sonoquery::EffectsSource;
using sonoquery::StreamEffects;
using sonowatch::report::Cell;
using sonowatch::report::CellError;
using sonowatch::report::Endpoint;
using sonowatch::report::Report;
using win_audio_device::Role;

// Written in the JSON as the string "0x8889000F".
constexpr std::uint32_t AUDCLNT_E_ENDPOINT_CREATE_FAILED = 0x8889000F;

// The process is given by name and the machine by number, so the JSON shows "x64" beside 43620.
// The last two members set stream_effects_manager and chain to true.
sonowatch::report::System x64_on_arm64() {
    return {"10.0.22631.4602", 22631, "x64", std::uint16_t{0xAA64}, true, true};
}

} // namespace

Endpoint endpoint(std::string id, std::string name, std::string_view state) {
    Endpoint e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.state = state;
    return e;
}

Report small() {
    Endpoint mic = endpoint("{0.0.1.00000000}.{a}", "Microphone \"Array\"", "active");
    mic.default_for = {Role::Console, Role::Communications};
    // 4 is written as "microphone", while the webcam's 11 below stays a number.
    mic.form_factor = 4;
    mic.enhancements = false;
    mic.raw_supported = true;
    mic.mix_format = sonowatch::report::MixFormat{48000, 2, 32, "float"};
    // Two cells per category, one with raw_asked false and one with it true. Effect states 1, 0
    // and 2 cover "on", "off" and a bare number. Both error cells are covered: one with a code and
    // one with std::nullopt, which the JSON writes as null.
    mic.streams = {
        Cell{"communications", false,
             StreamEffects{.raw = false,
                           .source = EffectsSource::Stream,
                           .effects = {EffectRecord{published::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, "aec", 1, true},
                                       EffectRecord{published::AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION, "noise_suppression", 0, false},
                                       EffectRecord{published::AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL, "agc", 2, true}}}},
        Cell{"communications", true,
             StreamEffects{.raw = true,
                           .source = EffectsSource::Chain,
                           .effects = {EffectRecord{published::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, "aec", 1, false},
                                       EffectRecord{std::nullopt, std::nullopt, 1, false}}}},
        Cell{"speech", false, CellError{AUDCLNT_E_ENDPOINT_CREATE_FAILED, "the endpoint went away"}},
        Cell{"speech", true, CellError{std::nullopt, "the chain has no category speech"}},
    };
    mic.warnings = {{"enhancements_off_with_effects", "communications", false, {"aec"}}};
    Endpoint webcam = endpoint("{0.0.1.00000000}.{b}", "Webcam", "disabled");
    // Nothing else is set, so enhancements, raw_supported and mix_format stay unknown and the
    // lists stay empty.
    webcam.form_factor = 11;
    return {"sonowatch 1.2.3", "2024-05-06T07:08:09Z", x64_on_arm64(), {mic, webcam}};
}

Report hostile() {
    const auto quoted = [](std::string id, std::string name, std::string_view state) {
        Endpoint e = endpoint(std::move(id), std::move(name), state);
        // Only active endpoints get cells; disabled and unplugged ones keep empty stream lists.
        // The message reads e.id and e.name after endpoint() has moved them in, so it quotes
        // exactly the stored strings.
        if (state == "active")
            e.streams = {Cell{"other", false, CellError{AUDCLNT_E_ENDPOINT_CREATE_FAILED,
                                                        "endpoint " + e.id + " (" + e.name + ") went away </script><!--"}},
                         Cell{"other", true,
                              StreamEffects{.effects = {EffectRecord{published::AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION,
                                                                     "noise_suppression", 0, true}}}}};
        return e;
    };
    // The third name is split into two adjacent literals. Otherwise the hex escape \xAE would also
    // take the following "e" as a hex digit.
    return {"sonowatch 1.2.3",
            "2024-05-06T07:08:09Z",
            x64_on_arm64(),
            {
                quoted("{0.0.1.00000000}.{</script><script>document.title=1</script>}", "</script><script>document.title=1</script>",
                         "active"),
                quoted("{0.0.1.00000000}.{<!--}", "Mic \"double\" 'single' &amp; <b onclick=\"x()\">bold</b> \\u003c",
                         "active"),
                quoted("{0.0.1.00000000}.{\xE2\x80\xAE}", "\xE2\x80\xAE" "evil\xE2\x80\xA8line <!-- x -->", "disabled"),
                quoted("{0.0.1.00000000}.{img}", "<img src=x onerror=document.title=1>", "unplugged"),
            }};
}

} // namespace report_samples
