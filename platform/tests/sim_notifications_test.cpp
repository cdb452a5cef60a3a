// Effects notification clients: registered with a reference, called from sim
// threads on changes and bursts, released when unregistered; the demo's
// change while watched.
#include <platform/com.hpp>
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using platform::ComPtr;
using platform::CoTaskMemPtr;
using testing::HasSubstr;

constexpr GUID CLSID_ENUMERATOR = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID IID_ENUMERATOR = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID IID_CLIENT2 = {0x726778CD, 0xF60A, 0x4EDA, {0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA}};
constexpr GUID IID_MANAGER = {0x4460B3AE, 0x4B44, 0x4527, {0x86, 0x76, 0x75, 0x48, 0xA8, 0xAC, 0xD2, 0x60}};
// AEC and AGC serve as effect ids in the scripted endpoint lists and in the pairs that effects()
// returns.
constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AGC = {0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};

// Counts its calls and signals an event from each, as a watch does.
class EffectsClient final : public IAudioEffectsChangedNotificationClient {
public:
    // A null handle means the client only counts its calls.
    explicit EffectsClient(HANDLE changed = nullptr) : changed_(changed) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release only count and never delete, because instances live on the test's stack.
    // The count starts at 1 for that owner, so one registration shows up as 2.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() override {
        // Calls arrive on sim threads, so the counter is atomic and the thread set is guarded by
        // the mutex.
        ++calls;
        {
            std::scoped_lock lock(mutex_);
            threads.insert(std::this_thread::get_id());
        }
        // Signaling on every call wakes a waiting thread. An auto-reset event may fold several
        // calls into one wake.
        if (changed_) SetEvent(changed_);
        return S_OK;
    }

    std::atomic<int> references{1};
    std::atomic<int> calls{0};
    // Read by the test only after wait_for_deliveries, when no call is running.
    std::set<std::thread::id> threads;

private:
    HANDLE changed_;
    std::mutex mutex_;
};

class SimNotifications : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    // Every case ends with everything released, freed and unregistered.
    void TearDown() override {
        // The manager and client are released before CoUninitialize so that the ledger check below
        // finds nothing still held.
        manager.reset();
        client.reset();
        CoUninitialize();
        EXPECT_EQ(sim::ledger_problems(), "");
        sim::reset();
    }

    void open(std::u16string id, AUDIO_STREAM_CATEGORY category = AudioCategory_Other) {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ASSERT_EQ(CoCreateInstance(CLSID_ENUMERATOR, nullptr, CLSCTX_ALL, IID_ENUMERATOR, enumerator.put_void()), S_OK);
        ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(id.c_str(), device.put()), S_OK);
        ASSERT_EQ(device->Activate(IID_CLIENT2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        // Size 16, not offloaded, the given category and no stream options. The category is set
        // before Initialize, which the audio client requires.
        AudioClientProperties properties{16, FALSE, category, AUDCLNT_STREAMOPTIONS_NONE};
        ASSERT_EQ(client->SetClientProperties(&properties), S_OK);
        // Two channels of 16-bit PCM at 48000 Hz: block align 2 × 2 = 4 bytes, and 48000 × 4 =
        // 192000 bytes per second.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        // Shared mode with a buffer duration of 1000000 in 100-ns units, i.e. 100 ms. The manager
        // is only asked for once the client is initialized.
        ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &format, nullptr), S_OK);
        ASSERT_EQ(client->GetService(IID_MANAGER, manager.put_void()), S_OK);
    }

    std::vector<std::pair<GUID, UINT32>> effects() {
        // CoTaskMemPtr frees the array that GetAudioEffects allocates. With no effects the count
        // stays 0 and the list is empty.
        CoTaskMemPtr<AUDIO_EFFECT> array;
        UINT32 count = 0;
        EXPECT_EQ(manager->GetAudioEffects(array.put(), &count), S_OK);
        std::vector<std::pair<GUID, UINT32>> list;
        // Each effect becomes its id and its state as a number, so a scripted effect set true
        // reads back as 1.
        for (UINT32 i = 0; i < count; ++i)
            list.emplace_back(array.get()[i].id, static_cast<UINT32>(array.get()[i].state));
        return list;
    }

    ComPtr<IAudioClient2> client;
    ComPtr<IAudioEffectsManager> manager;
};

