// Runs a program as if memory ran out while it starts: from the moment its
// entry point is reached, every heap allocation it asks of the C runtime for
// <limit> bytes or more fails. The program itself is not changed on disk and
// carries no hook.
//
//   low_memory <limit> <program> [arguments]
//
// The program's command line is this one's from <program> on, unchanged; it
// inherits the standard handles and the error mode (no crash dialogs on
// Windows; Wine still starts its debugger on a crash). It is started suspended; its entry point is made a loop until
// the loader has filled its import table, then its imports of malloc, calloc
// and realloc from msvcrt.dll are pointed at small functions in its memory
// that return null for requests of <limit> bytes or more (calloc: count times
// size, or an overflow) and otherwise go on to msvcrt.dll's own.
//
// Exits with the program's exit code, or 3 with a line on standard error when
// the program could not be started or prepared.
#include <platform/win.hpp>

#include <winternl.h>

#include "start_process.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr UINT LAUNCH_FAILED = 3;
constexpr DWORD ENTRY_TIMEOUT_MS = 30'000;

[[noreturn]] void fail(std::string_view what) {
    const DWORD error = GetLastError();
    std::string line = "low_memory: " + std::string(what);
    if (error != 0) line += " (error " + std::to_string(error) + ")";
    line += "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ExitProcess(LAUNCH_FAILED);
}

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The text after the first `count` blank-separated words of a command line;
// only the launcher's own name may be quoted.
std::wstring_view skip_words(std::wstring_view text, int count, std::wstring_view* last_word) {
    for (int word = 0; word < count; ++word) {
        while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        std::size_t end = 0;
        bool quoted = false;
        while (end < text.size() && (quoted || !is_blank(text[end]))) quoted ^= text[end++] == L'"';
        *last_word = text.substr(0, end);
        text.remove_prefix(end);
    }
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// ---- The child's memory ------------------------------------------------------

class Child {
public:
    explicit Child(HANDLE process) : process_(process) {}

    template <typename T> T read(std::uintptr_t address) const {
        T value{};
        if (!ReadProcessMemory(process_, reinterpret_cast<const void*>(address), &value, sizeof value, nullptr))
            fail("cannot read the program's memory");
        return value;
    }
    std::string read_name(std::uintptr_t address) const {
        std::string name;
        for (char c; (c = read<char>(address + name.size())) != '\0' && name.size() < 256;) name.push_back(c);
        return name;
    }
    void write(std::uintptr_t address, const void* bytes, std::size_t size) const {
        DWORD old_protection = 0;
        void* target = reinterpret_cast<void*>(address);
        if (!VirtualProtectEx(process_, target, size, PAGE_EXECUTE_READWRITE, &old_protection) ||
            !WriteProcessMemory(process_, target, bytes, size, nullptr) ||
            !VirtualProtectEx(process_, target, size, old_protection, &old_protection) ||
            !FlushInstructionCache(process_, target, size))
            fail("cannot write the program's memory");
    }
    std::uintptr_t allocate_code(std::size_t size) const {
        void* block = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        if (!block) fail("cannot allocate in the program");
        return reinterpret_cast<std::uintptr_t>(block);
    }

private:
    HANDLE process_;
};

std::uintptr_t image_base(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        fail("cannot find the program's process block");
    const auto peb = Child(process).read<PEB>(reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress));
    return reinterpret_cast<std::uintptr_t>(peb.Reserved3[1]); // the image base address
}

IMAGE_NT_HEADERS64 nt_headers(const Child& child, std::uintptr_t base) {
    const auto dos = child.read<IMAGE_DOS_HEADER>(base);
    const auto nt = child.read<IMAGE_NT_HEADERS64>(base + static_cast<std::uintptr_t>(dos.e_lfanew));
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        fail("the program is not a 64-bit executable");
    return nt;
}

// ---- The allocation functions that refuse ------------------------------------

// x86-64 code; LIMIT and ORIGINAL are patched in. Windows passes the first two
// arguments in rcx and rdx; rax, r10 and r11 are free to change.
enum class SizeIn { First, Second, Product };

struct Stub {
    std::vector<std::uint8_t> code;
    std::size_t limit_at;
    std::size_t original_at;
};

Stub stub_for(SizeIn size) {
    const std::uint8_t compare_first[] = {0x48, 0x39, 0xC1};  // cmp rcx, rax
    const std::uint8_t compare_second[] = {0x48, 0x39, 0xC2}; // cmp rdx, rax
    std::vector<std::uint8_t> code;
    const auto add = [&code](std::initializer_list<std::uint8_t> bytes) { code.insert(code.end(), bytes); };
    if (size == SizeIn::Product) {
        add({0x49, 0x89, 0xD3}); // mov r11, rdx
        add({0x48, 0x89, 0xC8}); // mov rax, rcx
        add({0x49, 0xF7, 0xE3}); // mul r11: rdx:rax = count * size, carry on overflow
        add({0x4C, 0x89, 0xDA}); // mov rdx, r11
        add({0x72, 0x1D});       // jc refuse
    }
    const std::size_t limit_at = code.size() + 2;
    if (size == SizeIn::Product) {
        add({0x49, 0xBA, 0, 0, 0, 0, 0, 0, 0, 0}); // mov r10, LIMIT
        add({0x4C, 0x39, 0xD0});                   // cmp rax, r10
    } else {
        add({0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0}); // mov rax, LIMIT
        const auto& compare = size == SizeIn::First ? compare_first : compare_second;
        code.insert(code.end(), std::begin(compare), std::end(compare));
    }
    add({0x73, 0x0E});                         // jae refuse
    add({0xFF, 0x25, 0x00, 0x00, 0x00, 0x00}); // jmp [rip]: ORIGINAL
    const std::size_t original_at = code.size();
    add({0, 0, 0, 0, 0, 0, 0, 0});             // ORIGINAL
    add({0x31, 0xC0});                         // refuse: xor eax, eax
    add({0xC3});                               // ret
    return {code, limit_at, original_at};
}

