// The simulated endpoints: listing, friendly names, default roles, the effect
// list of each stream set-up, and endpoints that go away.
#include <platform/com.hpp>
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <audio_model/published.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using platform::ComPtr;
using platform::CoTaskMemPtr;
using testing::ElementsAre;
using testing::HasSubstr;

// The test's own copies of the published identifiers.
constexpr GUID CLSID_ENUMERATOR = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID IID_ENUMERATOR = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID IID_CLIENT2 = {0x726778CD, 0xF60A, 0x4EDA, {0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA}};
constexpr GUID IID_MANAGER = {0x4460B3AE, 0x4B44, 0x4527, {0x86, 0x76, 0x75, 0x48, 0xA8, 0xAC, 0xD2, 0x60}};
constexpr PROPERTYKEY FRIENDLY_NAME = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}},
                                       14};
constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID NS = {0x6F64ADBF, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AGC = {0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};

// Returns the endpoint's ID as a UTF-16 string, or an empty one if GetId left the pointer null;
// CoTaskMemPtr frees the block that GetId allocated, so no ID stays outstanding in the ledger.
std::u16string id_of(IMMDevice* device) {
    CoTaskMemPtr<WCHAR> id;
    EXPECT_EQ(device->GetId(id.put()), S_OK);
    return id ? std::u16string(id.get()) : u"";
}

// Fixture that gives each case a freshly reset sim, a multithreaded COM apartment and one
// enumerator, and checks at the end that the sim's ledger reports nothing left over.
class SimEndpoints : public testing::Test {
protected:
    void SetUp() override {
        // The sim is reset before COM starts, so no endpoint, trace or ledger entry from an
        // earlier case is seen by this one.
        sim::reset();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // An ASSERT failing here ends the case before the body runs; TearDown still releases
        // whatever was acquired.
        ASSERT_EQ(CoCreateInstance(CLSID_ENUMERATOR, nullptr, CLSCTX_ALL, IID_ENUMERATOR, enumerator.put_void()),
                  S_OK);
    }
    // Every case ends with everything released, freed and unregistered.
    void TearDown() override {
        // The enumerator is released before CoUninitialize, so its release happens inside the
        // apartment and the ledger check sees it freed.
        enumerator.reset();
        CoUninitialize();
        EXPECT_EQ(sim::ledger_problems(), "");
        sim::reset();
    }

    // A new system for the next case of a table, the last one's ledger clean.
    void restart() {
        // Same order as TearDown. SetUp then resets the sim, so any endpoints the last case added
        // are gone and must be added again.
        enumerator.reset();
        CoUninitialize();
        EXPECT_EQ(sim::ledger_problems(), "");
        SetUp();
    }

    // Collects the IDs of the endpoints that EnumAudioEndpoints lists for the flow and state mask,
    // in collection order.
    std::vector<std::u16string> listed(EDataFlow flow, DWORD mask) {
        ComPtr<IMMDeviceCollection> devices;
        EXPECT_EQ(enumerator->EnumAudioEndpoints(flow, mask, devices.put()), S_OK);
        UINT count = 0;
        EXPECT_EQ(devices->GetCount(&count), S_OK);
        std::vector<std::u16string> ids;
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            EXPECT_EQ(devices->Item(i, device.put()), S_OK);
            ids.push_back(id_of(device.get()));
        }
        ComPtr<IMMDevice> beyond;
        // One past the last index must be refused with E_INVALIDARG; for an empty collection that
        // is index 0.
        EXPECT_EQ(devices->Item(count, beyond.put()), E_INVALIDARG);
        return ids;
    }

    // The stream's list for a set-up: SetClientProperties' result, then the effect ids and states.
    struct Stream {
        // SetClientProperties' HRESULT, or S_OK when the case sets no properties.
        HRESULT properties;
        // Each effect's GUID with its state cast to UINT32, in the order GetAudioEffects returned
        // them.
        std::vector<std::pair<GUID, UINT32>> effects;
    };
    // Opens a shared-mode stream on the endpoint and reads its effect list. Properties are applied
    // before Initialize, which is the order IAudioClient2 requires.
    Stream stream(std::u16string id, std::optional<AudioClientProperties> properties) {
        ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(id.c_str(), device.put()), S_OK);
        ComPtr<IAudioClient2> client;
        EXPECT_EQ(device->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        Stream result{S_OK, {}};
        if (properties) result.properties = client->SetClientProperties(&*properties);
        // 48 kHz mono 16-bit PCM: block align 1 × 2 = 2 bytes and 48000 × 2 = 96000 bytes per
        // second.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
        // The buffer duration is 1000000 in 100-nanosecond units, which is 100 ms.
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &format, nullptr), S_OK);
        ComPtr<IAudioEffectsManager> manager;
        EXPECT_EQ(client->GetService(IID_MANAGER, manager.put_void()), S_OK);
        CoTaskMemPtr<AUDIO_EFFECT> effects;
        UINT32 count = 0;
        EXPECT_EQ(manager->GetAudioEffects(effects.put(), &count), S_OK);
        // The returned array holds count entries. The CoTaskMemPtr frees it when the method
        // returns.
        for (UINT32 i = 0; i < count; ++i)
            result.effects.emplace_back(effects.get()[i].id, static_cast<UINT32>(effects.get()[i].state));
        return result;
    }

    // Created in SetUp and released before each CoUninitialize, so after a restart it points to a
    // new object.
    ComPtr<IMMDeviceEnumerator> enumerator;
};

