// The whole run of sonowatch in process, against the simulated Windows: the
// command line, the lines, the waiting and every way a watch ends, with the
// ledger checked after each.
#include "entry.hpp"

#include <published_values.hpp>
#include <sim/control.hpp>
#include <winrt_values.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::StartsWith;

// The ID of the simulated microphone used by most tests; every expected line names it in its
// "endpoint" field.
constexpr const char16_t* MIC = u"{0.0.1.00000000}.{mic}";

// Published values, this test's own copies: effect types and stream categories.
constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID NOISE_SUPPRESSION = {0x6F64ADBF, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AGC = {0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
// The categories are cast from their numbers. These are the same numbers the argument tests
// expect: communications/3 and speech/9.
constexpr auto COMMUNICATIONS = static_cast<AUDIO_STREAM_CATEGORY>(3);
constexpr auto SPEECH = static_cast<AUDIO_STREAM_CATEGORY>(9);

// The code the simulation reports for a stream whose endpoint was removed or disabled. Each test
// gives it a system message ending in CR LF, yet the expected error line has none, so the line
// break at the end of the message must be dropped before the code in parentheses.
constexpr DWORD DEVICE_INVALIDATED = 0x88890004;
constexpr const char* INVALIDATED_LINE = "error: The audio endpoint device has been unplugged. (0x88890004)\n";

// Printed after the error line of every usage error (exit status 2), and at the start of --help's
// standard output.
constexpr const char* USAGE =
    "Usage: sonowatch --list\n"
    "       sonowatch --endpoints [--once]\n"
    "       sonowatch --report [--redact] [--html]\n"
    "       sonowatch [--category NAME] [--raw] [--source NAME] [--once] <endpoint-id>\n"
    "       sonowatch [--category NAME] [--raw] [--source NAME] [--once] --default ROLE\n"
    "       sonowatch --help | --version\n";

// The lines of the microphone below.
constexpr const char* AEC_ON = R"({"id":"6F64ADBE-8211-11E2-8C70-2C27D7F001FA","name":"aec","state":"on","can_set_state":true})";
// The three forms of the microphone's AEC record differ only in state and can_set_state. mic()
// sets it on and settable (AEC_ON).
constexpr const char* AEC_OFF = R"({"id":"6F64ADBE-8211-11E2-8C70-2C27D7F001FA","name":"aec","state":"off","can_set_state":true})";
constexpr const char* AEC_ON_FIXED = R"({"id":"6F64ADBE-8211-11E2-8C70-2C27D7F001FA","name":"aec","state":"on","can_set_state":false})";

// The expected watch line of the microphone under category other from the stream. active,
// available and effects are JSON fragments put between the brackets. For example other_line("",
// "\"aec\"", AEC_OFF) is the line after AEC is turned off: it is still available, but no longer
// active.
std::string other_line(const std::string& active, const std::string& available, const std::string& effects) {
    return std::string(R"({"endpoint":"{0.0.1.00000000}.{mic}","category":"other","raw":false,"source":"stream","active":[)") +
           active + R"(],"available":[)" + available + R"(],"effects":[)" + effects + "]}\n";
}
// What a watch or --once of mic() prints first: aec active and available, with its record on and
// settable.
const std::string FIRST_LINE = other_line(R"("aec")", R"("aec")", AEC_ON);

// The lines of the same microphone on a system without effects management
// (chain_mic below): the chain lists agc (3) and a type without a GUID (0).
constexpr const char* AGC_OF_CHAIN = R"({"id":"6F64ADC0-8211-11E2-8C70-2C27D7F001FA","name":"agc","state":"on","can_set_state":false})";
// Chain type 0 has no GUID, so its record has null id and null name. The record still appears in
// "effects", but no name for it appears in active or available.
constexpr const char* NO_TYPE_OF_CHAIN = R"({"id":null,"name":null,"state":"on","can_set_state":false})";
constexpr const char* NOISE_SUPPRESSION_OF_CHAIN = R"({"id":"6F64ADBF-8211-11E2-8C70-2C27D7F001FA","name":"noise_suppression","state":"on","can_set_state":false})";
// The expected chain lines use the same names in active and available, and their records are never
// settable. The names leave out nameless records: FIRST_CHAIN_LINE lists only "agc" while its
// effects hold two records.
std::string chain_line(const std::string& names, const std::string& effects) {
    return std::string(R"({"endpoint":"{0.0.1.00000000}.{mic}","category":"other","raw":false,"source":"chain","active":[)") +
           names + R"(],"available":[)" + names + R"(],"effects":[)" + effects + "]}\n";
}
const std::string FIRST_CHAIN_LINE = chain_line(R"("agc")", std::string(AGC_OF_CHAIN) + "," + NO_TYPE_OF_CHAIN);

// What one run left behind: the status run returned, and all the bytes the simulation collected on
// standard output and standard error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// A WAVEFORMATEX as raw bytes for the endpoint's mix format. Its block align is 2 channels × 2
// bytes = 4, its byte rate 48000 × 4 = 192000, and cbSize 0 so that the structure alone is the
// whole format.
sim::FormatBytes pcm_stereo_48k() {
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    sim::FormatBytes bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// One list with no category given (expected under "other") holding AEC, on and settable;
// FIRST_LINE is what it prints.
audio_model::Endpoint mic() {
    return {.id = MIC, .name = u"Mic", .mix_format = pcm_stereo_48k(), .lists = {{.effects = {sim::effect(AEC, true, TRUE)}}}};
}

// The microphone on a system without effects management: its stream has no
// effects manager, and the chain lists agc and "other" for every media category.
audio_model::Endpoint chain_mic() {
    // The same endpoint and list, with only the effects manager taken away and a chain added, so
    // that under auto the tool falls back from the stream to the chain.
    audio_model::Endpoint endpoint = mic();
    endpoint.has_effects_manager = false;
    // Types 3 and 0 are printed as the agc record and the nameless record of FIRST_CHAIN_LINE.
    endpoint.chain = {{.types = {3, 0}}};
    return endpoint;
}

// Read only after run has returned, so the captured streams hold everything the tool wrote.
Outcome outcome_of(int status) {
    return {status, sim::stream_bytes(STD_OUTPUT_HANDLE), sim::stream_bytes(STD_ERROR_HANDLE)};
}

// The command line includes the program's own name as its first word, as Windows gives it, and the
// tool runs on the test's own thread.
Outcome run_with(std::u16string command_line) {
    sim::set_command_line(std::move(command_line));
    return outcome_of(sonowatch::run());
}

// How many trace lines name any of the calls. Used to prove that an API was called a given number
// of times, or not at all.
std::size_t count_of(std::initializer_list<std::string_view> calls) { return sim::trace_lines_of(calls).size(); }

// Splits text into lines, each keeping its '\n'; a last piece without one is kept as it is, and
// empty text gives no lines. For example "a\nb" gives "a\n" and "b": the second search returns
// npos, so the substring runs to the end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The tool running on a thread of the test, as under a parent process; the
// test drives the platform meanwhile.
class Running {
public:
    // status_ stays -1 until run returns on the thread; finish tells the end of the tool by that
    // value.
    explicit Running(std::u16string command_line) {
        sim::set_command_line(std::move(command_line));
        thread_ = std::thread([this] { status_ = sonowatch::run(); });
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // A test that failed half-way still ends the tool.
    ~Running() {
        // A thread already joined by finish needs nothing more. Otherwise Ctrl+C is raised so that
        // the tool's wait ends and join cannot hang after a failed ASSERT.
        if (!thread_.joinable()) return;
        sim::raise_console_event(CTRL_C_EVENT);
        thread_.join();
    }

    // Waits until the condition holds (true) or a few seconds have passed.
    template <class Condition>
    static bool eventually(Condition condition) {
        // Polls every 2 ms for up to 10 s, so a passing test waits only as long as the tool takes.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(2ms))
            if (condition()) return true;
        return false;
    }
    // Counts writes to standard output, which equals the count of lines because the tool writes
    // each line in a single write.
    static bool lines_printed(std::size_t count) {
        return eventually([&] { return sim::stream_writes(STD_OUTPUT_HANDLE).size() >= count; });
    }
    // Counts reads of the stream's effects. This lets a test know that a notification was handled
    // even when an equal list printed no line.
    static bool reads_made(std::size_t count) {
        return eventually([&] { return count_of({"GetAudioEffects"}) >= count; });
    }

    // The outcome once the tool has returned; a tool that does not end by
    // itself is a failure, and is then stopped with Ctrl+C.
    Outcome finish() {
        // A tool that has not ended within the deadline is recorded as a failure and stopped with
        // Ctrl+C, so the join below still returns.
        if (!eventually([&] { return status_ != -1; })) {
            ADD_FAILURE() << "the tool did not end";
            sim::raise_console_event(CTRL_C_EVENT);
        }
        thread_.join();
        return outcome_of(status_);
    }

private:
    std::thread thread_;
    // Atomic because the tool's thread writes it while the test's thread polls it.
    std::atomic<int> status_{-1};
};

class EntryTest : public testing::Test {
protected:
    // Each test starts from an empty simulation. Standard input is a pipe by default, so a watch
    // starts its reading thread and ends when the test calls end_input.
    void SetUp() override {
        sim::reset();
        sim::set_system_message(DEVICE_INVALIDATED, u"The audio endpoint device has been unplugged.\r\n");
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
    }
    // Every pending delivery must have completed before the ledger is checked; then the ledger
    // must report no problems, and no stream may ever have been started.
    void TearDown() override {
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
        // The stream is never started.
        EXPECT_EQ(count_of({"Start"}), 0u);
    }
};

// ---- The command line ------------------------------------------------------------

TEST_F(EntryTest, UsageErrorsHelpAndVersionTouchNoAudioObject) {
    // One command line and everything it must produce; usage errors exit with 2 and print the
    // usage after the error line.
    struct Case {
        std::u16string command_line;
        int status;
        std::string out;
        std::string err;
    };
    // Invalid UTF-16 is exit status 1 with no usage text. Arguments are counted from 0 with the
    // program at 0, so in "--once x\xD800" the bad argument is number 2, with the surrogate at
    // offset 1 after "x". A bad program path is never checked.
    const std::vector<Case> cases = {
        {u"sonowatch --version", 0, "sonowatch " PROJECT_VERSION "\n", ""},
        {u"sonowatch", 2, "", std::string("error: no endpoint ID\n") + USAGE},
        {u"sonowatch a b", 2, "", std::string("error: more than one endpoint ID\n") + USAGE},
        {u"sonowatch --list x", 2, "", std::string("error: --list takes no other argument\n") + USAGE},
        {u"sonowatch --quiet x", 2, "", std::string("error: unknown option --quiet\n") + USAGE},
        {u"sonowatch --category loud x", 2, "", std::string("error: unknown category loud\n") + USAGE},
        {u"sonowatch --source both x", 2, "", std::string("error: unknown source both\n") + USAGE},
        {u"sonowatch x --source", 2, "", std::string("error: --source needs a name\n") + USAGE},
        {u"sonowatch --source=chain --source chain x", 2, "", std::string("error: --source given twice\n") + USAGE},
        {u"sonowatch --list --source=stream", 2, "", std::string("error: --list takes no other argument\n") + USAGE},
        {u"sonowatch --report x", 2, "",
         std::string("error: --report takes no other argument than --redact and --html\n") + USAGE},
        {u"sonowatch --html", 2, "", std::string("error: --html is an option of --report\n") + USAGE},
        {u"sonowatch --default console x", 2, "", std::string("error: an endpoint ID and --default together\n") + USAGE},
        {u"sonowatch x --default=console", 2, "", std::string("error: an endpoint ID and --default together\n") + USAGE},
        {u"sonowatch --default console --default=console", 2, "", std::string("error: --default given twice\n") + USAGE},
        {u"sonowatch --default speakers", 2, "", std::string("error: unknown role speakers\n") + USAGE},
        {u"sonowatch --default", 2, "", std::string("error: --default needs a name\n") + USAGE},
        {u"sonowatch --list --default console", 2, "", std::string("error: --list takes no other argument\n") + USAGE},
        {u"sonowatch --default --", 2, "", std::string("error: unknown role --\n") + USAGE},
        {u"sonowatch --default --help", 2, "", std::string("error: unknown role --help\n") + USAGE},
        {u"sonowatch --once x\xD800", 1, "",
         "error: argument 2 is not valid UTF-16 (unpaired surrogate 0xD800 at offset 1)\n"},
        // The program's own path is never used, so it may be anything.
        {u"sonowatch\xDC00 --version", 0, "sonowatch " PROJECT_VERSION "\n", ""},
        {u"\xD800 --category loud x", 2, "", std::string("error: unknown category loud\n") + USAGE},
        {u"\xD800 --once \xDC00", 1, "",
         "error: argument 2 is not valid UTF-16 (unpaired surrogate 0xDC00 at offset 0)\n"},
    };
    // The simulation is reset per case, so each count below belongs to that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        sim::reset();

        const Outcome outcome = run_with(c.command_line);

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        // None of these outcomes may initialise COM, which shows that the command line is fully
        // checked before any audio object is touched.
        EXPECT_EQ(count_of({"CoInitializeEx"}), 0u);
    }
}

// Help goes to standard output with status 0, names every category, and explains the options in
// the text checked below.
TEST_F(EntryTest, HelpGoesToStandardOutputAndNamesEveryCategory) {
    const Outcome outcome = run_with(u"sonowatch --help");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_THAT(outcome.out, StartsWith(USAGE));
    // "media," is matched with its comma, because a bare " media" could be matched by the
    // description of another option or category.
    for (const char* name : {"other", "foreground_only_media", "background_capable_media", "communications",
                             "alerts", "sound_effects", "game_effects", "game_media", "game_chat", "speech", "movie",
                             "media,", "far_field_speech", "uniform_speech", "voice_typing"})
        EXPECT_THAT(outcome.out, HasSubstr(std::string(" ") + name)) << name;
    EXPECT_THAT(outcome.out,
                HasSubstr("\n  --source NAME    auto (default: stream, falling back to chain), stream, chain\n"));
    EXPECT_THAT(outcome.out,
                HasSubstr("\n  --list           one line per active capture endpoint: its ID, its name,\n"
                          "                   the roles for which it is the default, its form factor,\n"
                          "                   whether Windows applies its enhancements and whether it\n"
                          "                   supports raw processing\n"
                          "  --endpoints      the --list objects as one line now, then a line each time\n"
                          "                   they change; ends as a watch ends\n"
                          "  --report         one JSON document for support: the system, every capture\n"
                          "                   endpoint (active, disabled, unplugged) with its facts and\n"
                          "                   mix format, and the effects of every category with and\n"
                          "                   without --raw, with warnings\n"
                          "  --redact         with --report: endpoint names and IDs replaced\n"
                          "  --html           with --report: the document as a self-contained page\n"
                          "  <endpoint-id>    the effects of a capture stream of the endpoint now, then\n"));
    EXPECT_THAT(outcome.out, HasSubstr("                   goes away (an error line, exit status 1)\n"
                                       "  --default ROLE   in place of <endpoint-id>: the stream of the default\n"
                                       "                   capture endpoint of ROLE (console, multimedia or\n"
                                       "                   communications), moving with it; without a default the\n"
                                       "                   line has \"endpoint\":null\n"
                                       "  --category NAME"));
}

// ---- --list and --once -------------------------------------------------------------

TEST_F(EntryTest, ListPrintsTheActiveCaptureEndpointsOneLineEach) {
    // The render endpoint and the disabled webcam are left out. default_for is printed in role
    // order, console before communications, whatever order the roles were given in. The name with
    // é and quotes comes out as UTF-8, with the quotes escaped.
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"Microphone Array", .default_for = {eCommunications, eConsole}});
    sim::add_endpoint({.id = u"{0.0.0.00000000}.{speakers}", .name = u"Speakers", .flow = eRender, .default_for = {eConsole}});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{off}", .name = u"Webcam", .state = DEVICE_STATE_DISABLED});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{b}", .name = u"Caf\u00e9 \"USB\"", .default_for = {eMultimedia}});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{c}", .name = u"Line In"});

    const Outcome outcome = run_with(u"sonowatch --list");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // Endpoints come in the order they were added; form_factor and raw_supported are null because
    // these endpoints set neither.
    EXPECT_EQ(outcome.out,
              "{\"id\":\"{0.0.1.00000000}.{a}\",\"name\":\"Microphone Array\",\"default_for\":[\"console\",\"communications\"],"
              "\"form_factor\":null,\"enhancements\":true,\"raw_supported\":null}\n"
              "{\"id\":\"{0.0.1.00000000}.{b}\",\"name\":\"Caf\xC3\xA9 \\\"USB\\\"\",\"default_for\":[\"multimedia\"],"
              "\"form_factor\":null,\"enhancements\":true,\"raw_supported\":null}\n"
              "{\"id\":\"{0.0.1.00000000}.{c}\",\"name\":\"Line In\",\"default_for\":[],"
              "\"form_factor\":null,\"enhancements\":true,\"raw_supported\":null}\n");
    // One write per line.
    EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE).size(), 3u);
}

