// The error value of the query library's calls.
#pragma once

#include <platform/windows_error.hpp>
#include <win_audio_device/client.hpp>
#include <win_audio_device/device.hpp>

#include <string>
#include <variant>

namespace sonoquery {

// The failing step's own error value, unchanged.
using QueryError = std::variant<platform::WindowsError, win_audio_device::DeviceError, win_audio_device::ClientError>;

std::string display_text(const QueryError& error);

} // namespace sonoquery
