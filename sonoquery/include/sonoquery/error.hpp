// The error value of the query library's calls.
#pragma once

#include <platform/windows_error.hpp>
#include <win_audio_device/client.hpp>
#include <win_audio_device/device.hpp>

#include <optional>
#include <string>
#include <variant>

namespace sonoquery {

// The chain was asked for a stream category that has no media category
// counterpart (the chain knows only other, communications, media, game_chat,
// speech, far_field_speech, uniform_speech and voice_typing).
struct [[nodiscard]] CategoryError {
    AUDIO_STREAM_CATEGORY category;
    // "stream category 4 has no media category": the library knows the number only.
    std::string display_text() const;
    bool operator==(const CategoryError&) const = default;
};

// The failing step's own error value, unchanged.
using QueryError = std::variant<platform::WindowsError, win_audio_device::DeviceError, win_audio_device::ClientError,
                                CategoryError>;

std::string display_text(const QueryError& error);

// The HRESULT of the platform call that failed, as each error kind keeps it;
// none for an error that no platform call returned (a CategoryError, a
// DeviceError of a text that is no endpoint ID, a ClientError without a format).
std::optional<HRESULT> code_of(const QueryError& error);

} // namespace sonoquery
