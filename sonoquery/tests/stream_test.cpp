// The stream query with a category and raw mode, and the endpoint listing of
// the query library: what each stream gets, and the apartment that is refused.
#include <sonoquery/query.hpp>
#include <sonoquery/stream.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sonoquery {

// Failures show the records, not their bytes.
void PrintTo(const EffectRecord& record, std::ostream* out) {
    *out << "{";
    if (record.id) *out << std::hex << record.id->Data1 << std::dec;
    else *out << "(no id)";
    *out << " " << record.name.value_or("(none)") << " state "
         << record.state << (record.can_set_state ? " settable" : "") << "}";
}
void PrintTo(const StreamEffects& stream, std::ostream* out) {
    *out << (stream.source == EffectsSource::Chain ? "chain " : "") << (stream.raw ? "raw [" : "[");
    for (const auto& record : stream.effects) PrintTo(record, out);
    *out << "]";
}

} // namespace sonoquery

namespace {

using sonoquery::EffectRecord;
using sonoquery::StreamEffects;
using sonoquery::StreamOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr GUID guid_of(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
constexpr GUID AEC = guid_of(0x6F64ADBE);
constexpr GUID NOISE_SUPPRESSION = guid_of(0x6F64ADBF);
constexpr GUID AGC = guid_of(0x6F64ADC0);
constexpr GUID BEAMFORMING = guid_of(0x6F64ADC1);
constexpr GUID UNNAMED = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr auto STREAM = sonoquery::EffectsSource::Stream;

constexpr char16_t ID[] = u"{0.0.1.00000000}.{7c1d2e3f-stream}";
constexpr char ID_UTF8[] = "{0.0.1.00000000}.{7c1d2e3f-stream}";

// A microphone whose streams differ by category and mode.
sim::Endpoint microphone() {
    return {.id = ID,
            .effects = {sim::effect(AEC, true), sim::effect_with_state(UNNAMED, 7)},
            .name = u"Microphone",
            .category_effects = {{AudioCategory_Communications,
                                  {sim::effect(AEC, true, TRUE), sim::effect(NOISE_SUPPRESSION, true),
                                   sim::effect(AGC, false, TRUE)}},
                                 {AudioCategory_Speech, {sim::effect(BEAMFORMING, true)}}},
            .raw_effects = {sim::effect(AGC, false)},
            .refused_categories = {AudioCategory_GameChat}};
}

EffectRecord record(const GUID& id, std::optional<std::string> name, std::uint32_t state, bool settable) {
    return {id, std::move(name), state, settable};
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
    }
};

struct StreamCase {
    const char* name;
    StreamOptions options;
    StreamEffects expected;
};

TEST_F(Stream, EachCategoryAndModeGetsItsOwnRecordsInDetail) {
    const StreamEffects other{false, STREAM, {record(AEC, "aec", 1, false), record(UNNAMED, std::nullopt, 7, false)}};
    const StreamCase cases[] = {
        {"other", {}, other},
        {"communications", {AudioCategory_Communications, false},
         {false,
          STREAM,
          {record(AEC, "aec", 1, true), record(NOISE_SUPPRESSION, "noise_suppression", 1, false),
           record(AGC, "agc", 0, true)}}},
        {"speech", {AudioCategory_Speech, false}, {false, STREAM, {record(BEAMFORMING, "beamforming", 1, false)}}},
        {"media, which has no list of its own", {AudioCategory_Media, false}, other},
        {"raw", {AudioCategory_Other, true}, {true, STREAM, {record(AGC, "agc", 0, false)}}},
        {"raw communications", {AudioCategory_Communications, true}, {true, STREAM, {record(AGC, "agc", 0, false)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::add_endpoint(microphone());

        auto stream = sonoquery::query_stream(ID_UTF8, c.options);

        ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
        EXPECT_EQ(*stream, c.expected);
        EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(Stream, RefusedRawRequestFallsBackAndKeepsTheCategory) {
    auto mic = microphone();
    mic.raw_refusal = E_INVALIDARG;
    sim::add_endpoint(std::move(mic));

    auto stream = sonoquery::query_stream(ID_UTF8, {AudioCategory_Communications, true});

    ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
    EXPECT_FALSE(stream->raw);
    EXPECT_EQ(stream->effects.size(), 3u);
    EXPECT_THAT(sim::trace_lines_of({"SetClientProperties"}),
                ElementsAre(HasSubstr("client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 "
                                      "eCategory=3 Options=1) -> 0x80070057"),
                            HasSubstr("client#2 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 "
                                      "eCategory=3 Options=0) -> 0x00000000")));
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(Stream, CategoryThePlatformRefusesIsTheClientSetupsError) {
    sim::add_endpoint(microphone());

    auto stream = sonoquery::query_stream(ID_UTF8, {AudioCategory_GameChat, false});

    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
    EXPECT_EQ(sonoquery::display_text(stream.error()),
              "failed to set client properties Error { code: HRESULT(0x80070057), message: \"\" }");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// Other without raw mode is sonoquery's own query: the same calls, the same
// names, and before the client the check of the endpoint's data flow.
TEST_F(Stream, DefaultStreamMakesTheEffectsQuerysCallsAndNames) {
    sim::add_endpoint(microphone());
    auto report = sonoquery::query_effects(ID_UTF8);
    ASSERT_TRUE(report.has_value());
    auto query_calls = sim::trace_lines();
    const auto activate = std::ranges::find_if(query_calls, [](const std::string& line) {
        return line.find("IMMDevice::Activate") != std::string::npos;
    });
    ASSERT_NE(activate, query_calls.end());
    query_calls.insert(activate, {"device#1 QueryInterface(IID_IMMEndpoint) -> 0x00000000",
                                  "device#1 IMMEndpoint::GetDataFlow(-> 1) -> 0x00000000", "device#1 Release() -> 1"});
    sim::reset();
    sim::add_endpoint(microphone());

    auto stream = sonoquery::query_stream(ID_UTF8, {});

    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(sim::trace_lines(), query_calls);
    const auto names = sonoquery::report_of(*stream);
    EXPECT_EQ(names.active, report->active);
    EXPECT_EQ(names.available, report->available);
}

// A render endpoint's ID, and the data flow that cannot be read: an error,
// and nothing held.
TEST_F(Stream, OnlyACaptureEndpointHasACaptureStream) {
    constexpr char16_t SPEAKERS[] = u"{0.0.0.00000000}.{speakers}";
    struct Case {
        const char* name;
        const char* id;
        std::function<void()> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"render endpoint", "{0.0.0.00000000}.{speakers}", [] {}, "not a capture endpoint: {0.0.0.00000000}.{speakers}"},
        {"data flow refused", ID_UTF8,
         [] { sim::inject(sim::Call::GetDataFlow, sim::fail(E_FAIL, {.description = u"no flow"})); },
         "no flow (0x80004005)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::add_endpoint(microphone());
        sim::add_endpoint({.id = SPEAKERS, .effects = {sim::effect(AEC, true)}, .flow = eRender});
        c.arrange();
        {
            auto stream = sonoquery::query_stream(c.id, {});

            ASSERT_FALSE(stream.has_value());
            EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
            EXPECT_EQ(sonoquery::display_text(stream.error()), c.error);
            EXPECT_TRUE(sim::trace_lines_of({"IMMDevice::Activate"}).empty());
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(Stream, ReportNamesOnlyStateOneAsActiveAndKeepsRepeats) {
    const StreamEffects stream{false,
                               STREAM,
                               {record(AGC, "agc", 1, false), record(AEC, "aec", 2, true),
                                record(UNNAMED, std::nullopt, 1, false), record(AGC, "agc", 0xFFFFFFFF, false),
                                record(AGC, "agc", 1, true)}};
    const auto names = sonoquery::report_of(stream);
    EXPECT_EQ(names.active, (std::vector<std::string>{"agc", "agc"}));
    EXPECT_EQ(names.available, (std::vector<std::string>{"agc", "aec", "agc", "agc"}));
}

TEST_F(Stream, ListsTheActiveCaptureEndpoints) {
    sim::add_endpoint(microphone());
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{second}", .name = u"Second", .default_for = {eCommunications}});

    auto listed = sonoquery::list_endpoints();

    ASSERT_TRUE(listed.has_value()) << sonoquery::display_text(listed.error());
    using win_audio_device::Role;
    EXPECT_EQ(*listed, (std::vector<win_audio_device::CaptureEndpoint>{
                           {ID_UTF8, "Microphone", {}},
                           {"{0.0.1.00000000}.{second}", "Second", {Role::Communications}}}));
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// A thread in a single-threaded apartment gets an error value, and the process goes on.
TEST_F(Stream, ThreadThatCannotEnterTheMultithreadedApartmentGetsAnError) {
    sim::add_endpoint(microphone());
    const std::pair<const char*, std::function<std::string()>> calls[] = {
        {"query_stream",
         [] {
             auto r = sonoquery::query_stream(ID_UTF8, {});
             return r ? std::string("success") : sonoquery::display_text(r.error());
         }},
        {"list_endpoints",
         [] {
             auto r = sonoquery::list_endpoints();
             return r ? std::string("success") : sonoquery::display_text(r.error());
         }},
        {"EffectsWatch::open",
         [] {
             auto r = sonoquery::EffectsWatch::open(ID_UTF8, {});
             return r ? std::string("success") : sonoquery::display_text(r.error());
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        sim::clear_trace();

        const std::string error = call();

        EXPECT_EQ(error, "0x80010106");
        EXPECT_EQ(sim::trace_lines_of({"CoInitializeEx", "CoUninitialize"}),
                  (std::vector<std::string>{"CoInitializeEx(reserved=null co_init=0x00000000) -> 0x80010106"}));
        CoUninitialize();
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
