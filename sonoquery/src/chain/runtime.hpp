// The Windows Runtime's entry points, found at run time in the system's
// combase.dll, so that the executables import nothing new and a system without
// the runtime answers with an error like any other failed call.
#pragma once

#include "winrt_effects.hpp"

#include <platform/text.hpp>
#include <platform/windows_error.hpp>

#include <expected>
#include <utility>

namespace sonoquery::chain {

// Owns one reference on a loaded module and frees it once.
class Module {
public:
    Module() noexcept = default;
    explicit Module(HMODULE owned) noexcept : module_(owned) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    Module& operator=(Module&& other) noexcept {
        if (this != &other) {
            reset();
            module_ = std::exchange(other.module_, nullptr);
        }
        return *this;
    }
    ~Module() { reset(); }

    HMODULE get() const noexcept { return module_; }

    // Frees the module now, if there is one.
    void reset() noexcept {
        if (const HMODULE module = std::exchange(module_, nullptr)) FreeLibrary(module);
    }

private:
    HMODULE module_ = nullptr;
};

// The runtime's four entry points and the module that holds them: the
// functions are valid as long as this lives.
struct Runtime {
    Module module;
    RoGetActivationFactoryFunction get_activation_factory = nullptr;
    WindowsCreateStringReferenceFunction create_string_reference = nullptr;
    WindowsDeleteStringFunction delete_string = nullptr;
    WindowsGetStringRawBufferFunction get_string_raw_buffer = nullptr;
};

// Loads combase.dll from the system folder and finds the four entry points;
// the error of the first step that fails.
[[nodiscard]] std::expected<Runtime, platform::WindowsError> load_runtime();

// Owns a string that the runtime handed over and deletes it once, with the
// runtime it came from (which must outlive it). Null is the empty string.
class String {
public:
    explicit String(const Runtime& runtime) noexcept : runtime_(&runtime) {}
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    String(String&& other) noexcept
        : runtime_(other.runtime_), string_(std::exchange(other.string_, nullptr)) {}
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            reset();
            runtime_ = other.runtime_;
            string_ = std::exchange(other.string_, nullptr);
        }
        return *this;
    }
    ~String() { reset(); }

    HSTRING get() const noexcept { return string_; }
    // The text, embedded null characters included; valid while this holds it.
    platform::WideView view() const noexcept;

    // Deletes the string now, if there is one.
    void reset() noexcept {
        if (const HSTRING string = std::exchange(string_, nullptr)) runtime_->delete_string(string);
    }
    // An out-parameter for calls that hand over a new string.
    HSTRING* put() noexcept {
        reset();
        return &string_;
    }

private:
    const Runtime* runtime_;
    HSTRING string_ = nullptr;
};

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
