// Windows itself: its version (ntdll.dll's RtlGetVersion), the registry's
// update build revision, its machines (kernel32.dll's IsWow64Process2,
// GetNativeSystemInfo), the process's pseudo handle and the clock. The audio
// model's facts (audio_model::Windows) and rules decide each answer;
// modules.cpp hands out the two entry points.
#include "state.hpp"

#include <cstring>

namespace sim::detail {
namespace {

// The sizes that name RTL_OSVERSIONINFOW and RTL_OSVERSIONINFOEXW, whose
// further members are left as they are.
constexpr DWORD VERSION_INFO_SIZE = sizeof(RTL_OSVERSIONINFOW);
// Only these two exact values of dwOSVersionInfoSize are accepted by RtlGetVersionEntry; any other
// size, larger ones included, is treated as unknown and faulted.
constexpr DWORD VERSION_INFO_EX_SIZE = VERSION_INFO_SIZE + 8;

// The handle value -1 is the platform's pseudo handle for the calling process; GetCurrentProcess
// returns exactly this, and is_wow64_process2 accepts no other handle.
HANDLE current_process() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

// Formats a size for the trace from a pointer that may be null, e.g. a pointer to 16 gives "16"
// and no pointer gives "null".
std::string size_text(const DWORD* size) { return size ? std::to_string(*size) : "null"; }

// RtlGetVersion "returns STATUS_SUCCESS"; a structure it cannot name by its
// size is the caller's fault, and it fills nothing then.
NTSTATUS WINAPI RtlGetVersionEntry(PRTL_OSVERSIONINFOW info) {
    SIM_GUARD;
    const audio_model::Windows& windows = state().windows;
    // A null structure counts as unknown, so it is never written, and its size is read only after
    // the null check.
    const bool known = info && (info->dwOSVersionInfoSize == VERSION_INFO_SIZE ||
                                info->dwOSVersionInfoSize == VERSION_INFO_EX_SIZE);
    if (known) {
        info->dwMajorVersion = windows.major;
        info->dwMinorVersion = windows.minor;
        info->dwBuildNumber = windows.build;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        info->szCSDVersion[0] = u'\0';
    } else {
        // The fault is only noted; control still falls through to the record and the success
        // return below.
        fault("RtlGetVersion with a structure of size " + size_text(info ? &info->dwOSVersionInfoSize : nullptr));
    }
    // Success is recorded and returned even after a fault, so the caller sees one status either
    // way and only the fault list tells the cases apart.
    record("RtlGetVersion", "", "size=" + size_text(info ? &info->dwOSVersionInfoSize : nullptr), STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

BOOL is_wow64_process2(HANDLE process, USHORT* process_machine, USHORT* native_machine) {
    // An injected failure comes before every check below: its HRESULT becomes a Win32 code in the
    // thread's last error, and the call fails without touching either output.
    auto injected = next_injection(Call::IsWow64Process2);
    if (auto hr = replaced_result(injected)) {
        thread_last_error() = win32_code_of(*hr);
        return FALSE;
    }
    if (process != current_process()) {
        thread_last_error() = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // The process machine output is required, while the native machine output below is optional
    // and written only when given.
    if (!process_machine) {
        thread_last_error() = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    *process_machine = state().windows.process_machine;
    if (native_machine) *native_machine = state().windows.native_machine;
    return TRUE;
}

BOOL WINAPI IsWow64Process2Entry(HANDLE process, USHORT* process_machine, USHORT* native_machine) {
    SIM_GUARD;
    const BOOL done = is_wow64_process2(process, process_machine, native_machine);
    // The handle is shown only as current or other, and the pointers only as null or not, so the
    // trace line carries no addresses.
    record("IsWow64Process2", "",
           std::string("process=") + (process == current_process() ? "current" : "other") +
               " process_machine=" + pointer_text(process_machine) + " native_machine=" + pointer_text(native_machine),
           done);
    return done;
}

LSTATUS read_registry(HKEY key, std::u16string_view subkey, std::u16string_view value, DWORD flags, LPDWORD type,
                      PVOID data, LPDWORD data_size) {
    // An injected failure is returned directly as the status, with no output written.
    auto injected = next_injection(Call::RegGetValue);
    if (auto hr = replaced_result(injected)) return static_cast<LSTATUS>(win32_code_of(*hr));
    // The lookup only tells HKEY_LOCAL_MACHINE apart from every other key; whether the subkey and
    // value hold a DWORD is the model's answer.
    const auto found = audio_model::registry_dword(state().windows, key == HKEY_LOCAL_MACHINE, subkey, value);
    // read_dword is told whether the value exists, the flags, whether a buffer was given and the
    // caller's size, and from these alone it decides the status, the size to report and whether to
    // copy.
    const auto read = audio_model::read_dword(found.has_value(), flags, data != nullptr,
                                              data_size ? std::optional(*data_size) : std::nullopt);
    // The type and size outputs are written only when a size is reported, and each only when its
    // pointer is given.
    if (read.size != 0) {
        if (type) *type = REG_DWORD;
        if (data_size) *data_size = read.size;
    }
    // The copy depends on read_dword having been told whether data is non-null, since it is the
    // only guard before writing through data.
    if (read.copied) std::memcpy(data, &*found, sizeof *found);
    return read.status;
}

std::string key_name(HKEY key) { return key == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : pointer_text(key); }

} // namespace

// Returns null for any name the model says the module does not export; otherwise ntdll gets
// RtlGetVersionEntry and every other module gets IsWow64Process2Entry, without looking at the name
// again.
FARPROC system_entry_point(audio_model::SystemModule module, std::string_view name) {
    if (!audio_model::exports(state().windows, module, name)) return nullptr;
    return module == audio_model::SystemModule::Ntdll ? entry_point(&RtlGetVersionEntry)
                                                      : entry_point(&IsWow64Process2Entry);
}

} // namespace sim::detail

using namespace sim::detail;

LSTATUS RegGetValueW(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD data_size) {
    SIM_GUARD;
    // A null subkey or value is looked up as an empty string, while the trace below still shows it
    // as null.
    const std::u16string subkey_text = subkey ? subkey : u"";
    const std::u16string value_text = value ? value : u"";
    // The arguments are formatted before the read, so the size shown is the one the caller passed
    // in, not the one written back.
    const std::string args = "key=" + key_name(key) + " subkey=" + (subkey ? quoted(subkey_text) : "null") +
                             " value=" + (value ? quoted(value_text) : "null") + " flags=" + hex32(flags) +
                             " type=" + pointer_text(type) + " data=" + pointer_text(data) +
                             " size=" + size_text(data_size);
    const LSTATUS status = read_registry(key, subkey_text, value_text, flags, type, data, data_size);
    record("RegGetValueW", "", args, status);
    return status;
}

HANDLE GetCurrentProcess() {
    SIM_GUARD;
    // The result -1 appears in trace lines as 0xFFFFFFFF, because line_of prints every call other
    // than AddRef and Release through hex32.
    record("GetCurrentProcess", "", "", -1);
    return current_process();
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    SIM_GUARD;
    std::string args = "info=" + pointer_text(info);
    if (info) {
        // The members besides the architecture are not simulated.
        *info = SYSTEM_INFO{};
        // The member is first cleared along with the rest, then set from the model's native
        // machine through audio_model's mapping.
        info->wProcessorArchitecture = audio_model::processor_architecture(state().windows.native_machine);
        args += " -> architecture=" + std::to_string(info->wProcessorArchitecture);
    } else {
        fault("GetNativeSystemInfo with a null SYSTEM_INFO");
    }
    record("GetNativeSystemInfo", "", args, S_OK);
}

void GetSystemTime(LPSYSTEMTIME time) {
    SIM_GUARD;
    // A fixed time set in the state takes precedence; without one, the real clock is converted at
    // each call.
    if (time) *time = state().system_time.value_or(audio_model::system_time_of(std::chrono::system_clock::now()));
    else fault("GetSystemTime with a null SYSTEMTIME");
    record("GetSystemTime", "", "time=" + pointer_text(time), S_OK);
}
