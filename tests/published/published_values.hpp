// The tests' copy of the published values is the audio model's, the one copy
// that every instrument of the project uses (platform/model), never the
// product's headers, so that a wrong byte on the product's side fails a test
// instead of passing through both sides unchanged.
#pragma once

#include <audio_model/published.hpp>

namespace published = audio_model::published;
