// The process-wide state of the simulated Windows, shared by its parts.
#pragma once

#include <sim/control.hpp>

#include <audio_model/model.hpp>
#include <audio_model/winrt_interfaces.hpp>

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::detail {

// Every simulated COM object. Objects are never deleted while the process
// runs: a released object stays in the graveyard, so that a release below
// zero or a call on a dead object is recorded instead of crashing.
class Object {
public:
    explicit Object(std::string name, bool needs_com) : name_(std::move(name)), needs_com_(needs_com) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    const std::string& name() const { return name_; }
    long references() const { return references_; }
    // Objects of an earlier reset() take part in nothing any more.
    bool orphaned() const { return orphaned_; }
    void orphan() { orphaned_ = true; }

protected:
    // Records a call on this object. A call on an audio object while COM is not
    // initialized is a fault; objects of an earlier reset() are not traced.
    void trace(std::string call, std::string args, HRESULT result) const;
    ULONG add_ref();
    ULONG release();
    // The interface for an IID, or null.
    virtual void* interface_for(REFIID iid) = 0;
    HRESULT query_interface(REFIID iid, void** object);

private:
    std::string name_;
    bool needs_com_;
    bool orphaned_ = false;
    long references_ = 1;
};

// The methods of IUnknown, forwarded to Object, for a class with one IUnknown base.
#define SIM_IUNKNOWN_METHODS                                                                   \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {             \
        return query_interface(iid, object);                                                   \
    }                                                                                          \
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }                            \
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

struct Block {
    std::string label;
    std::size_t size = 0;
    bool freed = false;
};

struct StreamState {
    StreamSetup setup;
    std::string bytes;
    std::u16string console;
    std::vector<std::string> writes;
};

// Standard input as scripted: bytes not read yet, and whether its end came.
struct InputState {
    StreamKind kind = StreamKind::PassThrough;
    std::string pending;
    bool ended = false;
};

// An endpoint as the model holds it, the sim's own knobs for it, and what
// happened to it since it was added.
struct EndpointState {
    audio_model::Endpoint endpoint;
    Quirks quirks = {};
    audio_model::Presence presence = {};
};
using EndpointRef = std::shared_ptr<EndpointState>;

struct EffectsRegistration {
    std::string manager; // "manager#1"
    EndpointRef endpoint;
    IAudioEffectsChangedNotificationClient* client;
    bool held = true;  // the registration holds a reference on the client
    int in_flight = 0; // calls of the client running on a sim thread
};

// A handler added to a capture effects manager's change event.
struct ChainRegistration {
    std::string manager; // "capturemanager#1"
    EndpointRef endpoint;
    audio_model::winrt::IAudioCaptureEffectsManager* sender;
    audio_model::winrt::IAudioCaptureEffectsChangedHandler* handler; // the sim holds a reference
    INT64 token = 0;
    int in_flight = 0; // calls of the handler running on a sim thread
};

// A string of the Windows Runtime as an HSTRING points to it: a string
// reference (the HSTRING is the caller's header; the text stays the
// caller's), or one of the sim's own (the HSTRING is its buffer).
struct RuntimeString {
    std::string name; // "reference#1", "hstring#1"
    bool reference = false;
    const char16_t* text = nullptr;
    UINT32 length = 0;
    bool deleted = false;
};

struct EndpointRegistration {
    std::string enumerator; // "enumerator#1"
    IMMNotificationClient* client;
    bool held = true;
    int in_flight = 0;
};

// An event or a thread, as a HANDLE points to it. Never deleted while the
// process runs, like the COM objects.
struct KernelObject {
    enum class Kind { Event, Thread };
    Kind kind = Kind::Event;
    std::string name;
    bool closed = false;
    bool orphaned = false; // made before the last reset()
    bool signaled = false;
    bool manual_reset = false;
    // Threads.
    DWORD exit_code = STILL_ACTIVE;
    std::thread::id thread_id = {};
    bool cancel_io = false; // CancelSynchronousIo asked its blocked read to stop
    bool reading = false;   // blocked in ReadFile on standard input
};

struct Injection {
    Call call;
    int occurrence; // the call count at which it hits
    Outcome outcome;
};

struct State {
    // Audio system and scripting.
    std::vector<EndpointRef> endpoints;
    std::vector<std::shared_ptr<EffectsRegistration>> effects_registrations;
    std::vector<std::shared_ptr<EndpointRegistration>> endpoint_registrations;
    std::vector<Injection> injections;
    std::map<Call, int> call_counts;
    std::u16string last_device_id;
    bool default_moved = false; // the demo's default move was scheduled (once per process)
    audio_model::ClientReferences client_references = audio_model::ClientReferences::Held;
    bool late_callbacks = false;
    // Each makes a client's one call after its removal, then releases it (see sim::set_late_callbacks).
    std::vector<std::function<void()>> late_calls;

