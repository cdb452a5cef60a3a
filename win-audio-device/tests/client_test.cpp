/*
 * Tests create_client, initialize_client, check_format_support and the ClientError texts against
 * SimEndpoint, a simulated device. The simulation records each Windows call as a trace line,
 * counts live references and accepts injected outcomes. create_client takes a plain function as
 * its format chooser, so scripted_chooser is steered and observed through the global
 * ChooserScript, which is reset before each test and each case. LogCapture collects every log
 * record, which the tests compare in full or from a given index. Each case ends by expecting an
 * empty report from endpoint.close().
 */
#include <win_audio_device/client.hpp>

#include "log_capture.hpp"
#include "sim_endpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win_audio_device {
namespace {

using log::Level;
using platform::WindowsError;
using testing::Captured;
using testing::LogCapture;
using testing::SimEndpoint;
using testing::s16;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Log target the client code is expected to write under.
constexpr const char* TARGET = "win_audio_device::client";

// Plain 18-byte format; its hex and text renderings below are the exact forms expected in traces
// and logs.
const sim::FormatBytes S16_44100_MONO = s16(44100, 1, false);
constexpr const char* S16_44100_MONO_HEX = "[01, 00, 01, 00, 44, ac, 00, 00, 88, 58, 01, 00, 02, 00, 10, 00, 00, 00]";
constexpr const char* S16_44100_MONO_TEXT = "FlexibleWaveFormat(WAVEFORMATEX { wFormatTag: 1, nChannels: 1, "
                                            "nSamplesPerSec: 44100, nBlockAlign: 2, wBitsPerSample: 16, cbSize: 0 }, [])";

// Extensible 40-byte format; it serves as the default chooser result and the usual mix format.
const sim::FormatBytes S16_48000_STEREO = s16(48000, 2, true);
constexpr const char* S16_48000_STEREO_HEX =
    "[fe, ff, 02, 00, 80, bb, 00, 00, 00, ee, 02, 00, 04, 00, 10, 00, 16, 00, 10, 00, 03, 00, 00, 00, 01, 00, "
    "00, 00, 00, 00, 10, 00, 80, 00, 00, aa, 00, 38, 9b, 71]";
constexpr const char* S16_48000_STEREO_TEXT =
    "FlexibleWaveFormat(WAVEFORMATEXTENSIBLE { Format: WAVEFORMATEX { wFormatTag: 65534, nChannels: 2, "
    "nSamplesPerSec: 48000, nBlockAlign: 4, wBitsPerSample: 16, cbSize: 22 }, Samples::wValidBitsPerSample: 16, "
    "dwChannelMask: 00000003, SubFormat: 00000001-0000-0010-8000-00AA00389B71 }, [])";

// Trace line of a successful activation, shared by several expected traces.
constexpr const char* ACTIVATE_OK =
    "device#1 IMMDevice::Activate(iid=IID_IAudioClient2 context=0x00000017 params=null) -> 0x00000000";

// Builds an expected Info record under the client target.
Captured info(std::string message) { return {Level::Info, TARGET, std::move(message)}; }

// A failing Windows call that left an error-information object with this description.
WindowsError failed_call(HRESULT hr, std::u16string description) {
    // The error object is installed as the thread's error info, then this function drops its own
    // reference. from_failed_call can then read the description.
    IErrorInfo* info = sim::make_error_info({.description = std::move(description)});
    SetErrorInfo(0, info);
    info->Release();
    return WindowsError::from_failed_call(hr);
}

// The chooser handed to create_client: a plain function, so it is scripted and
// observed through this state.
struct ChooserScript {
    // Any other code makes the chooser fail through failed_call with the description "from the
    // chooser".
    HRESULT failure = S_OK; // S_OK: returns `format`
    sim::FormatBytes format = S16_48000_STEREO;
    // Incremented on every call; tests expect 0 when creation fails before the chooser runs.
    int calls = 0;
    // Stays empty when the chooser receives a null preferred format.
    std::optional<sim::FormatBytes> preferred;
    // Memory blocks still outstanding in the simulation when the chooser runs; 0 means the mix
    // format was freed first.
    std::size_t blocks_held_at_call = 0;
};
ChooserScript chooser;

// The chooser argument is ignored, and only the preferred format and timing are recorded.
std::expected<FlexibleWaveFormat, WindowsError> scripted_chooser(IAudioClient2*, const FlexibleWaveFormat* preferred) {
    ++chooser.calls;
    if (preferred != nullptr) chooser.preferred = testing::bytes_of(*preferred);
    chooser.blocks_held_at_call = sim::outstanding_blocks();
    if (chooser.failure == S_OK) return testing::format_of(chooser.format);
    return std::unexpected(failed_call(chooser.failure, u"from the chooser"));
}

class ClientTest : public ::testing::Test {
protected:
    // Resets the chooser before each test; the table-driven tests also reset it per case, since
    // SetUp runs once per test.
    void SetUp() override { chooser = {}; }
    LogCapture capture;
};

// The display text prefixes a phrase; the debug text wraps the same error in the variant's name.
TEST_F(ClientTest, ErrorTextsEmbedTheWindowsErrorsDebugText) {
    SimEndpoint endpoint;
    struct Case {
        std::function<ClientError()> make;
        const char* display;
        const char* debug;
    };
    // The third case shows the description's trailing CR LF dropped and its quotes escaped in both
    // texts. The fourth shows a null result as code 0 with an empty message.
    const Case cases[] = {
        {[] { return ClientError{ClientError::FailedToSetProperties{WindowsError::from_code(E_INVALIDARG)}}; },
         "failed to set client properties Error { code: HRESULT(0x80070057), message: \"\" }",
         "FailedToSetProperties(Error { code: HRESULT(0x80070057), message: \"\" })"},
        {[] { return ClientError{ClientError::NoFormatFound{}}; }, "no viable format found", "NoFormatFound"},
        {[] { return ClientError{ClientError::InitFailed{failed_call(AUDCLNT_E_DEVICE_IN_USE, u"say \"busy\"\r\n")}}; },
         "initialize failed Error { code: HRESULT(0x8889000A), message: \"say \\\"busy\\\"\" }",
         "InitFailed(Error { code: HRESULT(0x8889000A), message: \"say \\\"busy\\\"\" })"},
        {[] { return ClientError{ClientError::FailedToGetClient{WindowsError::null_result()}}; },
         "failed to get client from device Error { code: HRESULT(0x00000000), message: \"\" }",
         "FailedToGetClient(Error { code: HRESULT(0x00000000), message: \"\" })"},
    };
    for (const Case& c : cases) {
        const ClientError error = c.make();
        EXPECT_EQ(error.display_text(), c.display);
        EXPECT_EQ(error.debug_text(), c.debug);
    }
    // No endpoint calls are made here; the endpoint only has to close cleanly.
    EXPECT_EQ(endpoint.close(), "");
}

// Without raw mode the order is activate, set properties with Options=0, read the mix format, free
// it, and only then call the chooser.
TEST_F(ClientTest, ToolPathActivatesOnceSetsPropertiesAndHandsTheMixFormatToTheChooser) {
    SimEndpoint endpoint({.mix_format = S16_48000_STEREO});
    chooser.format = S16_44100_MONO;
    {
        auto created = create_client(endpoint.device(), Direction::Record, false, scripted_chooser);
        ASSERT_TRUE(created.has_value()) << created.error().debug_text();
        // The created client carries the chooser's format, not the mix format.
        EXPECT_EQ(testing::bytes_of(created->format), S16_44100_MONO);
        // While the result is alive it holds exactly one reference to the client.
        EXPECT_EQ(sim::live_references("client#1"), 1);
        EXPECT_THAT(sim::trace_lines(),
                    ElementsAre(ACTIVATE_OK,
                                "client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 "
                                "Options=0) -> 0x00000000",
                                "client#1 IAudioClient::GetMixFormat() -> 0x00000000",
                                "CoTaskMemFree(mixformat#1) -> 0x00000000"));
    }
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.preferred, S16_48000_STEREO);
    EXPECT_EQ(chooser.blocks_held_at_call, 0u) << "the mix format is freed before the chooser runs";
    // The preferred format is logged twice, first as hex bytes, then as text.
    EXPECT_THAT(capture.records,
                ElementsAre(info("record: attempting to configure client without activating raw mode"),
                            info("record: setting client properties"),
                            info(std::string("record: preferred mix format ") + S16_48000_STEREO_HEX),
                            info(std::string("record: preferred mix format ") + S16_48000_STEREO_TEXT)));
    EXPECT_EQ(endpoint.close(), "");
}

