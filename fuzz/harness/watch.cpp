// Whole watches of sonowatch (`--endpoints`, `--default ROLE` with a fuzzed
// category, raw request and source, or an endpoint's ID) in process against a
// fuzzed simulated audio system of one to four capture endpoints (IDs, names,
// states, default roles, facts as property values of any type, effect lists
// and capture effects chains), while a fuzzed script of changes happens:
// properties, defaults, invalidations, states, removals, arrivals, effect
// lists, chains and bursts of notifications; then standard input ends. What
// must hold does not depend on timing: the run ends, with status 0 and nothing
// on standard error or status 1 and one error line; every line is of the
// command's kind (the endpoint list; an effects line of one of the system's
// endpoints, of the watched one for an ID; or, for a default, the null line);
// no line repeats the one before unless the default moved to an endpoint; the first
// line of --endpoints lists the system as set up; the ledger is clean and no
// registration is left.
#include "oracle.hpp"
#include "sonowatch_inputs.hpp"

#include <entry.hpp>

#include <audio_model/published.hpp>
#include <sim/control.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using sonowatch_inputs::CATEGORIES;
using sonowatch_inputs::property_value;
using sonowatch_inputs::ROLES;
using sonowatch_inputs::SOURCES;

// The endpoints a system may hold (and gain), and the names they may have.
constexpr const char* IDS[] = {"{0.0.1.00000000}.{mic-a}", "{0.0.1.00000000}.{mic-b}", "{0.0.1.00000000}.{usb}",
                               "{0.0.1.00000000}.{headset}", "{0.0.1.00000000}.{array}", "{0.0.1.00000000}.{x}"};
constexpr const char* NAMES[] = {"Mic", "USB Microphone", "Headset", "Mic 2", "x"};

// The instruments' copy of the published property keys.
constexpr PROPERTYKEY FRIENDLY_NAME = audio_model::published::PKEY_Device_FriendlyName;
constexpr PROPERTYKEY FORM_FACTOR = audio_model::published::PKEY_AudioEndpoint_FormFactor;
constexpr PROPERTYKEY DISABLE_SYSFX = audio_model::published::PKEY_AudioEndpoint_Disable_SysFx;
constexpr PROPERTYKEY RAW_SUPPORTED = audio_model::published::PKEY_Devices_AudioDevice_RawProcessingSupported;

constexpr DWORD STATES[] = {DEVICE_STATE_ACTIVE, DEVICE_STATE_DISABLED, DEVICE_STATE_NOTPRESENT, DEVICE_STATE_UNPLUGGED};

std::u16string wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

std::vector<AUDIO_EFFECT> effects(oracle::Input& in) {
    std::vector<AUDIO_EFFECT> records(in.below(4));
    for (auto& record : records) record = oracle::effect_record(in);
    return records;
}

std::vector<audio_model::ChainList> chain(oracle::Input& in) {
    std::vector<audio_model::ChainList> lists(in.below(3));
    for (auto& list : lists) {
        const std::size_t category = in.below(10); // 8 and 9: every category
        if (category < 8) list.category = static_cast<std::int32_t>(category);
        list.mode = in.flag() ? 1 : 0;
        list.types.resize(in.below(4));
        for (auto& type : list.types) type = static_cast<std::int32_t>(in.below(24));
    }
    return lists;
}

struct Made {
    audio_model::Endpoint endpoint;
    std::optional<std::size_t> name; // index into NAMES
};

Made endpoint(oracle::Input& in, std::size_t id) {
    Made made;
    audio_model::Endpoint& e = made.endpoint;
    e.id = wide(IDS[id]);
    if (const std::size_t name = in.below(std::size(NAMES) + 1); name < std::size(NAMES)) {
        made.name = name;
        e.name = wide(NAMES[name]);
    }
    const std::uint8_t state = in.byte();
    e.state = state < 192 ? DEVICE_STATE_ACTIVE : STATES[state % std::size(STATES)];
    e.form_factor = property_value(in);
    e.disable_sysfx = property_value(in);
    e.raw_processing_supported = property_value(in);
    e.has_effects_manager = in.byte() >= 48;
    e.lists = {{.effects = effects(in)}};
    e.chain = chain(in);
    return made;
}

oracle::FactValue fact(const audio_model::PropertyValue& value) { return {.type = value.type, .number = value.number}; }

// The --endpoints line of the system as set up: its active endpoints in order.
std::string expected_endpoints_line(const std::vector<Made>& system) {
    std::string objects;
    for (const Made& made : system) {
        const audio_model::Endpoint& e = made.endpoint;
        if (e.state != DEVICE_STATE_ACTIVE) continue;
        std::string roles;
        for (std::size_t role = 0; role < 3; ++role)
            if (std::ranges::find(e.default_for, static_cast<ERole>(role)) != e.default_for.end())
                roles += std::string(roles.empty() ? "" : ",") + "\"" + ROLES[role] + "\"";
        objects += std::string(objects.empty() ? "" : ",") + "{\"id\":\"" + oracle::utf16_to_utf8_lossy(e.id) +
                   "\",\"name\":\"" + (made.name ? NAMES[*made.name] : "") + "\",\"default_for\":[" + roles + "]," +
                   oracle::expected_facts(fact(e.form_factor), fact(e.disable_sysfx), fact(e.raw_processing_supported)) +
                   "}";
    }
    return "{\"endpoints\":[" + objects + "]}\n";
}

