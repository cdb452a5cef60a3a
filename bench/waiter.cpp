// The baseline of the watch benchmark (scripts/bench-watch.sh): a process that
// only waits. It writes one line, as a watch does when it starts, then blocks
// reading its standard input until the parent closes it.
#include <platform/win.hpp>

int main() {
    const char line[] = "waiting\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    return 0;
}
