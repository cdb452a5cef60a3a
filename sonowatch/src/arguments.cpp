/*
 * Turns command-line arguments into one Command. A help or version request is answered first.
 * Otherwise a scan collects flags, option values and endpoint IDs, refusing unknown or repeated
 * options, and then a mode is chosen: report, list, endpoints, or else a stream watch by role or
 * by one endpoint ID. Option values stay views into the arguments until they are resolved by exact
 * name through the category, source and role tables. The lookup functions and error_text use the
 * same tables.
 */
#include "arguments.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace sonowatch {
namespace {

// In the platform's order.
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
    Category{"far_field_speech", platform::AUDIO_CATEGORY_FAR_FIELD_SPEECH},
    Category{"uniform_speech", platform::AUDIO_CATEGORY_UNIFORM_SPEECH},
    Category{"voice_typing", platform::AUDIO_CATEGORY_VOICE_TYPING},
};

constexpr std::array SOURCES = {
    Source{"auto", sonoquery::SourceChoice::Auto},
    Source{"stream", sonoquery::SourceChoice::Stream},
    Source{"chain", sonoquery::SourceChoice::Chain},
};

constexpr std::array ROLES = {
    Role{"console", win_audio_device::Role::Console},
    Role{"multimedia", win_audio_device::Role::Multimedia},
    Role{"communications", win_audio_device::Role::Communications},
};

constexpr std::string_view CATEGORY_OPTION = "--category";
constexpr std::string_view SOURCE_OPTION = "--source";
constexpr std::string_view DEFAULT_OPTION = "--default";

// The options that take a value, as the next argument or after "=".
bool takes_value(std::string_view option) {
    return option == CATEGORY_OPTION || option == SOURCE_OPTION || option == DEFAULT_OPTION;
}

// A lone "-" is too short to be an option, so it is taken as an endpoint ID.
bool is_option(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

// The options seen so far; an option may be given once.
struct Seen {
    bool list = false;
    bool endpoints = false;
    bool raw = false;
    bool once = false;
    bool report = false;
    bool redact = false;
    bool html = false;
    std::optional<std::string_view> category;
    std::optional<std::string_view> source;
    std::optional<std::string_view> role;
    std::vector<std::string_view> ids;
};

// The first use sets the flag, and a repeat such as "--raw --raw" fails with "--raw given twice".
[[nodiscard]] std::expected<void, UsageError> set_once(bool& flag, std::string_view option) {
    if (flag) return std::unexpected(UsageError{std::string(option) + " given twice"});
    flag = true;
    return {};
}

// Stores a view into the arguments, so they must outlive the Seen that holds it. A second value
// for the same option fails as given twice.
[[nodiscard]] std::expected<void, UsageError> set_value(std::optional<std::string_view>& value,
                                                        std::string_view option, std::string_view name) {
    if (value) return std::unexpected(UsageError{std::string(option) + " given twice"});
    value = name;
    return {};
}

// Any option other than --category and --source lands on the role, so only options accepted by
// takes_value may be passed here.
std::optional<std::string_view>& value_of(Seen& seen, std::string_view option) {
    if (option == CATEGORY_OPTION) return seen.category;
    return option == SOURCE_OPTION ? seen.source : seen.role;
}

// "--category=NAME" as the option and its value.
std::optional<std::pair<std::string_view, std::string_view>> option_with_value(std::string_view argument) {
    // Splits at the first '='. "--source=chain" gives ("--source", "chain"), while "--raw=x" or
    // "--bogus=1" give nothing and end as unknown options. "--category=" gives an empty value,
    // which later fails as an unknown category.
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || !takes_value(argument.substr(0, equals))) return std::nullopt;
    return std::pair{argument.substr(0, equals), argument.substr(equals + 1)};
}

[[nodiscard]] std::expected<Seen, UsageError> scan(std::span<const std::string> arguments) {
    Seen seen;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::expected<void, UsageError> step;
        // After "--", or for any argument not shaped like an option, the argument is kept as an
        // endpoint ID.
        if (options_ended || !is_option(argument)) {
            seen.ids.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--list") {
            step = set_once(seen.list, argument);
        } else if (argument == "--endpoints") {
            step = set_once(seen.endpoints, argument);
        } else if (argument == "--raw") {
            step = set_once(seen.raw, argument);
        } else if (argument == "--once") {
            step = set_once(seen.once, argument);
        } else if (argument == "--report") {
            step = set_once(seen.report, argument);
        } else if (argument == "--redact") {
            step = set_once(seen.redact, argument);
        } else if (argument == "--html") {
            step = set_once(seen.html, argument);
        } else if (takes_value(argument)) {
            if (i + 1 == arguments.size())
                return std::unexpected(UsageError{std::string(argument) + " needs a name"});
            // The next argument is consumed as the value whatever it looks like, so "--source
            // --raw" sets the source to "--raw".
            step = set_value(value_of(seen, argument), argument, arguments[++i]);
        } else if (const auto given = option_with_value(argument)) {
            step = set_value(value_of(seen, given->first), given->first, given->second);
        } else {
            return std::unexpected(UsageError{"unknown option " + std::string(argument)});
        }
        // The first refused argument ends the scan.
        if (!step) return std::unexpected(std::move(step.error()));
    }
    return seen;
}

