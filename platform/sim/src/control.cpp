// Scripting: outcomes, endpoints, injections and the reset to a clean state.
#include "state.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

using namespace detail;

Outcome succeed(HRESULT hr) { return Outcome{hr, false, std::nullopt}; }
Outcome fail(HRESULT hr) { return Outcome{hr, false, std::nullopt}; }
// The script becomes an error object only when an injected call uses this outcome.
Outcome fail(HRESULT hr, ErrorInfoScript info) { return Outcome{hr, false, std::move(info)}; }
// With a success code, calls such as CoCreateInstance then report success yet hand back a null
// pointer.
Outcome null_out(HRESULT hr) { return Outcome{hr, true, std::nullopt}; }

AUDIO_EFFECT effect(const GUID& id, bool on, BOOL can_set_state) {
    // can_set_state goes into the record unchanged; on and off pick the two enumeration states.
    return AUDIO_EFFECT{id, can_set_state, on ? AUDIO_EFFECT_STATE_ON : AUDIO_EFFECT_STATE_OFF};
}

AUDIO_EFFECT effect_with_state(const GUID& id, UINT32 state) {
    AUDIO_EFFECT record{id, FALSE, AUDIO_EFFECT_STATE_OFF};
    // Any 32-bit value, also those outside the enumeration, as a driver may report.
    static_assert(sizeof(record.state) == sizeof(state));
    std::memcpy(&record.state, &state, sizeof state);
    return record;
}

std::optional<std::vector<FormatBytes>> accept_only(std::vector<FormatBytes> formats) { return formats; }

// An engaged optional holding an empty list, distinct from std::nullopt.
std::optional<std::vector<FormatBytes>> accept_none() { return std::vector<FormatBytes>{}; }

namespace {

EndpointRef endpoint_or_throw(std::u16string_view id) {
    EndpointRef endpoint = find_endpoint(id);
    // Scripting mistakes surface as std::invalid_argument naming the id in UTF-8.
    if (!endpoint) throw std::invalid_argument("no such simulated endpoint: " + utf16_to_utf8(id));
    return endpoint;
}

// The departure's notification, then the defaults that went with the endpoint.
std::vector<audio_model::Notification> with_defaults_gone(audio_model::Notification departure,
                                                          EndpointState& endpoint) {
    // The departure comes first, then the lost defaults in the order defaults_gone returns them.
    std::vector<audio_model::Notification> notifications = {std::move(departure)};
    for (auto& gone : audio_model::defaults_gone(endpoint.endpoint, endpoint.presence))
        notifications.push_back(std::move(gone));
    return notifications;
}

} // namespace

void reset() {
    deliver_late_calls(); // the clients' references go with their calls, before the system does
    SIM_GUARD;
    State& s = state();
    ++s.generation; // sim threads still running make no more calls
    // Objects that nobody holds any more go; the others stay, orphaned, so that
    // a late release of one is harmless. (Long fuzz runs would otherwise grow
    // without bound.)
    std::erase_if(s.objects, [](const auto& object) { return object->references() == 0; });
    for (auto& object : s.objects) object->orphan();
    for (auto& k : s.kernel_objects) k->orphaned = true;
    s.effects_registrations.clear();
    s.endpoint_registrations.clear();
    s.chain_registrations.clear();
    s.last_token = 0;
    s.console_handlers.clear();
    s.console_deliveries.clear();
    // Input goes back to a File stream with these initial values; the notify below wakes any
    // thread waiting on state_changed() so it sees them.
    s.in = InputState{StreamKind::File, {}, true};
    state_changed().notify_all();
    s.error_slot = nullptr;
    // Leftover allocations stay valid: a late free of one is accepted silently.
    for (const auto& [pointer, string] : s.runtime_strings)
        if (!string.reference && !string.deleted) s.orphans[pointer] = 1;
    s.runtime_strings.clear();
    s.runtime_module_loads = 0;
    s.runtime_module_present = true;
    s.chain_class_registered = true;
    // The three allocators share one orphan map keyed by pointer. Example: a BSTR allocated before
    // reset and freed after it is released by SysFreeString without a fault or a trace.
    for (auto* blocks : {&s.co_task_blocks, &s.bstrs, &s.local_buffers}) {
        for (const auto& [pointer, block] : *blocks)
            if (!block.freed) s.orphans[pointer] = 1;
        blocks->clear();
    }
    // The endpoint list stays empty; install_demo_system or add_endpoint fill it again.
    s.endpoints.clear();
    s.injections.clear();
    // Injection occurrences count again from the first call after the reset.
    s.call_counts.clear();
    s.last_device_id.clear();
    s.default_moved = false;
    // Both switches go back to what the environment asks for, dropping any set_client_references
    // or set_late_callbacks choice.
    s.client_references = default_client_references();
    s.late_callbacks = default_late_callbacks();
    s.trace.clear();
    s.faults.clear();
    s.name_counts.clear();
    s.com_depth = 0;
    s.com_mode = 0;
    s.com_was_initialized = false;
    install_default_messages(s);
    s.windows = audio_model::demo::windows();
    s.system_time.reset();
    s.error_mode = 0;
    thread_last_error() = 0;
    s.command_line.clear();
    s.out = StreamState{};
    s.err = StreamState{};
    // Also undoes delay_threads.
    s.thread_start_delay = s.read_delay = std::chrono::milliseconds(0);
}

