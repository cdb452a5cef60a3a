// sonowatch's command line: what to do, or why the arguments make no sense.
#pragma once

#include <platform/win.hpp>
#include <sonoquery/effects.hpp>
#include <sonoquery/error.hpp>
#include <win_audio_device/device.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sonowatch {

// A stream category by its name on the command line and in the lines: the
// AUDIO_STREAM_CATEGORY name in lower case with underscores ("game_chat").
struct Category {
    std::string_view name;
    AUDIO_STREAM_CATEGORY value;
};

inline constexpr Category DEFAULT_CATEGORY = {"other", AudioCategory_Other};

// The source of the effects by its name on the command line: auto, stream, chain.
struct Source {
    std::string_view name;
    sonoquery::SourceChoice value;
};

inline constexpr Source DEFAULT_SOURCE = {"auto", sonoquery::SourceChoice::Auto};

std::optional<Source> source_named(std::string_view name) noexcept;

// Every category, in the order of their values.
std::span<const Category> categories() noexcept;
std::optional<Category> category_named(std::string_view name) noexcept;

// A capture role by its name on the command line and in the lines.
struct Role {
    std::string_view name;
    win_audio_device::Role value;
};

std::optional<Role> role_named(std::string_view name) noexcept;

// The error's text, as after "error: "; a category that the chain cannot take
// is named as on the command line.
std::string error_text(const sonoquery::QueryError& error);

struct ShowHelp {};
struct ShowVersion {};
struct ListEndpoints {};
// The --list objects as one line now, then a line each time they change.
struct WatchEndpoints {
    bool once = false;
};
struct WatchStream {
    std::string endpoint_id; // empty when `role` names the default to follow
    std::optional<Role> role = std::nullopt;
    Category category = DEFAULT_CATEGORY;
    Source source = DEFAULT_SOURCE;
    bool raw = false;
    bool once = false;
};
// The audio report for support: one JSON document, or a page holding it.
struct MakeReport {
    bool redact = false; // endpoint names and IDs replaced
    bool html = false;
};
using Command = std::variant<ShowHelp, ShowVersion, ListEndpoints, WatchEndpoints, WatchStream, MakeReport>;

// What is wrong with the arguments, such as "unknown option --x".
struct [[nodiscard]] UsageError {
    std::string message;
};

// The arguments after the program name. --help or --version as an option
// (anywhere before "--", but not as the value of --category, --source or --default) wins over
// everything else; after "--" every argument is an endpoint ID.
[[nodiscard]] std::expected<Command, UsageError> parse_arguments(std::span<const std::string> arguments);

} // namespace sonowatch