TEST_F(SimEndpoints, ListsByFlowAndStateInOrderAndFindsTheDefaultOfEachRole) {
    // Endpoints default to the capture flow and the active state unless the script says otherwise.
    // Listing follows the order in which they were added.
    sim::add_endpoint({.id = u"mic", .name = u"Mic \u00e9", .default_for = {eConsole, eMultimedia}});
    sim::add_endpoint({.id = u"unplugged", .state = DEVICE_STATE_UNPLUGGED, .default_for = {eCommunications}});
    sim::add_endpoint({.id = u"speaker", .flow = eRender, .default_for = {eConsole}});
    sim::add_endpoint({.id = u"headset", .default_for = {eCommunications}});

    // The unplugged endpoint is left out because the mask asks only for active ones.
    EXPECT_THAT(listed(eCapture, DEVICE_STATE_ACTIVE), ElementsAre(u"mic", u"headset"));
    EXPECT_THAT(listed(eCapture, DEVICE_STATEMASK_ALL), ElementsAre(u"mic", u"unplugged", u"headset"));
    EXPECT_THAT(listed(eCapture, DEVICE_STATE_DISABLED), ElementsAre());
    // eAll merges both flows in the order of adding, so the render speaker falls between mic and
    // headset.
    EXPECT_THAT(listed(eAll, DEVICE_STATE_ACTIVE), ElementsAre(u"mic", u"speaker", u"headset"));
    ComPtr<IMMDeviceCollection> none;
    // A mask of 0 selects no state and is refused, not answered with an empty collection.
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eCapture, 0, none.put()), E_INVALIDARG);

    // The unplugged endpoint's role is not its any more: the active one for communications is.
    const struct {
        EDataFlow flow;
        ERole role;
        HRESULT result;
        std::u16string id;
    } defaults[] = {
        {eCapture, eConsole, S_OK, u"mic"},
        {eCapture, eMultimedia, S_OK, u"mic"},
        {eCapture, eCommunications, S_OK, u"headset"},
        {eRender, eConsole, S_OK, u"speaker"},
        {eRender, eMultimedia, E_NOTFOUND, u""},
    };
    for (const auto& d : defaults) {
        ComPtr<IMMDevice> device;
        // device stays null on failure, so the next check compares against an empty ID.
        EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(d.flow, d.role, device.put()), d.result);
        EXPECT_EQ(device ? id_of(device.get()) : u"", d.id);
    }
    // Pins E_NOTFOUND to HRESULT_FROM_WIN32(ERROR_NOT_FOUND). capture_defaults relies on this when
    // it tests for the latter.
    EXPECT_EQ(E_NOTFOUND, static_cast<HRESULT>(0x80070490u));
}

TEST_F(SimEndpoints, FriendlyNamesComeAsTextsToClearAndTheLedgerCountsThem) {
    sim::add_endpoint({.id = u"named", .name = u"Mikrofon (USB \u00e9)"});
    sim::add_endpoint({.id = u"nameless"});
    // Reads the friendly name through the property store. It returns nullopt when the value is
    // VT_EMPTY and fails the test for any other type.
    auto name_of = [&](std::u16string id) -> std::optional<std::u16string> {
        ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(id.c_str(), device.put()), S_OK);
        ComPtr<IPropertyStore> properties;
        EXPECT_EQ(device->OpenPropertyStore(STGM_READ, properties.put()), S_OK);
        PROPVARIANT value;
        EXPECT_EQ(properties->GetValue(FRIENDLY_NAME, &value), S_OK);
        std::optional<std::u16string> name;
        if (value.vt == VT_LPWSTR) name = value.pwszVal;
        else EXPECT_EQ(value.vt, VT_EMPTY);
        // Clearing must free the text and leave the variant VT_EMPTY.
        EXPECT_EQ(PropVariantClear(&value), S_OK);
        EXPECT_EQ(value.vt, VT_EMPTY);
        return name;
    };
    EXPECT_EQ(name_of(u"named"), u"Mikrofon (USB \u00e9)");
    EXPECT_EQ(name_of(u"nameless"), std::nullopt);
    // Both names were cleared inside name_of, so no CoTaskMem block is still held.
    EXPECT_EQ(sim::outstanding_blocks(), 0u);
    // Only the first read allocated a variant (propvariant#1). The nameless endpoint's read and
    // clear trace as "empty".
    EXPECT_THAT(sim::trace_lines_of({"GetValue", "PropVariantClear", "GetId"}),
                ElementsAre("properties#1 IPropertyStore::GetValue(key=PKEY_Device_FriendlyName -> propvariant#1) "
                            "-> 0x00000000",
                            "PropVariantClear(propvariant#1) -> 0x00000000",
                            "properties#2 IPropertyStore::GetValue(key=PKEY_Device_FriendlyName -> empty) "
                            "-> 0x00000000",
                            "PropVariantClear(empty) -> 0x00000000"));

    // A text not cleared and an ID not freed stay outstanding.
    ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDevice(u"named", device.put()), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    ComPtr<IPropertyStore> properties;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, properties.put()), S_OK);
    PROPVARIANT value;
    ASSERT_EQ(properties->GetValue(FRIENDLY_NAME, &value), S_OK);
    // "named" is 5 UTF-16 units plus the terminator, 6 × 2 = 12 bytes.
    EXPECT_THAT(sim::ledger_problems(), HasSubstr("outstanding CoTaskMem block: id#1 (12 bytes)"));
    // "Mikrofon (USB é)" is 16 units plus the terminator, 17 × 2 = 34 bytes. It is propvariant#2
    // because the nameless read allocated no variant.
    EXPECT_THAT(sim::ledger_problems(), HasSubstr("outstanding CoTaskMem block: propvariant#2 (34 bytes)"));
    // Freed here so that TearDown's ledger check comes out empty.
    CoTaskMemFree(id);
    PropVariantClear(&value);
    EXPECT_EQ(PropVariantClear(&value), S_OK); // cleared already: empty
}

