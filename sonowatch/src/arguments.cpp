#include "arguments.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace sonowatch {
namespace {

// In the platform's order; the last three by number, because mingw-w64's
// headers do not name them.
constexpr std::array CATEGORIES = {
    Category{"other", AudioCategory_Other},
    Category{"foreground_only_media", AudioCategory_ForegroundOnlyMedia},
    Category{"background_capable_media", AudioCategory_BackgroundCapableMedia},
    Category{"communications", AudioCategory_Communications},
    Category{"alerts", AudioCategory_Alerts},
    Category{"sound_effects", AudioCategory_SoundEffects},
    Category{"game_effects", AudioCategory_GameEffects},
    Category{"game_media", AudioCategory_GameMedia},
    Category{"game_chat", AudioCategory_GameChat},
    Category{"speech", AudioCategory_Speech},
    Category{"movie", AudioCategory_Movie},
    Category{"media", AudioCategory_Media},
    Category{"far_field_speech", static_cast<AUDIO_STREAM_CATEGORY>(12)},
    Category{"uniform_speech", static_cast<AUDIO_STREAM_CATEGORY>(13)},
    Category{"voice_typing", static_cast<AUDIO_STREAM_CATEGORY>(14)},
};

constexpr std::string_view CATEGORY_OPTION = "--category";

bool is_option(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

// The options seen so far; an option may be given once.
struct Seen {
    bool list = false;
    bool raw = false;
    bool once = false;
    std::optional<std::string_view> category;
    std::vector<std::string_view> ids;
};

[[nodiscard]] std::expected<void, UsageError> set_once(bool& flag, std::string_view option) {
    if (flag) return std::unexpected(UsageError{std::string(option) + " given twice"});
    flag = true;
    return {};
}

[[nodiscard]] std::expected<void, UsageError> set_category(Seen& seen, std::string_view name) {
    if (seen.category) return std::unexpected(UsageError{"--category given twice"});
    seen.category = name;
    return {};
}

[[nodiscard]] std::expected<Seen, UsageError> scan(std::span<const std::string> arguments) {
    Seen seen;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::expected<void, UsageError> step;
        if (options_ended || !is_option(argument)) {
            seen.ids.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--list") {
            step = set_once(seen.list, argument);
        } else if (argument == "--raw") {
            step = set_once(seen.raw, argument);
        } else if (argument == "--once") {
            step = set_once(seen.once, argument);
        } else if (argument == CATEGORY_OPTION) {
            if (i + 1 == arguments.size()) return std::unexpected(UsageError{"--category needs a name"});
            step = set_category(seen, arguments[++i]);
        } else if (argument.starts_with("--category=")) {
            step = set_category(seen, argument.substr(CATEGORY_OPTION.size() + 1));
        } else {
            return std::unexpected(UsageError{"unknown option " + std::string(argument)});
        }
        if (!step) return std::unexpected(std::move(step.error()));
    }
    return seen;
}

// Whether an option asks for help or the version: an argument before any "--"
// that is not the value of --category (a value, whatever it looks like).
std::optional<Command> information_request(std::span<const std::string> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") break;
        if (argument == CATEGORY_OPTION) ++i;
        else if (argument == "--help" || argument == "-h") return ShowHelp{};
        else if (argument == "--version") return ShowVersion{};
    }
    return std::nullopt;
}

} // namespace

std::span<const Category> categories() noexcept { return CATEGORIES; }

std::optional<Category> category_named(std::string_view name) noexcept {
    const auto it = std::ranges::find(CATEGORIES, name, &Category::name);
    if (it == CATEGORIES.end()) return std::nullopt;
    return *it;
}

std::expected<Command, UsageError> parse_arguments(std::span<const std::string> arguments) {
    if (auto request = information_request(arguments)) return *request;
    auto seen = scan(arguments);
    if (!seen) return std::unexpected(std::move(seen.error()));

    if (seen->list) {
        if (seen->raw || seen->once || seen->category || !seen->ids.empty())
            return std::unexpected(UsageError{"--list takes no other argument"});
        return ListEndpoints{};
    }
    if (seen->ids.empty()) return std::unexpected(UsageError{"no endpoint ID"});
    if (seen->ids.size() > 1) return std::unexpected(UsageError{"more than one endpoint ID"});

    WatchStream watch{.endpoint_id = std::string(seen->ids.front()), .raw = seen->raw, .once = seen->once};
    if (seen->category) {
        const auto category = category_named(*seen->category);
        if (!category) return std::unexpected(UsageError{"unknown category " + std::string(*seen->category)});
        watch.category = *category;
    }
    return watch;
}

} // namespace sonowatch
