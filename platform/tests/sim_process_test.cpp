// The simulated process: its command line comes from the real arguments, and
// the standard streams behave as scripted.
#include "child_test.hpp"

#include <platform/text.hpp>
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing::ElementsAre;

// Names the environment variable through which the parent tells the child which pipe descriptor to
// write to.
constexpr const char* REPORT_FD = "SIM_COMMAND_LINE_REPORT_FD";

// Splits a command line as the Microsoft C runtime does (the program name first).
std::vector<std::u16string> split(std::u16string_view line) {
    // The program name ends at the first unquoted space or tab. Quotes only toggle there, and
    // backslashes stay literal.
    std::vector<std::u16string> args;
    std::size_t i = 0;
    std::u16string name;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')); ++i)
        if (line[i] == u'"') quoted = !quoted;
        else name += line[i];
    args.push_back(name);
    while (true) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        // Trailing blanks end the list without adding an empty argument.
        if (i == line.size()) return args;
        std::u16string arg;
        quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            // Backslashes count only before a quote: 2n followed by a quote give n backslashes and
            // toggle quoting, and 2n+1 give n and a literal quote. For a\\\"b, the three
            // backslashes yield one backslash and a quote: a\"b.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    // Inside quotes, a doubled quote stands for one literal quote and quoting
                    // stays on.
                    arg += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Backslashes that do not precede a quote are kept as they are.
                arg.append(backslashes, u'\\');
                // An unquoted blank after backslashes is left for the outer loop, which ends the
                // argument there.
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg += line[i++];
            }
        }
        // An empty quoted pair still yields an empty argument.
        args.push_back(arg);
    }
}

std::vector<std::u16string> wide_all(const std::vector<std::string>& args) {
    std::vector<std::u16string> wide;
    for (const auto& a : args) wide.push_back(platform::utf8_to_utf16(a));
    return wide;
}

// Runs in a child started by the test below: reports the command line as the
// process found it at start, before anything reset the simulation.
void report_command_line() {
    std::u16string line = GetCommandLineW();
    // Writes the raw UTF-16 units, so the parent reads two bytes per char16_t.
    ASSERT_EQ(::write(std::atoi(std::getenv(REPORT_FD)), line.data(), line.size() * sizeof(char16_t)),
              static_cast<ssize_t>(line.size() * sizeof(char16_t)));
}
[[maybe_unused]] const bool reports_command_line = child_test::register_when_set(
    REPORT_FD, "SimProcess", "ReportsItsCommandLineToTheParent", report_command_line, __FILE__, __LINE__);

TEST(SimProcess, CommandLineGivesBackTheRealArguments) {
    // The arguments cover the quoting cases: an empty one, spaces, embedded quotes, a trailing
    // backslash, backslashes before a quote, tab and newline, non-ASCII UTF-8 and a leading double
    // backslash.
    const std::vector<std::string> args = {
        "C:\\Program Files\\sonoquery.exe", "--gtest_filter=SimProcess.ReportsItsCommandLineToTheParent",
        "", "two words", "say \"hi\"", "trailing\\", "dir\\ with\\\\ \\\"quote", "tab\tand\nnewline",
        "\xC3\xBC\xF0\x9F\x8E\xA4", "\\\\server\\share\\"};
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    // The child closes the read end, hands the write end's number through the environment and
    // re-runs this binary with args. The filter in args selects the reporting test.
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::dup2(::open("/dev/null", O_WRONLY), 1); // keep the child's test report quiet
        ::setenv(REPORT_FD, std::to_string(pipe_fds[1]).c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string bytes;
    char chunk[512];
    // Reading until EOF depends on the parent having closed its own copy of the write end. Without
    // that, read would block after the child exits.
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit 0 means the child's assertions held.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Two bytes per UTF-16 unit; an odd trailing byte would be dropped.
    std::u16string line(bytes.size() / 2, u'\0');
    std::memcpy(line.data(), bytes.data(), line.size() * 2);
    EXPECT_EQ(line, sim::command_line_for(args));
    // Splitting the line back must give the original arguments, widened to UTF-16.
    EXPECT_EQ(split(line), wide_all(args));
    EXPECT_EQ(sim::command_line_for({"C:\\Program Files\\x.exe", "", "a b", "q\"", "end\\"}),
              u"\"C:\\Program Files\\x.exe\" \"\" \"a b\" \"q\\\"\" end\\");
}

TEST(SimProcess, StandardStreamsBehaveAsScripted) {
    sim::reset();
    sim::set_stream(STD_OUTPUT_HANDLE, {.kind = sim::StreamKind::Console, .code_page = 437});
    // The error stream is a file whose writes fail with the scripted code 109.
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::File, .fail_writes = true, .write_error = 109});
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0, written = 0;
    EXPECT_TRUE(GetConsoleMode(out, &mode));
    // Only the console stream has a console mode.
    EXPECT_FALSE(GetConsoleMode(err, &mode));
    EXPECT_EQ(GetConsoleOutputCP(), 437u);

    EXPECT_TRUE(WriteConsoleW(out, u"\u00fc!", 2, &written, nullptr));
    EXPECT_TRUE(WriteFile(out, "ab", 2, &written, nullptr));
    // Console text and written bytes are recorded apart. stream_writes lists both in order, with
    // the console write as UTF-8.
    EXPECT_EQ(sim::console_text(STD_OUTPUT_HANDLE), u"\u00fc!");
    EXPECT_EQ(sim::stream_bytes(STD_OUTPUT_HANDLE), "ab");
    EXPECT_THAT(sim::stream_writes(STD_OUTPUT_HANDLE), ElementsAre("\xC3\xBC!", "ab"));

    EXPECT_FALSE(WriteFile(err, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), 109u);
    // WriteConsoleW on a file stream fails with ERROR_INVALID_HANDLE, not the scripted code.
    EXPECT_FALSE(WriteConsoleW(err, u"x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::Missing});
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), nullptr);
    // SetErrorMode returns the previous mode, 0 after reset, and the simulation records the new
    // one.
    EXPECT_EQ(SetErrorMode(3), 0u);
    EXPECT_EQ(sim::error_mode(), 3u);
    sim::reset();
}

// A real standard stream whose pipe has no reader: WriteFile fails as it does
// on an anonymous pipe whose read handle is closed, and no signal ends the process.
TEST(SimProcess, AWriteToAPipeWithoutReaderFailsWithoutASignal) {
    sim::reset();
    // PassThrough sends writes to the process's real descriptor 2.
    sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    // The real standard error is saved and restored so that later test output still reaches it.
    const int saved = ::dup(2);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[1]);
    // Starts at 1 to show that the failed write sets it to 0.
    DWORD written = 1;
    const BOOL ok = WriteFile(GetStdHandle(STD_ERROR_HANDLE), "line\n", 5, &written, nullptr);
    // Captured at once, before the restoring calls.
    const DWORD error = GetLastError();
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    EXPECT_EQ(written, 0u);
    sim::reset();
}

} // namespace
