// The module loader: LoadLibraryExA, GetModuleHandleW, GetProcAddress and
// FreeLibrary for the three modules the system has: ntdll.dll and
// kernel32.dll (loaded in every process for good; FormatMessageW's messages,
// and entry points that GetModuleHandleW finds, audio_model::system_module)
// and combase.dll (the Windows Runtime, counted until freed).
#include "state.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace sim::detail {
namespace {

// The modules' handles: fixed, never dereferenced addresses.
char ntdll_module_storage;
// Each char exists only for its address, which serves as a handle distinct from the others.
char kernel32_module_storage;
char runtime_module_storage;
HMODULE kernel32_module() { return reinterpret_cast<HMODULE>(&kernel32_module_storage); }
HMODULE runtime_module() { return reinterpret_cast<HMODULE>(&runtime_module_storage); }

// Every module other than Ntdll maps to the kernel32 handle.
HMODULE handle_of(audio_model::SystemModule module) {
    return module == audio_model::SystemModule::Ntdll ? ntdll_module() : kernel32_module();
}

// The inverse of handle_of. The runtime module and unknown handles give nullopt.
std::optional<audio_model::SystemModule> system_module_of(HMODULE module) {
    if (module == ntdll_module()) return audio_model::SystemModule::Ntdll;
    if (module == kernel32_module()) return audio_model::SystemModule::Kernel32;
    return std::nullopt;
}

// The name shown in the call log for a handle.
std::string module_name(HMODULE module) {
    if (!module) return "null";
    if (module == ntdll_module()) return "ntdll.dll";
    if (module == kernel32_module()) return "kernel32.dll";
    return module == runtime_module() ? "combase.dll" : "other";
}

// combase.dll: the module, or null with the thread's last error set.
HMODULE load_runtime_module() {
    State& s = state();
    // An injected result takes precedence over the module's presence and does not raise the load
    // count.
    auto injected = next_injection(Call::LoadRuntimeModule);
    if (auto hr = replaced_result(injected)) {
        thread_last_error() = win32_code_of(*hr);
        return nullptr;
    }
    if (!s.runtime_module_present) {
        thread_last_error() = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    // Each successful load is counted. FreeLibrary must match every load before GetProcAddress
    // stops resolving combase entry points.
    ++s.runtime_module_loads;
    return runtime_module();
}

} // namespace

HMODULE ntdll_module() { return reinterpret_cast<HMODULE>(&ntdll_module_storage); }

// Unwraps an HRESULT built from a Win32 code. One whose top half is 0x8007 gives its low 16 bits,
// so 0x8007ABCD becomes 0xABCD. Any other value, such as 0x80004005, passes through unchanged.
DWORD win32_code_of(HRESULT hr) {
    const auto bits = static_cast<std::uint32_t>(hr);
    return (bits & 0xFFFF0000u) == 0x80070000u ? bits & 0xFFFFu : bits;
}

} // namespace sim::detail

using namespace sim::detail;

HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE, DWORD flags) {
    SIM_GUARD;
    std::string name = file_name ? file_name : "";
    std::string lower = name;
    // Names compare case-insensitively, so "NTDLL.DLL" loads. A name without the extension, or
    // with a path, does not.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    HMODULE module = nullptr;
    // ntdll is handed out without counting, and kernel32 cannot be loaded this way at all.
    if (lower == "ntdll.dll") module = ntdll_module();
    else if (lower == "combase.dll") module = load_runtime_module();
    else thread_last_error() = ERROR_MOD_NOT_FOUND;
    // The flags are only logged here and not otherwise read.
    record("LoadLibraryExA", "", "\"" + name + "\" flags=" + hex32(flags), module ? 1 : 0);
    return module;
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
    SIM_GUARD;
    const std::u16string name = module_name ? module_name : u"";
    auto injected = next_injection(sim::Call::GetModuleHandle);
    HMODULE module = nullptr;
    // An injected failure wins even for a module that would otherwise be found.
    if (auto hr = replaced_result(injected)) {
        thread_last_error() = win32_code_of(*hr);
    } else if (auto system = module_name ? audio_model::system_module(name) : std::nullopt) {
        module = handle_of(*system);
    } else {
        thread_last_error() = ERROR_MOD_NOT_FOUND;
    }
    record("GetModuleHandleW", "", module_name ? quoted(name) : "null", module ? 1 : 0);
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    SIM_GUARD;
    State& s = state();
    const std::string wanted = name ? name : "";
    auto injected = next_injection(sim::Call::GetProcAddress);
    FARPROC found = nullptr;
    if (auto hr = replaced_result(injected)) {
        thread_last_error() = win32_code_of(*hr);
    } else if (module == runtime_module() && s.runtime_module_loads > 0) {
        found = name ? runtime_entry_point(wanted) : nullptr;
        if (!found) thread_last_error() = ERROR_PROC_NOT_FOUND;
    } else if (auto system = system_module_of(module)) {
        found = name ? system_entry_point(*system, wanted) : nullptr;
        if (!found) thread_last_error() = ERROR_PROC_NOT_FOUND;
    } else {
        if (module == runtime_module()) fault("GetProcAddress on combase.dll while it is not loaded");
        // A null module is reported as an invalid handle, and any other unknown handle as a
        // missing procedure.
        thread_last_error() = module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE;
    }
    record("GetProcAddress", "", "module=" + module_name(module) + " name=\"" + wanted + "\"", found ? 1 : 0);
    return found;
}

BOOL FreeLibrary(HMODULE module) {
    SIM_GUARD;
    State& s = state();
    BOOL freed = FALSE;
    // Each successful free undoes one load. A free with no load left falls to the last branch.
    if (module == runtime_module() && s.runtime_module_loads > 0) {
        --s.runtime_module_loads;
        freed = TRUE;
    } else if (module == ntdll_module()) {
        freed = TRUE; // a system module stays loaded
    } else if (module == kernel32_module()) {
        // The call still succeeds so the caller can go on; only the fault records the misuse.
        fault("FreeLibrary of kernel32.dll, whose handle GetModuleHandleW gave without a load");
        freed = TRUE;
    } else {
        // Freeing combase more often than it was loaded raises a fault and also fails with
        // ERROR_INVALID_HANDLE.
        if (module == runtime_module()) fault("FreeLibrary of combase.dll more often than it was loaded");
        thread_last_error() = ERROR_INVALID_HANDLE;
    }
    record("FreeLibrary", "", module_name(module), freed);
    return freed;
}
