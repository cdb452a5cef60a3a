/*
 * Watches which capture endpoint is the default for one role. open enters the COM apartment, makes
 * an enumerator and a DefaultNotifier holding an automatic-reset event, and registers the notifier
 * with that enumerator. The caller waits on the handle from moved(), which the notifier sets when
 * the capture default of its role changes, then calls current() to read the default's ID afresh
 * through the same enumerator. Everything lives in one heap State, so moving the watch hands over
 * a single pointer.
 */
#include <sonoquery/stream.hpp>

#include <platform/handle.hpp>

#include "failures.hpp"
#include "notifier.hpp"

#include <utility>

namespace sonoquery {
namespace {

namespace wad = win_audio_device;
using detail::DefaultNotifier;
using detail::EndpointRegistration;
using detail::failure;
using platform::ComPtr;
using platform::WindowsError;

// Maps the library's role to the ERole the notifier compares against; the return after the switch
// answers any value outside the three cases with eConsole.
constexpr ERole platform_role(wad::Role role) {
    switch (role) {
    case wad::Role::Console: return eConsole;
    case wad::Role::Multimedia: return eMultimedia;
    case wad::Role::Communications: return eCommunications;
    }
    return eConsole;
}

} // namespace

// Members in the order of acquisition, given back in reverse: the registration,
// the notifier, the enumerator, and last the apartment.
struct DefaultWatch::State {
    explicit State(wad::ComApartment entered, wad::Role watched) noexcept
        : apartment(std::move(entered)), role(watched) {}

    wad::ComApartment apartment;
    wad::Role role;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<DefaultNotifier> notifier;
    EndpointRegistration registration;
};

std::expected<DefaultWatch, QueryError> DefaultWatch::open(wad::Role role) {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return failure(std::move(apartment.error()));
    auto state = std::make_unique<State>(std::move(*apartment), role);

    auto enumerator = wad::create_enumerator();
    if (!enumerator) return failure(std::move(enumerator.error()));
    state->enumerator = std::move(*enumerator);
    auto event = platform::create_event(platform::EventReset::Automatic);
    if (!event) return failure(std::move(event.error()));
    // Automatic reset: one wait on moved() consumes the signal, so several changes before a wait
    // wake the caller only once.
    state->notifier = ComPtr<DefaultNotifier>(new DefaultNotifier(std::move(*event), platform_role(role)));

    IMMNotificationClient& client = *state->notifier.get();
    const HRESULT hr = state->enumerator->RegisterEndpointNotificationCallback(&client);
    if (FAILED(hr)) return failure(WindowsError::from_failed_call(hr));
    // The registration is taken only after the call succeeded, so a failed registration is never
    // undone; on that failure the State is destroyed with what it holds so far.
    state->registration = platform::registered<EndpointRegistration>(*state->enumerator.get(), client);
    return DefaultWatch(std::move(state));
}

DefaultWatch::DefaultWatch(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
DefaultWatch::~DefaultWatch() = default;
DefaultWatch::DefaultWatch(DefaultWatch&& other) noexcept = default;
DefaultWatch& DefaultWatch::operator=(DefaultWatch&& other) noexcept = default;

HANDLE DefaultWatch::moved() const noexcept { return state_->notifier->event(); }

// Reads the default anew on each call, so a change between the wake and this call is seen; the
// optional from default_capture_endpoint_id is passed on as it comes.
std::expected<std::optional<std::string>, QueryError> DefaultWatch::current() {
    auto id = wad::default_capture_endpoint_id(*state_->enumerator.get(), state_->role);
    if (!id) return failure(std::move(id.error()));
    return std::move(*id);
}

} // namespace sonoquery