    // Trace and ledger.
    std::vector<Event> trace;
    std::vector<std::string> faults;
    std::vector<std::unique_ptr<Object>> objects; // every object ever made, the graveyard included
    std::map<std::string, int> name_counts;       // per kind, for "device#1" and "mixformat#1"
    std::map<const void*, Block> co_task_blocks;
    std::map<const void*, Block> bstrs;
    std::map<const void*, Block> local_buffers;
    // Allocations left over from before a reset(): freeing them later is silent.
    std::map<const void*, int> orphans;

    // COM runtime and error information.
    int com_depth = 0;
    DWORD com_mode = 0;
    bool com_was_initialized = false;
    IErrorInfo* error_slot = nullptr;

    // Messages and modules.
    std::map<DWORD, std::u16string> system_messages;
    std::map<DWORD, std::u16string> ntdll_messages;

    // The Windows Runtime: combase.dll's loads not freed yet, the system's
    // switches, strings by HSTRING, and the change handlers added.
    int runtime_module_loads = 0;
    bool runtime_module_present = true;
    bool chain_class_registered = true;
    std::map<const void*, RuntimeString> runtime_strings;
    std::vector<std::shared_ptr<ChainRegistration>> chain_registrations;
    INT64 last_token = 0;

    // Windows itself: its version and machines, and the clock (none: the real one).
    audio_model::Windows windows = audio_model::demo::windows();
    std::optional<SYSTEMTIME> system_time;

    // Process.
    UINT error_mode = 0;
    std::u16string command_line;
    StreamState out;
    StreamState err;
    InputState in;

    // Events, threads, console control and the sim's own threads.
    std::vector<std::unique_ptr<KernelObject>> kernel_objects;
    std::vector<PHANDLER_ROUTINE> console_handlers;
    std::vector<ConsoleDelivery> console_deliveries;
    int pending_deliveries = 0; // sim threads that still have calls to make
    int generation = 0;         // counts reset() calls; a sim thread of an earlier one does nothing
    std::chrono::milliseconds thread_start_delay{0}; // see sim::delay_threads
    std::chrono::milliseconds read_delay{0};
};

State& state();
// GetLastError's value, per thread as on the platform.
DWORD& thread_last_error();
// Guards the state: sim threads and the product's threads call in too.
std::recursive_mutex& state_mutex();
// Notified whenever a wait may end: an event set, a thread ended, input arrived, a delivery done.
std::condition_variable_any& state_changed();
#define SIM_GUARD_NAME2(line) sim_guard_##line
#define SIM_GUARD_NAME(line) SIM_GUARD_NAME2(line)
#define SIM_GUARD const std::scoped_lock SIM_GUARD_NAME(__LINE__)(::sim::detail::state_mutex())

// Runs work on a sim thread of its own, as the platform calls applications
// from its threads; counted in pending_deliveries until it returns. Work is
// called without the lock held.
void run_on_sim_thread(std::function<void()> work);
// True on a thread that runs sim work (a notification in progress).
bool on_sim_thread();

// Calls `call` on each registration in `registrations` (a list of the state)
// made for the endpoint, from the calling sim thread and without the lock;
// each counts as in flight meanwhile, so that undoing it waits for the call.
// Nothing if the system was reset since `generation`.
template <class Registration, class Call>
void call_registered(std::vector<std::shared_ptr<Registration>> State::*registrations, const EndpointRef& endpoint,
                     int generation, Call call) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        SIM_GUARD;
        if (generation != state().generation) return;
        for (const auto& r : state().*registrations)
            if (r->endpoint == endpoint) {
                ++r->in_flight;
                targets.push_back(r);
            }
    }
    for (const auto& r : targets) {
        call(*r);
        SIM_GUARD;
        --r->in_flight;
        state_changed().notify_all();
    }
}

// Names and labels in creation order: next_name("device") is "device#1", then "device#2".
std::string next_name(std::string_view kind);

// Trace.
void record(std::string call, std::string object, std::string args, HRESULT result);
void fault(std::string text);

// Injection: the outcome for this call of that kind, if one is scripted.
std::optional<Outcome> next_injection(Call call);
// Puts an error-information object that the outcome describes on the thread, as a server does.
void apply_error_info(const Outcome& outcome);
// The code of an injected outcome that replaces the call's work (a failure, or
// null_out), with its error information applied; none when the call works.
std::optional<HRESULT> replaced_result(const std::optional<Outcome>& injected);
// The result of a call that did its work: S_OK, or an injected success code.
HRESULT worked_result(const std::optional<Outcome>& injected);

