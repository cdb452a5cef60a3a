// Whole runs of `sonowatch --once` (the stream query) of an endpoint's ID or
// of a role's default (`--default ROLE`, the endpoint the default of fuzzed
// roles), and of `sonowatch --endpoints --once` and `--list` (the listing with
// the endpoint's facts of fuzzed property values: any of their types, any
// number), in process against a fuzzed simulated audio system: endpoints with
// and without a stream effects manager, fuzzed effect lists and capture
// effects chains (any effect type number, lists by media category and mode),
// the runtime and the chain's class present or not, injected outcomes along
// both sources, and a fuzzed category, raw request and source. Every run must
// leave the ledger clean and end in one of the documented ways: status 0 with
// one effects line from a source the choice allows (a line of the chain
// naming exactly the types the platform handed out; of a role's default only
// when the endpoint is that default), or status 1 with nothing on standard
// output and one error line (without a default, the one that says so).
#include "oracle.hpp"
#include "sonowatch_inputs.hpp"

#include <entry.hpp>

#include <sim/control.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t CODES[] = {
    0x00000000, 0x00000001, 0x80004005, 0x80004002, 0x80004003, 0x8007000E, 0x80070057, 0x88890004,
    0x80040154, 0x8007007E, 0x8007007F, 0x8000000B, 0x80070490, 0x80010106,
};

HRESULT code(oracle::Input& in) {
    const std::uint8_t pick = in.byte();
    return static_cast<HRESULT>(pick < 224 ? CODES[pick % std::size(CODES)] : in.u32());
}

using sonowatch_inputs::CATEGORIES;
using sonowatch_inputs::property_value;
using sonowatch_inputs::ROLES;
using sonowatch_inputs::SOURCES;

constexpr char16_t MIC[] = u"{0.0.1.00000000}.{mic}";

// An effect type number: mostly one of the enumeration's, sometimes any.
std::int32_t type_number(oracle::Input& in) {
    const std::uint8_t pick = in.byte();
    return pick < 224 ? static_cast<std::int32_t>(pick % 24) : static_cast<std::int32_t>(in.u32());
}

audio_model::Endpoint endpoint(oracle::Input& in) {
    audio_model::Endpoint e;
    e.id = MIC;
    e.flow = in.byte() < 16 ? eRender : eCapture;
    e.has_effects_manager = in.flag();
    std::vector<AUDIO_EFFECT> effects(in.below(4));
    for (auto& record : effects) record = oracle::effect_record(in);
    e.lists = {{.effects = std::move(effects)}};
    for (std::size_t n = in.below(4); n-- > 0;) {
        audio_model::ChainList list;
        const std::size_t category = in.below(10); // 8 and 9: every category
        if (category < 8) list.category = static_cast<std::int32_t>(category);
        list.mode = in.flag() ? 1 : 0;
        list.types.resize(in.below(6));
        for (auto& type : list.types) type = type_number(in);
        e.chain.push_back(std::move(list));
    }
    return e;
}

// The calls a run of --once makes, as the simulated Windows names them for injection.
constexpr sim::Call CALLS[] = {
    sim::Call::CoCreateInstance,      sim::Call::GetDevice,           sim::Call::GetDataFlow,
    sim::Call::Activate,              sim::Call::SetClientProperties, sim::Call::Initialize,
    sim::Call::GetService,            sim::Call::GetAudioEffects,     sim::Call::GetId,
    sim::Call::LoadRuntimeModule,     sim::Call::GetProcAddress,      sim::Call::CreateStringReference,
    sim::Call::RoGetActivationFactory, sim::Call::CreateCaptureEffectsManager,
    sim::Call::GetAudioCaptureEffects, sim::Call::VectorGetSize,      sim::Call::VectorGetAt,
    sim::Call::GetAudioEffectType,    sim::Call::GetDefaultAudioEndpoint,
};

// Injects an outcome. A call that succeeds without writing its value leaves
// the caller's zero, while the trace still shows the object's own value:
// `unwritten` collects those calls.
void inject(oracle::Input& in, std::vector<sim::Call>& unwritten) {
    const sim::Call call = CALLS[in.below(std::size(CALLS))];
    sim::Outcome outcome;
    outcome.hr = code(in);
    outcome.null_out = in.byte() < 64;
    sim::inject(call, outcome, 1 + static_cast<int>(in.below(3)));
    if (outcome.null_out && SUCCEEDED(outcome.hr)) unwritten.push_back(call);
}

