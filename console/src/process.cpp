#include <console/process.hpp>

#include <platform/fatal.hpp>
#include <platform/win.hpp>

#include <new>

namespace console {
namespace {

// A new-handler takes no argument: the location it reports is kept here.
std::source_location out_of_memory_location;

void out_of_memory() { platform::fatal_stop("memory allocation failed", out_of_memory_location); }

} // namespace

int run_tool(ToolBody body, std::source_location caller) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    out_of_memory_location = caller;
    std::set_new_handler(out_of_memory);
    StdoutBuffer out;
    const int status = body(out);
    out.flush_at_exit();
    return status;
}

} // namespace console
