// Splitting the process's command line into its arguments.
#pragma once

#include <platform/text.hpp>

#include <vector>

namespace sonoquery {

// The arguments of a command line, program name first, by the rules the
// Microsoft C runtime uses to build its argument vector. An empty command line
// has no arguments.
std::vector<platform::WideString> split_command_line(platform::WideView command_line);

} // namespace sonoquery
