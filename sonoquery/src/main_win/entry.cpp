#include "entry.hpp"

#include "command_line.hpp"
#include "output.hpp"

#include <platform/fatal.hpp>
#include <platform/text.hpp>
#include <platform/win.hpp>
#include <sonoquery/query.hpp>
#include <sonoquery/report.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonoquery {
namespace {

constexpr std::string_view USAGE = "Usage: sonoquery <device_guid>\n";

void out_of_memory() { platform::fatal_stop("memory allocation failed"); }

std::string not_utf16_line(std::size_t index, platform::UnpairedSurrogate surrogate) {
    return "error: argument " + std::to_string(index) + " is not valid UTF-16 (unpaired surrogate 0x" +
           platform::hex_digits(surrogate.unit, platform::HexCase::Upper) + " at offset " + std::to_string(surrogate.position) + ")\n";
}

// Every argument, program name first (index 0), in UTF-8; or the error line for
// the first one that is not well-formed UTF-16.
std::expected<std::vector<std::string>, std::string> command_line_arguments() {
    const WCHAR* command_line = GetCommandLineW();
    const auto wide = split_command_line(command_line ? platform::WideView(command_line) : platform::WideView());
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto utf8 = platform::utf16_to_utf8(wide[i]);
        if (!utf8) return std::unexpected(not_utf16_line(i, utf8.error()));
        arguments.push_back(std::move(*utf8));
    }
    return arguments;
}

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