// The facts as the platform's values say them; a fact that cannot be read is null.
TEST_F(EntryTest, ListPrintsEachEndpointsFacts) {
    using audio_model::boolean_value;
    using audio_model::unsigned_value;
    // Form factor 4 is printed by name, while 17 is printed as a number. disable_sysfx false gives
    // "enhancements":true and unsigned 1 gives false. C's signed 0 gives null, so a value of the
    // wrong type counts as unreadable, and C's unset raw fact gives null too.
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A", .form_factor = unsigned_value(4),
                       .disable_sysfx = boolean_value(false), .raw_processing_supported = boolean_value(true)});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{b}", .name = u"B", .form_factor = unsigned_value(17),
                       .disable_sysfx = unsigned_value(1), .raw_processing_supported = boolean_value(false)});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{c}", .name = u"C", .form_factor = unsigned_value(2),
                       .disable_sysfx = audio_model::signed_value(0)});
    sim::inject(sim::Call::GetValue, sim::fail(E_FAIL), 10); // C's form factor (each endpoint: name and three facts)

    // With the injection, C's form factor cannot be read either, so all three of C's facts are
    // null.
    const Outcome outcome = run_with(u"sonowatch --list");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out,
              "{\"id\":\"{0.0.1.00000000}.{a}\",\"name\":\"A\",\"default_for\":[],"
              "\"form_factor\":\"microphone\",\"enhancements\":true,\"raw_supported\":true}\n"
              "{\"id\":\"{0.0.1.00000000}.{b}\",\"name\":\"B\",\"default_for\":[],"
              "\"form_factor\":17,\"enhancements\":false,\"raw_supported\":false}\n"
              "{\"id\":\"{0.0.1.00000000}.{c}\",\"name\":\"C\",\"default_for\":[],"
              "\"form_factor\":null,\"enhancements\":null,\"raw_supported\":null}\n");
}

