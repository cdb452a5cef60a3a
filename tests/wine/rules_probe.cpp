// Puts the question list of the audio model's rules
// (platform/model/questions) to the scripted audio server, so that the Wine
// suite can hold the server's answers against the list's expected answers:
//
//   rules_probe <A> <B>
//
// with a scenario (SONOQUERY_TEST_SCENARIO) that declares the system of the
// question list and a step that notifies about other endpoints and makes A go
// away once an effects client registers. Prints one line per question,
// "<question> <answer>"; exits with 0 once every line is out.
#include <questions.hpp>

#include <shellapi.h>

#include <string>
#include <string_view>

namespace {

void print(std::string_view line) {
    DWORD written = 0;
    const std::string text = std::string(line) + "\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 2;
    int status = 2;
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        // The server's step makes A go away by itself.
        status = rules_questions::ask(arguments[1], arguments[2], print, [] {});
        CoUninitialize();
    }
    LocalFree(arguments);
    return status;
}
