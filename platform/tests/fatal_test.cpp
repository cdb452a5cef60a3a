#include <platform/fatal.hpp>

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::ExitedWithCode;

class FatalStopTest : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // The child's report must reach the real standard error to be matched.
        sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
    }
};

TEST_F(FatalStopTest, ReportsMessageAndCallSiteThenFailsFast) {
    // Written on one line outside the test macro, the call has the same line
    // with every compiler.
    const int line = __LINE__ + 1;
    const auto stop = [] { platform::fatal_stop("HRESULT 0x80010106"); };
    EXPECT_EXIT(stop(), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                "^fatal error: HRESULT 0x80010106\n  at platform/tests/fatal_test.cpp:" + std::to_string(line) +
                    "\n$");
}

TEST_F(FatalStopTest, LongMessageStillLeavesRoomForTheLocation) {
    const std::string message(10000, 'x');
    EXPECT_EXIT(platform::fatal_stop(message), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                "^fatal error: x+\n  at platform/tests/fatal_test.cpp:[0-9]+\n$");
}

TEST_F(FatalStopTest, UnwritableStandardErrorStillFailsFast) {
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::File, .fail_writes = true});
    EXPECT_EXIT(platform::fatal_stop("lost"), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS), "^$");
}

} // namespace
