// The fatal stop: a report on standard error, then the fail-fast facility.
#pragma once

#include <source_location>
#include <string_view>

namespace platform {

// Writes the message and the source location to standard error and ends the
// process at once with FAST_FAIL_FATAL_APP_EXIT. Nothing else runs.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location location = std::source_location::current());

} // namespace platform
