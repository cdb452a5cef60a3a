/*
 * Converts platform effect records into EffectRecords and reduces them to a report. Each record
 * carries its catalogue name (if any), its raw state bits and whether its state can be set.
 * Equality compares records by value. The report's lists keep only named records, with active
 * requiring the exact ON state.
 */
#include <sonoquery/effects.hpp>

#include <sonoquery/catalogue.hpp>

#include "effect_state.hpp"

namespace sonoquery {
namespace {

EffectRecord record_of(const AUDIO_EFFECT& effect) {
    const auto name = effect_name(effect.id);
    // canSetState is a BOOL, so any nonzero value counts as true.
    return EffectRecord{effect.id, name ? std::optional<std::string>(*name) : std::nullopt, detail::state_bits(effect),
                        effect.canSetState != FALSE};
}

} // namespace

bool EffectRecord::operator==(const EffectRecord& other) const noexcept {
    // When both ids are present, they are compared by GUID. Otherwise the records match only when
    // both ids are absent, so an absent id never equals a present one.
    const bool same_id = id && other.id ? IsEqualGUID(*id, *other.id) != FALSE : id.has_value() == other.id.has_value();
    return same_id && name == other.name && state == other.state &&
           can_set_state == other.can_set_state;
}

std::vector<EffectRecord> records_of(std::span<const AUDIO_EFFECT> effects) {
    std::vector<EffectRecord> records;
    // Makes one record per input, including unnamed ones, so the capacity is known in advance.
    records.reserve(effects.size());
    for (const AUDIO_EFFECT& effect : effects) records.push_back(record_of(effect));
    return records;
}

EffectsReport report_of(const StreamEffects& stream) {
    EffectsReport report;
    for (const EffectRecord& record : stream.effects) {
        // Records outside the catalogue appear in neither list.
        if (!record.name) continue;
        if (record.state == AUDIO_EFFECT_STATE_ON) report.active.push_back(*record.name);
        report.available.push_back(*record.name);
    }
    return report;
}

} // namespace sonoquery