// The message of a failed EnumAudioEndpoints, written as sonoquery writes a windows error; it is
// shared with the --endpoints tests.
const std::string LISTING_FAILED = "error: could not enumerate device (windows error Error { code: HRESULT(0x80004005), "
                                   "message: \"Unspecified error\" })\n";

// With no endpoints, --list prints nothing while --endpoints --once prints an empty array. A
// failing listing gives status 1, nothing on standard output and LISTING_FAILED on standard error,
// in both modes.
TEST_F(EntryTest, NoEndpointsListNothingAndAFailedListingIsAnErrorLine) {
    const struct {
        const char16_t* command_line;
        const char* nothing;
    } cases[] = {{u"sonowatch --list", ""}, {u"sonowatch --endpoints --once", "{\"endpoints\":[]}\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.command_line)));
        sim::reset();
        EXPECT_EQ(run_with(c.command_line).out, c.nothing);

        sim::reset();
        sim::add_endpoint(mic());
        sim::inject(sim::Call::EnumAudioEndpoints, sim::fail(E_FAIL));
        const Outcome failed = run_with(c.command_line);

        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, LISTING_FAILED);
    }
}

// properties is the text that SetClientProperties was given: the category's number, and Options 1
// only with --raw.
TEST_F(EntryTest, OncePrintsTheListOfTheStreamAsSetUp) {
    struct Case {
        std::u16string command_line;
        std::string line;
        std::string properties; // what SetClientProperties was given
    };
    // Under communications, the agc record has state 7, which is printed as the number 7 and not
    // counted as active; it is available, and settable. Under speech with --raw, the raw stream
    // has an empty list, even though the endpoint has a speech list.
    const std::vector<Case> cases = {
        {u"sonowatch --once {0.0.1.00000000}.{mic}", FIRST_LINE, "eCategory=0 Options=0"},
        {u"sonowatch --category communications --once {0.0.1.00000000}.{mic}",
         R"({"endpoint":"{0.0.1.00000000}.{mic}","category":"communications","raw":false,"source":"stream","active":["aec","noise_suppression"],"available":["aec","noise_suppression","agc"],"effects":[)" +
             std::string(AEC_ON_FIXED) +
             R"(,{"id":"6F64ADBF-8211-11E2-8C70-2C27D7F001FA","name":"noise_suppression","state":"on","can_set_state":false},{"id":"6F64ADC0-8211-11E2-8C70-2C27D7F001FA","name":"agc","state":7,"can_set_state":true}]})"
             "\n",
         "eCategory=3 Options=0"},
        {u"sonowatch --once --raw --category=speech {0.0.1.00000000}.{mic}",
         R"({"endpoint":"{0.0.1.00000000}.{mic}","category":"speech","raw":true,"source":"stream","active":[],"available":[],"effects":[]})"
         "\n",
         "eCategory=9 Options=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        sim::reset();
        // Every case gets the same endpoint, with lists for other, communications and speech, so
        // only the command line picks which list is printed.
        audio_model::Endpoint endpoint = mic();
        AUDIO_EFFECT settable_agc = sim::effect_with_state(AGC, 7);
        settable_agc.canSetState = TRUE;
        endpoint.lists.push_back({.category = COMMUNICATIONS,
                                  .effects = {sim::effect(AEC, true), sim::effect(NOISE_SUPPRESSION, true), settable_agc}});
        endpoint.lists.push_back({.category = SPEECH, .effects = {sim::effect(NOISE_SUPPRESSION, true)}});
        sim::add_endpoint(endpoint);

        const Outcome outcome = run_with(c.command_line);

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, c.line);
        EXPECT_EQ(outcome.err, "");
        const auto properties = sim::trace_lines_of({"SetClientProperties"});
        ASSERT_EQ(properties.size(), 1u);
        EXPECT_THAT(properties[0], HasSubstr(c.properties));
        // A single query: no watch, no stop signals.
        EXPECT_EQ(count_of({"RegisterAudioEffectsChangedNotificationCallback", "SetConsoleCtrlHandler", "CreateThread"}), 0u);
    }
}

// The endpoint refuses raw with E_INVALIDARG. The tool then asks again without raw, under the same
// category, and the line says "raw":false. The trace must show two SetClientProperties: first
// Options=1, then Options=0.
TEST_F(EntryTest, ARefusedRawRequestFallsBackAndKeepsTheCategory) {
    audio_model::Endpoint endpoint = mic();
    endpoint.raw_refusal = E_INVALIDARG;
    endpoint.lists.push_back({.category = COMMUNICATIONS, .effects = {sim::effect(AEC, true)}});
    sim::add_endpoint(endpoint);

    const Outcome outcome = run_with(u"sonowatch --once --raw --category communications {0.0.1.00000000}.{mic}");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out,
              R"({"endpoint":"{0.0.1.00000000}.{mic}","category":"communications","raw":false,"source":"stream","active":["aec"],"available":["aec"],"effects":[)" +
                  std::string(AEC_ON_FIXED) + "]}\n");
    const auto properties = sim::trace_lines_of({"SetClientProperties"});
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_THAT(properties[0], HasSubstr("eCategory=3 Options=1"));
    EXPECT_THAT(properties[1], HasSubstr("eCategory=3 Options=0"));
}

// Each failed query gives status 1, empty standard output and the one error line, whether it is
// --once or a watch. Category movie (10) is refused by the endpoint and reported as the parameter
// error. A render endpoint is refused as not a capture endpoint.
TEST_F(EntryTest, AFailedQueryIsTheErrorLineOfSonoquery) {
    struct Case {
        const char16_t* command_line;
        std::string err;
    };
    for (const Case& c : {Case{u"sonowatch --once {0.0.1.00000000}.{unknown}", "error: device guid not found {0.0.1.00000000}.{unknown}\n"},
                          Case{u"sonowatch {0.0.1.00000000}.{unknown}", "error: device guid not found {0.0.1.00000000}.{unknown}\n"},
                          Case{u"sonowatch --category movie {0.0.1.00000000}.{mic}",
                               "error: failed to set client properties Error { code: HRESULT(0x80070057), message: "
                               "\"The parameter is incorrect.\" }\n"},
                          Case{u"sonowatch --once {0.0.0.00000000}.{speakers}",
                               "error: not a capture endpoint: {0.0.0.00000000}.{speakers}\n"},
                          Case{u"sonowatch {0.0.0.00000000}.{speakers}",
                               "error: not a capture endpoint: {0.0.0.00000000}.{speakers}\n"}}) {
        SCOPED_TRACE(c.err);
        sim::reset();
        audio_model::Endpoint endpoint = mic();
        // The simulated endpoint refuses category 10, which is the number of "movie" in the
        // category table.
        endpoint.refused_categories = {static_cast<AUDIO_STREAM_CATEGORY>(10)};
        sim::add_endpoint(endpoint);
        sim::add_endpoint(
            {.id = u"{0.0.0.00000000}.{speakers}", .flow = eRender, .lists = {{.effects = {sim::effect(AEC, true)}}}});

        const Outcome outcome = run_with(c.command_line);

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// The chain knows no media category for these stream categories (the
// published numberings, this test's own list). Under chain that is an error
// before the runtime is loaded, without a client; under auto only once the
// stream has no effects manager; a stream that has one serves them all.
TEST_F(EntryTest, ACategoryWithoutAMediaCategoryIsAnErrorOfTheChainOnly) {
    // way.client says whether a stream client is opened first. Under --source chain the category
    // is refused before any client is opened. Under auto, one Activate happens before the missing
    // effects manager sends the tool to the chain, where the same error follows. In neither case
    // is the runtime library loaded.
    const std::string names[] = {"foreground_only_media", "background_capable_media", "alerts", "sound_effects",
                                 "game_effects", "game_media", "movie"};
    struct Way {
        std::u16string options;
        bool client; // the stream is asked first
    };
    const Way ways[] = {{u"--once --source chain", false}, {u"--source=chain", false}, {u"--once", true}, {u"", true}};
    for (const std::string& name : names) {
        const std::u16string category(name.begin(), name.end());
        for (const Way& way : ways) {
            SCOPED_TRACE(name + " " + testing::PrintToString(way.options));
            sim::reset();
            audio_model::Endpoint endpoint = mic();
            endpoint.has_effects_manager = false;
            sim::add_endpoint(endpoint);

            const Outcome outcome =
                run_with(u"sonowatch " + way.options + u" --category " + category + u" {0.0.1.00000000}.{mic}");

            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "error: category " + name + " has no media category\n");
            EXPECT_EQ(count_of({"IMMDevice::Activate"}), way.client ? 1u : 0u);
            EXPECT_EQ(count_of({"LoadLibraryExA"}), 0u);
            EXPECT_EQ(sim::ledger_problems(), "");
        }

        // The same categories succeed from a stream that has an effects manager, since the chain
        // is then never asked.
        sim::reset();
        sim::add_endpoint(mic());
        const Outcome served = run_with(u"sonowatch --once --category " + category + u" {0.0.1.00000000}.{mic}");
        EXPECT_EQ(served.status, 0);
        EXPECT_THAT(served.out, HasSubstr(R"("raw":false,"source":"stream","active":["aec"])"));
    }
}

// ---- Watching ---------------------------------------------------------------------

TEST_F(EntryTest, AWatchPrintsTheListThenEachChangeAndEndsWithStandardInput) {
    // A watch prints FIRST_LINE first; each change then prints one line, and the end of the piped
    // input ends it with status 0.
    sim::add_endpoint(mic());
    Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
    ASSERT_TRUE(Running::lines_printed(1));

    // Registered before the first read, so that no change between them is lost.
    const auto calls = sim::trace_lines_of({"RegisterAudioEffectsChangedNotificationCallback", "GetAudioEffects"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], HasSubstr("RegisterAudioEffectsChangedNotificationCallback"));

    // AEC off: it leaves active but stays in available, which gives other_line("", "\"aec\"",
    // AEC_OFF).
    sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; });
    ASSERT_TRUE(Running::lines_printed(2));
    // An added agc record that is off extends available and effects only.
    sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects.push_back(sim::effect(AGC, false)); });
    ASSERT_TRUE(Running::lines_printed(3));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string agc_off = R"({"id":"6F64ADC0-8211-11E2-8C70-2C27D7F001FA","name":"agc","state":"off","can_set_state":false})";
    EXPECT_EQ(lines_of(outcome.out),
              (std::vector<std::string>{FIRST_LINE, other_line("", R"("aec")", AEC_OFF),
                                        other_line("", R"("aec","agc")", std::string(AEC_OFF) + "," + agc_off)}));
    // Each line written at once.
    EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE), lines_of(outcome.out));
}

