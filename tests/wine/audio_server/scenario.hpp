// What the server answers, read from the file named by SONOQUERY_TEST_SCENARIO.
// One rule a line; blank lines and lines starting with # are skipped.
//
//   <call> [hr=XXXXXXXX] [null] [info=...] [match=HEX] [format=HEX] [closest=HEX] [count=N] [from_stage=K]
//   effect <GUID> <canSetState> <state>
//   list [category=N] [raw] [stage=K]
//   endpoint id=UNITS [name=UNITS] [state=N] [default=ROLE,...]
//   step [wait=MS] [file=NAME] [stage=K,...] [notify=N] [gap=MS] [gone=HOW] [other]
//   quiet
//
// <call> is one of class_object, create, get_device, activate,
// set_client_properties, get_mix_format, is_format_supported, initialize,
// get_service, get_audio_effects, enum_endpoints, get_count, item, get_id,
// get_state, open_property_store, get_value, get_default, register_effects,
// unregister_effects, register_endpoint, unregister_endpoint. A call takes the
// first of its rules that applies (for initialize: whose match= equals the
// format's bytes, for set_client_properties: the bytes of the properties, or
// that has no match=; and whose from_stage= is at most the current stage);
// without one it succeeds.
//   hr=      the result code, hexadecimal (default 0)
//   null     a success without the out-pointer's object (or block)
//   info=    error information set with SetErrorInfo before returning:
//            system:TEXT       made by CreateErrorInfo
//            plain:TEXT        the server's own IErrorInfo
//            restricted:TEXT:RESTRICTED   the server's own object that also
//                              answers IRestrictedErrorInfo
//            TEXT is hexadecimal UTF-16 units, four digits each; an empty
//            TEXT gives a null string
//   format=  get_mix_format's block (default: 48000 Hz stereo 32-bit float,
//            extensible)
//   closest= is_format_supported's closest match
//   count=   get_audio_effects' count, whatever the number of records
// effect lines are get_audio_effects' records, in order, for the list of the
// last list line before them (or, before any, the list of every category, not
// raw, stage 0). A stream of category C, raw or not, at stage S gets the
// declared list of its raw-ness with the highest stage up to S, of category C
// or of every category (C first at the same stage, then the later line);
// none: no records. N is the
// AUDIO_STREAM_CATEGORY value; raw is AUDCLNT_STREAMOPTIONS_RAW in the
// properties of the client's last successful SetClientProperties.
//
// endpoint lines are the endpoints that EnumAudioEndpoints lists (state= is
// the DEVICE_STATE, default active), with the friendly name of their property
// store (none without name=) and the roles (console, multimedia,
// communications) for which GetDefaultAudioEndpoint answers them. With
// endpoint lines, GetDevice knows only their IDs (others: 80070490); without,
// every ID. UNITS is hexadecimal UTF-16 units.
//
// step lines run in order on a thread of the server, started when the first
// effects-changed client registers. Each waits wait= milliseconds, then for
// the file NAME (in the scenario's folder) to exist; then other sends
// endpoint notifications about other endpoints and about properties and
// defaults; gone= makes the endpoint of the last GetDevice go away (removed:
// OnDeviceRemoved; disabled, notpresent, unplugged: OnDeviceStateChanged with
// that state; invalidated: OnAudioEffectsChanged only), after which its
// Activate and GetAudioEffects answer AUDCLNT_E_DEVICE_INVALIDATED; then
// notify= OnAudioEffectsChanged calls go to every registered client, gap=
// milliseconds apart, each after moving to the next of the stage= list (in a
// cycle; with notify=0 the first is taken). The stage starts at 0.
//
// quiet keeps only the server thread's lines and problems in the trace
// (trace.hpp), for measurements.
#pragma once

#include <platform/win.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio_server {

struct ErrorInfoScript {
    enum class Kind { System, Plain, Restricted };
    Kind kind = Kind::Plain;
    std::wstring description;
    std::wstring restricted_description;
};

struct Rule {
    std::string call;
    HRESULT hr = S_OK;
    bool null = false;
    std::optional<ErrorInfoScript> info;
    std::optional<std::vector<unsigned char>> match;
    std::optional<std::vector<unsigned char>> format;
    std::optional<std::vector<unsigned char>> closest;
    std::optional<UINT32> count;
    int from_stage = 0;

    // Whether the call hands out its object or block.
    bool hands_out() const { return SUCCEEDED(hr) && !null; }
};

struct Endpoint {
    std::wstring id;
    std::optional<std::wstring> name;
    DWORD state = DEVICE_STATE_ACTIVE;
    std::vector<ERole> default_for;
};

enum class Gone { Removed, Disabled, NotPresent, Unplugged, Invalidated };

struct Step {
    DWORD wait_ms = 0;
    std::wstring file; // a full path; empty for none
    std::vector<int> stages;
    UINT32 notify = 0;
    DWORD gap_ms = 0;
    std::optional<Gone> gone;
    bool other = false;
};

// Reads the scenario file once; a file that cannot be read or a line that
// cannot be parsed is traced as a problem.
void load_scenario();

// The rule for a call; `bytes` is what initialize's match= compares with.
Rule rule_for(std::string_view call, const std::vector<unsigned char>& bytes = {});
// The records of a stream at the current stage.
const std::vector<AUDIO_EFFECT>& scenario_effects(AUDIO_STREAM_CATEGORY category, bool raw);
const std::vector<Endpoint>& scenario_endpoints();
const std::vector<Step>& scenario_steps();

int current_stage();
void set_stage(int stage);

} // namespace audio_server
