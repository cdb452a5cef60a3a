#include "entry.hpp"

#include "arguments.hpp"
#include "lines.hpp"
#include "report/gather.hpp"
#include "report/write.hpp"
#include "stop.hpp"

#include <console/command_line.hpp>
#include <console/output.hpp>
#include <console/process.hpp>
#include <sonoquery/stream.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#ifndef SONOWATCH_VERSION
#error "SONOWATCH_VERSION must name the project's version"
#endif

namespace sonowatch {
namespace {

using console::print_to_stderr;
using console::StdoutBuffer;

constexpr int FAILURE = 1;
constexpr int USAGE_ERROR = 2;

constexpr std::string_view USAGE =
    "Usage: sonowatch --list\n"
    "       sonowatch --endpoints [--once]\n"
    "       sonowatch --report [--redact] [--html]\n"
    "       sonowatch [--category NAME] [--raw] [--source NAME] [--once] <endpoint-id>\n"
    "       sonowatch [--category NAME] [--raw] [--source NAME] [--once] --default ROLE\n"
    "       sonowatch --help | --version\n";

constexpr std::string_view HELP_TEXT =
    "\n"
    "Prints JSON Lines on standard output, one object per line.\n"
    "\n"
    "  --list           one line per active capture endpoint: its ID, its name,\n"
    "                   the roles for which it is the default, its form factor,\n"
    "                   whether Windows applies its enhancements and whether it\n"
    "                   supports raw processing\n"
    "  --endpoints      the --list objects as one line now, then a line each time\n"
    "                   they change; ends as a watch ends\n"
    "  --report         one JSON document for support: the system, every capture\n"
    "                   endpoint (active, disabled, unplugged) with its facts and\n"
    "                   mix format, and the effects of every category with and\n"
    "                   without --raw, with warnings\n"
    "  --redact         with --report: endpoint names and IDs replaced\n"
    "  --html           with --report: the document as a self-contained page\n"
    "  <endpoint-id>    the effects of a capture stream of the endpoint now, then\n"
    "                   a line each time they change; ends when standard input\n"
    "                   (a pipe) reaches its end, when nobody reads standard\n"
    "                   output any more, on Ctrl+C, Ctrl+Break or when the\n"
    "                   console closes (exit status 0), and when the endpoint\n"
    "                   goes away (an error line, exit status 1)\n"
    "  --default ROLE   in place of <endpoint-id>: the stream of the default\n"
    "                   capture endpoint of ROLE (console, multimedia or\n"
    "                   communications), moving with it; without a default the\n"
    "                   line has \"endpoint\":null\n"
    "  --category NAME  the stream's category (default: other), one of\n";

constexpr std::string_view HELP_TAIL =
    "                   the platform decides which it accepts\n"
    "  --raw            ask for raw processing; \"raw\" says whether it applies\n"
    "  --source NAME    auto (default: stream, falling back to chain), stream, chain\n"
    "  --once           print the first line only\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Errors: \"error: \" and the error's text on standard error, exit status 1.\n"
    "Usage errors: exit status 2.\n";

std::string help_text() {
    std::string text(USAGE);
    text += HELP_TEXT;
    // The names in lines of at most 79 characters, indented like the texts above.
    const std::string indent(19, ' ');
    std::string line = indent;
    for (const Category& category : categories()) {
        const bool last = &category == &categories().back();
        const std::string item = std::string(category.name) + (last ? "" : ",");
        if (line.size() > indent.size() && line.size() + 1 + item.size() > 79) {
            text += line + '\n';
            line = indent;
        }
        if (line.size() > indent.size()) line += ' ';
        line += item;
    }
    text += line + ";\n";
    text += HELP_TAIL;
    return text;
}

int fail(std::string_view text) {
    print_to_stderr(console::error_line(text));
    return FAILURE;
}

// Prints the text. When nobody reads standard output any more the tool's work
// is done, with status 0, as after the last line.
int print(StdoutBuffer& out, std::string_view text) {
    (void)out.write_unless_reader_gone(text);
    return 0;
}

int list_endpoints(StdoutBuffer& out) {
    const auto endpoints = sonoquery::list_endpoints();
    if (!endpoints) return fail(sonoquery::display_text(endpoints.error()));
    for (const auto& endpoint : *endpoints)
        if (!out.write_unless_reader_gone(endpoint_line(endpoint))) break;
    return 0;
}

// Prints the list as one line, then each list that differs from the last one
// printed, until a stop or the reader of standard output going away (0), or a
// failed listing (1). The watch is gone when this returns.
int follow_endpoints(const StopSignals& signals, StdoutBuffer& out) {
    auto watch = sonoquery::EndpointsWatch::open();
    if (!watch) return fail(sonoquery::display_text(watch.error()));
    std::string last;
    for (;;) {
        const auto endpoints = watch->read();
        if (!endpoints) return fail(sonoquery::display_text(endpoints.error()));
        if (std::string line = endpoints_line(*endpoints); line != last) {
            if (!out.write_unless_reader_gone(line)) return 0;
            last = std::move(line);
        }
        const auto woke = signals.wait(watch->changed());
        if (!woke) return fail(woke.error().display_text());
        if (*woke == Wake::Stopped) return 0;
    }
}

int watch_endpoints(const WatchEndpoints& request, StdoutBuffer& out) {
    if (request.once) {
        const auto endpoints = sonoquery::list_endpoints();
        if (!endpoints) return fail(sonoquery::display_text(endpoints.error()));
        return print(out, endpoints_line(*endpoints));
    }
    StopSignals signals;
    if (auto started = signals.start(); !started) return signals.finish(fail(started.error().display_text()));
    return signals.finish(follow_endpoints(signals, out));
}

sonoquery::StreamOptions options_of(const WatchStream& watch) {
    return {.category = watch.category.value, .raw = watch.raw, .source = watch.source.value};
}

int print_once(const WatchStream& watch, StdoutBuffer& out) {
    std::string endpoint_id = watch.endpoint_id;
    if (watch.role) {
        auto id = sonoquery::default_capture_endpoint(watch.role->value);
        if (!id) return fail(error_text(id.error()));
        if (!*id) return fail("no default capture endpoint for role " + std::string(watch.role->name));
        endpoint_id = std::move(**id);
    }
    const auto stream = sonoquery::query_stream(endpoint_id, options_of(watch));
    if (!stream) return fail(error_text(stream.error()));
    return print(out, effects_line(endpoint_id, watch.category.name, *stream));
}

// The stream followed now: its endpoint's ID, its watch, and the last line printed.
struct Followed {
    std::string endpoint_id;
    std::optional<sonoquery::EffectsWatch> watch = std::nullopt;
    std::string last = {};
};

// A read of the followed stream, and whether its endpoint went away.
struct Read {
    std::expected<sonoquery::StreamEffects, sonoquery::QueryError> effects;
    bool gone = false;
};

bool rebuilt(const sonoquery::QueryError& error) {
    const auto* failed = std::get_if<platform::WindowsError>(&error);
    return failed != nullptr && failed->code() == AUDCLNT_E_DEVICE_INVALIDATED;
}

// When a read fails because Windows rebuilt the stream while its endpoint
// stays active, the watch is opened again once (the old one given back
// first) and the new one read; its failure is the read's.
Read read_followed(Followed& followed, const WatchStream& request) {
    auto effects = followed.watch->read();
    if (effects || !rebuilt(effects.error())) return {std::move(effects)};
    if (!followed.watch->endpoint_active()) return {std::move(effects), true};
    followed.watch.reset();
    auto reopened = sonoquery::EffectsWatch::open(followed.endpoint_id, options_of(request));
    if (!reopened) return {std::unexpected(std::move(reopened.error()))};
    followed.watch.emplace(std::move(*reopened));
    return {followed.watch->read()};
}

// Prints the line unless it equals the last one; false once nobody reads standard output.
bool print_changed(Followed& followed, std::string line, StdoutBuffer& out) {
    if (line == followed.last) return true;
    if (!out.write_unless_reader_gone(line)) return false;
    followed.last = std::move(line);
    return true;
}

// Prints the effects, then each list that differs from the last one printed,
// until a stop or the reader of standard output going away (0), or a failure
// (1). The watch is gone when this returns.
int follow(const WatchStream& request, const StopSignals& signals, StdoutBuffer& out) {
    Followed followed{.endpoint_id = request.endpoint_id};
    auto watch = sonoquery::EffectsWatch::open(request.endpoint_id, options_of(request));
    if (!watch) return fail(error_text(watch.error()));
    followed.watch.emplace(std::move(*watch));
    for (;;) {
        const Read read = read_followed(followed, request);
        if (!read.effects) return fail(error_text(read.effects.error()));
        if (!print_changed(followed, effects_line(followed.endpoint_id, request.category.name, *read.effects), out))
            return 0;
        const auto woke = signals.wait(followed.watch->changed());
        if (!woke) return fail(woke.error().display_text());
        if (*woke == Wake::Stopped) return 0;
    }
}

// Moves to the role's default now, unless the stream followed is its: the old
// stream given back first, then the new default's opened, or without a
// default the null line printed. A status when the watch ends.
std::optional<int> move_to_default(sonoquery::DefaultWatch& defaults, std::optional<Followed>& followed,
                                   const WatchStream& request, StdoutBuffer& out) {
    auto id = defaults.current();
    if (!id) return fail(error_text(id.error()));
    std::string endpoint_id = id->value_or(""); // empty: no default
    if (followed && followed->endpoint_id == endpoint_id && (followed->watch || endpoint_id.empty()))
        return std::nullopt;
    followed.reset();
    followed.emplace(Followed{.endpoint_id = std::move(endpoint_id)});
    if (followed->endpoint_id.empty()) {
        if (!out.write_unless_reader_gone(no_default_line(request.category.name))) return 0;
        return std::nullopt;
    }
    auto watch = sonoquery::EffectsWatch::open(followed->endpoint_id, options_of(request));
    if (!watch) return fail(error_text(watch.error()));
    followed->watch.emplace(std::move(*watch));
    return std::nullopt;
}

// Follows the stream of the role's default endpoint, moving with it, and
// prints as follow does. The stream's endpoint going away is no error here:
// the move that comes with it says where to go.
int follow_default(const WatchStream& request, const StopSignals& signals, StdoutBuffer& out) {
    auto defaults = sonoquery::DefaultWatch::open(request.role->value);
    if (!defaults) return fail(error_text(defaults.error()));
    std::optional<Followed> followed;
    for (Wake woke = Wake::Moved;;) {
        if (woke == Wake::Moved) {
            if (const auto ended = move_to_default(*defaults, followed, request, out)) return *ended;
        }
        if (followed->watch) {
            const Read read = read_followed(*followed, request);
            if (read.gone) {
                followed->watch.reset();
            } else if (!read.effects) {
                return fail(error_text(read.effects.error()));
            } else if (!print_changed(*followed, effects_line(followed->endpoint_id, request.category.name,
                                                               *read.effects), out)) {
                return 0;
            }
        }
        const auto next = signals.wait(followed->watch ? followed->watch->changed() : nullptr, defaults->moved());
        if (!next) return fail(next.error().display_text());
        if (*next == Wake::Stopped) return 0;
        woke = *next;
    }
}

int watch_stream(const WatchStream& request, StdoutBuffer& out) {
    StopSignals signals;
    if (auto started = signals.start(); !started) return signals.finish(fail(started.error().display_text()));
    return signals.finish(request.role ? follow_default(request, signals, out) : follow(request, signals, out));
}

// The report on standard output, whatever its cells hold; a failed listing is
// an error line, with nothing on standard output.
int print_report(const MakeReport& request, StdoutBuffer& out) {
    auto gathered = report::gather("sonowatch " SONOWATCH_VERSION);
    if (!gathered) return fail(error_text(gathered.error()));
    const report::Report report = request.redact ? report::redacted(std::move(*gathered)) : std::move(*gathered);
    return print(out, request.html ? report::html_page(report) : report::json_document(report));
}

int run_command(const Command& command, StdoutBuffer& out) {
    if (std::holds_alternative<ShowHelp>(command)) return print(out, help_text());
    if (std::holds_alternative<ShowVersion>(command)) return print(out, "sonowatch " SONOWATCH_VERSION "\n");
    if (std::holds_alternative<ListEndpoints>(command)) return list_endpoints(out);
    if (const auto* endpoints = std::get_if<WatchEndpoints>(&command)) return watch_endpoints(*endpoints, out);
    if (const auto* report = std::get_if<MakeReport>(&command)) return print_report(*report, out);
    const auto& watch = std::get<WatchStream>(command);
    return watch.once ? print_once(watch, out) : watch_stream(watch, out);
}

int run_with(StdoutBuffer& out) {
    const auto arguments = console::command_line_arguments_after_program_name();
    if (!arguments) {
        print_to_stderr(arguments.error());
        return FAILURE;
    }
    const auto command = parse_arguments(*arguments);
    if (!command) {
        print_to_stderr(console::error_line(command.error().message) + std::string(USAGE));
        return USAGE_ERROR;
    }
    return run_command(*command, out);
}

} // namespace

int run() { return console::run_tool(run_with); }

} // namespace sonowatch