struct Refused {
    const char* name;
    SizeIn size;
};

constexpr std::array<Refused, 3> REFUSED = {{
    {"malloc", SizeIn::First},
    {"realloc", SizeIn::Second},
    {"calloc", SizeIn::Product},
}};

// Points the program's imports of the allocation functions at stubs that
// refuse from `limit` bytes on; the loader must have filled the imports.
void refuse_allocations(const Child& child, std::uintptr_t base, const IMAGE_NT_HEADERS64& nt,
                        std::uint64_t limit) {
    const auto& imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const std::uintptr_t code = child.allocate_code(4096);
    std::size_t code_used = 0;
    int patched = 0;
    for (std::uintptr_t at = base + imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = child.read<IMAGE_IMPORT_DESCRIPTOR>(at);
        if (descriptor.Name == 0) break;
        if (_stricmp(child.read_name(base + descriptor.Name).c_str(), "msvcrt.dll") != 0) continue;
        for (std::uintptr_t i = 0;; ++i) {
            const auto name_thunk = child.read<std::uint64_t>(base + descriptor.OriginalFirstThunk + 8 * i);
            if (name_thunk == 0) break;
            if (name_thunk & IMAGE_ORDINAL_FLAG64) continue;
            const std::string name = child.read_name(base + static_cast<std::uintptr_t>(name_thunk) + 2);
            for (const Refused& refused : REFUSED) {
                if (name != refused.name) continue;
                const std::uintptr_t slot = base + descriptor.FirstThunk + 8 * i;
                Stub stub = stub_for(refused.size);
                const auto original = child.read<std::uint64_t>(slot);
                std::memcpy(stub.code.data() + stub.limit_at, &limit, sizeof limit);
                std::memcpy(stub.code.data() + stub.original_at, &original, sizeof original);
                const std::uint64_t stub_address = code + code_used;
                child.write(stub_address, stub.code.data(), stub.code.size());
                code_used += stub.code.size();
                child.write(slot, &stub_address, sizeof stub_address);
                ++patched;
            }
        }
    }
    if (patched == 0) fail("the program imports no allocation function from msvcrt.dll");
}

// ---- Starting the program ----------------------------------------------------

// Lets the loader run and stops the main thread on the entry point, which
// meanwhile is a loop on itself.
void run_to_entry(const Child& child, HANDLE process, HANDLE thread, std::uintptr_t entry) {
    const auto original = child.read<std::array<std::uint8_t, 2>>(entry);
    const std::array<std::uint8_t, 2> loop = {0xEB, 0xFE}; // jmp to itself
    child.write(entry, loop.data(), loop.size());
    const ULONGLONG deadline = GetTickCount64() + ENTRY_TIMEOUT_MS;
    for (;;) {
        if (ResumeThread(thread) == static_cast<DWORD>(-1)) fail("cannot resume the program");
        Sleep(1);
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) fail("cannot suspend the program");
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (!GetThreadContext(thread, &context)) fail("cannot read the program's registers");
        if (context.Rip == entry) break;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) fail("the program ended before its entry point");
        if (GetTickCount64() > deadline) fail("the program did not reach its entry point");
    }
    child.write(entry, original.data(), original.size());
}

HANDLE inheritable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

} // namespace

int main() {
    std::wstring_view limit_text;
    const std::wstring_view command_line = skip_words(GetCommandLineW(), 2, &limit_text);
    wchar_t* limit_end = nullptr;
    const std::wstring limit_string(limit_text);
    const std::uint64_t limit = std::wcstoull(limit_string.c_str(), &limit_end, 10);
    if (command_line.empty() || limit_string.empty() || *limit_end != L'\0') {
        SetLastError(0);
        fail("usage: low_memory <limit> <program> [arguments]");
    }

    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(L'\0');
    PROCESS_INFORMATION process{};
    if (!start_process(nullptr, writable.data(), TRUE, CREATE_SUSPENDED, &startup, &process))
        fail("cannot start the program");

    const Child child(process.hProcess);
    const std::uintptr_t base = image_base(process.hProcess);
    const IMAGE_NT_HEADERS64 nt = nt_headers(child, base);
    run_to_entry(child, process.hProcess, process.hThread, base + nt.OptionalHeader.AddressOfEntryPoint);
    refuse_allocations(child, base, nt, limit);
    ResumeThread(process.hThread);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = LAUNCH_FAILED;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(code);
}
