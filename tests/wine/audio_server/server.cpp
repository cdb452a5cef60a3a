// A scripted in-process server for CLSID_MMDeviceEnumerator and for the
// Windows Runtime's class Windows.Media.Effects.AudioEffectsManager, for the
// tests of the Windows build under Wine. The test prefix registers this DLL as
// the enumerator's InprocServer32 (ThreadingModel Both), so the tool's
// CoCreateInstance reaches it, and as the runtime class's DllPath, so that
// RoGetActivationFactory reaches DllGetActivationFactory. Both serve one
// system: the same endpoints, in the same state. What every call answers comes
// from the scenario file (scenario.hpp) and everything it is asked goes to the
// trace (trace.hpp). Test-only: never shipped or installed.
#include "audio_objects.hpp"
#include "chain_objects.hpp"
#include "blocks.hpp"
#include "counted.hpp"
#include "error_info.hpp"
#include "scenario.hpp"

namespace audio_server {
namespace {

INIT_ONCE started = INIT_ONCE_STATIC_INIT;

// Traces the apartment's count after every later CoInitializeEx and
// CoUninitialize of the thread that first asked for the server, so that the
// trace shows what the tool does after leaving COM.
class ApartmentWatcher final : public IInitializeSpy {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        const bool answered = IsEqualGUID(iid, published::IID_IUnknown) || IsEqualGUID(iid, IID_IInitializeSpy);
        *out = answered ? this : nullptr;
        return answered ? S_OK : E_NOINTERFACE;
    }
    // A static object: the count does not matter.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT hr, DWORD, DWORD count) override {
        trace("initialize " + std::to_string(count));
        return hr;
    }
    HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD count) override {
        trace("uninitialize " + std::to_string(count));
        return S_OK;
    }
};

ApartmentWatcher apartment_watcher;

BOOL CALLBACK start(PINIT_ONCE, PVOID, PVOID*) {
    open_trace();
    load_scenario();
    watch_frees();
    ULARGE_INTEGER cookie{};
    if (const HRESULT hr = CoRegisterInitializeSpy(&apartment_watcher, &cookie); FAILED(hr))
        trace("problem CoRegisterInitializeSpy " + hr_text(hr));
    // The tool may still hold the server's error-information objects after
    // CoUninitialize, when COM would unload the DLL: keep it loaded.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&start), &self))
        trace("problem the server could not pin itself");
    return TRUE;
}

class ClassFactory final : public IClassFactory, private Counted {
public:
    ClassFactory() : Counted("factory") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&published::IID_IUnknown, &IID_IClassFactory}, static_cast<IClassFactory*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        const Rule rule = rule_for("create");
        const std::string arguments = "outer=" + std::string(outer ? "given" : "null") + " iid=" + guid_text(iid);
        HRESULT hr = rule.hr;
        if (out == nullptr) {
            hr = E_POINTER;
        } else {
            *out = nullptr;
            if (outer != nullptr)
                hr = CLASS_E_NOAGGREGATION;
            else if (rule.hands_out() && (IsEqualGUID(iid, published::IID_IUnknown) ||
                                         IsEqualGUID(iid, published::IID_IMMDeviceEnumerator)))
                *out = new_enumerator();
            else if (rule.hands_out())
                hr = E_NOINTERFACE;
        }
        trace_call("CreateInstance", arguments, hr);
        set_error_info(rule.info, hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        trace_call("LockServer", "lock=" + std::to_string(lock), S_OK);
        return S_OK;
    }
};

} // namespace
} // namespace audio_server

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    using namespace audio_server;
    InitOnceExecuteOnce(&started, start, nullptr, nullptr);
    const Rule rule = rule_for("class_object");
    HRESULT hr = rule.hr;
    if (out == nullptr) {
        hr = E_POINTER;
    } else {
        *out = nullptr;
        if (!IsEqualGUID(clsid, published::CLSID_MMDeviceEnumerator))
            hr = CLASS_E_CLASSNOTAVAILABLE;
        else if (rule.hands_out() && (IsEqualGUID(iid, IID_IClassFactory) || IsEqualGUID(iid, published::IID_IUnknown)))
            *out = static_cast<IClassFactory*>(new ClassFactory);
        else if (rule.hands_out())
            hr = E_NOINTERFACE;
    }
    trace("call server DllGetClassObject clsid=" + guid_text(clsid) + " iid=" + guid_text(iid) + " -> " +
          hr_text(hr));
    set_error_info(rule.info, hr);
    return hr;
}

STDAPI DllGetActivationFactory(HSTRING class_id, audio_model::winrt::IActivationFactory** factory) {
    using namespace audio_server;
    InitOnceExecuteOnce(&started, start, nullptr, nullptr);
    return get_activation_factory(class_id, factory);
}

// Objects may outlive every reference COM knows of (see start), so the
// server never asks to be unloaded.
STDAPI DllCanUnloadNow() { return S_FALSE; }
