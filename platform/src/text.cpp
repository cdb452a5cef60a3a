/*
 * Converts text between UTF-8 and UTF-16 and formats it for diagnostics. decode_utf8 and
 * decode_utf16 each read one character at a position and tell how many units it took, and every
 * converter loops over them. utf16_to_utf8 stops at the first unpaired surrogate, while the lossy
 * converter and the UTF-8 decoding paths put U+FFFD in place of bad input. utf8_to_utf16_into
 * fills a caller's buffer only with whole characters and reports bytes read and units written, so
 * text can be converted in fixed-size pieces. quote_debug escapes through a table of code point
 * ranges, and guid_text is built from hex_digits.
 */
#include <platform/text.hpp>

#include "unicode_tables.hpp"

#include <algorithm>
#include <optional>

namespace platform {

namespace {

constexpr char32_t REPLACEMENT = REPLACEMENT_CHARACTER;

bool is_high_surrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf8(std::string& out, char32_t cp) {
    auto byte = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | (cp >> 6));
        byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | (cp >> 12));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | (cp >> 18));
        byte(0x80 | ((cp >> 12) & 0x3F));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

// One character decoded from UTF-16: the code point, or none for an unpaired
// surrogate, and how many units it took.
struct Utf16Step {
    std::optional<char32_t> cp;
    std::size_t units;
};

Utf16Step decode_utf16(WideView text, std::size_t at) noexcept {
    // Going through a 16-bit unsigned value keeps each unit within 0 to 0xFFFF.
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[at]));
    if (is_high_surrogate(unit) && at + 1 < text.size()) {
        const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(text[at + 1]));
        if (is_low_surrogate(next)) return {0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 2};
    }
    // A high surrogate at the end or without a low one after it, and any lone low surrogate, take
    // one unit and give no code point.
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) return {std::nullopt, 1};
    return {unit, 1};
}


// Finds the last range starting at or before the code point by binary search, which needs the
// table sorted by first, then escapes only when the point is at or below that range's last.
bool needs_unicode_escape(char32_t cp) noexcept {
    const auto ranges = unicode::debug_escaped_ranges();
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                        [](char32_t value, const unicode::CodePointRange& range) {
                                            return value < range.first;
                                        });
    return after != ranges.begin() && cp <= std::prev(after)->last;
}

void append_debug_escaped(std::string& out, char32_t cp) {
    switch (cp) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    // A space is written as is before the table is consulted, so the table cannot turn it into an
    // escape.
    case U' ': out += ' '; return;
    default: break;
    }
    if (needs_unicode_escape(cp)) {
        out += "\\u{";
        out += hex_digits(cp, HexCase::Lower);
        out += '}';
    } else {
        append_utf8(out, cp);
    }
}

} // namespace

// The position must be inside the text. Lead bytes 0x80 to 0xC1 and 0xF5 and above give U+FFFD
// over one byte; e.g. E2 82 AC builds 0x2, then 0x82, then 0x20AC.
Utf8Step decode_utf8(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    char32_t cp = 0;
    // These bounds apply only to the second byte and are reset to 0x80 to 0xBF after it.
    unsigned char low = 0x80;  // the allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;  // no overlong forms
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return {REPLACEMENT_CHARACTER, 1};
    }

    for (std::size_t i = 1; i < length; ++i) {
        // A cut or bad sequence gives U+FFFD over the bytes read so far, so the byte that broke it
        // starts the next step; e.g. E2 82 41 gives U+FFFD over two bytes, then 'A'.
        if (at + i >= text.size()) return {REPLACEMENT_CHARACTER, i};
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (byte < low || byte > high) return {REPLACEMENT_CHARACTER, i};
        cp = (cp << 6) | (byte & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {cp, length};
}

std::expected<std::string, UnpairedSurrogate> utf16_to_utf8(WideView text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf16Step step = decode_utf16(text, at);
        // The error carries the unit's position and value.
        if (!step.cp) return std::unexpected(UnpairedSurrogate{at, static_cast<std::uint16_t>(text[at])});
        append_utf8(out, *step.cp);
        at += step.units;
    }
    return out;
}

std::string utf16_to_utf8_lossy(WideView text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf16Step step = decode_utf16(text, at);
        append_utf8(out, step.cp.value_or(REPLACEMENT));
        at += step.units;
    }
    return out;
}

Utf16Progress utf8_to_utf16_into(std::string_view text, std::span<WCHAR> out) noexcept {
    Utf16Progress done{0, 0};
    while (done.bytes < text.size()) {
        const Utf8Step step = decode_utf8(text, done.bytes);
        if (step.cp < 0x10000) {
            // A character that does not fit whole ends the loop without consuming its bytes, so
            // the next call starts with it; a surrogate pair needs two free units.
            if (done.units + 1 > out.size()) break;
            out[done.units++] = static_cast<WCHAR>(step.cp);
        } else {
            if (done.units + 2 > out.size()) break;
            const char32_t bits = step.cp - 0x10000;
            out[done.units++] = static_cast<WCHAR>(0xD800 + (bits >> 10));
            out[done.units++] = static_cast<WCHAR>(0xDC00 + (bits & 0x3FF));
        }
        done.bytes += step.bytes;
    }
    return done;
}

WideString utf8_to_utf16(std::string_view text) {
    // Text.size() units always suffice: each UTF-8 byte gives at most one UTF-16 unit, a four-byte
    // character giving two.
    WideString out(text.size(), WCHAR{});
    out.resize(utf8_to_utf16_into(text, out).units);
    return out;
}

std::string quote_debug(std::string_view utf8) {
    std::string out = "\"";
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf8Step step = decode_utf8(utf8, at);
        append_debug_escaped(out, step.cp);
        at += step.bytes;
    }
    out += '"';
    return out;
}

WideView trim_trailing_space(WideView text) {
    // Tab, line feed, vertical tab, form feed, carriage return and space are removed from the end
    // only.
    auto is_space = [](WCHAR unit) { return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20; };
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string hex_digits(std::uint32_t value, HexCase letters, std::size_t width) {
    const char* alphabet = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // Digits are put in front one at a time; the loop runs at least once, so zero gives "0", and
    // it pads to width without ever cutting, e.g. 0xA with width 2 gives "0A".
    do {
        digits.insert(digits.begin(), alphabet[value & 0xF]);
        value >>= 4;
    } while (value != 0 || digits.size() < width);
    return digits;
}

std::string guid_text(const GUID& guid) {
    constexpr auto UPPER = HexCase::Upper;
    std::string out = hex_digits(guid.Data1, UPPER, 8) + '-' + hex_digits(guid.Data2, UPPER, 4) + '-' +
                      hex_digits(guid.Data3, UPPER, 4) + '-';
    for (std::size_t i = 0; i < 8; ++i) {
        // Data4 is written as two digits per byte, with a dash after its first two bytes, giving
        // the 8-4-4-4-12 form without braces.
        if (i == 2) out += '-';
        out += hex_digits(guid.Data4[i], UPPER, 2);
    }
    return out;
}

} // namespace platform