TEST_F(ClientTest, FailuresBecomeTheirClientErrorAndReleaseTheClient) {
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* display;
        // Only these three call kinds are kept from the trace, so each case lists how far creation
        // got.
        std::vector<std::string> calls; // Activate, SetClientProperties and GetMixFormat
        int chooser_calls;
    };
    const std::string set_properties =
        "client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 Options=0) -> ";
    const std::string get_mix_format = "client#1 IAudioClient::GetMixFormat() -> 0x00000000";
    // Each failure maps to its own ClientError. A chooser failure with
    // AUDCLNT_E_UNSUPPORTED_FORMAT becomes NoFormatFound, and any other chooser code becomes
    // InitFailed carrying the chooser's error.
    const Case cases[] = {
        {"activation fails",
         [] { sim::inject(sim::Call::Activate, sim::fail(AUDCLNT_E_DEVICE_INVALIDATED, {.description = u"gone"})); },
         "failed to get client from device Error { code: HRESULT(0x88890004), message: \"gone\" }",
         {"device#1 IMMDevice::Activate(iid=IID_IAudioClient2 context=0x00000017 params=null) -> 0x88890004"},
         0},
        {"activation gives no client", [] { sim::inject(sim::Call::Activate, sim::null_out()); },
         "failed to get client from device Error { code: HRESULT(0x00000000), message: \"\" }",
         {ACTIVATE_OK},
         0},
        {"properties refused",
         [] { sim::inject(sim::Call::SetClientProperties, sim::fail(E_INVALIDARG, {.description = u"bad"})); },
         "failed to set client properties Error { code: HRESULT(0x80070057), message: \"bad\" }",
         {ACTIVATE_OK, set_properties + "0x80070057"},
         0},
        {"chooser finds no format", [] { chooser.failure = AUDCLNT_E_UNSUPPORTED_FORMAT; },
         "no viable format found",
         {ACTIVATE_OK, set_properties + "0x00000000", get_mix_format},
         1},
        {"chooser fails otherwise", [] { chooser.failure = AUDCLNT_E_DEVICE_IN_USE; },
         "initialize failed Error { code: HRESULT(0x8889000A), message: \"from the chooser\" }",
         {ACTIVATE_OK, set_properties + "0x00000000", get_mix_format},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chooser = {};
        // A fresh endpoint per case keeps client numbering and injections from leaking between
        // cases.
        SimEndpoint endpoint({.mix_format = S16_48000_STEREO});
        c.script();
        {
            auto created = create_client(endpoint.device(), Direction::Record, false, scripted_chooser);
            ASSERT_FALSE(created.has_value());
            EXPECT_EQ(created.error().display_text(), c.display);
            EXPECT_THAT(sim::trace_lines_of({"Activate", "SetClientProperties", "GetMixFormat"}),
                        ElementsAreArray(c.calls));
            // Every failure path must have released the client by the time creation returns.
            EXPECT_EQ(sim::live_references("client#1"), 0);
        }
        EXPECT_EQ(chooser.calls, c.chooser_calls);
        EXPECT_EQ(endpoint.close(), "");
    }
}

