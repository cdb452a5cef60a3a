#include <console/output.hpp>

#include <platform/fatal.hpp>
#include <platform/std_stream.hpp>
#include <platform/windows_error.hpp>

namespace console {
namespace {

// The reports of a failed write name the place that their readers have always
// known, from before the console had a component of its own.
constexpr platform::SourcePlace FAILED_STDOUT_PLACE{"sonoquery/src/main_win/output.cpp", 16};
constexpr platform::SourcePlace FAILED_STDERR_PLACE{"sonoquery/src/main_win/output.cpp", 77};

// The system's description of a failed write.
std::string describe(DWORD error) {
    return platform::WindowsError::from_code(HRESULT_FROM_WIN32(error)).display_text();
}

[[noreturn]] void stop_after_failed_stdout(DWORD error) {
    platform::fatal_stop("failed printing to stdout: " + describe(error), FAILED_STDOUT_PLACE);
}

// Windows answers the first write after the reader closed its end of a pipe
// with ERROR_BROKEN_PIPE and later ones with ERROR_NO_DATA; a pipe with no
// process on the other end (Wine's answer for a closed host pipe) gives
// ERROR_PIPE_NOT_CONNECTED.
bool reader_gone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

[[nodiscard]] std::expected<void, DWORD> write_stdout(std::string_view text) {
    return platform::write_std(platform::StdStream::Output, text);
}

} // namespace

void StdoutBuffer::write(std::string_view text) {
    if (auto written = put(text); !written) stop_after_failed_stdout(written.error());
}

std::expected<void, ReaderGone> StdoutBuffer::write_unless_reader_gone(std::string_view text) {
    auto written = put(text);
    if (written) return {};
    if (!reader_gone(written.error())) stop_after_failed_stdout(written.error());
    return std::unexpected(ReaderGone{written.error()});
}

std::expected<void, DWORD> StdoutBuffer::put(std::string_view text) {
    if (const auto line_end = text.rfind('\n'); line_end != std::string_view::npos) {
        if (auto written = put_buffered(text.substr(0, line_end + 1)); !written) return written;
        if (auto written = flush(); !written) return written;
        text.remove_prefix(line_end + 1);
    }
    return put_buffered(text);
}

std::expected<void, DWORD> StdoutBuffer::put_buffered(std::string_view text) {
    if (pending_.size() + text.size() > CAPACITY)
        if (auto written = flush(); !written) return written;
    if (text.size() >= CAPACITY) return write_stdout(text);
    pending_.append(text);
    return {};
}

// What was buffered is gone either way: written, or refused.
std::expected<void, DWORD> StdoutBuffer::flush() {
    if (pending_.empty()) return {};
    auto written = write_stdout(pending_);
    pending_.clear();
    return written;
}

void StdoutBuffer::flush_at_exit() noexcept {
    if (pending_.empty()) return;
    (void)write_stdout(pending_);
    pending_.clear();
}

void print_to_stderr(std::string_view text) {
    if (auto written = platform::write_std(platform::StdStream::Error, text); !written)
        platform::fatal_stop("failed printing to stderr: " + describe(written.error()), FAILED_STDERR_PLACE);
}

std::string error_line(std::string_view text) {
    std::string line = "error: ";
    line += text;
    line += '\n';
    return line;
}

} // namespace console
