// Asks the scripted audio server the calls that the tools never make, so that
// the Wine suite can check the audio model's rules as the server answers them:
//
//   rules_probe <A> <B>
//
// with a scenario (SONOQUERY_TEST_SCENARIO) that declares the capture
// endpoints A (default for console) and B, and a step that notifies about
// other endpoints and makes A go away once an effects client registers.
// Prints one line per question, "<question> <answer>", answers as eight
// hexadecimal digits or as text; exits with 0 once every line is out.
// A test instrument: it uses the audio model's declarations and published
// values, none of the product's code.
#include <audio_model/published.hpp>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace published = audio_model::published;

void print(std::string_view line) {
    DWORD written = 0;
    const std::string text = std::string(line) + "\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", value);
    return text;
}

void answer(std::string_view question, HRESULT hr) { print(std::string(question) + " " + hex(static_cast<unsigned long>(hr))); }

std::string ascii(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) result.push_back(static_cast<char>(*text));
    return result;
}

// Counts its references and notes the notifications it gets.
template <class Interface>
class Counted : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    std::atomic<long> references{1};
};

class EffectsClient final : public Counted<IAudioEffectsChangedNotificationClient> {
public:
    HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() override { return S_OK; }
};

class EndpointClient final : public Counted<IMMNotificationClient> {
public:
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return note("state " + ascii(id) + " " + std::to_string(state));
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return note("added " + ascii(id)); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return note("removed " + ascii(id)); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        return note("default " + std::to_string(flow) + " " + std::to_string(role) + " " + ascii(id));
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        return note("property " + ascii(id) + " " + std::to_string(key.pid));
    }

    std::vector<std::string> take() {
        AcquireSRWLockExclusive(&lock_);
        std::vector<std::string> taken = notes_;
        ReleaseSRWLockExclusive(&lock_);
        return taken;
    }

private:
    HRESULT note(std::string text) {
        AcquireSRWLockExclusive(&lock_);
        notes_.push_back(std::move(text));
        ReleaseSRWLockExclusive(&lock_);
        return S_OK;
    }
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<std::string> notes_;
};

template <class Interface>
void release(Interface*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

std::string id_of(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id))) return "?";
    std::string text = ascii(id);
    CoTaskMemFree(id);
    return text;
}

void listing(IMMDeviceEnumerator* enumerator) {
    const struct {
        int flow;
        DWORD mask;
    } requests[] = {{3, DEVICE_STATE_ACTIVE}, {1, 0}, {1, DEVICE_STATEMASK_ALL + 1}, {1, DEVICE_STATEMASK_ALL}};
    for (const auto& r : requests) {
        IMMDeviceCollection* devices = nullptr;
        const HRESULT hr = enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(r.flow), r.mask, &devices);
        std::string question = "enum flow=" + std::to_string(r.flow) + " mask=" + std::to_string(r.mask);
        UINT count = 0;
        if (devices != nullptr) devices->GetCount(&count);
        answer(question, hr);
        if (SUCCEEDED(hr)) print(question + " count " + std::to_string(count));
        release(devices);
    }
}

void defaults(IMMDeviceEnumerator* enumerator) {
    for (const ERole role : {eConsole, eMultimedia}) {
        IMMDevice* device = nullptr;
        const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eCapture, role, &device);
        const std::string question = "default role=" + std::to_string(role);
        answer(question, hr);
        if (device != nullptr) print(question + " id " + id_of(device));
        release(device);
    }
}

int run(const std::wstring& a, const std::wstring& b) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                published::IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return 2;
    listing(enumerator);
    defaults(enumerator);

    EndpointClient listener;
    answer("register endpoint client", enumerator->RegisterEndpointNotificationCallback(&listener));
    print("endpoint client references " + std::to_string(listener.references.load()));

    IMMDevice* device = nullptr;
    IAudioClient2* client = nullptr;
    IAudioEffectsManager* manager = nullptr;
    answer("get device A", enumerator->GetDevice(a.c_str(), &device));
    answer("activate", device->Activate(published::IID_IAudioClient2, CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(&client)));
    answer("get service before initialize",
           client->GetService(published::IID_IAudioEffectsManager, reinterpret_cast<void**>(&manager)));
    WAVEFORMATEX* format = nullptr;
    answer("get mix format", client->GetMixFormat(&format));
    answer("initialize", client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, format, nullptr));
    answer("initialize again", client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, format, nullptr));
    CoTaskMemFree(format);
    format = nullptr;
    answer("get service", client->GetService(published::IID_IAudioEffectsManager, reinterpret_cast<void**>(&manager)));

    // B is the endpoint of the last GetDevice; A goes away all the same.
    IMMDevice* other = nullptr;
    answer("get device B", enumerator->GetDevice(b.c_str(), &other));
    release(other);

    EffectsClient sink;
    answer("register effects client", manager->RegisterAudioEffectsChangedNotificationCallback(&sink));
    print("effects client references " + std::to_string(sink.references.load()));
    DWORD state = DEVICE_STATE_ACTIVE;
    for (int i = 0; i < 1000 && state == DEVICE_STATE_ACTIVE; ++i) {
        Sleep(10);
        device->GetState(&state);
    }
    print("state after " + std::to_string(state));
    for (int i = 0; i < 1000 && listener.take().size() < 8; ++i) Sleep(10);
    for (const std::string& note : listener.take()) print("notified " + note);

    AUDIO_EFFECT* effects = nullptr;
    UINT32 count = 0;
    answer("gone get audio effects", manager->GetAudioEffects(&effects, &count));
    CoTaskMemFree(effects);
    AudioClientProperties properties{sizeof properties, FALSE, AudioCategory_Communications, AUDCLNT_STREAMOPTIONS_NONE};
    answer("gone set client properties", client->SetClientProperties(&properties));
    answer("gone get mix format", client->GetMixFormat(&format));
    CoTaskMemFree(format);
    EffectsClient late;
    answer("gone register effects client", manager->RegisterAudioEffectsChangedNotificationCallback(&late));
    IAudioClient2* refused = nullptr;
    answer("gone activate", device->Activate(published::IID_IAudioClient2, CLSCTX_ALL, nullptr,
                                             reinterpret_cast<void**>(&refused)));
    release(refused);
    answer("unregister effects client", manager->UnregisterAudioEffectsChangedNotificationCallback(&sink));
    print("effects client references after " + std::to_string(sink.references.load()));
    answer("unregister endpoint client", enumerator->UnregisterEndpointNotificationCallback(&listener));
    print("endpoint client references after " + std::to_string(listener.references.load()));

    release(manager);
    release(client);
    release(device);
    release(enumerator);
    CoUninitialize();
    return 0;
}

} // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 2;
    const int status = run(arguments[1], arguments[2]);
    LocalFree(arguments);
    return status;
}
