/*
 * Keeps three registries of listeners under one SRW lock: stream effects clients,
 * IMMNotificationClient endpoint clients and the chain's event handlers. It delivers to them from
 * threads of its own. These are the scenario's steps thread, one thread per scripted watched or
 * chain change, and one for a default move. System state is read and changed only inside
 * with_system, and the model decides which notifications each change makes. A removal releases a
 * held client at once, or, when late callbacks are scripted, after one more call that the next
 * Counted release delivers.
 */
#include "notifications.hpp"

#include "scenario.hpp"
#include "system.hpp"
#include "trace.hpp"

#include <audio_model/published_winrt.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace audio_server {
namespace {

template <class Client>
struct Registration {
    Client* client;
    bool held;                     // holds a reference on the client
    // Endpoint clients keep the default 0, which is never read for them.
    std::size_t endpoint = 0;      // effects clients: the endpoint of their manager
};

// Held while a notification is delivered, so that an unregistration waits
// for a delivery in progress and none follows it.
SRWLOCK clients_lock = SRWLOCK_INIT;
std::vector<Registration<IAudioEffectsChangedNotificationClient>> effects_clients;
std::vector<Registration<IMMNotificationClient>> endpoint_clients;

namespace winrt = audio_model::winrt;

// Every chain handler holds a reference, unlike a Registration, whose `held` depends on the
// system.
struct ChainRegistration {
    winrt::IAudioCaptureEffectsChangedHandler* handler;
    winrt::IAudioCaptureEffectsManager* sender;
    std::size_t endpoint;
    std::int64_t token;
};
std::vector<ChainRegistration> chain_handlers;
// Tokens above 32 bits, so that a token cut short is not found again.
std::int64_t last_token = 0x100000000;
// The number of chain handlers named so far. sinks and listeners below count the other two kinds.
int handlers = 0;
// Each client object's name, and how many of a kind there are.
std::vector<std::pair<const void*, std::string>> names;
int sinks = 0;
int listeners = 0;

// Steps run at most once per process, however many registrations ask for them.
bool steps_started = false;

// The calls owed after removals (late_callbacks), each releasing its client after it.
SRWLOCK late_lock = SRWLOCK_INIT;
std::vector<std::function<void()>> late_calls;

// Releases a client that a registration held now, or after one more call.
void release_after_removal(std::function<void()> call, std::function<void()> release) {
    // Without late callbacks the client is released now. Otherwise the queued job makes the call
    // first and releases afterwards, so the client is still held during its late call.
    if (!late_callbacks()) return release();
    AcquireSRWLockExclusive(&late_lock);
    late_calls.push_back([call = std::move(call), release = std::move(release)] {
        call();
        release();
    });
    ReleaseSRWLockExclusive(&late_lock);
}

DWORD WINAPI run_late_calls(void* parameter) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // `parameter` is the local vector of deliver_late_calls, which stays alive because that
    // function waits for this thread.
    for (const auto& call : *static_cast<std::vector<std::function<void()>>*>(parameter)) call();
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

const char16_t OTHER_ENDPOINT[] = u"{0.0.1.00000000}.{00000000-0000-0000-0000-0000000000ff}";

const std::string& name_of(const void* client) {
    // Only clients that named already named are passed here, so the search finds an entry.
    return std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.first == client; })->second;
}

std::string named(const void* client, const std::string& kind) {
    // A pointer keeps the name it got first, even across removal and registration again.
    for (const auto& [known, name] : names)
        if (known == client) return name;
    // Serials never go back. If sink1 is removed, the next new sink is still sink2.
    const int serial = kind == "sink" ? ++sinks : kind == "handler" ? ++handlers : ++listeners;
    names.emplace_back(client, kind + std::to_string(serial));
    return names.back().second;
}

bool holds_clients() {
    return with_system([](System& system) { return system.references == audio_model::ClientReferences::Held; });
}

template <class Client>
std::string add(std::vector<Registration<Client>>& clients, Registration<Client> registration,
                const std::string& kind) {
    // The reference is taken before the lock and only when the system holds its clients.
    if (registration.held) registration.client->AddRef();
    AcquireSRWLockExclusive(&clients_lock);
    clients.push_back(registration);
    std::string name = named(registration.client, kind);
    ReleaseSRWLockExclusive(&clients_lock);
    return name;
}

