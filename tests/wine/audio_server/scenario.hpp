// What the server answers, read from the file named by SONOQUERY_TEST_SCENARIO.
// One rule a line; blank lines and lines starting with # are skipped.
//
//   <call> [hr=XXXXXXXX] [null] [info=...] [match=HEX] [format=HEX] [closest=HEX] [count=N] [from_stage=K]
//   effect <GUID> <canSetState> <state>
//   list [category=N] [raw] [stage=K] [endpoint=UNITS]
//   chain [category=N] [mode=M] [stage=K] [types=T,...]
//   endpoint id=UNITS [name=UNITS] [state=N] [flow=N] [default=ROLE,...]
//            [form_factor=VALUE] [disable_sysfx=VALUE] [raw_supported=VALUE]
//            [format=HEX] [refuse=N,...]
//   demo
//   hold_clients
//   late_callbacks
//   endpoint_steps
//   step [wait=MS] [file=NAME] [stage=K,...] [notify=N] [gap=MS] [gone=HOW] [endpoint=UNITS] [other]
//        [property=KEY:VALUE]
//        [default=ROLE:UNITS|ROLE:none]
//   quiet
//
// <call> is one of class_object, create, get_device, activate,
// set_client_properties, get_mix_format, is_format_supported, initialize,
// get_service, get_audio_effects, enum_endpoints, get_count, item, get_id,
// get_state, open_property_store, get_value, get_default, register_effects,
// unregister_effects, register_endpoint, unregister_endpoint, and of the
// runtime class activation_factory (DllGetActivationFactory), create_capture,
// add_handler, remove_handler, get_capture_effects, get_size, get_at,
// get_effect_type. A call takes the
// first of its rules that applies (for initialize: whose match= equals the
// format's bytes, for set_client_properties: the bytes of the properties, or
// that has no match=; and whose from_stage= is at most the current stage);
// without one it succeeds, and the audio model (platform/model) decides the
// answer: whether the call is allowed in the object's state, what the endpoint
// offers and takes, and which error a call on an endpoint that went away gets.
//   hr=      the result code, hexadecimal (default 0)
//   null     a success without the out-pointer's object (or block)
//   info=    error information set with SetErrorInfo before returning:
//            system:TEXT       made by CreateErrorInfo
//            plain:TEXT        the server's own IErrorInfo
//            restricted:TEXT:RESTRICTED   the server's own object that also
//                              answers IRestrictedErrorInfo
//            TEXT is hexadecimal UTF-16 units, four digits each; an empty
//            TEXT gives a null string
//   format=  get_mix_format's block (default: the endpoint's mix format, or
//            the model's typical shared-mode format: mix_format_of)
//   closest= is_format_supported's closest match
//   count=   get_audio_effects' count (and get_size's), whatever the number of records
// effect lines are get_audio_effects' records, in order, for the list of the
// last list line before them (or, before any, the list of every category, not
// raw, stage 0). A stream of category C, raw or not, at stage S gets the
// declared list of its raw-ness with the highest stage up to S, of category C
// or of every category (C first at the same stage, then the later line);
// none: no records. A list with endpoint= is of the endpoint line with that
// id only; the others are of every endpoint line. N is the
// AUDIO_STREAM_CATEGORY value; raw is AUDCLNT_STREAMOPTIONS_RAW in the
// properties of the client's last successful SetClientProperties.
//
// chain lines are the lists of the capture processing chain that a capture
// effects manager reads: for the MediaCategory N (none: every category), the
// AudioProcessing mode M (default 0) and the stage K (default 0), the
// AudioEffectType numbers T in order (none: an empty list). The audio model
// picks the list for a manager's category, mode and the current stage. The
// class is registered in the prefix; activation_factory hr=80040154 stands
// for a system where it is not.
//
// endpoint lines are the endpoints that EnumAudioEndpoints lists (state= is
// the DEVICE_STATE, default active; flow= the EDataFlow, default capture),
// with the friendly name of their property store (none without name=) and the
// roles (console, multimedia, communications) for which GetDefaultAudioEndpoint
// answers them while they are active; the effect lists and chain lists are
// theirs. form_factor=, disable_sysfx= and raw_supported= are the values of
// PKEY_AudioEndpoint_FormFactor, PKEY_AudioEndpoint_Disable_SysFx and
// PKEY_Devices_AudioDevice_RawProcessingSupported in their property store
// (default: none, VT_EMPTY); a VALUE is empty, ui4:N, i4:N, bool:N (the
// VARIANT_BOOL's number, -1 for VARIANT_TRUE) or text:UNITS. format= is the
// endpoint's mix format (the bytes of its WAVEFORMATEX and cbSize more; the
// get_mix_format rule's format= still comes first), refuse= the
// AUDIO_STREAM_CATEGORY values whose SetClientProperties it refuses with
// E_INVALIDARG. The audio model
// answers GetValue from them (audio_model::property_value). demo adds the model's demo endpoints (audio_model/demo.hpp), with
// their own names, formats, lists, chain lists, refusals, the change while
// watched, the chain's change and the move of the communications default
// (audio_model::DefaultMove: started by GetDefaultAudioEndpoint while an
// endpoint client is registered, once per server process). With endpoint or demo
// lines, GetDevice knows only their IDs (others: 80070490); without, every ID.
// UNITS is hexadecimal UTF-16 units. hold_clients makes each registration hold
// a reference on its notification client until it is undone (without it: none).
// late_callbacks makes undoing a registration that holds a reference on its
// client (every chain handler; effects and endpoint clients with
// hold_clients) owe the client one more call after the undoing call returned,
// as a runtime event source may: OnAudioEffectsChanged, OnDeviceRemoved of the
// opened endpoint, or Invoke, made on a thread of the server at the tool's
// next release of one of the server's objects, the client released after it.
//
// step lines run in order on a thread of the server, started when the first
// effects-changed client registers or the first chain handler is added (with
// endpoint_steps or a default= step: when the first endpoint notification
// client registers, for a watch of the endpoint list or of a default). Each
// waits wait= milliseconds, then for the file NAME (in the scenario's folder)
// to exist; then other sends endpoint notifications about other endpoints and
// about properties and defaults; gone= makes the endpoint named by endpoint=
// (default: the one of the last GetDevice) go away (removed: OnDeviceRemoved;
// disabled, notpresent, unplugged: OnDeviceStateChanged with that state;
// invalidated: OnAudioEffectsChanged and the chain's event only, the
// endpoint staying active), after which every call on its clients, managers
// and registrations made before answers AUDCLNT_E_DEVICE_INVALIDATED; an
// endpoint that leaves the active state takes its capture roles with it
// (audio_model::defaults_gone: OnDefaultDeviceChanged with a null ID for each);
// then default= moves the capture default of ROLE to the endpoint UNITS, or
// to none (audio_model::move_default: OnDefaultDeviceChanged to every endpoint
// client); then (after moving to the first of the
// stage= list, with notify=0) property= gives the endpoint named by endpoint=
// (default: the one of the last GetDevice) a new value of the property KEY
// (name, form_factor, disable_sysfx, raw_supported; the name's VALUE is
// text:UNITS, or anything else for none), and every endpoint client gets
// OnPropertyValueChanged; then notify= changes: each an
// OnAudioEffectsChanged call to every registered client and the chain's event
// to every added handler, gap= milliseconds apart, each after moving to the
// next of the stage= list (in a cycle; with notify=0 the first is taken). The
// stage starts at 0.
//
// quiet keeps only the server thread's lines and problems in the trace
// (trace.hpp), for measurements.
#pragma once

