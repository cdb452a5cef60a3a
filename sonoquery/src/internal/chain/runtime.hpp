// The Windows Runtime's entry points, found at run time in the system's
// combase.dll, so that the executables import nothing new and a system without
// the runtime answers with an error like any other failed call.
#pragma once

#include "winrt_effects.hpp"

#include <platform/text.hpp>
#include <platform/unique.hpp>
#include <platform/windows_error.hpp>

#include <expected>

namespace sonoquery::chain {

// One reference on a loaded module, freed once.
struct ModuleTraits {
    using type = HMODULE;
    static constexpr HMODULE invalid() noexcept { return nullptr; }
    static void close(HMODULE module) noexcept { FreeLibrary(module); }
};
using Module = platform::Unique<ModuleTraits>;

// The runtime's two entry points that the chain source calls, and the module
// that holds them: the functions are valid as long as this lives.
struct Runtime {
    Module module;
    RoGetActivationFactoryFunction get_activation_factory = nullptr;
    WindowsCreateStringReferenceFunction create_string_reference = nullptr;
};

// Loads combase.dll from the system folder and finds the entry points; the
// error of the first step that fails.
[[nodiscard]] std::expected<Runtime, platform::WindowsError> load_runtime();

// A string of the runtime that refers to the caller's text without copying it
// (a "fast-pass" string): nothing to delete, but the text must stay alive and
// unchanged while this lives, and this must not move, since the string points
// into its header.
class StringReference {
public:
    StringReference() noexcept = default;
    StringReference(const StringReference&) = delete;
    StringReference& operator=(const StringReference&) = delete;

    // Refers to `text` (a terminated string, as the runtime requires).
    [[nodiscard]] std::expected<void, platform::WindowsError> refer_to(const Runtime& runtime,
                                                                       const platform::WideString& text);
    HSTRING get() const noexcept { return string_; }

private:
    HSTRING_HEADER header_{};
    HSTRING string_ = nullptr;
};

} // namespace sonoquery::chain
