/*
 * Reads the audio report from the platform. endpoints() enters a COM apartment, creates one
 * enumerator and lists the capture endpoints with their states, then converts each with
 * endpoint_of. For each active endpoint it then reads the mix format and one cell per category and
 * processing mode. gather() then adds whether the chain is available, derives
 * stream_effects_manager, and computes each endpoint's warnings from its cells; these steps need
 * the streams, so they run only after the listing. Only a failed apartment, enumerator or listing
 * fails the whole report: a failed mix format leaves none, and a failed stream becomes a CellError
 * inside its cell.
 */
#include "gather.hpp"

#include "arguments.hpp"
#include "system.hpp"

#include <sonoquery/stream.hpp>
#include <win_audio_device/device.hpp>
#include <win_audio_device/mix_format.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace sonowatch::report {
namespace {

namespace wad = win_audio_device;
using sonoquery::QueryError;

// Compared with Endpoint::state, which holds wad::label of the listed state; only endpoints
// carrying this label get a mix format, cells and the stream_effects_manager check.
constexpr std::string_view ACTIVE = "active";

// The effects that processing for voice adds, which raw processing is meant to leave out.
constexpr std::array<std::string_view, 4> VOICE_PROCESSING = {"aec", "noise_suppression", "deep_noise_suppression",
                                                              "agc"};

// One stream query with the auto source. On success the cell holds the effects; otherwise it holds
// the error's code, if code_of finds one, as a uint32, together with error_text of the error.
Cell cell_of(std::string_view endpoint_id, const Category& category, bool raw) {
    auto stream = sonoquery::query_stream(
        endpoint_id, {.category = category.value, .raw = raw, .source = sonoquery::SourceChoice::Auto});
    if (stream) return {category.name, raw, std::move(*stream)};
    // An error that no platform call returned has no code, so the CellError's code stays none.
    const auto code = sonoquery::code_of(stream.error());
    return {category.name, raw,
            CellError{code ? std::optional(static_cast<std::uint32_t>(*code)) : std::nullopt,
                      error_text(stream.error())}};
}

// The endpoint's mix format; none when any step fails.
std::optional<MixFormat> mix_format_of(IMMDeviceEnumerator& enumerator, std::string_view endpoint_id) {
    // Any failed step, whether finding the device or reading its format, gives none rather than
    // failing the report.
    const auto device = wad::get_device_by_id(enumerator, endpoint_id);
    if (!device) return std::nullopt;
    auto format = wad::endpoint_mix_format(*device->get());
    if (!format) return std::nullopt;
    return *std::move(format);
}

// Takes the listed entry by value so that its id, name and roles can be moved out; mix_format,
// streams and warnings are left empty for endpoints() and gather() to fill.
Endpoint endpoint_of(wad::StatedEndpoint listed) {
    wad::CaptureEndpoint& endpoint = listed.endpoint;
    return Endpoint{
        .id = std::move(endpoint.id),
        .name = std::move(endpoint.name),
        .state = wad::label(listed.state),
        .default_for = std::move(endpoint.default_for),
        .form_factor = endpoint.form_factor,
        .enhancements = endpoint.enhancements,
        .raw_supported = endpoint.raw_supported,
        .mix_format = std::nullopt,
        .streams = {},
        .warnings = {},
    };
}

// Every endpoint as listed, then each active one's mix format and cells.
[[nodiscard]] std::expected<std::vector<Endpoint>, QueryError> endpoints() {
    // Kept in scope until this function returns, across the listing and every per-endpoint query
    // below.
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return std::unexpected(QueryError{std::move(apartment.error())});
    auto enumerator = wad::create_enumerator();
    if (!enumerator) return std::unexpected(QueryError{std::move(enumerator.error())});
    auto listed = wad::list_capture_endpoints_with_states(*enumerator->get());
    if (!listed) return std::unexpected(QueryError{std::move(listed.error())});

    std::vector<Endpoint> endpoints;
    // Every listed endpoint is converted first, so disabled and unplugged endpoints also appear in
    // the report, just without cells.
    for (wad::StatedEndpoint& entry : *listed) endpoints.push_back(endpoint_of(std::move(entry)));
    for (Endpoint& endpoint : endpoints) {
        // Non-active endpoints keep mix_format none and streams empty.
        if (endpoint.state != ACTIVE) continue;
        endpoint.mix_format = mix_format_of(*enumerator->get(), endpoint.id);
        endpoint.streams = cells_of(endpoint.id);
    }
    return endpoints;
}

// Keeps the names in the order of names, and keeps duplicates.
std::vector<std::string> voice_processing_among(const std::vector<std::string>& names) {
    std::vector<std::string> voice;
    for (const std::string& name : names)
        if (std::ranges::find(VOICE_PROCESSING, name) != VOICE_PROCESSING.end()) voice.push_back(name);
    return voice;
}

} // namespace