TEST_F(SimNotifications, AChangeReachesEveryRegisteredClientOnASimThreadAndTheNewListIsRead) {
    sim::add_endpoint({.id = u"mic", .lists = {{.effects = {sim::effect(AEC, false)}}}});
    sim::add_endpoint({.id = u"other", .lists = {{.effects = {sim::effect(AEC, false)}}}});
    open(u"mic");
    EffectsClient first, second;
    ASSERT_EQ(manager->RegisterAudioEffectsChangedNotificationCallback(&first), S_OK);
    ASSERT_EQ(manager->RegisterAudioEffectsChangedNotificationCallback(&second), S_OK);
    // One registration takes one reference.
    EXPECT_EQ(first.references, 2);
    // The two clients count as separate registrations.
    EXPECT_EQ(sim::effects_registrations(), 2);

    sim::change_endpoint(u"mic", [](audio_model::Endpoint& e) {
        e.lists[0].effects = {sim::effect(AEC, true), sim::effect(AGC, true)};
    });
    // Three notifications for the other endpoint reach none of the mic's clients, so each call
    // count below stays at 1 from the single change.
    sim::notify_effects_changed(u"other", 3); // another endpoint's clients only
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    // Delivery runs off the test thread.
    EXPECT_EQ(first.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(effects(), (std::vector<std::pair<GUID, UINT32>>{{AEC, 1}, {AGC, 1}}));

    // Without notify the list changes silently.
    sim::change_endpoint(u"mic", [](audio_model::Endpoint& e) { e.lists[0].effects.clear(); }, false);
    // Waiting here shows that no call was pending from the silent change.
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(effects().empty());

    EXPECT_EQ(manager->UnregisterAudioEffectsChangedNotificationCallback(&first), S_OK);
    EXPECT_EQ(first.references, 1);
    // With second still registered, the ledger still reports an undone registration.
    EXPECT_THAT(sim::ledger_problems(), HasSubstr("registration not undone: effects notification client on manager#1\n"));
    // A client no longer registered fails and gives back no reference.
    EXPECT_EQ(manager->UnregisterAudioEffectsChangedNotificationCallback(&first), E_INVALIDARG);
    EXPECT_EQ(manager->UnregisterAudioEffectsChangedNotificationCallback(&second), S_OK);
    // With no client left, the notification reaches nobody, so the sum stays 1 + 1.
    sim::notify_effects_changed(u"mic");
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(first.calls + second.calls, 2);
}

TEST_F(SimNotifications, TenThousandNotificationsKeepTheTraceAndLedgerExact) {
    sim::add_endpoint({.id = u"mic", .lists = {{.effects = {sim::effect(AEC, true)}}}});
    open(u"mic");
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EffectsClient watcher(changed);
    ASSERT_EQ(manager->RegisterAudioEffectsChangedNotificationCallback(&watcher), S_OK);
    // Clearing the trace makes the counts below cover only the bursts and the reads.
    sim::clear_trace();

    // Two bursts from two sim threads, while this thread waits on the event and reads.
    sim::notify_effects_changed(u"mic", 5000);
    sim::notify_effects_changed(u"mic", 5000);
    int wakes = 0;
    // The loop ends when the event stays unset for 2 s, or once all 10000 calls are in and nothing
    // is pending. Each wake reads the list while deliveries continue.
    while (WaitForSingleObject(changed, 2000) == WAIT_OBJECT_0) {
        ++wakes;
        CoTaskMemPtr<AUDIO_EFFECT> array;
        UINT32 count = 0;
        ASSERT_EQ(manager->GetAudioEffects(array.put(), &count), S_OK);
        // A zero timeout only polls whether deliveries are done, without blocking.
        if (watcher.calls == 10000 && sim::wait_for_deliveries(std::chrono::milliseconds(0))) break;
    }
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(watcher.calls, 10000);
    EXPECT_GE(wakes, 1);
    // An auto-reset event set many times before a wait wakes it once, so wakes can be far fewer
    // than calls.
    EXPECT_LE(wakes, 10000); // bursts coalesce in the auto-reset event
    EXPECT_EQ(sim::trace_lines_of({"SetEvent"}).size(), 10000u);
    // One read per wake, so the two trace counts match.
    EXPECT_EQ(sim::trace_lines_of({"GetAudioEffects"}).size(), static_cast<std::size_t>(wakes));

    EXPECT_EQ(manager->UnregisterAudioEffectsChangedNotificationCallback(&watcher), S_OK);
    EXPECT_TRUE(CloseHandle(changed));
    // Unregistering gave back the registration's reference.
    EXPECT_EQ(watcher.references, 1);
}

TEST_F(SimNotifications, UnregisterWaitsForACallInProgress) {
    sim::add_endpoint({.id = u"mic"});
    open(u"mic");
    // A client whose call takes a while: Unregister may not return before it does.
    struct SlowClient final : IAudioEffectsChangedNotificationClient {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Fixed counts: this client lives for the test's scope, so nothing needs counting.
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() override {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished = true;
            return S_OK;
        }
        std::atomic<bool> entered{false}, finished{false};
    } slow;
    ASSERT_EQ(manager->RegisterAudioEffectsChangedNotificationCallback(&slow), S_OK);
    sim::notify_effects_changed(u"mic");
    while (!slow.entered) std::this_thread::yield();
    EXPECT_EQ(manager->UnregisterAudioEffectsChangedNotificationCallback(&slow), S_OK);
    // finished is already set when Unregister returns, so Unregister waited out the 200 ms call.
    EXPECT_TRUE(slow.finished);
    ASSERT_TRUE(sim::wait_for_deliveries());
}

TEST_F(SimNotifications, TheDemoArrayMicrophoneChangesOneSecondAfterAClientRegisters) {
    sim::install_demo_system();
    std::string id(sim::DEMO_ARRAY_MICROPHONE);
    // Each byte of the id is widened to a char16_t.
    open(std::u16string(id.begin(), id.end()), AudioCategory_Communications);
    const auto before = effects();
    ASSERT_EQ(before.size(), 4u);
    // Entry 2 of the four is AGC, switched on.
    EXPECT_EQ(before[2], (std::pair<GUID, UINT32>{AGC, 1}));

    EffectsClient watcher;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(manager->RegisterAudioEffectsChangedNotificationCallback(&watcher), S_OK);
    ASSERT_TRUE(sim::wait_for_deliveries());
    // The change comes at least 1000 ms after registration, and wait_for_deliveries waits for it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(watcher.calls, 1);
    auto after = before;
    // Only AGC's state flips to 0; the rest of the list is unchanged.
    after[2].second = 0;
    EXPECT_EQ(effects(), after);
    EXPECT_EQ(manager->UnregisterAudioEffectsChangedNotificationCallback(&watcher), S_OK);
}

} // namespace
