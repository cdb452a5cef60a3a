// Text conversions between the platform's UTF-16 and the product's UTF-8.
#pragma once

#include <platform/win.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using WideString = std::basic_string<WCHAR>;
using WideView = std::basic_string_view<WCHAR>;

// An unpaired surrogate at a position (in UTF-16 units).
struct [[nodiscard]] UnpairedSurrogate {
    std::size_t position;
    std::uint16_t unit;
};

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One character decoded from UTF-8 at a byte offset, and the bytes it took. An
// ill-formed sequence yields U+FFFD for its longest valid prefix (at least one
// byte), as Unicode recommends. Needs no memory of its own.
struct Utf8Step {
    char32_t cp;
    std::size_t bytes;
};
Utf8Step decode_utf8(std::string_view text, std::size_t at) noexcept;

// UTF-16 to UTF-8; an unpaired surrogate is an error.
[[nodiscard]] std::expected<std::string, UnpairedSurrogate> utf16_to_utf8(WideView text);
// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(WideView text);
// UTF-8 to UTF-16; ill-formed input becomes U+FFFD.
WideString utf8_to_utf16(std::string_view text);

// How far one call of utf8_to_utf16_into got: the UTF-8 bytes it read and the
// UTF-16 units it wrote.
struct Utf16Progress {
    std::size_t bytes;
    std::size_t units;
};
// UTF-8 to UTF-16 into the caller's buffer, as many whole characters as fit
// (a surrogate pair is never split); ill-formed input becomes U+FFFD as in
// utf8_to_utf16. The text needs at most as many units as it has bytes. Needs
// no memory of its own.
[[nodiscard]] Utf16Progress utf8_to_utf16_into(std::string_view text, std::span<WCHAR> out) noexcept;

// The text between double quotes, escaped for diagnostics: \" \\ \0 \t \r \n,
// and \u{...} for grapheme extenders and characters of the general categories
// Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs other than the ASCII space.
// The result includes the quotes; ill-formed UTF-8 is read as U+FFFD.
std::string quote_debug(std::string_view utf8);

enum class HexCase { Lower, Upper };
// The value in hexadecimal: exactly `width` digits, zero-filled, or with width
// 0 as many as it needs (at least one).
std::string hex_digits(std::uint32_t value, HexCase letters, std::size_t width = 0);

// 6F64ADBE-8211-11E2-8C70-2C27D7F001FA: the fields in their order and
// width, upper case, no braces.
std::string guid_text(const GUID& guid);

// Trailing white space: U+0009 to U+000D and U+0020.
WideView trim_trailing_space(WideView text);

} // namespace platform
