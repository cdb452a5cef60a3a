#include "stop.hpp"

#include <array>
#include <atomic>

namespace sonowatch {
namespace {

// What the control handler reaches. The owner nulls the handles before it
// closes them and waits until no handler is inside, so that a handler never
// uses a closed handle.
struct ControlState {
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

// Reads standard input until its end, a broken pipe or any other failure (a
// cancelled read among them); the thread's end is the signal. It touches
// nothing but its own stack, so the process may end while it still waits.
DWORD WINAPI read_to_end(LPVOID input) {
    std::array<char, 512> buffer;
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(input), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
    }
    return 0;
}

// How the owner ends a read that still waits: a cancel that comes just before
// the thread enters ReadFile finds nothing to cancel, so it is repeated.
constexpr int CANCEL_ATTEMPTS = 3;
constexpr DWORD CANCEL_WAIT_MS = 10;

platform::WindowsError last_error() {
    return platform::WindowsError::from_code(HRESULT_FROM_WIN32(GetLastError()));
}

[[nodiscard]] std::expected<platform::Handle, platform::WindowsError> manual_reset_event() {
    platform::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::unexpected(last_error());
    return event;
}

} // namespace

std::expected<void, platform::WindowsError> StopSignals::start() {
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
        reader_ = platform::Handle(CreateThread(nullptr, 0, read_to_end, input, 0, nullptr));
        if (!reader_) return std::unexpected(last_error());
    }
    return {};
}

std::expected<Wake, platform::WindowsError> StopSignals::wait(HANDLE changed) const {
    // The stops come first: of several signalled handles the wait reports the first.
    std::array<HANDLE, 3> handles{stop_.get()};
    DWORD count = 1;
    if (reader_) handles[count++] = reader_.get();
    const DWORD changed_index = count;
    handles[count++] = changed;
    const DWORD woke = WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + changed_index) return Wake::Changed;
    if (woke < WAIT_OBJECT_0 + changed_index) return Wake::Stopped;
    return std::unexpected(last_error());
}

void StopSignals::end_reader() noexcept {
    if (!reader_) return;
    if (WaitForSingleObject(reader_.get(), 0) != WAIT_OBJECT_0) {
        for (int attempt = 0; attempt < CANCEL_ATTEMPTS; ++attempt) {
            CancelSynchronousIo(reader_.get());
            if (WaitForSingleObject(reader_.get(), CANCEL_WAIT_MS) == WAIT_OBJECT_0) break;
        }
    }
    // A read that the platform cannot cancel (Wine's, on a pipe of the host
    // system) keeps its thread until the process ends; the thread uses
    // nothing that is released here.
    reader_.reset();
}

void StopSignals::remove_handler(int status) noexcept {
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
