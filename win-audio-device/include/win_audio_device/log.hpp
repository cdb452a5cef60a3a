// A small logging facade. Library code writes records with a level, a target
// (its module path), a message and the source location; the application
// chooses the maximum level and a sink. Until it does, the maximum level is
// Off, there is no sink, and a record costs one comparison: the message and its
// arguments are rendered only for a record whose level is admitted.
//
//   log::info("win_audio_device::client", "{}: preferred mix format {}", label, Described{format});
//
// Each "{}" in the message takes the next argument; "{{" and "}}" stand for
// single braces. An argument renders through a member
// `void render_to(std::string& out) const` when it has one, so that a cheap
// view can stand in for a costly text. Strings, characters, booleans and
// integers render as themselves.
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace win_audio_device::log {

// Off admits nothing; each later level admits itself and the ones before it.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "OFF"
std::string_view level_name(Level level) noexcept;

struct Record {
    Level level;
    std::string_view target;  // the writing module's path
    std::string_view message; // with every argument rendered
    std::source_location location;
};

// Receives every admitted record, with the context given to set_sink. The
// record's texts live only for the call.
using Sink = void (*)(const Record& record, void* context);

namespace detail {
inline std::atomic<Level> max_level{Level::Off};
} // namespace detail

void set_max_level(Level level) noexcept;
inline Level max_level() noexcept { return detail::max_level.load(std::memory_order_relaxed); }
inline bool enabled(Level level) noexcept { return level <= max_level(); }

// A null sink drops every record.
void set_sink(Sink sink, void* context = nullptr) noexcept;
Sink sink() noexcept;
void* sink_context() noexcept;

// A message with the location of the call that wrote it.
struct Message {
    // A literal's length is known at compile time, so a disabled record does not measure it.
    template <std::size_t N>
    Message(const char (&literal)[N], std::source_location where = std::source_location::current()) noexcept
        : text(literal, N - 1), location(where) {}
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    Message(const S& message_text, std::source_location where = std::source_location::current()) noexcept
        : text(message_text), location(where) {}

    std::string_view text;
    std::source_location location;
};

// A time span of whole seconds and nanoseconds, rendered in the largest unit
// among s, ms, µs and ns that fits, with the shortest exact fraction:
// "1.5s", "100ms", "1µs", "150ns", "0ns".
struct TimeSpan {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    void render_to(std::string& out) const;
};

// Renders the callable's text only when the record is formed.
template <class F>
struct Lazy {
    F text;
    void render_to(std::string& out) const { out += text(); }
};
template <class F>
Lazy<F> lazy(F text) {
    return Lazy<F>{std::move(text)};
}

namespace detail {

template <class T>
concept SelfRendering = requires(const T& value, std::string& out) { value.render_to(out); };

void render_text(std::string& out, std::string_view text);
void render_signed(std::string& out, long long value);
void render_unsigned(std::string& out, unsigned long long value);

template <class T>
void render(std::string& out, const T& value) {
    if constexpr (SelfRendering<T>) {
        value.render_to(out);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        render_text(out, value);
    } else if constexpr (std::same_as<T, bool>) {
        render_text(out, value ? "true" : "false");
    } else if constexpr (std::same_as<T, char>) {
        out += value;
    } else if constexpr (std::signed_integral<T>) {
        render_signed(out, value);
    } else if constexpr (std::unsigned_integral<T>) {
        render_unsigned(out, value);
    } else {
        static_assert(SelfRendering<T>, "a log argument needs render_to, or must be text or an integer");
    }
}

// One argument, not yet rendered.
struct Argument {
    const void* value;
    void (*render)(std::string& out, const void* value);
};

template <class T>
Argument argument(const T& value) noexcept {
    return {&value, [](std::string& out, const void* v) { detail::render(out, *static_cast<const T*>(v)); }};
}

// The message with every "{}" replaced by the next argument's text. A "{}"
// without an argument stays as it is; arguments without a "{}" are left out.
std::string format_message(std::string_view text, std::span<const Argument> arguments);

// Renders the message and hands the record to the sink.
void emit(Level level, std::string_view target, const Message& message, std::span<const Argument> arguments);

template <class... Args>
void write(Level level, std::string_view target, const Message& message, const Args&... args) {
    if (enabled(level)) [[unlikely]] {
        const std::array<Argument, sizeof...(Args)> arguments = {argument(args)...};
        emit(level, target, message, arguments);
    }
}

} // namespace detail

template <class... Args>
void error(std::string_view target, Message message, const Args&... args) {
    detail::write(Level::Error, target, message, args...);
}
template <class... Args>
void warn(std::string_view target, Message message, const Args&... args) {
    detail::write(Level::Warn, target, message, args...);
}
template <class... Args>
void info(std::string_view target, Message message, const Args&... args) {
    detail::write(Level::Info, target, message, args...);
}
template <class... Args>
void debug(std::string_view target, Message message, const Args&... args) {
    detail::write(Level::Debug, target, message, args...);
}
template <class... Args>
void trace(std::string_view target, Message message, const Args&... args) {
    detail::write(Level::Trace, target, message, args...);
}

} // namespace win_audio_device::log
