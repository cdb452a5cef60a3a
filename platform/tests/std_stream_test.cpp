#include <platform/std_stream.hpp>

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::StdStream;

constexpr const char* MIXED_UTF8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"; // a é € 😀 LF
const std::u16string MIXED_UTF16 = u"a\u00E9\u20AC\U0001F600\n";

DWORD handle_of(StdStream stream) {
    return stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

class StdStreamTest : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
};

TEST_F(StdStreamTest, ConsolesWithAnotherCodePageGetUtf16AndEverythingElseGetsTheBytes) {
    struct Case {
        const char* name;
        sim::StreamSetup setup;
        bool as_utf16;
    };
    const std::vector<Case> cases = {
        {"file", {.kind = sim::StreamKind::File}, false},
        {"UTF-8 console", {.kind = sim::StreamKind::Console, .code_page = CP_UTF8}, false},
        {"code page 437 console", {.kind = sim::StreamKind::Console, .code_page = 437}, true},
    };
    for (const StdStream stream : {StdStream::Output, StdStream::Error}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stream == StdStream::Output ? " stdout" : " stderr"));
            sim::reset();
            sim::set_stream(handle_of(stream), c.setup);

            ASSERT_TRUE(platform::write_std(stream, MIXED_UTF8).has_value());

            EXPECT_EQ(sim::stream_bytes(handle_of(stream)), c.as_utf16 ? "" : MIXED_UTF8);
            EXPECT_EQ(sim::console_text(handle_of(stream)), c.as_utf16 ? MIXED_UTF16 : u"");
        }
    }
}

TEST_F(StdStreamTest, ConsoleConversionKeepsLongTextWholeAndReplacesIllFormedBytes) {
    struct Case {
        std::string text;
        std::u16string expected;
    };
    std::vector<Case> cases;
    // Long runs of surrogate pairs, at both alignments, and of U+FFFF beside
    // U+10000 (three units), so that pairs meet the end of every piece the
    // text is converted in.
    auto repeated = [](Case c, const char* utf8, const char16_t* utf16, int times) {
        for (int i = 0; i < times; ++i) {
            c.text += utf8;
            c.expected += utf16;
        }
        return c;
    };
    cases.push_back(repeated({"", u""}, "\xF0\x9F\x98\x80", u"\U0001F600", 700));
    cases.push_back(repeated({"b", u"b"}, "\xF0\x9F\x98\x80", u"\U0001F600", 700));
    cases.push_back(repeated({"", u""}, "\xEF\xBF\xBF\xF0\x90\x80\x80", u"\uFFFF\U00010000", 600));
    // The edges of each length and the lead bytes F1 to F3.
    cases.push_back({"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF1\x80\x80\x80"
                     "\xF3\xBF\xBF\xBF\xF4\x8F\xBF\xBF",
                     u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U00040000\U000FFFFF\U0010FFFF"});
    // A lone continuation byte, a truncated sequence (one replacement for the
    // whole of it), an encoded surrogate, overlong forms.
    cases.push_back({"\x80|\xE2\x82|\xED\xA0\x80|\xC0\xAF", u"\uFFFD|\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD"});
    cases.push_back({"\xF0\x8F\xBF\xBF|\xF2\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 16));
        sim::reset();
        sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Console, .code_page = 437});

        ASSERT_TRUE(platform::write_std(StdStream::Output, c.text).has_value());

        EXPECT_EQ(sim::console_text(STD_OUTPUT_HANDLE), c.expected);
        // No write ends inside a pair: the writes, each read back on its own,
        // give the well-formed text back.
        if (c.expected.find(u'\uFFFD') == std::u16string::npos) {
            std::string pieces;
            for (const std::string& write : sim::stream_writes(STD_OUTPUT_HANDLE)) pieces += write;
            EXPECT_EQ(pieces, c.text);
        }
    }
}

// The text's view ends inside a sequence that the bytes behind it would
// complete: one U+FFFD, nothing read beyond the view.
TEST_F(StdStreamTest, ConsoleConversionStopsAtTheEndOfTheView) {
    const std::string whole = "ok \xF0\x90\x80\x80\xF0\x90\x80\x80";
    for (std::size_t cut = 1; cut < 4; ++cut) {
        SCOPED_TRACE(cut);
        const std::size_t length = 7 + cut;
        auto exact = std::make_unique<char[]>(length);
        std::memcpy(exact.get(), whole.data(), length);
        for (const std::string_view view : {std::string_view(whole).substr(0, length),
                                            std::string_view(exact.get(), length)}) {
            sim::reset();
            sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::Console, .code_page = 437});

            ASSERT_TRUE(platform::write_std(StdStream::Error, view).has_value());

            EXPECT_EQ(sim::console_text(STD_ERROR_HANDLE), u"ok \U00010000\uFFFD");
        }
    }
}

TEST_F(StdStreamTest, MissingHandleSwallowsTheText) {
    sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Missing});

    EXPECT_TRUE(platform::write_std(StdStream::Output, "lost").has_value());
    EXPECT_TRUE(sim::stream_writes(STD_OUTPUT_HANDLE).empty());
}

TEST_F(StdStreamTest, FailedWriteGivesTheSystemErrorCode) {
    for (const sim::StreamKind kind : {sim::StreamKind::File, sim::StreamKind::Console}) {
        sim::reset();
        sim::set_stream(STD_ERROR_HANDLE,
                        {.kind = kind, .code_page = 437, .fail_writes = true, .write_error = ERROR_BROKEN_PIPE});

        const auto written = platform::write_std(StdStream::Error, "text");

        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), ERROR_BROKEN_PIPE);
    }
}

} // namespace