// A notification with no change causes a read (the second one) but prints no line. Flipping
// canSetState alone is a change and prints AEC_ON_FIXED.
TEST_F(EntryTest, AnEqualListIsNotRepeatedAndCanSetStateAloneIsAChange) {
    sim::add_endpoint(mic());
    Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
    ASSERT_TRUE(Running::lines_printed(1));

    sim::notify_effects_changed(MIC);
    ASSERT_TRUE(Running::reads_made(2));
    sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].canSetState = FALSE; });
    ASSERT_TRUE(Running::lines_printed(2));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(lines_of(outcome.out), (std::vector<std::string>{FIRST_LINE, other_line(R"("aec")", R"("aec")", AEC_ON_FIXED)}));
}

// The change is made with false as the last argument, and 200 notifications are sent after it.
// They must produce exactly one more line, and fewer than 200 reads.
TEST_F(EntryTest, ABurstOfNotificationsGivesOneLine) {
    sim::add_endpoint(mic());
    Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
    ASSERT_TRUE(Running::lines_printed(1));

    sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; }, false);
    sim::notify_effects_changed(MIC, 200);
    ASSERT_TRUE(sim::wait_for_deliveries());
    ASSERT_TRUE(Running::lines_printed(2));
    // The last notification's read has happened once the tool waits again
    // with nothing signalled: a change now gives the next line.
    sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_ON; });
    // Turning AEC back on prints a list equal to the first one, yet a line comes, because lines
    // are compared with the last line printed, not with the first.
    ASSERT_TRUE(Running::lines_printed(3));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(lines_of(outcome.out), (std::vector<std::string>{FIRST_LINE, other_line("", R"("aec")", AEC_OFF), FIRST_LINE}));
    // Coalesced: far fewer reads than notifications.
    EXPECT_LT(count_of({"GetAudioEffects"}), 200u);
}

// The ways a watch can end, brought about by bring_about during a test.
enum class Ending { InputEnds, CtrlC, CtrlBreak, Removed, Disabled, ReadFails };

struct EndingCase {
    sim::StreamKind input;
    Ending ending;
    int status;
    std::string err;
    bool chain = false; // the endpoint has no effects manager: the watch follows the chain
};

// ReadFails makes the next read of the watched source fail, then notifies that source, so the tool
// reads at once and meets the failure.
void bring_about(Ending ending, bool chain) {
    switch (ending) {
    case Ending::InputEnds: sim::end_input(); break;
    case Ending::CtrlC: sim::raise_console_event(CTRL_C_EVENT); break;
    case Ending::CtrlBreak: sim::raise_console_event(CTRL_BREAK_EVENT); break;
    case Ending::Removed: sim::remove_endpoint(MIC); break;
    case Ending::Disabled: sim::set_endpoint_state(MIC, DEVICE_STATE_DISABLED); break;
    case Ending::ReadFails:
        if (chain) {
            sim::inject(sim::Call::GetAudioCaptureEffects, sim::fail(E_FAIL));
            sim::notify_chain_changed(MIC);
        } else {
            sim::inject(sim::Call::GetAudioEffects, sim::fail(E_FAIL));
            sim::notify_effects_changed(MIC);
        }
        break;
    }
}

// Input ending and control events end a watch with status 0 and no error. Removal, disabling and a
// failed read end it with status 1 and their error line. Afterwards, nothing may remain
// registered, and a reading thread must have been started only for a piped input.
TEST_F(EntryTest, EveryEndingOfAWatchLeavesNothingBehind) {
    using sim::StreamKind;
    const std::vector<EndingCase> cases = {
        {StreamKind::Pipe, Ending::InputEnds, 0, ""},
        {StreamKind::Pipe, Ending::CtrlC, 0, ""},
        {StreamKind::Pipe, Ending::CtrlBreak, 0, ""},
        {StreamKind::Console, Ending::CtrlC, 0, ""},
        {StreamKind::Pipe, Ending::Removed, 1, INVALIDATED_LINE},
        {StreamKind::Pipe, Ending::Disabled, 1, INVALIDATED_LINE},
        {StreamKind::File, Ending::Removed, 1, INVALIDATED_LINE},
        {StreamKind::Pipe, Ending::ReadFails, 1, "error: Unspecified error (0x80004005)\n"},
        {StreamKind::Console, Ending::ReadFails, 1, "error: Unspecified error (0x80004005)\n"},
        {StreamKind::Pipe, Ending::InputEnds, 0, "", true},
        {StreamKind::Pipe, Ending::CtrlC, 0, "", true},
        {StreamKind::Pipe, Ending::Removed, 1, INVALIDATED_LINE, true},
        {StreamKind::Pipe, Ending::Disabled, 1, INVALIDATED_LINE, true},
        {StreamKind::Pipe, Ending::ReadFails, 1, "error: Unspecified error (0x80004005)\n", true},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << static_cast<int>(c.input) << ", ending " << static_cast<int>(c.ending)
                                        << (c.chain ? ", chain" : ""));
        sim::reset();
        sim::set_system_message(DEVICE_INVALIDATED, u"The audio endpoint device has been unplugged.\r\n");
        sim::set_stream(STD_INPUT_HANDLE, {.kind = c.input});
        // chain_mic makes the watch follow the chain; it must then remove its chain handler
        // exactly once.
        sim::add_endpoint(c.chain ? chain_mic() : mic());
        Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
        ASSERT_TRUE(Running::lines_printed(1));

        bring_about(c.ending, c.chain);
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.chain ? FIRST_CHAIN_LINE : FIRST_LINE);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
        EXPECT_EQ(sim::effects_registrations(), 0);
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(sim::chain_handlers(), 0);
        EXPECT_EQ(count_of({"remove_AudioCaptureEffectsChanged"}), c.chain ? 1u : 0u);
        // Standard input is read on a thread of its own only when it is a pipe.
        EXPECT_EQ(count_of({"CreateThread"}), c.input == StreamKind::Pipe ? 1u : 0u);
        // No handler of the tool is left to take a later control event.
        sim::raise_console_event(CTRL_C_EVENT);
        ASSERT_TRUE(sim::wait_for_deliveries());
        ASSERT_FALSE(sim::console_deliveries().empty());
        EXPECT_FALSE(sim::console_deliveries().back().handled);
    }
}

// When standard input is a file or a console, its end is ignored: the watch prints the next
// change, and it ends only when the endpoint is removed.
TEST_F(EntryTest, WhenStandardInputIsNoPipeItsEndDoesNotEndTheWatch) {
    for (const sim::StreamKind input : {sim::StreamKind::File, sim::StreamKind::Console}) {
        SCOPED_TRACE(static_cast<int>(input));
        sim::reset();
        sim::set_system_message(DEVICE_INVALIDATED, u"The audio endpoint device has been unplugged.\r\n");
        sim::set_stream(STD_INPUT_HANDLE, {.kind = input});
        sim::add_endpoint(mic());
        Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
        ASSERT_TRUE(Running::lines_printed(1));

        sim::end_input();
        sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; });
        ASSERT_TRUE(Running::lines_printed(2));
        sim::remove_endpoint(MIC);
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, INVALIDATED_LINE);
    }
}

// An input that has already ended still lets the first line through before the watch ends with
// status 0.
TEST_F(EntryTest, StandardInputThatEndedAtOnceStillGivesTheFirstLine) {
    sim::add_endpoint(mic());
    sim::end_input();

    const Outcome outcome = run_with(u"sonowatch {0.0.1.00000000}.{mic}");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, FIRST_LINE);
}

