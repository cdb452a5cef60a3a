// Scripting, trace and ledger of the simulated Windows.
//
// Tests describe an audio system in a few lines, run product code against it,
// then assert on what the platform was asked (the trace) and on what is still
// held (the ledger):
//
//   sim::reset();
//   sim::add_endpoint({.id = u"{0.0.1.00000000}.{mic}", .lists = {{.effects = {sim::effect(AEC, true)}}}});
//   sim::inject(sim::Call::GetService, sim::fail(E_NOINTERFACE));
//   ... run the code under test ...
//   EXPECT_EQ(sim::ledger_problems(), "");
//
// The state is process-wide. Sim threads deliver notifications and console
// control events to the product as the platform does, and the product may
// call from threads of its own: every call is guarded, and the trace and
// ledger stay exact.
#pragma once

#include <sim/windows.hpp>

#include <audio_model/demo.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// ---- Outcomes of scripted calls ---------------------------------------------

// How QueryInterface for IRestrictedErrorInfo answers, against the rules:
// with success and a null pointer, or with failure after writing the object's
// address (without a reference, so a caller that releases it is caught).
enum class RestrictedQuery { AsScripted, SucceedsWithNull, FailsButWrites };

// An error-information object that a failing call leaves on the thread (as a
// server does with SetErrorInfo before returning its failure code).
// GetDescription and GetErrorDetails hand out empty texts as null BSTRs (or,
// with empty_texts_allocated, as BSTRs of length 0);
// GetErrorDetails reports the failing call's code (E_FAIL for make_error_info)
// and always a capability SID, which the caller must free too.
struct ErrorInfoScript {
    std::u16string description = {};
    bool restricted = false;                    // also answers QueryInterface for IRestrictedErrorInfo
    std::u16string restricted_description = {}; // what GetErrorDetails returns as the restricted text
    bool empty_texts_allocated = false;         // empty texts as BSTRs of length 0 instead of null ones
    RestrictedQuery restricted_query = RestrictedQuery::AsScripted;
};

struct Outcome {
    HRESULT hr = S_OK;
    bool null_out = false; // success code, but the out-pointer stays null
    std::optional<ErrorInfoScript> error_info = std::nullopt;
};

Outcome succeed(HRESULT hr = S_OK);
Outcome fail(HRESULT hr);
Outcome fail(HRESULT hr, ErrorInfoScript info);
Outcome null_out(HRESULT hr = S_OK);

// ---- The audio system ---------------------------------------------------------

// An endpoint is the audio model's (audio_model::Endpoint: its ID, name,
// flow, state, default roles, formats, effect lists by category, raw-ness and
// stage, refusals, chain lists and scripted changes); the model decides every
// answer. Beside it the sim keeps its own knobs for answers against the
// rules, which the product must survive.
using FormatBytes = audio_model::Format;

// How the property store answers for the friendly name: as the endpoint's name
// says (VT_LPWSTR, or VT_EMPTY without a name), as a value of another type
// (VT_UI4), or as VT_LPWSTR with a null pointer.
enum class NameValue { AsName, Number, NullText };

struct Quirks {
    NameValue name_value = NameValue::AsName;
    // GetAudioEffects edge cases: hand out a null array; report another count
    // (records beyond the list read as zeros).
    bool effects_null_array = false;
    std::optional<UINT32> effects_count = std::nullopt;
    // When GetAudioEffects is made to fail, still hand out an allocated array.
    bool effects_array_on_failure = false;
    // Run on a sim thread right after each successful
    // RegisterAudioEffectsChangedNotificationCallback on one of its managers.
    std::function<void()> on_watch = {};
};

// A convenience for effect records.
AUDIO_EFFECT effect(const GUID& id, bool on, BOOL can_set_state = FALSE);
AUDIO_EFFECT effect_with_state(const GUID& id, UINT32 state);

