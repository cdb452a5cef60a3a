// A tool's two output streams: buffered standard output, unbuffered standard
// error, and the error line.
#pragma once

#include <platform/win.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace console {

// The reader of standard output went away (a parent that closed its end of
// the pipe): the write failed with ERROR_BROKEN_PIPE, ERROR_NO_DATA or
// ERROR_PIPE_NOT_CONNECTED.
struct [[nodiscard]] ReaderGone {
    DWORD error;
};

// Standard output, line-buffered through a buffer of CAPACITY bytes. What is
// still buffered is written by flush_at_exit, not by the destructor.
class StdoutBuffer {
public:
    static constexpr std::size_t CAPACITY = 1024;

    StdoutBuffer() = default;
    StdoutBuffer(const StdoutBuffer&) = delete;
    StdoutBuffer& operator=(const StdoutBuffer&) = delete;

    // Keeps the text, or writes it through when it ends a line or does not fit.
    // A failed write is a fatal stop.
    void write(std::string_view text);
    // The same for an owner that ends its work cleanly when nobody reads any
    // more: a reader gone is the error value (the text is dropped), any other
    // failed write a fatal stop.
    [[nodiscard]] std::expected<void, ReaderGone> write_unless_reader_gone(std::string_view text);
    // Writes what is buffered. The process is ending, so a failure is ignored.
    void flush_at_exit() noexcept;

private:
    [[nodiscard]] std::expected<void, DWORD> put(std::string_view text);
    [[nodiscard]] std::expected<void, DWORD> put_buffered(std::string_view text);
    [[nodiscard]] std::expected<void, DWORD> flush();

    std::string pending_;
};

// Writes the text to standard error at once. A failed write is a fatal stop.
void print_to_stderr(std::string_view text);

// "error: " and the text, ending with LF.
[[nodiscard]] std::string error_line(std::string_view text);

} // namespace console
