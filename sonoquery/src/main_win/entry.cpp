#include "entry.hpp"

#include "command_line.hpp"
#include "output.hpp"

#include <platform/fatal.hpp>
#include <platform/win.hpp>
#include <sonoquery/query.hpp>
#include <sonoquery/report.hpp>

#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace sonoquery {
namespace {

constexpr std::string_view USAGE = "Usage: sonoquery <device_guid>\n";

void out_of_memory() { platform::fatal_stop("memory allocation failed"); }

int report_effects(std::string_view endpoint_id, StdoutBuffer& out) {
    const auto report = query_effects(endpoint_id);
    if (!report) {
        print_to_stderr("error: " + display_text(report.error()) + "\n");
        return 1;
    }
    out.write(report_json(*report));
    return 0;
}

int run_with(StdoutBuffer& out) {
    const auto arguments = command_line_arguments();
    if (!arguments) {
        print_to_stderr(arguments.error());
        return 1;
    }
    if (arguments->size() != 2) {
        print_to_stderr(USAGE);
        return 1;
    }
    return report_effects((*arguments)[1], out);
}

} // namespace

int run() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::set_new_handler(out_of_memory);
    StdoutBuffer out;
    const int status = run_with(out);
    out.flush_at_exit();
    return status;
}

} // namespace sonoquery
