// Events, threads, standard input and console control in the simulated process.
#include "child_test.hpp"

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Each test starts and ends with a fresh simulation, so handle numbers start again at event#1 or
// thread#1.
class SimThreads : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

TEST_F(SimThreads, EventsSignalWaitsAndAutoResetOnesAreTakenByOneWait) {
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE both[] = {automatic, manual};
    // Neither event is set, so a zero timeout returns at once.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);     // the lowest index first
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1); // the automatic one was taken
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);                       // a manual one stays set
    EXPECT_TRUE(ResetEvent(manual));
    // After ResetEvent the wait runs its full 20 ms and times out.
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_TRUE(SetEvent(manual));
    // Waiting for all with both set succeeds with WAIT_OBJECT_0 and takes the auto-reset event, as
    // the next check shows.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    // Set from another thread while this one waits.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(automatic);
    });
    // The 5 s limit only guards against a hang; the setter fires after 50 ms.
    EXPECT_EQ(WaitForSingleObject(automatic, 5000), WAIT_OBJECT_0);
    setter.join();

    // Handles are numbered by kind in creation order, so automatic is event#1 and manual is
    // event#2. Both stay listed until closed.
    EXPECT_EQ(sim::ledger_problems(), "handle not closed: event#1\nhandle not closed: event#2\n");
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_EQ(sim::ledger_problems(), "");
    EXPECT_THAT(sim::trace_lines_of({"CreateEventW", "WaitForMultipleObjects"})[0],
                "CreateEventW(attributes=null manual=0 initial=0 name=null -> event#1) -> 0x00000001");

    // Misuse: a closed handle.
    EXPECT_FALSE(SetEvent(automatic));
    // Each use of a closed handle goes into the ledger under the function's name. The wait gives
    // WAIT_FAILED and CloseHandle gives FALSE.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(sim::ledger_problems(), "SetEvent with a closed handle: event#1\n"
                                      "WaitForSingleObject with a closed handle: event#2\n"
                                      "CloseHandle with a closed handle: event#2\n");
}

DWORD WINAPI returns_its_parameter(LPVOID parameter) {
    // The pointer-sized parameter carries a plain number and comes back as the exit code, 42 here.
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
}

TEST_F(SimThreads, AThreadRunsItsRoutineAndItsHandleIsSignaledAtTheEnd) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, returns_its_parameter, reinterpret_cast<LPVOID>(42), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signaled
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // A finished thread's handle still counts as open until it is closed.
    EXPECT_EQ(sim::ledger_problems(), "handle not closed: thread#1\n");
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(sim::ledger_problems(), "");
}

// Reads standard input on a thread of its own until it fails or ends, as a watch does.
struct Reader {
    static DWORD WINAPI run(LPVOID self) {
        auto* reader = static_cast<Reader*>(self);
        // Four bytes per read, so "hello, world" takes several reads.
        char buffer[4];
        for (;;) {
            DWORD got = 0;
            BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
            // A failed read ends the thread with its error code as the exit code; a zero-byte read
            // ends it with 0.
            if (!ok) return GetLastError();
            if (got == 0) return 0;
            reader->text.append(buffer, got);
        }
    }
    std::string text;
};