// Two cells per category, without raw first: categories A and B give A default, A raw, B default,
// B raw. The JSON streams array and the warnings follow this order.
std::vector<Cell> cells_of(std::string_view endpoint_id) {
    std::vector<Cell> cells;
    for (const Category& category : categories())
        for (const bool raw : {false, true}) cells.push_back(cell_of(endpoint_id, category, raw));
    return cells;
}

// Cells holding an error are skipped. The three checks are independent, so one cell can give up to
// three warnings, always in this order.
std::vector<Warning> warnings_of(const Endpoint& endpoint) {
    std::vector<Warning> warnings;
    for (const Cell& cell : endpoint.streams) {
        const auto* stream = std::get_if<sonoquery::StreamEffects>(&cell.answer);
        if (stream == nullptr) continue;
        const std::vector<std::string> active = sonoquery::report_of(*stream).active;
        const auto warn = [&](std::string_view kind, std::vector<std::string> effects) {
            warnings.push_back({kind, cell.category, cell.raw_asked, std::move(effects)});
        };
        // Stream reports raw processing as applied, yet some voice-processing effect is on; the
        // warning lists only those voice-processing effects, not every active one.
        if (auto voice = voice_processing_among(active); stream->raw && !voice.empty())
            warn("raw_with_voice_processing", std::move(voice));
        // Compared with == true so that an unknown raw_supported (none) never warns; fires when
        // raw was asked but the stream says it is not raw.
        if (endpoint.raw_supported == true && cell.raw_asked && !stream->raw) warn("raw_refused_though_supported", active);
        // Compared with == false so that unknown enhancements never warn; only default-processing
        // cells are checked.
        if (endpoint.enhancements == false && !cell.raw_asked && !active.empty())
            warn("enhancements_off_with_effects", active);
    }
    return warnings;
}

// No active endpoint gives none; any active endpoint makes the answer at least false; the first
// cell answered from the stream returns true. For example, only a disabled endpoint gives none,
// and one active endpoint whose cells all failed or came from the chain gives false.
std::optional<bool> stream_effects_manager(const std::vector<Endpoint>& endpoints) {
    std::optional<bool> answered;
    for (const Endpoint& endpoint : endpoints) {
        if (endpoint.state != ACTIVE) continue;
        // Never true at this point, because a true answer returns at once; this only turns none
        // into false.
        answered = answered.value_or(false);
        for (const Cell& cell : endpoint.streams) {
            const auto* stream = std::get_if<sonoquery::StreamEffects>(&cell.answer);
            if (stream != nullptr && stream->source == sonoquery::EffectsSource::Stream) return true;
        }
    }
    return answered;
}

std::expected<Report, QueryError> gather(std::string tool) {
    // The time and system facts are read before the listing, so they are present even in a report
    // whose listing then fails.
    Report report{.tool = std::move(tool), .generated = generated_now(), .system = system_facts(), .endpoints = {}};
    auto listed = endpoints();
    // A failed listing discards the partly built report and returns only the error.
    if (!listed) return std::unexpected(std::move(listed.error()));
    report.endpoints = std::move(*listed);
    report.system.chain = sonoquery::chain_available();
    report.system.stream_effects_manager = stream_effects_manager(report.endpoints);
    // Warnings read each endpoint's facts and cells, so they are computed after the listing has
    // filled both.
    for (Endpoint& endpoint : report.endpoints) endpoint.warnings = warnings_of(endpoint);
    return report;
}

} // namespace sonowatch::report
