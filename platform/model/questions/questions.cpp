/*
 * Puts a fixed sequence of questions to whatever audio system COM serves on this thread, prints
 * each answer through one callback, and turns an answers text into the lines those prints must
 * equal. ask walks the questions in one order: endpoint listings and defaults first. Then, with an
 * endpoint listener registered, it takes a stream on A through format and initialize calls,
 * registers an effects listener, waits for A to go away, and asks the same calls again once it is
 * gone. The listener classes are plain stack objects whose reference counts are printed, so a
 * registration that holds a reference shows up in the answers.
 */
#include "questions.hpp"

#include <audio_model/published.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace rules_questions {
namespace {

namespace published = audio_model::published;

// Formats the HRESULT as its 32 bits in eight uppercase hexadecimal digits, so E_INVALIDARG prints
// as 80070057 and S_OK as 00000000; the cast through uint32_t keeps a negative code from
// sign-extending where unsigned long is 64 bits wide.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return text;
}

// Narrows each wide character to one byte by truncation, which leaves plain ASCII IDs unchanged; a
// null pointer gives an empty string.
std::string ascii(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) result.push_back(static_cast<char>(*text));
    return result;
}

// Counts its references; the probe's stack owns it.
template <class Interface>
class Counted : public Interface {
public:
    // Refuses every interface, IUnknown included, and clears the out pointer as COM requires on
    // failure.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count never frees the object: it starts at 1 for the stack owner, so a printed count
    // above 1 is a reference a registration added.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    std::atomic<long> references{1};
};

// Effects listener used only to be registered, unregistered and counted; its change callback does
// nothing.
class EffectsClient final : public Counted<IAudioEffectsChangedNotificationClient> {
public:
    HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() override { return S_OK; }
};

// Notes the endpoint notifications it gets, from whichever thread delivers them.
class EndpointClient final : public Counted<IMMNotificationClient> {
public:
    // Each callback renders its arguments as one line, e.g. endpoint X turning
    // DEVICE_STATE_DISABLED gives "state X 2".
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return note("state " + ascii(id) + " " + std::to_string(state));
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return note("added " + ascii(id)); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return note("removed " + ascii(id)); }
    // A null ID prints as "null", which keeps a role left without a default apart from an ID that
    // is merely empty.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        return note("default " + std::to_string(flow) + " " + std::to_string(role) + " " +
                    (id != nullptr ? ascii(id) : "null"));
    }
    // Only the key's pid is printed, not its fmtid.
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        return note("property " + ascii(id) + " " + std::to_string(key.pid));
    }

    // Copies the notes under the lock and leaves them in place, so each take sees every note since
    // registration; the wait for nine notes and the printing loop in ask both rely on that.
    std::vector<std::string> take() {
        lock();
        std::vector<std::string> taken = notes_;
        busy_.clear(std::memory_order_release);
        return taken;
    }

private:
    // Spin lock that sleeps a millisecond between tries; the acquire here pairs with the release
    // in note and take so the vector's contents are seen across threads.
    void lock() {
        while (busy_.test_and_set(std::memory_order_acquire)) Sleep(1);
    }
    HRESULT note(std::string text) {
        lock();
        notes_.push_back(std::move(text));
        busy_.clear(std::memory_order_release);
        return S_OK;
    }
    // Guards notes_, since callbacks may run on a system thread while take runs on the asking one.
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    std::vector<std::string> notes_;
};

// Releases and nulls the pointer, so a second release of the same variable does nothing and the
// variable can be reused as an out parameter.
template <class Interface>
void release(Interface*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The questions, in order, each printed with its answer.
class Questions {
public:
    // Keeps a reference to the caller's callback, so that callback must outlive this object; ask's
    // parameter does.
    explicit Questions(const std::function<void(std::string_view)>& print) : print_(print) {}

    // An answer line is the question, a space and the hex code, e.g. "initialize again 88890002".
    void answer(std::string_view question, HRESULT hr) const { line(std::string(question) + " " + hex(hr)); }
    void line(const std::string& text) const { print_(text); }

private:
    const std::function<void(std::string_view)>& print_;
};

// Gives "?" when GetId fails; otherwise the COM-allocated ID is freed after narrowing.
std::string id_of(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id))) return "?";
    std::string text = ascii(id);
    CoTaskMemFree(id);
    return text;
}

