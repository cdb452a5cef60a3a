/*
 * StdoutBuffer keeps text in pending_ and writes it through write_std when a line ends or the
 * buffer would overflow, while standard error is written at once. A failed write is a fatal stop
 * that carries the system's description, except in flush_at_exit.
 */
#include "output.hpp"

#include <platform/fatal.hpp>
#include <platform/std_stream.hpp>
#include <platform/windows_error.hpp>

namespace sonoquery {
namespace {

// The system's description of a failed write.
std::string describe(DWORD error) {
    return platform::WindowsError::from_code(HRESULT_FROM_WIN32(error)).display_text();
}

void write_stdout(std::string_view text) {
    if (auto written = platform::write_std(platform::StdStream::Output, text); !written)
        platform::fatal_stop("failed printing to stdout: " + describe(written.error()));
}

} // namespace

void StdoutBuffer::write(std::string_view text) {
    // Everything up to the last newline goes out now: "a\nb" writes "a\n" together with any
    // pending text and keeps "b" buffered.
    if (const auto line_end = text.rfind('\n'); line_end != std::string_view::npos) {
        write_buffered(text.substr(0, line_end + 1));
        flush();
        text.remove_prefix(line_end + 1);
    }
    write_buffered(text);
}

void StdoutBuffer::write_buffered(std::string_view text) {
    // Pending text is written first so that bytes keep their order; text of CAPACITY bytes or more
    // then bypasses the buffer.
    if (pending_.size() + text.size() > CAPACITY) flush();
    if (text.size() >= CAPACITY)
        write_stdout(text);
    else
        pending_.append(text);
}

void StdoutBuffer::flush() {
    if (pending_.empty()) return;
    write_stdout(pending_);
    pending_.clear();
}

void StdoutBuffer::flush_at_exit() noexcept {
    if (pending_.empty()) return;
    (void)platform::write_std(platform::StdStream::Output, pending_);
    pending_.clear();
}

void print_to_stderr(std::string_view text) {
    if (auto written = platform::write_std(platform::StdStream::Error, text); !written)
        platform::fatal_stop("failed printing to stderr: " + describe(written.error()));
}

} // namespace sonoquery
