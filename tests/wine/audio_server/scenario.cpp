/*
 * Reads a scenario file, named by an environment variable, into file-scoped state: rules for
 * intercepted calls, effect lists with an optional owning endpoint, chain lists, declared or demo
 * endpoints, flags and steps. load_scenario splits the file into lines, hands each to parse_line
 * (which dispatches on the first word to a parse_* helper) and traces a problem for each line it
 * refuses, then install_system moves the endpoints and lists into the shared System. Afterwards
 * rule_for answers each call with the first matching rule whose from_stage has been reached, or a
 * plain success rule. Until load_scenario has run, rules is empty and every call gets that success
 * rule.
 */
#include "scenario.hpp"

#include "system.hpp"
#include "trace.hpp"

#include <audio_model/demo.hpp>
#include <audio_model/published.hpp>
#include "../read_file.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <set>
#include <type_traits>

namespace audio_server {
namespace {

// A line whose first word is in this set becomes a Rule for that call; any other first word that
// no branch of parse_line knows makes the line a problem.
const std::set<std::string_view> CALLS = {
    "class_object",      "create",          "get_device",          "activate",          "set_client_properties",
    "get_mix_format",    "initialize",      "is_format_supported", "get_service",       "get_audio_effects",
    "enum_endpoints",    "get_count",       "item",                "get_id",            "get_state",
    "open_property_store", "get_value",     "get_default",         "register_effects",  "unregister_effects",
    "register_endpoint", "unregister_endpoint",
    "activation_factory", "create_capture",     "add_handler",         "remove_handler",    "get_capture_effects",
    "get_size",          "get_at",          "get_effect_type",
};

// Kept in file order, and rule_for returns the first match, so an earlier line wins over a later
// one for the same call and bytes.
std::vector<Rule> rules;
// The scenario's effect lists, the first of every category, not raw, stage 0,
// and the endpoint that each is for (none: every endpoint).
std::vector<audio_model::EffectList> lists(1);
// Runs in step with lists, index for index. Both start with one unowned element, so effect lines
// before any list line fill that default list, since parse_effect always appends to lists.back().
std::vector<std::optional<std::u16string>> list_owners(1);
// The scenario's chain lists.
std::vector<audio_model::ChainList> chain_lists;
// The endpoints of endpoint and demo lines (whose lists are their own), and whether there were any.
struct Declared {
    // Moved out into the System by install_system.
    audio_model::Endpoint endpoint;
    // Demo endpoints keep their own lists; install_system gives only the others the scenario's
    // lists and chains.
    bool demo = false;
};
std::vector<Declared> endpoints;
// Set by every endpoint line, even one that fails to parse, and by demo; install_system passes its
// negation as every_id.
bool declared_endpoints = false;
// The hold_clients line switches this to Held.
audio_model::ClientReferences references = audio_model::ClientReferences::NotHeld;
// Set by the late_callbacks line and read through late_callbacks().
bool late = false;
// Set by the endpoint_steps line and read through endpoint_steps().
bool steps_on_endpoint_clients = false;
std::vector<Step> steps;
// The scenario file's folder with its trailing separator, or empty when the path has none; step
// file= names are appended to it.
std::wstring scenario_folder;
// Atomic because set_stage and rule_for may run on different threads.
std::atomic<int> stage{0};

template <class Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Two hex digits per byte, so "0aFF" gives {0x0a, 0xff}. Odd length fails, and empty text gives an
// empty vector, which counts as parsed.
std::optional<std::vector<unsigned char>> parse_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parse_number<unsigned char>(text.substr(i, 2), 16);
        if (!byte) return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

// Four hex digits per UTF-16 unit, so "00410042" gives two units, 0x41 and 0x42. A length that is
// not a multiple of four fails; empty text gives an empty string.
std::optional<std::wstring> parse_units(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::wstring units;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const auto unit = parse_number<std::uint16_t>(text.substr(i, 4), 16);
        if (!unit) return std::nullopt;
        units.push_back(static_cast<WCHAR>(*unit));
    }
    return units;
}

// TEXT, or TEXT:RESTRICTED for the restricted kind.
std::optional<ErrorInfoScript> parse_info(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = text.substr(0, colon);
    std::string_view texts = text.substr(colon + 1);
    ErrorInfoScript script;
    // The text after the kind splits at its next colon: description units before it, restricted
    // description units after, so "restricted:0041:0042" gives description 0x41 and restricted
    // description 0x42.
    if (kind == "restricted") {
        const std::size_t second = texts.find(':');
        if (second == std::string_view::npos) return std::nullopt;
        const auto restricted = parse_units(texts.substr(second + 1));
        if (!restricted) return std::nullopt;
        script.restricted_description = *restricted;
        texts = texts.substr(0, second);
        script.kind = ErrorInfoScript::Kind::Restricted;
    } else if (kind == "plain") {
        script.kind = ErrorInfoScript::Kind::Plain;
    } else if (kind == "system") {
        script.kind = ErrorInfoScript::Kind::System;
    } else {
        return std::nullopt;
    }
    // For plain and system a further colon is not a hex digit, so parse_units fails and the whole
    // option fails.
    const auto description = parse_units(texts);
    if (!description) return std::nullopt;
    script.description = *description;
    return script;
}

std::optional<GUID> parse_guid(std::string_view text) {
    // Braces are optional; without them the text must be exactly 36 characters with dashes at 8,
    // 13, 18 and 23.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    const auto data1 = parse_number<std::uint32_t>(text.substr(0, 8), 16);
    const auto data2 = parse_number<std::uint16_t>(text.substr(9, 4), 16);
    const auto data3 = parse_number<std::uint16_t>(text.substr(14, 4), 16);
    // The last two groups, 4 and 12 hex digits, join into 16 digits, which are exactly the eight
    // bytes of Data4.
    const auto data4 = parse_bytes(std::string(text.substr(19, 4)) + std::string(text.substr(24, 12)));
    if (!data1 || !data2 || !data3 || !data4) return std::nullopt;
    GUID guid{};
    guid.Data1 = *data1;
    guid.Data2 = *data2;
    guid.Data3 = *data3;
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = (*data4)[i];
    return guid;
}

// Spaces and tabs separate words, runs of them collapse, and no empty word is ever produced.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool parse_effect(const std::vector<std::string_view>& words) {
    // effect GUID CAN_SET STATE: exactly three arguments, appended to the most recently added
    // list.
    if (words.size() != 4) return false;
    const auto id = parse_guid(words[1]);
    const auto can_set = parse_number<std::int32_t>(words[2], 10);
    const auto state = parse_number<std::uint32_t>(words[3], 10);
    if (!id || !can_set || !state) return false;
    lists.back().effects.push_back(AUDIO_EFFECT{*id, *can_set, static_cast<AUDIO_EFFECT_STATE>(*state)});
    return true;
}