// The formats an endpoint takes (audio_model::Endpoint::formats): only these, or none.
std::optional<std::vector<FormatBytes>> accept_only(std::vector<FormatBytes> formats);
std::optional<std::vector<FormatBytes>> accept_none();

// Clears everything: no endpoints, no injections, empty trace and ledger, COM
// uninitialized, default message tables, captured standard streams, an empty
// command line. The process starts with the demo audio system instead (see
// install_demo_system) and pass-through standard streams.
void reset();
void add_endpoint(audio_model::Endpoint endpoint, Quirks quirks = {});
// The endpoints that the Linux build of the tool sees by default (added to
// the current ones). The process starts with them installed.
void install_demo_system();

// ---- Changes while the product runs -----------------------------------------------
//
// Changes come from a sim thread, as the platform's notifications do: every
// registered client is called on that thread, never on the caller's. The
// functions return at once; wait_for_deliveries() waits until every call was
// made and returned. Each change has a sim thread of its own, so the calls of
// two changes may come in any order unless the test waits in between. An
// unknown ID is a test error (std::invalid_argument).

// Edits the endpoint (lists, states, refusals) under the sim's lock.
// With notify, a sim thread then calls OnAudioEffectsChanged once on every
// effects client registered on a manager of that endpoint.
void change_endpoint(std::u16string_view id, const std::function<void(audio_model::Endpoint&)>& edit,
                     bool notify = true);
// A burst: `count` OnAudioEffectsChanged calls on every registered client of
// the endpoint, one after the other from one sim thread, with no change.
void notify_effects_changed(std::u16string_view id, int count = 1);
// The endpoint goes away: a state other than DEVICE_STATE_ACTIVE (disabled,
// unplugged, not present), or removed altogether (GetDevice no longer finds
// it). Every endpoint notification client gets OnDeviceStateChanged(id,
// state) or OnDeviceRemoved(id) from a sim thread. Clients and managers made
// for it before then fail with AUDCLNT_E_DEVICE_INVALIDATED, even if it
// comes back; so does IMMDevice::Activate while it is not active.
void set_endpoint_state(std::u16string_view id, DWORD state);
void remove_endpoint(std::u16string_view id);
// A new endpoint comes (added after the current ones): every endpoint
// notification client gets OnDeviceAdded(id) from a sim thread.
void connect_endpoint(audio_model::Endpoint endpoint, Quirks quirks = {});
// A property value of the endpoint changes (the friendly name or one of the
// three facts, audio_model::change_property): every endpoint notification
// client gets OnPropertyValueChanged(id, key) from a sim thread. Another key
// is a test error (std::invalid_argument).
void change_property(std::u16string_view id, const PROPERTYKEY& key, audio_model::PropertyValue value);
// Notifications about other endpoints than one that goes away, as the
// platform sends them too: `other` disabled, removed, added and made the
// capture default of each role, then the friendly name of `changed` changed.
// Neither needs to be an endpoint of the system.
void notify_about_other_endpoints(std::u16string_view other, std::u16string_view changed);
// The capture default of a role moves to the endpoint `id` names (a test
// error unless it is an endpoint of the system), or to none: every endpoint
// notification client gets OnDefaultDeviceChanged(eCapture, role, id or NULL)
// from a sim thread (audio_model::move_default). An endpoint that goes away
// (set_endpoint_state, remove_endpoint) takes its capture roles with it, each
// announced as a move to none (audio_model::defaults_gone). The demo's own
// move (audio_model::DefaultMove) is scheduled by GetDefaultAudioEndpoint.
void set_default(ERole role, std::optional<std::u16string_view> id);
// The endpoint's streams are rebuilt without it going away
// (audio_model::Departure::Invalidated): its clients, effects managers,
// registrations and capture effects managers made before fail with
// AUDCLNT_E_DEVICE_INVALIDATED while it stays active and present (GetDevice,
// GetState and Activate answer as before, and new objects work). A sim thread
// then calls OnAudioEffectsChanged on its effects clients and invokes the
// change handlers of its capture effects managers once, as the platform tells
// a stream's owner through the stream's own objects.
void invalidate_endpoint(std::u16string_view id);
// Registering a notification client (effects or endpoint) takes a reference
// on it, or not: Windows does not document which, so the product must work
// with either. Unregistering releases what the registration took and returns
// only once no call of that client is running on a sim thread (unless it is
// called from that call); a client that is not registered there gives the
// model's answer (audio_model::unknown_client). reset() goes back to Held, or
// to NotHeld when the environment variable SONOQUERY_SIM_CLIENT_REFERENCES is
// "not_held" (the test suites of the watch run once each way).
void set_client_references(audio_model::ClientReferences references);
// A notification source may call a client once more after its removal
// returned (a runtime event source calls every handler of an invocation that
// began before the removal). With late callbacks on, undoing a registration
// that holds a reference on its client (always a change handler; an effects
// or endpoint client when audio_model::ClientReferences::Held) keeps that reference for one
// more call after the undoing call returned: OnAudioEffectsChanged,
// OnDeviceRemoved of the ID GetDevice was last given, or Invoke. The call comes
// from a sim thread, as late as a test lets it: at the next
// wait_for_deliveries(), ledger_problems() or reset(), after whatever the
// product did meanwhile; the reference goes right after it. reset() turns
// the switch off, or on when the environment variable
// SONOQUERY_SIM_LATE_CALLBACKS is "after_removal" (the test suites of the
// watch run once so).
void set_late_callbacks(bool on);
//
// The capture effects manager's change event: like change_endpoint and
// notify_effects_changed, for the handlers added on the capture effects
// managers of the endpoint (AudioCaptureEffectsChanged). change_chain edits the
// script (its chain lists) under the sim's lock and, with notify, invokes
// every handler once; notify_chain_changed invokes each `count` times, one
// after the other from one sim thread, with no change. Removing a handler
// returns only once no call of it runs on a sim thread (unless called from
// that call). The sim holds a reference on every handler until it is removed.
void change_chain(std::u16string_view id, const std::function<void(audio_model::Endpoint&)>& edit,
                  bool notify = true);
