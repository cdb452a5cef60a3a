// COM error information: the thread's slot, the error objects, and BSTRs.
#include "state.hpp"

#include "ids.hpp"

#include <cstdlib>
#include <cstring>

namespace sim::detail {
namespace {

// The capability SID a restricted error reports; callers must free it.
constexpr char16_t CAPABILITY_SID[] = u"S-1-15-3-1024-1065365936-1281604716-3511738428";

// Error objects outlive COM: the product reads and releases them after CoUninitialize.
class ErrorInfo final : public IErrorInfo, public IRestrictedErrorInfo, public Object {
public:
    // code_ is the HRESULT that GetErrorDetails reports; the script decides the texts and which
    // interfaces answer.
    ErrorInfo(ErrorInfoScript script, HRESULT code)
        : Object(next_name("errorinfo"), false), script_(std::move(script)), code_(code) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Only a query for IRestrictedErrorInfo with a non-null pointer and a deviating script
        // leaves the normal path.
        if (!object || iid != ids::IID_IRestrictedErrorInfo ||
            script_.restricted_query == RestrictedQuery::AsScripted)
            return query_interface(iid, object);
        // FailsButWrites returns E_NOINTERFACE yet writes the interface pointer; any other mode
        // reaching here writes null yet returns S_OK.
        const bool fails = script_.restricted_query == RestrictedQuery::FailsButWrites;
        *object = fails ? static_cast<IRestrictedErrorInfo*>(this) : nullptr;
        // Traced under the plain QueryInterface name with the requested iid.
        return traced("QueryInterface", fails ? E_NOINTERFACE : S_OK, guid_text(iid));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        // The fixed-value getters write an empty value and fail with E_POINTER only for a null
        // pointer.
        if (guid) *guid = GUID{};
        return traced("IErrorInfo::GetGUID", guid ? S_OK : E_POINTER);
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
        if (source) *source = nullptr;
        return traced("IErrorInfo::GetSource", source ? S_OK : E_POINTER);
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        // The caller owns the BSTR and frees it with SysFreeString; an empty description comes
        // back null unless the script allocates empty texts.
        if (description) *description = text(script_.description);
        return traced("IErrorInfo::GetDescription", description ? S_OK : E_POINTER);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) override {
        if (help_file) *help_file = nullptr;
        return traced("IErrorInfo::GetHelpFile", help_file ? S_OK : E_POINTER);
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) override {
        if (help_context) *help_context = 0;
        return traced("IErrorInfo::GetHelpContext", help_context ? S_OK : E_POINTER);
    }

    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                              BSTR* capability_sid) override {
        // A null output pointer fails the call before anything is written or allocated; otherwise
        // all four are written, the capability SID always as a fresh BSTR even when the other
        // texts are null.
        if (!description || !error || !restricted_description || !capability_sid)
            return traced("IRestrictedErrorInfo::GetErrorDetails", E_POINTER);
        *description = text(script_.description);
        *error = code_;
        *restricted_description = text(script_.restricted_description);
        *capability_sid = alloc_bstr(CAPABILITY_SID);
        return traced("IRestrictedErrorInfo::GetErrorDetails", S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
        if (reference) *reference = nullptr;
        return traced("IRestrictedErrorInfo::GetReference", reference ? S_OK : E_POINTER);
    }

private:
    // Every method traces its result through here before returning it.
    HRESULT traced(const char* call, HRESULT hr, std::string args = "") const {
        trace(call, std::move(args), hr);
        return hr;
    }
    BSTR text(const std::u16string& value) const {
        return script_.empty_texts_allocated ? alloc_bstr(value) : alloc_bstr_or_null(value);
    }

    // IUnknown answers with the IErrorInfo base, so both give the same pointer;
    // IRestrictedErrorInfo answers only when the script marks the error restricted.
    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
        if (iid == ids::IID_IRestrictedErrorInfo && script_.restricted)
            return static_cast<IRestrictedErrorInfo*>(this);
        return nullptr;
    }

    ErrorInfoScript script_;
    HRESULT code_;
};

std::string info_name(IErrorInfo* info) {
    if (!info) return "null";
    // Objects from outside the simulator have no Object base, so the cast fails and they are named
    // foreign.
    auto* object = dynamic_cast<Object*>(info);
    return object ? object->name() : "foreign";
}

// The BSTR's length prefix in bytes, as the platform lays it out.
std::uint32_t bstr_bytes(BSTR text) {
    std::uint32_t bytes = 0;
    // The prefix sits in the four bytes just before the first unit, where alloc_bstr wrote it.
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof bytes, sizeof bytes);
    return bytes;
}

} // namespace

