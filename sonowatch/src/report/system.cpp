#include "system.hpp"

#include <platform/text.hpp>
#include <platform/win.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sonowatch::report {
namespace {

// IMAGE_FILE_MACHINE numbers of the four architectures the report names.
constexpr std::uint16_t MACHINE_I386 = 0x014C;
constexpr std::uint16_t MACHINE_ARMNT = 0x01C4;
constexpr std::uint16_t MACHINE_IA64 = 0x0200;
constexpr std::uint16_t MACHINE_AMD64 = 0x8664;
constexpr std::uint16_t MACHINE_ARM64 = 0xAA64;
constexpr std::uint16_t MACHINE_UNKNOWN = 0;

// SYSTEM_INFO::wProcessorArchitecture values.
constexpr WORD PROCESSOR_INTEL = 0;
constexpr WORD PROCESSOR_ARM = 5;
constexpr WORD PROCESSOR_IA64 = 6;
constexpr WORD PROCESSOR_AMD64 = 9;
constexpr WORD PROCESSOR_ARM64 = 12;

// Neither is declared for programs by every SDK: RtlGetVersion is ntdll's
// (it returns an NTSTATUS), IsWow64Process2 only exists from Windows 10 1709 on.
using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOW* version);
using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE process, USHORT* process_machine, USHORT* native_machine);

// The entry point `name` of an already loaded system module (GetModuleHandleW
// takes no reference, so there is nothing to give back); none when the module
// or the entry point is not there.
template <class Function>
std::optional<Function> entry_point(const char* module_name, const char* name) {
    const HMODULE module = GetModuleHandleW(platform::utf8_to_utf16(module_name).c_str());
    if (module == nullptr) return std::nullopt;
    const FARPROC found = GetProcAddress(module, name);
    if (found == nullptr) return std::nullopt;
    // The one cast of an entry point to its own type, through the generic
    // function type, which converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

Architecture architecture_of_machine(std::uint16_t machine) {
    switch (machine) {
    case MACHINE_AMD64: return "x64";
    case MACHINE_I386: return "x86";
    case MACHINE_ARM64: return "arm64";
    case MACHINE_ARMNT: return "arm";
    default: return machine;
    }
}

// A processor architecture as the IMAGE_FILE_MACHINE number of the same
// architecture; IMAGE_FILE_MACHINE_UNKNOWN for one without.
std::uint16_t machine_of_processor(WORD processor) {
    switch (processor) {
    case PROCESSOR_AMD64: return MACHINE_AMD64;
    case PROCESSOR_INTEL: return MACHINE_I386;
    case PROCESSOR_ARM64: return MACHINE_ARM64;
    case PROCESSOR_ARM: return MACHINE_ARMNT;
    case PROCESSOR_IA64: return MACHINE_IA64;
    default: return MACHINE_UNKNOWN;
    }
}

Architecture process_architecture() {
#if defined(_M_ARM64) || defined(__aarch64__)
    return "arm64";
#elif defined(_M_ARM) || defined(__arm__)
    return "arm";
#elif defined(_M_IX86) || defined(__i386__)
    return "x86";
#else
    return "x64";
#endif
}

Architecture machine_architecture() {
    if (const auto is_wow64_process2 = entry_point<IsWow64Process2Function>("kernel32.dll", "IsWow64Process2")) {
        USHORT process = 0;
        USHORT native = 0;
        if ((*is_wow64_process2)(GetCurrentProcess(), &process, &native)) return architecture_of_machine(native);
    }
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return architecture_of_machine(machine_of_processor(info.wProcessorArchitecture));
}

std::optional<DWORD> update_build_revision() {
    DWORD ubr = 0;
    DWORD size = sizeof ubr;
    const LONG status = RegGetValueW(HKEY_LOCAL_MACHINE,
                                     platform::utf8_to_utf16("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion").c_str(),
                                     platform::utf8_to_utf16("UBR").c_str(), RRF_RT_REG_DWORD, nullptr, &ubr, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return ubr;
}

void add_version(System& system) {
    const auto rtl_get_version = entry_point<RtlGetVersionFunction>("ntdll.dll", "RtlGetVersion");
    if (!rtl_get_version) return;
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // STATUS_SUCCESS is 0; every failure status is negative.
    if ((*rtl_get_version)(&version) < 0) return;
    std::string text = std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
                       std::to_string(version.dwBuildNumber);
    if (const auto ubr = update_build_revision()) text += "." + std::to_string(*ubr);
    system.version = std::move(text);
    system.build = version.dwBuildNumber;
}

// The number with zeros before it up to `width` digits.
std::string digits(WORD value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

} // namespace

std::string generated_now() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return digits(now.wYear, 4) + "-" + digits(now.wMonth, 2) + "-" + digits(now.wDay, 2) + "T" +
           digits(now.wHour, 2) + ":" + digits(now.wMinute, 2) + ":" + digits(now.wSecond, 2) + "Z";
}

System system_facts() {
    System system;
    system.process = process_architecture();
    add_version(system);
    system.machine = machine_architecture();
    return system;
}

} // namespace sonowatch::report
