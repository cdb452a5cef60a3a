// The simulated Windows traces a whole query and its ledger catches misuse.
#include <platform/com.hpp>
#include <sim/control.hpp>

#include <published_values.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using platform::ComPtr;
using testing::ElementsAre;
using testing::HasSubstr;

// Widens each byte to one char16_t, which is correct only for ASCII input.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Unlike the injection fixture, this one does not initialize COM; each test does that itself.
class SimLedger : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }

    // The enumerator is released on return, and the device stays empty when GetDevice fails, which
    // the unknown-id test relies on.
    ComPtr<IMMDevice> open_device(std::u16string id) {
        ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   published::IID_IMMDeviceEnumerator, enumerator.put_void()),
                  S_OK);
        ComPtr<IMMDevice> device;
        enumerator->GetDevice(id.c_str(), device.put());
        return device;
    }
};

// The USB demo microphone refuses its own format and takes one well-known format.
TEST_F(SimLedger, TracesAQueryOnTheDemoSystemAndEndsClean) {
    sim::install_demo_system();
    // Clearing the trace after installing the demo system makes the trace checks below see only
    // the query itself.
    sim::clear_trace();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        auto device = open_device(wide(sim::DEMO_USB_MICROPHONE));
        ASSERT_TRUE(device);
        ComPtr<IAudioClient2> client;
        ASSERT_EQ(device->Activate(published::IID_IAudioClient2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        AudioClientProperties properties{16, FALSE, AudioCategory_Other, AUDCLNT_STREAMOPTIONS_NONE};
        EXPECT_EQ(client->SetClientProperties(&properties), S_OK);

        platform::CoTaskMemPtr<WAVEFORMATEX> mix;
        ASSERT_EQ(client->GetMixFormat(mix.put()), S_OK);
        // A cbSize of 22 marks the extensible format, whose extra fields take 22 bytes after
        // WAVEFORMATEX.
        ASSERT_EQ(mix->cbSize, 22);
        platform::CoTaskMemPtr<WAVEFORMATEX> closest;
        // S_FALSE together with a closest match means the device refuses its own mix format but
        // offers another; Initialize fails with the first and succeeds with the second.
        EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, mix.get(), closest.put()), S_FALSE);
        ASSERT_TRUE(closest);
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0x88040000, 1000000, 0, mix.get(), nullptr),
                  AUDCLNT_E_UNSUPPORTED_FORMAT);
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0x88040000, 1000000, 0, closest.get(), nullptr), S_OK);
        // A second Initialize on the same client is refused even with the format that just worked.
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0x88040000, 1000000, 0, closest.get(), nullptr),
                  AUDCLNT_E_ALREADY_INITIALIZED);
        // Freeing both formats here, before the effects query, fixes their place ahead of
        // effects#1 in the expected trace.
        mix.reset();
        closest.reset();

        ComPtr<IAudioEffectsManager> manager;
        ASSERT_EQ(client->GetService(published::IID_IAudioEffectsManager, manager.put_void()), S_OK);
        platform::CoTaskMemPtr<AUDIO_EFFECT> effects;
        UINT32 count = 0;
        ASSERT_EQ(manager->GetAudioEffects(effects.put(), &count), S_OK);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(effects.get()[0].state, AUDIO_EFFECT_STATE_ON);
    }
    CoUninitialize();

    EXPECT_EQ(sim::ledger_problems(), "");
    // Locals are destroyed in reverse order, so the effects array, declared after manager, is
    // freed first; manager, client and device follow, all before CoUninitialize. The enumerator
    // went away inside open_device.
    EXPECT_THAT(sim::trace_lines_of({"Release", "CoTaskMemFree", "CoUninitialize"}),
                ElementsAre("enumerator#1 Release() -> 0", "CoTaskMemFree(mixformat#1) -> 0x00000000",
                            "CoTaskMemFree(closest#1) -> 0x00000000", "CoTaskMemFree(effects#1) -> 0x00000000",
                            "manager#1 Release() -> 0", "client#1 Release() -> 0", "device#1 Release() -> 0",
                            "CoUninitialize() -> 0x00000000"));
    EXPECT_THAT(sim::trace_lines_of({"GetDevice", "SetClientProperties", "GetService"}),
                ElementsAre("enumerator#1 IMMDeviceEnumerator::GetDevice(\"" + std::string(sim::DEMO_USB_MICROPHONE) +
                                "\") -> 0x00000000",
                            "client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 eCategory=0 "
                            "Options=0) -> 0x00000000",
                            "client#1 IAudioClient::GetService(riid=IID_IAudioEffectsManager) -> 0x00000000"));
}

TEST_F(SimLedger, UnknownIdIsNotFoundAndTheTraceShowsWhatThePlatformReceived) {
    sim::install_demo_system();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::u16string id = u"mic \"\U0001F3A4\"\t\xD800";
    EXPECT_FALSE(open_device(id));
    CoUninitialize();
    // The simulation keeps the exact UTF-16 it received, unpaired surrogate included.
    EXPECT_EQ(sim::last_device_id(), id);
    EXPECT_THAT(sim::trace_lines_of({"GetDevice"}),
                ElementsAre("enumerator#1 IMMDeviceEnumerator::GetDevice(\"mic \\\"\xF0\x9F\x8E\xA4\\\"\\t\\u{d800}\") "
                            "-> 0x80070490"));
    EXPECT_EQ(sim::ledger_problems(), "");
}