TEST_F(ClientTest, PreferredMixFormatIsCopiedWhenThereIsOne) {
    // with16 sets cbSize (offset 16) to 24, and two extra bytes are appended, so the block holds
    // 18 + 24 = 42 bytes.
    sim::FormatBytes longer = testing::with16(S16_48000_STEREO, 16, 24);
    longer.insert(longer.end(), {0xAB, 0xCD});
    struct Case {
        const char* name;
        std::optional<sim::FormatBytes> mix; // none: a success without a block, against the documentation
        bool fails;
        std::optional<sim::FormatBytes> preferred; // as the chooser sees it
        std::vector<Captured> records;             // after "setting client properties"
    };
    // A failed mix-format read is logged as an error but does not stop creation; the chooser then
    // gets a null format, as it does when no block is returned.
    const Case cases[] = {
        {"reading fails", S16_48000_STEREO, true, std::nullopt,
         {{Level::Error, TARGET,
           "record: failed to get preferred mix format: Error { code: HRESULT(0x88890010), message: \"stopped\" }"}}},
        {"none given", std::nullopt, false, std::nullopt,
         {info("record: device does not provide a preferred mix format")}},
        {"plain", S16_44100_MONO, false, S16_44100_MONO,
         {info(std::string("record: preferred mix format ") + S16_44100_MONO_HEX),
          info(std::string("record: preferred mix format ") + S16_44100_MONO_TEXT)}},
        {"extensible, 40 bytes", S16_48000_STEREO, false, S16_48000_STEREO,
         {info(std::string("record: preferred mix format ") + S16_48000_STEREO_HEX),
          info(std::string("record: preferred mix format ") + S16_48000_STEREO_TEXT)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chooser = {};
        capture.records.clear();
        SimEndpoint endpoint({.mix_format = c.mix});
        // A success that returns no block is simulated by injecting a null output.
        if (!c.mix) sim::inject(sim::Call::GetMixFormat, sim::null_out());
        if (c.fails) {
            sim::inject(sim::Call::GetMixFormat,
                        sim::fail(AUDCLNT_E_SERVICE_NOT_RUNNING, {.description = u"stopped"}));
        }
        EXPECT_TRUE(create_client(endpoint.device(), Direction::Record, false, scripted_chooser).has_value());
        EXPECT_EQ(chooser.calls, 1);
        EXPECT_EQ(chooser.preferred, c.preferred);
        // The first two records, the mode message and "setting client properties", are skipped by
        // the comparison below.
        ASSERT_GE(capture.records.size(), 2u);
        EXPECT_THAT(std::vector(capture.records.begin() + 2, capture.records.end()), ElementsAreArray(c.records));
        EXPECT_EQ(endpoint.close(), "");
    }

    // A longer extension is copied whole.
    chooser = {};
    SimEndpoint endpoint({.mix_format = longer});
    EXPECT_TRUE(create_client(endpoint.device(), Direction::Record, false, scripted_chooser).has_value());
    // copy_from sizes the copy from cbSize, so the two extra bytes reach the chooser.
    EXPECT_EQ(chooser.preferred, longer);
    EXPECT_EQ(endpoint.close(), "");
}

// Play direction with raw requested: a single SetClientProperties call with Options=1 is made, and
// the client is kept.
TEST_F(ClientTest, RawModeThatSucceedsIsKept) {
    SimEndpoint endpoint;
    sim::inject(sim::Call::GetMixFormat, sim::null_out()); // no preferred format to log
    {
        auto created = create_client(endpoint.device(), Direction::Play, true, scripted_chooser);
        ASSERT_TRUE(created.has_value());
        // "Release" lines are included to show no client is released while the result lives.
        EXPECT_THAT(sim::trace_lines_of({"Activate", "SetClientProperties", "Release"}),
                    ElementsAre(ACTIVATE_OK, "client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 "
                                             "eCategory=0 Options=1) -> 0x00000000"));
    }
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_THAT(capture.records, ElementsAre(info("play: attempting to configure client in raw mode"),
                                             info("play: setting client properties"),
                                             info("play: device does not provide a preferred mix format")));
    EXPECT_EQ(endpoint.close(), "");
}

// The injected failure hits only the first SetClientProperties, so the retry without raw succeeds.
TEST_F(ClientTest, FailedRawModeRetriesOnAFreshClient) {
    SimEndpoint endpoint;
    sim::inject(sim::Call::GetMixFormat, sim::null_out()); // no preferred format to log
    sim::inject(sim::Call::SetClientProperties, sim::fail(E_INVALIDARG, {.description = u"no raw"}));
    {
        auto created = create_client(endpoint.device(), Direction::Record, true, scripted_chooser);
        ASSERT_TRUE(created.has_value());
        // The first client goes after the second activation, then the raw attempt's error.
        EXPECT_THAT(sim::trace_lines_of({"Activate", "SetClientProperties", "Release"}),
                    ElementsAre(ACTIVATE_OK,
                                "client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 "
                                "Options=1) -> 0x80070057",
                                ACTIVATE_OK, "client#1 Release() -> 0", "errorinfo#1 Release() -> 0",
                                "client#2 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 "
                                "Options=0) -> 0x00000000"));
        // The replacement client is the one kept, holding one reference.
        EXPECT_EQ(sim::live_references("client#2"), 1);
    }
    EXPECT_EQ(chooser.calls, 1);
    // The failed raw attempt is logged as a warning with the error's debug text. The whole setup
    // is then logged again without raw mode.
    EXPECT_THAT(capture.records,
                ElementsAre(info("record: attempting to configure client in raw mode"),
                            info("record: setting client properties"),
                            Captured{Level::Warn, TARGET,
                                     "record: could not setup client in raw mode: FailedToSetProperties(Error { "
                                     "code: HRESULT(0x80070057), message: \"no raw\" })"},
                            info("record: attempting to configure client without activating raw mode"),
                            info("record: setting client properties"),
                            info("record: device does not provide a preferred mix format")));
    EXPECT_EQ(endpoint.close(), "");
}

// One row per category run: whether raw is requested, whether the raw request is refused, and the
// expected trace.
struct CategoryCase {
    const char* name;
    AUDIO_STREAM_CATEGORY category;
    bool raw;
    bool refuse_raw;
    std::vector<std::string> properties; // every SetClientProperties call
    // Expected value of the created client's raw flag, true only when the raw request was
    // accepted.
    bool raw_applied;
};

// Renders the expected SetClientProperties trace line for a client number, category value, options
// value and result code.
std::string properties_line(int client, int category, int options, const char* result) {
    return "client#" + std::to_string(client) + " IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=" +
           std::to_string(category) + " Options=" + std::to_string(options) + ") -> " + result;
}

// The category reaches every attempt, the one that replaces a refused raw request too.
TEST_F(ClientTest, CategoryGoesIntoEveryAttemptAndRawTellsWhatWasApplied) {
    // Category numbers appear as eCategory in the trace, and a refused raw request is followed by
    // an Options=0 attempt on client 2 with the same category.
    const CategoryCase cases[] = {
        {"communications", AudioCategory_Communications, false, false,
         {properties_line(1, 3, 0, "0x00000000")}, false},
        {"speech, raw accepted", AudioCategory_Speech, true, false, {properties_line(1, 9, 1, "0x00000000")}, true},
        {"game chat, raw refused", AudioCategory_GameChat, true, true,
         {properties_line(1, 8, 1, "0x80070057"), properties_line(2, 8, 0, "0x00000000")}, false},
        {"voice typing, raw refused", AudioCategory_VoiceTyping, true, true,
         {properties_line(1, 14, 1, "0x80070057"), properties_line(2, 14, 0, "0x00000000")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimEndpoint endpoint;
        if (c.refuse_raw) sim::inject(sim::Call::SetClientProperties, sim::fail(E_INVALIDARG));
        {
            auto created = create_client(endpoint.device(), Direction::Record, c.raw, scripted_chooser, c.category);
            ASSERT_TRUE(created.has_value()) << created.error().debug_text();
            EXPECT_EQ(created->raw, c.raw_applied);
            EXPECT_THAT(sim::trace_lines_of({"SetClientProperties"}), ElementsAreArray(c.properties));
        }
        EXPECT_EQ(endpoint.close(), "");
    }
}

// The trace shows the second activation failing, and that error, not the refused raw request, is
// what creation reports.
TEST_F(ClientTest, FailedRawModeWithFailedReactivationReportsTheActivation) {
    SimEndpoint endpoint;
    sim::inject(sim::Call::SetClientProperties, sim::fail(E_INVALIDARG, {.description = u"no raw"}));
    sim::inject(sim::Call::Activate, sim::fail(AUDCLNT_E_DEVICE_INVALIDATED, {.description = u"gone"}), 2);
    {
        auto created = create_client(endpoint.device(), Direction::Record, true, scripted_chooser);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().debug_text(),
                  "FailedToGetClient(Error { code: HRESULT(0x88890004), message: \"gone\" })");
        // The raw attempt's error goes first, then the first client.
        EXPECT_THAT(sim::trace_lines_of({"Activate", "SetClientProperties", "Release"}),
                    ElementsAre(ACTIVATE_OK,
                                "client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 "
                                "Options=1) -> 0x80070057",
                                "device#1 IMMDevice::Activate(iid=IID_IAudioClient2 context=0x00000017 params=null) "
                                "-> 0x88890004",
                                "errorinfo#1 Release() -> 0", "client#1 Release() -> 0"));
    }
    // The chooser never runs, because no usable client exists.
    EXPECT_EQ(chooser.calls, 0);
    EXPECT_EQ(capture.records.size(), 3u);
    EXPECT_EQ(endpoint.close(), "");
}

// Durations become 100 ns units with any remainder dropped: 150 ns gives 1, 99 ns gives 0, 1.5 s
// gives 15,000,000. One million seconds gives 10^13 units, which a 32-bit value could not hold.
TEST_F(ClientTest, InitializeConvertsTheDurationToHundredNanosecondUnits) {
    struct Case {
        Duration duration;
        const char* units;
        const char* text;
    };
    const Case cases[] = {
        {{0, 100'000'000}, "1000000", "100ms"},
        {{1, 500'000'000}, "15000000", "1.5s"},
        {{0, 150}, "1", "150ns"},
        {{0, 99}, "0", "99ns"},
        {Duration{}, "0", "0ns"},
        {{1'000'000, 0}, "10000000000000", "1000000s"}, // beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        capture.records.clear();
        SimEndpoint endpoint;
        {
            auto client = endpoint.activate();
            auto outcome = initialize_client(client.get(), Direction::Record, testing::format_of(S16_44100_MONO),
                                             c.duration);
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(*outcome, InitOutcome::Accepted);
        }
        // Only the duration varies between cases; mode, flags, periodicity, format and session are
        // fixed in the expected trace.
        EXPECT_THAT(sim::trace_lines_of({"Initialize"}),
                    ElementsAre(std::string("client#1 IAudioClient::Initialize(mode=0 flags=0x88040000 duration=") +
                                c.units + " periodicity=0 format=" + S16_44100_MONO_HEX + " session=null) -> 0x00000000"));
        // The attempt is logged before Initialize, with the duration in a short human form, then
        // the format as text and as hex.
        EXPECT_THAT(capture.records, ElementsAre(info(std::string("record: attempting to initialize duration=") + c.text +
                                                      " format=" + S16_44100_MONO_TEXT + " " + S16_44100_MONO_HEX)));
        EXPECT_EQ(endpoint.close(), "");
    }
}

// S_FALSE, like any success code, counts as accepted. AUDCLNT_E_UNSUPPORTED_FORMAT is a refusal,
// not an error. Any other failure returns the error with its description.
TEST_F(ClientTest, InitializeTellsRefusalFromFailure) {
    struct Case {
        const char* name;
        std::optional<sim::Outcome> outcome;
        std::optional<InitOutcome> expected; // nullopt: fails with the injected error
    };
    const Case cases[] = {
        {"accepted", std::nullopt, InitOutcome::Accepted},
        {"another success code", sim::succeed(S_FALSE), InitOutcome::Accepted},
        {"refused", sim::fail(AUDCLNT_E_UNSUPPORTED_FORMAT, {.description = u"refused"}), InitOutcome::Refused},
        {"failed", sim::fail(AUDCLNT_E_DEVICE_IN_USE, {.description = u"busy"}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.records.clear();
        SimEndpoint endpoint;
        if (c.outcome) sim::inject(sim::Call::Initialize, *c.outcome);
        {
            auto client = endpoint.activate();
            auto outcome = initialize_client(client.get(), Direction::Play, testing::format_of(S16_44100_MONO),
                                             {0, 100'000'000});
            if (c.expected) {
                ASSERT_TRUE(outcome.has_value());
                EXPECT_EQ(*outcome, *c.expected);
            } else {
                ASSERT_FALSE(outcome.has_value());
                EXPECT_EQ(outcome.error().debug_text(), "Error { code: HRESULT(0x8889000A), message: \"busy\" }");
            }
        }
        // Exactly one record, the attempt message, is expected in every case.
        EXPECT_EQ(capture.records.size(), 1u) << "the outcome itself is not logged";
        EXPECT_EQ(endpoint.close(), "");
    }
}

// A closest-match block is freed whenever one is returned, even alongside a success. S_FALSE with
// a closest match and a failure without one are both returned as errors carrying their codes.
TEST_F(ClientTest, FormatSupportProbeReportsAndFreesTheClosestMatch) {
    struct Case {
        const char* name;
        bool supported;
        bool closest;
        std::optional<sim::Outcome> outcome;
        HRESULT expected; // S_OK: nothing returned
        std::vector<Captured> records; // after "checking supported formats"
    };
    const Case cases[] = {
        {"supported", true, false, std::nullopt, S_OK, {info("record: format supported")}},
        {"supported, with a closest match", true, true, sim::succeed(S_OK), S_OK, {info("record: format supported")}},
        {"closest match", false, true, std::nullopt, S_FALSE,
         {info("record: format not supported hr = 0x00000001, closest match returned"),
          info(std::string("record: best match = ") + S16_48000_STEREO_TEXT + " " + S16_48000_STEREO_HEX)}},
        {"no closest match", false, false, std::nullopt, AUDCLNT_E_UNSUPPORTED_FORMAT,
         {info("record: format not supported hr = 0x88890008, no closest match")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.records.clear();
        SimEndpoint endpoint({.formats = c.supported ? sim::accept_only({S16_44100_MONO}) : sim::accept_none(),
                              .closest_match = c.closest ? std::optional(S16_48000_STEREO) : std::nullopt});
        if (c.outcome) sim::inject(sim::Call::IsFormatSupported, *c.outcome);
        {
            auto client = endpoint.activate();
            auto checked = check_format_support(client.get(), Direction::Record, testing::format_of(S16_44100_MONO));
            EXPECT_EQ(checked.has_value() ? S_OK : checked.error().code(), c.expected);
        }
        char result[16];
        // Formats the expected code the way the trace prints results, as eight uppercase hex
        // digits.
        std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(c.expected));
        std::vector<std::string> calls = {std::string("client#1 IAudioClient::IsFormatSupported(mode=0 format=") +
                                          S16_44100_MONO_HEX + " closest=ptr) -> " + result};
        if (c.closest) calls.push_back("CoTaskMemFree(closest#1) -> 0x00000000");
        EXPECT_EQ(sim::trace_lines_of({"IsFormatSupported", "CoTaskMemFree"}), calls);
        // Every case starts with the "checking supported formats" record, and the case's own
        // records follow it.
        std::vector<Captured> expected = {info(std::string("record: checking supported formats for ") +
                                               S16_44100_MONO_TEXT + " " + S16_44100_MONO_HEX)};
        expected.insert(expected.end(), c.records.begin(), c.records.end());
        EXPECT_EQ(capture.records, expected);
        EXPECT_EQ(endpoint.close(), "");
    }
}

} // namespace
} // namespace win_audio_device