// The two CreateEvent occurrences are the stop and cleaned-up events that StopSignals::start
// creates; CreateThread is its reader. Any of them failing gives the system message with its
// HRESULT. Standard output stays empty, so the stop signals are started before the first line is
// printed.
TEST_F(EntryTest, AFailedStartOfTheStopSignalsIsAnErrorLine) {
    struct Case {
        sim::Call call;
        int occurrence;
    };
    for (const Case c : {Case{sim::Call::CreateEvent, 1}, Case{sim::Call::CreateEvent, 2}, Case{sim::Call::CreateThread, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.call) * 10 + c.occurrence);
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        sim::set_system_message(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)), u"Not enough memory resources are available to process this command.\r\n");
        sim::add_endpoint(mic());
        sim::inject(c.call, sim::fail(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)), c.occurrence);

        const Outcome outcome = run_with(u"sonowatch {0.0.1.00000000}.{mic}");

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "error: Not enough memory resources are available to process this command. (0x80070008)\n");
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// The chain's event: a line per change of the list, none for an equal list,
// one for a burst; the handler is removed when the watch ends.
TEST_F(EntryTest, AWatchOfTheChainPrintsALinePerChangeOfItsList) {
    // The chain handler is added before the chain is first read, so no change between the two is
    // lost.
    sim::add_endpoint(chain_mic());
    Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
    ASSERT_TRUE(Running::lines_printed(1));
    const auto calls = sim::trace_lines_of({"add_AudioCaptureEffectsChanged", "GetAudioCaptureEffects"});
    ASSERT_GE(calls.size(), 2u);
    EXPECT_THAT(calls[0], HasSubstr("add_AudioCaptureEffectsChanged"));

    // Adding type 2 appends a noise_suppression record and its name; the notification afterwards,
    // with nothing changed, only reads.
    sim::change_chain(MIC, [](audio_model::Endpoint& e) { e.chain[0].types.push_back(2); });
    ASSERT_TRUE(Running::lines_printed(2));
    sim::notify_chain_changed(MIC);
    ASSERT_TRUE(Running::eventually([] { return count_of({"GetAudioCaptureEffects"}) >= 3; }));
    // Going back to {3, 0} through a burst of 200 notifications must give a single
    // FIRST_CHAIN_LINE and fewer than 200 reads, and the handler must be removed once at the end.
    sim::change_chain(MIC, [](audio_model::Endpoint& e) { e.chain[0].types = {3, 0}; }, false);
    sim::notify_chain_changed(MIC, 200);
    ASSERT_TRUE(sim::wait_for_deliveries());
    ASSERT_TRUE(Running::lines_printed(3));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(lines_of(outcome.out),
              (std::vector<std::string>{FIRST_CHAIN_LINE,
                                        chain_line(R"("agc","noise_suppression")",
                                                   std::string(AGC_OF_CHAIN) + "," + NO_TYPE_OF_CHAIN + "," +
                                                       NOISE_SUPPRESSION_OF_CHAIN),
                                        FIRST_CHAIN_LINE}));
    EXPECT_LT(count_of({"GetAudioCaptureEffects"}), 200u);
    EXPECT_EQ(count_of({"remove_AudioCaptureEffectsChanged"}), 1u);
    EXPECT_EQ(sim::chain_handlers(), 0);
}

// --source chooses the source: stream never asks the chain, chain never opens
// a client, auto asks the chain only when the stream has no effects manager.
TEST_F(EntryTest, TheSourceOptionChoosesWhereTheLineComesFrom) {
    // clients is the count of Activate calls. stream and auto open one client, and chain opens
    // none. Without an effects manager, auto falls back to the chain, while stream fails with
    // E_NOINTERFACE's message.
    struct Case {
        std::u16string options;
        bool effects_manager;
        int status;
        std::string out;
        std::string err;
        std::size_t clients;
    };
    const Case cases[] = {
        {u"", true, 0, FIRST_LINE, "", 1},
        {u"--source=stream", true, 0, FIRST_LINE, "", 1},
        {u"--source chain", true, 0, FIRST_CHAIN_LINE, "", 0},
        {u"", false, 0, FIRST_CHAIN_LINE, "", 1},
        {u"--source auto", false, 0, FIRST_CHAIN_LINE, "", 1},
        {u"--source stream", false, 1, "", "error: No such interface supported (0x80004002)\n", 1},
        {u"--source chain", false, 0, FIRST_CHAIN_LINE, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + (c.effects_manager ? " with" : " without") + " an effects manager");
        sim::reset();
        audio_model::Endpoint endpoint = chain_mic();
        endpoint.has_effects_manager = c.effects_manager;
        sim::add_endpoint(endpoint);

        const Outcome outcome = run_with(u"sonowatch --once " + c.options + u" {0.0.1.00000000}.{mic}");

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(count_of({"IMMDevice::Activate"}), c.clients);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// An effect type GUID as the lines write it: upper case, without braces.
std::string guid_text(const GUID& id) {
    // 36 characters and a terminating NUL; each byte of Data4 is printed as two upper-case hex
    // digits.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

// Every effect type Windows documents has its name in the lines, from a
// record of the stream (by its GUID) and from the chain (by its type number)
// alike.
TEST_F(EntryTest, EveryDocumentedEffectTypeIsNamedFromEitherSource) {
    // Each documented type number must have a name (the ASSERT reports the number if it has none).
    // That name must then appear in the same record whether the effect comes from the stream by
    // its GUID or from the chain by its number.
    for (const auto& [number, id] : published_winrt::EFFECT_TYPE_IDS) {
        const auto named = std::ranges::find_if(published::EFFECT_TYPE_NAMES,
                                                [&id](const auto& entry) { return entry.id == id; });
        ASSERT_NE(named, published::EFFECT_TYPE_NAMES.end()) << number;
        SCOPED_TRACE(named->name);
        const std::string name = std::string("\"") + named->name + "\"";
        const std::string record =
            R"({"id":")" + guid_text(id) + R"(","name":)" + name + R"(,"state":"on","can_set_state":false})";

        sim::reset();
        audio_model::Endpoint of_stream = mic();
        of_stream.lists = {{.effects = {sim::effect(id, true)}}};
        sim::add_endpoint(of_stream);
        EXPECT_EQ(run_with(u"sonowatch --once {0.0.1.00000000}.{mic}").out, other_line(name, name, record));

        sim::reset();
        audio_model::Endpoint of_chain = chain_mic();
        of_chain.chain = {{.types = {number}}};
        sim::add_endpoint(of_chain);
        EXPECT_EQ(run_with(u"sonowatch --once {0.0.1.00000000}.{mic}").out, chain_line(name, record));
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// ---- --endpoints ------------------------------------------------------------------------

constexpr const char16_t* USB = u"{0.0.1.00000000}.{usb}";
// Published property keys, this test's own copies.
constexpr PROPERTYKEY FRIENDLY_NAME = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
// The form factor and disable_sysfx keys share one GUID and differ only in their property ID, so
// change_property reaches each fact by the full key.
constexpr PROPERTYKEY FORM_FACTOR = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 0};
constexpr PROPERTYKEY DISABLE_SYSFX = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
constexpr PROPERTYKEY RAW_SUPPORTED = {{0x8943B373, 0x388C, 0x4395, {0xB5, 0x57, 0xBC, 0x6D, 0xBA, 0xFF, 0xAF, 0xDB}}, 2};

// The microphone of the --endpoints tests: the default for console, with its facts.
audio_model::Endpoint listed_mic() {
    // Default for console, form factor 4 (printed "microphone") and raw supported. disable_sysfx
    // is left unset, which prints "enhancements":true.
    audio_model::Endpoint endpoint = mic();
    endpoint.default_for = {eConsole};
    endpoint.form_factor = audio_model::unsigned_value(4);
    endpoint.raw_processing_supported = audio_model::boolean_value(true);
    return endpoint;
}

const std::string MIC_OBJECT = R"({"id":"{0.0.1.00000000}.{mic}","name":"Mic","default_for":["console"],)"
                               R"("form_factor":"microphone","enhancements":true,"raw_supported":true})";
const std::string USB_OBJECT = R"({"id":"{0.0.1.00000000}.{usb}","name":"USB","default_for":[],)"
                               R"("form_factor":null,"enhancements":true,"raw_supported":null})";
// A comma goes before each object except the first, which is found by the line still ending in
// '['. endpoints_line({}) gives {"endpoints":[]}.
std::string endpoints_line(std::initializer_list<std::string> objects) {
    std::string line = R"({"endpoints":[)";
    for (const std::string& object : objects) line += (line.back() == '[' ? "" : ",") + object;
    return line + "]}\n";
}

// How many listings the tool has made, counted by its EnumAudioEndpoints calls.
std::size_t listings() { return count_of({"EnumAudioEndpoints"}); }

// Each change is undone by the next one, so the expected lines alternate between a changed object
// and MIC_OBJECT. The USB endpoint drops out while unplugged and comes back when active again.
TEST_F(EntryTest, EndpointsPrintsTheListThenALineForEachChangeOfIt) {
    sim::add_endpoint(listed_mic());
    Running tool(u"sonowatch --endpoints");
    ASSERT_TRUE(Running::lines_printed(1));
    // Registered before the first listing, so that no change between them is lost.
    const auto calls = sim::trace_lines_of({"RegisterEndpointNotificationCallback", "EnumAudioEndpoints"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], HasSubstr("RegisterEndpointNotificationCallback"));

    // Replaces the quoted name; 5 is the length of "\"Mic\"".
    const auto renamed = [](std::string object) { return object.replace(object.find("\"Mic\""), 5, "\"Mic 2\""); };
    // find("true") hits "enhancements" and rfind("true") hits "raw_supported". Setting
    // DISABLE_SYSFX to an empty value restores "enhancements":true.
    const std::vector<std::pair<std::function<void()>, std::string>> changes = {
        {[] { sim::change_property(MIC, FORM_FACTOR, audio_model::unsigned_value(5)); },
         endpoints_line({std::string(MIC_OBJECT).replace(MIC_OBJECT.find("microphone"), 10, "headset")})},
        {[] { sim::change_property(MIC, FORM_FACTOR, audio_model::unsigned_value(4)); }, endpoints_line({MIC_OBJECT})},
        {[] { sim::change_property(MIC, DISABLE_SYSFX, audio_model::unsigned_value(1)); },
         endpoints_line({std::string(MIC_OBJECT).replace(MIC_OBJECT.find("true"), 4, "false")})},
        {[] { sim::change_property(MIC, DISABLE_SYSFX, {}); }, endpoints_line({MIC_OBJECT})},
        {[] { sim::change_property(MIC, RAW_SUPPORTED, audio_model::boolean_value(false)); },
         endpoints_line({std::string(MIC_OBJECT).replace(MIC_OBJECT.rfind("true"), 4, "false")})},
        {[] { sim::change_property(MIC, RAW_SUPPORTED, audio_model::boolean_value(true)); }, endpoints_line({MIC_OBJECT})},
        {[] { sim::change_property(MIC, FRIENDLY_NAME, audio_model::text_value(u"Mic 2")); },
         endpoints_line({renamed(MIC_OBJECT)})},
        {[] { sim::change_property(MIC, FRIENDLY_NAME, audio_model::text_value(u"Mic")); }, endpoints_line({MIC_OBJECT})},
        {[] { sim::connect_endpoint({.id = USB, .name = u"USB"}); }, endpoints_line({MIC_OBJECT, USB_OBJECT})},
        {[] { sim::set_endpoint_state(USB, DEVICE_STATE_UNPLUGGED); }, endpoints_line({MIC_OBJECT})},
        {[] { sim::set_endpoint_state(USB, DEVICE_STATE_ACTIVE); }, endpoints_line({MIC_OBJECT, USB_OBJECT})},
        {[] { sim::remove_endpoint(MIC); }, endpoints_line({USB_OBJECT})},
    };
    std::vector<std::string> expected = {endpoints_line({MIC_OBJECT})};
    for (const auto& [change, line] : changes) {
        change();
        expected.push_back(line);
        ASSERT_TRUE(Running::lines_printed(expected.size())) << line;
    }
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(lines_of(outcome.out), expected);
    EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE), expected);
}

// Notifications that leave the list as it was give no line; a burst gives one listing or a few, and one line.
TEST_F(EntryTest, EndpointsPrintsNoEqualLineAndOneLineForABurst) {
    sim::add_endpoint(listed_mic());
    Running tool(u"sonowatch --endpoints");
    ASSERT_TRUE(Running::lines_printed(1));

    // Another endpoint disabled, removed, added, made the default; the name of ours "changed" to itself.
    sim::notify_about_other_endpoints(u"{0.0.1.00000000}.{other}", MIC);
    ASSERT_TRUE(sim::wait_for_deliveries());
    ASSERT_TRUE(Running::eventually([] { return listings() >= 2; }));
    const std::size_t before_burst = listings();
    for (int i = 0; i < 100; ++i) sim::change_property(MIC, FORM_FACTOR, audio_model::unsigned_value(5));
    ASSERT_TRUE(sim::wait_for_deliveries());
    ASSERT_TRUE(Running::lines_printed(2));
    // The last notification's listing has happened once the tool waits again:
    // a change now gives the next line.
    sim::change_property(MIC, FORM_FACTOR, audio_model::unsigned_value(4));
    ASSERT_TRUE(Running::lines_printed(3));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    const std::string headset = endpoints_line({std::string(MIC_OBJECT).replace(MIC_OBJECT.find("microphone"), 10, "headset")});
    EXPECT_EQ(lines_of(outcome.out), (std::vector<std::string>{endpoints_line({MIC_OBJECT}), headset, endpoints_line({MIC_OBJECT})}));
    EXPECT_LT(listings() - before_burst, 100u);
}

// --once in either position prints one line without registering for notifications, starting a
// reader thread or installing a control handler; with no endpoints, the line is the empty array.
TEST_F(EntryTest, EndpointsOncePrintsOneLineWithoutWatching) {
    sim::add_endpoint(listed_mic());
    sim::add_endpoint({.id = USB, .name = u"USB"});

    const Outcome outcome = run_with(u"sonowatch --endpoints --once");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, endpoints_line({MIC_OBJECT, USB_OBJECT}));
    EXPECT_EQ(count_of({"RegisterEndpointNotificationCallback", "CreateThread", "SetConsoleCtrlHandler"}), 0u);

    sim::reset();
    EXPECT_EQ(run_with(u"sonowatch --once --endpoints").out, endpoints_line({}));
}

// The same endings as a watch of a stream. A failed read here is a listing that fails after an
// endpoint is connected, which gives LISTING_FAILED with status 1 whether the input is a pipe or a
// file.
TEST_F(EntryTest, EveryEndingOfAnEndpointsWatchLeavesNothingBehind) {
    using sim::StreamKind;
    const struct {
        StreamKind input;
        Ending ending;
        int status;
        std::string err;
    } cases[] = {
        {StreamKind::Pipe, Ending::InputEnds, 0, ""},
        {StreamKind::Pipe, Ending::CtrlC, 0, ""},
        {StreamKind::Pipe, Ending::CtrlBreak, 0, ""},
        {StreamKind::Console, Ending::CtrlC, 0, ""},
        {StreamKind::Pipe, Ending::ReadFails, 1, LISTING_FAILED},
        {StreamKind::File, Ending::ReadFails, 1, LISTING_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << static_cast<int>(c.input) << ", ending " << static_cast<int>(c.ending));
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = c.input});
        sim::add_endpoint(listed_mic());
        Running tool(u"sonowatch --endpoints");
        ASSERT_TRUE(Running::lines_printed(1));

        if (c.ending == Ending::ReadFails) {
            sim::inject(sim::Call::EnumAudioEndpoints, sim::fail(E_FAIL));
            sim::connect_endpoint({.id = USB, .name = u"USB"});
        } else {
            bring_about(c.ending, false);
        }
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, endpoints_line({MIC_OBJECT}));
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(count_of({"CreateThread"}), c.input == StreamKind::Pipe ? 1u : 0u);
        // No handler of the tool is left to take a later control event.
        sim::raise_console_event(CTRL_C_EVENT);
        ASSERT_TRUE(sim::wait_for_deliveries());
        ASSERT_FALSE(sim::console_deliveries().empty());
        EXPECT_FALSE(sim::console_deliveries().back().handled);
    }
}

