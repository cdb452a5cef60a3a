// Loads the Windows Runtime's entry points as the chain source does and
// reports what they answer on the platform it runs on, one line each:
//
//   reference <text> <length>   a string reference to the capture effects
//                               manager's class name, read back by the runtime
//   empty <null|not null>       a string reference to the empty text
//   factory 0xXXXXXXXX          RoGetActivationFactory's result for that class
//
// Given a device interface ID, a media category and a processing mode, it goes
// on with the class's factory, as the chain source uses it:
//
//   created 0xXXXXXXXX          CreateAudioCaptureEffectsManagerWithMode (the
//                               last line when it fails)
//   types 0xXXXXXXXX T,...      the types of GetAudioCaptureEffects' view
//   added 0xXXXXXXXX            add_AudioCaptureEffectsChanged with a handler
//   invoked <sender> <args>     the handler's first call within ten seconds:
//                               sender the manager or another, args null or not
//                               ("invoked none" without one)
//   types 0xXXXXXXXX T,...      the view read again
//   removed 0xXXXXXXXX          remove_AudioCaptureEffectsChanged
//   handler <references>        the handler's references left after the
//                               manager's release (0: none held)
//
// Output is UTF-8 with LF line ends; a failed step prints a line on standard
// error and exits with code 2.
#include <chain/runtime.hpp>

#include <platform/com.hpp>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace chain = sonoquery::chain;

void write_out(HANDLE handle, std::string_view bytes) {
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void print(std::string_view line) { write_out(GetStdHandle(STD_OUTPUT_HANDLE), std::string(line) + "\n"); }

std::string hex_code(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

int fail(std::string_view step, HRESULT hr) {
    write_out(GetStdHandle(STD_ERROR_HANDLE), "chain_runtime: " + std::string(step) + " failed with " +
                                                  hex_code(hr) + "\n");
    return 2;
}

// WindowsGetStringRawBuffer, which the chain source does not call: found here
// in the module that the chain source loaded.
using RawBufferFunction = PCWSTR(WINAPI*)(HSTRING string, UINT32* length);

std::string read_back(const chain::Runtime& runtime, HSTRING string) {
    const auto raw_buffer = reinterpret_cast<RawBufferFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(runtime.module.get(), "WindowsGetStringRawBuffer")));
    if (raw_buffer == nullptr) return "WindowsGetStringRawBuffer missing";
    UINT32 length = 0;
    const PCWSTR text = raw_buffer(string, &length);
    std::string ascii;
    for (UINT32 i = 0; i < length; ++i) ascii += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return ascii + " " + std::to_string(length);
}

// The change event's handler: counts its calls and signals the first.
class Handler final : public IAudioCaptureEffectsChangedHandler {
public:
    Handler() : called_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Handler() { CloseHandle(called_); }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        const bool answered = IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, chain::IID_IAgileObject) ||
                              IsEqualGUID(iid, chain::IID_IAudioCaptureEffectsChangedHandler);
        *out = answered ? this : nullptr;
        if (answered) AddRef();
        return answered ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&references_)); }
    HRESULT STDMETHODCALLTYPE Invoke(IAudioCaptureEffectsManager* sender, IInspectable* args) override {
        if (InterlockedIncrement(&calls_) == 1) {
            first_sender_ = sender;
            first_args_ = args;
            SetEvent(called_);
        }
        return S_OK;
    }

    // The first call's line, waiting for it up to ten seconds.
    std::string first_call(const IAudioCaptureEffectsManager* manager) const {
        if (WaitForSingleObject(called_, 10000) != WAIT_OBJECT_0) return "invoked none";
        return std::string("invoked ") + (first_sender_ == manager ? "manager" : "other") +
               (first_args_ == nullptr ? " null" : " not null");
    }
    // References that others hold: the object itself holds the first.
    LONG others() const { return references_ - 1; }

private:
    LONG references_ = 1;
    LONG calls_ = 0;
    HANDLE called_;
    const IAudioCaptureEffectsManager* first_sender_ = nullptr;
    const IInspectable* first_args_ = nullptr;
};