TEST_F(SimEndpoints, TheStreamsListFollowsItsCategoryAndRawMode) {
    // The first list has no category and is the default. The Communications and Speech lists are
    // chosen by category, and the raw list is chosen by raw mode. Media is refused with the given
    // HRESULT.
    sim::add_endpoint({.id = u"mic",
                       .lists = {{.effects = {sim::effect(AGC, true)}},
                                 {.category = AudioCategory_Communications,
                                  .effects = {sim::effect(AEC, true), sim::effect(NS, true)}},
                                 {.category = AudioCategory_Speech, .effects = {sim::effect(NS, false, TRUE)}},
                                 {.raw = true, .effects = {sim::effect(AGC, false)}}},
                       .refused_categories = {AudioCategory_Media},
                       .category_refusal = AUDCLNT_E_UNSUPPORTED_FORMAT});
    // This endpoint has only a default list and refuses any raw-mode request with E_INVALIDARG.
    sim::add_endpoint({.id = u"no raw", .lists = {{.effects = {sim::effect(AGC, true)}}}, .raw_refusal = E_INVALIDARG});
    auto props = [](AUDIO_STREAM_CATEGORY category, bool raw) {
        // 16 is cbSize, the size of AudioClientProperties. The second field, FALSE, leaves
        // bIsOffload off.
        return AudioClientProperties{16, FALSE, category,
                                     raw ? AUDCLNT_STREAMOPTIONS_RAW : AUDCLNT_STREAMOPTIONS_NONE};
    };
    using List = std::vector<std::pair<GUID, UINT32>>;
    const struct {
        std::u16string id;
        std::optional<AudioClientProperties> properties;
        HRESULT result;
        List effects;
    } cases[] = {
        {u"mic", std::nullopt, S_OK, {{AGC, 1}}},
        {u"mic", props(AudioCategory_Other, false), S_OK, {{AGC, 1}}},
        {u"mic", props(AudioCategory_Communications, false), S_OK, {{AEC, 1}, {NS, 1}}},
        {u"mic", props(AudioCategory_Speech, false), S_OK, {{NS, 0}}},
        {u"mic", props(AudioCategory_GameChat, false), S_OK, {{AGC, 1}}},
        {u"mic", props(AudioCategory_Communications, true), S_OK, {{AGC, 0}}},
        // A refused set-up leaves the client as it was: category Other, no raw mode.
        {u"mic", props(AudioCategory_Media, false), AUDCLNT_E_UNSUPPORTED_FORMAT, {{AGC, 1}}},
        {u"no raw", props(AudioCategory_Communications, true), E_INVALIDARG, {{AGC, 1}}},
    };
    for (const auto& c : cases) {
        // Each case opens its own device, client and manager. They are released when the returned
        // Stream is built, so the cases do not share state.
        auto s = stream(c.id, c.properties);
        EXPECT_EQ(s.properties, c.result);
        EXPECT_EQ(s.effects, c.effects);
    }
}

// Records the notifications an endpoint notification client gets, and their threads.
class EndpointClient final : public IMMNotificationClient {
public:
    // Hands out no interface at all.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the stack object the test owns. A registration that holds the
    // client raises it to 2.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    // Never deletes: the object lives on the test's stack and the count is only checked.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        // The state is printed as its decimal value, so DEVICE_STATE_UNPLUGGED reads "state 8" and
        // DEVICE_STATE_DISABLED reads "state 2".
        return note("state " + std::to_string(state), id);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return note("added", id); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return note("removed", id); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        // Records which flow and role changed. The ID goes into notes through note.
        defaults.push_back({flow, role});
        return note("default", id);
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        // Keeps the changed key so that tests can check its fmtid and pid.
        keys.push_back(key);
        return note("property", id);
    }

    // Atomic because AddRef and Release may run on a sim thread.
    std::atomic<int> references{1};
    // One entry per notification, "<what> <id>", in the order received. Tests read it only after
    // sim::wait_for_deliveries has returned.
    std::vector<std::string> notes;
    std::vector<PROPERTYKEY> keys; // of the property changes
    // The calling thread of each note, kept in parallel with notes.
    std::vector<std::thread::id> threads;
    std::vector<std::pair<EDataFlow, ERole>> defaults;

private:
    HRESULT note(std::string what, LPCWSTR id) {
        // A null ID, as OnDefaultDeviceChanged sends when a role has no endpoint, is recorded as
        // "null".
        std::u16string text(id != nullptr ? id : u"null");
        // Each UTF-16 unit is narrowed to one char, so the notes compare against plain ASCII IDs.
        notes.push_back(what + " " + std::string(text.begin(), text.end()));
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
};

