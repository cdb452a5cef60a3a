// The effects query: the audio effects of one capture endpoint's stream.
#pragma once

#include <platform/windows_error.hpp>
#include <win_audio_device/client.hpp>
#include <win_audio_device/device.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonoquery {

struct EffectsReport {
    std::vector<std::string> active;
    std::vector<std::string> available;
};

// The failing step's own error value, unchanged.
using QueryError = std::variant<platform::WindowsError, win_audio_device::DeviceError, win_audio_device::ClientError>;

std::string display_text(const QueryError& error);

// Must be called on a thread that has not initialized COM.
[[nodiscard]] std::expected<EffectsReport, QueryError> query_effects(std::string_view endpoint_id);

} // namespace sonoquery