IErrorInfo* new_error_info(const ErrorInfoScript& script, HRESULT code) {
    // The state's object list owns the object; reset drops it only once no references are held.
    auto object = std::make_unique<ErrorInfo>(script, code);
    IErrorInfo* info = object.get();
    state().objects.push_back(std::move(object));
    return info;
}

// Takes over the caller's reference; the previous object's reference is released.
void set_error_slot(IErrorInfo* info) {
    IErrorInfo* previous = std::exchange(state().error_slot, info);
    if (previous) previous->Release();
}

BSTR alloc_bstr(std::u16string_view text) {
    // Layout: a 32-bit byte count, the UTF-16 units, then a zero unit. Example: "abc" gives a
    // count of 6 and a 12-byte block, with the returned pointer 4 bytes in.
    std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * sizeof(char16_t));
    auto* raw = static_cast<unsigned char*>(std::malloc(sizeof bytes + bytes + sizeof(char16_t)));
    if (!raw) return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    auto* units = reinterpret_cast<char16_t*>(raw + sizeof bytes);
    // Empty text copies nothing but still gets a tracked block holding the count 0 and the
    // terminator.
    if (!text.empty()) std::memcpy(units, text.data(), bytes);
    units[text.size()] = 0;
    // Keyed by the pointer handed out, not the block start; SysFreeString steps back over the
    // prefix.
    state().bstrs[units] = Block{next_name("bstr"), bytes, false};
    return units;
}

// Empty text gives a null BSTR, not a tracked block.
BSTR alloc_bstr_or_null(std::u16string_view text) { return text.empty() ? nullptr : alloc_bstr(text); }

} // namespace sim::detail

namespace sim {

// Error objects made directly carry E_FAIL as their code.
IErrorInfo* make_error_info(const ErrorInfoScript& script) { return detail::new_error_info(script, E_FAIL); }

} // namespace sim

using namespace sim::detail;

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
    SIM_GUARD;
    State& s = state();
    if (!info) {
        record("GetErrorInfo", "", "reserved=" + std::to_string(reserved) + " info=null", E_POINTER);
        return E_POINTER;
    }
    *info = std::exchange(s.error_slot, nullptr);
    HRESULT hr = *info ? S_OK : S_FALSE;
    record("GetErrorInfo", "", "reserved=" + std::to_string(reserved) + " -> " + info_name(*info), hr);
    return hr;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    SIM_GUARD;
    record("SetErrorInfo", "", "reserved=" + std::to_string(reserved) + " info=" + info_name(info), S_OK);
    // The slot keeps its own reference; the caller keeps the one it passed in.
    if (info) info->AddRef();
    set_error_slot(info);
    return S_OK;
}

BSTR SysAllocString(const OLECHAR* text) {
    SIM_GUARD;
    BSTR result = text ? alloc_bstr(text) : nullptr;
    record("SysAllocString", "", result ? state().bstrs[result].label : "null", S_OK);
    return result;
}

UINT SysStringLen(BSTR text) {
    SIM_GUARD;
    State& s = state();
    UINT length = 0;
    std::string label = "null";
    if (text) {
        auto it = s.bstrs.find(text);
        // Orphans are checked first, as reset took them out of the table; their length is still
        // read from the prefix.
        if (s.orphans.contains(text)) {
            // The prefix counts bytes: 6 means 3 characters.
            length = bstr_bytes(text) / 2;
            label = "orphan";
        } else if (it == s.bstrs.end()) {
            fault("SysStringLen of an unknown BSTR");
            label = "unknown";
        } else if (it->second.freed) {
            fault("SysStringLen of a freed BSTR: " + it->second.label);
            label = it->second.label;
        } else {
            length = bstr_bytes(text) / 2;
            label = it->second.label;
        }
    }
    // The length goes into the result column of the trace.
    record("SysStringLen", "", label, static_cast<HRESULT>(length));
    return length;
}

void SysFreeString(BSTR text) {
    SIM_GUARD;
    State& s = state();
    if (!text) {
        record("SysFreeString", "", "null", S_OK);
        return;
    }
    // The start of the malloc block, four bytes before the text.
    void* raw = reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t);
    if (auto orphan = s.orphans.find(text); orphan != s.orphans.end()) {
        s.orphans.erase(orphan);
        std::free(raw);
        // Orphans are freed without a trace.
        return;
    }
    auto it = s.bstrs.find(text);
    if (it == s.bstrs.end()) {
        fault("SysFreeString of an unknown BSTR");
        record("SysFreeString", "", "unknown", S_OK);
        return;
    }
    if (it->second.freed) {
        fault("SysFreeString of a freed BSTR: " + it->second.label);
        record("SysFreeString", "", it->second.label, S_OK);
        return;
    }
    // The entry stays, marked freed, so a second free is a fault rather than a second std::free.
    it->second.freed = true;
    std::free(raw);
    record("SysFreeString", "", it->second.label, S_OK);
}