TEST_F(SimEndpoints, AnEndpointThatGoesAwayIsReportedFromASimThreadAndItsObjectsFail) {
    sim::add_endpoint({.id = u"usb", .lists = {{.effects = {sim::effect(AGC, true)}}}});
    sim::add_endpoint({.id = u"dock", .lists = {{.effects = {sim::effect(AGC, true)}}}});
    EndpointClient watcher;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&watcher), S_OK);
    // With the sim's default reference setting, the registration holds one reference on the
    // client.
    EXPECT_EQ(watcher.references, 2);

    // Opens a client and an effects manager on the endpoint. ASSERT inside the lambda only returns
    // from the lambda, and the test body carries on.
    auto open = [&](std::u16string id, ComPtr<IAudioClient2>& client, ComPtr<IAudioEffectsManager>& manager) {
        ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(id.c_str(), device.put()), S_OK);
        ASSERT_EQ(device->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
        ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &format, nullptr), S_OK);
        ASSERT_EQ(client->GetService(IID_MANAGER, manager.put_void()), S_OK);
    };
    ComPtr<IAudioClient2> usb_client, dock_client;
    ComPtr<IAudioEffectsManager> usb_manager, dock_manager;
    open(u"usb", usb_client, usb_manager);
    open(u"dock", dock_client, dock_manager);

    sim::set_endpoint_state(u"usb", DEVICE_STATE_UNPLUGGED);
    // Waiting between the two changes fixes their order in watcher.notes.
    ASSERT_TRUE(sim::wait_for_deliveries()); // each change has a sim thread of its own: no order among them
    sim::remove_endpoint(u"dock");
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_THAT(watcher.notes, ElementsAre("state 8 usb", "removed dock"));
    // Every callback ran on a thread other than the test's.
    for (auto thread : watcher.threads) EXPECT_NE(thread, std::this_thread::get_id());

    // Both managers fail: the one on the unplugged endpoint and the one on the removed endpoint.
    for (auto* manager : {usb_manager.get(), dock_manager.get()}) {
        CoTaskMemPtr<AUDIO_EFFECT> effects;
        UINT32 count = 0;
        EXPECT_EQ(manager->GetAudioEffects(effects.put(), &count), AUDCLNT_E_DEVICE_INVALIDATED);
    }
    AudioClientProperties properties{16, FALSE, AudioCategory_Other, AUDCLNT_STREAMOPTIONS_NONE};
    EXPECT_EQ(usb_client->SetClientProperties(&properties), AUDCLNT_E_DEVICE_INVALIDATED);

    // Plugged in again, the endpoint works for new objects; the old ones stay invalid.
    sim::set_endpoint_state(u"usb", DEVICE_STATE_ACTIVE);
    // Delivered before the next change, whose sim thread would otherwise note it at the same time.
    ASSERT_TRUE(sim::wait_for_deliveries());
    // These objects are opened after the endpoint became active again.
    ComPtr<IAudioClient2> fresh_client;
    ComPtr<IAudioEffectsManager> fresh_manager;
    open(u"usb", fresh_client, fresh_manager);
    CoTaskMemPtr<AUDIO_EFFECT> effects;
    UINT32 count = 0;
    EXPECT_EQ(fresh_manager->GetAudioEffects(effects.put(), &count), S_OK);
    // Releases the fresh list before put() is used again.
    effects.reset();
    EXPECT_EQ(usb_manager->GetAudioEffects(effects.put(), &count), AUDCLNT_E_DEVICE_INVALIDATED);

    ComPtr<IMMDevice> gone;
    // A removed endpoint can no longer be looked up at all.
    EXPECT_EQ(enumerator->GetDevice(u"dock", gone.put()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // Unlike removal, a disabled endpoint can still be found. It reports its state, but activation
    // fails.
    sim::set_endpoint_state(u"usb", DEVICE_STATE_DISABLED);
    ComPtr<IMMDevice> disabled;
    ASSERT_EQ(enumerator->GetDevice(u"usb", disabled.put()), S_OK);
    DWORD state = 0;
    EXPECT_EQ(disabled->GetState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_DISABLED);
    ComPtr<IAudioClient2> refused;
    EXPECT_EQ(disabled->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, refused.put_void()), AUDCLNT_E_DEVICE_INVALIDATED);

    // While the client is registered, the ledger reports the registration as not undone.
    EXPECT_THAT(sim::ledger_problems(), HasSubstr("registration not undone: endpoint notification client on enumerator#1"));
    // Lets the notification for the disabled state land before the client is unregistered.
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&watcher), S_OK);
    // A second unregistration finds nothing to remove.
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&watcher), E_NOTFOUND); // documented
    // Unregistering gave back the reference the registration held.
    EXPECT_EQ(watcher.references, 1);
    EXPECT_THAT(sim::ledger_problems(), testing::Not(HasSubstr("registration")));
}

TEST_F(SimEndpoints, NotificationsAboutOtherEndpointsReachEveryClient) {
    EndpointClient watcher;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&watcher), S_OK);
    // Sends a sequence of notifications about the endpoint "new" and a property change on "mic".
    // The sequence is shown by the expected notes.
    sim::notify_about_other_endpoints(u"new", u"mic");
    ASSERT_TRUE(sim::wait_for_deliveries());
    // One delivery each: a state change to 2, removal, addition, three default changes, and the
    // property change.
    EXPECT_THAT(watcher.notes, ElementsAre("state 2 new", "removed new", "added new", "default new", "default new",
                                           "default new", "property mic"));
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&watcher), S_OK);
}

