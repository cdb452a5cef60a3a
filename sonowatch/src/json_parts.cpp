/*
 * Writes the JSON pieces that the lines and the report share, through a JsonWriter the caller
 * passes in, so the caller's layout applies. write_facts and write_stream_effects add members
 * only, so an object must already be open. write_roles writes a whole array, meant as the value of
 * a key just written. Each effect record goes through write_record, and its state through
 * write_state.
 */
#include "json_parts.hpp"

#include <platform/text.hpp>

namespace sonowatch {
namespace {

// "on" and "off" for the two states the platform defines, the number otherwise.
void write_state(JsonWriter& json, std::uint32_t state) {
    if (state == AUDIO_EFFECT_STATE_ON)
        json.string("on");
    else if (state == AUDIO_EFFECT_STATE_OFF)
        json.string("off");
    else
        json.number(state);
}

void write_record(JsonWriter& json, const sonoquery::EffectRecord& record) {
    json.begin_object();
    // transform turns the GUID into text only when there is one, so a record without an effect
    // type gets "id":null.
    json.key("id").string_or_null(record.id.transform(platform::guid_text));
    json.key("name").string_or_null(record.name);
    json.key("state");
    write_state(json, record.state);
    json.key("can_set_state").boolean(record.can_set_state);
    json.end_object();
}

} // namespace

void write_roles(JsonWriter& json, const std::vector<win_audio_device::Role>& roles) {
    json.begin_array();
    for (const win_audio_device::Role role : roles) json.string(win_audio_device::label(role));
    json.end_array();
}

void write_facts(JsonWriter& json, std::optional<std::uint32_t> form_factor, std::optional<bool> enhancements,
                 std::optional<bool> raw_supported) {
    json.key("form_factor");
    // A value that form_factor_name does not name is written as its number, not dropped.
    if (!form_factor)
        json.null();
    else if (const auto name = win_audio_device::form_factor_name(*form_factor))
        json.string(*name);
    else
        json.number(*form_factor);
    json.key("enhancements").boolean_or_null(enhancements);
    json.key("raw_supported").boolean_or_null(raw_supported);
}

void write_stream_effects(JsonWriter& json, const sonoquery::StreamEffects& stream) {
    // "active" and "available" come from report_of's reading of the stream, while "effects" lists
    // every record as it stands.
    const sonoquery::EffectsReport report = sonoquery::report_of(stream);
    json.key("raw").boolean(stream.raw);
    // Any source other than Chain is written as "stream".
    json.key("source").string(stream.source == sonoquery::EffectsSource::Chain ? "chain" : "stream");
    json.key("active").strings(report.active);
    json.key("available").strings(report.available);
    json.key("effects").begin_array();
    for (const sonoquery::EffectRecord& record : stream.effects) write_record(json, record);
    json.end_array();
}

} // namespace sonowatch