void late_call(IAudioEffectsChangedNotificationClient& client, const std::string& name) {
    trace("late " + name + " OnAudioEffectsChanged -> " + hr_text(client.OnAudioEffectsChanged()));
}

void late_call(IMMNotificationClient& client, const std::string& name) {
    // The late removal names the endpoint of the last GetDevice, or an empty ID if none was
    // opened.
    const std::u16string opened = with_system([](System& system) {
        return system.opened ? system.entries[*system.opened].endpoint.id : std::u16string();
    });
    trace("late " + name + " OnDeviceRemoved -> " + hr_text(client.OnDeviceRemoved(wide_of(opened).c_str())));
}

template <class Client>
std::string remove(std::vector<Registration<Client>>& clients, Client* client) {
    std::string name;
    bool held = false;
    AcquireSRWLockExclusive(&clients_lock);
    // Only the first registration of that pointer is removed. An unregistered pointer returns an
    // empty name and releases nothing.
    const auto found = std::find_if(clients.begin(), clients.end(), [&](const auto& r) { return r.client == client; });
    if (found != clients.end()) {
        held = found->held;
        clients.erase(found);
        name = name_of(client);
    }
    ReleaseSRWLockExclusive(&clients_lock);
    // The release, or its queuing, happens after the lock is dropped, so the client's code never
    // runs under clients_lock.
    if (held) release_after_removal([client, name] { late_call(*client, name); }, [client] { client->Release(); });
    return name;
}

std::string id_text(const std::u16string& id) { return units_text(wide_of(id).c_str()); }

// One endpoint notification, as the model describes it, to one client.
void deliver(IMMNotificationClient* client, const std::string& name, const audio_model::Notification& n) {
    using Kind = audio_model::Notification::Kind;
    const std::wstring id = wide_of(n.id);
    std::string line = "notify " + name + " ";
    HRESULT hr = S_OK;
    switch (n.kind) {
    case Kind::StateChanged:
        hr = client->OnDeviceStateChanged(id.c_str(), n.state);
        line += "OnDeviceStateChanged id=" + id_text(n.id) + " state=" + std::to_string(n.state);
        break;
    case Kind::Added:
        hr = client->OnDeviceAdded(id.c_str());
        line += "OnDeviceAdded id=" + id_text(n.id);
        break;
    case Kind::Removed:
        hr = client->OnDeviceRemoved(id.c_str());
        line += "OnDeviceRemoved id=" + id_text(n.id);
        break;
    case Kind::DefaultChanged:
        // A missing default is told as a null ID and traced as "id=null".
        hr = client->OnDefaultDeviceChanged(n.flow, n.role, n.no_default ? nullptr : id.c_str());
        line += "OnDefaultDeviceChanged flow=" + std::to_string(static_cast<int>(n.flow)) +
                " role=" + std::to_string(static_cast<int>(n.role)) + " id=" + (n.no_default ? "null" : id_text(n.id));
        break;
    case Kind::PropertyChanged:
        hr = client->OnPropertyValueChanged(id.c_str(), n.key);
        line += "OnPropertyValueChanged id=" + id_text(n.id) + " pid=" + std::to_string(n.key.pid);
        break;
    }
    trace(line + " -> " + hr_text(hr));
}

// Each notification to every registered endpoint client, under the lock.
void to_endpoint_clients(const std::vector<audio_model::Notification>& notifications) {
    AcquireSRWLockShared(&clients_lock);
    // Each notification reaches every client before the next notification is sent.
    for (const auto& notification : notifications)
        for (const auto& r : endpoint_clients) deliver(r.client, name_of(r.client), notification);
    ReleaseSRWLockShared(&clients_lock);
}

// Which change notifications a delivery makes: the stream's, the chain's or both.
enum class Listeners { Effects, Chain, Both };

// OnAudioEffectsChanged to every registered effects client, and the chain's
// event to every added handler (of one endpoint, if given); whether one was reached.
bool send_effects_changed(std::optional<std::size_t> endpoint = std::nullopt, Listeners to = Listeners::Both) {
    AcquireSRWLockShared(&clients_lock);
    bool reached = false;
    if (to != Listeners::Chain) {
        for (const auto& r : effects_clients) {
            if (endpoint && r.endpoint != *endpoint) continue;
            // The effects client's result is not traced.
            r.client->OnAudioEffectsChanged();
            reached = true;
        }
    }
    if (to != Listeners::Effects) {
        for (const auto& r : chain_handlers) {
            if (endpoint && r.endpoint != *endpoint) continue;
            // Each handler gets the manager that registered it as sender, and null arguments.
            const HRESULT hr = r.handler->Invoke(r.sender, nullptr);
            trace("notify " + name_of(r.handler) + " Invoke -> " + hr_text(hr));
            reached = true;
        }
    }
    ReleaseSRWLockShared(&clients_lock);
    return reached;
}

