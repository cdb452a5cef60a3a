// The owner of a kernel object handle (event, thread, ...), and new events.
#pragma once

#include <platform/unique.hpp>
#include <platform/win.hpp>
#include <platform/windows_error.hpp>

#include <expected>

namespace platform {

// Null and INVALID_HANDLE_VALUE hold nothing: functions that create kernel
// objects answer a failure with one or the other.
struct HandleTraits {
    using type = HANDLE;
    static constexpr HANDLE invalid() noexcept { return nullptr; }
    static bool valid(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};

// Owns one handle and closes it once.
using Handle = Unique<HandleTraits>;

// An unnamed event, not signalled (CreateEventW); a failure is the thread's last error.
enum class EventReset { Automatic, Manual };
[[nodiscard]] std::expected<Handle, WindowsError> create_event(EventReset reset);

} // namespace platform
