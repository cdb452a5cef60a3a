#include "stop.hpp"

#include <array>
#include <atomic>

namespace sonowatch {
namespace {

// What the control handler reaches. The owner nulls the handles before it
// closes them and waits until no handler is inside, so that a handler never
// uses a closed handle.
//
// That handshake rests on every operation here being sequentially consistent
// (the default order of std::atomic; keep it): the owner stores null, then
// reads `inside`; a handler adds to `inside`, then reads a handle. Sequential
// consistency puts the four in one order, so either the owner sees the handler
// inside and waits, or the handler reads null. With weaker orders both reads
// could see the old values (a store-load reordering) and the handler would use
// a handle that is being closed.
struct ControlState {
    std::atomic<bool> taken{false}; // an instance of StopSignals is active
    std::atomic<HANDLE> stop{nullptr};
    std::atomic<HANDLE> cleaned_up{nullptr};
    std::atomic<int> status{1};
    std::atomic<int> inside{0};
};
ControlState control;

// The events after which the system ends the process once the handler returns.
bool ends_the_process(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI on_control_event(DWORD event) {
    control.inside.fetch_add(1);
    // Both handles are taken before the stop is signalled: the owner clears
    // them as soon as it has stopped.
    const HANDLE stop = control.stop.load();
    const HANDLE cleaned_up = ends_the_process(event) ? control.cleaned_up.load() : nullptr;
    if (stop) SetEvent(stop);
    if (cleaned_up) WaitForSingleObject(cleaned_up, INFINITE);
    control.inside.fetch_sub(1);
    // Returning would let the system end the process with a status of its own.
    if (cleaned_up) ExitProcess(static_cast<UINT>(control.status.load()));
    return TRUE;
}

using Reader = StopSignals::Reader;
using ReaderPhase = StopSignals::ReaderPhase;

// Reads standard input until its end, a broken pipe or any other failure (a
// cancelled read among them), or until the owner stops it; the thread's end is
// the signal. Before each read it moves its phase from Idle to Reading, after
// it back to Idle; when the owner has set Stopping instead, it ends.
DWORD WINAPI read_to_end(LPVOID context) {
    Reader& reader = *static_cast<Reader*>(context);
    std::array<char, 512> buffer;
    for (;;) {
        ReaderPhase idle = ReaderPhase::Idle;
        if (!reader.phase.compare_exchange_strong(idle, ReaderPhase::Reading)) return 0;
        DWORD got = 0;
        const BOOL read =
            ReadFile(reader.input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
        ReaderPhase reading = ReaderPhase::Reading;
        if (!reader.phase.compare_exchange_strong(reading, ReaderPhase::Idle)) return 0;
        if (!read || got == 0) return 0;
    }
}

// How long the owner waits for the reading thread after each cancel.
constexpr DWORD CANCEL_INTERVAL_MS = 10;

platform::WindowsError last_error() { return platform::WindowsError::from_last_error(); }

[[nodiscard]] std::expected<platform::Handle, platform::WindowsError> manual_reset_event() {
    return platform::create_event(platform::EventReset::Manual);
}

} // namespace

std::expected<void, platform::WindowsError> StopSignals::start() {
    if (control.taken.exchange(true))
        return std::unexpected(platform::WindowsError::from_code(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED)));
    active_ = true;
    auto stop = manual_reset_event();
    if (!stop) return std::unexpected(std::move(stop.error()));
    auto cleaned_up = manual_reset_event();
    if (!cleaned_up) return std::unexpected(std::move(cleaned_up.error()));
    stop_ = std::move(*stop);
    cleaned_up_ = std::move(*cleaned_up);

    control.stop.store(stop_.get());
    control.cleaned_up.store(cleaned_up_.get());
    if (!SetConsoleCtrlHandler(on_control_event, TRUE)) return std::unexpected(last_error());
    handler_installed_ = true;

    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_PIPE) {
        reading_.input = input;
        reader_ = platform::Handle(CreateThread(nullptr, 0, read_to_end, &reading_, 0, nullptr));
        if (!reader_) return std::unexpected(last_error());
    }
    return {};
}

std::expected<Wake, platform::WindowsError> StopSignals::wait(HANDLE changed, HANDLE moved) const {
    // The stops come first: of several signalled handles the wait reports the first.
    std::array<HANDLE, 4> handles{stop_.get()};
    std::array<Wake, 4> wakes{Wake::Stopped};
    DWORD count = 1;
    const auto add = [&](HANDLE handle, Wake wake) {
        if (handle == nullptr) return;
        handles[count] = handle;
        wakes[count++] = wake;
    };
    add(reader_.get(), Wake::Stopped);
    add(changed, Wake::Changed);
    add(moved, Wake::Moved);
    const DWORD woke = WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
    if (woke >= WAIT_OBJECT_0 + count) return std::unexpected(last_error());
    return wakes[woke - WAIT_OBJECT_0];
}

// Its phase changes only by atomic exchanges, which take place in one order:
// - The owner's exchange finds Idle: the thread has not started, or is between
//   reads, or is ending. Its next exchange (Idle to Reading) fails, so it
//   never reads again, and the wait for it ends.
// - It finds Reading: the thread is about to call ReadFile, is in it, or has
//   just returned from it. CancelSynchronousIo ends a read in progress; one
//   that comes before the read has begun finds nothing, so the owner cancels
//   again after each wait for the thread, until the thread has ended. Once
//   its read has returned, cancelled or not, the thread's exchange (Reading to
//   Idle) fails and it ends without reading again.
// A platform that cannot cancel the read at all keeps the owner here until the
// input ends (Wine, reading a pipe of the host system).
void StopSignals::end_reader() noexcept {
    if (!reader_) return;
    if (reading_.phase.exchange(ReaderPhase::Stopping) == ReaderPhase::Reading) {
        do {
            CancelSynchronousIo(reader_.get());
        } while (WaitForSingleObject(reader_.get(), CANCEL_INTERVAL_MS) == WAIT_TIMEOUT);
    } else {
        WaitForSingleObject(reader_.get(), INFINITE);
    }
    reader_.reset();
}

void StopSignals::remove_handler(int status) noexcept {
    if (!active_) return;
    if (handler_installed_) SetConsoleCtrlHandler(on_control_event, FALSE);
    handler_installed_ = false;
    control.stop.store(nullptr);
    control.cleaned_up.store(nullptr);
    control.status.store(status);
    if (cleaned_up_) SetEvent(cleaned_up_.get());
    // A handler called just before the removal may still hold the handles.
    while (control.inside.load() != 0) Sleep(1);
    stop_.reset();
    cleaned_up_.reset();
    active_ = false;
    control.taken.store(false);
}

int StopSignals::finish(int status) noexcept {
    if (!finished_) {
        finished_ = true;
        end_reader();
        remove_handler(status);
    }
    return status;
}

} // namespace sonowatch
