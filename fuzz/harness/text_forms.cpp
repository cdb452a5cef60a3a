// The diagnostic text forms, parsed back: the quoted debug form of a text,
// hexadecimal digits, byte lists and code texts.
#include "oracle.hpp"

#include <platform/text.hpp>
#include <platform/windows_error.hpp>
#include <win_audio_device/waveformat.hpp>

#include <cstdint>

namespace {

struct Range {
    char32_t first, last;
};

// Characters the debug form must escape, from the Unicode character database:
// controls (Cc), some format characters (Cf), private use (Co), noncharacters
// (Cn), separators (Zl, Zp, Zs other than the space) and combining marks
// (grapheme extenders).
constexpr Range MUST_ESCAPE[] = {
    {0x00, 0x1F},       {0x7F, 0x9F},       {0xA0, 0xA0},       {0xAD, 0xAD},       {0x300, 0x36F},
    {0x600, 0x605},     {0x61C, 0x61C},     {0x1680, 0x1680},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x1FFFE, 0x1FFFF},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};
// Characters it must leave as they are: printable ASCII but the quote and the
// backslash, Latin-1 letters and signs, CJK ideographs, Hangul syllables,
// the replacement character, emoji.
constexpr Range MUST_NOT_ESCAPE[] = {
    {0x20, 0x21}, {0x23, 0x5B}, {0x5D, 0x7E}, {0xA1, 0xAC}, {0xAE, 0xFF},
    {0x4E00, 0x9FEF}, {0xAC00, 0xD7A3}, {0xFFFD, 0xFFFD}, {0x1F600, 0x1F64F},
};

bool in(std::span<const Range> ranges, char32_t cp) {
    for (const Range& r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

void check_debug_form(std::string_view text) {
    const std::string form = platform::quote_debug(text);
    const auto chars = oracle::parse_debug_form(form);
    oracle::check(chars.has_value(), "not a debug form: " + form);
    const std::u32string expected = oracle::decode_utf8(text);
    oracle::check(chars->size() == expected.size(), "debug form length: " + form);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const oracle::DebugChar c = (*chars)[i];
        oracle::check(c.cp == expected[i], "debug form character " + std::to_string(i) + ": " + form);
        if (c.cp == U'"' || c.cp == U'\\' || in(MUST_ESCAPE, c.cp))
            oracle::check(c.escaped, "unescaped U+" + platform::hex_digits(c.cp, platform::HexCase::Upper) + ": " + form);
        if (in(MUST_NOT_ESCAPE, c.cp))
            oracle::check(!c.escaped, "escaped U+" + platform::hex_digits(c.cp, platform::HexCase::Upper) + ": " + form);
    }
}

void check_hex_digits(std::uint32_t value, platform::HexCase letters, std::size_t width) {
    const std::string digits = platform::hex_digits(value, letters, width);
    const std::string_view alphabet = letters == platform::HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::uint64_t back = 0;
    for (const char c : digits) {
        const auto digit = alphabet.find(c);
        oracle::check(digit != std::string_view::npos, "hex digit '" + std::string(1, c) + "' in " + digits);
        back = back * 16 + digit;
    }
    oracle::check(back == value, "hex value of " + digits);
    // As many digits as asked, or just enough.
    std::size_t needed = 1;
    while (needed < 8 && (value >> (4 * needed)) != 0) ++needed;
    oracle::check(digits.size() == std::max(needed, width), "hex width of " + digits);
}

void check_code_text(std::uint32_t code) {
    const std::string text = platform::code_text(static_cast<HRESULT>(code));
    oracle::check(text.size() == 10 && text.starts_with("0x"), "code text " + text);
    std::uint32_t back = 0;
    for (const char c : text.substr(2)) {
        const auto digit = std::string_view("0123456789ABCDEF").find(c);
        oracle::check(digit != std::string_view::npos, "code text " + text);
        back = back * 16 + static_cast<std::uint32_t>(digit);
    }
    oracle::check(back == code, "code text value " + text);
}

void check_byte_list(std::span<const std::uint8_t> bytes) {
    const std::string list = win_audio_device::hex_byte_list(bytes);
    std::string expected = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        expected += i == 0 ? "" : ", ";
        expected += DIGITS[bytes[i] >> 4];
        expected += DIGITS[bytes[i] & 0xF];
    }
    oracle::check(list == expected + "]", "byte list " + list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_debug_form(std::string_view(reinterpret_cast<const char*>(data), size));

    oracle::Input in(data, size);
    const std::uint32_t value = in.u32();
    check_hex_digits(value, in.flag() ? platform::HexCase::Upper : platform::HexCase::Lower, in.below(11));
    check_code_text(value);
    check_byte_list({data, size});
    return 0;
}
