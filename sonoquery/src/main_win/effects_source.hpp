// Where a capture stream's effect records come from, and how their changes are
// followed. The one source today is the stream's audio effects manager
// (IAudioEffectsManager, Windows build 22000 and later); a source for earlier
// builds goes here, behind the same three calls, so that the query, the stream
// query and the watch take it without a change of their own.
#pragma once

#include <platform/com.hpp>
#include <platform/unique.hpp>
#include <platform/windows_error.hpp>
#include <sonoquery/effects.hpp>

#include <expected>
#include <vector>

namespace sonoquery::detail {

// One registration of an effects notification client, undone once.
struct EffectsRegistrationTraits {
    struct type {
        IAudioEffectsManager* manager;
        IAudioEffectsChangedNotificationClient* client;
    };
    static constexpr type invalid() noexcept { return {nullptr, nullptr}; }
    static bool valid(type registration) noexcept { return registration.manager != nullptr; }
    static void close(type registration) noexcept {
        registration.manager->UnregisterAudioEffectsChangedNotificationCallback(registration.client);
    }
};
using EffectsRegistration = platform::Unique<EffectsRegistrationTraits>;

class EffectsSource {
public:
    // The effects manager of an initialized client (IAudioClient::GetService).
    [[nodiscard]] static std::expected<EffectsSource, platform::WindowsError> open(IAudioClient2& client);

    // Every record the stream has now, in the platform's order; the platform's
    // array is freed on every path.
    [[nodiscard]] std::expected<std::vector<EffectRecord>, platform::WindowsError> read() const;

    // Registers the client for the stream's effects changes until the
    // registration goes. The source must outlive the registration.
    [[nodiscard]] std::expected<EffectsRegistration, platform::WindowsError> follow(
        IAudioEffectsChangedNotificationClient& client) const;

private:
    explicit EffectsSource(platform::ComPtr<IAudioEffectsManager> manager) noexcept : manager_(std::move(manager)) {}
    platform::ComPtr<IAudioEffectsManager> manager_;
};

} // namespace sonoquery::detail
