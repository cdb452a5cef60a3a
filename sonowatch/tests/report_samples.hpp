// Hand-built audio reports for the writers' tests: a small one with every
// kind of value, and one whose names, IDs and messages are hostile to a page.
#pragma once

#include "report/report.hpp"

namespace report_samples {

// An endpoint with nothing known but these.
sonowatch::report::Endpoint endpoint(std::string id, std::string name, std::string_view state);

// One active endpoint (a stream cell, a chain cell with a record without an
// ID, an error cell with a code and one without, a warning) and a disabled one.
sonowatch::report::Report small();

// Endpoints named and identified with markup, comments, quotes, character
// references and direction marks, their errors quoting them.
sonowatch::report::Report hostile();

} // namespace report_samples
