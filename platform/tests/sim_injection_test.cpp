// Scripted outcomes hit the intended call, and error information is handed over as COM does.
#include <platform/com.hpp>
#include <sim/control.hpp>

#include <published_values.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::ComPtr;
using testing::ElementsAre;

class SimInjection : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // The endpoint's single list holds one effect built from IID_IUnknown and true; the
        // effect-array test below replaces this endpoint with its own per case.
        sim::add_endpoint({.id = u"mic", .lists = {{.effects = {sim::effect(published::IID_IUnknown, true)}}}});
        // The result is not checked, but the counting test relies on this call leaving the COM
        // initialization depth at 1.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    // Several tests end without CoUninitialize or with objects still held; resetting here keeps
    // that state from reaching the next test.
    void TearDown() override { sim::reset(); }

    // Each call walks enumerator, the "mic" device and Activate afresh, so each call yields a
    // separate client that tests can initialize independently; results along the way are not
    // checked.
    ComPtr<IAudioClient2> activate() {
        ComPtr<IMMDeviceEnumerator> enumerator;
        CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, published::IID_IMMDeviceEnumerator,
                         enumerator.put_void());
        ComPtr<IMMDevice> device;
        enumerator->GetDevice(u"mic", device.put());
        ComPtr<IAudioClient2> client;
        device->Activate(published::IID_IAudioClient2, CLSCTX_ALL, nullptr, client.put_void());
        return client;
    }

    // Mono 16-bit PCM at 48000 Hz: block align 2 is 1 channel times 2 bytes, and 96000 bytes per
    // second is 48000 times 2. The buffer duration 1000000 is in 100-ns units, that is 100 ms.
    // Taking IAudioClient lets an IAudioClient2 pass through the base-class conversion.
    static HRESULT initialize(IAudioClient* client) {
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
        return client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &format, nullptr);
    }
};

TEST_F(SimInjection, HitsOnlyTheChosenOccurrence) {
    // The last argument picks the occurrence: of the three Initialize calls below, only the second
    // returns the scripted error and the others succeed.
    sim::inject(sim::Call::Initialize, sim::fail(AUDCLNT_E_DEVICE_IN_USE), 2);
    auto first = activate();
    auto second = activate();
    auto third = activate();
    EXPECT_EQ(initialize(first.get()), S_OK);
    EXPECT_EQ(initialize(second.get()), AUDCLNT_E_DEVICE_IN_USE);
    EXPECT_EQ(initialize(third.get()), S_OK);
    // The failed call left its client uninitialized.
    ComPtr<IAudioEffectsManager> manager;
    // The scripted failure behaves like a real one: the client stays uninitialized, so GetService
    // refuses instead of only the returned code changing.
    EXPECT_EQ(second->GetService(published::IID_IAudioEffectsManager, manager.put_void()), AUDCLNT_E_NOT_INITIALIZED);
}

TEST_F(SimInjection, NullOutSucceedsWithoutAnInterface) {
    // With no occurrence given, the GetService call reports success but stores null in its
    // out-pointer.
    sim::inject(sim::Call::GetService, sim::null_out());
    auto client = activate();
    ASSERT_EQ(initialize(client.get()), S_OK);
    // The out-pointer starts non-null so the check below proves the call wrote null rather than
    // leaving the value alone.
    void* manager = &client; // any stale value
    EXPECT_EQ(client->GetService(published::IID_IAudioEffectsManager, &manager), S_OK);
    EXPECT_EQ(manager, nullptr);
}

