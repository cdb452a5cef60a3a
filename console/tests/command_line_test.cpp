#include <console/command_line.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string narrow(const std::u16string& text) {
    return platform::utf16_to_utf8_lossy(text);
}

struct SplitCase {
    std::u16string command_line;
    std::vector<std::u16string> arguments;
};

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
    const std::vector<SplitCase> cases = {
        {u"", {}},
        {u"prog", {u"prog"}},
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"prog \t a\t\tb  ", {u"prog", u"a", u"b"}},
        // The program name: ends at the first blank outside quotes, quotes
        // only toggle, backslashes stay.
        {u" a", {u"", u"a"}},
        {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
        {u"C:\\d\\\"x y\"\\p.exe\\\" a", {u"C:\\d\\x y\\p.exe\\ a"}},
        {u"\"unterminated name", {u"unterminated name"}},
        // Quoted regions, embedded in an argument too.
        {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
        {u"p d\"e f\"g \"\t\"", {u"p", u"de fg", u"\t"}},
        {u"p \"a b", {u"p", u"a b"}},
        // Backslashes: literal unless before a quote; 2n + quote gives n and a
        // delimiter, 2n+1 + quote gives n and a literal quote.
        {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
        {u"p a\\\\\\b c", {u"p", u"a\\\\\\b", u"c"}},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        {u"p a\\ b\\\\", {u"p", u"a\\", u"b\\\\"}},
        // A doubled quote inside a quoted region is a literal quote; outside
        // one it opens and closes an empty region.
        {u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
        {u"p \"\"\"", {u"p", u"\""}},
        {u"p a\"\"b", {u"p", u"ab"}},
        // Empty arguments.
        {u"p \"\" \"\"", {u"p", u"", u""}},
        {u"\"\" x", {u"", u"x"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(narrow(c.command_line));
        EXPECT_EQ(console::split_command_line(c.command_line), c.arguments);
    }
}

} // namespace
