// The run of the tool, from the command line to the exit code.
#pragma once

namespace sonoquery {

// Prepares the process, reads the one argument, runs the effects query and
// prints its report or its error. Returns the exit code, 0 or 1, after
// standard output has been flushed.
int run();

} // namespace sonoquery
