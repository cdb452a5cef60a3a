// Every platform call of a successful run, made to fail in every way it can:
// the error line, the exit code, what the platform was asked after the failing
// call, and what is still held afterwards.
#include "entry.hpp"

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AGC = {0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
// SetUp puts this ID on the command line in quotes; the last test passes it bare.
constexpr char16_t ID[] = u"{0.0.1.00000000}.{5e1f0c3a-9b2d-4e7f-8a6c-1d0e2f3a4b5c}";

// 16-bit stereo PCM at 48000 Hz: the client takes it as it is.
const sim::FormatBytes PCM16_STEREO_48K = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                                           0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};

// The report for the endpoint SetUp adds, with AEC active and AGC inactive.
constexpr char REPORT[] = R"({"active":["aec"],"available":["aec","agc"]})";
constexpr char EMPTY_REPORT[] = R"({"active":[],"available":[]})";

// The two ways a failure code can carry its message, and what each shows.
constexpr char PLAIN_DEBUG[] = R"(Error { code: HRESULT(0x80004005), message: "Unspecified error" })";
constexpr char PLAIN_DISPLAY[] = "Unspecified error (0x80004005)";
constexpr char INFO_DEBUG[] = R"(Error { code: HRESULT(0x80004005), message: "endpoint \"busy\"\tnow" })";
constexpr char INFO_DISPLAY[] = "endpoint \"busy\"\tnow (0x80004005)";
// A null-out result carries code 0, so its message is the success text.
constexpr char NULL_DEBUG[] = R"(Error { code: HRESULT(0x00000000), message: "The operation completed successfully." })";
constexpr char NULL_DISPLAY[] = "The operation completed successfully. (0x00000000)";

// Plain fails with E_FAIL alone. WithInfo fails with E_FAIL plus error information carrying a
// description. NullOut hands back a zero code, as NULL_DEBUG shows.
enum class Mode { Plain, WithInfo, NullOut };

sim::Outcome outcome_of(Mode mode) {
    switch (mode) {
    case Mode::Plain: return sim::fail(E_FAIL);
    // The description's trailing space and CR LF are dropped from both forms, and the debug form
    // escapes its quotes and tab; compare INFO_DEBUG with INFO_DISPLAY.
    case Mode::WithInfo: return sim::fail(E_FAIL, {.description = u"endpoint \"busy\"\tnow \r\n"});
    case Mode::NullOut: return sim::null_out();
    }
    return {};
}

// One row of the sweep: which call to fail and how, plus the expected exit code, stdout, stderr
// and give-back sequence.
struct Case {
    sim::Call call;
    Mode mode;
    int exit_code;
    std::string out;
    std::string err;
    // Releases, frees and the uninitialization after the failing call, in order.
    std::vector<std::string> given_back;
};

std::string error_line(std::string text) { return "error: " + text + "\n"; }

// Turns object names into their "Release" trace form, leaving CoUninitialize as it is.
std::vector<std::string> releases(std::vector<std::string> objects) {
    std::vector<std::string> lines;
    for (auto& object : objects) lines.push_back(object == "CoUninitialize" ? object : object + " Release");
    return lines;
}

// Give-back sequences, most recently acquired first; each later stage adds the objects held when
// its call fails. The enumerator is absent from AFTER_DEVICE on, because it is given back before
// Activate.
const std::vector<std::string> AFTER_LOOKUP = releases({"CoUninitialize"});
const std::vector<std::string> AFTER_ENUMERATOR = releases({"enumerator#1", "CoUninitialize"});
const std::vector<std::string> AFTER_DEVICE = releases({"device#1", "CoUninitialize"});
const std::vector<std::string> AFTER_CLIENT = releases({"client#1", "device#1", "CoUninitialize"});
const std::vector<std::string> AFTER_MANAGER = releases({"manager#1", "client#1", "device#1", "CoUninitialize"});
// The effects array is freed with CoTaskMemFree before any object is released.
std::vector<std::string> after_effects() {
    auto lines = AFTER_MANAGER;
    lines.insert(lines.begin(), "CoTaskMemFree effects#1");
    return lines;
}

