// The Windows Runtime's entry points that combase.dll offers (modules.cpp
// loads it and finds them; the product never links them), the runtime's
// strings and the activation factory of the capture effects manager's class.
#include "state.hpp"

#include "ids.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace sim::detail {
namespace {

// A call through an entry point once the module was freed is the caller's fault.
void check_loaded(std::string_view call) {
    // Every entry point calls this first, so a call made after each load has been freed is faulted
    // by name but still carries on and is traced.
    if (state().runtime_module_loads == 0) fault("call into combase.dll while it is not loaded: " + std::string(call));
}

// Names a string for the trace by its ledger name, giving "null" for a null handle and "unknown"
// for one the ledger never saw.
std::string string_arg(HSTRING string) { return string ? runtime_string_name(string) : "null"; }

// ---- The entry points ------------------------------------------------------------------

HRESULT create_string_reference(PCWSTR source, UINT32 length, HSTRING_HEADER* header, HSTRING* string) {
    // The injection is drawn before any argument check, so every call counts toward a scripted
    // occurrence, including calls rejected for bad arguments.
    auto injected = next_injection(Call::CreateStringReference);
    // The out handle is cleared before validation, so a failed call never leaves a stale HSTRING
    // with the caller.
    if (string) *string = nullptr;
    if (!string || !header) return E_INVALIDARG;
    if (!source && length != 0) return E_POINTER;
    if (auto hr = replaced_result(injected)) return *hr;
    // Zero length needs no header entry and no terminator: the result stays null, which is how the
    // runtime spells the empty string.
    if (length == 0) return worked_result(injected); // the empty string: null
    // The text must be terminated just past its length; for "abc" with length 3, source[3] must be
    // zero.
    if (source[length] != u'\0') return E_INVALIDARG;
    // The caller's header address becomes both the map key and the HSTRING. Reusing a header
    // overwrites its entry, which also clears an earlier deleted flag.
    state().runtime_strings[header] = RuntimeString{next_name("reference"), true, source, length, false};
    *string = reinterpret_cast<HSTRING>(header);
    return worked_result(injected);
}

HRESULT WINAPI WindowsCreateStringReferenceEntry(PCWSTR source, UINT32 length, HSTRING_HEADER* header,
                                                 HSTRING* string) {
    SIM_GUARD;
    check_loaded("WindowsCreateStringReference");
    const HRESULT hr = create_string_reference(source, length, header, string);
    // Quotes exactly the length given, whatever the call returned, so a rejected call still shows
    // what it was passed.
    std::string text = source ? quoted(std::u16string_view(source, length)) : "null";
    record("WindowsCreateStringReference",
           "",
           text + " length=" + std::to_string(length) + " header=" + pointer_text(header) + " -> " +
               (string && *string ? runtime_string_name(*string) : "null"),
           hr);
    return hr;
}

HRESULT WINAPI WindowsDeleteStringEntry(HSTRING string) {
    SIM_GUARD;
    check_loaded("WindowsDeleteString");
    State& s = state();
    const std::string name = string_arg(string);
    if (string) {
        // Allocations left over from before a reset are freed here without a fault or a trace
        // line.
        if (auto orphan = s.orphans.find(string); orphan != s.orphans.end()) {
            s.orphans.erase(orphan);
            std::free(string);
            return S_OK;
        }
        auto it = s.runtime_strings.find(string);
        if (it == s.runtime_strings.end()) {
            // Ledger entries are never erased. A deleted string keeps its name, so a second delete
            // or a later read can be reported by name.
            fault("WindowsDeleteString of an unknown string");
        } else if (!it->second.reference) {
            // A string reference needs no deletion, and deleting it does nothing.
            if (it->second.deleted) fault("WindowsDeleteString of a deleted string: " + it->second.name);
            else std::free(string);
            // Set even on a double delete, so the entry stays marked as dead.
            it->second.deleted = true;
        }
    }
    record("WindowsDeleteString", "", name, S_OK);
    return S_OK;
}

PCWSTR WINAPI WindowsGetStringRawBufferEntry(HSTRING string, UINT32* length) {
    SIM_GUARD;
    check_loaded("WindowsGetStringRawBuffer");
    // Static, so the returned pointer stays valid after the call returns; a null HSTRING reads as
    // this empty text with length 0.
    static const char16_t empty[] = u"";
    PCWSTR text = empty;
    UINT32 units = 0;
    if (string) {
        auto it = state().runtime_strings.find(string);
        if (it == state().runtime_strings.end() || it->second.deleted) {
            // An unknown or deleted string is faulted but still yields the empty text, so the
            // caller gets no dangling pointer.
            fault("WindowsGetStringRawBuffer of " +
                  (it == state().runtime_strings.end() ? std::string("an unknown string") : it->second.name));
        } else {
            text = it->second.text;
            units = it->second.length;
        }
    }
    if (length) *length = units;
    // The trace's result field carries the unit count, since this call has no HRESULT.
    record("WindowsGetStringRawBuffer", "", string_arg(string) + " length=" + pointer_text(length),
           static_cast<HRESULT>(units));
    return text;
}

// The checks run in order: out pointer, injected replacement, COM initialized, class name and
// registration, then interface. For example, with COM uninitialized, even an unknown class gets
// CO_E_NOTINITIALIZED.
HRESULT get_activation_factory(std::u16string_view name, REFIID iid, void** factory) {
    auto injected = next_injection(Call::RoGetActivationFactory);
    if (!factory) return E_POINTER;
    *factory = nullptr;
    if (auto hr = replaced_result(injected)) return *hr;
    if (state().com_depth == 0) return CO_E_NOTINITIALIZED;
    const auto& wanted = audio_model::published_winrt::CLASS_AudioEffectsManager;
    // The four-iterator std::equal also compares lengths, so a prefix or an extension of the class
    // name does not match.
    const bool known = std::equal(name.begin(), name.end(), wanted.begin(), wanted.end());
    // Turning chain_class_registered off makes even the right name fail as not registered.
    if (!known || !state().chain_class_registered) return REGDB_E_CLASSNOTREG;
    const bool answered = iid == ids::IID_IUnknown || iid == winrt_ids::IID_IInspectable ||
                          iid == winrt_ids::IID_IAgileObject || iid == winrt_ids::IID_IAudioEffectsManagerStatics;
    if (!answered) return E_NOINTERFACE;
    *factory = new_chain_factory();
    return worked_result(injected);
}

HRESULT WINAPI RoGetActivationFactoryEntry(HSTRING class_id, REFIID iid, void** factory) {
    SIM_GUARD;
    check_loaded("RoGetActivationFactory");
    // An unknown or deleted class_id is faulted here and yields empty text, which then fails as an
    // unregistered class.
    const std::u16string name = runtime_string_text(class_id, "RoGetActivationFactory");
    const HRESULT hr = get_activation_factory(name, iid, factory);
    // The trace names the factory by casting it back to Object.
    std::string made = factory && *factory ? dynamic_cast<Object*>(static_cast<IUnknown*>(*factory))->name()
                                           : std::string("null");
    record("RoGetActivationFactory", "", "class=" + (class_id ? quoted(name) : std::string("null")) +
                                             " iid=" + guid_text(iid) + " -> " + made, hr);
    return hr;
}

} // namespace