// Four listings: flow 3 is past eAll (2), mask 0 is empty, DEVICE_STATEMASK_ALL + 1 (16) sets a
// bit outside the mask, and the last is valid; the model's check_listing gives E_INVALIDARG for
// the first three.
void listing(const Questions& q, IMMDeviceEnumerator* enumerator) {
    const struct {
        int flow;
        DWORD mask;
    } requests[] = {{3, DEVICE_STATE_ACTIVE}, {1, 0}, {1, DEVICE_STATEMASK_ALL + 1}, {1, DEVICE_STATEMASK_ALL}};
    for (const auto& r : requests) {
        IMMDeviceCollection* devices = nullptr;
        const HRESULT hr = enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(r.flow), r.mask, &devices);
        const std::string question = "enum flow=" + std::to_string(r.flow) + " mask=" + std::to_string(r.mask);
        q.answer(question, hr);
        // A refused listing leaves no collection, so its count and item questions are skipped.
        if (devices == nullptr) continue;
        UINT count = 0;
        devices->GetCount(&count);
        q.line(question + " count " + std::to_string(count));
        IMMDevice* beyond = nullptr;
        // Asks for the item at the count, one past the end; check_collection_index refuses index
        // == count.
        q.answer(question + " item " + std::to_string(count), devices->Item(count, &beyond));
        release(beyond);
        release(devices);
    }
}

// The out pointer is typed IAudioClient2 whatever IID is asked; callers that ask for another IID
// only release what comes back.
HRESULT activate(IMMDevice* device, const IID& iid, IAudioClient2** client) {
    return device->Activate(iid, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client));
}

// The endpoints that a support report lists (active, disabled, unplugged), in
// the system's order with their states; the disabled one's friendly name,
// which Windows reads as it reads an active one's, and its activation.
void every_state_but_not_present(const Questions& q, IMMDeviceEnumerator* enumerator) {
    // ACTIVE, DISABLED and UNPLUGGED are 1, 2 and 8, so the question reads "mask=11"; NOTPRESENT
    // (4) is left out.
    const DWORD mask = DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED;
    const std::string question = "enum flow=1 mask=" + std::to_string(mask);
    IMMDeviceCollection* devices = nullptr;
    q.answer(question, enumerator->EnumAudioEndpoints(eCapture, mask, &devices));
    if (devices == nullptr) return;
    UINT count = 0;
    devices->GetCount(&count);
    std::string states;
    // A failed Item leaves state 0, so the line still has one number per index.
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        DWORD state = 0;
        if (SUCCEEDED(devices->Item(i, &device))) device->GetState(&state);
        states += " " + std::to_string(state);
        release(device);
    }
    q.line(question + " states" + states);

    IMMDevice* disabled = nullptr;
    // Item 0 is taken as the disabled endpoint; the collection is released before it, and the
    // endpoint keeps the reference Item gave.
    devices->Item(0, &disabled);
    release(devices);
    if (disabled == nullptr) return;
    IPropertyStore* store = nullptr;
    q.answer("disabled open property store", disabled->OpenPropertyStore(STGM_READ, &store));
    if (store != nullptr) {
        // PropVariantInit before GetValue and PropVariantClear after free the string whether or
        // not GetValue filled it; a value that is not a string prints its vt number.
        PROPVARIANT name;
        PropVariantInit(&name);
        q.answer("disabled get name", store->GetValue(published::PKEY_Device_FriendlyName, &name));
        q.line("disabled name " + (name.vt == VT_LPWSTR ? ascii(name.pwszVal) : "vt=" + std::to_string(name.vt)));
        PropVariantClear(&name);
        release(store);
    }
    IAudioClient2* client = nullptr;
    q.answer("disabled activate", activate(disabled, published::IID_IAudioClient2, &client));
    release(client);
    release(disabled);
}

