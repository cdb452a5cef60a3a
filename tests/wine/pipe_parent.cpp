// Runs a program with one of this process's own anonymous pipes as its
// standard input, copies this process's standard input into that pipe
// until it ends (then closes the pipe), and records the program's exit code.
//
//   pipe_parent <exit code file> <program> [arguments...]
//
// Under Wine a read of a pipe of the host system cannot be cancelled
// (CancelSynchronousIo finds nothing to cancel), while a read of a pipe made
// with CreatePipe can, as on Windows. The watch suite starts sonowatch through
// this program, so that its standard input is a pipe as a Windows parent
// gives it. Standard output and error are passed on.
//
// Once the program has ended, its exit code goes to <exit code file> as eight
// hexadecimal digits and a line feed, and this process ends with the same
// code. The suite takes the program's status from the file: the status of
// this process as the host sees it is Wine's, which may end a process with
// SIGKILL when the host process is still there a second after Wine's server
// saw its last thread end (a loaded machine), whatever its exit code was.
#include <platform/win.hpp>

#include <shellapi.h>

#include "start_process.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace {

// The program not started, or its exit code not recorded.
constexpr DWORD OWN_FAILURE = 2;

// The command line after its first `count` words, each of which may be quoted.
const wchar_t* after_words(const wchar_t* line, int count) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    for (int word = 0; word < count; ++word) {
        while (blank(*line)) ++line;
        if (*line == L'"') {
            ++line;
            while (*line && *line != L'"') ++line;
            if (*line) ++line;
        } else {
            while (*line && !blank(*line)) ++line;
        }
    }
    while (blank(*line)) ++line;
    return line;
}

HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

DWORD WINAPI copy_input(LPVOID pipe) {
    std::array<char, 4096> buffer;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(pipe), buffer.data(), got, &written, nullptr)) break;
    }
    CloseHandle(static_cast<HANDLE>(pipe));
    return 0;
}

bool write_exit_code(const wchar_t* path, DWORD code) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[16];
    const DWORD size = static_cast<DWORD>(std::snprintf(text, sizeof text, "%08lX\n", code));
    DWORD written = 0;
    const bool whole = WriteFile(file, text, size, &written, nullptr) && written == size;
    return CloseHandle(file) && whole;
}

} // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3) return OWN_FAILURE;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return OWN_FAILURE;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    std::wstring command_line = after_words(GetCommandLineW(), 2);
    PROCESS_INFORMATION process{};
    if (!start_process(arguments[2], command_line.data(), TRUE, 0, &startup, &process)) return OWN_FAILURE;
    CloseHandle(read_end);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);

    // The copying thread may still wait on the host's input when the program
    // has ended, a read that Wine cannot cancel: ending this process ends it.
    CreateThread(nullptr, 0, copy_input, write_end, 0, nullptr);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = OWN_FAILURE;
    GetExitCodeProcess(process.hProcess, &status);
    if (!write_exit_code(arguments[1], status)) status = OWN_FAILURE;
    ExitProcess(status);
}
