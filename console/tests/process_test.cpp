/*
 * Tests console::run_tool against the simulated Windows. One test checks that the error mode is
 * set before any other traced call, and that the body's buffered text reaches standard output only
 * after the body returns its status. The other checks that the installed new handler exits with
 * the fail-fast status and names the caller's location.
 */
#include <console/process.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <source_location>
#include <string>
#include <vector>

namespace {

using testing::ExitedWithCode;

// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX, this test's own copy.
constexpr UINT NO_DIALOGS = 0x0003;

class RunToolTest : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    // run_tool leaves its new handler installed, so clearing it keeps it out of later tests.
    void TearDown() override { std::set_new_handler(nullptr); }
};

TEST_F(RunToolTest, SetsTheErrorModeFirstAndWritesWhatTheBodyLeftBufferedAfterIt) {
    const int status = console::run_tool([](console::StdoutBuffer& out) {
        out.write("unfinished");
        // The buffer holds the text until the body returns, so nothing is written yet.
        EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE), std::vector<std::string>{});
        return 7;
    });

    EXPECT_EQ(status, 7);
    EXPECT_EQ(sim::error_mode(), NO_DIALOGS);
    const auto trace = sim::trace_lines();
    ASSERT_FALSE(trace.empty());
    EXPECT_THAT(trace.front(), testing::StartsWith("SetErrorMode(0x00000003)"));
    EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE), std::vector<std::string>{"unfinished"});
}

TEST_F(RunToolTest, RunningOutOfMemoryIsAFatalStopAtTheCallersLocation) {
    const std::source_location caller = std::source_location::current();
    // Passing the captured location lets the expected message name its line.
    ASSERT_EQ(console::run_tool([](console::StdoutBuffer&) { return 0; }, caller), 0);
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    // Pass-through lets the death test's child write to the real standard error, where EXPECT_EXIT
    // matches it.
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});

    EXPECT_EXIT(handler(), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                "^fatal error: memory allocation failed\n  at console/tests/process_test\\.cpp:" +
                    std::to_string(caller.line()) + "\n$");
}

} // namespace
