// The tool's two output streams: buffered standard output, unbuffered standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sonoquery {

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
    // Writes what is buffered. The process is ending, so a failure is ignored.
    void flush_at_exit() noexcept;

private:
    void write_buffered(std::string_view text);
    void flush();

    std::string pending_;
};

// Writes the text to standard error at once. A failed write is a fatal stop.
void print_to_stderr(std::string_view text);

} // namespace sonoquery
