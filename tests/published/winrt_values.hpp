// The tests' copy of the published values of the Windows Runtime's capture
// effects manager is the audio model's, with the rest of the instruments' one
// copy (platform/model).
#pragma once

#include <audio_model/published_winrt.hpp>

namespace published_winrt = audio_model::published_winrt;
