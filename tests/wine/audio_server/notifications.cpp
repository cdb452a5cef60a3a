#include "notifications.hpp"

#include "scenario.hpp"
#include "trace.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace audio_server {
namespace {

// Held while a notification is delivered, so that an unregistration waits
// for a delivery in progress and none follows it.
SRWLOCK clients_lock = SRWLOCK_INIT;
std::vector<IAudioEffectsChangedNotificationClient*> effects_clients;
std::vector<IMMNotificationClient*> endpoint_clients;
// Each client object's name, and how many of a kind there are.
std::vector<std::pair<const void*, std::string>> names;
int sinks = 0;
int listeners = 0;

std::wstring opened_endpoint;
std::wstring gone_endpoint;
bool gone = false;
bool steps_started = false;

const wchar_t OTHER_ENDPOINT[] = L"{0.0.1.00000000}.{00000000-0000-0000-0000-0000000000ff}";

const std::string& name_of(const void* client) {
    return std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.first == client; })->second;
}

std::string named(const void* client, const std::string& kind) {
    for (const auto& [known, name] : names)
        if (known == client) return name;
    const int serial = kind == "sink" ? ++sinks : ++listeners;
    names.emplace_back(client, kind + std::to_string(serial));
    return names.back().second;
}

template <class Client>
std::string add(std::vector<Client*>& clients, Client* client, const std::string& kind) {
    AcquireSRWLockExclusive(&clients_lock);
    clients.push_back(client);
    std::string name = named(client, kind);
    ReleaseSRWLockExclusive(&clients_lock);
    return name;
}

template <class Client>
std::string remove(std::vector<Client*>& clients, Client* client) {
    std::string name;
    AcquireSRWLockExclusive(&clients_lock);
    if (const auto found = std::find(clients.begin(), clients.end(), client); found != clients.end()) {
        clients.erase(found);
        name = name_of(client);
    }
    ReleaseSRWLockExclusive(&clients_lock);
    return name;
}

std::string role_text(ERole role) { return std::to_string(static_cast<int>(role)); }

// Endpoint notifications: `send` is called for each registered client with
// its name, under the lock.
template <class Send>
void to_endpoint_clients(Send send) {
    AcquireSRWLockShared(&clients_lock);
    for (IMMNotificationClient* client : endpoint_clients) send(client, name_of(client));
    ReleaseSRWLockShared(&clients_lock);
}

void send_state(const std::wstring& id, DWORD state) {
    to_endpoint_clients([&](IMMNotificationClient* client, const std::string& name) {
        const HRESULT hr = client->OnDeviceStateChanged(id.c_str(), state);
        trace("notify " + name + " OnDeviceStateChanged id=" + units_text(id.c_str()) +
              " state=" + std::to_string(state) + " -> " + hr_text(hr));
    });
}

void send_removed(const std::wstring& id) {
    to_endpoint_clients([&](IMMNotificationClient* client, const std::string& name) {
        const HRESULT hr = client->OnDeviceRemoved(id.c_str());
        trace("notify " + name + " OnDeviceRemoved id=" + units_text(id.c_str()) + " -> " + hr_text(hr));
    });
}

