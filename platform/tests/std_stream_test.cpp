#include <platform/std_stream.hpp>

#include <sim/control.hpp>

#include <gtest/gtest.h>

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
    // Long runs of surrogate pairs, at both alignments, so that pairs meet the
    // end of every piece the text is converted in.
    for (const bool odd : {false, true}) {
        Case c{odd ? "b" : "", odd ? u"b" : u""};
        for (int i = 0; i < 700; ++i) {
            c.text += "\xF0\x9F\x98\x80";
            c.expected += u"\U0001F600";
        }
        cases.push_back(c);
    }
    // A lone continuation byte, a truncated sequence (one replacement for the
    // whole of it), an encoded surrogate, an overlong form.
    cases.push_back({"\x80|\xE2\x82|\xED\xA0\x80|\xC0\xAF", u"\uFFFD|\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD"});

    for (const Case& c : cases) {
        sim::reset();
        sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Console, .code_page = 437});

        ASSERT_TRUE(platform::write_std(StdStream::Output, c.text).has_value());

        EXPECT_EQ(sim::console_text(STD_OUTPUT_HANDLE), c.expected);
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