#include <audio_model/model.hpp>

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
    bool scripted = false; // from a line of the scenario, not the default success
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

struct Step {
    DWORD wait_ms = 0;
    std::wstring file; // a full path; empty for none
    std::vector<int> stages;
    UINT32 notify = 0;
    DWORD gap_ms = 0;
    std::optional<audio_model::Departure> gone;
    std::optional<std::u16string> endpoint; // the one that goes away or changes; none: the last GetDevice's
    bool other = false;
    struct PropertyChange {
        PROPERTYKEY key;
        audio_model::PropertyValue value;
    };
    std::optional<PropertyChange> property;
    struct DefaultChange {
        ERole role = eConsole;
        std::optional<std::u16string> to; // none: no default
    };
    std::optional<DefaultChange> default_change;
};

// Reads the scenario file once; a file that cannot be read or a line that
// cannot be parsed is traced as a problem.
void load_scenario();

// The rule for a call; `bytes` is what initialize's match= compares with.
Rule rule_for(std::string_view call, const std::vector<unsigned char>& bytes = {});
const std::vector<Step>& scenario_steps();

int current_stage();
void set_stage(int stage);

// Whether a step changes a default.
bool steps_change_defaults();

// Whether the scenario has late_callbacks.
bool late_callbacks();
// Whether the scenario has endpoint_steps.
bool endpoint_steps();

} // namespace audio_server
