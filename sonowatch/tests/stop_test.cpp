// The stop signals on their own: one active instance per process, and a
// thread reading standard input that never outlives them, however late it
// starts or reaches its read.
#include "stop.hpp"

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sonowatch::StopSignals;
using sonowatch::Wake;

// HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), this test's own copy.
constexpr HRESULT ALREADY_INITIALIZED = static_cast<HRESULT>(0x800704DF);

class StopSignalsTest : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(changed_);
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
    }
    HANDLE changed_ = nullptr;
};

TEST_F(StopSignalsTest, ASecondInstanceIsRefusedWhileOneIsActive) {
    StopSignals first;
    ASSERT_TRUE(first.start());
    {
        StopSignals second;
        const auto refused = second.start();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), ALREADY_INITIALIZED);
        EXPECT_EQ(second.finish(1), 1);
    }
    // The refused one left the active one as it was.
    sim::raise_console_event(CTRL_C_EVENT);
    const auto woke = first.wait(changed_);
    ASSERT_TRUE(woke);
    EXPECT_EQ(*woke, Wake::Stopped);
    EXPECT_EQ(first.finish(0), 0);

    // Once the first has finished, another one starts.
    StopSignals third;
    EXPECT_TRUE(third.start());
    EXPECT_EQ(third.finish(0), 0);
}

TEST_F(StopSignalsTest, TheReaderEndsWithThemHoweverItIsScheduled) {
    struct Case {
        const char* schedule;
        std::chrono::milliseconds start;   // of the reading thread
        std::chrono::milliseconds read;    // from ReadFile's call to its wait
        std::chrono::milliseconds settle;  // before the stop
    };
    const std::vector<Case> cases = {
        {"blocked in its read", 0ms, 0ms, 50ms},
        {"not started yet", 300ms, 0ms, 0ms},
        {"in ReadFile, not yet waiting", 0ms, 300ms, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schedule);
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        sim::delay_threads(c.start, c.read);
        {
            StopSignals signals;
            ASSERT_TRUE(signals.start());
            std::this_thread::sleep_for(c.settle);
            EXPECT_EQ(signals.finish(0), 0);
            // The thread has ended by the time finish returns, not later.
            EXPECT_EQ(sim::ledger_problems(), "");
        }
    }
}

} // namespace
