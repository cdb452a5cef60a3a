// Scripting, trace and ledger of the simulated Windows.
//
// Tests describe an audio system in a few lines, run product code against it,
// then assert on what the platform was asked (the trace) and on what is still
// held (the ledger):
//
//   sim::reset();
//   sim::add_endpoint({.id = u"{0.0.1.00000000}.{mic}", .effects = {sim::effect(AEC, true)}});
//   sim::inject(sim::Call::GetService, sim::fail(E_NOINTERFACE));
//   ... run the code under test ...
//   EXPECT_EQ(sim::ledger_problems(), "");
//
// The state is process-wide and single-threaded, like the product.
#pragma once

#include <sim/windows.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// ---- Outcomes of scripted calls ---------------------------------------------

// An error-information object that a failing call leaves on the thread (as a
// server does with SetErrorInfo before returning its failure code).
// GetDescription and GetErrorDetails hand out empty texts as null BSTRs;
// GetErrorDetails reports the failing call's code (E_FAIL for make_error_info)
// and always a capability SID, which the caller must free too.
struct ErrorInfoScript {
    std::u16string description = {};
    bool restricted = false;                    // also answers QueryInterface for IRestrictedErrorInfo
    std::u16string restricted_description = {}; // what GetErrorDetails returns as the restricted text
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

using FormatBytes = std::vector<std::uint8_t>;

struct Endpoint {
    std::u16string id = {};
    // What GetMixFormat hands out; nullopt means success with a null pointer.
    std::optional<FormatBytes> mix_format = std::nullopt;
    // Which formats Initialize accepts (and IsFormatSupported calls supported).
    // Empty: every format is accepted. Refused formats give AUDCLNT_E_UNSUPPORTED_FORMAT.
    std::function<bool(std::span<const std::uint8_t>)> accepts = {};
    // What IsFormatSupported returns as closest match for an unsupported format
    // (with S_FALSE); nullopt: none, with AUDCLNT_E_UNSUPPORTED_FORMAT.
    std::optional<FormatBytes> closest_match = std::nullopt;
    // false: GetService answers E_NOINTERFACE, as systems without effects management do.
    bool has_effects_manager = true;
    std::vector<AUDIO_EFFECT> effects = {};
    // GetAudioEffects edge cases: hand out a null array; report another count
    // (records beyond the list read as zeros).
    bool effects_null_array = false;
    std::optional<UINT32> effects_count = std::nullopt;
    // When GetAudioEffects is made to fail, still hand out an allocated array.
    bool effects_array_on_failure = false;
};

// A convenience for effect records.
AUDIO_EFFECT effect(const GUID& id, bool on, BOOL can_set_state = FALSE);
AUDIO_EFFECT effect_with_state(const GUID& id, UINT32 state);

// Format predicates for Endpoint::accepts.
std::function<bool(std::span<const std::uint8_t>)> accept_only(std::vector<FormatBytes> formats);
std::function<bool(std::span<const std::uint8_t>)> accept_none();

// Clears everything: no endpoints, no injections, empty trace and ledger, COM
// uninitialized, default message tables, captured standard streams, an empty
// command line. The process starts with the demo audio system instead (see
// install_demo_system) and pass-through standard streams.
void reset();
void add_endpoint(Endpoint endpoint);
// The endpoints that the Linux build of the tool sees by default (added to
// the current ones). The process starts with them installed.
void install_demo_system();

// The demo endpoints' IDs (capture endpoints, ASCII):
// a microphone array with echo cancellation and noise suppression on, gain
// control available (off) and one effect that has no short name; 48000 Hz
// stereo 32-bit float, extensible.
inline constexpr std::string_view DEMO_ARRAY_MICROPHONE = "{0.0.1.00000000}.{8d3c4a7e-2b1f-4e6a-9c0d-5f7e8a9b1c2d}";
// A headset microphone without effects (an empty effect list); 44100 Hz mono 16-bit PCM.
inline constexpr std::string_view DEMO_HEADSET_MICROPHONE = "{0.0.1.00000000}.{3f9e1b2c-7a4d-4c8e-b6f1-0d2e3a4b5c6d}";
// A USB microphone whose preferred format (22050 Hz, six channels) is unusable
// and that accepts only extensible 16-bit stereo at 48000 Hz; gain control on,
// noise suppression available.
inline constexpr std::string_view DEMO_USB_MICROPHONE = "{0.0.1.00000000}.{c41a7d93-5e2b-4f80-a1c6-9b8d7e6f5a43}";
// A microphone on a system without effects management (GetService: E_NOINTERFACE).
inline constexpr std::string_view DEMO_MICROPHONE_WITHOUT_EFFECTS =
    "{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}";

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
};

// The occurrence-th call (1-based, counted from this inject) of that kind returns
// the outcome instead of behaving as scripted:
// - a failure code: the call fails with it, its out-pointers null;
// - null_out: the call returns that code with its out-pointer null;
// - a success code: the call does its work and returns that code; Initialize
//   then accepts any format, GetDevice with an unknown ID gives a null device,
//   and IsFormatSupported also hands out the endpoint's closest match.
// With error_info the call puts a new error-information object on the thread
// (as SetErrorInfo does) before it returns.
void inject(Call call, Outcome outcome, int occurrence = 1);

// The UTF-16 units of the ID that the last GetDevice call received, without
// its terminator.
std::u16string last_device_id();

// Creates an error-information object (one reference, owned by the caller).
IErrorInfo* make_error_info(const ErrorInfoScript& script);

// ---- Trace --------------------------------------------------------------------------

// One platform call. Objects are named by kind and creation order:
// "enumerator#1", "device#1", "client#1", "manager#1", "errorinfo#1".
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
// LoadLibraryExA 1 or 0. Arguments are short texts, for example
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
// outstanding CoTaskMem blocks, BSTRs and message buffers, COM initialization
// depth other than 0, a call on an audio object while COM is not initialized
// (error-information objects may be used after CoUninitialize). Empty when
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

enum class StreamKind { PassThrough, Missing, File, Console };
struct StreamSetup {
    StreamKind kind = StreamKind::File;
    UINT code_page = CP_UTF8;     // console output code page
    bool fail_writes = false;
    DWORD write_error = ERROR_NO_DATA;
};
// which: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
void set_stream(DWORD which, StreamSetup setup);
std::string stream_bytes(DWORD which);            // all bytes written with WriteFile
std::u16string console_text(DWORD which);         // all text written with WriteConsoleW
std::vector<std::string> stream_writes(DWORD which); // each write, as UTF-8

// The process status of a fail-fast stop as the host reports it.
inline constexpr int FAIL_FAST_EXIT_STATUS = 0xC0000409 & 0xFF;

} // namespace sim
