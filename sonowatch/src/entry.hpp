// The run of sonowatch, from the command line to the exit code.
#pragma once

namespace sonowatch {

// Prepares the process as sonoquery does, reads the command line and lists
// the endpoints, prints the effects once, or follows them until a stop.
// Returns the exit code: 0, 1 after an error line, 2 after a usage error.
int run();

} // namespace sonowatch
