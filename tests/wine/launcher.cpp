// Starts programs with command lines that the test gives unit by unit, the way
// a parent process does with CreateProcessW, and reports how they ended. Many
// runs per start of the launcher keep the tests fast under Wine.
//
//   launcher <cases file>
//
// A line of the cases file is one run, six fields separated by tabs:
//   program path, command line as hexadecimal UTF-16 units (four digits each),
//   scenario path or -, trace path or -, standard output path, standard error path.
// The scenario and trace paths go to the program in the environment variables
// SONOQUERY_TEST_SCENARIO and SONOQUERY_TEST_TRACE. Standard input is NUL.
//
// Prints one line per run: the exit code as eight hexadecimal digits, "timeout"
// when the program was ended after a minute, or "failed XXXXXXXX" with the
// error of CreateProcessW (a start that Wine failed to bring up is tried
// again first, see start_process.hpp). A malformed cases file ends the
// launcher with code 2.
#include <platform/win.hpp>

#include <shellapi.h>

#include "read_file.hpp"
#include "start_process.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD RUN_TIMEOUT_MS = 60'000;

struct Case {
    std::wstring program;
    std::wstring command_line;
    std::wstring scenario;
    std::wstring trace;
    std::wstring stdout_path;
    std::wstring stderr_path;
};

void print(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string hex8(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", value);
    return text;
}

std::wstring widen(std::string_view text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::optional<std::wstring> parse_units(std::string_view hex) {
    if (hex.size() % 4 != 0) return std::nullopt;
    std::wstring units;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        std::uint16_t unit = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 4, unit, 16);
        if (error != std::errc() || end != hex.data() + i + 4) return std::nullopt;
        units.push_back(static_cast<wchar_t>(unit));
    }
    return units;
}

std::optional<Case> parse_case(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 6) return std::nullopt;
    const auto command_line = parse_units(fields[1]);
    if (!command_line) return std::nullopt;
    const auto optional_path = [](std::string_view field) { return field == "-" ? std::wstring() : widen(field); };
    return Case{widen(fields[0]),  *command_line,      optional_path(fields[2]),
                optional_path(fields[3]), widen(fields[4]), widen(fields[5])};
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void set_variable(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

std::string run(const Case& c) {
    set_variable(L"SONOQUERY_TEST_SCENARIO", c.scenario);
    set_variable(L"SONOQUERY_TEST_TRACE", c.trace);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable_file(c.stdout_path, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable_file(c.stderr_path, GENERIC_WRITE, CREATE_ALWAYS);
    // CreateProcessW may write to the command line buffer.
    std::vector<wchar_t> command_line(c.command_line.begin(), c.command_line.end());
    command_line.push_back(L'\0');
    PROCESS_INFORMATION process{};
    std::string outcome;
    if (!start_process(c.program.c_str(), command_line.data(), TRUE, 0, &startup, &process)) {
        outcome = "failed " + hex8(GetLastError());
    } else {
        DWORD code = 0;
        if (WaitForSingleObject(process.hProcess, RUN_TIMEOUT_MS) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            outcome = "timeout";
        } else {
            GetExitCodeProcess(process.hProcess, &code);
            outcome = hex8(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return outcome;
}

int run_all(const wchar_t* cases_path) {
    const auto text = read_file(cases_path);
    if (!text) return 2;
    std::vector<Case> cases;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        auto parsed = parse_case(line);
        if (!parsed) return 2;
        cases.push_back(std::move(*parsed));
    }
    for (const Case& c : cases) print(run(c) + "\n");
    return 0;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const int status = argv != nullptr && argc == 2 ? run_all(argv[1]) : 2;
    if (status == 2) print("usage: launcher <cases file>\n");
    LocalFree(argv);
    return status;
}