const char* departure_name(audio_model::Departure how) {
    // Indexed by the enumerator's value, so the order must follow Departure.
    static const char* const NAMES[] = {"removed", "disabled", "notpresent", "unplugged", "invalidated"};
    return NAMES[static_cast<int>(how)];
}

// The endpoint that the step names (endpoint=), or the one of the last GetDevice; null for none.
Entry* target_of(System& system, const Step& step) {
    Entry* target = nullptr;
    // Without endpoint=, the opened entry is the target. With it, the last entry with that ID is
    // the target, and an ID that no entry has gives null.
    if (!step.endpoint && system.opened.has_value()) target = &system.entries.at(system.opened.value());
    for (Entry& entry : system.entries)
        if (step.endpoint && entry.endpoint.id == *step.endpoint) target = &entry;
    return target;
}

void go_away(const Step& step) {
    const auto how = *step.gone;
    const auto notifications = with_system([&](System& system) {
        std::vector<audio_model::Notification> told;
        Entry* target = target_of(system, step);
        if (target == nullptr) return told;
        // The departure comes first, then any defaults it took away. All of them are computed
        // under the lock and told after it is released.
        if (auto departure = audio_model::depart(target->endpoint, target->presence, how)) told.push_back(*departure);
        for (auto& gone : audio_model::defaults_gone(target->endpoint, target->presence)) told.push_back(gone);
        return told;
    });
    trace(std::string("gone ") + departure_name(how));
    to_endpoint_clients(notifications);
    // Only an invalidation also tells every effects client and chain handler, on every endpoint.
    if (how == audio_model::Departure::Invalidated) send_effects_changed();
}

// The property change of the step, told to every endpoint client.
void change_property(const Step& step) {
    const auto notification = with_system([&](System& system) -> std::optional<audio_model::Notification> {
        Entry* target = target_of(system, step);
        if (target == nullptr) return std::nullopt;
        return audio_model::change_property(target->endpoint, step.property->key, step.property->value);
    });
    if (!notification) return trace("problem a property change of no endpoint");
    trace("property " + std::to_string(step.property->key.pid));
    to_endpoint_clients({*notification});
}

// Moves a capture default to the endpoint `to` names (none: to no endpoint), under the lock.
audio_model::Notification move_default(System& system, ERole role, const std::optional<std::u16string>& to) {
    std::vector<audio_model::Endpoint*> endpoints;
    audio_model::Endpoint* target = nullptr;
    for (Entry& entry : system.entries) {
        endpoints.push_back(&entry.endpoint);
        // A removed endpoint never becomes a default. An ID that matches nothing moves the default
        // to no endpoint, the same as having no ID.
        if (to && !entry.presence.removed && entry.endpoint.id == *to) target = &entry.endpoint;
    }
    return audio_model::move_default(endpoints, role, target);
}

