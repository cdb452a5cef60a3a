/*
 * Checks the line writers byte for byte: one capture endpoint, a list of them, or one stream's
 * effect records each becomes a single JSON object followed by one newline. Fields come in a fixed
 * order, and facts that are not known are written as null. Strings are escaped in JSON style,
 * while UTF-8 bytes pass through unchanged. Effect records keep their given order, and their
 * states, names and type GUIDs decide the "active" and "available" lists and each record's own
 * object.
 */
#include "lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sonoquery::EffectRecord;
using sonoquery::StreamEffects;
using win_audio_device::Role;

// The published effect types that the lines below use (this test's own copies).
constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID NOISE_SUPPRESSION = {0x6F64ADBF, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
// An arbitrary type that the records below pair with no name, so its object shows "name":null and
// it is left out of "available".
constexpr GUID UNNAMED = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(EndpointLine, RolesInTheirOrderAndStringsEscaped) {
    // Each endpoint here sets only its id, name and roles, so form_factor, enhancements and
    // raw_supported stay empty and are written as null.
    struct Case {
        win_audio_device::CaptureEndpoint endpoint;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"{0.0.1.00000000}.{a}", "Microphone (USB)", {Role::Console, Role::Multimedia, Role::Communications}},
         R"j({"id":"{0.0.1.00000000}.{a}","name":"Microphone (USB)","default_for":["console","multimedia","communications"],)j"
         R"("form_factor":null,"enhancements":null,"raw_supported":null})"
         "\n"},
        {{"b", "Headset", {Role::Communications}},
         R"({"id":"b","name":"Headset","default_for":["communications"],"form_factor":null,"enhancements":null,"raw_supported":null})"
         "\n"},
        {{"c", "", {}}, R"({"id":"c","name":"","default_for":[],"form_factor":null,"enhancements":null,"raw_supported":null})"
                        "\n"},
        {{"d\"\\", "Mic\n\x01 caf\xC3\xA9", {Role::Multimedia}},
         R"({"id":"d\"\\","name":"Mic\n\u0001 caf)"
         "\xC3\xA9"
         R"(","default_for":["multimedia"],"form_factor":null,"enhancements":null,"raw_supported":null})"
         "\n"},
    };
    // The whole line must match, trailing newline included.
    for (const Case& c : cases) EXPECT_EQ(sonowatch::endpoint_line(c.endpoint), c.line);
}

TEST(EndpointLine, FactsAfterTheRolesFormFactorsByNameOrNumber) {
    using win_audio_device::CaptureEndpoint;
    // Fields in aggregate order: id, name, roles, form factor, enhancements, raw support. Known
    // form factors become names (0, 4, 9 and 10 below), while 11 and the largest 32-bit value have
    // no name and are written as bare numbers. An empty optional bool is written as null.
    const struct {
        CaptureEndpoint endpoint;
        std::string facts;
    } cases[] = {
        {{"a", "A", {}, 4u, true, true}, R"("form_factor":"microphone","enhancements":true,"raw_supported":true)"},
        {{"a", "A", {}, 0u, false, false}, R"("form_factor":"remote_network_device","enhancements":false,"raw_supported":false)"},
        {{"a", "A", {}, 9u, std::nullopt, true}, R"("form_factor":"digital_audio_display_device","enhancements":null,"raw_supported":true)"},
        {{"a", "A", {}, 10u, true, std::nullopt}, R"("form_factor":"unknown","enhancements":true,"raw_supported":null)"},
        {{"a", "A", {}, 11u, true, std::nullopt}, R"("form_factor":11,"enhancements":true,"raw_supported":null)"},
        {{"a", "A", {}, 4294967295u, true, std::nullopt}, R"("form_factor":4294967295,"enhancements":true,"raw_supported":null)"},
    };
    // Only the three facts differ between cases, so the expected line is the fixed head plus each
    // case's facts and the closing brace.
    for (const auto& c : cases)
        EXPECT_EQ(sonowatch::endpoint_line(c.endpoint),
                  R"({"id":"a","name":"A","default_for":[],)" + c.facts + "}\n");
}

