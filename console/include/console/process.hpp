// The process around a tool: what every entry point does before and after
// its own work.
#pragma once

#include <console/output.hpp>

#include <source_location>

namespace console {

// The tool's own work: given standard output, returns the exit code.
using ToolBody = int (*)(StdoutBuffer& out);

// Keeps the system's critical-error and fault dialogs away, makes running out
// of memory a fatal stop that names the caller's location, runs the body with
// the standard output buffer and then writes what is still buffered. Returns
// the body's exit code.
int run_tool(ToolBody body, std::source_location caller = std::source_location::current());

} // namespace console
