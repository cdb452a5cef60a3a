/*
 * Builds each output line as compact JSON ending in a line feed. endpoint_line and endpoints_line
 * share write_endpoint, so a --list line and an element of "endpoints" have the same members.
 * effects_line puts endpoint and category before the members that write_stream_effects adds.
 * no_default_line is written by hand in that same member order, for when there is no default
 * endpoint.
 */
#include "lines.hpp"

#include "json_parts.hpp"

#include <sonoquery/report.hpp>

namespace sonowatch {
namespace {

void write_endpoint(JsonWriter& json, const win_audio_device::CaptureEndpoint& endpoint) {
    json.begin_object();
    json.key("id").string(endpoint.id);
    json.key("name").string(endpoint.name);
    // key returns the writer, so the roles array becomes the value of "default_for".
    write_roles(json.key("default_for"), endpoint.default_for);
    write_facts(json, endpoint.form_factor, endpoint.enhancements, endpoint.raw_supported);
    json.end_object();
}

// A compact writer never writes a line feed, so this one ends the line.
std::string line_of(const JsonWriter& json) { return json.text() + '\n'; }

} // namespace

std::string endpoint_line(const win_audio_device::CaptureEndpoint& endpoint) {
    JsonWriter json(JsonLayout::Compact);
    write_endpoint(json, endpoint);
    return line_of(json);
}

std::string endpoints_line(const std::vector<win_audio_device::CaptureEndpoint>& endpoints) {
    JsonWriter json(JsonLayout::Compact);
    json.begin_object();
    json.key("endpoints").begin_array();
    for (const win_audio_device::CaptureEndpoint& endpoint : endpoints) write_endpoint(json, endpoint);
    json.end_array();
    json.end_object();
    return line_of(json);
}

std::string effects_line(std::string_view endpoint_id, std::string_view category,
                         const sonoquery::StreamEffects& stream) {
    JsonWriter json(JsonLayout::Compact);
    json.begin_object();
    json.key("endpoint").string(endpoint_id);
    json.key("category").string(category);
    write_stream_effects(json, stream);
    json.end_object();
    return line_of(json);
}

std::string no_default_line(std::string_view category) {
    // Only the category comes from the caller and needs escaping. The rest is fixed: null endpoint
    // and source, raw false, empty arrays.
    std::string out = "{\"endpoint\":null,\"category\":";
    sonoquery::append_json_string(out, category);
    out += ",\"raw\":false,\"source\":null,\"active\":[],\"available\":[],\"effects\":[]}\n";
    return out;
}

} // namespace sonowatch