// name becomes the test name, run performs the misuse, and problem is a substring the ledger must
// report.
struct Misuse {
    const char* name;
    std::function<void()> run;
    const char* problem;
};

class SimLedgerMisuse : public SimLedger, public testing::WithParamInterface<Misuse> {};

TEST_P(SimLedgerMisuse, IsReported) {
    // The 18-byte mix format is what the BlockNotFreed case reports as an 18-byte outstanding
    // block.
    sim::add_endpoint({.id = u"mic", .mix_format = sim::FormatBytes(18, 0)});
    GetParam().run();
    EXPECT_THAT(sim::ledger_problems(), HasSubstr(GetParam().problem));
}

// Opens the "mic" endpoint under COM and hands the raw device to the case.
void with_device(const std::function<void(IMMDevice*)>& use) {
    // The callback receives the device's only reference and decides its fate; CoUninitialize runs
    // afterwards, so anything still held shows up as live or as used after COM ended.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, published::IID_IMMDeviceEnumerator,
                     reinterpret_cast<void**>(&enumerator));
    IMMDevice* device = nullptr;
    enumerator->GetDevice(u"mic", &device);
    // Only the device reference outlives this point, which keeps device#1 the sole object the
    // cases can leak.
    enumerator->Release();
    use(device);
    CoUninitialize();
}

// Consumes the caller's device reference and returns the mix-format block, which the caller then
// owns.
WAVEFORMATEX* mix_format(IMMDevice* device) {
    IAudioClient* client = nullptr;
    device->Activate(published::IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    WAVEFORMATEX* format = nullptr;
    client->GetMixFormat(&format);
    client->Release();
    device->Release();
    return format;
}

// Counters such as bstr#1 start afresh after each reset. The 6 bytes for "abc" are 3 UTF-16 units
// of 2 bytes each.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimLedgerMisuse,
    testing::Values(
        Misuse{"Leak", [] { with_device([](IMMDevice*) {}); }, "live reference: device#1 (1)\n"},
        Misuse{"ReleaseBelowZero",
               [] {
                   // The first Release balances the reference handed over; the second is one too
                   // many.
                   with_device([](IMMDevice* d) {
                       d->Release();
                       d->Release();
                   });
               },
               "release below zero: device#1\n"},
        Misuse{"ReleaseAfterUninitialize",
               [] {
                   // The device escapes the callback and is released only after with_device has
                   // called CoUninitialize.
                   IMMDevice* kept = nullptr;
                   with_device([&](IMMDevice* d) { kept = d; });
                   kept->Release();
               },
               "call after CoUninitialize: device#1 Release\n"},
        Misuse{"BlockNotFreed", [] { with_device([](IMMDevice* d) { mix_format(d); }); },
               "outstanding CoTaskMem block: mixformat#1 (18 bytes)\n"},
        Misuse{"BlockFreedTwice",
               [] {
                   // The first free balances the block returned by mix_format; the second hits a
                   // block already freed.
                   with_device([](IMMDevice* d) {
                       WAVEFORMATEX* format = mix_format(d);
                       CoTaskMemFree(format);
                       CoTaskMemFree(format);
                   });
               },
               "CoTaskMemFree of a freed block: mixformat#1\n"},
        Misuse{"UnknownBlock", [] { int local = 0; CoTaskMemFree(&local); }, "CoTaskMemFree of an unknown block\n"},
        Misuse{"BstrFreedTwice",
               [] {
                   // The second free targets the same, already freed allocation.
                   BSTR text = SysAllocString(u"x");
                   SysFreeString(text);
                   SysFreeString(text);
               },
               "SysFreeString of a freed BSTR: bstr#1\n"},
        Misuse{"BstrNotFreed", [] { SysAllocString(u"abc"); }, "outstanding BSTR: bstr#1 (6 bytes)\n"},
        Misuse{"UninitializeTooOften", [] { CoUninitialize(); }, "CoUninitialize without a matching CoInitializeEx\n"},
        Misuse{"StillInitialized", [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); },
               "COM initialization depth 1\n"}),
    [](const testing::TestParamInfo<Misuse>& param_info) { return param_info.param.name; });

// Reset drops the live device from the ledger and clears the trace; a later Release of that
// forgotten object is accepted without a reported problem or a trace line.
TEST_F(SimLedger, ResetForgetsLeftoversAndAcceptsTheirLateRelease) {
    IMMDevice* kept = nullptr;
    sim::add_endpoint({.id = u"mic"});
    with_device([&](IMMDevice* d) { kept = d; });
    sim::reset();
    EXPECT_EQ(sim::ledger_problems(), "");
    kept->Release();
    EXPECT_EQ(sim::ledger_problems(), "");
    EXPECT_TRUE(sim::trace().empty());
}

} // namespace
