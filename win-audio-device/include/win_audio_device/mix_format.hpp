// The mix format of an endpoint's shared-mode streams, as a person reads it:
// rate, channels, bits and the sample format.
#pragma once

#include <platform/com.hpp>
#include <platform/windows_error.hpp>
#include <win_audio_device/waveformat.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace win_audio_device {

struct MixFormat {
    std::uint32_t sample_rate = 0; // nSamplesPerSec
    std::uint16_t channels = 0;    // nChannels
    std::uint16_t bits = 0;        // wBitsPerSample
    // "pcm" or "float" by the format tag (WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT)
    // or by an extensible format's SubFormat; another SubFormat's GUID in upper
    // case without braces; another tag (an extensible one too short to hold a
    // SubFormat included) as its number.
    std::variant<std::string, std::uint16_t> format;
    bool operator==(const MixFormat&) const = default;
};

MixFormat mix_format_of(const FlexibleWaveFormat& format);

// The format of a new audio client of the endpoint (IAudioClient, activated
// for this alone, never initialized): GetMixFormat's block copied and freed,
// the client released, on every path. A block that is missing is a
// WindowsError::null_result.
[[nodiscard]] std::expected<MixFormat, platform::WindowsError> endpoint_mix_format(IMMDevice& device);

} // namespace win_audio_device