std::string enumerate_error(const char* debug) {
    return error_line(std::string("could not enumerate device (windows error ") + debug + ")");
}

// The earlier calls wrap the error's debug form in their own text, while GetService and
// GetAudioEffects show the display form alone. A GetMixFormat failure still ends in the full
// report.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {sim::Call::CoCreateInstance, Mode::Plain, 1, "", enumerate_error(PLAIN_DEBUG), AFTER_LOOKUP},
        {sim::Call::CoCreateInstance, Mode::WithInfo, 1, "", enumerate_error(INFO_DEBUG), AFTER_LOOKUP},
        {sim::Call::CoCreateInstance, Mode::NullOut, 1, "", enumerate_error(NULL_DEBUG), AFTER_LOOKUP},
        {sim::Call::GetDevice, Mode::Plain, 1, "", enumerate_error(PLAIN_DEBUG), AFTER_ENUMERATOR},
        {sim::Call::GetDevice, Mode::WithInfo, 1, "", enumerate_error(INFO_DEBUG), AFTER_ENUMERATOR},
        {sim::Call::GetDevice, Mode::NullOut, 1, "", enumerate_error(NULL_DEBUG), AFTER_ENUMERATOR},
        {sim::Call::Activate, Mode::Plain, 1, "",
         error_line(std::string("failed to get client from device ") + PLAIN_DEBUG), AFTER_DEVICE},
        {sim::Call::Activate, Mode::WithInfo, 1, "",
         error_line(std::string("failed to get client from device ") + INFO_DEBUG), AFTER_DEVICE},
        {sim::Call::Activate, Mode::NullOut, 1, "",
         error_line(std::string("failed to get client from device ") + NULL_DEBUG), AFTER_DEVICE},
        {sim::Call::SetClientProperties, Mode::Plain, 1, "",
         error_line(std::string("failed to set client properties ") + PLAIN_DEBUG), AFTER_CLIENT},
        {sim::Call::SetClientProperties, Mode::WithInfo, 1, "",
         error_line(std::string("failed to set client properties ") + INFO_DEBUG), AFTER_CLIENT},
        // Without a preferred format the client still settles on a well-known one.
        {sim::Call::GetMixFormat, Mode::Plain, 0, REPORT, "", after_effects()},
        {sim::Call::GetMixFormat, Mode::WithInfo, 0, REPORT, "", after_effects()},
        {sim::Call::GetMixFormat, Mode::NullOut, 0, REPORT, "", after_effects()},
        {sim::Call::Initialize, Mode::Plain, 1, "", error_line(std::string("initialize failed ") + PLAIN_DEBUG),
         AFTER_CLIENT},
        {sim::Call::Initialize, Mode::WithInfo, 1, "", error_line(std::string("initialize failed ") + INFO_DEBUG),
         AFTER_CLIENT},
        {sim::Call::GetService, Mode::Plain, 1, "", error_line(PLAIN_DISPLAY), AFTER_CLIENT},
        {sim::Call::GetService, Mode::WithInfo, 1, "", error_line(INFO_DISPLAY), AFTER_CLIENT},
        {sim::Call::GetService, Mode::NullOut, 1, "", error_line(NULL_DISPLAY), AFTER_CLIENT},
        {sim::Call::GetAudioEffects, Mode::Plain, 1, "", error_line(PLAIN_DISPLAY), AFTER_MANAGER},
        {sim::Call::GetAudioEffects, Mode::WithInfo, 1, "", error_line(INFO_DISPLAY), AFTER_MANAGER},
        // A null effect array reads as no effects, and there is nothing to free.
        {sim::Call::GetAudioEffects, Mode::NullOut, 0, EMPTY_REPORT, "", AFTER_MANAGER},
    };
    return table;
}

