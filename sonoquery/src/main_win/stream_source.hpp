// The stream source: a capture stream's own audio effects manager
// (IAudioEffectsManager, Windows build 22000 and later). It answers the same
// three calls as the chain source (chain_source.hpp), open, read and follow;
// source_choice.hpp chooses between them. Nothing here reaches the Windows
// Runtime, so sonoquery's own query, which opens this source only, compiles
// without the chain's declarations.
#pragma once

#include <platform/com.hpp>
#include <platform/windows_error.hpp>
#include <sonoquery/effects.hpp>

#include <expected>
#include <vector>

namespace sonoquery::detail {

// One registration of an effects notification client, undone once; it holds
// its own reference on the manager.
using StreamRegistration =
    platform::ClientRegistration<IAudioEffectsManager, IAudioEffectsChangedNotificationClient,
                                 &IAudioEffectsManager::UnregisterAudioEffectsChangedNotificationCallback>;

class StreamSource {
public:
    // The effects manager of an initialized client (IAudioClient::GetService).
    [[nodiscard]] static std::expected<StreamSource, platform::WindowsError> open(IAudioClient2& client);

    // Every record the stream has now, in the platform's order; the platform's
    // array is freed on every path.
    [[nodiscard]] std::expected<std::vector<EffectRecord>, platform::WindowsError> read() const;

    // Registers the client for the stream's effects changes until the
    // registration goes.
    [[nodiscard]] std::expected<StreamRegistration, platform::WindowsError> follow(
        IAudioEffectsChangedNotificationClient& client) const;

private:
    explicit StreamSource(platform::ComPtr<IAudioEffectsManager> manager) noexcept : manager_(std::move(manager)) {}
    platform::ComPtr<IAudioEffectsManager> manager_;
};

} // namespace sonoquery::detail