// Calls f(key, value) for each key=value word after the first; a word without
// '=' is passed with an empty value. False when f refuses one.
template <class Each>
bool each_option(const std::vector<std::string_view>& words, Each f) {
    // Index 0 is the line's keyword, so options start at 1.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        const std::string_view key = words[i].substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? "" : words[i].substr(equals + 1);
        if (!f(key, value)) return false;
    }
    return true;
}

// Splits at commas and keeps empty items: "1,,2" gives "1", "", "2", and empty text gives one
// empty item, which then fails any number or role parse.
std::vector<std::string_view> split_list(std::string_view text) {
    std::vector<std::string_view> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

// list [raw] [endpoint=UNITS] [category=N] [stage=K]. Only a fully parsed line adds a list, so the
// effect lines after a refused list line go to the previous list.
bool parse_list(const std::vector<std::string_view>& words) {
    audio_model::EffectList list;
    std::optional<std::u16string> owner;
    const bool parsed = each_option(words, [&](std::string_view key, std::string_view value) {
        // raw is a bare flag: "raw" sets it and succeeds, while "raw=x" sets it false and refuses
        // the line.
        if (key == "raw") return (list.raw = value.empty());
        if (key == "endpoint") {
            const auto id = parse_units(value);
            // No endpoint option leaves the owner empty, which lists_of treats as a list for every
            // endpoint.
            if (id) owner = units_of(id->c_str());
            return id.has_value();
        }
        if (key == "category") {
            const auto category = parse_number<int>(value, 10);
            if (category) list.category = static_cast<AUDIO_STREAM_CATEGORY>(*category);
            return category.has_value();
        }
        if (key == "stage") {
            const auto number = parse_number<int>(value, 10);
            if (number) list.stage = *number;
            return number.has_value();
        }
        return false;
    });
    if (parsed) {
        lists.push_back(std::move(list));
        list_owners.push_back(std::move(owner));
    }
    return parsed;
}

// chain [category=N] [mode=M] [stage=K] [types=T,...]
bool parse_chain(const std::vector<std::string_view>& words) {
    audio_model::ChainList list;
    const bool parsed = each_option(words, [&](std::string_view key, std::string_view value) {
        // Parsed for every key but used only by category, mode and stage; types parses its own
        // items.
        const auto number = parse_number<std::int32_t>(value, 10);
        // A bad number leaves category empty and refuses the line.
        if (key == "category") return (list.category = number).has_value();
        if (key == "mode" && number) list.mode = *number;
        if (key == "stage" && number) list.stage = *number;
        if (key == "mode" || key == "stage") return number.has_value();
        if (key != "types") return false;
        // "types=" with nothing after it succeeds with no types, which split_list alone would
        // refuse as one empty item.
        if (value.empty()) return true;
        for (const std::string_view item : split_list(value)) {
            const auto type = parse_number<std::int32_t>(item, 10);
            if (!type) return false;
            list.types.push_back(*type);
        }
        return true;
    });
    if (parsed) chain_lists.push_back(std::move(list));
    return parsed;
}

// empty, ui4:N, i4:N, bool:N or text:UNITS.
std::optional<audio_model::PropertyValue> parse_value(std::string_view text) {
    // The bare word empty gives a default-constructed value; every other form needs TYPE:VALUE.
    if (text == "empty") return audio_model::PropertyValue{};
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view type = text.substr(0, colon);
    const std::string_view value = text.substr(colon + 1);
    if (type == "text") {
        const auto units = parse_units(value);
        if (!units) return std::nullopt;
        return audio_model::text_value(units_of(units->c_str()));
    }
    if (type == "ui4") {
        const auto number = parse_number<std::uint32_t>(value, 10);
        if (!number) return std::nullopt;
        return audio_model::unsigned_value(*number);
    }
    // Parsed before the type is checked, so an unknown type is refused whether or not its number
    // is valid.
    const auto number = parse_number<std::int32_t>(value, 10);
    if (!number) return std::nullopt;
    if (type == "i4") return audio_model::signed_value(*number);
    if (type == "bool")
        return audio_model::PropertyValue{.type = VT_BOOL, .number = static_cast<std::uint16_t>(*number)};
    return std::nullopt;
}

// The keys of the endpoint's property values by their names in the scenario.
std::optional<PROPERTYKEY> property_named(std::string_view name) {
    namespace published = audio_model::published;
    // Used both for endpoint line options and for step property=NAME:VALUE.
    if (name == "name") return published::PKEY_Device_FriendlyName;
    if (name == "form_factor") return published::PKEY_AudioEndpoint_FormFactor;
    if (name == "disable_sysfx") return published::PKEY_AudioEndpoint_Disable_SysFx;
    if (name == "raw_supported") return published::PKEY_Devices_AudioDevice_RawProcessingSupported;
    return std::nullopt;
}

std::optional<ERole> parse_role(std::string_view name) {
    if (name == "console") return eConsole;
    if (name == "multimedia") return eMultimedia;
    if (name == "communications") return eCommunications;
    return std::nullopt;
}

// An id is required; without one nothing is added and the line fails, though declared_endpoints is
// still set.
bool parse_endpoint(const std::vector<std::string_view>& words) {
    audio_model::Endpoint endpoint;
    bool has_id = false;
    const bool parsed = each_option(words, [&](std::string_view key, std::string_view value) {
        if (key == "id") {
            const auto id = parse_units(value);
            if (id) endpoint.id = units_of(id->c_str());
            return has_id = id.has_value();
        }
        if (key == "name") {
            const auto name = parse_units(value);
            if (name) endpoint.name = units_of(name->c_str());
            return name.has_value();
        }
        if (key == "state") {
            const auto state = parse_number<DWORD>(value, 10);
            if (state) endpoint.state = *state;
            return state.has_value();
        }
        if (key == "flow") {
            const auto flow = parse_number<int>(value, 10);
            if (flow) endpoint.flow = static_cast<EDataFlow>(*flow);
            return flow.has_value();
        }
        if (key == "default") {
            // Roles repeat as given, so default=console,console pushes eConsole twice; "default="
            // fails because its one empty item is no role.
            for (const std::string_view name : split_list(value)) {
                const auto role = parse_role(name);
                if (!role) return false;
                endpoint.default_for.push_back(*role);
            }
            return true;
        }
        if (key == "format") return (endpoint.mix_format = parse_bytes(value)).has_value();
        if (key == "refuse") {
            for (const std::string_view item : split_list(value)) {
                const auto category = parse_number<int>(item, 10);
                if (!category) return false;
                endpoint.refused_categories.push_back(static_cast<AUDIO_STREAM_CATEGORY>(*category));
            }
            return true;
        }
        // Properties other than name, already handled above, are stored through change_property as
        // TYPE:VALUE, e.g. form_factor=ui4:4.
        if (const auto property = property_named(key); property && key != "name") {
            const auto parsed_value = parse_value(value);
            if (parsed_value) audio_model::change_property(endpoint, *property, *parsed_value);
            return parsed_value.has_value();
        }
        return false;
    });
    if (parsed && has_id) endpoints.push_back({std::move(endpoint), false});
    declared_endpoints = true;
    return parsed && has_id;
}

std::optional<audio_model::Departure> parse_gone(std::string_view how) {
    using audio_model::Departure;
    if (how == "removed") return Departure::Removed;
    if (how == "disabled") return Departure::Disabled;
    if (how == "notpresent") return Departure::NotPresent;
    if (how == "unplugged") return Departure::Unplugged;
    if (how == "invalidated") return Departure::Invalidated;
    return std::nullopt;
}

// Each byte becomes one wide unit of the same value, so bytes above 0x7F turn into code points
// 0x80 to 0xFF and are not decoded as UTF-8.
std::wstring widen(std::string_view text) {
    std::wstring wide;
    for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

// ROLE:UNITS or ROLE:none.
std::optional<Step::DefaultChange> parse_default_change(std::string_view value) {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto role = parse_role(value.substr(0, colon));
    if (!role) return std::nullopt;
    const std::string_view to = value.substr(colon + 1);
    // none makes the step clear that role's default instead of naming a new endpoint.
    if (to == "none") return Step::DefaultChange{*role, std::nullopt};
    const auto id = parse_units(to);
    if (!id) return std::nullopt;
    return Step::DefaultChange{*role, units_of(id->c_str())};
}

bool parse_step(const std::vector<std::string_view>& words) {
    Step step;
    const bool parsed = each_option(words, [&](std::string_view key, std::string_view value) {
        // Parses into the width of the field it is given, so an out-of-range value fails instead
        // of being truncated.
        const auto number = [&](auto& into) {
            const auto parsed_number = parse_number<std::remove_reference_t<decltype(into)>>(value, 10);
            if (parsed_number) into = *parsed_number;
            return parsed_number.has_value();
        };
        if (key == "wait") return number(step.wait_ms);
        if (key == "gap") return number(step.gap_ms);
        if (key == "notify") return number(step.notify);
        if (key == "file") {
            // The value is a file name relative to the scenario's folder; "file=" alone is
            // refused.
            step.file = scenario_folder + widen(value);
            return !value.empty();
        }
        if (key == "stage") {
            // Each stage option appends to the step's list, so stage=1,2 stage=3 gives three
            // stages.
            for (const std::string_view item : split_list(value)) {
                const auto number_item = parse_number<int>(item, 10);
                if (!number_item) return false;
                step.stages.push_back(*number_item);
            }
            return true;
        }
        if (key == "gone") return (step.gone = parse_gone(value)).has_value();
        if (key == "endpoint") {
            const auto id = parse_units(value);
            if (id) step.endpoint = units_of(id->c_str());
            return id.has_value();
        }
        // A bare flag like raw in list lines; other=x refuses the line.
        if (key == "other") return (step.other = value.empty());
        if (key == "property") {
            // NAME:VALUE, where NAME may be name here, unlike on endpoint lines; an unknown name
            // or missing colon leaves property empty and fails.
            const std::size_t colon = value.find(':');
            const auto property = property_named(value.substr(0, colon));
            const auto parsed_value =
                colon == std::string_view::npos ? std::nullopt : parse_value(value.substr(colon + 1));
            if (property && parsed_value) step.property = Step::PropertyChange{*property, *parsed_value};
            return step.property.has_value();
        }
        if (key == "default") return (step.default_change = parse_default_change(value)).has_value();
        return false;
    });
    // A refused step is dropped whole and later steps keep their order.
    if (parsed) steps.push_back(std::move(step));
    return parsed;
}

bool parse_option(std::string_view word, Rule& rule) {
    // null is the only option word without '='.
    if (word == "null") {
        rule.null = true;
        return true;
    }
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    if (key == "hr") {
        // Hex digits without a 0x prefix, read as unsigned, so hr=80070005 becomes 0x80070005, a
        // negative HRESULT.
        const auto hr = parse_number<std::uint32_t>(value, 16);
        if (hr) rule.hr = static_cast<HRESULT>(*hr);
        return hr.has_value();
    }
    if (key == "info") return (rule.info = parse_info(value)).has_value();
    // The bytes a call must match for this rule to apply; rule_for compares them whole.
    if (key == "match") return (rule.match = parse_bytes(value)).has_value();
    if (key == "format") return (rule.format = parse_bytes(value)).has_value();
    if (key == "closest") return (rule.closest = parse_bytes(value)).has_value();
    if (key == "count") return (rule.count = parse_number<UINT32>(value, 10)).has_value();
    // The rule is skipped until the current stage reaches this value.
    if (key == "from_stage") {
        const auto from = parse_number<int>(value, 10);
        if (from) rule.from_stage = *from;
        return from.has_value();
    }
    return false;
}

bool parse_line(std::string_view line) {
    const auto words = split(line);
    // Blank lines and those whose first word starts with '#' are accepted and ignored.
    if (words.empty() || words[0].starts_with('#')) return true;
    if (words[0] == "effect") return parse_effect(words);
    if (words[0] == "list") return parse_list(words);
    if (words[0] == "chain") return parse_chain(words);
    if (words[0] == "endpoint") return parse_endpoint(words);
    if (words[0] == "step") return parse_step(words);
    // The flag lines must stand alone; "demo x" falls through to the call check and is refused.
    if (words[0] == "demo" && words.size() == 1) {
        // Marked demo, so install_system keeps the lists these endpoints bring.
        for (audio_model::Endpoint& endpoint : audio_model::demo::endpoints())
            endpoints.push_back({std::move(endpoint), true});
        declared_endpoints = true;
        return true;
    }
    if (words[0] == "hold_clients" && words.size() == 1) {
        references = audio_model::ClientReferences::Held;
        return true;
    }
    if (words[0] == "late_callbacks" && words.size() == 1) {
        late = true;
        return true;
    }
    if (words[0] == "endpoint_steps" && words.size() == 1) {
        steps_on_endpoint_clients = true;
        return true;
    }
    if (words[0] == "quiet" && words.size() == 1) {
        trace_quietly();
        return true;
    }
    // Any other line names a call and takes options; one bad option drops the whole rule.
    if (!CALLS.contains(words[0])) return false;
    Rule rule;
    rule.call = words[0];
    rule.scripted = true;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!parse_option(words[i], rule)) return false;
    rules.push_back(std::move(rule));
    return true;
}

// The lists for every endpoint and those of the endpoint `id`.
std::vector<audio_model::EffectList> lists_of(const std::optional<std::u16string>& id) {
    std::vector<audio_model::EffectList> chosen;
    for (std::size_t i = 0; i < lists.size(); ++i)
        if (!list_owners[i] || list_owners[i] == id) chosen.push_back(lists[i]);
    return chosen;
}

// The scenario's endpoints with its lists (demo endpoints keep their own).
void install_system() {
    // The system's own lists are the unowned ones; each non-demo endpoint gets its own and all
    // chain lists.
    with_system([](System& system) {
        system.lists = lists_of(std::nullopt);
        system.chain = chain_lists;
        system.every_id = !declared_endpoints;
        system.references = references;
        for (Declared& declared : endpoints) {
            if (!declared.demo) {
                declared.endpoint.lists = lists_of(declared.endpoint.id);
                declared.endpoint.chain = chain_lists;
            }
            // Endpoints are moved into the entries, leaving the Declared copies moved from.
            system.entries.push_back({std::move(declared.endpoint), {}});
        }
    });
}

} // namespace

