// The audio report read from the simulated Windows: every cell as `--once`
// answers it, the order of the platform calls, the sources' facts, the
// warnings, a failed listing, and nothing left held after failures.
#include "arguments.hpp"
#include "entry.hpp"
#include "lines.hpp"
#include "report/gather.hpp"
#include "report/write.hpp"

#include <platform/text.hpp>
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace sonowatch::report;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Published values, this test's own copies.
constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
// Endpoint state given to simulated endpoints that must be treated as not active: the call-order
// test shows they get GetState but no clients or cells.
constexpr DWORD DISABLED = 0x2;
// Indexed by category number: index i is the value seen as eCategory=i in SetClientProperties.
// Report cells come two per name in this order, so 15 names give 30 cells per active endpoint.
constexpr const char* CATEGORY_NAMES[] = {
    "other", "foreground_only_media", "background_capable_media", "communications", "alerts",
    "sound_effects", "game_effects", "game_media", "game_chat", "speech", "movie", "media",
    "far_field_speech", "uniform_speech", "voice_typing"};

// What one simulated run left: its exit status and the bytes written to standard output and
// standard error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Prepends the program name as the first argument, installs the joined command line in the
// simulation, calls the real entry point and reads back both standard streams.
Outcome run_with(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"sonowatch"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    sim::set_command_line(sim::command_line_for(args));
    const int status = sonowatch::run();
    return {status, sim::stream_bytes(STD_OUTPUT_HANDLE), sim::stream_bytes(STD_ERROR_HANDLE)};
}

// A fresh demo system with a fixed clock, so report.generated is the same in every run.
// SYSTEMTIME's third field is the day of the week; the fourth is the day that the stamp shows.
void install_demo() {
    sim::reset();
    sim::install_demo_system();
    sim::set_system_time(SYSTEMTIME{2026, 5, 3, 6, 12, 30, 45, 0});
}

// Gathers with a fixed tool string. A failure fails the test with the error's text and yields an
// empty Report, so the caller's checks still run.
Report gathered() {
    auto report = gather("sonowatch 9.9.9");
    EXPECT_TRUE(report.has_value()) << (report ? "" : sonowatch::error_text(report.error()));
    return report ? std::move(*report) : Report{};
}

// Linear search by id; returns null when no endpoint has it, which callers assert against.
const Endpoint* endpoint_named(const Report& report, std::string_view id) {
    for (const Endpoint& endpoint : report.endpoints)
        if (endpoint.id == id) return &endpoint;
    return nullptr;
}

// Each test starts from the demo system. Afterwards every simulated delivery must have finished,
// the ledger must report nothing left held, and the trace must hold no Start lines.
class ReportTest : public testing::Test {
protected:
    void SetUp() override { install_demo(); }
    void TearDown() override {
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
        EXPECT_TRUE(sim::trace_lines_of({"Start"}).empty());
    }
};

// Each active endpoint's 30 cells, in the order of the categories, without
// then with raw, each exactly what `--once --category C [--raw] ID` prints:
// its line, or its error line (with the code in the error's text).
TEST_F(ReportTest, EveryCellIsWhatOnceAnswers) {
    const Report report = gathered();
    std::size_t errors_with_code = 0;
    std::size_t errors_without_code = 0;
    for (const Endpoint& endpoint : report.endpoints) {
        SCOPED_TRACE(endpoint.name);
        if (endpoint.state != "active") {
            EXPECT_TRUE(endpoint.streams.empty());
            continue;
        }
        // Index i maps to category i / 2, with raw asked when i is odd: i = 7 is communications
        // with raw.
        ASSERT_EQ(endpoint.streams.size(), std::size(CATEGORY_NAMES) * 2);
        for (std::size_t i = 0; i < endpoint.streams.size(); ++i) {
            const Cell& cell = endpoint.streams[i];
            const std::string category = CATEGORY_NAMES[i / 2];
            const bool raw = i % 2 == 1;
            SCOPED_TRACE(category + (raw ? " raw" : ""));
            EXPECT_EQ(cell.category, category);
            EXPECT_EQ(cell.raw_asked, raw);
            // The simulation is rebuilt before every run, so the command sees the same system the
            // gather did rather than one changed by earlier runs.
            install_demo();
            std::vector<std::string> arguments = {"--once", "--category", category};
            if (raw) arguments.push_back("--raw");
            arguments.push_back(endpoint.id);

            const Outcome once = run_with(arguments);

            // A cell holds either stream effects or a CellError, and the command must agree on
            // which.
            if (const auto* stream = std::get_if<sonoquery::StreamEffects>(&cell.answer)) {
                EXPECT_EQ(once.status, 0);
                EXPECT_EQ(once.out, sonowatch::effects_line(endpoint.id, cell.category, *stream));
            } else {
                const CellError& error = std::get<CellError>(cell.answer);
                EXPECT_EQ(once.status, 1);
                EXPECT_EQ(once.err, "error: " + error.message + "\n");
                // With a code, the message must contain that HRESULT's text as platform::code_text
                // renders it.
                if (error.code) {
                    ++errors_with_code;
                    EXPECT_THAT(error.message, HasSubstr(platform::code_text(static_cast<HRESULT>(*error.code))));
                } else {
                    ++errors_without_code;
                }
            }
        }
    }
    // The demo has both kinds of error cells: categories that an endpoint
    // refuses, and categories without a media category for the chain.
    EXPECT_GT(errors_with_code, 0u);
    EXPECT_GT(errors_without_code, 0u);
}

