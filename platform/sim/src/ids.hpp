// The simulated Windows compares and names what the product passes against
// the instruments' own copy of the published identifiers (the audio model's),
// never against the product's copies, so a wrong byte on the product's side
// fails here.
#pragma once

#include <audio_model/published.hpp>
#include <audio_model/published_winrt.hpp>

namespace sim::detail {
namespace ids = audio_model::published;
namespace winrt_ids = audio_model::published_winrt;
} // namespace sim::detail
