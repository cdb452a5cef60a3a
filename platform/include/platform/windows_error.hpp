// The value in which a failed Windows call travels: its result code and the
// COM error information that came with it.
#pragma once

#include <platform/com.hpp>

#include <string>

namespace platform {

class [[nodiscard]] WindowsError {
public:
    // A failing call: takes over the thread's current error information, if any.
    static WindowsError from_failed_call(HRESULT hr);
    // A call that succeeded but handed back no interface: code 0, no error information.
    static WindowsError null_result();
    // Just a code; the thread's error information is left alone.
    static WindowsError from_code(HRESULT hr);
    // The thread's last error (GetLastError) of a failed system call, as an HRESULT.
    static WindowsError from_last_error();

    WindowsError(WindowsError&&) noexcept = default;
    WindowsError& operator=(WindowsError&&) noexcept = default;
    WindowsError(const WindowsError&) = delete;
    WindowsError& operator=(const WindowsError&) = delete;
    ~WindowsError() = default;

    HRESULT code() const noexcept;
    // The error information's text if the value has some, else the system's message; may be empty.
    std::string message() const;
    // "message (0x88890008)", or the code text alone when the message is empty.
    std::string display_text() const;
    // Error { code: HRESULT(0x88890008), message: "..." }
    std::string debug_text() const;

private:
    WindowsError(HRESULT hr, ComPtr<IErrorInfo> info) noexcept;

    // Code 0 is kept as this marker; every reading maps it back to 0.
    static constexpr std::uint32_t ZERO_MARKER = 0x535F4F4B;

    HRESULT stored_;
    ComPtr<IErrorInfo> info_;
};

// "0x" and eight upper-case hexadecimal digits of the code's bits.
std::string code_text(HRESULT hr);

} // namespace platform
