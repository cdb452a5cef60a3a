// The scripted device enumerator and what it leads to: device, audio client,
// effects manager. Each call traces its arguments and answers as the
// scenario's rule for it says.
#pragma once

#include <audio_model/system.hpp>

namespace audio_server {

// A new enumerator with one reference, owned by the caller.
IMMDeviceEnumerator* new_enumerator();

} // namespace audio_server
