/*
 * Builds the report's JSON by hand: report_json writes an object with an "active" and an
 * "available" array of strings, and append_json_string escapes each string.
 */
#include <sonoquery/report.hpp>

#include <platform/text.hpp>

namespace sonoquery {

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u";
                out += platform::hex_digits(static_cast<unsigned char>(c), platform::HexCase::Lower, 4);
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append_json_array(std::string& out, const std::vector<std::string>& names) {
    out += '[';
    // A comma goes before every name but the first, and an empty list gives [].
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, names[i]);
    }
    out += ']';
}

std::string report_json(const EffectsReport& report) {
    std::string out = "{\"active\":";
    append_json_array(out, report.active);
    out += ",\"available\":";
    append_json_array(out, report.available);
    out += '}';
    return out;
}

} // namespace sonoquery
