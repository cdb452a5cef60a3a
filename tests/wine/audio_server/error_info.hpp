// The error information that a scripted call leaves on the thread.
#pragma once

#include "scenario.hpp"

#include <optional>

namespace audio_server {

// Makes the object that `script` describes and hands it to SetErrorInfo; does
// nothing without a script. `hr` is the code that the restricted object reports.
void set_error_info(const std::optional<ErrorInfoScript>& script, HRESULT hr);

} // namespace audio_server