// The demo's endpoints in every state and their facts, and what follows from its cells.
TEST_F(ReportTest, TheDemoSystemsEndpointsAndWarnings) {
    const Report report = gathered();

    EXPECT_EQ(report.tool, "sonowatch 9.9.9");
    // The fixed clock, written as an ISO stamp in UTC.
    EXPECT_EQ(report.generated, "2026-05-06T12:30:45Z");
    EXPECT_EQ(report.system.version, "10.0.22631.4602");
    EXPECT_EQ(report.system.stream_effects_manager, true);
    EXPECT_TRUE(report.system.chain);
    std::vector<std::string> states;
    for (const Endpoint& endpoint : report.endpoints) states.push_back(endpoint.name + ": " + std::string(endpoint.state));
    EXPECT_THAT(states, ElementsAreArray({"Microphone Array (Demo Audio): active",
                                          "Headset Microphone (Demo Headset): active",
                                          "USB Microphone (D\xC3\xA9mo USB Audio): active",
                                          "Line In (Demo Audio): active",
                                          "Webcam Microphone (Demo Camera): disabled"}));
    // The disabled endpoint still carries its facts, but it has no mix format, and since it has no
    // cells it has no warnings.
    const Endpoint* webcam = endpoint_named(report, sim::DEMO_DISABLED_MICROPHONE);
    ASSERT_NE(webcam, nullptr);
    EXPECT_EQ(webcam->form_factor, 4u);
    EXPECT_EQ(webcam->enhancements, true);
    EXPECT_EQ(webcam->raw_supported, false);
    EXPECT_EQ(webcam->mix_format, std::nullopt);
    EXPECT_TRUE(webcam->warnings.empty());

    const Endpoint* headset = endpoint_named(report, sim::DEMO_HEADSET_MICROPHONE);
    ASSERT_NE(headset, nullptr);
    ASSERT_TRUE(headset->mix_format.has_value());
    EXPECT_EQ(headset->mix_format->sample_rate, 44100u);
    EXPECT_EQ(headset->mix_format->channels, 1u);
    EXPECT_EQ(headset->mix_format->bits, 16u);
    // The format is a variant of a name or a raw number; this one is named.
    EXPECT_EQ(headset->mix_format->format, (std::variant<std::string, std::uint16_t>{"pcm"}));
    // Its driver keeps echo cancellation in raw mode: a warning for each raw cell.
    ASSERT_EQ(headset->warnings.size(), std::size(CATEGORY_NAMES));
    for (const Warning& warning : headset->warnings) {
        EXPECT_EQ(warning.kind, "raw_with_voice_processing");
        EXPECT_TRUE(warning.raw_asked);
        EXPECT_EQ(warning.effects, std::vector<std::string>{"aec"});
    }
}