// The value of a key as the endpoint's property store hands it out, in words,
// after PropVariantClear has taken it back.
std::string value_of(IMMDeviceEnumerator& enumerator, const char16_t* id, const PROPERTYKEY& key) {
    // Reads one property of the endpoint, describes it as "<type> <value>", and clears the
    // variant, checking that the clear leaves it VT_EMPTY.
    ComPtr<IMMDevice> device;
    EXPECT_EQ(enumerator.GetDevice(id, device.put()), S_OK);
    ComPtr<IPropertyStore> properties;
    EXPECT_EQ(device->OpenPropertyStore(STGM_READ, properties.put()), S_OK);
    PROPVARIANT value;
    EXPECT_EQ(properties->GetValue(key, &value), S_OK);
    std::string text;
    switch (value.vt) {
    case VT_EMPTY: text = "empty"; break;
    case VT_UI4: text = "ui4 " + std::to_string(value.ulVal); break;
    case VT_I4: text = "i4 " + std::to_string(value.lVal); break;
    // VT_BOOL is printed as its raw number, so VARIANT_TRUE reads "bool -1".
    case VT_BOOL: text = "bool " + std::to_string(value.boolVal); break;
    // The text is narrowed one unit per char, the same way EndpointClient::note does it.
    case VT_LPWSTR: text = "text " + std::string(value.pwszVal, value.pwszVal + std::u16string_view(value.pwszVal).size()); break;
    // Any other type is reported only by its vt number.
    default: text = "vt " + std::to_string(value.vt);
    }
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    return text;
}

// Endpoints that are not active are listed where the mask asks for their
// state, in the system's order; their properties read as an active one's
// (Windows lets a disabled endpoint's be read), GetState tells their state,
// and activating an audio client on them fails as IMMDevice::Activate
// documents for a device that is not there.
TEST_F(SimEndpoints, EndpointsNotActiveAreListedAndReadButNotActivated) {
    namespace published = audio_model::published;
    // Added in this order; the mask below checks that the listing keeps it.
    sim::add_endpoint({.id = u"webcam", .name = u"Webcam", .form_factor = audio_model::unsigned_value(4),
                       .state = DEVICE_STATE_DISABLED});
    sim::add_endpoint({.id = u"mic", .name = u"Mic"});
    sim::add_endpoint({.id = u"gone", .name = u"Gone", .state = DEVICE_STATE_NOTPRESENT});
    sim::add_endpoint({.id = u"jack", .name = u"Jack", .form_factor = audio_model::unsigned_value(5),
                       .state = DEVICE_STATE_UNPLUGGED});
    // "gone" is not present and its state is not in the mask, so it is left out.
    EXPECT_THAT(listed(eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED),
                ElementsAre(u"webcam", u"mic", u"jack"));

    const struct {
        const char16_t* id;
        DWORD state;
        std::string name, form_factor;
        HRESULT activation;
    } cases[] = {
        {u"webcam", DEVICE_STATE_DISABLED, "text Webcam", "ui4 4", AUDCLNT_E_DEVICE_INVALIDATED},
        {u"jack", DEVICE_STATE_UNPLUGGED, "text Jack", "ui4 5", AUDCLNT_E_DEVICE_INVALIDATED},
        {u"mic", DEVICE_STATE_ACTIVE, "text Mic", "empty", S_OK},
    };
    for (const auto& c : cases) {
        // Tags failures with the ID's length, which differs per case: 6 for webcam, 4 for jack, 3
        // for mic.
        SCOPED_TRACE(std::u16string_view(c.id).size());
        ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(c.id, device.put()), S_OK);
        DWORD state = 0;
        EXPECT_EQ(device->GetState(&state), S_OK);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(value_of(*enumerator.get(), c.id, FRIENDLY_NAME), c.name);
        // mic had no form factor scripted, so it reads "empty".
        EXPECT_EQ(value_of(*enumerator.get(), c.id, published::PKEY_AudioEndpoint_FormFactor), c.form_factor);
        ComPtr<IAudioClient2> client;
        EXPECT_EQ(device->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, client.put_void()), c.activation);
        // The client pointer is set only when activation succeeds.
        EXPECT_EQ(client.get() != nullptr, c.activation == S_OK);
    }
}

