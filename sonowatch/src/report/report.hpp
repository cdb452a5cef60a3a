// The audio report: what Windows does to every capture endpoint's streams, as
// plain data. gather.cpp reads it from the platform, redact.cpp hides names
// and IDs, json.cpp and html.cpp write it.
#pragma once

#include <sonoquery/effects.hpp>
#include <win_audio_device/device.hpp>
#include <win_audio_device/mix_format.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonowatch::report {

// The architecture of the process or the machine: "x64", "x86", "arm64" or
// "arm", or the IMAGE_FILE_MACHINE number of another one.
using Architecture = std::variant<std::string, std::uint16_t>;

struct System {
    // "<major>.<minor>.<build>.<UBR>", or the three numbers without a UBR;
    // none when RtlGetVersion could not be called.
    std::optional<std::string> version;
    std::optional<std::uint32_t> build;
    Architecture process;
    Architecture machine;
    // Whether any active endpoint's stream answered GetService for the effects
    // manager; none without an active endpoint.
    std::optional<bool> stream_effects_manager;
    // Whether the runtime's capture effects manager class could be activated.
    bool chain = false;
};

// An active endpoint's mix format: rate, channels, bits and the sample format.
using MixFormat = win_audio_device::MixFormat;

// A cell that could not be read: the failing call's HRESULT (none for an error
// that no platform call returned) and the text that `--once` prints after
// "error: ".
struct [[nodiscard]] CellError {
    std::optional<std::uint32_t> code;
    std::string message;
};

// One stream of an endpoint: a category, raw processing asked or not, and the
// answer `--once` gives for it.
struct Cell {
    std::string_view category; // sonowatch's name of the category
    bool raw_asked = false;
    std::variant<sonoquery::StreamEffects, CellError> answer;
};

struct Warning {
    // "raw_with_voice_processing", "raw_refused_though_supported" or
    // "enhancements_off_with_effects"
    std::string_view kind;
    std::string_view category;
    bool raw_asked = false;
    std::vector<std::string> effects; // names of the effects on
};

struct Endpoint {
    std::string id;
    std::string name;
    std::string_view state; // "active", "disabled" or "unplugged"
    std::vector<win_audio_device::Role> default_for;
    std::optional<std::uint32_t> form_factor;
    std::optional<bool> enhancements;
    std::optional<bool> raw_supported;
    std::optional<MixFormat> mix_format;
    std::vector<Cell> streams;      // empty unless active
    std::vector<Warning> warnings;
};

struct Report {
    std::string tool;      // "sonowatch <version>"
    std::string generated; // UTC, YYYY-MM-DDTHH:MM:SSZ
    System system;
    std::vector<Endpoint> endpoints;
};

} // namespace sonowatch::report
