// What the sonowatch harnesses draw their command lines and property values from.
#pragma once

#include "oracle.hpp"

#include <sim/control.hpp>

#include <cstdint>
#include <iterator>

namespace sonowatch_inputs {

// sonowatch's names of the stream categories, in the platform's order.
inline constexpr const char* CATEGORIES[] = {
    "other",    "foreground_only_media", "background_capable_media", "communications", "alerts",
    "sound_effects", "game_effects",     "game_media",               "game_chat",      "speech",
    "movie",    "media",                 "far_field_speech",         "uniform_speech", "voice_typing",
};
inline constexpr const char* SOURCES[] = {"auto", "stream", "chain"};
inline constexpr const char* ROLES[] = {"console", "multimedia", "communications"};

// A fuzzed property value: of the types the platform documents for the facts,
// another number type or a text, with any number.
inline audio_model::PropertyValue property_value(oracle::Input& in) {
    constexpr VARTYPE TYPES[] = {VT_EMPTY, VT_UI4, VT_BOOL, VT_I4, VT_LPWSTR};
    const VARTYPE type = TYPES[in.below(std::size(TYPES))];
    const std::uint8_t pick = in.byte();
    std::uint32_t number = pick < 128 ? pick % 12 : in.u32();
    if (type == VT_BOOL) number = pick < 128 ? (pick % 3 == 0 ? 0xFFFFu : pick % 3 == 1 ? 0u : 1u) : number & 0xFFFFu;
    return {.type = type, .number = number, .text = type == VT_LPWSTR ? u"4" : u""};
}

} // namespace sonowatch_inputs