TEST(EndpointsLine, TheObjectsOfTheListInOrderInOneLine) {
    using win_audio_device::CaptureEndpoint;
    // An empty list still gives the key and an empty array. With two endpoints, the objects are
    // comma-joined inside one line and only the whole line ends in a newline; form factor 5
    // becomes "headset".
    EXPECT_EQ(sonowatch::endpoints_line({}), "{\"endpoints\":[]}\n");
    EXPECT_EQ(sonowatch::endpoints_line({CaptureEndpoint{"a", "A", {Role::Console}, 5u, true, true},
                                         CaptureEndpoint{"b", "B\"", {}, std::nullopt, std::nullopt, false}}),
              R"({"endpoints":[{"id":"a","name":"A","default_for":["console"],"form_factor":"headset","enhancements":true,)"
              R"("raw_supported":true},{"id":"b","name":"B\"","default_for":[],"form_factor":null,"enhancements":null,)"
              R"("raw_supported":false}]})"
              "\n");
}

TEST(EffectsLine, EveryRecordInOrderWithNameStateAndWhetherItCanBeSet) {
    // Record fields: type GUID, name, state, and whether the state can be set. Only state 1 counts
    // as active, so "active" holds the first aec alone. "available" holds every named record in
    // order, duplicates included, and skips the nameless one. States 1 and 0 are written as on and
    // off, any other as its decimal value, e.g. 0xFFFFFFFF as 4294967295. With no source set, the
    // line says "stream".
    const StreamEffects stream{
        .raw = false,
        .effects = {EffectRecord{AEC, "aec", 1, true}, EffectRecord{UNNAMED, std::nullopt, 0, false},
                    EffectRecord{NOISE_SUPPRESSION, "noise_suppression", 0, false},
                    EffectRecord{AEC, "aec", 2, false}, EffectRecord{AEC, "aec", 0xFFFFFFFF, true}}};

    // GUIDs are written as upper-case hex groups without braces; the endpoint id and category are
    // copied in as given.
    EXPECT_EQ(sonowatch::effects_line("{0.0.1.00000000}.{a}", "communications", stream),
              R"({"endpoint":"{0.0.1.00000000}.{a}","category":"communications","raw":false,"source":"stream",)"
              R"("active":["aec"],"available":["aec","noise_suppression","aec","aec"],"effects":[)"
              R"({"id":"6F64ADBE-8211-11E2-8C70-2C27D7F001FA","name":"aec","state":"on","can_set_state":true},)"
              R"({"id":"01234567-89AB-CDEF-0123-456789ABCDEF","name":null,"state":"off","can_set_state":false},)"
              R"({"id":"6F64ADBF-8211-11E2-8C70-2C27D7F001FA","name":"noise_suppression","state":"off","can_set_state":false},)"
              R"({"id":"6F64ADBE-8211-11E2-8C70-2C27D7F001FA","name":"aec","state":2,"can_set_state":false},)"
              R"({"id":"6F64ADBE-8211-11E2-8C70-2C27D7F001FA","name":"aec","state":4294967295,"can_set_state":true}]})"
              "\n");
}

TEST(EffectsLine, RawAppliedNoEffectsAndAnEscapedEndpoint) {
    // A tab in the endpoint id becomes \t; raw applied with no records gives true and three empty
    // arrays.
    EXPECT_EQ(sonowatch::effects_line("x\"\t", "speech", StreamEffects{.raw = true, .effects = {}}),
              R"({"endpoint":"x\"\t","category":"speech","raw":true,"source":"stream","active":[],"available":[],"effects":[]})"
              "\n");
}

// A line of the chain: its source named after "raw", and a record without an
// effect type GUID as null.
TEST(EffectsLine, AChainLineNamesItsSourceAndARecordWithoutATypeAsNull) {
    constexpr GUID AGC = {0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
    // Source set to Chain gives "source":"chain". The second record has neither type nor name, so
    // its id and name are null. Although its state 1 is written as on, it appears in neither
    // active nor available, which hold names only.
    const StreamEffects chain{.raw = true,
                              .source = sonoquery::EffectsSource::Chain,
                              .effects = {EffectRecord{AGC, "agc", 1, false},
                                          EffectRecord{std::nullopt, std::nullopt, 1, false}}};

    EXPECT_EQ(sonowatch::effects_line("{0.0.1.00000000}.{a}", "other", chain),
              R"({"endpoint":"{0.0.1.00000000}.{a}","category":"other","raw":true,"source":"chain",)"
              R"("active":["agc"],"available":["agc"],"effects":[)"
              R"({"id":"6F64ADC0-8211-11E2-8C70-2C27D7F001FA","name":"agc","state":"on","can_set_state":false},)"
              R"({"id":null,"name":null,"state":"on","can_set_state":false}]})"
              "\n");
}

} // namespace
