#include <platform/text.hpp>

#include "../src/unicode_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::WideString;

// char16_t literals as the platform's wide text, whatever WCHAR is.
WideString wide(std::u16string_view text) { return WideString(text.begin(), text.end()); }

struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
};

// Well-formed text of every UTF-8 length, converted both ways.
const std::vector<Utf16Case> WELL_FORMED = {
    {u"", ""},
    {u"plain ASCII", "plain ASCII"},
    {u"caf\u00E9", "caf\xC3\xA9"},
    {u"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},
    {u"\U0001F600 \U0010FFFF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
    {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
};

TEST(Text, WellFormedTextConvertsBothWays) {
    for (const auto& c : WELL_FORMED) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::utf16_to_utf8(wide(c.utf16)), c.utf8);
        EXPECT_EQ(platform::utf16_to_utf8_lossy(wide(c.utf16)), c.utf8);
        EXPECT_EQ(platform::utf8_to_utf16(c.utf8), wide(c.utf16));
    }
}

struct UnpairedCase {
    std::u16string utf16;
    std::size_t position;
    std::uint16_t unit;
    std::string lossy;
};

TEST(Text, UnpairedSurrogatesAreErrorsOrReplaced) {
    const std::vector<UnpairedCase> cases = {
        {u"ab\xD800", 2, 0xD800, "ab\xEF\xBF\xBD"},           // high at the end
        {u"\xDC00x", 0, 0xDC00, "\xEF\xBF\xBDx"},             // low alone
        {u"\xD83D\xD83D\xDE00", 0, 0xD83D, "\xEF\xBF\xBD\xF0\x9F\x98\x80"}, // high, then a pair
        {u"\xD800\xD800", 0, 0xD800, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lossy);
        const auto strict = platform::utf16_to_utf8(wide(c.utf16));
        ASSERT_FALSE(strict.has_value());
        EXPECT_EQ(strict.error().position, c.position);
        EXPECT_EQ(strict.error().unit, c.unit);
        EXPECT_EQ(platform::utf16_to_utf8_lossy(wide(c.utf16)), c.lossy);
    }
}

TEST(Text, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"a\x80z", u"a\uFFFDz"},                  // stray continuation byte
        {"\xC0\x80", u"\uFFFD\uFFFD"},            // overlong NUL
        {"\xE2\x82", u"\uFFFD"},                  // truncated at the end
        {"\xE2\x82x", u"\uFFFDx"},                // truncated before ASCII
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& [utf8, utf16] : cases) {
        SCOPED_TRACE(utf8);
        EXPECT_EQ(platform::utf8_to_utf16(utf8), wide(utf16));
    }
}

struct QuoteCase {
    std::string input;
    std::string quoted; // without the surrounding quotes
};

TEST(Text, QuoteDebugEscapesExactlyTheListedCharacters) {
    const std::vector<QuoteCase> cases = {
        {"plain text, it's ok ~!", "plain text, it's ok ~!"},
        {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
        {std::string("a\0b\tc\rd\ne", 9), "a\\0b\\tc\\rd\\ne"},
        {"\x01\x1B\x7F", "\\u{1}\\u{1b}\\u{7f}"},                // other Cc
        {"\xC2\x85", "\\u{85}"},                                  // C1 control
        {"e\xCC\x81", "e\\u{301}"},                               // combining acute (Mn)
        {"\xEF\xBE\x9E", "\\u{ff9e}"},                            // extender of category Lm
        {"\xE2\x80\x8B\xEF\xBB\xBF", "\\u{200b}\\u{feff}"},       // Cf
        {"a\xC2\xA0" "b\xE3\x80\x80", "a\\u{a0}b\\u{3000}"},      // Zs other than the space
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},       // Zl, Zp
        {"\xCD\xB8", "\\u{378}"},                                 // unassigned
        {"\xEE\x80\x80", "\\u{e000}"},                            // private use
        {"\xF4\x8F\xBF\xBF", "\\u{10ffff}"},                      // last code point
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                         // U+FFFD is a symbol
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"},
        {"\xFF", "\xEF\xBF\xBD"},                                 // ill-formed input
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(platform::quote_debug(c.input), "\"" + c.quoted + "\"");
    }
}

TEST(Text, TrimTrailingSpaceRemovesOnlyTheTrailingSet) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"text\r\n", u"text"},
        {u"a b\t\n\v\f\r ", u"a b"},
        {u"  inner\r\nline  ", u"  inner\r\nline"},
        {u"nbsp\u00A0", u"nbsp\u00A0"},
        {u"\x08", u"\x08"},
        {u" \r\n", u""},
        {u"", u""},
    };
    for (const auto& [input, expected] : cases) {
        const WideString text = wide(input);
        EXPECT_EQ(WideString(platform::trim_trailing_space(text)), wide(expected));
    }
}

// The lookup is a binary search over the generated table.
TEST(UnicodeTable, RangesAreSortedDisjointAndWithinUnicode) {
    const auto ranges = platform::unicode::debug_escaped_ranges();
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i].first, ranges[i].last);
        EXPECT_LE(ranges[i].last, U'\U0010FFFF');
        if (i > 0) {
            EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << "at " << i;
        }
    }
}

} // namespace