// The platform call that a kind of injection hits, as the trace names it.
const std::map<sim::Call, std::string>& call_names() {
    // Keys are the injection points. The values must equal Event::call in the trace, because the
    // tests search the trace by them.
    static const std::map<sim::Call, std::string> names = {
        {sim::Call::CoCreateInstance, "CoCreateInstance"},
        {sim::Call::GetDevice, "IMMDeviceEnumerator::GetDevice"},
        {sim::Call::Activate, "IMMDevice::Activate"},
        {sim::Call::SetClientProperties, "IAudioClient2::SetClientProperties"},
        {sim::Call::GetMixFormat, "IAudioClient::GetMixFormat"},
        {sim::Call::Initialize, "IAudioClient::Initialize"},
        {sim::Call::GetService, "IAudioClient::GetService"},
        {sim::Call::GetAudioEffects, "IAudioEffectsManager::GetAudioEffects"},
    };
    return names;
}

struct ToolRun {
    int exit_code;
    std::string out;
    std::string err;
};

class QuerySweep : public ::testing::Test {
protected:
    // Also called at the start of every row of the sweep, so each run starts from a reset
    // simulation with the same endpoint and command line.
    void SetUp() override {
        sim::reset();
        sim::add_endpoint({.id = ID,
                           .mix_format = PCM16_STEREO_48K,
                           .lists = {{.effects = {sim::effect(AEC, true), sim::effect(AGC, false)}}}});
        sim::set_command_line(std::u16string(u"sonoquery.exe \"") + ID + u"\"");
    }

    // Runs the query and reads both simulated streams, including output held until exit.
    static ToolRun run_tool() {
        const int code = sonoquery::run();
        return {code, sim::stream_bytes(STD_OUTPUT_HANDLE), sim::stream_bytes(STD_ERROR_HANDLE)};
    }
};

// Events that give something back: an object released, a block freed, or COM uninitialized.
bool is_given_back(const sim::Event& e) {
    return e.call == "Release" || e.call == "CoTaskMemFree" || e.call == "CoUninitialize";
}

// CoTaskMemFree has no object, so the freed block's name from its arguments identifies it; a
// release is named by its object.
std::string short_form(const sim::Event& e) {
    if (e.call == "CoUninitialize") return e.call;
    if (e.call == "CoTaskMemFree") return e.call + " " + e.args;
    return e.object + " " + e.call;
}

// Scans from the end for the last CoUninitialize; with none, it returns the trace size, so
// late_calls finds nothing.
std::size_t last_uninitialize(const std::vector<sim::Event>& trace) {
    for (std::size_t i = trace.size(); i-- > 0;)
        if (trace[i].call == "CoUninitialize") return i;
    return trace.size();
}

bool is_error_info(const sim::Event& e) { return e.object.starts_with("errorinfo#"); }

// After the query's CoUninitialize only the error value's own object may be used.
std::vector<std::string> late_calls(const std::vector<sim::Event>& trace) {
    std::vector<std::string> late;
    // An event counts as a COM use if it is made on an object or its name starts with "Co";
    // error-information objects are exempt. The text comes from trace_lines, read at the same
    // index as trace.
    for (std::size_t i = last_uninitialize(trace) + 1; i < trace.size(); ++i) {
        const auto& e = trace[i];
        const bool com = !e.object.empty() || e.call.starts_with("Co");
        if (com && !is_error_info(e)) late.push_back(sim::trace_lines()[i]);
    }
    return late;
}

TEST_F(QuerySweep, SucceedsWhenNothingFails) {
    const ToolRun run = run_tool();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, REPORT);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// The table walks every call that a successful run makes.
