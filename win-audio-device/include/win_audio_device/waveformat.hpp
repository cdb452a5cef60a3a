// Owned, immutable wave format descriptors: the exact bytes of a WAVEFORMATEX,
// possibly a WAVEFORMATEXTENSIBLE, built from a few parameters or copied from
// platform memory.
#pragma once

#include <platform/win.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace win_audio_device {

enum class SampleType : std::uint8_t { S16 = 0, F32 = 1 };

class FlexibleWaveFormat {
public:
    static FlexibleWaveFormat build(SampleType sample_type, std::uint32_t sample_rate, std::uint16_t channels,
                                    bool extensible);
    // Copies the 18-byte header and cbSize bytes after it.
    static FlexibleWaveFormat copy_from(const WAVEFORMATEX* format);

    std::span<const std::uint8_t> bytes() const noexcept;
    bool is_extensible() const noexcept;
    const WAVEFORMATEX& as_waveformatex() const noexcept;
    const WAVEFORMATEXTENSIBLE* as_extensible() const noexcept;
    std::span<const std::uint8_t> trailing_bytes() const noexcept;
    std::string describe() const;

    friend bool operator==(const FlexibleWaveFormat&, const FlexibleWaveFormat&) = default;

private:
    explicit FlexibleWaveFormat(std::vector<std::uint8_t> bytes) noexcept;
    std::vector<std::uint8_t> bytes_;
};

// "[01, 00, ff]"
std::string hex_byte_list(std::span<const std::uint8_t> bytes);

} // namespace win_audio_device