// Whether an option asks for help or the version: an argument before any "--"
// that is not the value of --category, --source or --default (a value, whatever it looks like).
std::optional<Command> information_request(std::span<const std::string> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") break;
        // Skips the value, so "--category --help" asks for a category named "--help" and later
        // fails as unknown, rather than showing help.
        if (takes_value(argument)) ++i;
        else if (argument == "--help" || argument == "-h") return ShowHelp{};
        else if (argument == "--version") return ShowVersion{};
    }
    return std::nullopt;
}

} // namespace

std::span<const Category> categories() noexcept { return CATEGORIES; }

// For a CategoryError whose value has a name in the table, the text names that category. Any other
// error, or a value with no name, falls back to display_text.
std::string error_text(const sonoquery::QueryError& error) {
    if (const auto* refused = std::get_if<sonoquery::CategoryError>(&error)) {
        for (const Category& category : CATEGORIES)
            if (category.value == refused->category)
                return "category " + std::string(category.name) + " has no media category";
    }
    return sonoquery::display_text(error);
}

std::optional<Source> source_named(std::string_view name) noexcept {
    // Exact, case-sensitive match on the name, with nullopt when none matches; the two lookups
    // below work the same way.
    const auto it = std::ranges::find(SOURCES, name, &Source::name);
    if (it == SOURCES.end()) return std::nullopt;
    return *it;
}

std::optional<Role> role_named(std::string_view name) noexcept {
    const auto it = std::ranges::find(ROLES, name, &Role::name);
    if (it == ROLES.end()) return std::nullopt;
    return *it;
}

std::optional<Category> category_named(std::string_view name) noexcept {
    const auto it = std::ranges::find(CATEGORIES, name, &Category::name);
    if (it == CATEGORIES.end()) return std::nullopt;
    return *it;
}

std::expected<Command, UsageError> parse_arguments(std::span<const std::string> arguments) {
    // Help or version is answered before any other check, so "--help --bogus" shows help instead
    // of failing on the unknown option.
    if (auto request = information_request(arguments)) return *request;
    auto seen = scan(arguments);
    if (!seen) return std::unexpected(std::move(seen.error()));

    // --report allows only --redact and --html alongside it.
    if (seen->report) {
        if (seen->list || seen->endpoints || seen->raw || seen->once || seen->category || seen->source ||
            seen->role || !seen->ids.empty())
            return std::unexpected(UsageError{"--report takes no other argument than --redact and --html"});
        return MakeReport{.redact = seen->redact, .html = seen->html};
    }
    // These checks come before --list, so "--list --html" fails as an option of --report rather
    // than as an argument of --list.
    if (seen->redact) return std::unexpected(UsageError{"--redact is an option of --report"});
    if (seen->html) return std::unexpected(UsageError{"--html is an option of --report"});

    if (seen->list) {
        if (seen->endpoints || seen->raw || seen->once || seen->category || seen->source || seen->role ||
            !seen->ids.empty())
            return std::unexpected(UsageError{"--list takes no other argument"});
        return ListEndpoints{};
    }
    // --endpoints keeps --once and refuses the stream options and any endpoint ID.
    if (seen->endpoints) {
        if (seen->raw || seen->category || seen->source || seen->role || !seen->ids.empty())
            return std::unexpected(UsageError{"--endpoints takes no other argument than --once"});
        return WatchEndpoints{.once = seen->once};
    }
    // The remaining mode watches one stream; endpoint_id stays empty when a role is given.
    WatchStream watch{.endpoint_id = {}, .raw = seen->raw, .once = seen->once};
    // A role and an endpoint ID exclude each other, and without a role exactly one ID is needed.
    if (seen->role) {
        if (!seen->ids.empty()) return std::unexpected(UsageError{"an endpoint ID and --default together"});
        watch.role = role_named(*seen->role);
        if (!watch.role) return std::unexpected(UsageError{"unknown role " + std::string(*seen->role)});
    } else {
        if (seen->ids.empty()) return std::unexpected(UsageError{"no endpoint ID"});
        if (seen->ids.size() > 1) return std::unexpected(UsageError{"more than one endpoint ID"});
        watch.endpoint_id = std::string(seen->ids.front());
    }
    // Category and source are optional, but when given, their names must be in the tables.
    if (seen->category) {
        const auto category = category_named(*seen->category);
        if (!category) return std::unexpected(UsageError{"unknown category " + std::string(*seen->category)});
        watch.category = *category;
    }
    if (seen->source) {
        const auto source = source_named(*seen->source);
        if (!source) return std::unexpected(UsageError{"unknown source " + std::string(*seen->source)});
        watch.source = *source;
    }
    return watch;
}

} // namespace sonowatch