// GetMixFormat hands out the scripted bytes, whatever their format: plain
// PCM, plain float, or extensible with any subformat.
TEST_F(SimEndpoints, GetMixFormatHandsOutEachScriptedFormat) {
    // Copies the struct's sizeof bytes as they lie in memory, so the expected bytes include every
    // field.
    const auto bytes = [](const auto& format) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(&format);
        return sim::FormatBytes(first, first + sizeof format);
    };
    WAVEFORMATEXTENSIBLE extensible{};
    // Six channels of 16 bits give a block align of 12 and 22050 × 12 bytes per second. cbSize 22
    // covers the extensible fields.
    extensible.Format = WAVEFORMATEX{WAVE_FORMAT_EXTENSIBLE, 6, 22050, 22050 * 12, 12, 16, 22};
    extensible.Samples.wValidBitsPerSample = 16;
    // Six bits set, one per channel.
    extensible.dwChannelMask = 0x3F;
    extensible.SubFormat = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}; // no subformat Windows names
    const sim::FormatBytes formats[] = {
        bytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0}),
        bytes(WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0}),
        bytes(extensible),
    };
    // Each format gets a fresh system. The ID is reused, so every iteration must end in restart.
    for (const auto& format : formats) {
        SCOPED_TRACE(format.size());
        sim::add_endpoint({.id = u"mic", .mix_format = format});
        ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(u"mic", device.put()), S_OK);
        ComPtr<IAudioClient2> client;
        ASSERT_EQ(device->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        CoTaskMemPtr<WAVEFORMATEX> mix;
        // The sim hands out a CoTaskMem copy, which CoTaskMemPtr frees.
        ASSERT_EQ(client->GetMixFormat(mix.put()), S_OK);
        const auto* first = reinterpret_cast<const std::uint8_t*>(mix.get());
        // Compares the header plus cbSize bytes: 18 for both plain formats, 18 + 22 = 40 for the
        // extensible one.
        EXPECT_EQ(sim::FormatBytes(first, first + sizeof(WAVEFORMATEX) + mix.get()->cbSize), format);
        // Everything is released before restart, which expects a clean ledger.
        mix.reset();
        client.reset();
        device.reset();
        restart();
    }
}

// The endpoint's facts (published keys: the instruments' copy) come as scripted, of every type.
TEST(SimFacts, ComeAsScriptedOfEveryTypeAndClearCleanly) {
    namespace published = audio_model::published;
    // Each value the sim can script, with the text that value_of should make of it.
    const struct {
        audio_model::PropertyValue value;
        std::string read;
    } cases[] = {
        {{}, "empty"},
        {audio_model::unsigned_value(0xFFFFFFFFu), "ui4 4294967295"},
        {audio_model::signed_value(-7), "i4 -7"},
        {audio_model::boolean_value(true), "bool -1"},
        {audio_model::boolean_value(false), "bool 0"},
        {{.type = VT_BOOL, .number = 1}, "bool 1"},
        {audio_model::text_value(u"yes"), "text yes"},
    };
    // For each key, the pid chooses which field carries the case's value. The other two fields get
    // 9.
    for (const PROPERTYKEY& key : {published::PKEY_AudioEndpoint_FormFactor, published::PKEY_AudioEndpoint_Disable_SysFx,
                                   published::PKEY_Devices_AudioDevice_RawProcessingSupported}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.read + " for pid " + std::to_string(key.pid));
            // A plain TEST has no fixture, so each run resets the sim and starts COM itself.
            sim::reset();
            sim::add_endpoint({.id = u"mic",
                               .form_factor = key.pid == 0 ? c.value : audio_model::unsigned_value(9),
                               .disable_sysfx = key.pid == 5 ? c.value : audio_model::unsigned_value(9),
                               .raw_processing_supported = key.pid == 2 ? c.value : audio_model::unsigned_value(9)});
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            {
                // Scoped so that the enumerator is released before CoUninitialize and the ledger
                // check.
                ComPtr<IMMDeviceEnumerator> own;
                ASSERT_EQ(CoCreateInstance(CLSID_ENUMERATOR, nullptr, CLSCTX_ALL, IID_ENUMERATOR, own.put_void()), S_OK);
                EXPECT_EQ(value_of(*own.get(), u"mic", key), c.read);
            }
            CoUninitialize();
            EXPECT_EQ(sim::ledger_problems(), "");
        }
    }
    // Only the last run's read remains: the final key with "text yes", numbered from #1 again
    // after the last reset.
    EXPECT_THAT(sim::trace_lines_of({"GetValue"}),
                ElementsAre("properties#1 IPropertyStore::GetValue(key=PKEY_Devices_AudioDevice_RawProcessingSupported "
                            "-> propvariant#1) -> 0x00000000"));
    // Leaves no endpoints behind for later cases.
    sim::reset();
}

TEST_F(SimEndpoints, APropertyChangeAndANewEndpointReachEveryClientFromASimThread) {
    namespace published = audio_model::published;
    sim::add_endpoint({.id = u"mic", .name = u"Mic", .form_factor = audio_model::unsigned_value(4)});
    EndpointClient watcher;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&watcher), S_OK);

    // Each change is waited for before the next one, so notes arrive in the order of the changes.
    sim::change_property(u"mic", published::PKEY_AudioEndpoint_FormFactor, audio_model::unsigned_value(5));
    ASSERT_TRUE(sim::wait_for_deliveries());
    sim::change_property(u"mic", FRIENDLY_NAME, audio_model::text_value(u"Renamed"));
    ASSERT_TRUE(sim::wait_for_deliveries());
    sim::connect_endpoint({.id = u"usb"});
    ASSERT_TRUE(sim::wait_for_deliveries());

    EXPECT_THAT(watcher.notes, ElementsAre("property mic", "property mic", "added usb"));
    // One key per property change, in the same order.
    ASSERT_EQ(watcher.keys.size(), 2u);
    EXPECT_EQ(watcher.keys[0].fmtid, published::PKEY_AudioEndpoint_FormFactor.fmtid);
    EXPECT_EQ(watcher.keys[0].pid, 0u);
    EXPECT_EQ(watcher.keys[1].fmtid, FRIENDLY_NAME.fmtid);
    EXPECT_EQ(watcher.keys[1].pid, 14u);
    for (const auto thread : watcher.threads) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(value_of(*enumerator.get(), u"mic", published::PKEY_AudioEndpoint_FormFactor), "ui4 5");
    EXPECT_EQ(value_of(*enumerator.get(), u"mic", FRIENDLY_NAME), "text Renamed");
    // connect_endpoint adds the new endpoint after mic, both active.
    EXPECT_EQ(listed(eCapture, DEVICE_STATE_ACTIVE), (std::vector<std::u16string>{u"mic", u"usb"}));
    // A pid the endpoint does not know is refused with an exception, not a notification.
    EXPECT_THROW(sim::change_property(u"mic", {FRIENDLY_NAME.fmtid, 99}, audio_model::unsigned_value(1)),
                 std::invalid_argument);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&watcher), S_OK);
}

