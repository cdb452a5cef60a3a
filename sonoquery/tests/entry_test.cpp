/*
 * Drives sonoquery::run end to end against the sim layer. Each test resets the simulation, adds a
 * capture endpoint with chosen effects and sets a command line. It then compares the exit status,
 * the bytes on simulated stdout and stderr, and the traced platform calls. The cases cover usage
 * and UTF-16 errors that stop before any query, query failures and their error lines, how the
 * 1024-byte stdout buffer decides between writing at once and writing at exit, console code pages,
 * and missing handles. The death tests run the query in a child and match the fatal report on the
 * real stderr and the fail-fast status.
 */
#include "entry.hpp"

#include <sim/control.hpp>
#include <sonoquery/catalogue.hpp>

#include <published_values.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ExitedWithCode;
using testing::IsEmpty;

// The usage text, expected on stderr whenever the count of arguments after the program name is not
// exactly one.
constexpr const char* USAGE = "Usage: sonoquery <device_guid>\n";
// Endpoint ID that add_mic registers; tests pass it on the command line as the device guid so that
// the query finds it.
constexpr const char16_t* MIC = u"{0.0.1.00000000}.{mic}";

// What one run left behind: run's return value and everything written to the simulated stdout and
// stderr, as bytes.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

sim::FormatBytes pcm_stereo_48k() {
    // Fields in WAVEFORMATEX order: 2 channels of 16 bits give a block of 2 × 2 = 4 bytes, and
    // 48000 blocks a second give 192000 bytes a second.
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    // The endpoint's mix format is handed over as the raw bytes of the structure.
    sim::FormatBytes bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// Registers MIC with that mix format and a single effects list holding the given effects.
void add_mic(std::vector<AUDIO_EFFECT> effects) {
    sim::add_endpoint({.id = MIC, .mix_format = pcm_stereo_48k(), .lists = {{.effects = std::move(effects)}}});
}

// Effects whose report is exactly `size` bytes: 27 + 6 per "aec", 25 more for
// one "deep_noise_suppression" when the size is even.
std::vector<AUDIO_EFFECT> effects_for_report_of(std::size_t size) {
    std::vector<AUDIO_EFFECT> effects;
    // Inactive effects appear only under "available". For 1023 (odd): (1023 − 27) / 6 = 166 aec
    // entries. For 1024 (even): 1024 − 25 = 999, then (999 − 27) / 6 = 162 aec entries after the
    // one noise suppression. The division truncates, so a size comes out exact only when that
    // remainder is a multiple of 6.
    if (size % 2 == 0) {
        effects.push_back(sim::effect(published::AUDIO_EFFECT_TYPE_DEEP_NOISE_SUPPRESSION, false));
        size -= 25;
    }
    effects.insert(effects.end(), (size - 27) / 6, sim::effect(published::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, false));
    return effects;
}

// Sets the command line that run parses, runs the query once in this process, then reads both
// simulated streams, so output held until exit is included.
Outcome run_with(std::u16string command_line) {
    sim::set_command_line(std::move(command_line));
    const int status = sonoquery::run();
    return {status, sim::stream_bytes(STD_OUTPUT_HANDLE), sim::stream_bytes(STD_ERROR_HANDLE)};
}

// A query counts as begun once CoInitializeEx appears in the trace; argument-error tests expect it
// to be absent.
bool query_ran() { return !sim::trace_lines_of({"CoInitializeEx"}).empty(); }

class EntryTest : public testing::Test {
protected:
    // Every test starts from a reset simulation.
    void SetUp() override { sim::reset(); }
    // The ledger must report nothing left held when the test ends; an empty string means no
    // problems.
    void TearDown() override { EXPECT_EQ(sim::ledger_problems(), ""); }
};

TEST_F(EntryTest, SetsTheErrorModeFirstAndPrintsTheReportAfterTheQuery) {
    add_mic({sim::effect(published::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, true),
             sim::effect(published::AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL, false)});

    const Outcome outcome = run_with(u"sonoquery.exe {0.0.1.00000000}.{mic}");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, R"({"active":["aec"],"available":["aec","agc"]})");
    EXPECT_EQ(outcome.err, "");
    const auto trace = sim::trace_lines();
    ASSERT_THAT(trace, testing::Not(IsEmpty()));
    // The first traced call is SetErrorMode with 0x3, which is the two flags checked next ORed
    // together (1 | 2); the mode it returned was 0.
    EXPECT_EQ(trace.front(), "SetErrorMode(0x00000003) -> 0x00000000");
    EXPECT_EQ(sim::error_mode(), SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // One write, after the query has ended.
    const auto calls = sim::trace_lines_of({"CoUninitialize", "WriteFile"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], testing::StartsWith("CoUninitialize"));
    EXPECT_THAT(calls[1], testing::StartsWith("WriteFile(stdout"));
}

TEST_F(EntryTest, EmptyListsMakeAnEmptyReport) {
    add_mic({});

    const Outcome outcome = run_with(u"sonoquery {0.0.1.00000000}.{mic}");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, R"({"active":[],"available":[]})");
}

