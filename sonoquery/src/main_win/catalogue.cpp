/*
 * Names the catalogue's seven effect types by comparing whole GUIDs with the platform's constants.
 * The name lists filter a span of platform records with a predicate, then name each kept record.
 * Records whose type is not in the catalogue are dropped. Both lists keep the records' order, and
 * a name appears again if a type appears again. An empty span gives empty lists.
 */
#include <sonoquery/catalogue.hpp>

#include "effect_state.hpp"

#include <algorithm>
#include <array>

namespace sonoquery {

namespace {

struct CatalogueEntry {
    const GUID* type;
    std::string_view name;
};

constexpr std::array<CatalogueEntry, 7> CATALOGUE = {{
    {&AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, "aec"},
    {&AUDIO_EFFECT_TYPE_NOISE_SUPPRESSION, "noise_suppression"},
    {&AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL, "agc"},
    {&AUDIO_EFFECT_TYPE_BEAMFORMING, "beamforming"},
    {&AUDIO_EFFECT_TYPE_CONSTANT_TONE_REMOVAL, "constant_tone_removal"},
    {&AUDIO_EFFECT_TYPE_DYNAMIC_RANGE_COMPRESSION, "dynamic_range_compression"},
    {&AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION, "deep_noise_suppression"},
}};

// Compares the three integer fields and all eight bytes of Data4, so two GUIDs are the same only
// when all 16 bytes match.
bool same_guid(const GUID& a, const GUID& b) noexcept {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// Compares the raw state bits, so only the exact ON value counts. Any other value, including one
// outside the enumeration, does not.
bool is_on(const AUDIO_EFFECT& effect) noexcept { return detail::state_bits(effect) == AUDIO_EFFECT_STATE_ON; }

template <class Keep>
std::vector<std::string> names_of(std::span<const AUDIO_EFFECT> effects, Keep keep) {
    std::vector<std::string> names;
    for (const AUDIO_EFFECT& effect : effects) {
        if (!keep(effect)) continue;
        // A record with an uncatalogued GUID is skipped silently rather than named.
        if (const auto name = effect_name(effect.id)) names.emplace_back(*name);
    }
    return names;
}

} // namespace

std::optional<std::string_view> effect_name(const GUID& effect_type) noexcept {
    for (const CatalogueEntry& entry : CATALOGUE)
        if (same_guid(*entry.type, effect_type)) return entry.name;
    return std::nullopt;
}

std::vector<std::string> active_effect_names(std::span<const AUDIO_EFFECT> effects) {
    return names_of(effects, is_on);
}

std::vector<std::string> available_effect_names(std::span<const AUDIO_EFFECT> effects) {
    // The predicate keeps every record whatever its state. The active list is therefore a subset
    // of this one, in the same order.
    return names_of(effects, [](const AUDIO_EFFECT&) { return true; });
}

} // namespace sonoquery