// The types of the manager's list now: "types <result> T,...".
std::string types_line(IAudioCaptureEffectsManager& manager) {
    platform::ComPtr<IAudioEffectVectorView> view;
    HRESULT hr = manager.GetAudioCaptureEffects(view.put());
    std::string types;
    UINT32 size = 0;
    if (SUCCEEDED(hr)) hr = view->get_Size(&size);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < size; ++i) {
        platform::ComPtr<IAudioEffect> effect;
        AudioEffectType type{};
        hr = view->GetAt(i, effect.put());
        if (SUCCEEDED(hr)) hr = effect->get_AudioEffectType(&type);
        if (SUCCEEDED(hr)) types += (i == 0 ? "" : ",") + std::to_string(static_cast<INT32>(type));
    }
    return "types " + hex_code(hr) + " " + types;
}

struct Arguments {
    platform::WideString device_id;
    MediaCategory category = MediaCategory::Other;
    AudioProcessing mode = AudioProcessing::Default;
    bool empty() const { return device_id.empty(); }
};

int use(const chain::Runtime& runtime, IAudioEffectsManagerStatics& statics, const Arguments& arguments) {
    chain::StringReference device_id;
    if (auto referred = device_id.refer_to(runtime, arguments.device_id); !referred)
        return fail("device id", referred.error().code());
    platform::ComPtr<IAudioCaptureEffectsManager> manager;
    const HRESULT created = statics.CreateAudioCaptureEffectsManagerWithMode(device_id.get(), arguments.category,
                                                                            arguments.mode, manager.put());
    print("created " + hex_code(created));
    if (!manager) return 0;
    print(types_line(*manager.get()));
    Handler handler;
    EventRegistrationToken token{};
    const HRESULT added = manager->add_AudioCaptureEffectsChanged(&handler, &token);
    print("added " + hex_code(added));
    if (SUCCEEDED(added)) {
        print(handler.first_call(manager.get()));
        print(types_line(*manager.get()));
        print("removed " + hex_code(manager->remove_AudioCaptureEffectsChanged(token)));
    }
    manager.reset();
    print("handler " + std::to_string(handler.others()));
    return 0;
}

int check(const chain::Runtime& runtime, const Arguments& arguments) {
    const auto& name = chain::AUDIO_EFFECTS_MANAGER_CLASS;
    const platform::WideString class_name(name.data(), name.size() - 1);
    chain::StringReference reference;
    if (auto referred = reference.refer_to(runtime, class_name); !referred)
        return fail("reference", referred.error().code());
    print("reference " + read_back(runtime, reference.get()));

    chain::StringReference empty;
    if (auto referred = empty.refer_to(runtime, platform::WideString()); !referred)
        return fail("empty", referred.error().code());
    print(empty.get() ? "empty not null" : "empty null");

    IInspectable* factory = nullptr;
    const HRESULT hr = runtime.get_activation_factory(reference.get(), chain::IID_IAudioEffectsManagerStatics,
                                                      reinterpret_cast<void**>(&factory));
    print("factory " + hex_code(hr));
    platform::ComPtr<IAudioEffectsManagerStatics> statics(reinterpret_cast<IAudioEffectsManagerStatics*>(factory));
    if (!statics || arguments.empty()) return 0;
    return use(runtime, *statics.get(), arguments);
}
} // namespace

// Arguments: none, or the device interface ID, the media category and the mode.
int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    Arguments arguments;
    if (argv != nullptr && count == 4) {
        arguments.device_id = argv[1];
        arguments.category = static_cast<MediaCategory>(std::wcstol(argv[2], nullptr, 10));
        arguments.mode = static_cast<AudioProcessing>(std::wcstol(argv[3], nullptr, 10));
    }
    LocalFree(argv);
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) return fail("CoInitializeEx", hr);
    int status = 0;
    if (auto runtime = chain::load_runtime())
        status = check(*runtime, arguments);
    else
        status = fail("load_runtime", runtime.error().code());
    CoUninitialize();
    return status;
}
