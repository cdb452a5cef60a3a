#include <sonoquery/stream.hpp>

#include <platform/handle.hpp>

#include "failures.hpp"
#include "notifier.hpp"
#include "source_choice.hpp"

#include <optional>
#include <utility>

namespace sonoquery {
namespace {

namespace wad = win_audio_device;
using platform::ComPtr;
using detail::failure;
using detail::Notifier;
using detail::EndpointRegistration;
using platform::WindowsError;

} // namespace

// Members in the order of acquisition, so that they are given back in reverse:
// effects registration (the chain's handler removed with its token), the
// effects source (the stream's manager, then its client; or the chain's
// manager, then the runtime's module), endpoint registration, notifier,
// device, enumerator, and last the apartment. Each registration holds a
// reference of its own on what it undoes itself with, so this order decides
// the order of the calls, not whether they are safe.
struct EffectsWatch::State {
    explicit State(wad::ComApartment entered) noexcept : apartment(std::move(entered)) {}

    wad::ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<Notifier> notifier;
    EndpointRegistration endpoint_registration;
    std::optional<detail::EffectsOfStream> effects;
    detail::EffectsRegistration effects_registration;
};

namespace {

using Step = std::expected<void, QueryError>;

// The endpoint, and the notifier registered for its going away.
[[nodiscard]] Step watch_endpoint(EffectsWatch::State& state, std::string_view endpoint_id) {
    auto enumerator = wad::create_enumerator();
    if (!enumerator) return failure(std::move(enumerator.error()));
    state.enumerator = std::move(*enumerator);

    auto device = wad::get_device_by_id(*state.enumerator.get(), endpoint_id);
    if (!device) return failure(std::move(device.error()));
    state.device = std::move(*device);
    if (auto capture = detail::check_capture_endpoint(*state.device.get(), endpoint_id); !capture)
        return std::unexpected(std::move(capture.error()));

    auto id = wad::endpoint_id(*state.device.get());
    if (!id) return failure(std::move(id.error()));
    auto event = platform::create_event(platform::EventReset::Automatic);
    if (!event) return failure(std::move(event.error()));
    state.notifier = ComPtr<Notifier>(new Notifier(std::move(*event), std::move(*id)));

    IMMNotificationClient& client = *state.notifier.get();
    const HRESULT hr = state.enumerator->RegisterEndpointNotificationCallback(&client);
    if (FAILED(hr)) return failure(WindowsError::from_failed_call(hr));
    state.endpoint_registration = platform::registered<EndpointRegistration>(*state.enumerator.get(), client);
    return {};
}

// The effects source, with the notifier registered for its changes.
[[nodiscard]] Step watch_effects(EffectsWatch::State& state, StreamOptions options) {
    auto effects = detail::open_effects(*state.device.get(), options);
    if (!effects) return std::unexpected(std::move(effects.error()));
    state.effects.emplace(std::move(*effects));

    auto registration = state.effects->follow(*state.notifier.get());
    if (!registration) return std::unexpected(std::move(registration.error()));
    state.effects_registration = std::move(*registration);
    return {};
}

} // namespace

std::expected<EffectsWatch, QueryError> EffectsWatch::open(std::string_view endpoint_id, StreamOptions options) {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return failure(std::move(apartment.error()));
    auto state = std::make_unique<State>(std::move(*apartment));

    // On failure the partial state is given back as the watch's would be.
    if (auto endpoint = watch_endpoint(*state, endpoint_id); !endpoint)
        return std::unexpected(std::move(endpoint.error()));
    if (auto effects = watch_effects(*state, options); !effects) return std::unexpected(std::move(effects.error()));
    return EffectsWatch(std::move(state));
}

EffectsWatch::EffectsWatch(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
EffectsWatch::~EffectsWatch() = default;
EffectsWatch::EffectsWatch(EffectsWatch&& other) noexcept = default;
EffectsWatch& EffectsWatch::operator=(EffectsWatch&& other) noexcept = default;

HANDLE EffectsWatch::changed() const noexcept { return state_->notifier->event(); }

bool EffectsWatch::raw() const noexcept { return state_->effects->raw(); }

bool EffectsWatch::endpoint_active() const noexcept {
    if (state_->notifier->gone()) return false;
    DWORD now = 0;
    return SUCCEEDED(state_->device->GetState(&now)) && now == DEVICE_STATE_ACTIVE;
}

std::expected<StreamEffects, QueryError> EffectsWatch::read() {
    if (state_->notifier->gone()) return failure(WindowsError::from_code(AUDCLNT_E_DEVICE_INVALIDATED));
    return state_->effects->read();
}

} // namespace sonoquery
