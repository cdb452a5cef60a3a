/*
 * Tests StdoutBuffer and error_line against the simulated platform. In the simulator,
 * stream_writes records each WriteFile on standard output, and set_stream makes those writes fail
 * with a chosen error. The buffer tests check which text is held and which goes through at once.
 * The reader-gone tests check that a broken, closing or unconnected pipe comes back as a value and
 * drops the buffered text. The death tests check that any failure of the plain writer, and any
 * other failure of the asking one, stops the process with its message and place.
 */
#include <console/output.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ExitedWithCode;
using Writes = std::vector<std::string>;

// Published Win32 error codes, this test's own copies.
constexpr DWORD BROKEN_PIPE = 109;
constexpr DWORD NO_DATA = 232;
constexpr DWORD PIPE_NOT_CONNECTED = 233;
constexpr DWORD ACCESS_DENIED = 5;
constexpr DWORD WRITE_FAULT = 29;

class StdoutBufferTest : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    static Writes writes() { return sim::stream_writes(STD_OUTPUT_HANDLE); }
    static void fail_writes(DWORD error) {
        sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Pipe, .fail_writes = true, .write_error = error});
    }
};

TEST_F(StdoutBufferTest, TextBelowTheCapacityWaitsForTheEndAndLargerTextGoesThrough) {
    struct Case {
        std::size_t size;
        bool at_once;
    };
    // 1023 bytes stay buffered until flush_at_exit. From 1024, the capacity, put_buffered writes
    // the text straight through.
    for (const Case c : {Case{1, false}, Case{1023, false}, Case{1024, true}, Case{5000, true}}) {
        SCOPED_TRACE(c.size);
        sim::reset();
        const std::string text(c.size, 'r');
        console::StdoutBuffer out;

        out.write(text);
        EXPECT_EQ(writes(), c.at_once ? Writes{text} : Writes{});

        out.flush_at_exit();
        EXPECT_EQ(writes(), Writes{text});
    }
}

TEST_F(StdoutBufferTest, LineEndsAndOverflowWriteWhatIsBuffered) {
    console::StdoutBuffer out;

    out.write("one\ntwo");
    EXPECT_EQ(writes(), Writes{"one\n"});

    // The pending two (3 bytes) plus 1022 makes 1025, over 1024. So two is written alone, and the
    // filler, below the capacity, waits.
    const std::string filler(1022, 'f'); // with "two", one byte over the capacity
    out.write(filler);
    EXPECT_EQ(writes(), (Writes{"one\n", "two"}));

    out.flush_at_exit();
    EXPECT_EQ(writes(), (Writes{"one\n", "two", filler}));
}

TEST_F(StdoutBufferTest, AnOwnerThatAsksBuffersAndWritesAlike) {
    console::StdoutBuffer out;

    EXPECT_TRUE(out.write_unless_reader_gone("one\ntwo"));
    EXPECT_TRUE(out.write_unless_reader_gone(std::string(1022, 'f')));
    EXPECT_EQ(writes(), (Writes{"one\n", "two"}));
}

// A broken pipe, one being closed, or one without a process on the other
// end: whatever the write would have taken
// (a line, what was buffered before it, a piece larger than the buffer) is
// dropped, and nothing is left for the end.
TEST_F(StdoutBufferTest, AReaderGoneIsAValueForAnOwnerThatAsks) {
    for (const DWORD error : {BROKEN_PIPE, NO_DATA, PIPE_NOT_CONNECTED}) {
        // Each text reaches a failing write at once. line\n joins before and is flushed with it,
        // while 1024 bytes or 1020 bytes (6 + 1020 = 1026) overflow the buffer and flush before
        // first. That single failed WriteFile returns, and nothing more is tried.
        for (const std::string& text : {std::string("line\n"), std::string(1024, 'x'), std::string(1020, 'y')}) {
            SCOPED_TRACE(testing::Message() << error << " " << text.size());
            sim::reset();
            console::StdoutBuffer out;
            EXPECT_TRUE(out.write_unless_reader_gone("before"));
            fail_writes(error);

            const auto written = out.write_unless_reader_gone(text);

            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().error, error);
            EXPECT_EQ(sim::trace_lines_of({"WriteFile"}).size(), 1u);
            out.flush_at_exit();
            // The failed flush emptied the buffer, so flush_at_exit has nothing to write.
            EXPECT_EQ(sim::trace_lines_of({"WriteFile"}).size(), 1u);
        }
    }
}

class StdoutBufferDeathTest : public StdoutBufferTest {
protected:
    void SetUp() override {
        StdoutBufferTest::SetUp();
        // Supplies the system text for the broken-pipe code, whose HRESULT is 0x8007006D since 109
        // is 0x6D. Standard error passes through so that the death tests' patterns can match the
        // fatal message.
        sim::set_system_message(static_cast<DWORD>(HRESULT_FROM_WIN32(BROKEN_PIPE)), u"The pipe has been ended.\r\n");
        sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
    }
};

TEST_F(StdoutBufferDeathTest, AnyFailedWriteOfThePlainWriterIsAFatalStop) {
    fail_writes(BROKEN_PIPE);
    console::StdoutBuffer out;

    EXPECT_EXIT(out.write("line\n"), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                "^fatal error: failed printing to stdout: The pipe has been ended\\. \\(0x8007006D\\)\n"
                "  at sonoquery/src/main_win/output\\.cpp:16\n$");
}

TEST_F(StdoutBufferDeathTest, AnOwnerThatAsksStillStopsOnAnyOtherFailure) {
    for (const DWORD error : {ACCESS_DENIED, WRITE_FAULT}) {
        SCOPED_TRACE(error);
        fail_writes(error);
        console::StdoutBuffer out;

        // Access denied and write fault are not reader-gone errors, so even the writer that asks
        // stops.
        EXPECT_EXIT((void)out.write_unless_reader_gone("line\n"), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                    "^fatal error: failed printing to stdout: ");
    }
}

TEST(ErrorLine, IsTheTextAfterErrorAndALineEnd) {
    EXPECT_EQ(console::error_line("device guid not found {x}"), "error: device guid not found {x}\n");
    // An empty text still gets the prefix and the LF.
    EXPECT_EQ(console::error_line(""), "error: \n");
}

} // namespace