void defaults(const Questions& q, IMMDeviceEnumerator* enumerator) {
    // Asks for the capture default for console and multimedia (roles 0 and 1), printing the
    // endpoint's ID when one comes back.
    for (const ERole role : {eConsole, eMultimedia}) {
        IMMDevice* device = nullptr;
        const std::string question = "default role=" + std::to_string(role);
        q.answer(question, enumerator->GetDefaultAudioEndpoint(eCapture, role, &device));
        if (device != nullptr) q.line(question + " id " + id_of(device));
        release(device);
    }
}

void property_stores(const Questions& q, IMMDevice* device) {
    // STGM_READ, STGM_WRITE and STGM_READWRITE are 0, 1 and 2; 0x10 is none of them, which
    // check_property_access refuses.
    const DWORD accesses[] = {STGM_READ, STGM_WRITE, STGM_READWRITE, 0x10};
    for (const DWORD access : accesses) {
        IPropertyStore* store = nullptr;
        q.answer("open property store access=" + std::to_string(access), device->OpenPropertyStore(access, &store));
        release(store);
    }
}

// Up to ten seconds for the system's change to arrive.
template <class Done>
void wait_for(Done done) {
    // Up to 1000 tries 10 ms apart; it returns quietly on timeout, and the lines printed after it
    // show whether the change came.
    for (int i = 0; i < 1000 && !done(); ++i) Sleep(10);
}

} // namespace

