// The effects of an endpoint's capture stream for a chosen category and
// processing mode, the active capture endpoints, and a watch that follows the
// effects as they change.
#pragma once

#include <sonoquery/effects.hpp>
#include <sonoquery/error.hpp>
#include <win_audio_device/device.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonoquery {

// Enters the multithreaded apartment for the call and leaves it before
// returning; a thread that cannot enter it gets CoInitializeEx's code as a
// WindowsError (never a fatal stop). The stream is never started. A render
// endpoint's ID is a DeviceError, NotCaptureEndpoint; so it is for a watch.
// options.source chooses the source of the records (see SourceChoice): the
// chain opens no audio client, and a category without a media category
// counterpart is a CategoryError (under Auto only once the stream turned out
// to have no effects manager).
[[nodiscard]] std::expected<StreamEffects, QueryError> query_stream(std::string_view endpoint_id,
                                                                    StreamOptions options);
// The active capture endpoints; enters and leaves the apartment like query_stream.
[[nodiscard]] std::expected<std::vector<win_audio_device::CaptureEndpoint>, QueryError> list_endpoints();

// Whether the source chain is there: the Windows Runtime loaded from the
// system and the capture effects manager class's activation factory got (and
// both given back); enters and leaves the apartment like query_stream, and a
// thread that cannot enter it gets false.
[[nodiscard]] bool chain_available();

// The ID of the role's default capture endpoint now, or none when the role has
// none; enters and leaves the apartment like query_stream.
[[nodiscard]] std::expected<std::optional<std::string>, QueryError> default_capture_endpoint(
    win_audio_device::Role role);

// A watch keeps the endpoint's capture client and effects manager alive with an
// effects notification client registered before the first read (for the chain:
// its capture effects manager, with a handler added to its change event), and
// an endpoint notification client that notices the endpoint going away
// (removed, or a state other than active). Notifications arrive on platform
// threads and only set changed(), an auto-reset event: bursts coalesce into
// one signal.
// The owner waits on it (with its own stop events) and calls read() again.
//
// The watch stays in the multithreaded apartment from open() until it is
// destroyed; destroying it unregisters both clients (removes the chain's
// handler with its token), releases everything, and leaves the apartment last. Open, read and destroy it on one thread.
class EffectsWatch {
public:
    [[nodiscard]] static std::expected<EffectsWatch, QueryError> open(std::string_view endpoint_id,
                                                                      StreamOptions options);
    ~EffectsWatch();
    EffectsWatch(EffectsWatch&& other) noexcept;
    EffectsWatch& operator=(EffectsWatch&& other) noexcept;
    EffectsWatch(const EffectsWatch&) = delete;
    EffectsWatch& operator=(const EffectsWatch&) = delete;

    // Signalled after each change notification and when the endpoint goes
    // away; valid while the watch lives.
    HANDLE changed() const noexcept;
    // The current effects, or a failed read's own error. Once the endpoint is
    // gone, AUDCLNT_E_DEVICE_INVALIDATED as a WindowsError, without asking the
    // platform. Either error ends the watch for its owner.
    [[nodiscard]] std::expected<StreamEffects, QueryError> read();
    // Whether raw mode was applied (the chain: whether it was asked for).
    bool raw() const noexcept;
    // After a read failed with AUDCLNT_E_DEVICE_INVALIDATED: whether the
    // endpoint is still there and active, so that only its stream was rebuilt
    // and a new watch of it may be opened. No, once the endpoint client heard
    // it go; otherwise as IMMDevice::GetState says (a failed call: no).
    [[nodiscard]] bool endpoint_active() const noexcept;

    struct State; // the implementation's

private:
    explicit EffectsWatch(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// A watch of the active capture endpoints (list_endpoints' list): an
// enumerator with an endpoint notification client registered before the
// first read. Any notification that can change the list sets changed(), an
// auto-reset event: an endpoint added, removed or changing its state, a
// capture default changing, and a change of an endpoint's friendly name,
// form factor, enhancements or raw support. Bursts coalesce into one signal.
// The owner waits on it and calls read() again.
//
// Like EffectsWatch, it stays in the multithreaded apartment from open()
// until it is destroyed; destroying it unregisters the client, releases
// everything and leaves the apartment last. Open, read and destroy it on one
// thread.
class EndpointsWatch {
public:
    [[nodiscard]] static std::expected<EndpointsWatch, QueryError> open();
    ~EndpointsWatch();
    EndpointsWatch(EndpointsWatch&& other) noexcept;
    EndpointsWatch& operator=(EndpointsWatch&& other) noexcept;
    EndpointsWatch(const EndpointsWatch&) = delete;
    EndpointsWatch& operator=(const EndpointsWatch&) = delete;

    // Signalled after each notification that can change the list; valid while the watch lives.
    HANDLE changed() const noexcept;
    // The list now, or the listing's error (which ends the watch for its owner).
    [[nodiscard]] std::expected<std::vector<win_audio_device::CaptureEndpoint>, QueryError> read();

    struct State; // the implementation's

private:
    explicit EndpointsWatch(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// A watch of the default capture endpoint of a role: an endpoint notification
// client registered with the enumerator, whose OnDefaultDeviceChanged for that
// role (to an endpoint or to none) sets moved(), an auto-reset event, and
// nothing else. Like EffectsWatch it stays in the multithreaded apartment
// until destroyed, unregisters its client, releases everything and leaves
// the apartment last; use it on one thread.
class DefaultWatch {
public:
    [[nodiscard]] static std::expected<DefaultWatch, QueryError> open(win_audio_device::Role role);
    ~DefaultWatch();
    DefaultWatch(DefaultWatch&& other) noexcept;
    DefaultWatch& operator=(DefaultWatch&& other) noexcept;
    DefaultWatch(const DefaultWatch&) = delete;
    DefaultWatch& operator=(const DefaultWatch&) = delete;

    // Signalled after each change of the role's capture default; valid while the watch lives.
    HANDLE moved() const noexcept;
    // The ID of the role's default capture endpoint now, or none when the role
    // has none (GetDefaultAudioEndpoint's E_NOTFOUND is no error).
    [[nodiscard]] std::expected<std::optional<std::string>, QueryError> current();

    struct State; // the implementation's

private:
    explicit DefaultWatch(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

} // namespace sonoquery