// The document on standard output as the writers write the gathered report
// (the clock stands still), redacted when asked, as a page when asked.
TEST_F(ReportTest, TheCommandWritesTheGatheredReport) {
    const Report report = gathered();
    // run() names the tool with the build's PROJECT_VERSION, while gathered() used a fixed string.
    // Only the tool field is therefore replaced before the expected output is written.
    Report as_run = report;
    as_run.tool = "sonowatch " PROJECT_VERSION;
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"--report"}, json_document(as_run)},
        {{"--report", "--redact"}, json_document(redacted(as_run))},
        {{"--html", "--report"}, html_page(as_run)},
        {{"--redact", "--report", "--html"}, html_page(redacted(as_run))},
    };
    // Flags may come in any order: --html before or after --report gives the same page. The demo
    // is reinstalled so the command gathers the same system and clock.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        install_demo();

        const Outcome outcome = run_with(c.arguments);

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out, c.out);
        // The whole document goes out in exactly one write.
        EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE).size(), 1u);
    }
}

// The calls that tell the steps apart, in their order: the clock, the
// system, one listing with each endpoint's state, then per active endpoint its
// mix format (an IAudioClient of its own) and its cells (each an
// IAudioClient2 set up for its category and mode), then the chain's class.
TEST_F(ReportTest, ThePlatformCallsComeInTheOrderOfTheSteps) {
    // A bare system instead of the demo: two active endpoints around a disabled one, and only the
    // first has an effect listed.
    sim::reset();
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A", .lists = {{.effects = {sim::effect(AEC, true)}}}});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{off}", .name = u"Off", .state = DISABLED});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{b}", .name = u"B"});

    (void)gathered();

    std::vector<std::string> steps;
    // Only the calls that mark a step are kept. Activate is split by the interface asked for, and
    // SetClientProperties is cut down to its category and options.
    for (const sim::Event& event : sim::trace()) {
        const std::string& call = event.call;
        if (call == "IMMDevice::Activate")
            steps.push_back(event.args.find("IID_IAudioClient2") != std::string::npos ? "stream client" : "mix client");
        else if (call == "IAudioClient2::SetClientProperties")
            steps.push_back(event.args.substr(event.args.find("eCategory")));
        else if (call == "GetSystemTime" || call == "RtlGetVersion" || call == "IsWow64Process2" ||
                 call == "IMMDeviceEnumerator::EnumAudioEndpoints" || call == "IMMDevice::GetState" ||
                 call == "IAudioClient::GetMixFormat" || call == "RoGetActivationFactory")
            steps.push_back(call);
    }
    // GetState is called for all three endpoints, the disabled one included, before any client is
    // made.
    std::vector<std::string> expected = {"GetSystemTime", "RtlGetVersion", "IsWow64Process2",
                                         "IMMDeviceEnumerator::EnumAudioEndpoints", "IMMDevice::GetState",
                                         "IMMDevice::GetState", "IMMDevice::GetState"};
    // Only the two active endpoints get clients. Each contributes 2 + 15 × 2 × 3 = 92 steps, so
    // the whole list is 7 + 184 + 1 = 192. Options 0 then 1 matches each category's cell without
    // raw, then with it.
    for (int endpoint = 0; endpoint < 2; ++endpoint) {
        expected.insert(expected.end(), {"mix client", "IAudioClient::GetMixFormat"});
        for (int category = 0; category < 15; ++category) {
            for (const int options : {0, 1}) {
                // Every cell's client asks for the mix format too, before it chooses its format.
                expected.insert(expected.end(), {"stream client",
                                                 "eCategory=" + std::to_string(category) +
                                                     " Options=" + std::to_string(options),
                                                 "IAudioClient::GetMixFormat"});
            }
        }
    }
    // The chain's class is looked up once, after every endpoint.
    expected.push_back("RoGetActivationFactory");
    EXPECT_EQ(steps, expected);
}