TEST_F(EntryTest, AnyArgumentCountButOneIsAUsageError) {
    // An empty line, the program alone, and three or four words, where empty quoted strings still
    // count as arguments; none of these reaches the query.
    for (const char16_t* command_line : {u"", u"sonoquery", u"sonoquery a b", u"sonoquery \"\" \"\" \"\""}) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(command_line)));
        sim::reset();

        const Outcome outcome = run_with(command_line);

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, USAGE);
        EXPECT_FALSE(query_ran());
    }
}

// Two quote marks make one empty argument. The count is right, so the query runs and fails to find
// an empty ID, leaving nothing after the space in the error line.
TEST_F(EntryTest, AnEmptyArgumentIsPassedToTheQuery) {
    const Outcome outcome = run_with(u"sonoquery \"\"");

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "error: device guid not found \n");
    EXPECT_TRUE(query_ran());
}

TEST_F(EntryTest, AnArgumentThatIsNotUtf16StopsBeforeCounting) {
    struct Case {
        std::u16string command_line;
        std::string err;
    };
    // Offsets count UTF-16 units inside the argument, and argument 0 is the program name: in
    // "ab\xD800" the lone surrogate sits at offset 2 of argument 1.
    const std::vector<Case> cases = {
        {u"sonoquery ab\xD800", "error: argument 1 is not valid UTF-16 (unpaired surrogate 0xD800 at offset 2)\n"},
        // A surplus argument is converted, and refused, before the count.
        {u"sonoquery id x\xDC00y", "error: argument 2 is not valid UTF-16 (unpaired surrogate 0xDC00 at offset 1)\n"},
        {u"\xDBFF", "error: argument 0 is not valid UTF-16 (unpaired surrogate 0xDBFF at offset 0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        sim::reset();

        const Outcome outcome = run_with(c.command_line);

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_FALSE(query_ran());
    }
}

TEST_F(EntryTest, AFailedQueryPrintsItsErrorLine) {
    struct Case {
        std::optional<HRESULT> get_service_failure;
        std::string err;
    };
    // Without an injection, the unknown ID is not found. With one, the otherwise good query fails
    // at GetService, and "error: " is followed by the code's system message or, lacking one, the
    // hex code alone.
    const std::vector<Case> cases = {
        {std::nullopt, "error: device guid not found {0.0.1.00000000}.{unknown}\n"},
        {E_NOINTERFACE, "error: No such interface supported (0x80004002)\n"},
        // No message for the code: the code text alone.
        {AUDCLNT_E_UNSUPPORTED_FORMAT, "error: 0x88890008\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        sim::reset();
        add_mic({});
        if (c.get_service_failure) sim::inject(sim::Call::GetService, sim::fail(*c.get_service_failure));

        const Outcome outcome = run_with(c.get_service_failure ? u"sonoquery {0.0.1.00000000}.{mic}"
                                                               : u"sonoquery {0.0.1.00000000}.{unknown}");

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST_F(EntryTest, ReportsBelowTheBufferSizeAreWrittenAtExitWhereAFailureIsIgnored) {
    // 1023 bytes stay under the 1024-byte buffer, so they are written once at exit. With writes
    // failing, that single WriteFile fails silently, and status and stderr stay clean.
    for (const bool fail_writes : {false, true}) {
        SCOPED_TRACE(fail_writes);
        sim::reset();
        sim::set_stream(STD_OUTPUT_HANDLE, {.fail_writes = fail_writes});
        add_mic(effects_for_report_of(1023));

        const Outcome outcome = run_with(u"sonoquery {0.0.1.00000000}.{mic}");

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(sim::trace_lines_of({"WriteFile"}).size(), 1u);
        if (!fail_writes) {
            EXPECT_EQ(outcome.out.size(), 1023u);
            EXPECT_THAT(outcome.out, testing::EndsWith(R"("aec"]})"));
        }
    }
}

TEST_F(EntryTest, ReportsOfTheBufferSizeAreWrittenAtOnce) {
    // Exactly 1024 bytes (one noise-suppression entry and 162 aec entries) fill the buffer and go
    // out in a single write.
    add_mic(effects_for_report_of(1024));

    const Outcome outcome = run_with(u"sonoquery {0.0.1.00000000}.{mic}");

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out.size(), 1024u);
    EXPECT_EQ(sim::stream_writes(STD_OUTPUT_HANDLE).size(), 1u);
}

TEST_F(EntryTest, ConsolesWithAnotherCodePageGetUtf16) {
    // 437 stands for any code page but UTF-8. Such a console gets the report as UTF-16 console
    // text and no bytes, while a UTF-8 console gets the bytes unchanged.
    for (const UINT code_page : {437u, CP_UTF8}) {
        SCOPED_TRACE(code_page);
        sim::reset();
        sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Console, .code_page = code_page});
        add_mic({sim::effect(published::AUDIO_EFFECT_TYPE_BEAMFORMING, true)});

        const Outcome outcome = run_with(u"sonoquery {0.0.1.00000000}.{mic}");

        EXPECT_EQ(outcome.status, 0);
        const char* report = R"({"active":["beamforming"],"available":["beamforming"]})";
        const char16_t* report_utf16 = uR"({"active":["beamforming"],"available":["beamforming"]})";
        EXPECT_EQ(outcome.out, code_page == CP_UTF8 ? report : "");
        EXPECT_EQ(sim::console_text(STD_OUTPUT_HANDLE), code_page == CP_UTF8 ? u"" : report_utf16);
    }
}

TEST_F(EntryTest, MissingStandardHandlesDoNotChangeTheOutcome) {
    struct Case {
        DWORD missing;
        const char16_t* command_line;
        int status;
    };
    // A missing stdout still leaves a successful run. A missing stderr still gives status 1, both
    // for a usage error and for an unknown ID. In every case no write of either kind is attempted.
    for (const Case c : {Case{STD_OUTPUT_HANDLE, u"sonoquery {0.0.1.00000000}.{mic}", 0},
                         Case{STD_ERROR_HANDLE, u"sonoquery", 1},
                         Case{STD_ERROR_HANDLE, u"sonoquery {0.0.1.00000000}.{unknown}", 1}}) {
        sim::reset();
        sim::set_stream(c.missing, {.kind = sim::StreamKind::Missing});
        add_mic({});

        EXPECT_EQ(run_with(c.command_line).status, c.status);
        EXPECT_EQ(sim::trace_lines_of({"WriteFile", "WriteConsoleW"}), std::vector<std::string>{});
    }
}

class EntryDeathTest : public EntryTest {
protected:
    void SetUp() override {
        EntryTest::SetUp();
        // Registers the message text for HRESULT_FROM_WIN32(ERROR_NO_DATA); the expected fatal
        // line shows it without the trailing CR LF.
        sim::set_system_message(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NO_DATA)), u"The pipe is being closed.\r\n");
        // The child's fatal report must reach the real standard error to be matched.
        sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
    }
};

