// The owner of a kernel object handle (event, thread, ...).
#pragma once

#include <platform/win.hpp>

#include <utility>

namespace platform {

// Owns one handle and closes it once. Null and INVALID_HANDLE_VALUE hold nothing.
class Handle {
public:
    Handle() noexcept = default;
    explicit Handle(HANDLE owned) noexcept : handle_(owned) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

    // Closes the handle now, if there is one.
    void reset() noexcept {
        const HANDLE handle = std::exchange(handle_, nullptr);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

private:
    HANDLE handle_ = nullptr;
};

} // namespace platform
