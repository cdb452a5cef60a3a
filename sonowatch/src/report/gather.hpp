// The audio report read from the platform: the system, every capture
// endpoint in the states active, disabled and unplugged with its facts, and
// for each active one its mix format and the effects of every category with
// and without raw processing, as `sonowatch --once` reads them.
#pragma once

#include "report.hpp"

#include <sonoquery/error.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonowatch::report {

// The report, its platform calls in this order: the time, the system's facts,
// the listing (in its own apartment, with one enumerator), per active
// endpoint its mix format and then its cells (each category in the order of
// categories(), without then with raw processing), whether the chain is
// there; then what follows from these. A failed listing (or apartment, or
// enumerator) is the report's error; any other failure is told in the report.
[[nodiscard]] std::expected<Report, sonoquery::QueryError> gather(std::string tool);

// The stream of each category, without then with raw processing, each as
// `sonowatch --once --category C [--raw] ID` reads it (the auto source), the
// error as its text after "error: " and its code.
std::vector<Cell> cells_of(std::string_view endpoint_id);

// What a support engineer should look at in the endpoint's answered cells, in
// the cells' order and per cell in the order of the kinds.
std::vector<Warning> warnings_of(const Endpoint& endpoint);

// Whether any cell was answered by a stream's effects manager; none without
// an active endpoint.
std::optional<bool> stream_effects_manager(const std::vector<Endpoint>& endpoints);

} // namespace sonowatch::report