TEST_F(ReportTest, TheSourcesFacts) {
    // Each case builds its own system from a reset simulation without the demo. The effects
    // manager fact is unknown when no endpoint is active, and otherwise follows whether the
    // endpoints' streams have one. The chain fact follows the chain class being registered and the
    // runtime module being present, not the endpoints.
    const struct {
        const char* name;
        std::function<void()> system;
        std::optional<bool> stream_effects_manager;
        bool chain;
    } cases[] = {
        {"no active endpoint",
         [] { sim::add_endpoint({.id = u"{0.0.1.00000000}.{off}", .name = u"Off", .state = DISABLED}); },
         std::nullopt, true},
        {"an endpoint whose streams have an effects manager",
         [] { sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A"}); }, true, true},
        {"endpoints whose effects come from the chain only",
         [] {
             sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A", .has_effects_manager = false,
                                .chain = {{.types = {3}}}});
         },
         false, true},
        {"a system without the chain's class",
         [] {
             sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A"});
             sim::set_chain_class_registered(false);
         },
         true, false},
        {"a system without the runtime",
         [] {
             sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A", .has_effects_manager = false});
             sim::set_runtime_module_present(false);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        c.system();

        const Report report = gathered();

        EXPECT_EQ(report.system.stream_effects_manager, c.stream_effects_manager);
        EXPECT_EQ(report.system.chain, c.chain);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// A failed listing, or an apartment that cannot be entered: an error line,
// status 1 and nothing on standard output.
TEST_F(ReportTest, AFailedListingIsAnErrorLineAndNoDocument) {
    // An apartment failure is reported with the code's text alone, while failing to create the
    // enumerator and failing the listing give the same wrapped message.
    const struct {
        sim::Call call;
        const char* err;
    } cases[] = {
        {sim::Call::CoInitializeEx, "error: Unspecified error (0x80004005)\n"},
        {sim::Call::CoCreateInstance, "error: could not enumerate device (windows error Error { code: "
                                      "HRESULT(0x80004005), message: \"Unspecified error\" })\n"},
        {sim::Call::EnumAudioEndpoints, "error: could not enumerate device (windows error Error { code: "
                                        "HRESULT(0x80004005), message: \"Unspecified error\" })\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        install_demo();
        // The injected failure stops the run before any output, and the ledger check then confirms
        // that nothing taken before it is still held.
        sim::inject(c.call, sim::fail(E_FAIL));

        const Outcome outcome = run_with({"--report"});

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// Failures anywhere after the listing are told in the document, which still
// comes with status 0, and leave nothing held.
TEST_F(ReportTest, FailuresAfterTheListingLeaveNothingHeld) {
    const struct {
        const char* name;
        sim::Call call;
        sim::Outcome outcome;
        // occurrence picks which call of that kind fails, counting from 1. By the call order shown
        // above, the first Activate is the first endpoint's mix client and the third is the client
        // of its second cell.
        int occurrence;
    } cases[] = {
        {"the first mix format", sim::Call::GetMixFormat, sim::fail(E_FAIL), 1},
        {"the first mix format, no block", sim::Call::GetMixFormat, sim::null_out(), 1},
        {"the first mix client", sim::Call::Activate, sim::fail(E_OUTOFMEMORY), 1},
        {"a cell's client", sim::Call::Activate, sim::null_out(), 3},
        {"a cell's effects", sim::Call::GetAudioEffects, sim::fail(E_FAIL), 4},
        {"a cell's effects manager", sim::Call::GetService, sim::fail(E_FAIL), 2},
        {"a fact", sim::Call::GetValue, sim::fail(E_FAIL), 2},
        {"the chain's class", sim::Call::RoGetActivationFactory, sim::fail(E_FAIL), 1},
        {"the runtime's entry point", sim::Call::GetProcAddress, sim::fail(E_FAIL), 3},
        {"the version's entry point", sim::Call::GetProcAddress, sim::fail(E_FAIL), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_demo();
        sim::inject(c.call, c.outcome, c.occurrence);

        const Outcome outcome = run_with({"--report"});

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        // Each of these failures is told inside the document, so the run still writes one,
        // starting with a brace.
        EXPECT_THAT(outcome.out, testing::StartsWith("{\n"));
        EXPECT_EQ(sim::ledger_problems(), "");
    }
    // The first endpoint's format that cannot be read is null.
    install_demo();
    // A failed mix format only affects its own endpoint: the first endpoint's is null, while the
    // next one's is still read.
    sim::inject(sim::Call::GetMixFormat, sim::fail(E_FAIL));
    const Report report = gathered();
    ASSERT_FALSE(report.endpoints.empty());
    EXPECT_EQ(report.endpoints[0].mix_format, std::nullopt);
    EXPECT_TRUE(report.endpoints[1].mix_format.has_value());
}

// ---- Warnings ---------------------------------------------------------------------

// A cell answered with these effects, each by its name: `on` ones on, `off` ones off.
Cell answered(std::string_view category, bool raw_asked, bool raw, std::vector<std::string> on,
              std::vector<std::string> off = {}) {
    // Records have no type GUID; on ones get state 1 and cannot be set, off ones get state 0 and
    // can.
    sonoquery::StreamEffects stream{.raw = raw, .source = sonoquery::EffectsSource::Stream, .effects = {}};
    for (std::string& name : on) stream.effects.push_back({std::nullopt, std::move(name), 1, false});
    for (std::string& name : off) stream.effects.push_back({std::nullopt, std::move(name), 0, true});
    return {category, raw_asked, std::move(stream)};
}

// An error cell with code 1; the test shows warnings never come from it.
Cell failed(std::string_view category, bool raw_asked) { return {category, raw_asked, CellError{1, "failed"}}; }

// Renders a warning as its kind, its category, " raw:" or ":", then its effects, e.g.
// "raw_with_voice_processing other raw: aec".
std::vector<std::string> described(const std::vector<Warning>& warnings) {
    std::vector<std::string> texts;
    for (const Warning& w : warnings) {
        std::string text = std::string(w.kind) + " " + std::string(w.category) + (w.raw_asked ? " raw:" : ":");
        for (const std::string& effect : w.effects) text += " " + effect;
        texts.push_back(text);
    }
    return texts;
}

TEST(Warnings, KindsCellByCell) {
    struct Case {
        const char* name;
        std::optional<bool> enhancements;
        std::optional<bool> raw_supported;
        std::vector<Cell> cells;
        std::vector<std::string> warnings;
    };
    // Rules the cases pin down. raw_with_voice_processing: raw was asked and applied and voice
    // processing effects (agc, aec, deep_noise_suppression, noise_suppression, but not beamforming
    // or bass_boost) are on; it lists only those. raw_refused_though_supported: raw was asked and
    // not applied while raw support is known true; it lists every effect on, even none.
    // enhancements_off_with_effects: enhancements are known off, raw was not asked and some effect
    // is on. Error cells give nothing, and warnings follow cell order.
    const std::vector<Case> cases = {
        {"voice processing in raw mode: only those effects, in record order", true, true,
         {answered("other", true, true, {"bass_boost", "agc", "aec", "deep_noise_suppression", "noise_suppression"},
                   {"beamforming"})},
         {"raw_with_voice_processing other raw: agc aec deep_noise_suppression noise_suppression"}},
        {"raw mode with other effects only, or voice processing off", true, true,
         {answered("other", true, true, {"bass_boost", "beamforming"}, {"aec", "agc"})}, {}},
        {"voice processing without raw mode applied", true, std::nullopt,
         {answered("speech", false, false, {"aec"}), answered("speech", true, false, {"aec"})}, {}},
        {"raw refused though supported: the effects on, even none", true, true,
         {answered("speech", true, false, {"noise_suppression", "beamforming"}, {"agc"}),
          answered("media", true, false, {})},
         {"raw_refused_though_supported speech raw: noise_suppression beamforming",
          "raw_refused_though_supported media raw:"}},
        {"raw refused where raw is not supported, or not known to be", true, false,
         {answered("speech", true, false, {"aec"})}, {}},
        {"raw refused, raw support unknown", true, std::nullopt, {answered("speech", true, false, {"aec"})}, {}},
        {"enhancements off, effects on without raw asked", false, std::nullopt,
         {answered("communications", false, false, {"aec", "agc"}, {"noise_suppression"}),
          answered("communications", true, false, {"aec"}), answered("media", false, false, {}, {"aec"})},
         {"enhancements_off_with_effects communications: aec agc"}},
        {"enhancements on or unknown", std::nullopt, std::nullopt,
         {answered("communications", false, false, {"aec"})}, {}},
        {"errors warn of nothing", false, true, {failed("other", false), failed("other", true)}, {}},
        {"every kind, in the cells' order", false, true,
         {answered("other", false, false, {"agc"}), answered("other", true, true, {"aec"}),
          answered("speech", false, false, {}), answered("speech", true, false, {"noise_suppression"})},
         {"enhancements_off_with_effects other: agc", "raw_with_voice_processing other raw: aec",
          "raw_refused_though_supported speech raw: noise_suppression"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the enhancements fact, the raw support fact and the cells change between cases.
        Endpoint endpoint{.id = "id", .name = "Mic", .state = "active", .default_for = {}, .form_factor = {},
                          .enhancements = c.enhancements, .raw_supported = c.raw_supported, .mix_format = {},
                          .streams = c.cells, .warnings = {}};
        EXPECT_EQ(described(warnings_of(endpoint)), c.warnings);
    }
}

} // namespace
