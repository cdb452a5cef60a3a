/*
 * Watches the list of capture endpoints. open enters the COM apartment, and watch_list makes an
 * enumerator and an EndpointListNotifier holding an automatic-reset event and registers it. The
 * caller waits on changed(), set by endpoints added, removed or changing state, a capture default
 * changing, or a listed property key changing, and then calls read() to list the endpoints again
 * through the same enumerator. The watch keeps no list of its own: each read asks the platform.
 */
#include <sonoquery/stream.hpp>

#include <platform/handle.hpp>

#include "failures.hpp"
#include "notifier.hpp"

#include <utility>

namespace sonoquery {
namespace {

namespace wad = win_audio_device;
using detail::EndpointListNotifier;
using detail::EndpointRegistration;
using detail::failure;
using platform::ComPtr;
using platform::WindowsError;

} // namespace

// Members in the order of acquisition, so that they are given back in
// reverse: the registration, the notifier, the enumerator, and last the
// apartment.
struct EndpointsWatch::State {
    explicit State(wad::ComApartment entered) noexcept : apartment(std::move(entered)) {}

    wad::ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<EndpointListNotifier> notifier;
    EndpointRegistration registration;
};

namespace {

// The enumerator, and the notifier registered with it.
[[nodiscard]] std::expected<void, QueryError> watch_list(EndpointsWatch::State& state) {
    // Each piece goes into the State as soon as it is got, so whatever exists before a failure is
    // already owned there and given back when open drops the State.
    auto enumerator = wad::create_enumerator();
    if (!enumerator) return failure(std::move(enumerator.error()));
    state.enumerator = std::move(*enumerator);

    auto event = platform::create_event(platform::EventReset::Automatic);
    if (!event) return failure(std::move(event.error()));
    state.notifier = ComPtr<EndpointListNotifier>(new EndpointListNotifier(std::move(*event)));

    IMMNotificationClient& client = *state.notifier.get();
    const HRESULT hr = state.enumerator->RegisterEndpointNotificationCallback(&client);
    if (FAILED(hr)) return failure(WindowsError::from_failed_call(hr));
    // Taken only after registration succeeded, so a failed call is never undone by the State's
    // destruction.
    state.registration = platform::registered<EndpointRegistration>(*state.enumerator.get(), client);
    return {};
}

} // namespace

std::expected<EndpointsWatch, QueryError> EndpointsWatch::open() {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return failure(std::move(apartment.error()));
    auto state = std::make_unique<State>(std::move(*apartment));
    // On failure the partial state is given back as the watch's would be.
    if (auto watched = watch_list(*state); !watched) return std::unexpected(std::move(watched.error()));
    return EndpointsWatch(std::move(state));
}

EndpointsWatch::EndpointsWatch(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
EndpointsWatch::~EndpointsWatch() = default;
EndpointsWatch::EndpointsWatch(EndpointsWatch&& other) noexcept = default;
EndpointsWatch& EndpointsWatch::operator=(EndpointsWatch&& other) noexcept = default;

// Several notifications before one wait fold into one signal of the automatic-reset event, so a
// wake means only that something may have changed; the whole list should be read again.
HANDLE EndpointsWatch::changed() const noexcept { return state_->notifier->event(); }

// Lists through the watch's own enumerator, the one the notifier is registered with.
std::expected<std::vector<wad::CaptureEndpoint>, QueryError> EndpointsWatch::read() {
    auto endpoints = wad::list_capture_endpoints(*state_->enumerator.get());
    if (!endpoints) return failure(std::move(endpoints.error()));
    return std::move(*endpoints);
}

} // namespace sonoquery
