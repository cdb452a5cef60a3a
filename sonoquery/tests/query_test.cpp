/*
 * Exercises query_effects against the sim layer: each test registers an endpoint with effect
 * records or injects call outcomes, queries the UTF-8 endpoint ID, and checks the reported active
 * and available names, the error text and the trace of give-back calls. Every test ends by
 * requiring sim::ledger_problems() to be empty, so anything acquired and not given back fails it.
 * The fixture resets the sim before each test, and loops over cases reset again per case so
 * injections and endpoints don't carry over.
 */
#include <sonoquery/query.hpp>

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sonoquery::EffectsReport;
using sonoquery::query_effects;
using Names = std::vector<std::string>;

// Every constant built here shares all fields but Data1, so two effects differ only in that first
// field.
constexpr GUID guid_of(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
constexpr GUID AEC = guid_of(0x6F64ADBE);
constexpr GUID NOISE_SUPPRESSION = guid_of(0x6F64ADBF);
constexpr GUID AGC = guid_of(0x6F64ADC0);
constexpr GUID UNNAMED = guid_of(0x6F64ADC3);

// ID registers the endpoint and ID_UTF8 is what the query is given; the two must match character
// for character or every lookup below misses.
constexpr char16_t ID[] = u"{0.0.1.00000000}.{0b8e6c2d-4a1f-4d3e-9c7b-6a5f4e3d2c1b}";
constexpr char ID_UTF8[] = "{0.0.1.00000000}.{0b8e6c2d-4a1f-4d3e-9c7b-6a5f4e3d2c1b}";

const sim::FormatBytes PCM16_STEREO_48K = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                                           0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};

audio_model::Endpoint endpoint_with(std::vector<AUDIO_EFFECT> effects) {
    return {.id = ID, .mix_format = PCM16_STEREO_48K, .lists = {{.effects = std::move(effects)}}};
}

// Keeps the give-back calls in trace order: CoUninitialize, each Release prefixed with its
// object's name, and each CoTaskMemFree except the mix format's, so expectations list only what
// the query itself handed out and returned.
std::vector<std::string> given_back() {
    std::vector<std::string> lines;
    for (const auto& e : sim::trace()) {
        if (e.call == "CoUninitialize") lines.push_back(e.call);
        if (e.call == "Release") lines.push_back(e.object + " Release");
        if (e.call == "CoTaskMemFree" && e.args != "mixformat#1") lines.push_back("CoTaskMemFree " + e.args);
    }
    return lines;
}

class Query : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
};

