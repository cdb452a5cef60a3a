/*
 * Builds the text by appending to out_. has_items_ is a stack with one flag per open object or
 * array, and after_key_ marks that the next value belongs to the key just written. Every value
 * passes through begin_value, which decides whether a comma and a line break go before it. Calls
 * must nest: each open needs a matching close, and each key needs exactly one value.
 */
#include "json_writer.hpp"

#include <sonoquery/report.hpp>

namespace sonowatch {

JsonWriter& JsonWriter::key(std::string_view name) {
    begin_value();
    sonoquery::append_json_string(out_, name);
    out_ += layout_ == JsonLayout::Indented ? ": " : ":";
    // Set after begin_value, so the key itself gets the comma and indent, and its value then gets
    // neither.
    after_key_ = true;
    return *this;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::string(std::string_view text) {
    begin_value();
    sonoquery::append_json_string(out_, text);
}

void JsonWriter::boolean(bool value) {
    begin_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::number(std::uint64_t value) {
    begin_value();
    out_ += std::to_string(value);
}

void JsonWriter::null() {
    begin_value();
    out_ += "null";
}

void JsonWriter::string_or_null(const std::optional<std::string>& text) {
    if (text)
        string(*text);
    else
        null();
}

void JsonWriter::boolean_or_null(std::optional<bool> value) {
    if (value)
        boolean(*value);
    else
        null();
}

void JsonWriter::number_or_null(std::optional<std::uint64_t> value) {
    if (value)
        number(*value);
    else
        null();
}

void JsonWriter::strings(const std::vector<std::string>& texts) {
    begin_array();
    for (const std::string& text : texts) string(text);
    end_array();
}

// A member's value follows its key; anything else is the next item of the
// object or array that is open, if any.
void JsonWriter::begin_value() {
    // A value after a key stays on the key's line, with no comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value at the top level has nothing before it.
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    new_line();
}

void JsonWriter::new_line() {
    if (layout_ == JsonLayout::Compact) return;
    out_ += '\n';
    // Two spaces per open level: inside an object that sits inside an array, that is 4 spaces.
    out_.append(2 * has_items_.size(), ' ');
}

void JsonWriter::open(char bracket) {
    begin_value();
    out_ += bracket;
    has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
    // Popping before new_line puts the closing bracket at the outer depth. Indented {"a":1}
    // becomes "{", then "\n  \"a\": 1", then "\n}". A container that never got an item closes
    // right after its opener, as [] or {}.
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items) new_line();
    out_ += bracket;
}

} // namespace sonowatch