// Notifications that are not about the opened endpoint going away.
void send_others(const std::wstring& opened) {
    send_state(OTHER_ENDPOINT, DEVICE_STATE_DISABLED);
    send_removed(OTHER_ENDPOINT);
    to_endpoint_clients([&](IMMNotificationClient* client, const std::string& name) {
        HRESULT hr = client->OnDeviceAdded(OTHER_ENDPOINT);
        trace("notify " + name + " OnDeviceAdded id=" + units_text(OTHER_ENDPOINT) + " -> " + hr_text(hr));
        for (const ERole role : {eConsole, eMultimedia, eCommunications}) {
            hr = client->OnDefaultDeviceChanged(eCapture, role, OTHER_ENDPOINT);
            trace("notify " + name + " OnDefaultDeviceChanged flow=1 role=" + role_text(role) +
                  " id=" + units_text(OTHER_ENDPOINT) + " -> " + hr_text(hr));
        }
        const PROPERTYKEY key{{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
        hr = client->OnPropertyValueChanged(opened.c_str(), key);
        trace("notify " + name + " OnPropertyValueChanged id=" + units_text(opened.c_str()) + " -> " + hr_text(hr));
    });
}

// OnAudioEffectsChanged to every registered client; whether one was reached.
bool send_effects_changed() {
    AcquireSRWLockShared(&clients_lock);
    const bool reached = !effects_clients.empty();
    for (IAudioEffectsChangedNotificationClient* client : effects_clients) client->OnAudioEffectsChanged();
    ReleaseSRWLockShared(&clients_lock);
    return reached;
}

void go_away(Gone how) {
    AcquireSRWLockExclusive(&clients_lock);
    gone_endpoint = opened_endpoint;
    gone = true;
    const std::wstring id = gone_endpoint;
    ReleaseSRWLockExclusive(&clients_lock);
    static const char* const NAMES[] = {"removed", "disabled", "notpresent", "unplugged", "invalidated"};
    trace(std::string("gone ") + NAMES[static_cast<int>(how)]);
    switch (how) {
    case Gone::Removed: return send_removed(id);
    case Gone::Disabled: return send_state(id, DEVICE_STATE_DISABLED);
    case Gone::NotPresent: return send_state(id, DEVICE_STATE_NOTPRESENT);
    case Gone::Unplugged: return send_state(id, DEVICE_STATE_UNPLUGGED);
    case Gone::Invalidated: send_effects_changed(); return;
    }
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void run_step(std::size_t index, const Step& step) {
    if (step.wait_ms != 0) Sleep(step.wait_ms);
    while (!step.file.empty() && !file_exists(step.file)) Sleep(5);
    if (step.other) {
        AcquireSRWLockShared(&clients_lock);
        const std::wstring opened = opened_endpoint;
        ReleaseSRWLockShared(&clients_lock);
        send_others(opened);
    }
    if (step.gone) go_away(*step.gone);
    if (step.notify == 0 && !step.stages.empty()) set_stage(step.stages.front());
    UINT32 reached = 0;
    LARGE_INTEGER first{};
    for (UINT32 i = 0; i < step.notify; ++i) {
        if (!step.stages.empty()) set_stage(step.stages[i % step.stages.size()]);
        if (i == 0) QueryPerformanceCounter(&first);
        if (send_effects_changed()) ++reached;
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
    for (std::size_t i = 0; i < steps.size(); ++i) run_step(i, steps[i]);
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

void start_steps() {
    if (steps_started || scenario_steps().empty()) return;
    steps_started = true;
    const HANDLE thread = CreateThread(nullptr, 0, run_steps, nullptr, 0, nullptr);
    if (thread == nullptr) return trace("problem the steps' thread did not start");
    CloseHandle(thread);
}

} // namespace

std::string register_effects_client(IAudioEffectsChangedNotificationClient* client) {
    std::string name = add(effects_clients, client, "sink");
    start_steps();
    return name;
}

std::string unregister_effects_client(IAudioEffectsChangedNotificationClient* client) {
    return remove(effects_clients, client);
}

std::string register_endpoint_client(IMMNotificationClient* client) {
    return add(endpoint_clients, client, "listener");
}

std::string unregister_endpoint_client(IMMNotificationClient* client) { return remove(endpoint_clients, client); }

void note_opened_endpoint(const std::wstring& id) {
    AcquireSRWLockExclusive(&clients_lock);
    opened_endpoint = id;
    ReleaseSRWLockExclusive(&clients_lock);
}

bool endpoint_gone(const std::wstring& id) {
    AcquireSRWLockShared(&clients_lock);
    const bool answer = gone && gone_endpoint == id;
    ReleaseSRWLockShared(&clients_lock);
    return answer;
}

} // namespace audio_server
