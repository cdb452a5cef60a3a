/*
 * Watches the effects of one capture endpoint's stream. EffectsWatch::open enters a COM apartment,
 * finds the device, and registers a Notifier for endpoint notifications. It then creates a capture
 * client and its effects manager and registers the same Notifier for effects changes. State holds
 * all of this so that it is released in reverse. changed exposes the Notifier's event to wait on,
 * and read fetches the effects again unless the Notifier reports the endpoint gone.
 */
#include <sonoquery/stream.hpp>

#include <platform/handle.hpp>
#include <platform/text.hpp>
#include <win_audio_device/record.hpp>

#include "effects_manager.hpp"
#include "notifier.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace sonoquery {
namespace {

namespace wad = win_audio_device;
using platform::ComPtr;
using detail::Notifier;
using platform::WindowsError;

// Undoes one endpoint notification registration.
class EndpointRegistration {
public:
    EndpointRegistration() noexcept = default;
    EndpointRegistration(IMMDeviceEnumerator* enumerator, IMMNotificationClient* client) noexcept
        : enumerator_(enumerator), client_(client) {}
    EndpointRegistration(const EndpointRegistration&) = delete;
    EndpointRegistration& operator=(const EndpointRegistration&) = delete;
    // Only a registration built with an enumerator is undone, and a default one does nothing. The
    // enumerator is held without a reference, so State declares it earlier, which keeps it alive
    // until this runs.
    ~EndpointRegistration() {
        if (enumerator_ != nullptr) enumerator_->UnregisterEndpointNotificationCallback(client_);
    }

private:
    IMMDeviceEnumerator* enumerator_ = nullptr;
    IMMNotificationClient* client_ = nullptr;
};

// Undoes one effects notification registration.
class EffectsRegistration {
public:
    EffectsRegistration() noexcept = default;
    EffectsRegistration(IAudioEffectsManager* manager, IAudioEffectsChangedNotificationClient* client) noexcept
        : manager_(manager), client_(client) {}
    EffectsRegistration(const EffectsRegistration&) = delete;
    EffectsRegistration& operator=(const EffectsRegistration&) = delete;
    ~EffectsRegistration() {
        // The manager is held without a reference; State declares manager before
        // effects_registration, so the manager is still alive when this runs.
        if (manager_ != nullptr) manager_->UnregisterAudioEffectsChangedNotificationCallback(client_);
    }

private:
    IAudioEffectsManager* manager_ = nullptr;
    IAudioEffectsChangedNotificationClient* client_ = nullptr;
};

// The endpoint's own ID in UTF-16 with its terminator, as notifications name it.
[[nodiscard]] std::expected<std::vector<WCHAR>, WindowsError> platform_id(IMMDevice& device) {
    platform::CoTaskMemPtr<WCHAR> id;
    const HRESULT hr = device.GetId(id.put());
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    if (!id) return std::unexpected(WindowsError::null_result());
    const platform::WideView view(id.get());
    std::vector<WCHAR> units(view.begin(), view.end());
    // A zero unit is appended so that the copy ends like the platform's own string.
    units.push_back(WCHAR{0});
    return units;
}

[[nodiscard]] std::expected<platform::Handle, WindowsError> auto_reset_event() {
    // Auto-reset: one wait consumes the signal, so several signals before a wait wake it only
    // once.
    platform::Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event) return std::unexpected(WindowsError::from_code(HRESULT_FROM_WIN32(GetLastError())));
    return event;
}

} // namespace

// Members in the order of acquisition, so that they are given back in reverse:
// effects registration, manager, client, endpoint registration, notifier,
// device, enumerator, and last the apartment.
struct EffectsWatch::State {
    // Only the apartment is set at construction; watch_endpoint and watch_effects fill in the rest
    // in order.
    explicit State(wad::ComApartment entered) noexcept : apartment(std::move(entered)) {}

    wad::ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<Notifier> notifier;
    // Kept in an optional so that unregistration runs only for a registration that succeeded.
    std::optional<EndpointRegistration> endpoint_registration;
    ComPtr<IAudioClient2> client;
    bool raw = false;
    ComPtr<IAudioEffectsManager> manager;
    std::optional<EffectsRegistration> effects_registration;
};

