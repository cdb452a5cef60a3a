#include <platform/fatal.hpp>

#include <platform/std_stream.hpp>
#include <platform/win.hpp>

#include "fail_fast.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

// The report is built on the stack: running out of memory is one of the
// reasons for a fatal stop, so the stop itself must not need the heap.
class ReportText {
public:
    void append(std::string_view text) {
        const std::size_t count = std::min(text.size(), buffer_.size() - length_);
        std::copy_n(text.data(), count, buffer_.data() + length_);
        length_ += count;
    }
    void append_decimal(std::uint_least32_t value) {
        std::array<char, 10> digits{};
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::reverse(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(count));
        append({digits.data(), count});
    }
    std::size_t room() const { return buffer_.size() - length_; }
    std::string_view text() const { return {buffer_.data(), length_}; }

private:
    std::array<char, 2048> buffer_{};
    std::size_t length_ = 0;
};

// Room kept for the location line when the message is long.
constexpr std::size_t LOCATION_ROOM = 512;

} // namespace

void fatal_stop(std::string_view message, std::source_location location) {
    fatal_stop(message, SourcePlace{location.file_name(), location.line()});
}

void fatal_stop(std::string_view message, SourcePlace place) {
    ReportText report;
    report.append("fatal error: ");
    report.append(message.substr(0, report.room() - LOCATION_ROOM));
    report.append("\n  at ");
    report.append(place.file);
    report.append(":");
    report.append_decimal(place.line);
    report.append("\n");
    // A report that cannot be written is lost: there is nothing left to tell.
    (void)write_std(StdStream::Error, report.text());
    __fastfail(FAST_FAIL_FATAL_APP_EXIT);
}

} // namespace platform
