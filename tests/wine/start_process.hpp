// Starts a program for the test programs of the Windows build, the way every
// one of them starts its child.
#pragma once

#include <windows.h>

// CreateProcessW with the calling process's environment and directory and no
// security attributes. Under load Wine may fail to bring the new process up:
// CreateProcessW then fails with ERROR_INTERNAL_ERROR before the program has
// run any code of its own, so such a start is tried again, a few times. Any
// other failure is returned at once, with its error as the last error.
inline BOOL start_process(const wchar_t* program, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                          STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    constexpr int ATTEMPTS = 5;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program, command_line, nullptr, nullptr, inherit_handles, flags, nullptr, nullptr,
                           startup, process))
            return TRUE;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == ATTEMPTS) return FALSE;
    }
}
