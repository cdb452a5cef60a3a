// The COM runtime: apartment initialization, object creation, task memory and injection.
#include "state.hpp"

#include "ids.hpp"

#include <algorithm>
#include <cstdlib>

namespace sim::detail {

// Every call of the kind is counted, injected or not; the first injection whose occurrence equals
// the new count supplies the outcome. The count only grows, so each injection matches at most
// once.
std::optional<Outcome> next_injection(Call call) {
    State& s = state();
    int n = ++s.call_counts[call];
    auto it = std::find_if(s.injections.begin(), s.injections.end(),
                           [&](const Injection& i) { return i.call == call && i.occurrence == n; });
    if (it == s.injections.end()) return std::nullopt;
    return it->outcome;
}

// The new error object goes into the thread's slot, releasing whatever was there.
void apply_error_info(const Outcome& outcome) {
    if (outcome.error_info) set_error_slot(new_error_info(*outcome.error_info, outcome.hr));
}

// A failing injection, or a null_out one even with a success code, ends the call with the injected
// code; otherwise nullopt lets the call go on.
std::optional<HRESULT> replaced_result(const std::optional<Outcome>& injected) {
    if (!injected || !(FAILED(injected->hr) || injected->null_out)) return std::nullopt;
    apply_error_info(*injected);
    return injected->hr;
}

// The injected code may itself be a success code such as S_FALSE.
HRESULT worked_result(const std::optional<Outcome>& injected) {
    if (!injected) return S_OK;
    apply_error_info(*injected);
    return injected->hr;
}

void* co_task_alloc(std::size_t size, std::string_view kind) {
    State& s = state();
    // Zero-byte requests still get a distinct, trackable block.
    void* block = std::malloc(std::max<std::size_t>(size, 1));
    if (!block) return nullptr;
    s.co_task_blocks[block] = Block{next_name(kind), size, false};
    return block;
}

// An orphan yields an empty label, so callers skip the trace.
std::string co_task_free(void* block, std::string_view call) {
    State& s = state();
    if (auto orphan = s.orphans.find(block); orphan != s.orphans.end()) {
        s.orphans.erase(orphan);
        std::free(block);
        return "";
    }
    auto it = s.co_task_blocks.find(block);
    if (it == s.co_task_blocks.end()) {
        fault(std::string(call) + " of an unknown block");
        return "unknown";
    }
    // The entry stays, marked freed, so a second free is reported rather than freed again.
    if (it->second.freed) {
        fault(std::string(call) + " of a freed block: " + it->second.label);
        return it->second.label;
    }
    it->second.freed = true;
    std::free(block);
    return it->second.label;
}

} // namespace sim::detail

using namespace sim::detail;

HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init) {
    SIM_GUARD;
    State& s = state();
    std::string args = "reserved=" + pointer_text(reserved) + " co_init=" + hex32(co_init);
    HRESULT hr;
    if (auto injected = next_injection(sim::Call::CoInitializeEx)) {
        hr = injected->hr;
        apply_error_info(*injected);
    } else if (s.com_depth > 0 && co_init != s.com_mode) {
        hr = RPC_E_CHANGED_MODE;
    } else {
        hr = s.com_depth > 0 ? S_FALSE : S_OK;
    }
    if (SUCCEEDED(hr)) {
        if (s.com_depth == 0) s.com_mode = co_init;
        ++s.com_depth;
        // Stays true after the matching CoUninitialize; only reset clears it.
        s.com_was_initialized = true;
    }
    record("CoInitializeEx", "", args, hr);
    return hr;
}

void CoUninitialize() {
    SIM_GUARD;
    State& s = state();
    // An unmatched call is a fault; the depth stays at zero but the trace still shows S_OK.
    if (s.com_depth == 0)
        fault("CoUninitialize without a matching CoInitializeEx");
    else
        --s.com_depth;
    record("CoUninitialize", "", "", S_OK);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context, REFIID iid, LPVOID* object) {
    SIM_GUARD;
    std::string args = "clsid=" + guid_text(clsid) + " outer=" + pointer_text(outer) +
                       " context=" + hex32(cls_context) + " iid=" + guid_text(iid);
    HRESULT hr = S_OK;
    if (object) *object = nullptr;
    // Taken first, so even an E_POINTER call counts toward injection occurrences.
    auto injected = next_injection(sim::Call::CoCreateInstance);
    if (!object) {
        hr = E_POINTER;
    } else if (injected && (FAILED(injected->hr) || injected->null_out)) {
        hr = injected->hr;
        apply_error_info(*injected);
    } else if (state().com_depth == 0) {
        hr = CO_E_NOTINITIALIZED;
    } else if (!(clsid == ids::CLSID_MMDeviceEnumerator)) {
        hr = REGDB_E_CLASSNOTREG;
    } else if (outer) {
        hr = CLASS_E_NOAGGREGATION;
    } else if (!(iid == ids::IID_IMMDeviceEnumerator) && !(iid == ids::IID_IUnknown)) {
        hr = E_NOINTERFACE;
    } else {
        *object = new_enumerator();
        // The enumerator is still handed out, with the injected success code.
        if (injected) {
            hr = injected->hr;
            apply_error_info(*injected);
        }
    }
    record("CoCreateInstance", "", args, hr);
    return hr;
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
    SIM_GUARD;
    void* block = co_task_alloc(size, "block");
    std::string label = block ? state().co_task_blocks[block].label : "null";
    record("CoTaskMemAlloc", "", "size=" + std::to_string(size) + " -> " + label, S_OK);
    return block;
}

void CoTaskMemFree(LPVOID block) {
    SIM_GUARD;
    if (!block) {
        record("CoTaskMemFree", "", "null", S_OK);
        return;
    }
    std::string label = co_task_free(block, "CoTaskMemFree");
    if (!label.empty()) record("CoTaskMemFree", "", label, S_OK);
}

HRESULT PropVariantClear(PROPVARIANT* value) {
    SIM_GUARD;
    std::string label = "null";
    HRESULT hr = S_OK;
    // The string is released through the task-memory table, so it must come from co_task_alloc.
    if (value && value->vt == VT_LPWSTR) {
        label = value->pwszVal ? co_task_free(value->pwszVal, "PropVariantClear") : "null text";
    } else if (value && value->vt == VT_EMPTY) {
        label = "empty";
    } else if (value && (value->vt == VT_UI4 || value->vt == VT_I4 || value->vt == VT_BOOL)) {
        label = "vt=" + std::to_string(value->vt);
    } else if (value) {
        label = "vt=" + std::to_string(value->vt);
        hr = E_INVALIDARG;
    }
    // A refused value is left intact.
    if (value && SUCCEEDED(hr)) PropVariantInit(value);
    if (!label.empty()) record("PropVariantClear", "", label, hr);
    return hr;
}
