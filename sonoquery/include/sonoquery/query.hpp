// The effects query: the audio effects of one capture endpoint's stream.
#pragma once

#include <sonoquery/effects.hpp>
#include <sonoquery/error.hpp>

#include <expected>
#include <string_view>

namespace sonoquery {

// Must be called on a thread that has not initialized COM.
[[nodiscard]] std::expected<EffectsReport, QueryError> query_effects(std::string_view endpoint_id);

} // namespace sonoquery