// Five records: an on AGC, an off AEC, an on record with no name, noise suppression in state 2 and
// a second on AGC. Active keeps only named records that are on, so both AGCs; available keeps
// every named record, repeats included, and drops only the unnamed one.
TEST_F(Query, NamesEffectsInRecordOrderAndGivesBackInReverse) {
    sim::add_endpoint(endpoint_with({sim::effect(AGC, true), sim::effect(AEC, false), sim::effect(UNNAMED, true),
                                     sim::effect_with_state(NOISE_SUPPRESSION, 2), sim::effect(AGC, true)}));

    auto report = query_effects(ID_UTF8);

    ASSERT_TRUE(report.has_value()) << sonoquery::display_text(report.error());
    EXPECT_EQ(report->active, (Names{"agc", "agc"}));
    EXPECT_EQ(report->available, (Names{"agc", "aec", "noise_suppression", "agc"}));
    // The effects array is freed between the enumerator's and the manager's release, and
    // CoUninitialize comes after every Release.
    EXPECT_EQ(given_back(), (std::vector<std::string>{"enumerator#1 Release", "CoTaskMemFree effects#1",
                                                      "manager#1 Release", "client#1 Release", "device#1 Release",
                                                      "CoUninitialize"}));
    // Checks the whole trace, so no call of any kind may follow CoUninitialize.
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// null_array makes the effects call hand out a null pointer, count overrides the count it reports,
// and freed says whether CoTaskMemFree should see the array.
struct ArrayCase {
    const char* name;
    bool null_array;
    std::optional<UINT32> count;
    bool freed;
};

TEST_F(Query, EffectArrayEdgesGiveEmptyListsAndFreeWhatWasHandedOut) {
    const ArrayCase cases[] = {
        {"non-null array, count 0", false, 0u, true},
        {"null array, count 3", true, 3u, false},
        {"null array, count 0", true, 0u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::add_endpoint(endpoint_with({sim::effect(AEC, true), sim::effect(AGC, true), sim::effect(AEC, true)}),
                          {.effects_null_array = c.null_array, .effects_count = c.count});

        auto report = query_effects(ID_UTF8);

        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->active.empty());
        EXPECT_TRUE(report->available.empty());
        EXPECT_EQ(sim::trace_lines_of({"CoTaskMemFree"}).size(), c.freed ? 2u : 1u); // the mix format, the array
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(Query, AlreadyInTheMultithreadedApartmentRunsNormally) {
    sim::add_endpoint(endpoint_with({sim::effect(AEC, true)}));
    // S_FALSE means COM was already initialized on the thread; the query must still balance its
    // call with exactly one CoUninitialize.
    sim::inject(sim::Call::CoInitializeEx, sim::succeed(S_FALSE));

    auto report = query_effects(ID_UTF8);

    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->active, Names{"aec"});
    EXPECT_EQ(sim::trace_lines_of({"CoUninitialize"}).size(), 1u);
    EXPECT_EQ(sim::ledger_problems(), "");
}

// Only the enumerator was obtained before the lookup failed, so it is the one object released.
TEST_F(Query, UnknownEndpointOnlyUninitializesAfterTheLookup) {
    auto report = query_effects("{0.0.1.00000000}.{nowhere}");

    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(sonoquery::display_text(report.error()), "device guid not found {0.0.1.00000000}.{nowhere}");
    EXPECT_EQ(given_back(), (std::vector<std::string>{"enumerator#1 Release", "CoUninitialize"}));
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(Query, NoFormatAcceptedIsAClientError) {
    auto endpoint = endpoint_with({});
    // accept_none makes the endpoint refuse every format, so the search for a usable format ends
    // with nothing.
    endpoint.formats = sim::accept_none();
    sim::add_endpoint(endpoint);

    auto report = query_effects(ID_UTF8);

    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(sonoquery::display_text(report.error()), "no viable format found");
    EXPECT_EQ(given_back().back(), "CoUninitialize");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// The format probe's failure is only logged; the error information it came
// with must not stay on the thread to be taken for a later failure's.
TEST_F(Query, AProbeFailureLeavesNoErrorInformationForALaterFailure) {
    // Without the later failure the logged probe error must not stop the query; with it, the
    // reported text must carry E_FAIL's own message, not the probe's description.
    for (const bool later_failure : {false, true}) {
        SCOPED_TRACE(later_failure);
        sim::reset();
        sim::add_endpoint(endpoint_with({sim::effect(AEC, true)}));
        sim::inject(sim::Call::GetMixFormat, sim::null_out()); // straight to the probed fallback formats
        sim::inject(sim::Call::IsFormatSupported, sim::fail(E_NOTIMPL, {.description = u"from the probe"}));
        if (later_failure) sim::inject(sim::Call::Initialize, sim::fail(E_FAIL));

        auto report = query_effects(ID_UTF8);

        EXPECT_EQ(report.has_value(), !later_failure);
        if (!report) {
            const std::string text = sonoquery::display_text(report.error());
            EXPECT_NE(text.find(R"(message: "Unspecified error")"), std::string::npos) << text;
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

using QueryDeathTest = Query;

// The setup runs inside the statement so it holds in whichever process runs it; stderr passes
// through so the matcher sees the fail-fast message carrying RPC_E_CHANGED_MODE's code.
TEST_F(QueryDeathTest, ThreadInAnotherApartmentIsAFatalStop) {
    EXPECT_EXIT(
        {
            sim::reset();
            sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
            sim::inject(sim::Call::CoInitializeEx, sim::fail(RPC_E_CHANGED_MODE));
            (void)query_effects(ID_UTF8);
        },
        ::testing::ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS), "HRESULT 0x80010106");
}

// outcome is the active and available names, each joined with commas and split by a bar, or the
// error's display text.
struct DemoCase {
    std::string_view id;
    std::string outcome;
};

TEST_F(Query, DemoSystemShowsWhatTheToolDoes) {
    const DemoCase cases[] = {
        {sim::DEMO_ARRAY_MICROPHONE, "aec,noise_suppression|aec,noise_suppression,agc"},
        {sim::DEMO_HEADSET_MICROPHONE, "|"},
        {sim::DEMO_USB_MICROPHONE, "agc|agc,noise_suppression"},
        {sim::DEMO_MICROPHONE_WITHOUT_EFFECTS, "No such interface supported (0x80004002)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        sim::reset();
        sim::install_demo_system();

        auto report = query_effects(c.id);

        std::string outcome;
        if (report) {
            auto join = [](const Names& names) {
                std::string s;
                // A comma goes before every name but the first, so an empty list joins to nothing
                // and an endpoint with no effects gives a lone bar.
                for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
                return s;
            };
            outcome = join(report->active) + "|" + join(report->available);
        } else {
            outcome = sonoquery::display_text(report.error());
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
