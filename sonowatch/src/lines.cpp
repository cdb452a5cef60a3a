#include "lines.hpp"

#include <platform/text.hpp>
#include <sonoquery/report.hpp>

namespace sonowatch {
namespace {

using sonoquery::append_json_string;

std::string_view json_bool(bool value) { return value ? "true" : "false"; }

// "on" and "off" for the two states the platform defines, the number otherwise.
void append_state(std::string& out, std::uint32_t state) {
    if (state == AUDIO_EFFECT_STATE_ON)
        out += "\"on\"";
    else if (state == AUDIO_EFFECT_STATE_OFF)
        out += "\"off\"";
    else
        out += std::to_string(state);
}

void append_record(std::string& out, const sonoquery::EffectRecord& record) {
    out += "{\"id\":";
    if (record.id) {
        out += '"';
        out += platform::guid_text(*record.id);
        out += '"';
    } else {
        out += "null";
    }
    out += ",\"name\":";
    if (record.name)
        append_json_string(out, *record.name);
    else
        out += "null";
    out += ",\"state\":";
    append_state(out, record.state);
    out += ",\"can_set_state\":";
    out += json_bool(record.can_set_state);
    out += '}';
}

void append_optional_bool(std::string& out, std::optional<bool> value) {
    out += value ? json_bool(*value) : "null";
}

// The EndpointFormFactor name, the number outside the enumeration, or null.
void append_form_factor(std::string& out, std::optional<std::uint32_t> form_factor) {
    if (!form_factor) {
        out += "null";
    } else if (const auto name = win_audio_device::form_factor_name(*form_factor)) {
        append_json_string(out, *name);
    } else {
        out += std::to_string(*form_factor);
    }
}

void append_endpoint(std::string& out, const win_audio_device::CaptureEndpoint& endpoint) {
    out += "{\"id\":";
    append_json_string(out, endpoint.id);
    out += ",\"name\":";
    append_json_string(out, endpoint.name);
    out += ",\"default_for\":[";
    for (std::size_t i = 0; i < endpoint.default_for.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, win_audio_device::label(endpoint.default_for[i]));
    }
    out += "],\"form_factor\":";
    append_form_factor(out, endpoint.form_factor);
    out += ",\"enhancements\":";
    append_optional_bool(out, endpoint.enhancements);
    out += ",\"raw_supported\":";
    append_optional_bool(out, endpoint.raw_supported);
    out += '}';
}

} // namespace

std::string endpoint_line(const win_audio_device::CaptureEndpoint& endpoint) {
    std::string out;
    append_endpoint(out, endpoint);
    out += '\n';
    return out;
}

std::string endpoints_line(const std::vector<win_audio_device::CaptureEndpoint>& endpoints) {
    std::string out = "{\"endpoints\":[";
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (i > 0) out += ',';
        append_endpoint(out, endpoints[i]);
    }
    out += "]}\n";
    return out;
}

std::string effects_line(std::string_view endpoint_id, std::string_view category,
                         const sonoquery::StreamEffects& stream) {
    const sonoquery::EffectsReport report = sonoquery::report_of(stream);
    std::string out = "{\"endpoint\":";
    append_json_string(out, endpoint_id);
    out += ",\"category\":";
    append_json_string(out, category);
    out += ",\"raw\":";
    out += json_bool(stream.raw);
    out += ",\"source\":";
    out += stream.source == sonoquery::EffectsSource::Chain ? "\"chain\"" : "\"stream\"";
    out += ",\"active\":";
    sonoquery::append_json_array(out, report.active);
    out += ",\"available\":";
    sonoquery::append_json_array(out, report.available);
    out += ",\"effects\":[";
    for (std::size_t i = 0; i < stream.effects.size(); ++i) {
        if (i > 0) out += ',';
        append_record(out, stream.effects[i]);
    }
    out += "]}\n";
    return out;
}

std::string no_default_line(std::string_view category) {
    std::string out = "{\"endpoint\":null,\"category\":";
    append_json_string(out, category);
    out += ",\"raw\":false,\"source\":null,\"active\":[],\"available\":[],\"effects\":[]}\n";
    return out;
}

} // namespace sonowatch