TEST_F(SimThreads, StandardInputEndsAsItsKindDoes) {
    // Each kind ends its input differently: a pipe's read fails with ERROR_BROKEN_PIPE, and a
    // console read returns zero bytes.
    const struct {
        sim::StreamKind kind;
        DWORD type;
        DWORD end;
    } cases[] = {
        {sim::StreamKind::Pipe, FILE_TYPE_PIPE, ERROR_BROKEN_PIPE},
        {sim::StreamKind::Console, FILE_TYPE_CHAR, 0},
    };
    for (const auto& c : cases) {
        sim::set_stream(STD_INPUT_HANDLE, {.kind = c.kind});
        EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), c.type);
        Reader reader;
        HANDLE thread = CreateThread(nullptr, 0, Reader::run, &reader, 0, nullptr);
        sim::send_input("hello, ");
        EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT); // waits for more
        sim::send_input("world");
        // Ending input after the data lets the reader take all of it first.
        sim::end_input();
        ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, c.end);
        EXPECT_EQ(reader.text, "hello, world");
        // Closed so that the final ledger check finds no open handle.
        CloseHandle(thread);
    }
    // A file ends where its data ends, without waiting.
    sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::File});
    sim::send_input("abc");
    Reader reader;
    // Run directly on this thread: a file read returns the data and then zero bytes instead of
    // blocking.
    EXPECT_EQ(Reader::run(&reader), 0u);
    EXPECT_EQ(reader.text, "abc");
    EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), FILE_TYPE_DISK);
    sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Missing});
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), nullptr);
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(SimThreads, CancelSynchronousIoEndsABlockedRead) {
    sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
    Reader reader;
    HANDLE thread = CreateThread(nullptr, 0, Reader::run, &reader, 0, nullptr);
    // Until the thread blocks in ReadFile there is nothing to cancel.
    while (!CancelSynchronousIo(thread)) {
        // Each failed cancel sets ERROR_NOT_FOUND. The loop retries every millisecond until the
        // read is blocked.
        EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    // The cancelled read fails with ERROR_OPERATION_ABORTED, which Reader returns as the exit
    // code.
    EXPECT_EQ(code, ERROR_OPERATION_ABORTED);
    CloseHandle(thread);
    EXPECT_EQ(sim::ledger_problems(), "");
}

// Handlers are plain functions, so what they observe lives in globals that the test resets.
std::atomic<int> handler_calls{0};
std::atomic<bool> handler_on_caller_thread{false};
std::thread::id test_thread;
BOOL WINAPI declines(DWORD) {
    ++handler_calls;
    return FALSE;
}
BOOL WINAPI takes_it(DWORD) {
    ++handler_calls;
    // Latches: once a call runs on the test thread, the flag stays true.
    handler_on_caller_thread = handler_on_caller_thread || std::this_thread::get_id() == test_thread;
    return TRUE;
}

TEST_F(SimThreads, ConsoleEventsGoToTheLastHandlerFirstOnASimThread) {
    test_thread = std::this_thread::get_id();
    handler_calls = 0;
    ASSERT_TRUE(SetConsoleCtrlHandler(takes_it, TRUE));
    // Registered last, declines is asked first. Returning FALSE passes the event on to takes_it.
    ASSERT_TRUE(SetConsoleCtrlHandler(declines, TRUE));
    sim::raise_console_event(CTRL_C_EVENT);
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(handler_calls, 2); // declines, then takes_it
    ASSERT_TRUE(SetConsoleCtrlHandler(takes_it, FALSE));
    // A handler that is no longer registered cannot be removed again.
    EXPECT_FALSE(SetConsoleCtrlHandler(takes_it, FALSE));
    // Only declines remains, so the close event reaches it alone and no handler takes it.
    sim::raise_console_event(CTRL_CLOSE_EVENT);
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(handler_calls, 3);
    EXPECT_FALSE(handler_on_caller_thread);
    // Each delivery records the event and whether a handler took it.
    EXPECT_THAT(sim::console_deliveries(),
                ElementsAre(sim::ConsoleDelivery{CTRL_C_EVENT, true}, sim::ConsoleDelivery{CTRL_CLOSE_EVENT, false}));
}

constexpr const char* SIGNAL_CHILD = "SIM_SIGNAL_CHILD";
HANDLE stop_event = nullptr;
// Sets the event so the child knows the handler ran. It declines a break event and takes the
// others.
BOOL WINAPI stops(DWORD event) {
    SetEvent(stop_event);
    return event == CTRL_BREAK_EVENT ? FALSE : TRUE;
}

// Runs in a child started by the test below, with the process's own standard
// streams: raises the signal it is given, then exits 0 once its handler stopped it.
void raise_a_signal() {
    // Manual-reset, so the set stays visible to the wait below.
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(SetConsoleCtrlHandler(stops, TRUE));
    // The signal number comes from the environment set by the parent.
    std::raise(std::atoi(std::getenv(SIGNAL_CHILD)));
    ASSERT_EQ(WaitForSingleObject(stop_event, 5000), WAIT_OBJECT_0);
    // An event that the handler declined, or a close event, ends the process when the handler returns.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::_exit(0);
}
[[maybe_unused]] const bool raises_a_signal =
    child_test::register_when_set(SIGNAL_CHILD, "SimSignals", "ChildRaisesASignal", raise_a_signal, __FILE__, __LINE__);

TEST(SimSignals, RealSignalsBecomeConsoleEvents) {
    const struct {
        int signal;
        bool exits; // the program ends on its own, with 0; else the event ends it
    } cases[] = {{SIGINT, true}, {SIGQUIT, false}, {SIGTERM, false}}; // Break declined; close taken, yet final
    for (const auto& c : cases) {
        // Each signal runs in a fresh child, so a process ended by its event does not end the
        // test.
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(::open("/dev/null", O_WRONLY), 1);
            ::setenv(SIGNAL_CHILD, std::to_string(c.signal).c_str(), 1);
            char filter[] = "--gtest_filter=SimSignals.ChildRaisesASignal";
            // The child's program name is arbitrary; the filter selects the routine that raises
            // the signal.
            char* argv[] = {const_cast<char*>("sim_signal_child"), filter, nullptr};
            ::execv("/proc/self/exe", argv);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (c.exits) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.signal << " " << status;
        } else {
            // The event ends the child as the signal itself would, so its status names that
            // signal.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.signal << " " << status;
        }
    }
}

} // namespace
