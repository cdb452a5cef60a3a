#include "entry.hpp"

#include "arguments.hpp"
#include "lines.hpp"
#include "stop.hpp"

#include <console/command_line.hpp>
#include <console/output.hpp>
#include <console/process.hpp>
#include <sonoquery/stream.hpp>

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
    "       sonowatch [--category NAME] [--raw] [--source NAME] [--once] <endpoint-id>\n"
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
    "  <endpoint-id>    the effects of a capture stream of the endpoint now, then\n"
    "                   a line each time they change; ends when standard input\n"
    "                   (a pipe) reaches its end, when nobody reads standard\n"
    "                   output any more, on Ctrl+C, Ctrl+Break or when the\n"
    "                   console closes (exit status 0), and when the endpoint\n"
    "                   goes away (an error line, exit status 1)\n"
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

// The error's text; a category that the chain cannot take is named as on the command line.
std::string error_text(const sonoquery::QueryError& error) {
    if (const auto* refused = std::get_if<sonoquery::CategoryError>(&error)) {
        for (const Category& category : categories())
            if (category.value == refused->category)
                return "category " + std::string(category.name) + " has no media category";
    }
    return sonoquery::display_text(error);
}

int print_once(const WatchStream& watch, StdoutBuffer& out) {
    const auto stream = sonoquery::query_stream(watch.endpoint_id, options_of(watch));
    if (!stream) return fail(error_text(stream.error()));
    return print(out, effects_line(watch.endpoint_id, watch.category.name, *stream));
}

// Prints the effects, then each list that differs from the last one printed,
// until a stop or the reader of standard output going away (0), or a failure
// (1). The watch is gone when this returns.
int follow(const WatchStream& request, const StopSignals& signals, StdoutBuffer& out) {
    auto watch = sonoquery::EffectsWatch::open(request.endpoint_id, options_of(request));
    if (!watch) return fail(error_text(watch.error()));
    std::string last;
    for (;;) {
        const auto stream = watch->read();
        if (!stream) return fail(error_text(stream.error()));
        if (std::string line = effects_line(request.endpoint_id, request.category.name, *stream); line != last) {
            if (!out.write_unless_reader_gone(line)) return 0;
            last = std::move(line);
        }
        const auto woke = signals.wait(watch->changed());
        if (!woke) return fail(woke.error().display_text());
        if (*woke == Wake::Stopped) return 0;
    }
}

int watch_stream(const WatchStream& request, StdoutBuffer& out) {
    StopSignals signals;
    if (auto started = signals.start(); !started) return signals.finish(fail(started.error().display_text()));
    return signals.finish(follow(request, signals, out));
}

int run_command(const Command& command, StdoutBuffer& out) {
    if (std::holds_alternative<ShowHelp>(command)) return print(out, help_text());
    if (std::holds_alternative<ShowVersion>(command)) return print(out, "sonowatch " SONOWATCH_VERSION "\n");
    if (std::holds_alternative<ListEndpoints>(command)) return list_endpoints(out);
    if (const auto* endpoints = std::get_if<WatchEndpoints>(&command)) return watch_endpoints(*endpoints, out);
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