// Windows does not say whether a registration holds a reference on its client: either way works.
TEST_F(SimEndpoints, RegistrationsHoldAReferenceOnTheirClientOrNotAsSet) {
    const struct {
        // The sim's setting for whether a registration holds a reference.
        audio_model::ClientReferences setting;
        // Expected count while registered: 2 when held, 1 when not.
        int while_registered;
    } settings[] = {{audio_model::ClientReferences::Held, 2}, {audio_model::ClientReferences::NotHeld, 1}};
    for (const auto& s : settings) {
        // Set before registering, since the count is checked right after registration.
        sim::set_client_references(s.setting);
        EndpointClient watcher;
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&watcher), S_OK);
        EXPECT_EQ(watcher.references, s.while_registered);
        EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&watcher), S_OK);
        // In both settings, unregistration leaves only the test's own reference.
        EXPECT_EQ(watcher.references, 1);
    }
}

// The capture default of each role, by the IDs GetDefaultAudioEndpoint answers ("" for none).
std::vector<std::string> capture_defaults(IMMDeviceEnumerator& enumerator) {
    // Asks each capture role in turn: console, multimedia, communications.
    std::vector<std::string> ids;
    for (const ERole role : {eConsole, eMultimedia, eCommunications}) {
        ComPtr<IMMDevice> device;
        const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eCapture, role, device.put());
        // A role with no endpoint becomes "". This is the same HRESULT as E_NOTFOUND.
        if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
            ids.push_back("");
            continue;
        }
        EXPECT_EQ(hr, S_OK);
        CoTaskMemPtr<WCHAR> id;
        EXPECT_EQ(device->GetId(id.put()), S_OK);
        const std::u16string text(id.get());
        // Narrowed unit by unit, to compare against plain IDs.
        ids.emplace_back(text.begin(), text.end());
    }
    return ids;
}