// Allocations, labelled and tracked.
void* co_task_alloc(std::size_t size, std::string_view kind);
// Frees a CoTaskMem block for `call`; returns its label ("unknown" or a fault when it is not a live block).
std::string co_task_free(void* block, std::string_view call);
BSTR alloc_bstr(std::u16string_view text);
// A BSTR, or null for empty text.
BSTR alloc_bstr_or_null(std::u16string_view text);

// Error information.
IErrorInfo* new_error_info(const ErrorInfoScript& script, HRESULT code);
void set_error_slot(IErrorInfo* info);

// The audio objects.
IMMDeviceEnumerator* new_enumerator();
EndpointRef find_endpoint(std::u16string_view id);
// Sim threads that call the product's notification clients.
void notify_effects_clients(const EndpointRef& endpoint, int count);
void notify_endpoint_clients(std::vector<audio_model::Notification> notifications);
// Moves the capture default of the role to the endpoint, or to none (null), under the lock.
audio_model::Notification move_default_to(ERole role, const EndpointRef& to);

// The one system module that stays loaded (FormatMessageW's ntdll.dll; modules.cpp).
HMODULE ntdll_module();
// GetLastError's value for an injected failure of a call that reports through it
// (the Win32 code of an HRESULT_FROM_WIN32 value, or the value itself).
DWORD win32_code_of(HRESULT hr);
// A function as GetProcAddress hands it out: void (*)() converts to and from
// every function pointer type without a warning.
template <class Function>
FARPROC entry_point(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}
// The entry point of that name in a module that every process has loaded
// (system_info.cpp), or null where the system's Windows does not export it.
FARPROC system_entry_point(audio_model::SystemModule module, std::string_view name);

// The Windows Runtime (runtime.cpp, chain_objects.cpp).
// combase.dll's entry point of that name, or null (modules.cpp finds them here).
FARPROC runtime_entry_point(std::string_view name);
// A new string of the sim's own (one the caller must delete), and the text an HSTRING holds
// (a fault for a string that is not one, or one deleted; its text is then empty).
HSTRING new_runtime_string(std::u16string_view text);
std::u16string runtime_string_text(HSTRING string, std::string_view call);
std::string runtime_string_name(HSTRING string);
// The class's factory (IAudioEffectsManagerStatics), with one reference.
audio_model::winrt::IAudioEffectsManagerStatics* new_chain_factory();
// Sim threads that invoke the change handlers added for the endpoint, `count` times each.
void notify_chain_handlers(const EndpointRef& endpoint, int count);

// Whether registrations hold a reference on their client: as set_client_references
// says, or after a reset as SONOQUERY_SIM_CLIENT_REFERENCES says ("not_held"; default held).
audio_model::ClientReferences default_client_references();
// Whether a client gets one more call after its removal, after a reset: as
// SONOQUERY_SIM_LATE_CALLBACKS says ("after_removal"; default not).
bool default_late_callbacks();
// Undoing a registration that holds a reference on its client: with late
// callbacks on, `call` (made with the client) is queued and the reference goes
// after it; otherwise the reference goes now. `release` gives it back.
void release_after_removal(std::function<void()> call, std::function<void()> release);
// Makes the queued late calls on a sim thread and waits for them; the lock must not be held.
void deliver_late_calls();

// Kernel objects: the live one a handle points to, or null (a fault is recorded for a closed one).
KernelObject* kernel_object(HANDLE handle, std::string_view call);
// Wakes a ReadFile blocked on the real standard input, so that it sees a cancel.
void wake_passthrough_reader();
// Calls the console control handlers on the calling (sim) thread; signal: the
// real signal that raised it, or 0.
void deliver_console_event(DWORD event, int signal);

// Defaults.
void install_default_messages(State& s);
void install_demo_endpoints(State& s);
std::u16string process_command_line();
// At the process's start, before any write: a write to a pipe without a reader fails.
void ignore_broken_pipe_signal();

// Text helpers.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 between double quotes; \" \\ \0 \t \r \n, \u{...} for other controls and lone surrogates.
std::string quoted(std::u16string_view text);
std::string hex32(std::uint32_t value);      // "0x0000ABCD"
std::string hex_bytes(const void* data, std::size_t size); // "[01, ab]"
std::string guid_text(const GUID& guid);     // a known name, or "{XXXXXXXX-...}"
std::string pointer_text(const void* pointer); // "null" or "ptr"
std::size_t format_size(const WAVEFORMATEX* format); // 18 + cbSize

} // namespace sim::detail
