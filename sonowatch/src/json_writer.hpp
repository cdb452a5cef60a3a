// JSON written value by value in one of two layouts: the compact lines
// ({"a":1,"b":[true]}) or the layout of Python's json.dumps with indent=2
// (each member and element on its own line, two spaces per level, ": " after
// a key, [] and {} when empty). Strings are escaped as sonoquery's report
// escapes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonowatch {

enum class JsonLayout { Compact, Indented };

class JsonWriter {
public:
    explicit JsonWriter(JsonLayout layout) : layout_(layout) {}

    // The member's key: the next value written is its value.
    JsonWriter& key(std::string_view name);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    void string(std::string_view text);
    void boolean(bool value);
    void number(std::uint64_t value);
    void null();
    // The value, or null without one.
    void string_or_null(const std::optional<std::string>& text);
    void boolean_or_null(std::optional<bool> value);
    void number_or_null(std::optional<std::uint64_t> value);
    void strings(const std::vector<std::string>& texts); // an array of strings

    // The text written, without a line end.
    const std::string& text() const noexcept { return out_; }

private:
    void begin_value();
    void new_line();
    void open(char bracket);
    void close(char bracket);

    JsonLayout layout_;
    std::string out_;
    std::vector<bool> has_items_; // per open object or array, whether it has one yet
    bool after_key_ = false;
};

} // namespace sonowatch
