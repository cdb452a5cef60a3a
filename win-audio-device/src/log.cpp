/*
 * Keeps one process-wide sink with its context pointer, plus a maximum level, and turns each log
 * call into a formatted Record handed to that sink. emit formats only when a sink is set: each {}
 * in the message text is replaced by the next argument's rendering, and a doubled {{ or }} becomes
 * a single brace. TimeSpan renders a duration in the largest unit that leaves a nonzero integer
 * part, dropping trailing zeros of the fraction.
 */
#include <win_audio_device/log.hpp>

#include <charconv>

namespace win_audio_device::log {

namespace {

// The sink and its context are stored together, so set_sink replaces both as a pair.
struct SinkSlot {
    Sink sink = nullptr;
    void* context = nullptr;
};
SinkSlot current_sink;

template <class Integer>
void append_decimal(std::string& out, Integer value) {
    // Twenty-four bytes hold any 64-bit integer in decimal, sign included, so to_chars cannot run
    // out of room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The integer part, then the fraction's significant digits, then the unit.
// fraction < 10^fraction_digits.
void append_span(std::string& out, std::uint64_t whole, std::uint32_t fraction, int fraction_digits,
                 std::string_view unit) {
    append_decimal(out, whole);
    // A zero fraction prints no point. Example: whole 1 with fraction 500000 over 6 digits fills
    // "500000", trims it to "5" and gives "1.5"; fraction 5 over 3 digits gives "1.005".
    if (fraction != 0) {
        char digits[9];
        // Digits are written from the right, so the fraction's leading zeros are kept; the buffer
        // holds at most 9 digits.
        for (int i = fraction_digits - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int length = fraction_digits;
        while (digits[length - 1] == '0') --length;
        out += '.';
        out.append(digits, static_cast<std::size_t>(length));
    }
    out += unit;
}

} // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
    }
    // Off, and any value outside the listed levels, gives "OFF".
    return "OFF";
}

// The level is stored atomically, so it can change while other threads read it.
void set_max_level(Level level) noexcept { detail::max_level.store(level, std::memory_order_relaxed); }

void set_sink(Sink sink, void* context) noexcept { current_sink = {sink, context}; }
Sink sink() noexcept { return current_sink.sink; }
void* sink_context() noexcept { return current_sink.context; }

void TimeSpan::render_to(std::string& out) const {
    constexpr std::uint32_t per_second = 1'000'000'000;
    // Nanoseconds of a whole second or more carry into seconds first; for example 0 s and
    // 1,500,000,000 ns render as "1.5s".
    const std::uint64_t whole_seconds = seconds + nanoseconds / per_second;
    const std::uint32_t nanos = nanoseconds % per_second;
    if (whole_seconds > 0) {
        append_span(out, whole_seconds, nanos, 9, "s");
    } else if (nanos >= 1'000'000) {
        append_span(out, nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
    } else if (nanos >= 1'000) {
        append_span(out, nanos / 1'000, nanos % 1'000, 3, "\xC2\xB5s");
    } else {
        // Plain nanoseconds have no fraction, so only the integer and "ns" are printed, for
        // example "999ns".
        append_span(out, nanos, 0, 0, "ns");
    }
}

namespace detail {

void render_text(std::string& out, std::string_view text) { out += text; }
void render_signed(std::string& out, long long value) { append_decimal(out, value); }
void render_unsigned(std::string& out, unsigned long long value) { append_decimal(out, value); }

std::string format_message(std::string_view text, std::span<const Argument> arguments) {
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    // Example: "a {} {{b}}" with one argument 7 gives "a 7 {b}"; a {} with no argument left is
    // copied as is.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("{{") || rest.starts_with("}}")) {
            out += text[i++];
        } else if (rest.starts_with("{}") && next < arguments.size()) {
            arguments[next].render(out, arguments[next].value);
            ++next;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void emit(Level level, std::string_view target, const Message& message, std::span<const Argument> arguments) {
    // The slot is copied once so the sink and context come from the same set_sink call; with no
    // sink set, the message is never formatted.
    const SinkSlot slot = current_sink;
    if (slot.sink == nullptr) return;
    const std::string text = format_message(message.text, arguments);
    slot.sink(Record{level, target, text, message.location}, slot.context);
}

} // namespace detail

} // namespace win_audio_device::log
