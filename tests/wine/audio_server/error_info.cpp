/*
 * set_error_info puts an error object on the calling thread. For the system kind it is the
 * platform's own object, built with CreateErrorInfo and holding only the description. Otherwise it
 * is a Counted ErrorInfo that answers from the script. Either way the object is handed to
 * SetErrorInfo and the local reference is dropped. Every ErrorInfo method traces itself through
 * done.
 */
#include "error_info.hpp"

#include "counted.hpp"

namespace audio_server {
namespace {

// A null string for empty text, as a caller may meet either.
BSTR copy(const std::wstring& text) {
    // Empty text becomes a null BSTR rather than an empty one.
    return text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// IErrorInfo, and IRestrictedErrorInfo too for the restricted kind.
class ErrorInfo final : public IErrorInfo, public IRestrictedErrorInfo, private Counted {
public:
    ErrorInfo(const ErrorInfoScript& script, HRESULT hr) : Counted("errorinfo"), script_(script), hr_(hr) {}
    using Counted::name;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Only the restricted kind answers IRestrictedErrorInfo. For other kinds that IID is
        // missing from the second list and gets E_NOINTERFACE.
        if (script_.kind == ErrorInfoScript::Kind::Restricted && IsEqualGUID(iid, published::IID_IRestrictedErrorInfo))
            return query(iid, out, {&published::IID_IRestrictedErrorInfo}, static_cast<IRestrictedErrorInfo*>(this));
        return query(iid, out, {&published::IID_IUnknown, &published::IID_IErrorInfo}, static_cast<IErrorInfo*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        if (guid != nullptr) *guid = GUID{};
        return done("GetGUID", S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
        if (source != nullptr) *source = nullptr;
        return done("GetSource", S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        if (description == nullptr) return done("GetDescription", E_POINTER);
        *description = copy(script_.description);
        return done("GetDescription", S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override {
        if (file != nullptr) *file = nullptr;
        return done("GetHelpFile", S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        if (context != nullptr) *context = 0;
        return done("GetHelpContext", S_OK);
    }

    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                              BSTR* capability_sid) override {
        // All four out pointers are required. If any is null, none is written and the call fails
        // with E_POINTER.
        if (!description || !error || !restricted_description || !capability_sid)
            return done("GetErrorDetails", E_POINTER);
        *description = copy(script_.description);
        *error = hr_;
        *restricted_description = copy(script_.restricted_description);
        *capability_sid = SysAllocString(L"S-1-0-0");
        return done("GetErrorDetails", S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
        if (reference != nullptr) *reference = nullptr;
        return done("GetReference", S_OK);
    }

private:
    HRESULT done(std::string_view method, HRESULT hr) const {
        trace_call(method, "", hr);
        return hr;
    }

    ErrorInfoScript script_;
    HRESULT hr_;
};

void set_system_error_info(const std::wstring& description) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return trace("problem CreateErrorInfo failed");
    // SetDescription takes a non-const string, so the description is copied first.
    std::wstring text = description;
    create->SetDescription(text.data());
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(published::IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        // SetErrorInfo keeps its own reference, so the local one is released just after.
        SetErrorInfo(0, info);
        trace("seterrorinfo system");
        info->Release();
    } else {
        trace("problem the system's error information has no IErrorInfo");
    }
    create->Release();
}

} // namespace

void set_error_info(const std::optional<ErrorInfoScript>& script, HRESULT hr) {
    if (!script) return;
    if (script->kind == ErrorInfoScript::Kind::System) return set_system_error_info(script->description);
    // Created with one reference. After SetErrorInfo takes its own, the Release below leaves the
    // thread's reference as the only one.
    auto* info = new ErrorInfo(*script, hr);
    SetErrorInfo(0, static_cast<IErrorInfo*>(info));
    trace("seterrorinfo " + info->name());
    info->Release();
}

} // namespace audio_server