// Returns null for any other name, so a lookup of an entry point this module does not offer finds
// nothing.
FARPROC runtime_entry_point(std::string_view name) {
    if (name == "RoGetActivationFactory") return entry_point(&RoGetActivationFactoryEntry);
    if (name == "WindowsCreateStringReference") return entry_point(&WindowsCreateStringReferenceEntry);
    if (name == "WindowsDeleteString") return entry_point(&WindowsDeleteStringEntry);
    if (name == "WindowsGetStringRawBuffer") return entry_point(&WindowsGetStringRawBufferEntry);
    return nullptr;
}

// Empty text gives a null HSTRING and allocates nothing. Otherwise the buffer holds size + 1
// units: "ab" takes 3 char16_t, that is 6 bytes, with the terminator last.
HSTRING new_runtime_string(std::u16string_view text) {
    if (text.empty()) return nullptr;
    auto* buffer = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = u'\0';
    // reference is false, so WindowsDeleteString frees this buffer, whose address is both key and
    // handle.
    state().runtime_strings[buffer] =
        RuntimeString{next_name("hstring"), false, buffer, static_cast<UINT32>(text.size()), false};
    return reinterpret_cast<HSTRING>(buffer);
}

std::u16string runtime_string_text(HSTRING string, std::string_view call) {
    // A null HSTRING is the empty string, not a fault.
    if (!string) return {};
    auto it = state().runtime_strings.find(string);
    if (it == state().runtime_strings.end() || it->second.deleted) {
        fault(std::string(call) + " with " +
              (it == state().runtime_strings.end() ? std::string("an unknown string") : it->second.name));
        return {};
    }
    // Copies the text, so the result outlives a later delete of the string.
    return std::u16string(it->second.text, it->second.length);
}

std::string runtime_string_name(HSTRING string) {
    auto it = state().runtime_strings.find(string);
    // A deleted string still resolves to its name, because its entry stays in the ledger.
    return it == state().runtime_strings.end() ? "unknown" : it->second.name;
}

} // namespace sim::detail

namespace sim {

void set_runtime_module_present(bool present) {
    SIM_GUARD;
    detail::state().runtime_module_present = present;
}

void set_chain_class_registered(bool registered) {
    SIM_GUARD;
    detail::state().chain_class_registered = registered;
}

} // namespace sim
