#include <platform/text.hpp>

#include "../src/unicode_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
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
    // The first and last code point of each length, and around the surrogates.
    {u"\u007F\u0080", "\x7F\xC2\x80"},
    {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
    {u"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80"},
    {u"\uFFFF", "\xEF\xBF\xBF"},
    {u"\U00010000", "\xF0\x90\x80\x80"},
    {u"\uFFFF\U00010000\uFFFF", "\xEF\xBF\xBF\xF0\x90\x80\x80\xEF\xBF\xBF"},
    // Lead bytes F1 to F3 and the first code point of F4.
    {u"\U00040000", "\xF1\x80\x80\x80"},
    {u"\U0008ABCD", "\xF2\x8A\xAF\x8D"},
    {u"\U000FFFFF", "\xF3\xBF\xBF\xBF"},
    {u"\U00100000", "\xF4\x80\x80\x80"},
    // Both surrogate ranges at their ends.
    {u"\U000103FF\U0010FC00", "\xF0\x90\x8F\xBF\xF4\x8F\xB0\x80"},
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
        {"\xC1\xBF", u"\uFFFD\uFFFD"},                         // overlong two-byte lead
        {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},             // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong U+FFFF
        {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong NUL
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // no lead byte beyond F4
        {"\xF1\x80\x80", u"\uFFFD"},                           // truncated at the end
        {"\xF2\x80x\xF3\xBF\xBFy", u"\uFFFDx\uFFFDy"},      // truncated before ASCII
        {"\xF3\xC0", u"\uFFFD\uFFFD"},                         // second byte out of range
        {"\xE2\x82\xC0", u"\uFFFD\uFFFD"},                     // third byte above its range
        {"\xF1\x80\x80\xC0", u"\uFFFD\uFFFD"},                 // fourth byte above its range
        {"\xF1\x80\xF1\x80\x80\x80", u"\uFFFD\U00040000"}, // a new lead ends the sequence
    };
    for (const auto& [utf8, utf16] : cases) {
        SCOPED_TRACE(utf8);
        EXPECT_EQ(platform::utf8_to_utf16(utf8), wide(utf16));
    }
}

// A view that ends inside a multi-byte sequence gives one U+FFFD for the part
// it holds. Each view is cut from a buffer whose next bytes would complete the
// sequence, and is also copied to a heap block of its exact size, so a decoder
// that reads past the view's end shows either as a wrong character or as an
// over-read under AddressSanitizer.
TEST(Text, ViewsEndingInsideASequenceAreCutThere) {
    const std::vector<Utf16Case> sequences = {
        {u"\u00E9", "\xC3\xA9"},           {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},       {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uD7FF", "\xED\x9F\xBF"},       {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U00010000", "\xF0\x90\x80\x80"}, {u"\U00040000", "\xF1\x80\x80\x80"},
        {u"\U000FFFFF", "\xF3\xBF\xBF\xBF"}, {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [utf16, sequence] : sequences) {
        for (const std::string& before : {std::string(), std::string("a")}) {
            const std::string whole = before + sequence + sequence;
            for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
                const std::size_t length = before.size() + sequence.size() + cut;
                SCOPED_TRACE(testing::Message() << platform::quote_debug(sequence) << " cut after " << cut
                                                << (before.empty() ? "" : " behind a"));
                auto exact = std::make_unique<char[]>(length);
                std::memcpy(exact.get(), whole.data(), length);
                const std::u16string expected = std::u16string(before.begin(), before.end()) + utf16 + u"\uFFFD";
                std::string quoted = platform::quote_debug(before + sequence);
                quoted.insert(quoted.size() - 1, "\xEF\xBF\xBD");
                for (const std::string_view view : {std::string_view(whole).substr(0, length),
                                                    std::string_view(exact.get(), length)}) {
                    EXPECT_EQ(platform::utf8_to_utf16(view), wide(expected));
                    EXPECT_EQ(platform::quote_debug(view), quoted);
                    const platform::Utf8Step last = platform::decode_utf8(view, length - cut);
                    EXPECT_EQ(last.cp, platform::REPLACEMENT_CHARACTER);
                    EXPECT_EQ(last.bytes, cut);
                }
            }
        }
    }
}

TEST(Text, Utf16ViewEndingInsideAPairHasAnUnpairedSurrogate) {
    const WideString whole = wide(u"x\U00010000\U0010FFFF");
    for (const auto& [length, unit] : {std::pair<std::size_t, std::uint16_t>{2, 0xD800}, {4, 0xDBFF}}) {
        SCOPED_TRACE(length);
        auto exact = std::make_unique<WCHAR[]>(length);
        std::copy_n(whole.begin(), length, exact.get());
        const std::string head = platform::utf16_to_utf8_lossy(whole.substr(0, length - 1));
        for (const platform::WideView view : {platform::WideView(whole).substr(0, length),
                                              platform::WideView(exact.get(), length)}) {
            const auto strict = platform::utf16_to_utf8(view);
            ASSERT_FALSE(strict.has_value());
            EXPECT_EQ(strict.error().position, length - 1);
            EXPECT_EQ(strict.error().unit, unit);
            EXPECT_EQ(platform::utf16_to_utf8_lossy(view), head + "\xEF\xBF\xBD");
        }
    }
}

// The converter into a fixed buffer (the console path's) stops before a
// character that does not fit whole and reports how far it got.
TEST(Text, ConversionIntoABufferTakesOnlyWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t room;
        std::size_t bytes;
        std::u16string units;
    };
    const std::vector<Case> cases = {
        {"", 4, 0, u""},
        {"ab", 0, 0, u""},
        {"abc", 2, 2, u"ab"},
        {"\xF0\x90\x80\x80", 1, 0, u""},                         // a pair never split
        {"a\xF0\x90\x80\x80", 2, 1, u"a"},
        {"a\xF0\x90\x80\x80", 3, 5, u"a\U00010000"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 2, 3, u"\uFFFF"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 3, 7, u"\uFFFF\U0010FFFF"},
        {"\xE2\x82|\xC0", 2, 3, u"\uFFFD|"},                      // replacements take one unit
        {"\xE2\x82|\xC0", 8, 4, u"\uFFFD|\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << platform::quote_debug(c.text) << " into " << c.room);
        // Guard units around the room show a write outside it.
        std::vector<WCHAR> buffer(c.room + 2, WCHAR{0x2A});
        const platform::Utf16Progress done =
            platform::utf8_to_utf16_into(c.text, std::span<WCHAR>(buffer).subspan(1, c.room));
        EXPECT_EQ(done.bytes, c.bytes);
        EXPECT_EQ(done.units, c.units.size());
        EXPECT_EQ(WideString(buffer.begin() + 1, buffer.begin() + 1 + static_cast<std::ptrdiff_t>(done.units)),
                  wide(c.units));
        EXPECT_EQ(buffer.front(), WCHAR{0x2A});
        EXPECT_EQ(buffer.back(), WCHAR{0x2A});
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

TEST(GuidText, UpperCaseWithoutBracesEveryFieldInItsOrderAndWidth) {
    const GUID aec = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
    const GUID mixed = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(platform::guid_text(aec), "6F64ADBE-8211-11E2-8C70-2C27D7F001FA");
    EXPECT_EQ(platform::guid_text(mixed), "01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_EQ(platform::guid_text({0x1, 0x2, 0x3, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7}}),
              "00000001-0002-0003-0001-020304050607");
}

} // namespace