// The GUID text that later builds give an effect type number (1 to 19: their
// first 32 bits run from 6F64ADBE on), or none.
std::optional<GUID> type_guid(std::int32_t type) {
    if (type < 1 || type > 19) return std::nullopt;
    return GUID{0x6F64ADBDu + static_cast<std::uint32_t>(type), 0x8211, 0x11E2,
                {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}

std::string guid_text(const GUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

// The effect type numbers the platform handed out, in order, from the trace.
std::vector<std::int32_t> types_handed_out() {
    std::vector<std::int32_t> types;
    for (const std::string& line : sim::trace_lines_of({"get_AudioEffectType"})) {
        const auto from = line.find("(-> ");
        const auto to = line.find(')', from);
        const std::string value = line.substr(from + 4, to - from - 4);
        types.push_back(static_cast<std::int32_t>(std::stoll(value)));
    }
    return types;
}

// The line's "active", "available" and "effects" for the chain's types.
std::string expected_chain_tail(const std::vector<std::int32_t>& types) {
    std::string names;
    std::string effects;
    for (const std::int32_t type : types) {
        const auto id = type_guid(type);
        const char* name = id ? oracle::line_name_of(*id) : nullptr;
        if (name) names += std::string(names.empty() ? "" : ",") + "\"" + name + "\"";
        if (!effects.empty()) effects += ',';
        effects += "{\"id\":" + (id ? "\"" + guid_text(*id) + "\"" : std::string("null")) + ",\"name\":" +
                   (name ? "\"" + std::string(name) + "\"" : std::string("null")) +
                   ",\"state\":\"on\",\"can_set_state\":false}";
    }
    return "\"active\":[" + names + "],\"available\":[" + names + "],\"effects\":[" + effects + "]}\n";
}

void check(bool holds, const std::string& what) {
    if (holds) return;
    for (const std::string& line : sim::trace_lines()) std::fprintf(stderr, "  %s\n", line.c_str());
    oracle::fail(what);
}

// The size of the list the platform handed out, from the trace.
std::size_t list_size() {
    const auto sizes = sim::trace_lines_of({"get_Size"});
    if (sizes.size() != 1) return sizes.size() * 1000; // one list per run, never a size of its own
    const auto from = sizes[0].find("(-> ");
    return static_cast<std::size_t>(std::stoull(sizes[0].substr(from + 4)));
}

bool stream_answered_no_interface() {
    const auto answers = sim::trace_lines_of({"GetService"});
    return !answers.empty() && answers.back().ends_with("-> 0x80004002");
}

oracle::FactValue fact(const audio_model::PropertyValue& value) {
    return {.type = value.type, .number = value.number};
}

// The run of --endpoints --once or --list: the endpoint (if any) with fuzzed
// facts and GetValue's outcomes injected, checked against the oracle's facts.
int check_listing(oracle::Input& in, std::optional<audio_model::Endpoint> mic, std::vector<sim::Call>& unwritten) {
    const auto values = std::array{property_value(in), property_value(in), property_value(in)};
    if (mic) {
        mic->form_factor = values[0];
        mic->disable_sysfx = values[1];
        mic->raw_processing_supported = values[2];
        sim::add_endpoint(*mic);
    }
    // GetValue's outcomes: the name's read (1) and the three facts' (2 to 4).
    std::array<std::optional<sim::Outcome>, 5> value_outcomes;
    for (std::size_t n = in.below(3); n-- > 0;) {
        const std::size_t occurrence = 1 + in.below(4);
        sim::Outcome outcome{.hr = code(in), .null_out = in.byte() < 64};
        if (!value_outcomes[occurrence]) {
            value_outcomes[occurrence] = outcome;
            sim::inject(sim::Call::GetValue, outcome, static_cast<int>(occurrence));
        }
    }
    const bool endpoints = in.flag();
    sim::set_command_line(sim::command_line_for(endpoints ? std::vector<std::string>{"sonowatch", "--endpoints", "--once"}
                                                          : std::vector<std::string>{"sonowatch", "--list"}));

    const int status = sonowatch::run();
    const std::string out = sim::stream_bytes(STD_OUTPUT_HANDLE);
    const std::string err = sim::stream_bytes(STD_ERROR_HANDLE);
    const std::string what = std::string(endpoints ? "--endpoints --once" : "--list") + ", status " +
                             std::to_string(status) + "\n  stdout \"" + out + "\"\n  stderr \"" + err + "\"";
    const std::string problems = sim::ledger_problems();
    check(problems.empty(), what + "\n  ledger:\n" + problems);
    if (status == 1) {
        check(out.empty() && err.starts_with("error: ") && err.find('\n') == err.size() - 1, what + ": one error line");
        return 0;
    }
    check(status == 0 && err.empty(), what + ": status");
    const bool listed = mic && mic->flow == eCapture;
    std::string object;
    if (listed) {
        // An injected outcome of a fact's read: a failure is unreadable, a success without a value is VT_EMPTY.
        std::array<oracle::FactValue, 3> facts = {fact(values[0]), fact(values[1]), fact(values[2])};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& injected = value_outcomes[i + 2];
            if (injected && FAILED(injected->hr)) facts[i].readable = false;
            else if (injected && injected->null_out) facts[i] = {};
        }
        object = "{\"id\":\"{0.0.1.00000000}.{mic}\",\"name\":\"\",\"default_for\":[]," +
                 oracle::expected_facts(facts[0], facts[1], facts[2]) + "}";
    }
    const bool unknown_ids = !std::ranges::all_of(unwritten, [](sim::Call call) { return call != sim::Call::GetId; });
    if (!unknown_ids) {
        const std::string expected = endpoints ? "{\"endpoints\":[" + object + "]}\n" : (listed ? object + "\n" : "");
        check(out == expected, what + ": expected " + expected);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    sim::reset();
    sim::clear_messages();

    std::optional<audio_model::Endpoint> mic;
    if (in.byte() >= 16) mic = endpoint(in);
    sim::set_runtime_module_present(in.byte() >= 16);

    sim::set_chain_class_registered(in.byte() >= 16);
    std::vector<sim::Call> unwritten;
    for (std::size_t n = in.below(4); n-- > 0;) inject(in, unwritten);
    const auto written = [&](sim::Call call) { return std::ranges::find(unwritten, call) == unwritten.end(); };

    const std::string category = CATEGORIES[in.below(std::size(CATEGORIES))];
    const std::string source = SOURCES[in.below(std::size(SOURCES))];

    std::vector<std::string> args = {"sonowatch", "--once", "--category", category, "--source", source};
    if (in.flag()) args.push_back("--raw");
    // The listing instead of the stream query, for inputs that ask for it after all of the above.
    if (in.byte() >= 224) return check_listing(in, mic, unwritten);
    // A role's default instead of the ID, last, so that the inputs of runs of an ID keep their meaning.
    const std::uint8_t role = in.byte();
    const bool of_default = role < 96;
    const bool made_default = mic && of_default && in.flag();
    // Only a capture endpoint is a capture default.
    const bool is_default = made_default && mic->flow == eCapture;
    if (made_default) mic->default_for = {static_cast<ERole>(role % 3)};
    if (mic) sim::add_endpoint(*mic);
    if (of_default) args.insert(args.end(), {"--default", ROLES[role % 3]});
    else args.insert(args.end(), {"--", "{0.0.1.00000000}.{mic}"});
    sim::set_command_line(sim::command_line_for(args));

    const int status = sonowatch::run();
    const std::string out = sim::stream_bytes(STD_OUTPUT_HANDLE);
    const std::string err = sim::stream_bytes(STD_ERROR_HANDLE);
    const std::string what = "--category " + category + " --source " + source +
                             (of_default ? std::string(" --default ") + ROLES[role % 3] : std::string()) + ", status " +
                             std::to_string(status) +
                             "\n  stdout \"" + out + "\"\n  stderr \"" + err + "\"";

    const std::string problems = sim::ledger_problems();
    check(problems.empty(), what + "\n  ledger:\n" + problems);
    check(status == 0 || status == 1, what + ": exit status");
    if (status == 0) {
        check(err.empty(), what + ": standard error after success");
        check(out.starts_with("{\"endpoint\":\"{0.0.1.00000000}.{mic}\",\"category\":\"" + category + "\""),
              what + ": the line's stream");
        check(out.find('\n') == out.size() - 1, what + ": one line");
        if (of_default) check(is_default, what + ": a line of a default that is not there");
        const bool chain = out.contains(",\"source\":\"chain\",");
        check(chain || out.contains(",\"source\":\"stream\","), what + ": the line's source");
        if (source == "stream") check(!chain, what + ": the chain under --source stream");
        if (source == "chain") check(chain, what + ": the stream under --source chain");
        if (source == "auto" && chain) check(stream_answered_no_interface(), what + ": the chain, yet the stream had an effects manager");
        if (chain && written(sim::Call::VectorGetSize))
            check(types_handed_out().size() == list_size(), what + ": every item of the list read once");
        if (chain && written(sim::Call::GetAudioEffectType)) {
            const std::string tail = expected_chain_tail(types_handed_out());
            check(out.ends_with(tail), what + ": the chain's records, expected " + tail);
        }
        return 0;
    }
    check(out.empty(), what + ": standard output after failure");
    check(sim::stream_writes(STD_ERROR_HANDLE).size() == 1, what + ": one write to standard error");
    check(err.starts_with("error: ") && err.ends_with("\n") && err.find('\n') == err.size() - 1,
          what + ": one error line");
    // Without a default (GetDefaultAudioEndpoint's E_NOTFOUND, as the system or an injection answers) that error, and only then.
    const bool no_default = err == "error: no default capture endpoint for role " + std::string(ROLES[role % 3]) + "\n";
    const auto asked = sim::trace_lines_of({"GetDefaultAudioEndpoint"});
    const bool none_answered = !asked.empty() && asked.back().ends_with("-> 0x80070490");
    check(no_default == (of_default && none_answered), what + ": the error of no default");
    return 0;
}