namespace {

using Step = std::expected<void, QueryError>;

std::unexpected<QueryError> failure(auto error) { return std::unexpected(QueryError{std::move(error)}); }

// The endpoint, and the notifier registered for its going away.
[[nodiscard]] Step watch_endpoint(EffectsWatch::State& state, std::string_view endpoint_id) {
    auto enumerator = wad::create_enumerator();
    if (!enumerator) return failure(std::move(enumerator.error()));
    state.enumerator = std::move(*enumerator);

    auto device = wad::get_device_by_id(*state.enumerator.get(), endpoint_id);
    if (!device) return failure(std::move(device.error()));
    state.device = std::move(*device);

    auto id = platform_id(*state.device.get());
    if (!id) return failure(std::move(id.error()));
    auto event = auto_reset_event();
    if (!event) return failure(std::move(event.error()));
    // The Notifier receives the event it signals and the endpoint's ID, so it can recognize this
    // endpoint in notifications.
    state.notifier = ComPtr<Notifier>(new Notifier(std::move(*event), std::move(*id)));

    IMMNotificationClient* client = state.notifier.get();
    // The Notifier is registered before the stream is created, so the endpoint going away during
    // the rest of open still reaches it.
    const HRESULT hr = state.enumerator->RegisterEndpointNotificationCallback(client);
    if (FAILED(hr)) return failure(WindowsError::from_failed_call(hr));
    // The registration is recorded only after success, so a failed call is never unregistered.
    state.endpoint_registration.emplace(state.enumerator.get(), client);
    return {};
}

// The stream's client and effects manager, with the notifier registered for its changes.
[[nodiscard]] Step watch_effects(EffectsWatch::State& state, StreamOptions options) {
    auto created = wad::create_client(state.device.get(), wad::Direction::Record, options.raw,
                                      wad::choose_capture_format, options.category);
    if (!created) return failure(std::move(created.error()));
    state.client = std::move(created->client);
    state.raw = created->raw;

    auto manager = detail::get_effects_manager(state.client.get());
    if (!manager) return failure(std::move(manager.error()));
    state.manager = std::move(*manager);

    IAudioEffectsChangedNotificationClient* client = state.notifier.get();
    // The same Notifier object is registered again, this time as the effects client.
    const HRESULT hr = state.manager->RegisterAudioEffectsChangedNotificationCallback(client);
    if (FAILED(hr)) return failure(WindowsError::from_failed_call(hr));
    state.effects_registration.emplace(state.manager.get(), client);
    return {};
}

} // namespace

std::expected<EffectsWatch, QueryError> EffectsWatch::open(std::string_view endpoint_id, StreamOptions options) {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return failure(std::move(apartment.error()));
    // State is held through a unique_ptr, so moving the watch moves only the pointer and State
    // itself never moves.
    auto state = std::make_unique<State>(std::move(*apartment));

    // On failure the partial state is given back as the watch's would be.
    if (auto endpoint = watch_endpoint(*state, endpoint_id); !endpoint)
        return std::unexpected(std::move(endpoint.error()));
    if (auto effects = watch_effects(*state, options); !effects) return std::unexpected(std::move(effects.error()));
    return EffectsWatch(std::move(state));
}

EffectsWatch::EffectsWatch(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// Defined here, where State is complete, so that the unique_ptr can delete it.
EffectsWatch::~EffectsWatch() = default;
// A moved-from watch has no state, so changed, raw and read must not be called on it.
EffectsWatch::EffectsWatch(EffectsWatch&& other) noexcept = default;
EffectsWatch& EffectsWatch::operator=(EffectsWatch&& other) noexcept = default;

// The Notifier keeps ownership of the handle, so it is valid only while the watch lives.
HANDLE EffectsWatch::changed() const noexcept { return state_->notifier->event(); }

bool EffectsWatch::raw() const noexcept { return state_->raw; }

std::expected<StreamEffects, QueryError> EffectsWatch::read() {
    // Once the endpoint is gone, read returns AUDCLNT_E_DEVICE_INVALIDATED without calling the
    // manager.
    if (state_->notifier->gone()) return failure(WindowsError::from_code(AUDCLNT_E_DEVICE_INVALIDATED));
    auto effects = detail::read_effects(*state_->manager.get(), state_->raw);
    if (!effects) return failure(std::move(effects.error()));
    return std::move(*effects);
}

} // namespace sonoquery
