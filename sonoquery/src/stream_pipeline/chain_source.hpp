// The chain source: the Windows Runtime's capture effects manager for an
// endpoint, its media category and processing mode (every Windows 10 build).
// It answers the same three calls as the stream source (stream_source.hpp),
// open, read and follow. Only the stream query and the watch include this
// (through source_choice.hpp): it brings the runtime's declarations.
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

// One handler added to the chain's change event, removed once with its token;
// it holds its own reference on the manager.
struct ChainRegistrationTraits {
    struct type {
        IAudioCaptureEffectsManager* manager; // one reference, the registration's
        EventRegistrationToken token;
    };
    static constexpr type invalid() noexcept { return {nullptr, {0}}; }
    static bool valid(type registration) noexcept { return registration.manager != nullptr; }
    // In chain_source.cpp, with the chain's other calls.
    static void close(type registration) noexcept;
};
using ChainRegistration = platform::Unique<ChainRegistrationTraits>;

// Why the chain could not be opened. `class_missing`: the runtime could not
// be loaded or the class is not registered (REGDB_E_CLASSNOTREG), which a
// system without the chain answers.
struct [[nodiscard]] ChainFailure {
    platform::WindowsError error;
    bool class_missing = false;
};

// Whether the chain's class can be activated: the runtime loaded from the
// system and the class's activation factory got, as open() gets them, and
// both given back at once.
[[nodiscard]] bool chain_class_available();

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
    // goes.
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
