// The fatal stop: a report on standard error, then the fail-fast facility.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace platform {

// A place in the sources as a fatal stop's report names it.
struct SourcePlace {
    std::string_view file;
    std::uint_least32_t line = 0;
};

// Writes the message and the source location to standard error and ends the
// process at once with FAST_FAIL_FATAL_APP_EXIT. Nothing else runs.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location location = std::source_location::current());
// The same with the place given: for a report whose readers know a place that
// the code has since left.
[[noreturn]] void fatal_stop(std::string_view message, SourcePlace place);

} // namespace platform