void load_scenario() {
    WCHAR path[MAX_PATH];
    // The returned length excludes the terminating null when the value fits.
    const DWORD length = GetEnvironmentVariableW(L"SONOQUERY_TEST_SCENARIO", path, MAX_PATH);
    if (length == 0) return; // no scenario: every call succeeds
    // A length of MAX_PATH or more is the buffer size the value would need, so nothing usable was
    // copied.
    if (length >= MAX_PATH) return trace("problem scenario path too long");
    scenario_folder.assign(path, length);
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, erasing the whole
    // string, so step files are named relative to the current folder.
    scenario_folder.erase(scenario_folder.find_last_of(L"\\/") + 1);
    const auto text = read_file(path);
    if (!text) return trace("problem scenario file unreadable");
    std::string_view rest = *text;
    // Counts every line, blank and comment ones too, so a traced number matches the line in the
    // file.
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Strips the carriage return of CRLF files, which would otherwise end up inside the last
        // word.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Parsing goes on after a bad line; any state a partly parsed line left behind stays.
        if (!parse_line(line)) trace("problem scenario line " + std::to_string(number));
    }
    // Runs even when lines were refused, installing whatever was parsed.
    install_system();
}

// A rule matches on call name, on its match bytes if it has any, and on from_stage at most the
// current stage. With a rule "initialize from_stage=2" and stage 1, it is skipped and the default
// success rule is returned.
Rule rule_for(std::string_view call, const std::vector<unsigned char>& bytes) {
    for (const Rule& rule : rules)
        if (rule.call == call && (!rule.match || *rule.match == bytes) && rule.from_stage <= stage) return rule;
    // Only the call name is set; everything else keeps Rule's defaults.
    Rule success;
    success.call = call;
    return success;
}

// Filled only by load_scenario, so the reference stays valid while no scenario is reloaded.
const std::vector<Step>& scenario_steps() { return steps; }

// True when any step carries a default=ROLE:... option.
bool steps_change_defaults() {
    return std::any_of(steps.begin(), steps.end(), [](const Step& step) { return step.default_change.has_value(); });
}

int current_stage() { return stage; }
bool late_callbacks() { return late; }
bool endpoint_steps() { return steps_on_endpoint_clients; }
// Atomic store, seen by the next rule_for on any thread.
void set_stage(int new_stage) { stage = new_stage; }

} // namespace audio_server
