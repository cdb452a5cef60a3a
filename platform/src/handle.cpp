/*
 * Creates an event through CreateEventW, initially unsignaled, and on failure returns the thread's
 * last error instead of a Handle.
 */
#include <platform/handle.hpp>

namespace platform {

std::expected<Handle, WindowsError> create_event(EventReset reset) {
    Handle event(CreateEventW(nullptr, reset == EventReset::Manual ? TRUE : FALSE, FALSE, nullptr));
    if (!event) return std::unexpected(WindowsError::from_last_error());
    return event;
}

} // namespace platform
