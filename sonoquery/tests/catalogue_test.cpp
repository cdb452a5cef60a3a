/*
 * Tests the catalogue that maps audio effect GUIDs to names, and the name lists it builds from the
 * platform's AUDIO_EFFECT records. Test GUIDs come from one fixed series with only Data1 varied,
 * and records can carry any raw 32-bit state. The tests check that exactly seven members of a
 * range of the series are named and that changing any field of a named GUID loses the name. They
 * also check that the active and available lists agree case by case with the report built through
 * records_of.
 */
#include <sonoquery/catalogue.hpp>
#include <sonoquery/effects.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The series shared by the catalogue's types, with Data1 chosen.
constexpr GUID series(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}

constexpr GUID AEC = series(0x6F64ADBE);
constexpr GUID AGC = series(0x6F64ADC0);
constexpr GUID UNNAMED = series(0x6F64ADC3);

// Any 32-bit state, as the platform may write it.
AUDIO_EFFECT record(const GUID& id, std::uint32_t state, BOOL can_set_state = FALSE) {
    AUDIO_EFFECT effect{};
    effect.id = id;
    effect.canSetState = can_set_state;
    // Copying raw bits lets state hold values outside the enumeration, such as 2 or 0xFFFFFFFF,
    // just as the platform could write them.
    std::memcpy(&effect.state, &state, sizeof state);
    return effect;
}

TEST(Catalogue, NamesTheSevenTypesAndNoOtherMemberOfTheirSeries) {
    const std::vector<std::pair<std::uint32_t, const char*>> named = {
        {0x6F64ADBE, "aec"},
        {0x6F64ADBF, "noise_suppression"},
        {0x6F64ADC0, "agc"},
        {0x6F64ADC1, "beamforming"},
        {0x6F64ADC2, "constant_tone_removal"},
        {0x6F64ADCE, "dynamic_range_compression"},
        {0x6F64ADD0, "deep_noise_suppression"},
    };
    // Covers 48 Data1 values around the named ones; every value not in the named list must give
    // nullopt.
    for (std::uint32_t data1 = 0x6F64ADB0; data1 <= 0x6F64ADDF; ++data1) {
        SCOPED_TRACE(data1);
        const auto known = std::find_if(named.begin(), named.end(), [&](const auto& n) { return n.first == data1; });
        if (known != named.end()) {
            EXPECT_EQ(sonoquery::effect_name(series(data1)), known->second);
        } else {
            EXPECT_EQ(sonoquery::effect_name(series(data1)), std::nullopt);
        }
    }
}

// Each near miss differs from AEC in one field: one bit of Data2, one bit of Data3, or the top bit
// of a single Data4 byte. A value-initialized GUID is added as well.
TEST(Catalogue, EveryByteOfTheGuidCounts) {
    std::vector<GUID> near_misses;
    GUID changed = AEC;
    changed.Data2 ^= 1;
    near_misses.push_back(changed);
    changed = AEC;
    changed.Data3 ^= 0x1000;
    near_misses.push_back(changed);
    for (int i = 0; i < 8; ++i) {
        changed = AEC;
        changed.Data4[i] ^= 0x80;
        near_misses.push_back(changed);
    }
    near_misses.push_back(GUID{});
    for (const GUID& guid : near_misses) EXPECT_EQ(sonoquery::effect_name(guid), std::nullopt);
}

struct ListCase {
    const char* what;
    std::vector<AUDIO_EFFECT> records;
    std::vector<std::string> active;
    std::vector<std::string> available;
};

// The platform's records named by the catalogue's lists, and by the report of the records they become.
TEST(Catalogue, ActiveAndAvailableNamesOfThePlatformsRecords) {
    // Active holds names of known types whose state is exactly 1, and available holds names of
    // every known type whatever its state. Unnamed types appear in neither list, and repeats stay
    // in record order.
    const std::vector<ListCase> cases = {
        {"no records", {}, {}, {}},
        {"unnamed type that is on", {record(UNNAMED, 1)}, {}, {}},
        {"known type that is off", {record(AEC, 0, TRUE)}, {}, {"aec"}},
        {"states other than 0 and 1 are not on",
         {record(AEC, 2), record(AGC, 0xFFFFFFFF), record(AEC, 0x101)},
         {},
         {"aec", "agc", "aec"}},
        {"repeats kept in record order",
         {record(AEC, 1), record(AGC, 1), record(AEC, 1)},
         {"aec", "agc", "aec"},
         {"aec", "agc", "aec"}},
        {"mixed", {record(AGC, 1), record(AEC, 0), record(UNNAMED, 1)}, {"agc"}, {"agc", "aec"}},
        {"can-set-state is not consulted", {record(AGC, 1, FALSE), record(AEC, 1, TRUE)}, {"agc", "aec"}, {"agc", "aec"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sonoquery::active_effect_names(c.records), c.active);
        EXPECT_EQ(sonoquery::available_effect_names(c.records), c.available);
        // The same records also go through records_of and report_of with raw off, and the report's
        // lists must equal the direct ones.
        const auto report = sonoquery::report_of({.raw = false, .effects = sonoquery::records_of(c.records)});
        EXPECT_EQ(report.active, c.active);
        EXPECT_EQ(report.available, c.available);
    }
}

} // namespace
