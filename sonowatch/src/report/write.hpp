// The audio report written out: the JSON document, the page that embeds it,
// and the report with its endpoints' names and IDs hidden.
#pragma once

#include "report.hpp"

#include <string>

namespace sonowatch::report {

// UTF-8, two-space indentation, LF line ends and a final LF.
std::string json_document(const Report& report);

// A self-contained HTML5 page: the report for a person to read, and the JSON
// document in <script type="application/json" id="sonowatch-report">.
std::string html_page(const Report& report);

// Endpoint N (from 1, in order) named "Capture endpoint N" with the ID
// "endpoint-N", and every endpoint's name and ID replaced so in error messages.
Report redacted(Report report);

} // namespace sonowatch::report
