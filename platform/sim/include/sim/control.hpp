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
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// ---- Outcomes of scripted calls ---------------------------------------------

// An error-information object that a failing call leaves on the thread (as a
// server does with SetErrorInfo before returning its failure code).
struct ErrorInfoSpec {
    std::u16string description;
    bool restricted = false;               // also answers QueryInterface for IRestrictedErrorInfo
    std::u16string restricted_description; // what GetErrorDetails returns as the restricted text
};

struct Outcome {
    HRESULT hr = S_OK;
    bool null_out = false;                  // success code, but the out-pointer stays null
    std::optional<ErrorInfoSpec> error_info;
};

Outcome succeed(HRESULT hr = S_OK);
Outcome fail(HRESULT hr);
Outcome fail(HRESULT hr, ErrorInfoSpec info);
Outcome null_out(HRESULT hr = S_OK);

// ---- The audio system ---------------------------------------------------------

using FormatBytes = std::vector<std::uint8_t>;

struct Endpoint {
    std::u16string id;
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
    // GetAudioEffects edge cases: hand out a null array; report another count.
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
// The endpoints that the Linux build of the tool sees by default.
void install_demo_system();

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

// The occurrence-th call (1-based) of that kind returns the outcome instead of
// behaving as scripted. A failure with error_info sets it on the thread first.
void inject(Call call, Outcome outcome, int occurrence = 1);

// Creates an error-information object (one reference, owned by the caller).
IErrorInfo* make_error_info(const ErrorInfoSpec& spec);

// ---- Trace --------------------------------------------------------------------------

// One platform call. Objects are named by kind and creation order:
// "enumerator#1", "device#1", "client#1", "manager#1", "errorinfo#1".
struct Event {
    std::string call;   // "CoInitializeEx", "IAudioClient::Initialize", "Release", "CoTaskMemFree", ...
    std::string object; // the object called, "" for free functions
    std::string args;   // the arguments that matter, as text
    HRESULT result = S_OK; // for AddRef/Release: the new reference count
};

const std::vector<Event>& trace();
// One line per event: "client#1 IAudioClient::Initialize(...) -> 0x00000000".
std::vector<std::string> trace_lines();
// Only the named calls, e.g. calls_named({"Release", "CoTaskMemFree", "CoUninitialize"}).
std::vector<std::string> trace_lines_of(std::initializer_list<std::string_view> calls);
void clear_trace();

// ---- Ledger -------------------------------------------------------------------------

// Everything that is wrong now: live references (object and count), releases
// below zero, frees of unknown or already freed blocks, outstanding CoTaskMem
// blocks and BSTRs, COM initialization depth other than 0, a call after the
// final CoUninitialize. Empty when all is well.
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
UINT error_mode();

enum class StreamKind { PassThrough, Missing, File, Console };
struct StreamSpec {
    StreamKind kind = StreamKind::File;
    UINT code_page = CP_UTF8;     // console output code page
    bool fail_writes = false;
    DWORD write_error = ERROR_NO_DATA;
};
// which: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
void set_stream(DWORD which, StreamSpec spec);
std::string stream_bytes(DWORD which);            // all bytes written with WriteFile
std::u16string console_text(DWORD which);         // all text written with WriteConsoleW
std::vector<std::string> stream_writes(DWORD which); // each write, as UTF-8

// The process status of a fail-fast stop as the host reports it.
inline constexpr int FAIL_FAST_EXIT_STATUS = 0xC0000409 & 0xFF;

} // namespace sim
