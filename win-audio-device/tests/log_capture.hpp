// Test helper: captures every log record while alive, at all levels, then
// leaves the facade as the tool leaves it (level Off, no sink).
#pragma once

#include <win_audio_device/log.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace win_audio_device::testing {

struct Captured {
    log::Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Captured&, const Captured&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Captured& record) {
        return out << log::level_name(record.level) << " " << record.target << ": " << record.message;
    }
};

class LogCapture {
public:
    explicit LogCapture(log::Level max = log::Level::Trace) {
        log::set_sink(&LogCapture::receive, this);
        log::set_max_level(max);
    }
    ~LogCapture() {
        log::set_max_level(log::Level::Off);
        log::set_sink(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Captured> records;
    std::vector<std::uint_least32_t> lines;

private:
    static void receive(const log::Record& record, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        self->records.push_back({record.level, std::string(record.target), std::string(record.message)});
        self->lines.push_back(record.location.line());
    }
};

} // namespace win_audio_device::testing
