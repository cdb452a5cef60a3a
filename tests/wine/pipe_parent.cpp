// Runs a program with one of this process's own anonymous pipes as its
// standard input, and copies this process's standard input into that pipe
// until it ends; then closes the pipe.
//
//   pipe_parent <program> [arguments...]
//
// Under Wine a read of a pipe of the host system cannot be cancelled
// (CancelSynchronousIo finds nothing to cancel), while a read of a pipe made
// with CreatePipe can, as on Windows. The watch suite starts sonowatch through
// this program, so that its standard input is a pipe as a Windows parent
// gives it. Standard output and error are passed on; the exit code is the
// program's.
#include <platform/win.hpp>

#include <shellapi.h>

#include <array>
#include <string>

namespace {

// The command line after this program's own name, as it was given.
const wchar_t* after_program_name(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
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

} // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 2) return 2;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return 2;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    std::wstring command_line = after_program_name(GetCommandLineW());
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(arguments[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 2;
    CloseHandle(read_end);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);

    // The copying thread may still wait on the host's input when the program
    // has ended; ending this process ends it.
    CreateThread(nullptr, 0, copy_input, write_end, 0, nullptr);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    ExitProcess(status);
}