int ask(const Text& a, const Text& b, const std::function<void(std::string_view)>& print,
        const std::function<void()>& registered) {
    const Questions q(print);
    IMMDeviceEnumerator* enumerator = nullptr;
    // Without an enumerator nothing can be asked, so 2 comes back before any line is printed.
    if (FAILED(CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                published::IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return 2;
    listing(q, enumerator);
    every_state_but_not_present(q, enumerator);
    defaults(q, enumerator);

    EndpointClient listener;
    // The listener is registered before A is touched so that it hears every change registered()
    // sets off; it lives on this frame and is unregistered before ask returns.
    q.answer("register endpoint client", enumerator->RegisterEndpointNotificationCallback(&listener));
    q.line("endpoint client references " + std::to_string(listener.references.load()));

    IMMDevice* device = nullptr;
    IAudioClient2* client = nullptr;
    IAudioEffectsManager* manager = nullptr;
    q.answer("get device A", enumerator->GetDevice(a.c_str(), &device));
    property_stores(q, device);
    // Activating A for the effects manager IID is answered by check_activation with E_NOINTERFACE;
    // client is released and nulled before the real activation reuses it.
    q.answer("activate other interface", activate(device, published::IID_IAudioEffectsManager, &client));
    release(client);
    q.answer("activate", activate(device, published::IID_IAudioClient2, &client));
    // Before Initialize, the model's check_service answers AUDCLNT_E_NOT_INITIALIZED ahead of any
    // interface check.
    q.answer("get service before initialize",
             client->GetService(published::IID_IAudioEffectsManager, reinterpret_cast<void**>(&manager)));
    WAVEFORMATEX* format = nullptr;
    q.answer("get mix format", client->GetMixFormat(&format));
    // 18 is sizeof(WAVEFORMATEX) and cbSize counts the bytes after it, so an extensible format
    // (cbSize 22) prints 40.
    q.line("get mix format bytes " + std::to_string(format != nullptr ? 18 + format->cbSize : 0));
    // Shared mode without a closest-match pointer: check_format_request gives E_POINTER before
    // looking at the format.
    q.answer("is format supported without closest",
             client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, format, nullptr));
    WAVEFORMATEX* closest = nullptr;
    q.answer("is format supported", client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, format, &closest));
    CoTaskMemFree(closest);
    // 1000000 is a 100 ms buffer in 100-ns units; the second Initialize on the same client meets
    // the model's initialize, which reports AUDCLNT_E_ALREADY_INITIALIZED before judging the
    // format.
    q.answer("initialize", client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, format, nullptr));
    q.answer("initialize again", client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, format, nullptr));
    CoTaskMemFree(format);
    // Nulled so the GetMixFormat asked after A is gone writes into an empty pointer.
    format = nullptr;
    q.answer("get service", client->GetService(published::IID_IAudioEffectsManager, reinterpret_cast<void**>(&manager)));

    // B is the endpoint of the last GetDevice; A goes away all the same.
    IMMDevice* other = nullptr;
    q.answer("get device B", enumerator->GetDevice(b.c_str(), &other));
    release(other);

    EffectsClient sink;
    q.answer("register effects client", manager->RegisterAudioEffectsChangedNotificationCallback(&sink));
    q.line("effects client references " + std::to_string(sink.references.load()));
    registered();
    DWORD state = DEVICE_STATE_ACTIVE;
    // Waits until A reports a state other than active, or GetState itself fails, so the "gone"
    // questions meet the endpoint after its change.
    wait_for([&] { return device->GetState(&state) != S_OK || state != DEVICE_STATE_ACTIVE; });
    q.line("state after " + std::to_string(state));
    // take copies each time, so polling it does not consume the notes the next loop prints.
    wait_for([&] { return listener.take().size() >= 9; });
    for (const std::string& note : listener.take()) q.line("notified " + note);

    AUDIO_EFFECT* effects = nullptr;
    UINT32 count = 0;
    // From here each stream and manager call meets an endpoint that left ACTIVE; in the model,
    // check_bound turns the bumped invalidation count into AUDCLNT_E_DEVICE_INVALIDATED.
    q.answer("gone get audio effects", manager->GetAudioEffects(&effects, &count));
    CoTaskMemFree(effects);
    AudioClientProperties properties{sizeof properties, FALSE, AudioCategory_Communications, AUDCLNT_STREAMOPTIONS_NONE};
    q.answer("gone set client properties", client->SetClientProperties(&properties));
    q.answer("gone get mix format", client->GetMixFormat(&format));
    CoTaskMemFree(format);
    EffectsClient late;
    q.answer("gone register effects client", manager->RegisterAudioEffectsChangedNotificationCallback(&late));
    IAudioClient2* refused = nullptr;
    // A foreign IID still gets E_NOINTERFACE on a gone endpoint, because check_activation tests
    // the IID before presence.
    q.answer("gone activate other interface", activate(device, published::IID_IAudioEffectsManager, &refused));
    release(refused);
    q.answer("gone activate", activate(device, published::IID_IAudioClient2, &refused));
    release(refused);
    // check_manager_call lets RemoveHandler through even after A is gone; the second unregister
    // names a client no longer known, which unknown_client answers by client kind.
    q.answer("unregister effects client", manager->UnregisterAudioEffectsChangedNotificationCallback(&sink));
    q.line("effects client references after " + std::to_string(sink.references.load()));
    q.answer("unregister effects client again", manager->UnregisterAudioEffectsChangedNotificationCallback(&sink));
    q.answer("unregister endpoint client", enumerator->UnregisterEndpointNotificationCallback(&listener));
    q.line("endpoint client references after " + std::to_string(listener.references.load()));
    q.answer("unregister endpoint client again", enumerator->UnregisterEndpointNotificationCallback(&listener));

    // Released in reverse order of acquisition, the enumerator last.
    release(manager);
    release(client);
    release(device);
    release(enumerator);
    return 0;
}

// Keeps the text's lines in order, drops empty ones and those starting with '#', and fills each
// mark in each kept line: with a = "X", "default role=0 id {a}" becomes "default role=0 id X".
std::vector<std::string> expected(std::string_view answers, std::string_view a, std::string_view b,
                                  std::string_view other, int references) {
    const std::pair<std::string_view, std::string> fills[] = {
        {"{a}", std::string(a)}, {"{b}", std::string(b)}, {"{other}", std::string(other)},
        {"{references}", std::to_string(references)}};
    std::vector<std::string> lines;
    while (!answers.empty()) {
        const auto end = answers.find('\n');
        std::string line(answers.substr(0, end));
        // A last line without a newline takes the rest: end is npos and the whole remainder is
        // dropped.
        answers.remove_prefix(end == std::string_view::npos ? answers.size() : end + 1);
        if (line.empty() || line.starts_with('#')) continue;
        // Each search resumes after the inserted value, so a value that contains its own mark is
        // not expanded again.
        for (const auto& [mark, value] : fills)
            for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark, at + value.size()))
                line.replace(at, mark.size(), value);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace rules_questions
