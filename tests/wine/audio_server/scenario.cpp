#include "scenario.hpp"

#include "trace.hpp"
#include "../read_file.hpp"

#include <charconv>
#include <cstdint>
#include <set>

namespace audio_server {
namespace {

const std::set<std::string_view> CALLS = {
    "class_object",   "create",        "get_device",          "activate",   "set_client_properties",
    "get_mix_format", "initialize",    "is_format_supported", "get_service", "get_audio_effects",
};

std::vector<Rule> rules;
std::vector<AUDIO_EFFECT> effects;

template <class Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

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
    const auto description = parse_units(texts);
    if (!description) return std::nullopt;
    script.description = *description;
    return script;
}

std::optional<GUID> parse_guid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    const auto data1 = parse_number<std::uint32_t>(text.substr(0, 8), 16);
    const auto data2 = parse_number<std::uint16_t>(text.substr(9, 4), 16);
    const auto data3 = parse_number<std::uint16_t>(text.substr(14, 4), 16);
    const auto data4 = parse_bytes(std::string(text.substr(19, 4)) + std::string(text.substr(24, 12)));
    if (!data1 || !data2 || !data3 || !data4) return std::nullopt;
    GUID guid{};
    guid.Data1 = *data1;
    guid.Data2 = *data2;
    guid.Data3 = *data3;
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = (*data4)[i];
    return guid;
}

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
    if (words.size() != 4) return false;
    const auto id = parse_guid(words[1]);
    const auto can_set = parse_number<std::int32_t>(words[2], 10);
    const auto state = parse_number<std::int32_t>(words[3], 10);
    if (!id || !can_set || !state) return false;
    effects.push_back(AUDIO_EFFECT{*id, *can_set, static_cast<AUDIO_EFFECT_STATE>(*state)});
    return true;
}

bool parse_option(std::string_view word, Rule& rule) {
    if (word == "null") {
        rule.null = true;
        return true;
    }
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    if (key == "hr") {
        const auto hr = parse_number<std::uint32_t>(value, 16);
        if (hr) rule.hr = static_cast<HRESULT>(*hr);
        return hr.has_value();
    }
    if (key == "info") return (rule.info = parse_info(value)).has_value();
    if (key == "match") return (rule.match = parse_bytes(value)).has_value();
    if (key == "format") return (rule.format = parse_bytes(value)).has_value();
    if (key == "closest") return (rule.closest = parse_bytes(value)).has_value();
    if (key == "count") return (rule.count = parse_number<UINT32>(value, 10)).has_value();
    return false;
}

bool parse_line(std::string_view line) {
    const auto words = split(line);
    if (words.empty() || words[0].starts_with('#')) return true;
    if (words[0] == "effect") return parse_effect(words);
    if (!CALLS.contains(words[0])) return false;
    Rule rule;
    rule.call = words[0];
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!parse_option(words[i], rule)) return false;
    rules.push_back(std::move(rule));
    return true;
}

} // namespace

void load_scenario() {
    WCHAR path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"SONOQUERY_TEST_SCENARIO", path, MAX_PATH);
    if (length == 0) return; // no scenario: every call succeeds
    if (length >= MAX_PATH) return trace("problem scenario path too long");
    const auto text = read_file(path);
    if (!text) return trace("problem scenario file unreadable");
    std::string_view rest = *text;
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!parse_line(line)) trace("problem scenario line " + std::to_string(number));
    }
}

Rule rule_for(std::string_view call, const std::vector<unsigned char>& bytes) {
    for (const Rule& rule : rules)
        if (rule.call == call && (!rule.match || *rule.match == bytes)) return rule;
    Rule success;
    success.call = call;
    return success;
}

const std::vector<AUDIO_EFFECT>& scenario_effects() { return effects; }

} // namespace audio_server