// ---- The reader of standard output going away ----------------------------------------

// Published Win32 error codes, this test's own copies.
constexpr DWORD BROKEN_PIPE = 109;
constexpr DWORD NO_DATA = 232;
constexpr DWORD PIPE_NOT_CONNECTED = 233;
constexpr DWORD ACCESS_DENIED = 5;

// Standard output becomes a pipe on which every write fails with the given error, while each
// attempt is still traced.
void fail_stdout_writes(DWORD error) {
    sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Pipe, .fail_writes = true, .write_error = error});
}

// Counts every attempt to write to standard output, failed ones included.
std::ptrdiff_t stdout_writes_tried() {
    return std::ranges::count_if(sim::trace_lines_of({"WriteFile"}),
                                 [](const std::string& line) { return line.starts_with("WriteFile(stdout"); });
}

// ---- Reopening a stream that Windows rebuilt ----------------------------------------

// The endpoint stays active while its streams are rebuilt: the watch opens its
// stream again once (the old one given back first) and prints only a changed list.
TEST_F(EntryTest, AnInvalidatedStreamIsReopenedOnceAndItsLineComesOnlyWhenItDiffers) {
    // Each case invalidates the stream while the endpoint stays active. burst adds 100 effect
    // notifications to the same invalidation. A line must come only when the reopened list
    // differs.
    const struct {
        const char* name;
        bool chain;
        bool changed;
        int burst;
    } cases[] = {
        {"stream, same list", false, false, 0},
        {"stream, changed list", false, true, 0},
        {"stream, with a burst", false, false, 100},
        {"chain, same list", true, false, 0},
        {"chain, changed list", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::set_system_message(DEVICE_INVALIDATED, u"The audio endpoint device has been unplugged.\r\n");
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        sim::add_endpoint(c.chain ? chain_mic() : mic());
        Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
        ASSERT_TRUE(Running::lines_printed(1));
        const char* opening = c.chain ? "CreateAudioCaptureEffectsManagerWithMode" : "Activate";
        const char* undoing = c.chain ? "remove_AudioCaptureEffectsChanged" : "UnregisterAudioEffectsChangedNotificationCallback";

        // The list is changed with false as the last argument before the invalidation, so only the
        // reopened stream's read can bring out the new line.
        if (c.changed) {
            if (c.chain) sim::change_chain(MIC, [](audio_model::Endpoint& e) { e.chain[0].types = {3}; }, false);
            else sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; }, false);
        }
        sim::invalidate_endpoint(MIC);
        if (c.burst > 0) sim::notify_effects_changed(MIC, c.burst);
        ASSERT_TRUE(Running::eventually([&] { return count_of({opening}) >= 2; }));
        ASSERT_TRUE(sim::wait_for_deliveries());
        if (c.changed) {
            ASSERT_TRUE(Running::lines_printed(2));
        }
        // Once settled, one more change reaches the new stream's client.
        if (c.chain) sim::change_chain(MIC, [](audio_model::Endpoint& e) { e.chain[0].types = {0}; });
        else sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].canSetState = FALSE; });
        // One more change after the reopening shows that the new stream's notifications reach the
        // tool.
        ASSERT_TRUE(Running::lines_printed(c.changed ? 3 : 2));
        sim::end_input();
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        const auto lines = lines_of(outcome.out);
        ASSERT_EQ(lines.size(), c.changed ? 3u : 2u);
        EXPECT_EQ(lines[0], c.chain ? FIRST_CHAIN_LINE : FIRST_LINE);
        if (c.changed) {
            EXPECT_EQ(lines[1], c.chain ? chain_line(R"("agc")", AGC_OF_CHAIN) : other_line("", R"("aec")", AEC_OFF));
        }
        // The stream or chain manager is opened exactly twice: at the start and once again, even
        // with the burst.
        EXPECT_EQ(count_of({opening}), 2u);
        // The old stream's registration is undone before the new stream is opened.
        const auto order = sim::trace_lines_of({opening, undoing});
        ASSERT_GE(order.size(), 3u);
        EXPECT_THAT(order[1], HasSubstr(undoing));
        EXPECT_THAT(order[2], HasSubstr(opening));
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// Each failure of the reopening ends the watch with status 1 and its error line, after only the
// first line; every registration and handler is gone afterwards.
TEST_F(EntryTest, AReopeningThatFailsEndsTheWatchWithItsError) {
    const std::string unspecified = "error: Unspecified error (0x80004005)\n";
    const struct {
        const char* name;
        bool chain;
        sim::Call call;
        std::string err;
    } cases[] = {
        {"stream: the new client", false, sim::Call::Activate,
         "error: failed to get client from device Error { code: HRESULT(0x80004005), message: \"Unspecified error\" }\n"},
        {"stream: its first read", false, sim::Call::GetAudioEffects, unspecified},
        {"chain: the new manager", true, sim::Call::CreateCaptureEffectsManager, unspecified},
        {"chain: its first read", true, sim::Call::GetAudioCaptureEffects, unspecified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        sim::add_endpoint(c.chain ? chain_mic() : mic());
        Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
        ASSERT_TRUE(Running::lines_printed(1));

        // The reads fail once the stream is invalidated; the injection hits the reopening.
        sim::inject(c.call, sim::fail(E_FAIL), c.call == sim::Call::GetAudioEffects || c.call == sim::Call::GetAudioCaptureEffects ? 2 : 1);
        sim::invalidate_endpoint(MIC);
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, c.chain ? FIRST_CHAIN_LINE : FIRST_LINE);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(sim::effects_registrations(), 0);
        EXPECT_EQ(sim::chain_handlers(), 0);
    }
}

