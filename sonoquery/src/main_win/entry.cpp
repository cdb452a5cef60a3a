/*
 * Turns the command line into an exit code: run_with checks the arguments, and report_effects runs
 * the query and prints its JSON report to buffered standard output or an error line to standard
 * error; either failure returns 1.
 */
#include "entry.hpp"

#include <console/command_line.hpp>
#include <console/output.hpp>
#include <console/process.hpp>

#include <sonoquery/query.hpp>
#include <sonoquery/report.hpp>

#include <string_view>

namespace sonoquery {
namespace {

constexpr std::string_view USAGE = "Usage: sonoquery <device_guid>\n";

int report_effects(std::string_view endpoint_id, console::StdoutBuffer& out) {
    const auto report = query_effects(endpoint_id);
    if (!report) {
        console::print_to_stderr(console::error_line(display_text(report.error())));
        return 1;
    }
    out.write(report_json(*report));
    return 0;
}

int run_with(console::StdoutBuffer& out) {
    const auto arguments = console::command_line_arguments();
    if (!arguments) {
        console::print_to_stderr(arguments.error());
        return 1;
    }
    // Entry 0 is the program name, so exactly one argument, the device ID, is taken.
    if (arguments->size() != 2) {
        console::print_to_stderr(USAGE);
        return 1;
    }
    return report_effects((*arguments)[1], out);
}

} // namespace

int run() { return console::run_tool(run_with); }

} // namespace sonoquery
