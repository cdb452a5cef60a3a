// Capture format negotiation.
#pragma once

#include <platform/windows_error.hpp>
#include <win_audio_device/waveformat.hpp>

#include <array>
#include <cstdint>
#include <expected>

namespace win_audio_device {

inline constexpr std::array<std::uint32_t, 7> FALLBACK_RATES = {48000, 44100, 96000, 32000, 24000, 16000, 8000};

// A FormatChooser for capture: initializes the client with the first accepted
// candidate and returns it.
[[nodiscard]]
std::expected<FlexibleWaveFormat, platform::WindowsError> choose_capture_format(IAudioClient2* client,
                                                                                const FlexibleWaveFormat* preferred);

} // namespace win_audio_device
