/*
 * Writes the report as one indented JSON document with JsonWriter. The top level holds tool,
 * generated, system and endpoints. Each endpoint holds id, name, state, default_for, the facts,
 * mix_format, streams and warnings in that order. Optional values become null, and name-or-number
 * variants become a string or a number. key() hands back the writer, so the value written next
 * belongs to that key. Roles, facts and stream effects are written by the helpers from
 * json_parts.hpp.
 */
#include "write.hpp"

#include "json_parts.hpp"

#include <platform/text.hpp>

namespace sonowatch::report {
namespace {

// A name, or another one's number.
template <typename Number>
void write_name_or_number(JsonWriter& json, const std::variant<std::string, Number>& value) {
    // For example, an architecture named "x64" is written as the string "x64", and an unnamed one
    // as its number.
    if (const auto* name = std::get_if<std::string>(&value))
        json.string(*name);
    else
        json.number(std::get<Number>(value));
}

void write_system(JsonWriter& json, const System& system) {
    json.begin_object();
    // The version and build become null when unknown.
    json.key("version").string_or_null(system.version);
    json.key("build").number_or_null(system.build);
    json.key("architecture").begin_object();
    write_name_or_number(json.key("process"), system.process);
    write_name_or_number(json.key("machine"), system.machine);
    json.end_object();
    json.key("stream_effects_manager").boolean_or_null(system.stream_effects_manager);
    // chain is always a boolean, while stream_effects_manager may be null.
    json.key("chain").boolean(system.chain);
    json.end_object();
}

void write_mix_format(JsonWriter& json, const std::optional<MixFormat>& format) {
    // An endpoint without a mix format, because it is not active or the read failed, gets null in
    // place of an object.
    if (!format) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("sample_rate").number(format->sample_rate);
    json.key("channels").number(format->channels);
    json.key("bits").number(format->bits);
    write_name_or_number(json.key("format"), format->format);
    json.end_object();
}

void write_error(JsonWriter& json, const CellError& error) {
    json.begin_object();
    // The code is written as a string, 0x and eight upper-case hex digits, rather than as a JSON
    // number; transform keeps a missing code as none, which is written as null.
    const auto code_text = [](std::uint32_t code) {
        return "0x" + platform::hex_digits(code, platform::HexCase::Upper, 8);
    };
    json.key("code").string_or_null(error.code.transform(code_text));
    json.key("message").string(error.message);
    json.end_object();
}

void write_cell(JsonWriter& json, const Cell& cell) {
    json.begin_object();
    json.key("category").string(cell.category);
    json.key("raw_asked").boolean(cell.raw_asked);
    // write_stream_effects is called with no key, inside this cell's object, while an error is
    // nested under its own "error" key.
    if (const auto* stream = std::get_if<sonoquery::StreamEffects>(&cell.answer))
        write_stream_effects(json, *stream);
    else
        write_error(json.key("error"), std::get<CellError>(cell.answer));
    json.end_object();
}

void write_warning(JsonWriter& json, const Warning& warning) {
    json.begin_object();
    json.key("kind").string(warning.kind);
    json.key("category").string(warning.category);
    json.key("raw_asked").boolean(warning.raw_asked);
    json.key("effects").strings(warning.effects);
    json.end_object();
}

void write_endpoint(JsonWriter& json, const Endpoint& endpoint) {
    json.begin_object();
    json.key("id").string(endpoint.id);
    json.key("name").string(endpoint.name);
    json.key("state").string(endpoint.state);
    write_roles(json.key("default_for"), endpoint.default_for);
    // Called with no key, so write_facts writes its own members into this endpoint object.
    write_facts(json, endpoint.form_factor, endpoint.enhancements, endpoint.raw_supported);
    write_mix_format(json.key("mix_format"), endpoint.mix_format);
    json.key("streams").begin_array();
    for (const Cell& cell : endpoint.streams) write_cell(json, cell);
    json.end_array();
    json.key("warnings").begin_array();
    for (const Warning& warning : endpoint.warnings) write_warning(json, warning);
    json.end_array();
    json.end_object();
}

} // namespace

std::string json_document(const Report& report) {
    // The indented layout applies to the whole document, including the copy embedded in the HTML
    // page.
    JsonWriter json(JsonLayout::Indented);
    json.begin_object();
    json.key("tool").string(report.tool);
    json.key("generated").string(report.generated);
    write_system(json.key("system"), report.system);
    json.key("endpoints").begin_array();
    for (const Endpoint& endpoint : report.endpoints) write_endpoint(json, endpoint);
    json.end_array();
    json.end_object();
    // A final LF is appended after the writer's text.
    return json.text() + '\n';
}

} // namespace sonowatch::report
