// What the harnesses check against: a reader of fuzz input, reference Unicode
// conversions, the parsers of the text forms and the names of the effect
// types, all written here from the published formats, none from the product.
#pragma once

#include <platform/win.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oracle {

// Stops the run with a message: libFuzzer saves the input as a crash.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "oracle: %s\n", what.c_str());
    std::abort();
}

inline void check(bool holds, const std::string& what) {
    if (!holds) fail(what);
}

// Takes typed values from the front of the fuzz input; zeros once it is used up.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
    // A value below `bound` (bound > 0).
    std::size_t below(std::size_t bound) { return byte() % bound; }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        std::vector<std::uint8_t> out;
        while (count-- > 0 && !empty()) out.push_back(byte());
        return out;
    }
    // A length byte, then that many UTF-16 units; small units are favoured
    // so that ASCII, line breaks and surrogates all come up.
    std::u16string text16() {
        std::u16string out(byte() % 48, u'\0');
        for (char16_t& unit : out) {
            const std::uint8_t kind = byte();
            switch (kind % 4) {
            case 0: unit = static_cast<char16_t>(byte()); break;
            case 1: unit = static_cast<char16_t>(0xD800 + u16() % 0x800); break;
            default: unit = static_cast<char16_t>(u16()); break;
            }
        }
        return out;
    }
    std::span<const std::uint8_t> rest() {
        std::span<const std::uint8_t> out(data_ + at_, size_ - at_);
        at_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// ---- Unicode ------------------------------------------------------------------------

// Well-formed UTF-8 byte sequences by lead byte: the allowed range of the
// second byte; every later byte is 80..BF.
struct Utf8Row {
    std::uint8_t lead_first, lead_last;
    std::uint8_t second_first, second_last;
    std::size_t length;
};
inline constexpr Utf8Row UTF8_ROWS[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

struct Decoded {
    char32_t cp;
    std::size_t bytes;
};

// One character at `at`; an ill-formed sequence gives U+FFFD for its maximal
// subpart (the longest prefix of a well-formed sequence, at least one byte).
inline Decoded decode_utf8_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    if (byte(0) < 0x80) return {byte(0), 1};
    for (const Utf8Row& row : UTF8_ROWS) {
        if (byte(0) < row.lead_first || byte(0) > row.lead_last) continue;
        std::size_t good = 1;
        while (good < row.length && at + good < text.size()) {
            const std::uint8_t b = byte(good);
            const bool in_range = good == 1 ? b >= row.second_first && b <= row.second_last : b >= 0x80 && b <= 0xBF;
            if (!in_range) break;
            ++good;
        }
        if (good < row.length) return {0xFFFD, good};
        // The lead keeps 7 - length bits, each continuation byte 6.
        char32_t cp = byte(0) & (0x7Fu >> row.length);
        for (std::size_t i = 1; i < row.length; ++i) cp = cp * 64 + (byte(i) & 0x3Fu);
        return {cp, row.length};
    }
    return {0xFFFD, 1};
}

inline std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_utf8_at(text, at);
        out.push_back(d.cp);
        at += d.bytes;
    }
    return out;
}

// Code points of UTF-16; an unpaired surrogate comes out as itself.
inline std::u32string decode_utf16(std::u16string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            out.push_back(0x10000 + (unit - 0xD800) * 0x400 + (text[i + 1] - 0xDC00u));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

inline bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp < 0xE000; }

inline std::string encode_utf8(std::u32string_view cps) {
    std::string out;
    for (const char32_t cp : cps) {
        const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | cp / 64);
            put(0x80 | cp % 64);
        } else if (cp < 0x10000) {
            put(0xE0 | cp / 4096);
            put(0x80 | cp / 64 % 64);
            put(0x80 | cp % 64);
        } else {
            put(0xF0 | cp / 262144);
            put(0x80 | cp / 4096 % 64);
            put(0x80 | cp / 64 % 64);
            put(0x80 | cp % 64);
        }
    }
    return out;
}

inline std::u16string encode_utf16(std::u32string_view cps) {
    std::u16string out;
    for (const char32_t cp : cps) {
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + (cp - 0x10000) / 0x400));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp - 0x10000) % 0x400));
        }
    }
    return out;
}