void change_default(const Step::DefaultChange& change) {
    const auto notification =
        with_system([&](System& system) { return move_default(system, change.role, change.to); });
    trace("default changed");
    to_endpoint_clients({notification});
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void run_step(std::size_t index, const Step& step) {
    // A step first waits its fixed delay, then polls every 5 ms until its file exists.
    if (step.wait_ms != 0) Sleep(step.wait_ms);
    while (!step.file.empty() && !file_exists(step.file)) Sleep(5);
    if (step.other) {
        const std::u16string opened = with_system([](System& system) {
            return system.opened ? system.entries[*system.opened].endpoint.id : std::u16string();
        });
        to_endpoint_clients(audio_model::about_other_endpoints(OTHER_ENDPOINT, opened));
    }
    if (step.gone) go_away(step);
    // qpc= is taken just before the step's first default, property or effects notification.
    LARGE_INTEGER first{};
    if (step.default_change) {
        QueryPerformanceCounter(&first);
        change_default(*step.default_change);
    }
    // A step with no notifications still sets its first stage, before any property change.
    if (step.notify == 0 && !step.stages.empty()) set_stage(step.stages.front());
    if (step.property) {
        if (first.QuadPart == 0) QueryPerformanceCounter(&first);
        change_property(step);
    }
    UINT32 reached = 0;
    for (UINT32 i = 0; i < step.notify; ++i) {
        // Stages cycle through the list. With stages {1, 2} and notify 3, the stages are 1, 2, 1.
        if (!step.stages.empty()) set_stage(step.stages[i % step.stages.size()]);
        if (i == 0 && first.QuadPart == 0) QueryPerformanceCounter(&first);
        // Counts only the notifications that found at least one listener.
        if (send_effects_changed()) ++reached;
        // No gap follows the last notification.
        if (step.gap_ms != 0 && i + 1 < step.notify) Sleep(step.gap_ms);
    }
    trace("step " + std::to_string(index) + " stage=" + std::to_string(current_stage()) +
          " notified=" + std::to_string(reached) + " of " + std::to_string(step.notify) +
          " qpc=" + std::to_string(first.QuadPart));
}

DWORD WINAPI run_steps(void*) {
    // The platform's notifications come from threads in the multithreaded apartment.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto& steps = scenario_steps();
    // Steps run one after another on this one thread, so each waits for the one before.
    for (std::size_t i = 0; i < steps.size(); ++i) run_step(i, steps[i]);
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

void start_steps() {
    // Runs only the first time, and only if the scenario has steps.
    if (steps_started || scenario_steps().empty()) return;
    steps_started = true;
    const HANDLE thread = CreateThread(nullptr, 0, run_steps, nullptr, 0, nullptr);
    if (thread == nullptr) return trace("problem the steps' thread did not start");
    CloseHandle(thread);
}

// A scripted change of an endpoint (a WatchedChange or a ChainChange): after
// its delay, on a thread of its own, applied and told to the listeners.
template <class Change>
struct ChangeJob {
    std::size_t endpoint;
    Change change;
    const char* name;
    Listeners told;
};

template <class Change>
DWORD WINAPI run_change(void* parameter) {
    // The thread owns the job and frees it when it returns.
    const std::unique_ptr<ChangeJob<Change>> job(static_cast<ChangeJob<Change>*>(parameter));
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Sleep(static_cast<DWORD>(job->change.delay.count()));
    // Applies the change to the model's endpoint, then tells only that endpoint's listeners of the
    // kind `told` names.
    with_system([&](System& system) { audio_model::apply(job->change, system.entries[job->endpoint].endpoint); });
    trace(job->name);
    send_effects_changed(job->endpoint, job->told);
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

// The endpoint's change of that kind (`member`), if it has one.
template <class Change>
void start_change(std::size_t endpoint, std::optional<Change> audio_model::Endpoint::*member, const char* name,
                  Listeners told) {
    // The change is copied under the lock, so the thread works on its own copy.
    const auto change = with_system([&](System& system) { return system.entries[endpoint].endpoint.*member; });
    if (!change) return;
    auto job = std::make_unique<ChangeJob<Change>>(ChangeJob<Change>{endpoint, *change, name, told});
    const HANDLE thread = CreateThread(nullptr, 0, run_change<Change>, job.get(), 0, nullptr);
    if (thread == nullptr) return trace(std::string("problem the ") + name + "'s thread did not start");
    // Ownership passes to the thread only once it has started. On failure, the unique_ptr frees
    // the job.
    job.release();
    CloseHandle(thread);
}

// The endpoint's scripted move of a default, after its delay on a thread of its own.
DWORD WINAPI run_default_move(void* parameter) {
    const std::unique_ptr<audio_model::DefaultMove> move(static_cast<audio_model::DefaultMove*>(parameter));
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Sleep(static_cast<DWORD>(move->delay.count()));
    const auto notification =
        with_system([&](System& system) { return move_default(system, move->role, move->to); });
    trace("default move");
    to_endpoint_clients({notification});
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

std::atomic<bool> default_moved{false}; // once per process

void start_watched_change(std::size_t endpoint) {
    // A watched change reaches only stream effects clients, and a chain change below reaches only
    // chain handlers.
    start_change(endpoint, &audio_model::Endpoint::watched_change, "watched change", Listeners::Effects);
}

void start_chain_change(std::size_t endpoint) {
    start_change(endpoint, &audio_model::Endpoint::chain_change, "chain change", Listeners::Chain);
}

} // namespace

std::string register_effects_client(IAudioEffectsChangedNotificationClient* client, std::size_t endpoint) {
    // Each registration starts the endpoint's watched change again, if the endpoint has one.
    std::string name = add(effects_clients, {client, holds_clients(), endpoint}, "sink");
    start_steps();
    start_watched_change(endpoint);
    return name;
}

std::string unregister_effects_client(IAudioEffectsChangedNotificationClient* client) {
    return remove(effects_clients, client);
}

std::string register_endpoint_client(IMMNotificationClient* client) {
    std::string name = add(endpoint_clients, {client, holds_clients()}, "listener");
    // Endpoint clients start the steps only for scenarios with endpoint steps or default changes.
    if (endpoint_steps() || steps_change_defaults()) start_steps();
    return name;
}

void asked_default(std::size_t endpoint, ERole role) {
    const auto move = with_system([&](System& system) { return system.entries[endpoint].endpoint.default_move; });
    AcquireSRWLockShared(&clients_lock);
    const bool listened = !endpoint_clients.empty();
    ReleaseSRWLockShared(&clients_lock);
    // exchange comes last, so a call that fails an earlier test (no move, another role, no
    // endpoint client) does not use up the one move.
    if (!move || move->role != role || !listened || default_moved.exchange(true)) return;
    auto job = std::make_unique<audio_model::DefaultMove>(*move);
    const HANDLE thread = CreateThread(nullptr, 0, run_default_move, job.get(), 0, nullptr);
    if (thread == nullptr) return trace("problem the default move's thread did not start");
    job.release();
    CloseHandle(thread);
}

std::string unregister_endpoint_client(IMMNotificationClient* client) { return remove(endpoint_clients, client); }

} // namespace audio_server

namespace audio_server {

AddedHandler add_chain_handler(winrt::IAudioCaptureEffectsChangedHandler* handler,
                               winrt::IAudioCaptureEffectsManager* sender, std::size_t endpoint) {
    // The handler is always held, whatever the system's reference setting.
    handler->AddRef();
    // Whether the handler may be called on any thread without marshaling, as
    // an event source of the runtime asks.
    void* agile = nullptr;
    // Asked only so that the answer can be traced, and any reference it returns is dropped at
    // once.
    const HRESULT agile_hr = handler->QueryInterface(audio_model::published_winrt::IID_IAgileObject, &agile);
    if (agile != nullptr) static_cast<IUnknown*>(agile)->Release();
    AcquireSRWLockExclusive(&clients_lock);
    // The first token is 0x100000001, and tokens grow by one under the lock.
    const std::int64_t token = ++last_token;
    chain_handlers.push_back({handler, sender, endpoint, token});
    AddedHandler added{named(handler, "handler"), token};
    ReleaseSRWLockExclusive(&clients_lock);
    trace("agile " + added.name + " " + hr_text(agile_hr));
    start_steps();
    start_chain_change(endpoint);
    return added;
}

std::string remove_chain_handler(std::int64_t token) {
    winrt::IAudioCaptureEffectsChangedHandler* handler = nullptr;
    winrt::IAudioCaptureEffectsManager* sender = nullptr;
    std::string name;
    AcquireSRWLockExclusive(&clients_lock);
    const auto found = std::find_if(chain_handlers.begin(), chain_handlers.end(),
                                    [&](const ChainRegistration& r) { return r.token == token; });
    if (found != chain_handlers.end()) {
        handler = found->handler;
        sender = found->sender;
        name = name_of(handler);
        chain_handlers.erase(found);
    }
    ReleaseSRWLockExclusive(&clients_lock);
    // An unknown token returns an empty name and releases nothing.
    if (handler != nullptr)
        release_after_removal(
            [handler, sender, name] { trace("late " + name + " Invoke -> " + hr_text(handler->Invoke(sender, nullptr))); },
            [handler] { handler->Release(); });
    return name;
}

void deliver_late_calls() {
    std::vector<std::function<void()>> calls;
    AcquireSRWLockExclusive(&late_lock);
    // The queue is emptied under the lock. Calls queued while these run wait for a later release.
    calls.swap(late_calls);
    ReleaseSRWLockExclusive(&late_lock);
    if (calls.empty()) return;
    // The calls run on a thread in the multithreaded apartment, and the releasing thread waits
    // until they are done.
    const HANDLE thread = CreateThread(nullptr, 0, run_late_calls, &calls, 0, nullptr);
    if (thread == nullptr) return trace("problem the late calls' thread did not start");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

} // namespace audio_server
