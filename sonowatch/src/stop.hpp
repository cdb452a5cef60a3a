// What ends a watch from outside: a console control event (Ctrl+C, Ctrl+Break,
// the console closing), or the end of standard input when it is a pipe.
#pragma once

#include <platform/handle.hpp>
#include <platform/windows_error.hpp>

#include <atomic>
#include <expected>

namespace sonowatch {

enum class Wake { Changed, Moved, Stopped };

// One per process: the console control handler has no context of its own, so
// a second one started while one is active is refused. Nothing here polls:
// the owner's thread sleeps in one wait until something happens.
class StopSignals {
public:
    StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() { (void)finish(1); }

    // Installs the console control handler and, when standard input is a
    // pipe, starts a thread that reads it to its end. While another instance
    // is active: ERROR_ALREADY_INITIALIZED, and nothing is done.
    [[nodiscard]] std::expected<void, platform::WindowsError> start();
    // Waits until `changed` or `moved` is signalled (either may be null: not
    // waited for) or a stop comes; a stop wins over a change that is signalled
    // at the same time, and a change over a move.
    [[nodiscard]] std::expected<Wake, platform::WindowsError> wait(HANDLE changed, HANDLE moved = nullptr) const;
    // Ends the reading thread (cancelling its read until it has ended: no
    // reader outlives this call), removes the handler and closes every
    // handle, then returns the status.
    // The caller has cleaned up everything else by then: a handler that
    // waits for it because the console closes ends the process with this
    // status (the system would end it with its own once the handler returns).
    // Only the first call counts.
    int finish(int status) noexcept;

    // What the reading thread shares with the owner (see stop.cpp).
    enum class ReaderPhase { Idle, Reading, Stopping };
    struct Reader {
        HANDLE input = nullptr;
        std::atomic<ReaderPhase> phase{ReaderPhase::Idle};
    };

private:
    void end_reader() noexcept;
    void remove_handler(int status) noexcept;

    platform::Handle stop_;       // set by the control handler
    platform::Handle cleaned_up_; // set when the owner is done; a closing console's handler waits for it
    Reader reading_;              // lives until the thread has ended
    platform::Handle reader_;     // the thread reading standard input; it ends with the input
    bool active_ = false;         // this instance holds the process's control state
    bool handler_installed_ = false;
    bool finished_ = false;
};

} // namespace sonowatch
