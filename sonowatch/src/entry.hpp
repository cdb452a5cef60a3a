// The run of sonowatch, from the command line to the exit code.
#pragma once

namespace sonowatch {

// In the process that console::run_tool prepares, reads the command line and
// lists the endpoints, prints the effects once, or follows them until a stop
// or until nobody reads standard output any more. Returns the exit code: 0,
// 1 after an error line, 2 after a usage error.
int run();

} // namespace sonowatch