// Whatever the failure, a reader gone from a pipe too.
TEST_F(EntryDeathTest, AFailedImmediateReportWriteIsAFatalStop) {
    add_mic(effects_for_report_of(1024));
    sim::set_command_line(u"sonoquery {0.0.1.00000000}.{mic}");
    struct Case {
        sim::StreamKind kind;
        DWORD error;
        const char* text;
    };
    // Both file and pipe stdout get the registered message for code 232, which is the 0xE8 inside
    // 0x800700E8. 109 has no message registered, so only its code text 0x8007006D appears. Dots
    // and parentheses are escaped because the expectation is a regular expression.
    for (const Case c : {Case{sim::StreamKind::File, 232, "The pipe is being closed\\. \\(0x800700E8\\)"},
                         Case{sim::StreamKind::Pipe, 232, "The pipe is being closed\\. \\(0x800700E8\\)"},
                         Case{sim::StreamKind::Pipe, 109, "0x8007006D"}}) {
        SCOPED_TRACE(c.text);
        // Stdout of the given kind refuses every write with that error; a 1024-byte report is
        // written at once, so the failure happens inside run.
        sim::set_stream(STD_OUTPUT_HANDLE, {.kind = c.kind, .fail_writes = true, .write_error = c.error});

        // The child must end with the fail-fast status, its stderr holding exactly the fatal line
        // and output.cpp's source location.
        EXPECT_EXIT(sonoquery::run(), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                    std::string("^fatal error: failed printing to stdout: ") + c.text +
                        "\n  at sonoquery/src/main_win/output\\.cpp:[0-9]+\n$");
    }
}

TEST_F(EntryDeathTest, AFailedUsageOrErrorLineIsAFatalStop) {
    // A usage error and a not-found error each need one stderr write, and that write is made to
    // fail.
    for (const char16_t* command_line : {u"sonoquery", u"sonoquery {0.0.1.00000000}.{unknown}"}) {
        // Replaces the pass-through stderr from SetUp with a simulated one that refuses writes.
        sim::set_stream(STD_ERROR_HANDLE, {.fail_writes = true});
        sim::set_command_line(command_line);

        // The report cannot be written either: only the status tells.
        EXPECT_EXIT(sonoquery::run(), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS), "^$");
    }
}

TEST_F(EntryDeathTest, ExhaustedMemoryIsAFatalStop) {
    // Clears any handler, so the check below shows that run itself installed one.
    std::set_new_handler(nullptr);
    sim::set_command_line(u"sonoquery");
    // A plain simulated stderr takes the usage line, keeping the parent's real stderr free of it.
    sim::set_stream(STD_ERROR_HANDLE, {});
    // A usage error is enough for run to install its handler and return 1.
    ASSERT_EQ(sonoquery::run(), 1);
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});

    // Calling the handler directly is what operator new does when allocation fails; the handler
    // must report through the now pass-through stderr and stop with the fail-fast status.
    EXPECT_EXIT(handler(), ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS),
                "^fatal error: memory allocation failed\n  at sonoquery/src/main_win/entry\\.cpp:[0-9]+\n$");
    // Removes the installed handler so that it does not outlive this test.
    std::set_new_handler(nullptr);
}

} // namespace