TEST_F(QuerySweep, CoversEveryCallOfASuccessfulRun) {
    run_tool();
    // Each name in call_names must both happen in a clean run and be failed by at least one row.
    for (const auto& [call, name] : call_names()) {
        const bool made = std::ranges::any_of(sim::trace(), [&](const sim::Event& e) { return e.call == name; });
        const bool swept = std::ranges::any_of(cases(), [&](const Case& c) { return c.call == call; });
        EXPECT_TRUE(made) << name << " is not part of a successful run";
        EXPECT_TRUE(swept) << name << " is never made to fail";
    }
}

TEST_F(QuerySweep, EachFailingCallGivesItsErrorAndGivesEverythingBack) {
    for (const Case& c : cases()) {
        // Resets and rebuilds the endpoint before every row; the fixture's own SetUp covers only
        // the first run.
        SetUp();
        const std::string& name = call_names().at(c.call);
        SCOPED_TRACE(name + " mode " + std::to_string(static_cast<int>(c.mode)));
        sim::inject(c.call, outcome_of(c.mode));

        const ToolRun run = run_tool();

        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(sim::ledger_problems(), "");

        const auto& trace = sim::trace();
        const auto failing = std::ranges::find_if(trace, [&](const sim::Event& e) { return e.call == name; });
        ASSERT_NE(failing, trace.end());
        // For failures, the events from just after the failing call through the last
        // CoUninitialize are checked. GetErrorInfo is skipped, and everything else must give
        // something back, in the row's order.
        if (c.exit_code != 0) {
            // Nothing but giving back follows the failing call (and the error information it left).
            std::vector<std::string> given_back;
            for (auto it = failing + 1; it != trace.begin() + static_cast<std::ptrdiff_t>(last_uninitialize(trace)) + 1;
                 ++it) {
                if (it->call == "GetErrorInfo") continue;
                EXPECT_TRUE(is_given_back(*it)) << "unexpected call after the failure: " << it->call;
                if (is_given_back(*it)) given_back.push_back(short_form(*it));
            }
            EXPECT_EQ(given_back, c.given_back);
        } else {
            // A successful run gives things back throughout, so only the last entries are
            // compared, as many as expected. For GetMixFormat rows, these are the five of
            // after_effects; the earlier enumerator release is cut off. Error-information releases
            // and the mix format's free are left out.
            std::vector<std::string> tail;
            for (const auto& e : trace)
                if (is_given_back(e) && !is_error_info(e) && e.args != "mixformat#1") tail.push_back(short_form(e));
            std::vector<std::string> expected = c.given_back;
            ASSERT_GE(tail.size(), expected.size());
            tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(expected.size()));
            EXPECT_EQ(tail, expected);
        }
        // In every row, nothing but the error value's own object is touched after COM is
        // uninitialized.
        EXPECT_EQ(late_calls(trace), std::vector<std::string>{});
    }
}

// A failed GetAudioEffects that still hands out an array has it freed first.
TEST_F(QuerySweep, ArrayHandedOutWithAFailureIsFreedFirst) {
    sim::reset();
    // The sim is told to hand out the effects array even when GetAudioEffects fails.
    sim::add_endpoint({.id = ID, .mix_format = PCM16_STEREO_48K, .lists = {{.effects = {sim::effect(AEC, true)}}}},
                      {.effects_array_on_failure = true});
    sim::set_command_line(std::u16string(u"sonoquery.exe ") + ID);
    sim::inject(sim::Call::GetAudioEffects, sim::fail(E_FAIL));

    const ToolRun run = run_tool();

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, error_line(PLAIN_DISPLAY));
    // Collects every give-back except the enumerator's release and the mix format's free; the rest
    // must be the array free followed by AFTER_MANAGER.
    std::vector<std::string> given_back;
    for (const auto& e : sim::trace())
        if (is_given_back(e) && e.args != "mixformat#1" && e.object != "enumerator#1")
            given_back.push_back(short_form(e));
    EXPECT_EQ(given_back, after_effects());
    EXPECT_EQ(sim::ledger_problems(), "");
}

} // namespace
