// The JSON report: {"active":[...],"available":[...]}, compact, no line end.
#pragma once

#include <sonoquery/query.hpp>

#include <string>

namespace sonoquery {

std::string report_json(const EffectsReport& report);

} // namespace sonoquery
