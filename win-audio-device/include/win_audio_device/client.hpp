// Audio client setup: activation, client properties, the preferred mix format,
// and initialization with a format that a chooser picks.
#pragma once

#include <platform/com.hpp>
#include <platform/windows_error.hpp>
#include <win_audio_device/waveformat.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace win_audio_device {

enum class Direction { Play, Record };
// "play" or "record"
std::string_view label(Direction direction) noexcept;

struct [[nodiscard]] ClientError {
    struct FailedToSetProperties { platform::WindowsError error; };
    struct NoFormatFound {};
    struct InitFailed { platform::WindowsError error; };
    struct FailedToGetClient { platform::WindowsError error; };
    std::variant<FailedToSetProperties, NoFormatFound, InitFailed, FailedToGetClient> kind;

    std::string display_text() const;
    std::string debug_text() const;
    // The failing call's HRESULT; none for NoFormatFound.
    std::optional<HRESULT> code() const;
};

// Picks a format and initializes the client with it. preferred is null when
// the device gave none.
using FormatChooser = std::expected<FlexibleWaveFormat, platform::WindowsError> (*)(
    IAudioClient2* client, const FlexibleWaveFormat* preferred);

struct Client {
    platform::ComPtr<IAudioClient2> client;
    FlexibleWaveFormat format;
    bool raw = false; // raw mode applied (a refused raw request falls back to default processing)
};

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0; // below 1,000,000,000
};

enum class InitOutcome { Accepted, Refused };

// The stream category goes into the client properties of every attempt, the
// one that replaces a refused raw request included.
[[nodiscard]]
std::expected<Client, ClientError> create_client(IMMDevice* device, Direction direction, bool raw,
                                                 FormatChooser chooser,
                                                 AUDIO_STREAM_CATEGORY category = AudioCategory_Other);
[[nodiscard]]
std::expected<FlexibleWaveFormat, ClientError> configure_client(IAudioClient2* client, std::string_view label,
                                                                bool raw, FormatChooser chooser,
                                                                AUDIO_STREAM_CATEGORY category = AudioCategory_Other);
[[nodiscard]]
std::expected<InitOutcome, platform::WindowsError> initialize_client(IAudioClient2* client, Direction direction,
                                                                     const FlexibleWaveFormat& format,
                                                                     Duration buffer_duration);
[[nodiscard]]
std::expected<void, platform::WindowsError> check_format_support(IAudioClient2* client, Direction direction,
                                                                 const FlexibleWaveFormat& format);

} // namespace win_audio_device