// UTF-16 to UTF-8 with every unpaired surrogate as U+FFFD.
inline std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::u32string cps = decode_utf16(text);
    for (char32_t& cp : cps)
        if (is_surrogate(cp)) cp = 0xFFFD;
    return encode_utf8(cps);
}

inline std::u16string widen(std::basic_string_view<WCHAR> text) { return {text.begin(), text.end()}; }

// ---- The debug form of a text ----------------------------------------------------------

// The characters of a quoted debug form: "..." with \" \\ \0 \t \r \n and
// \u{hex} (lower case, no leading zeros); nullopt when it is not one. Each
// character also says whether it came escaped.
struct DebugChar {
    char32_t cp;
    bool escaped;
};
inline std::optional<std::vector<DebugChar>> parse_debug_form(std::string_view form) {
    if (form.size() < 2 || form.front() != '"' || form.back() != '"') return std::nullopt;
    const std::string_view body = form.substr(1, form.size() - 2);
    std::vector<DebugChar> out;
    for (std::size_t at = 0; at < body.size();) {
        if (body[at] == '"') return std::nullopt;
        if (body[at] != '\\') {
            const Decoded d = decode_utf8_at(body, at);
            if (d.cp == 0xFFFD && encode_utf8(std::u32string(1, d.cp)) != body.substr(at, d.bytes)) return std::nullopt;
            out.push_back({d.cp, false});
            at += d.bytes;
            continue;
        }
        if (at + 1 == body.size()) return std::nullopt;
        const char kind = body[at + 1];
        at += 2;
        switch (kind) {
        case '"': out.push_back({U'"', true}); continue;
        case '\\': out.push_back({U'\\', true}); continue;
        case '0': out.push_back({U'\0', true}); continue;
        case 't': out.push_back({U'\t', true}); continue;
        case 'r': out.push_back({U'\r', true}); continue;
        case 'n': out.push_back({U'\n', true}); continue;
        case 'u': break;
        default: return std::nullopt;
        }
        if (at == body.size() || body[at] != '{') return std::nullopt;
        const std::size_t close = body.find('}', at);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view digits = body.substr(at + 1, close - at - 1);
        if (digits.empty() || digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
        char32_t cp = 0;
        for (const char c : digits) {
            const auto digit = std::string_view("0123456789abcdef").find(c);
            if (digit == std::string_view::npos) return std::nullopt;
            cp = cp * 16 + static_cast<char32_t>(digit);
        }
        out.push_back({cp, true});
        at = close + 1;
    }
    return out;
}

// ---- The effect types and their names ------------------------------------------------------

struct NamedEffect {
    GUID type;
    const char* name;
};
// The audio effect type GUIDs of the Windows SDK documentation, with the
// names the tool's output contract gives them.
inline const NamedEffect CATALOGUE[] = {
    {{0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "aec"},
    {{0x6F64ADBF, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "noise_suppression"},
    {{0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "agc"},
    {{0x6F64ADC1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "beamforming"},
    {{0x6F64ADC2, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "constant_tone_removal"},
    {{0x6F64ADCE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "dynamic_range_compression"},
    {{0x6F64ADD0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}}, "deep_noise_suppression"},
};
inline constexpr std::uint32_t STATE_ON = 1;

inline bool same_guid(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

inline const char* name_of(const GUID& type) {
    for (const NamedEffect& e : CATALOGUE)
        if (same_guid(e.type, type)) return e.name;
    return nullptr;
}

// The names sonowatch's lines give: every documented effect type, Data1 from
// 6F64ADBE to 6F64ADD0 in the series of the catalogue's types.
inline const char* const EVERY_TYPE[] = {
    "aec",
    "noise_suppression",
    "agc",
    "beamforming",
    "constant_tone_removal",
    "equalizer",
    "loudness_equalizer",
    "bass_boost",
    "virtual_surround",
    "virtual_headphones",
    "speaker_fill",
    "room_correction",
    "bass_management",
    "environmental_effects",
    "speaker_protection",
    "speaker_compensation",
    "dynamic_range_compression",
    "far_field_beamforming",
    "deep_noise_suppression",
};

inline const char* line_name_of(const GUID& type) {
    GUID first_of_series = CATALOGUE[0].type;
    first_of_series.Data1 = type.Data1;
    if (!same_guid(first_of_series, type) || type.Data1 < 0x6F64ADBEu || type.Data1 > 0x6F64ADD0u) return nullptr;
    return EVERY_TYPE[type.Data1 - 0x6F64ADBEu];
}

// An effect record: mostly a catalogue type, sometimes one a byte or a bit
// away from it, sometimes anything; any state.
inline AUDIO_EFFECT effect_record(Input& in) {
    AUDIO_EFFECT record{};
    const std::uint8_t kind = in.byte();
    if (kind % 4 == 3) {
        record.id.Data1 = in.u32();
        record.id.Data2 = in.u16();
        record.id.Data3 = in.u16();
        for (auto& b : record.id.Data4) b = in.byte();
    } else {
        record.id = CATALOGUE[in.below(std::size(CATALOGUE))].type;
        if (kind % 4 == 2) reinterpret_cast<std::uint8_t*>(&record.id)[in.below(16)] ^= static_cast<std::uint8_t>(1u << in.below(8));
    }
    record.canSetState = in.flag() ? TRUE : FALSE;
    // Any 32-bit state may arrive, not only the enumeration's: written and
    // read as bytes.
    const std::uint8_t small = in.byte();
    const std::uint32_t state = small < 128 ? small % 3u : in.u32();
    std::memcpy(&record.state, &state, sizeof state);
    return record;
}

// The report the contract asks for: catalogue names of the records, all of
// them as available, those whose state is exactly on as active.
inline std::string expected_report(std::span<const AUDIO_EFFECT> records) {
    std::string active;
    std::string available;
    for (const AUDIO_EFFECT& record : records) {
        const char* name = name_of(record.id);
        if (!name) continue;
        const std::string quoted = std::string("\"") + name + "\"";
        available += (available.empty() ? "" : ",") + quoted;
        std::uint32_t state = 0;
        std::memcpy(&state, &record.state, sizeof state);
        if (state == STATE_ON) active += (active.empty() ? "" : ",") + quoted;
    }
    return "{\"active\":[" + active + "],\"available\":[" + available + "]}";
}

// ---- Endpoint facts ----------------------------------------------------------------

// A property value of an endpoint's facts as the store hands it out: its
// VARTYPE and number (VT_BOOL: the VARIANT_BOOL's 16 bits), or unreadable
// (GetValue failed).
struct FactValue {
    std::uint16_t type = 0;
    std::uint32_t number = 0;
    bool readable = true;
};
inline constexpr std::uint16_t FACT_EMPTY = 0, FACT_BOOL = 11, FACT_UI4 = 19;
inline constexpr std::uint32_t BOOL_TRUE = 0xFFFF, BOOL_FALSE = 0;

// The three members of an endpoint object, as the documented values say them.
inline std::string expected_facts(FactValue form_factor, FactValue sysfx, FactValue raw) {
    static const char* const FORM_FACTORS[] = {"remote_network_device", "speakers", "line_level", "headphones",
                                               "microphone", "headset", "handset", "unknown_digital_passthrough",
                                               "spdif", "digital_audio_display_device", "unknown"};
    std::string text = "\"form_factor\":";
    if (!form_factor.readable || form_factor.type != FACT_UI4)
        text += "null";
    else if (form_factor.number < std::size(FORM_FACTORS))
        text += std::string("\"") + FORM_FACTORS[form_factor.number] + "\"";
    else
        text += std::to_string(form_factor.number);
    const char* enhancements = "null";
    if (sysfx.readable) {
        const bool on = (sysfx.type == FACT_EMPTY) || (sysfx.type == FACT_UI4 && sysfx.number == 0) ||
                        (sysfx.type == FACT_BOOL && sysfx.number == BOOL_FALSE);
        const bool off = (sysfx.type == FACT_UI4 && sysfx.number == 1) || (sysfx.type == FACT_BOOL && sysfx.number == BOOL_TRUE);
        enhancements = on ? "true" : off ? "false" : "null";
    }
    text += std::string(",\"enhancements\":") + enhancements;
    text += ",\"raw_supported\":";
    text += !raw.readable || raw.type != FACT_BOOL ? "null" : raw.number != BOOL_FALSE ? "true" : "false";
    return text;
}

} // namespace oracle
