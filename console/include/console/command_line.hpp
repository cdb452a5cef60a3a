// The process's command line: split into its arguments, in UTF-8.
#pragma once

#include <platform/text.hpp>

#include <expected>
#include <string>
#include <vector>

namespace console {

// The arguments of a command line, program name first, by the rules the
// Microsoft C runtime uses to build its argument vector. An empty command line
// has no arguments.
std::vector<platform::WideString> split_command_line(platform::WideView command_line);

// Every argument of the process's command line (GetCommandLineW), program name
// first (index 0), in UTF-8; or the error line, ending with LF, for the first
// one that is not well-formed UTF-16.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> command_line_arguments();
// The same without the program name, which is not converted (it may be
// anything); the error line counts the arguments from the program name (0).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> command_line_arguments_after_program_name();

} // namespace console