TEST_F(SimEndpoints, ACaptureDefaultMovesToAnEndpointOrToNoneAndEveryClientHearsOfIt) {
    const struct {
        const char* name;
        ERole role;
        // nullopt leaves the role with no endpoint.
        std::optional<std::u16string_view> to;
        std::vector<std::string> defaults; // console, multimedia, communications
        std::string note;
    } cases[] = {
        {"communications to the headset", eCommunications, u"headset", {"array", "array", "headset"}, "default headset"},
        {"console to the headset", eConsole, u"headset", {"headset", "array", "array"}, "default headset"},
        {"multimedia to none", eMultimedia, std::nullopt, {"array", "", "array"}, "default null"},
        {"to the one that has it", eConsole, u"array", {"array", "array", "array"}, "default array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new system. The enumerator is replaced, so fresh must be taken after
        // this call.
        restart();
        IMMDeviceEnumerator* fresh = enumerator.get();
        sim::add_endpoint({.id = u"array", .default_for = {eConsole, eMultimedia, eCommunications}});
        sim::add_endpoint({.id = u"headset"});
        EndpointClient first, second;
        ASSERT_EQ(fresh->RegisterEndpointNotificationCallback(&first), S_OK);
        ASSERT_EQ(fresh->RegisterEndpointNotificationCallback(&second), S_OK);
        // Only the named capture role changes. The other two stay on "array".
        sim::set_default(c.role, c.to);
        ASSERT_TRUE(sim::wait_for_deliveries());
        for (EndpointClient* client : {&first, &second}) {
            EXPECT_THAT(client->notes, ElementsAre(c.note));
            // Exactly one change, for the capture flow and the role of the case.
            EXPECT_THAT(client->defaults, ElementsAre(std::pair{eCapture, c.role}));
            EXPECT_NE(client->threads.at(0), std::this_thread::get_id());
        }
        EXPECT_EQ(capture_defaults(*fresh), c.defaults);
        EXPECT_EQ(fresh->UnregisterEndpointNotificationCallback(&first), S_OK);
        EXPECT_EQ(fresh->UnregisterEndpointNotificationCallback(&second), S_OK);
    }
    // An ID that names no endpoint is refused with an exception.
    EXPECT_THROW(sim::set_default(eConsole, u"nowhere"), std::invalid_argument);
}

// OnDefaultDeviceChanged: "If the user has removed or disabled the default device for a
// particular role, and no other device is available to assume that role, then [the ID] is NULL."
TEST_F(SimEndpoints, ADefaultEndpointThatGoesAwayTakesItsRolesAndClientsHearOfNoDefault) {
    const struct {
        const char* name;
        // Captureless lambdas, so they convert to a plain function pointer.
        void (*go)();
        std::vector<std::string> notes;
    } cases[] = {
        {"removed", [] { sim::remove_endpoint(u"array"); }, {"removed array", "default null", "default null"}},
        {"disabled", [] { sim::set_endpoint_state(u"array", DEVICE_STATE_DISABLED); },
         {"state 2 array", "default null", "default null"}},
        {"invalidated", [] { sim::invalidate_endpoint(u"array"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        IMMDeviceEnumerator* fresh = enumerator.get();
        // array holds two roles and headset holds the third, so only array's two roles can lose
        // their endpoint.
        sim::add_endpoint({.id = u"array", .default_for = {eConsole, eCommunications}});
        sim::add_endpoint({.id = u"headset", .default_for = {eMultimedia}});
        EndpointClient watcher;
        ASSERT_EQ(fresh->RegisterEndpointNotificationCallback(&watcher), S_OK);
        c.go();
        ASSERT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(watcher.notes, c.notes);
        // The default notes come for array's roles, console then communications.
        if (!c.notes.empty()) {
            EXPECT_THAT(watcher.defaults, ElementsAre(std::pair{eCapture, eConsole}, std::pair{eCapture, eCommunications}));
        }
        // Back again, it is no longer the default.
        if (std::string(c.name) == "disabled") sim::set_endpoint_state(u"array", DEVICE_STATE_ACTIVE);
        // True only for the invalidated case, where array keeps its roles.
        const bool kept = c.notes.empty();
        EXPECT_EQ(capture_defaults(*fresh),
                  (std::vector<std::string>{kept ? "array" : "", "headset", kept ? "array" : ""}));
        // Lets the state change from re-enabling land before the client is unregistered.
        ASSERT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(fresh->UnregisterEndpointNotificationCallback(&watcher), S_OK);
    }
}

TEST_F(SimEndpoints, AnInvalidatedEndpointStaysActiveWhileItsEarlierObjectsFailAndNewOnesWork) {
    sim::add_endpoint({.id = u"usb", .lists = {{.effects = {sim::effect(AGC, true)}}}});
    // Same steps as in the earlier test, bound to "usb".
    auto open = [&](ComPtr<IAudioClient2>& client, ComPtr<IAudioEffectsManager>& manager) {
        ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(u"usb", device.put()), S_OK);
        ASSERT_EQ(device->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
        ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &format, nullptr), S_OK);
        ASSERT_EQ(client->GetService(IID_MANAGER, manager.put_void()), S_OK);
    };
    ComPtr<IAudioClient2> client;
    ComPtr<IAudioEffectsManager> manager;
    open(client, manager);
    // Invalidation leaves the endpoint active. Only the objects opened before it fail.
    sim::invalidate_endpoint(u"usb");
    ASSERT_TRUE(sim::wait_for_deliveries());

    CoTaskMemPtr<AUDIO_EFFECT> effects;
    UINT32 count = 0;
    EXPECT_EQ(manager->GetAudioEffects(effects.put(), &count), AUDCLNT_E_DEVICE_INVALIDATED);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDevice(u"usb", device.put()), S_OK);
    DWORD state = 0;
    EXPECT_EQ(device->GetState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_ACTIVE);
    // It is still listed as the only active capture endpoint.
    EXPECT_EQ(listed(eCapture, DEVICE_STATE_ACTIVE).size(), 1u);

    ComPtr<IAudioClient2> fresh_client;
    ComPtr<IAudioEffectsManager> fresh_manager;
    open(fresh_client, fresh_manager);
    // A new manager gets the scripted list with its one entry.
    EXPECT_EQ(fresh_manager->GetAudioEffects(effects.put(), &count), S_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(SimEndpoints, TheDemoCommunicationsDefaultMovesToTheHeadsetOnceTwoSecondsAfterAListenerAsks) {
    // Installs the sim's built-in demo system. Its two microphone IDs are given as sim constants.
    sim::install_demo_system();
    const std::string array(sim::DEMO_ARRAY_MICROPHONE), headset(sim::DEMO_HEADSET_MICROPHONE);
    // Without a registered client, asking moves nothing.
    EXPECT_EQ(capture_defaults(*enumerator.get()), (std::vector<std::string>{array, array, array}));
    // Makes sure that the query without a client scheduled nothing.
    ASSERT_TRUE(sim::wait_for_deliveries());
    EndpointClient watcher;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&watcher), S_OK);
    // The clock starts just before the query that a registered listener makes.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(capture_defaults(*enumerator.get()), (std::vector<std::string>{array, array, array}));
    ASSERT_TRUE(sim::wait_for_deliveries());
    // The move comes at least two seconds after the query.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_THAT(watcher.notes, ElementsAre("default " + headset));
    EXPECT_THAT(watcher.defaults, ElementsAre(std::pair{eCapture, eCommunications}));
    // Only the communications role moved to the headset.
    EXPECT_EQ(capture_defaults(*enumerator.get()), (std::vector<std::string>{array, array, headset}));
    // Once per process: the headset's default asked again moves nothing more.
    ASSERT_TRUE(sim::wait_for_deliveries());
    // The later query scheduled no second move.
    EXPECT_EQ(watcher.notes.size(), 1u);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&watcher), S_OK);
}

} // namespace