void notify_chain_changed(std::u16string_view id, int count = 1);
// The number of handlers added and not removed now.
int chain_handlers();
// The Windows Runtime on this system: whether combase.dll can be loaded
// (LoadLibraryExA: ERROR_MOD_NOT_FOUND without it), and whether the class
// Windows.Media.Effects.AudioEffectsManager is registered
// (RoGetActivationFactory: REGDB_E_CLASSNOTREG without it). reset() makes both
// true, as on the demo system.
void set_runtime_module_present(bool present);
void set_chain_class_registered(bool registered);
//
// Waits until every sim thread has made its calls; false on timeout.
bool wait_for_deliveries(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The number of effects clients (endpoint notification clients) registered now.
int effects_registrations();
int endpoint_registrations();

// The demo endpoints, as the audio model holds them (audio_model/demo.hpp
// describes each); IDs in ASCII, in the platform's order.
inline constexpr std::string_view DEMO_ARRAY_MICROPHONE = audio_model::demo::ARRAY_MICROPHONE;
inline constexpr std::string_view DEMO_HEADSET_MICROPHONE = audio_model::demo::HEADSET_MICROPHONE;
inline constexpr std::string_view DEMO_USB_MICROPHONE = audio_model::demo::USB_MICROPHONE;
inline constexpr std::string_view DEMO_MICROPHONE_WITHOUT_EFFECTS = audio_model::demo::MICROPHONE_WITHOUT_EFFECTS;
inline constexpr std::string_view DEMO_DISABLED_MICROPHONE = audio_model::demo::DISABLED_MICROPHONE;

// ---- Windows itself -------------------------------------------------------------
//
// The Windows that the system is (audio_model::Windows): RtlGetVersion
// (ntdll.dll's, found with GetModuleHandleW and GetProcAddress) answers its
// version, RegGetValueW its UBR value (REG_DWORD, under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion;
// ERROR_FILE_NOT_FOUND without one), IsWow64Process2 (kernel32.dll's, where
// Windows has it) its machines for the current process's pseudo handle, and
// GetNativeSystemInfo the processor architecture of its native machine. reset() goes back to the demo system's
// Windows (audio_model::demo::windows()).
void set_windows(audio_model::Windows windows);
// GetSystemTime hands out this time, or with none the real clock's (UTC).
// reset() goes back to the real clock.
void set_system_time(std::optional<SYSTEMTIME> time);

// ---- Fault injection ------------------------------------------------------------

enum class Call {
    CoInitializeEx,
    CoCreateInstance,
    GetDevice,
    Activate,
    SetClientProperties,
    GetMixFormat,
    IsFormatSupported,
    Initialize,
    GetService,
    GetAudioEffects,
    EnumAudioEndpoints,
    GetDefaultAudioEndpoint,
    DeviceCollectionItem,
    GetId,
    OpenPropertyStore,
    GetValue,
    RegisterEffectsCallback,
    RegisterEndpointCallback,
    CreateEvent,
    CreateThread,
    GetDataFlow,
    // The Windows Runtime: LoadLibraryExA of combase.dll (not of other
    // modules), GetProcAddress, the runtime's entry points and the capture
    // effects manager's objects (both creation methods count as one kind).
    LoadRuntimeModule,
    GetProcAddress,
    CreateStringReference,
    RoGetActivationFactory,
    CreateCaptureEffectsManager,
    AddChainHandler,
    RemoveChainHandler,
    GetAudioCaptureEffects,
    VectorGetSize,
    VectorGetAt,
    VectorIndexOf,
    VectorGetMany,
    GetAudioEffectType,
    // Windows itself: GetModuleHandleW, RegGetValueW and IsWow64Process2.
    GetModuleHandle,
    RegGetValue,
    IsWow64Process2,
};

// The occurrence-th call (1-based, counted from this inject) of that kind returns
// the outcome instead of behaving as scripted:
// - a failure code: the call fails with it, its out-pointers null;
// - null_out: the call returns that code with its out-pointer null;
// - a success code: the call does its work and returns that code; Initialize
//   then accepts any format, GetDevice with an unknown ID gives a null device,
//   and IsFormatSupported also hands out the endpoint's closest match.
// With error_info the call puts a new error-information object on the thread
// (as SetErrorInfo does) before it returns. LoadLibraryExA, GetProcAddress,
// GetModuleHandleW and IsWow64Process2 return null (FALSE) for a failure
// outcome, with GetLastError's value from its code (the Win32 code of an
// HRESULT_FROM_WIN32 value, or the value itself); RegGetValueW returns that
// value as its LSTATUS and fills nothing.
void inject(Call call, Outcome outcome, int occurrence = 1);

// The UTF-16 units of the ID that the last GetDevice call received, without
// its terminator.
std::u16string last_device_id();

// Creates an error-information object (one reference, owned by the caller).
IErrorInfo* make_error_info(const ErrorInfoScript& script);

// ---- Trace --------------------------------------------------------------------------

// One platform call. Objects are named by kind and creation order:
// "enumerator#1", "device#1", "client#1", "manager#1", "errorinfo#1",
// "collection#1", "properties#1"; handles "event#1", "thread#1"; blocks
// "id#1" (GetId), "propvariant#1" (a PROPVARIANT's text). The Windows
// Runtime's: "factory#1", "capturemanager#1", "vectorview#1", "audioeffect#1";
// strings "reference#1" (WindowsCreateStringReference) and "hstring#1" (the
// sim's own, from GetRuntimeClassName).
struct Event {
    std::string call = {};   // "CoInitializeEx", "IAudioClient::Initialize", "Release", "CoTaskMemFree", ...
    std::string object = {}; // the object called, "" for free functions
    std::string args = {};   // the arguments that matter, as text
    HRESULT result = S_OK; // for AddRef/Release: the new reference count
};

// Only calls that the code under test makes are traced, not the simulation's own
// work (the error object a server leaves, the blocks it allocates). Results:
// HRESULTs as returned; for AddRef/Release the new count (-1 for a release
// below zero); for BOOL, DWORD and UINT functions the value returned; for
// LoadLibraryExA, GetModuleHandleW and GetProcAddress 1 or 0; for WindowsGetStringRawBuffer the
// string's length. Arguments are short texts, for example
//   CoCreateInstance(clsid=CLSID_MMDeviceEnumerator outer=null context=0x00000017 iid=IID_IMMDeviceEnumerator)
//   enumerator#1 IMMDeviceEnumerator::GetDevice("{0.0.1.00000000}.{...}")
//       (the ID as quoted UTF-8, with \u{..} for control characters and lone surrogates)
//   device#1 IMMDevice::Activate(iid=IID_IAudioClient2 context=0x00000017 params=null)
//   client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 Options=0)
//   client#1 IAudioClient::IsFormatSupported(mode=0 format=[fe, ff, ...] closest=ptr)
//   client#1 IAudioClient::Initialize(mode=0 flags=0x88040000 duration=1000000 periodicity=0 format=[...] session=null)
//   client#1 IAudioClient::GetService(riid=IID_IAudioEffectsManager)
//   manager#1 IAudioEffectsManager::GetAudioEffects(effects=effects#1 count=4)
//   CoTaskMemFree(mixformat#1)   CoTaskMemFree(null)   GetErrorInfo(reserved=0 -> errorinfo#1)
//   FormatMessageW(flags=0x00001300 source=null id=0x80004005 lang=0)   LocalFree(message#1)
//   GetProcAddress(module=combase.dll name="RoGetActivationFactory") -> 1   FreeLibrary(combase.dll) -> 1
//   WindowsCreateStringReference("Windows.Media.Effects.AudioEffectsManager" length=41 header=ptr -> reference#1)
//   RoGetActivationFactory(class="Windows.Media.Effects.AudioEffectsManager" iid=IID_IAudioEffectsManagerStatics -> factory#1)
//   factory#1 IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManagerWithMode(
//       device="\\\\?\\SWD#MMDEVAPI#{0.0.1.00000000}.{...}#{2eef81be-...}" category=1 mode=0 -> capturemanager#1)
//   capturemanager#1 IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged(handler=ptr -> token=1)
//   GetModuleHandleW("ntdll.dll") -> 1   RtlGetVersion(size=276) -> 0x00000000
//   RegGetValueW(key=HKEY_LOCAL_MACHINE subkey="SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion" value="UBR"
//       flags=0x00000010 type=null data=ptr size=4) -> 0x00000000   (the LSTATUS)
//   GetCurrentProcess() -> 0xFFFFFFFF   IsWow64Process2(process=current process_machine=ptr native_machine=ptr) -> 1
//   GetNativeSystemInfo(info=ptr -> architecture=9) -> 0x00000000   GetSystemTime(time=ptr) -> 0x00000000
const std::vector<Event>& trace();
// One line per event: "client#1 IAudioClient::Initialize(...) -> 0x00000000",
// "device#1 Release() -> 0", "CoUninitialize() -> 0x00000000".
std::vector<std::string> trace_lines();
// Only the named calls, e.g. trace_lines_of({"Release", "CoTaskMemFree", "CoUninitialize"}).
// A name matches the whole call or its method: "GetDevice" finds "IMMDeviceEnumerator::GetDevice".
std::vector<std::string> trace_lines_of(std::initializer_list<std::string_view> calls);
void clear_trace();

// ---- Ledger -------------------------------------------------------------------------

// Everything that is wrong now, one per line: live references (object and
// count), releases below zero, frees of unknown or already freed blocks,
// outstanding CoTaskMem blocks (GetId strings and PROPVARIANT texts too),
// BSTRs and message buffers, COM initialization depth other than 0, a call
// on an audio object while COM is not initialized (error-information objects
// may be used after CoUninitialize), notification registrations not undone,
// handles not closed or closed twice, waits on closed handles, threads still
// running, change handlers added and not removed, the sim's own runtime
// strings not deleted, combase.dll loaded more often than freed. Empty when
// all is well.
std::string ledger_problems();
int live_references(const std::string& object);
std::size_t outstanding_blocks();
int com_init_depth();

// ---- Message tables ---------------------------------------------------------------

void set_system_message(DWORD id, std::u16string text);
void set_ntdll_message(DWORD id, std::u16string text);
void clear_messages();

// ---- Process, command line and standard streams -------------------------------------

void set_command_line(std::u16string command_line);
// The command line that gives back exactly these arguments when split by the
// rules of the Microsoft C runtime (the program name first). The process
// starts with the one built from its real arguments.
std::u16string command_line_for(const std::vector<std::string>& args);
UINT error_mode();

// PassThrough: the process's real descriptor (GetFileType from fstat).
// File, Pipe and Console: captured output, or scripted input; GetFileType
// answers FILE_TYPE_DISK, FILE_TYPE_PIPE and FILE_TYPE_CHAR.
enum class StreamKind { PassThrough, Missing, File, Console, Pipe };
struct StreamSetup {
    StreamKind kind = StreamKind::File;
    UINT code_page = CP_UTF8;     // console output code page
    bool fail_writes = false;
    DWORD write_error = ERROR_NO_DATA;
};
// which: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE; STD_INPUT_HANDLE takes only the kind.
void set_stream(DWORD which, StreamSetup setup);

// Scripted standard input (after set_stream(STD_INPUT_HANDLE, {kind})), fed
// from the test's thread. ReadFile hands out what has arrived; with nothing
// there it waits (Pipe, Console) or reports the end (File: TRUE with 0
// bytes). After end_input a Pipe's ReadFile fails with ERROR_BROKEN_PIPE, as
// when the writer closed it; a Console's returns TRUE with 0 bytes. A read
// blocked in ReadFile ends with ERROR_OPERATION_ABORTED when
// CancelSynchronousIo names its thread.
void send_input(std::string_view bytes);
void end_input();
std::string stream_bytes(DWORD which);            // all bytes written with WriteFile
std::u16string console_text(DWORD which);         // all text written with WriteConsoleW
std::vector<std::string> stream_writes(DWORD which); // each write, as UTF-8

// Scheduling as a busy system may give it, from now until reset(): a thread
// made with CreateThread runs its routine only `start` after it was made, and
// a ReadFile on standard input begins to wait only `read` after it was called
// (until then a CancelSynchronousIo of its thread finds nothing to cancel).
void delay_threads(std::chrono::milliseconds start, std::chrono::milliseconds read = {});

// ---- Console control ------------------------------------------------------------

// A console control event (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT)
// raised on a sim thread: the handlers of SetConsoleCtrlHandler are called,
// the last added first, until one returns TRUE. With standard input passed
// through, a real SIGINT raises CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT and
// SIGTERM CTRL_CLOSE_EVENT once a handler is set; an event that no handler
// takes then ends the process by that signal, and after CTRL_CLOSE_EVENT the
// process ends when the handlers return, as the system ends it.
void raise_console_event(DWORD event);
struct ConsoleDelivery {
    DWORD event = 0;
    bool handled = false; // a handler returned TRUE
    bool operator==(const ConsoleDelivery&) const = default;
};
// The events delivered so far (after wait_for_deliveries), in order.
std::vector<ConsoleDelivery> console_deliveries();

// The process status of a fail-fast stop as the host reports it.
inline constexpr int FAIL_FAST_EXIT_STATUS = 0xC0000409 & 0xFF;

} // namespace sim