// ---- --default ROLE ---------------------------------------------------------------------

constexpr const char16_t* HEADSET = u"{0.0.1.00000000}.{headset}";

// endpoint is JSON text including its quotes, so a caller can put in another ID or null; only the
// first occurrence of the microphone's ID is replaced.
std::string with_endpoint(std::string line, std::string_view endpoint) {
    const std::string mic_id = "\"{0.0.1.00000000}.{mic}\"";
    return line.replace(line.find(mic_id), mic_id.size(), endpoint);
}
const std::string HEADSET_FIRST_LINE = with_endpoint(FIRST_LINE, "\"{0.0.1.00000000}.{headset}\"");
// The line of a watch of a role that has no default: endpoint and source null, every list empty.
const std::string NULL_LINE =
    R"({"endpoint":null,"category":"other","raw":false,"source":null,"active":[],"available":[],"effects":[]})" "\n";

// The microphone, the default for communications, and a headset with the same list.
void install_two_microphones(std::vector<ERole> mic_roles = {eCommunications}) {
    // The headset copies the microphone's lists, so its line differs from the microphone's only in
    // "endpoint"; by default only the microphone is the default for communications.
    audio_model::Endpoint microphone = mic();
    microphone.default_for = std::move(mic_roles);
    sim::add_endpoint(microphone);
    audio_model::Endpoint headset = mic();
    headset.id = HEADSET;
    sim::add_endpoint(headset);
}

// --once with a role prints its default's line with no listener and no control handler. A role
// without a default is status 1 with its error line.
TEST_F(EntryTest, OnceWithADefaultPrintsTheDefaultsLineAndWithoutOneAnError) {
    const struct {
        const char16_t* command_line;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {u"sonowatch --once --default communications", 0, FIRST_LINE, ""},
        {u"sonowatch --default=console --once", 1, "", "error: no default capture endpoint for role console\n"},
        {u"sonowatch --once --default multimedia", 1, "", "error: no default capture endpoint for role multimedia\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << c.err);
        sim::reset();
        install_two_microphones();

        const Outcome outcome = run_with(c.command_line);

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(sim::ledger_problems(), "");
        EXPECT_EQ(count_of({"RegisterEndpointNotificationCallback", "SetConsoleCtrlHandler"}), 0u);
    }
}

// A move to another endpoint prints its line even when its list equals the
// last one; the old stream is given back before the new one is opened.
TEST_F(EntryTest, AWatchOfTheDefaultMovesWithItAndPrintsTheNewDefaultsLine) {
    install_two_microphones();
    Running tool(u"sonowatch --default communications");
    ASSERT_TRUE(Running::lines_printed(1));

    sim::set_default(eConsole, HEADSET); // another role: nothing
    ASSERT_TRUE(sim::wait_for_deliveries());
    sim::set_default(eCommunications, HEADSET);
    ASSERT_TRUE(Running::lines_printed(2));
    sim::change_endpoint(HEADSET, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; });
    ASSERT_TRUE(Running::lines_printed(3));
    sim::set_default(eCommunications, MIC);
    ASSERT_TRUE(Running::lines_printed(4));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(lines_of(outcome.out),
              (std::vector<std::string>{FIRST_LINE, HEADSET_FIRST_LINE,
                                        with_endpoint(other_line("", R"("aec")", AEC_OFF), "\"{0.0.1.00000000}.{headset}\""),
                                        FIRST_LINE}));
    const auto order = sim::trace_lines_of({"GetDevice", "UnregisterAudioEffectsChangedNotificationCallback"});
    ASSERT_EQ(order.size(), 6u);
    EXPECT_THAT(order[0], HasSubstr("{mic}"));
    EXPECT_THAT(order[1], HasSubstr("Unregister"));
    EXPECT_THAT(order[2], HasSubstr("{headset}"));
    EXPECT_THAT(order[3], HasSubstr("Unregister"));
    EXPECT_THAT(order[4], HasSubstr("{mic}"));
    EXPECT_THAT(order[5], HasSubstr("Unregister"));
    EXPECT_EQ(sim::endpoint_registrations(), 0);
}