// The kinds of line, member by member in order.
const std::string ENDPOINT_OBJECT =
    R"re(\{"id":"[^"]*","name":"[^"]*","default_for":\[[^\]]*\],"form_factor":("[a-z_]+"|[0-9]+|null),)re"
    R"re("enhancements":(true|false|null),"raw_supported":(true|false|null)\})re";
const std::regex ENDPOINTS_LINE(R"re(\{"endpoints":\[()re" + ENDPOINT_OBJECT + "(," + ENDPOINT_OBJECT + R"re()*)?\]\}\n)re");
const std::regex EFFECTS_LINE(
    R"re(\{"endpoint":"([^"]*)","category":"([a-z_]+)","raw":(true|false),"source":"(stream|chain)",)re"
    R"re("active":\[[^\]]*\],"available":\[[^\]]*\],"effects":\[[^\]]*\]\}\n)re");

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// What the script did, as far as the oracle needs it.
struct Script {
    bool moved_default_to_endpoint = false;
    std::string steps;
};

// The endpoints in the system now (not removed), by index into IDS.
struct Present {
    std::vector<std::size_t> ids;
    bool has(std::size_t id) const { return std::ranges::find(ids, id) != ids.end(); }
    std::optional<std::size_t> pick(oracle::Input& in) const {
        if (ids.empty()) return std::nullopt;
        return ids[in.below(ids.size())];
    }
};

void step(oracle::Input& in, Present& present, Script& script) {
    const std::size_t kind = in.below(9);
    const auto target = present.pick(in);
    const std::u16string id = target ? wide(IDS[*target]) : u"";
    const auto note = [&](const std::string& what) {
        script.steps += "  " + what + (target ? std::string(" ") + IDS[*target] : std::string()) + "\n";
    };
    switch (kind) {
    case 0: {
        if (!target) return;
        constexpr const PROPERTYKEY* KEYS[] = {&FORM_FACTOR, &DISABLE_SYSFX, &RAW_SUPPORTED};
        const std::size_t key = in.below(4);
        note("change_property " + std::to_string(key));
        if (key == 3) sim::change_property(id, FRIENDLY_NAME, audio_model::text_value(wide(NAMES[in.below(std::size(NAMES))])));
        else sim::change_property(id, *KEYS[key], property_value(in));
        return;
    }
    case 1: {
        const auto role = static_cast<ERole>(in.below(3));
        const bool to_none = !target || in.byte() < 64;
        script.steps += std::string("  set_default ") + ROLES[role] + " " + (to_none ? "none" : IDS[*target]) + "\n";
        if (to_none) {
            sim::set_default(role, std::nullopt);
        } else {
            script.moved_default_to_endpoint = true;
            sim::set_default(role, id);
        }
        return;
    }
    case 2:
        if (!target) return;
        note("invalidate_endpoint");
        sim::invalidate_endpoint(id);
        return;
    case 3: {
        if (!target) return;
        const DWORD state = STATES[in.below(std::size(STATES))];
        note("set_endpoint_state " + std::to_string(state));
        sim::set_endpoint_state(id, state);
        return;
    }
    case 4:
        if (!target) return;
        note("remove_endpoint");
        sim::remove_endpoint(id);
        std::erase(present.ids, *target);
        return;
    case 5: {
        const std::size_t arriving = in.below(std::size(IDS));
        if (present.has(arriving)) return;
        script.steps += std::string("  connect_endpoint ") + IDS[arriving] + "\n";
        sim::connect_endpoint(endpoint(in, arriving).endpoint);
        present.ids.push_back(arriving);
        return;
    }
    case 6: {
        if (!target) return;
        note("change_endpoint");
        const std::vector<AUDIO_EFFECT> records = effects(in);
        sim::change_endpoint(id, [&](audio_model::Endpoint& e) { e.lists = {{.effects = records}}; }, in.flag());
        return;
    }
    case 7:
        if (!target) return;
        note("notify_effects_changed");
        sim::notify_effects_changed(id, 1 + static_cast<int>(in.below(4)));
        return;
    default: {
        if (!target) return;
        note("change_chain");
        const std::vector<audio_model::ChainList> lists = chain(in);
        sim::change_chain(id, [&](audio_model::Endpoint& e) { e.chain = lists; }, in.flag());
        return;
    }
    }
}

template <class Condition>
bool eventually(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms))
        if (condition()) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    sim::reset();
    sim::clear_messages();
    sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});

    // The system: one to four endpoints, each role the default of one active endpoint or of none.
    std::vector<Made> system;
    Present present;
    for (std::size_t n = 1 + in.below(4); n-- > 0;) {
        const std::size_t id = in.below(std::size(IDS));
        if (present.has(id)) continue;
        system.push_back(endpoint(in, id));
        present.ids.push_back(id);
    }
    for (std::size_t role = 0; role < 3; ++role) {
        const std::size_t pick = in.below(system.size() + 1); // the last: none
        if (pick < system.size() && system[pick].endpoint.state == DEVICE_STATE_ACTIVE)
            system[pick].endpoint.default_for.push_back(static_cast<ERole>(role));
    }
    for (const Made& made : system) sim::add_endpoint(made.endpoint);

    // The command.
    const std::size_t command = in.below(3);
    const std::string category = CATEGORIES[in.below(std::size(CATEGORIES))];
    std::vector<std::string> args = {"sonowatch"};
    std::string watched;
    if (command == 0) {
        args.push_back("--endpoints");
    } else {
        args.insert(args.end(), {"--category", category, "--source", SOURCES[in.below(std::size(SOURCES))]});
        if (in.flag()) args.push_back("--raw");
        if (command == 1) {
            args.insert(args.end(), {"--default", ROLES[in.below(3)]});
        } else {
            watched = IDS[present.ids[in.below(present.ids.size())]];
            args.insert(args.end(), {"--", watched});
        }
    }
    std::string what;
    for (const std::string& arg : args) what += arg + " ";

    sim::set_command_line(sim::command_line_for(args));
    std::atomic<int> status{-1};
    std::thread tool([&] { status = sonowatch::run(); });
    const auto hang = [&](const std::string& when) {
        for (const std::string& line : sim::trace_lines()) std::fprintf(stderr, "  %s\n", line.c_str());
        oracle::fail(what + ": the run did not end " + when);
    };
    // The script begins once the first line is out (or the run is over), so that the first line is of the system as set up.
    if (!eventually([&] { return status != -1 || !sim::stream_writes(STD_OUTPUT_HANDLE).empty(); }))
        hang("nor print a line");

    Script script;
    for (std::size_t n = in.below(7); n-- > 0;) {
        step(in, present, script);
        if (!sim::wait_for_deliveries()) hang("its deliveries");
    }
    sim::end_input();
    if (!eventually([&] { return status != -1; })) hang("after its standard input ended");
    tool.join();
    const bool delivered = sim::wait_for_deliveries();

    const std::string out = sim::stream_bytes(STD_OUTPUT_HANDLE);
    const std::string err = sim::stream_bytes(STD_ERROR_HANDLE);
    what += "\n" + script.steps + "  status " + std::to_string(status) + "\n  stdout \"" + out + "\"\n  stderr \"" + err + "\"";
    const auto check = [&](bool holds, const std::string& fault) {
        if (holds) return;
        for (const std::string& line : sim::trace_lines()) std::fprintf(stderr, "  %s\n", line.c_str());
        oracle::fail(what + "\n  " + fault);
    };

    check(delivered, "the deliveries after the run did not end");
    const std::string problems = sim::ledger_problems();
    check(problems.empty(), "ledger:\n" + problems);
    check(sim::effects_registrations() == 0 && sim::endpoint_registrations() == 0 && sim::chain_handlers() == 0,
          "a registration left");
    check(status == 0 || status == 1, "exit status");
    if (status == 0) check(err.empty(), "standard error after success");
    else check(err.starts_with("error: ") && err.find('\n') == err.size() - 1, "one error line");

    const std::string null_line = "{\"endpoint\":null,\"category\":\"" + category +
                                  "\",\"raw\":false,\"source\":null,\"active\":[],\"available\":[],\"effects\":[]}\n";
    const std::vector<std::string> lines = lines_of(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        check(line.ends_with('\n'), "a line without its LF");
        if (command == 0) {
            check(std::regex_match(line, ENDPOINTS_LINE), "not an endpoints line: " + line);
            if (i == 0) check(line == expected_endpoints_line(system), "first line, expected " + expected_endpoints_line(system));
        } else if (command == 1 && line == null_line) {
        } else {
            std::smatch match;
            check(std::regex_match(line, match, EFFECTS_LINE), "not an effects line: " + line);
            check(match[2] == category, "the line's category: " + line);
            if (command == 2) check(match[1] == watched, "a line of another endpoint: " + line);
            else check(std::ranges::find(IDS, match[1].str()) != std::end(IDS), "a line of an unknown endpoint: " + line);
        }
        // A move of the default to an endpoint prints its line even when equal to the last. The null line may
        // come again too: the endpoint the default moved to may go before its stream is read, giving no line.
        if (i > 0 && line == lines[i - 1])
            check(command == 1 && script.moved_default_to_endpoint, "a line repeated: " + line);
    }
    return 0;
}