TEST_F(SimInjection, EffectArrayEdgeCases) {
    // hr is the expected return of GetAudioEffects, array whether a non-null array comes back, and
    // count the count it writes.
    struct Case {
        std::u16string id;
        sim::Quirks quirks;
        std::optional<sim::Outcome> outcome;
        HRESULT hr;
        bool array;
        UINT32 count;
    };
    // "null" succeeds with no array yet a count of 3, and "fails with array" returns E_FAIL while
    // still handing over an array, which the owning pointer must free.
    const Case cases[] = {
        {u"none", {}, std::nullopt, S_OK, true, 0},
        {u"null", {.effects_null_array = true, .effects_count = 3}, std::nullopt, S_OK, false, 3},
        {u"fails", {}, sim::fail(E_FAIL), E_FAIL, false, 0},
        {u"fails with array", {.effects_array_on_failure = true}, sim::fail(E_FAIL), E_FAIL, true, 0},
    };
    for (const auto& c : cases) {
        // Narrows each char16_t to a char, which is enough because every case id here is ASCII.
        SCOPED_TRACE(std::string(c.id.begin(), c.id.end()));
        // Each case starts from a cleared simulation, so no endpoint or injection carries over
        // from the previous case.
        sim::reset();
        sim::add_endpoint({.id = c.id}, c.quirks);
        if (c.outcome) sim::inject(sim::Call::GetAudioEffects, *c.outcome);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            ComPtr<IMMDeviceEnumerator> enumerator;
            CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                             published::IID_IMMDeviceEnumerator, enumerator.put_void());
            ComPtr<IMMDevice> device;
            enumerator->GetDevice(c.id.c_str(), device.put());
            ComPtr<IAudioClient2> client;
            device->Activate(published::IID_IAudioClient2, CLSCTX_ALL, nullptr, client.put_void());
            initialize(client.get());
            ComPtr<IAudioEffectsManager> manager;
            client->GetService(published::IID_IAudioEffectsManager, manager.put_void());
            platform::CoTaskMemPtr<AUDIO_EFFECT> effects;
            // 99 is a sentinel: every case expects 0 or 3, so a count left untouched would fail
            // the check.
            UINT32 count = 99;
            EXPECT_EQ(manager->GetAudioEffects(effects.put(), &count), c.hr);
            EXPECT_EQ(static_cast<bool>(effects), c.array);
            EXPECT_EQ(count, c.count);
        }
        CoUninitialize();
        // A clean ledger also shows the array handed back with E_FAIL was freed by its owning
        // pointer.
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(SimInjection, ErrorInformationIsHandedOverOnce) {
    sim::inject(sim::Call::GetDevice,
                sim::fail(AUDCLNT_E_SERVICE_NOT_RUNNING,
                          {.description = u"plain", .restricted = true, .restricted_description = u"restricted"}));
    ComPtr<IMMDeviceEnumerator> enumerator;
    CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, published::IID_IMMDeviceEnumerator,
                     enumerator.put_void());
    ComPtr<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDevice(u"mic", device.put()), AUDCLNT_E_SERVICE_NOT_RUNNING);
    // The enumerator is released before the error object is fetched, which is why its Release
    // leads the trace below.
    enumerator.reset();

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    ComPtr<IErrorInfo> again;
    // GetErrorInfo hands the object over and clears the thread's slot, so a second fetch finds
    // nothing and returns S_FALSE with null.
    EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
    EXPECT_FALSE(again);
    CoUninitialize(); // error objects stay usable after COM ends

    ComPtr<IRestrictedErrorInfo> restricted;
    ASSERT_EQ(info->QueryInterface(published::IID_IRestrictedErrorInfo, restricted.put_void()), S_OK);
    BSTR description = nullptr, restricted_text = nullptr, sid = nullptr;
    HRESULT code = S_OK;
    // All three BSTRs come back owned by the caller and must each be freed with SysFreeString.
    ASSERT_EQ(restricted->GetErrorDetails(&description, &code, &restricted_text, &sid), S_OK);
    EXPECT_EQ(std::u16string(restricted_text, SysStringLen(restricted_text)), u"restricted");
    EXPECT_EQ(code, AUDCLNT_E_SERVICE_NOT_RUNNING);
    SysFreeString(description);
    SysFreeString(restricted_text);
    // With two of the three strings freed, only the third allocated BSTR, the sid, is still
    // outstanding; freeing it below is what empties the ledger.
    EXPECT_THAT(sim::ledger_problems(), testing::HasSubstr("outstanding BSTR: bstr#3"));
    SysFreeString(sid);
    restricted.reset();
    info.reset();
    EXPECT_EQ(sim::ledger_problems(), "");
    // The first Release of errorinfo#1 drops the count to 1 because info still holds its own
    // reference; releasing info then takes it to 0.
    EXPECT_THAT(sim::trace_lines_of({"GetErrorInfo", "Release"}),
                ElementsAre("enumerator#1 Release() -> 0", "GetErrorInfo(reserved=0 -> errorinfo#1) -> 0x00000000",
                            "GetErrorInfo(reserved=0 -> null) -> 0x00000001", "errorinfo#1 Release() -> 1",
                            "errorinfo#1 Release() -> 0"));
}

TEST_F(SimInjection, SetErrorInfoReplacesAndReleasesThePreviousObject) {
    // The caller owns one reference to each new object; SetErrorInfo takes its own, so releasing
    // right after handing over leaves the object alive.
    IErrorInfo* first = sim::make_error_info({.description = u"first"});
    IErrorInfo* second = sim::make_error_info({.description = u""});
    SetErrorInfo(0, first);
    first->Release();
    SetErrorInfo(0, second);
    second->Release();
    // Setting the second object released the slot's reference to the first, which leaves it with
    // no references.
    EXPECT_EQ(sim::live_references("errorinfo#1"), 0);
    IErrorInfo* current = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &current), S_OK);
    EXPECT_EQ(current, second);
    // The BSTR starts non-null so the check proves GetDescription actually wrote null.
    BSTR text = reinterpret_cast<BSTR>(&current);
    EXPECT_EQ(current->GetDescription(&text), S_OK);
    EXPECT_EQ(text, nullptr); // an empty description comes back as a null BSTR
    // GetErrorInfo transferred the slot's reference, so this Release balances it; the
    // CoUninitialize that follows balances the one in SetUp.
    current->Release();
    CoUninitialize();
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(SimInjection, ComInitializationIsCountedAndModeChangesAreRefused) {
    // SetUp already initialized multithreaded, so the same mode again returns S_FALSE and still
    // counts; the apartment request is refused and not counted, giving depth 2 rather than 3.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(sim::com_init_depth(), 2);
    // Two calls balance the two counted initializations; at depth 0, object creation is refused.
    CoUninitialize();
    CoUninitialize();
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               published::IID_IMMDeviceEnumerator, &object),
              CO_E_NOTINITIALIZED);
    // A clean ledger afterwards shows the injected failure did not count as an initialization.
    sim::inject(sim::Call::CoInitializeEx, sim::fail(RPC_E_CHANGED_MODE));
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(sim::ledger_problems(), "");
}

} // namespace
