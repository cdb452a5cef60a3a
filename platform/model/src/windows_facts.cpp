/*
 * Computes the Windows facts the audio model simulates from a Windows description: the processor
 * architecture of a native machine type, which known system module a loader name denotes, which
 * entry points those modules export, the one registry DWORD held, the outcome of a DWORD registry
 * read, and the SYSTEMTIME of a clock moment. Module and registry names match under ASCII case
 * folding, module names only after the loader's default-extension rule.
 */
#include <audio_model/model.hpp>

#include <algorithm>

namespace audio_model {
namespace {

// Lowers only 'A' to 'Z'; any other unit passes unchanged, so non-ASCII letters never match across
// case.
char16_t folded(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit; }

// Equal but for the case of ASCII letters: the names compared here are ASCII.
bool same_name(std::u16string_view a, std::u16string_view b) {
    return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return folded(x) == folded(y); });
}

// The name as GetModuleHandleW compares it: ".dll" appended without an
// extension, a trailing point dropped ("the module name has no extension").
std::u16string module_file_name(std::u16string_view name) {
    if (name.ends_with(u'.')) return std::u16string(name.substr(0, name.size() - 1));
    // Only a name with no point at all gets the extension: u"KERNEL32" becomes u"KERNEL32.dll",
    // while a full path keeps its points and stays as given.
    if (name.find(u'.') == std::u16string_view::npos) return std::u16string(name) + u".dll";
    return std::u16string(name);
}

constexpr DWORD DWORD_SIZE = sizeof(DWORD);

} // namespace

WORD processor_architecture(USHORT native_machine) {
    switch (native_machine) {
    case IMAGE_FILE_MACHINE_AMD64: return PROCESSOR_ARCHITECTURE_AMD64;
    case IMAGE_FILE_MACHINE_I386: return PROCESSOR_ARCHITECTURE_INTEL;
    case IMAGE_FILE_MACHINE_ARM64: return PROCESSOR_ARCHITECTURE_ARM64;
    case IMAGE_FILE_MACHINE_ARMNT: return PROCESSOR_ARCHITECTURE_ARM;
    default: return PROCESSOR_ARCHITECTURE_UNKNOWN;
    }
}

std::optional<SystemModule> system_module(std::u16string_view name) {
    const std::u16string file = module_file_name(name);
    if (same_name(file, u"ntdll.dll")) return SystemModule::Ntdll;
    if (same_name(file, u"kernel32.dll")) return SystemModule::Kernel32;
    return std::nullopt;
}

bool exports(const Windows& windows, SystemModule module, std::string_view name) {
    switch (module) {
    // Export names compare exactly, case included; IsWow64Process2 exists only when the
    // description has it.
    case SystemModule::Ntdll: return name == "RtlGetVersion";
    case SystemModule::Kernel32: return windows.has_is_wow64_process2 && name == "IsWow64Process2";
    }
    return false;
}

std::optional<DWORD> registry_dword(const Windows& windows, bool local_machine, std::u16string_view subkey,
                                    std::u16string_view value) {
    // Needs the local-machine root and the CurrentVersion subkey path in any ASCII case, then the
    // value name UBR; the answer is windows.ubr, which may itself be empty.
    const bool current_version = local_machine && same_name(subkey, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    return current_version && same_name(value, u"UBR") ? windows.ubr : std::nullopt;
}

RegistryRead read_dword(bool found, DWORD flags, bool has_buffer, std::optional<DWORD> buffer_size) {
    // The order of checks sets precedence: a buffer without its size is refused even for a missing
    // value, and a missing value is reported before a wrong type.
    if (has_buffer && !buffer_size) return {.status = ERROR_INVALID_PARAMETER};
    if (!found) return {.status = ERROR_FILE_NOT_FOUND};
    if ((flags & RRF_RT_REG_DWORD) == 0) return {.status = ERROR_UNSUPPORTED_TYPE};
    if (!has_buffer) return {.status = ERROR_SUCCESS, .size = DWORD_SIZE};
    // A 2-byte buffer gives ERROR_MORE_DATA with the needed size 4; any buffer of 4 bytes or more
    // receives the value.
    if (*buffer_size < DWORD_SIZE) return {.status = ERROR_MORE_DATA, .size = DWORD_SIZE};
    return {.status = ERROR_SUCCESS, .size = DWORD_SIZE, .copied = true};
}

SYSTEMTIME system_time_of(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // floor rounds toward the past, so moments before the epoch still land on their own calendar
    // day and the time of day stays below 24 hours.
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(moment - day)};
    // c_encoding counts from Sunday as 0, so the epoch, a Thursday, gives wDayOfWeek 4; floor to
    // milliseconds turns 500400 us into 500.
    return SYSTEMTIME{
        .wYear = static_cast<WORD>(static_cast<int>(date.year())),
        .wMonth = static_cast<WORD>(static_cast<unsigned>(date.month())),
        .wDayOfWeek = static_cast<WORD>(weekday{day}.c_encoding()),
        .wDay = static_cast<WORD>(static_cast<unsigned>(date.day())),
        .wHour = static_cast<WORD>(time.hours().count()),
        .wMinute = static_cast<WORD>(time.minutes().count()),
        .wSecond = static_cast<WORD>(time.seconds().count()),
        .wMilliseconds = static_cast<WORD>(time.subseconds().count()),
    };
}

} // namespace audio_model
