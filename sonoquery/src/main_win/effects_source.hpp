// Where a capture stream's effect records come from, and how their changes are
// followed: the stream's own audio effects manager (IAudioEffectsManager,
// Windows build 22000 and later), or the Windows Runtime's capture effects
// manager for the endpoint, its media category and processing mode (the
// chain, every Windows 10 build). Both answer the same three calls, open, read
// and follow; capture_stream.hpp chooses between them.
#pragma once

#include <chain/runtime.hpp>
#include <chain/winrt_effects.hpp>
#include <platform/com.hpp>
#include <platform/unique.hpp>
#include <platform/windows_error.hpp>
#include <sonoquery/effects.hpp>

#include <expected>
#include <vector>

namespace sonoquery::detail {

// One registration of an effects notification client, undone once.
using StreamRegistration =
    platform::ClientRegistration<IAudioEffectsManager, IAudioEffectsChangedNotificationClient,
                                 &IAudioEffectsManager::UnregisterAudioEffectsChangedNotificationCallback>;

// One handler added to the chain's change event, removed once with its token.
struct ChainRegistrationTraits {
    struct type {
        IAudioCaptureEffectsManager* manager;
        EventRegistrationToken token;
    };
    static constexpr type invalid() noexcept { return {nullptr, {0}}; }
    static bool valid(type registration) noexcept { return registration.manager != nullptr; }
    // In chain_source.cpp, with the chain's other calls.
    static void close(type registration) noexcept;
};
using ChainRegistration = platform::Unique<ChainRegistrationTraits>;

class StreamSource {
public:
    // The effects manager of an initialized client (IAudioClient::GetService).
    [[nodiscard]] static std::expected<StreamSource, platform::WindowsError> open(IAudioClient2& client);

    // Every record the stream has now, in the platform's order; the platform's
    // array is freed on every path.
    [[nodiscard]] std::expected<std::vector<EffectRecord>, platform::WindowsError> read() const;

    // Registers the client for the stream's effects changes until the
    // registration goes. The source must outlive the registration.
    [[nodiscard]] std::expected<StreamRegistration, platform::WindowsError> follow(
        IAudioEffectsChangedNotificationClient& client) const;

private:
    explicit StreamSource(platform::ComPtr<IAudioEffectsManager> manager) noexcept : manager_(std::move(manager)) {}
    platform::ComPtr<IAudioEffectsManager> manager_;
};

// Why the chain could not be opened. `class_missing`: the runtime could not
// be loaded or the class is not registered (REGDB_E_CLASSNOTREG), which a
// system without the chain answers.
struct [[nodiscard]] ChainFailure {
    platform::WindowsError error;
    bool class_missing = false;
};

class ChainSource {
public:
    // The capture effects manager of the endpoint for the media category, in
    // raw or default processing: the runtime loaded from the system, the
    // class's activation factory, and the manager made for the endpoint's
    // device interface ID.
    [[nodiscard]] static std::expected<ChainSource, ChainFailure> open(IMMDevice& device, MediaCategory category,
                                                                      bool raw);

    // Every effect the chain lists now, in the platform's order; every item
    // and the list released on every path.
    [[nodiscard]] std::expected<std::vector<EffectRecord>, platform::WindowsError> read() const;

    // Adds the handler to the chain's change event until the registration
    // goes. The source must outlive the registration.
    [[nodiscard]] std::expected<ChainRegistration, platform::WindowsError> follow(
        IAudioCaptureEffectsChangedHandler& handler) const;

private:
    ChainSource(chain::Runtime runtime, platform::ComPtr<IAudioCaptureEffectsManager> manager) noexcept
        : runtime_(std::move(runtime)), manager_(std::move(manager)) {}
    // The manager goes before the module that made it.
    chain::Runtime runtime_;
    platform::ComPtr<IAudioCaptureEffectsManager> manager_;
};

} // namespace sonoquery::detail
