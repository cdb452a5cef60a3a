/*
 * Finds the Windows Runtime's entry points in the system's combase.dll at run time. load_runtime
 * loads the module from the system folder only, then resolves the two entry points in turn and
 * stops at the first failure. StringReference::refer_to builds a reference string through one of
 * those entry points, so it needs a Runtime that load_runtime returned.
 */
#include "runtime.hpp"

#include <limits>

namespace sonoquery::chain {

namespace {

// Sets `function` to the module's entry point `name`.
template <class Function>
[[nodiscard]] std::expected<void, platform::WindowsError> find(const Module& module, const char* name,
                                                               Function& function) {
    const FARPROC found = GetProcAddress(module.get(), name);
    // A missing export leaves the function pointer unset and reports the loader's last error.
    if (!found) return std::unexpected(platform::WindowsError::from_last_error());
    // Through the generic function type, which converts to any other without a warning.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    return {};
}

} // namespace

std::expected<Runtime, platform::WindowsError> load_runtime() {
    Runtime runtime;
    // LOAD_LIBRARY_SEARCH_SYSTEM32 keeps the search to the system folder, so a combase.dll
    // elsewhere on the search path is never picked up.
    runtime.module = Module(LoadLibraryExA(RUNTIME_MODULE, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!runtime.module) return std::unexpected(platform::WindowsError::from_last_error());
    const Module& module = runtime.module;
    // Each early return takes runtime, and with it the module reference, out of scope.
    if (auto found = find(module, RO_GET_ACTIVATION_FACTORY, runtime.get_activation_factory); !found)
        return std::unexpected(std::move(found.error()));
    if (auto found = find(module, WINDOWS_CREATE_STRING_REFERENCE, runtime.create_string_reference); !found)
        return std::unexpected(std::move(found.error()));
    // The module moves out with the pointers it holds, so the pointers stay usable for as long as
    // the returned Runtime lives.
    return runtime;
}

std::expected<void, platform::WindowsError> StringReference::refer_to(const Runtime& runtime,
                                                                      const platform::WideString& text) {
    // The runtime takes the length as a UINT32; a longer text is refused here rather than cut
    // short by the cast below.
    if (text.size() > std::numeric_limits<UINT32>::max())
        return std::unexpected(platform::WindowsError::from_code(E_INVALIDARG));
    // The length passed excludes the terminator, which c_str still supplies as the runtime needs.
    const HRESULT hr = runtime.create_string_reference(text.c_str(), static_cast<UINT32>(text.size()), &header_,
                                                       &string_);
    if (FAILED(hr)) return std::unexpected(platform::WindowsError::from_failed_call(hr));
    return {};
}

} // namespace sonoquery::chain