// Without a default the null line comes once, and the watch waits for one.
TEST_F(EntryTest, WithoutADefaultTheNullLineComesOnceUntilADefaultComes) {
    // lose takes the default away after the first line. With no default at the start there is no
    // first line, so the null line comes first. A second null line is never printed, and a new
    // default brings its line.
    const struct {
        const char* name;
        std::vector<ERole> mic_roles;
        void (*lose)(); // what takes the default away after the first line (none: no default at the start)
    } cases[] = {
        {"none at the start", {}, nullptr},
        {"moved to none", {eCommunications}, [] { sim::set_default(eCommunications, std::nullopt); }},
        {"its endpoint removed", {eConsole, eCommunications}, [] { sim::remove_endpoint(MIC); }},
        {"its endpoint disabled", {eCommunications}, [] { sim::set_endpoint_state(MIC, DEVICE_STATE_DISABLED); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        install_two_microphones(c.mic_roles);
        Running tool(u"sonowatch --default communications");
        std::vector<std::string> expected;
        if (c.lose) {
            ASSERT_TRUE(Running::lines_printed(1));
            expected.push_back(FIRST_LINE);
            c.lose();
        }
        expected.push_back(NULL_LINE);
        ASSERT_TRUE(Running::lines_printed(expected.size()));
        sim::set_default(eCommunications, std::nullopt); // still none: no second null line
        ASSERT_TRUE(sim::wait_for_deliveries());
        sim::set_default(eCommunications, HEADSET);
        expected.push_back(HEADSET_FIRST_LINE);
        ASSERT_TRUE(Running::lines_printed(expected.size()));
        sim::end_input();
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(lines_of(outcome.out), expected);
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// 100 notifications of the same default must open the headset's stream only once: two GetDevice
// and two Activate in all, and fewer than 100 asks for the default.
TEST_F(EntryTest, ABurstOfDefaultNotificationsOpensTheNewDefaultsStreamOnce) {
    install_two_microphones();
    Running tool(u"sonowatch --default communications");
    ASSERT_TRUE(Running::lines_printed(1));
    for (int i = 0; i < 100; ++i) sim::set_default(eCommunications, HEADSET);
    ASSERT_TRUE(Running::lines_printed(2));
    ASSERT_TRUE(sim::wait_for_deliveries());
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(lines_of(outcome.out), (std::vector<std::string>{FIRST_LINE, HEADSET_FIRST_LINE}));
    EXPECT_EQ(count_of({"GetDevice"}), 2u);
    EXPECT_EQ(count_of({"Activate"}), 2u);
    EXPECT_LT(count_of({"GetDefaultAudioEndpoint"}), 100u);
}

// An invalidated stream of the default is reopened once on the same endpoint; the changed list
// gives the second line.
TEST_F(EntryTest, AWatchOfTheDefaultReopensAnInvalidatedStreamOnce) {
    install_two_microphones();
    Running tool(u"sonowatch --default communications");
    ASSERT_TRUE(Running::lines_printed(1));
    sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; }, false);
    sim::invalidate_endpoint(MIC);
    ASSERT_TRUE(Running::lines_printed(2));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(lines_of(outcome.out), (std::vector<std::string>{FIRST_LINE, other_line("", R"("aec")", AEC_OFF)}));
    EXPECT_EQ(count_of({"Activate"}), 2u);
    EXPECT_EQ(count_of({"GetDevice"}), 2u);
}

enum class DefaultEnding { InputEnds, CtrlC, NewDefaultFails, DefaultAskFails, DefaultAskFailsAfterMove, ListenerRefused };

// Failing to ask for the default at the start, or the listener being refused, ends the watch
// before any line. Failures after a move keep FIRST_LINE. In every case nothing is left
// registered.
TEST_F(EntryTest, EveryEndingOfAWatchOfTheDefaultLeavesNothingBehind) {
    const std::string no_client =
        "error: failed to get client from device Error { code: HRESULT(0x80004005), message: \"Unspecified error\" }\n";
    const std::string no_default =
        "error: could not enumerate device (windows error Error { code: HRESULT(0x80004005), message: \"Unspecified error\" })\n";
    const struct {
        const char* name;
        DefaultEnding ending;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"input ends", DefaultEnding::InputEnds, 0, FIRST_LINE, ""},
        {"Ctrl+C", DefaultEnding::CtrlC, 0, FIRST_LINE, ""},
        {"the new default's stream fails", DefaultEnding::NewDefaultFails, 1, FIRST_LINE, no_client},
        {"the default cannot be asked", DefaultEnding::DefaultAskFails, 1, "", no_default},
        {"the default cannot be asked after a move", DefaultEnding::DefaultAskFailsAfterMove, 1, FIRST_LINE, no_default},
        {"the listener is refused", DefaultEnding::ListenerRefused, 1, "", "error: Unspecified error (0x80004005)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
        install_two_microphones();
        if (c.ending == DefaultEnding::DefaultAskFails) sim::inject(sim::Call::GetDefaultAudioEndpoint, sim::fail(E_FAIL));
        if (c.ending == DefaultEnding::ListenerRefused) sim::inject(sim::Call::RegisterEndpointCallback, sim::fail(E_FAIL));
        Running tool(u"sonowatch --default communications");
        // Cases whose failure comes before the first line do not wait for one.
        if (!c.out.empty()) {
            ASSERT_TRUE(Running::lines_printed(1));
        }

        switch (c.ending) {
        case DefaultEnding::InputEnds: sim::end_input(); break;
        case DefaultEnding::CtrlC: sim::raise_console_event(CTRL_C_EVENT); break;
        case DefaultEnding::NewDefaultFails:
            sim::inject(sim::Call::Activate, sim::fail(E_FAIL));
            sim::set_default(eCommunications, HEADSET);
            break;
        case DefaultEnding::DefaultAskFailsAfterMove:
            sim::inject(sim::Call::GetDefaultAudioEndpoint, sim::fail(E_FAIL));
            sim::set_default(eCommunications, HEADSET);
            break;
        default: break;
        }
        const Outcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
        EXPECT_EQ(sim::effects_registrations(), 0);
        EXPECT_EQ(sim::endpoint_registrations(), 0);
    }
}

// The demo system moves its communications default to the headset two seconds
// after a watch of that role asked for it.
TEST_F(EntryTest, TheDemoMoveTakesAWatchOfTheCommunicationsDefaultToTheHeadset) {
    // The demo system's watch starts on the array microphone. The last line must come from the
    // headset under communications with aec and noise_suppression active.
    sim::install_demo_system();
    Running tool(u"sonowatch --category communications --default communications");
    ASSERT_TRUE(Running::lines_printed(1));
    ASSERT_TRUE(Running::eventually([] {
        for (const auto& line : sim::stream_writes(STD_OUTPUT_HANDLE))
            if (line.find(std::string(sim::DEMO_HEADSET_MICROPHONE)) != std::string::npos) return true;
        return false;
    }));
    sim::end_input();
    const Outcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0);
    const auto lines = lines_of(outcome.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines.front(), HasSubstr(std::string(sim::DEMO_ARRAY_MICROPHONE)));
    EXPECT_THAT(lines.back(), StartsWith(R"({"endpoint":")" + std::string(sim::DEMO_HEADSET_MICROPHONE) +
                                         R"(","category":"communications","raw":false,"source":"stream","active":["aec","noise_suppression"])"));
}

// A reader of standard output that has gone away (broken pipe, no data, not connected) ends a
// stream or chain watch with status 0 and no error. Each case covers the first write failing or a
// later one, and writing stops at the first failed attempt.
TEST_F(EntryTest, AReaderThatGoesAwayEndsTheWatchCleanlyWithStatusZero) {
    for (const DWORD error : {BROKEN_PIPE, NO_DATA, PIPE_NOT_CONNECTED}) {
        for (const bool after_first_line : {false, true}) {
            for (const bool chain : {false, true}) {
                SCOPED_TRACE(testing::Message() << error << (after_first_line ? " after the first line" : " at once")
                                                << (chain ? ", chain" : ""));
                sim::reset();
                sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
                sim::add_endpoint(chain ? chain_mic() : mic());
                if (!after_first_line) fail_stdout_writes(error);
                Running tool(u"sonowatch {0.0.1.00000000}.{mic}");
                ASSERT_TRUE(Running::eventually([&] { return count_of({"GetAudioEffects", "GetAudioCaptureEffects"}) >= 1; }));
                if (after_first_line) {
                    ASSERT_TRUE(Running::lines_printed(1));
                    fail_stdout_writes(error);
                    if (chain)
                        sim::change_chain(MIC, [](audio_model::Endpoint& e) { e.chain[0].types = {2}; });
                    else
                        sim::change_endpoint(MIC, [](audio_model::Endpoint& e) { e.lists[0].effects[0].state = AUDIO_EFFECT_STATE_OFF; });
                }

                const Outcome outcome = tool.finish();

                EXPECT_EQ(outcome.status, 0);
                EXPECT_EQ(outcome.err, "");
                EXPECT_EQ(stdout_writes_tried(), after_first_line ? 2 : 1);
                EXPECT_TRUE(sim::wait_for_deliveries());
                EXPECT_EQ(sim::ledger_problems(), "");
                EXPECT_EQ(sim::effects_registrations(), 0);
                EXPECT_EQ(sim::endpoint_registrations(), 0);
                EXPECT_EQ(sim::chain_handlers(), 0);
            }
        }
    }
}

// The same for --endpoints: the later line is caused by connecting USB, and everything registered
// must have been undone.
TEST_F(EntryTest, AReaderThatGoesAwayEndsAnEndpointsWatchWithStatusZero) {
    for (const DWORD error : {BROKEN_PIPE, NO_DATA, PIPE_NOT_CONNECTED}) {
        for (const bool after_first_line : {false, true}) {
            SCOPED_TRACE(testing::Message() << error << (after_first_line ? " after the first line" : " at once"));
            sim::reset();
            sim::set_stream(STD_INPUT_HANDLE, {.kind = sim::StreamKind::Pipe});
            sim::add_endpoint(listed_mic());
            if (!after_first_line) fail_stdout_writes(error);
            Running tool(u"sonowatch --endpoints");
            ASSERT_TRUE(Running::eventually([] { return listings() >= 1; }));
            if (after_first_line) {
                ASSERT_TRUE(Running::lines_printed(1));
                fail_stdout_writes(error);
                sim::connect_endpoint({.id = USB, .name = u"USB"});
            }

            const Outcome outcome = tool.finish();

            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(stdout_writes_tried(), after_first_line ? 2 : 1);
            EXPECT_TRUE(sim::wait_for_deliveries());
            EXPECT_EQ(sim::ledger_problems(), "");
            EXPECT_EQ(sim::endpoint_registrations(), 0);
        }
    }
}

// Listing and --once stop after the first failed write although two endpoints could give more
// lines, and the status is still 0.
TEST_F(EntryTest, AReaderThatGoesAwayEndsListingAndOnceWithStatusZero) {
    for (const DWORD error : {BROKEN_PIPE, NO_DATA}) {
        for (const char16_t* command_line : {u"sonowatch --list", u"sonowatch --once {0.0.1.00000000}.{mic}",
                                             u"sonowatch --endpoints --once"}) {
            SCOPED_TRACE(testing::Message() << error << " " << testing::PrintToString(std::u16string(command_line)));
            sim::reset();
            sim::add_endpoint(mic());
            sim::add_endpoint({.id = u"{0.0.1.00000000}.{b}", .name = u"Second"});
            fail_stdout_writes(error);

            const Outcome outcome = run_with(command_line);

            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.err, "");
            // Nothing more is written once the reader has gone.
            EXPECT_EQ(stdout_writes_tried(), 1);
        }
    }
}

// A suite whose name ends in DeathTest is run before other suites by googletest, as its death
// tests expect.
class EntryDeathTest : public EntryTest {};

TEST_F(EntryDeathTest, AConsoleCloseEndsTheProcessWithStatusZeroAfterTheCleanUp) {
    // The close event is raised as soon as the watch starts, from within the simulation, while the
    // tool runs in the death test's child.
    sim::add_endpoint(mic(), {.on_watch = [] { sim::raise_console_event(CTRL_CLOSE_EVENT); }});
    // Standard error reaches the real stream, so the "^$" pattern demands that the child wrote
    // nothing there.
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
    sim::set_command_line(u"sonowatch {0.0.1.00000000}.{mic}");

    // The handler waits until the tool has cleaned up, then ends the process
    // with the tool's status, and never returns: the system would end the
    // process with a status of its own. A handler that returns completes its
    // delivery, and the status becomes 3.
    EXPECT_EXIT(
        {
            const int status = sonowatch::run();
            sim::wait_for_deliveries();
            std::_Exit(sim::console_deliveries().empty() ? status : 3);
        },
        ExitedWithCode(0), "^$");
}

// A write error that is not a reader going away, here access denied, ends the process through
// fail-fast. It prints a fatal line with the error's HRESULT and the source location of the write.
TEST_F(EntryDeathTest, AnyOtherFailedWriteOfALineIsAFatalStop) {
    sim::add_endpoint(mic());
    fail_stdout_writes(ACCESS_DENIED);
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
    sim::set_command_line(u"sonowatch {0.0.1.00000000}.{mic}");

    EXPECT_EXIT(sonowatch::run(), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                "^fatal error: failed printing to stdout: 0x80070005\n  at sonoquery/src/main_win/output\\.cpp:[0-9]+\n$");
}

} // namespace