void delay_threads(std::chrono::milliseconds start, std::chrono::milliseconds read) {
    SIM_GUARD;
    state().thread_start_delay = start;
    state().read_delay = read;
}

// Added quietly: unlike connect_endpoint, no client is notified.
void add_endpoint(audio_model::Endpoint endpoint, Quirks quirks) {
    SIM_GUARD;
    state().endpoints.push_back(
        std::make_shared<EndpointState>(EndpointState{std::move(endpoint), std::move(quirks)}));
}

void install_demo_system() {
    SIM_GUARD;
    install_demo_endpoints(state());
}

void change_endpoint(std::u16string_view id, const std::function<void(audio_model::Endpoint&)>& edit, bool notify) {
    SIM_GUARD;
    EndpointRef endpoint = endpoint_or_throw(id);
    edit(endpoint->endpoint);
    // Only effects clients are told, with a count of one; endpoint clients hear nothing of the
    // edit.
    if (notify) notify_effects_clients(endpoint, 1);
}

void notify_effects_changed(std::u16string_view id, int count) {
    SIM_GUARD;
    notify_effects_clients(endpoint_or_throw(id), count);
}

void set_endpoint_state(std::u16string_view id, DWORD new_state) {
    SIM_GUARD;
    EndpointRef endpoint = endpoint_or_throw(id);
    // change_state updates the endpoint and its presence and returns the notification to send.
    auto notification = audio_model::change_state(endpoint->endpoint, endpoint->presence, new_state);
    notify_endpoint_clients(with_defaults_gone(*notification, *endpoint));
}

void remove_endpoint(std::u16string_view id) {
    SIM_GUARD;
    EndpointRef endpoint = endpoint_or_throw(id);
    // depart updates the presence before with_defaults_gone reads it.
    auto notification =
        audio_model::depart(endpoint->endpoint, endpoint->presence, audio_model::Departure::Removed);
    auto& list = state().endpoints;
    // Removed from the list before any client is notified.
    list.erase(std::find(list.begin(), list.end(), endpoint));
    notify_endpoint_clients(with_defaults_gone(*notification, *endpoint));
}

void connect_endpoint(audio_model::Endpoint endpoint, Quirks quirks) {
    SIM_GUARD;
    // Built before the endpoint is moved into the state, as the moved-from value can no longer be
    // read.
    const audio_model::Notification notification = audio_model::arrival(endpoint);
    state().endpoints.push_back(
        std::make_shared<EndpointState>(EndpointState{std::move(endpoint), std::move(quirks)}));
    notify_endpoint_clients({notification});
}

void change_property(std::u16string_view id, const PROPERTYKEY& key, audio_model::PropertyValue value) {
    SIM_GUARD;
    EndpointRef endpoint = endpoint_or_throw(id);
    auto notification = audio_model::change_property(endpoint->endpoint, key, std::move(value));
    // An unknown key throws instead of adding a property.
    if (!notification) throw std::invalid_argument("no such property of a simulated endpoint");
    notify_endpoint_clients({*notification});
}

void notify_about_other_endpoints(std::u16string_view other, std::u16string_view changed) {
    SIM_GUARD;
    // Nothing in the simulated system changes; clients only get the notifications built from the
    // two ids.
    notify_endpoint_clients(audio_model::about_other_endpoints(other, changed));
}

void set_default(ERole role, std::optional<std::u16string_view> id) {
    SIM_GUARD;
    // No id leaves the role without a default; an unknown id throws before any notification.
    const EndpointRef to = id ? endpoint_or_throw(*id) : nullptr;
    notify_endpoint_clients({move_default_to(role, to)});
}

void invalidate_endpoint(std::u16string_view id) {
    SIM_GUARD;
    EndpointRef endpoint = endpoint_or_throw(id);
    // The endpoint stays in the list and its notification is dropped: endpoint clients hear
    // nothing, while effects clients and chain handlers are told once each.
    audio_model::depart(endpoint->endpoint, endpoint->presence, audio_model::Departure::Invalidated);
    notify_effects_clients(endpoint, 1);
    notify_chain_handlers(endpoint, 1);
}

void set_client_references(audio_model::ClientReferences references) {
    SIM_GUARD;
    state().client_references = references;
}

void set_late_callbacks(bool on) {
    SIM_GUARD;
    state().late_callbacks = on;
}

int effects_registrations() {
    SIM_GUARD;
    return static_cast<int>(state().effects_registrations.size());
}

int endpoint_registrations() {
    SIM_GUARD;
    return static_cast<int>(state().endpoint_registrations.size());
}

void set_windows(audio_model::Windows windows) {
    SIM_GUARD;
    state().windows = windows;
}

void set_system_time(std::optional<SYSTEMTIME> time) {
    SIM_GUARD;
    state().system_time = time;
}

void inject(Call call, Outcome outcome, int occurrence) {
    SIM_GUARD;
    // Counted from now on: the calls already made do not count.
    State& s = state();
    // Example: after two calls, occurrence 1 is stored as 3 and so hits the next call; occurrence
    // 0 would be stored as 2, which the count has already passed.
    s.injections.push_back(Injection{call, s.call_counts[call] + occurrence, std::move(outcome)});
}

std::u16string last_device_id() {
    SIM_GUARD;
    return state().last_device_id;
}

} // namespace sim
