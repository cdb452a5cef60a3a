// The watch's notification object as a COM object: its interfaces, its
// reference count, and which notifications end the watch.
#include "notifier.hpp"

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using sonoquery::detail::Notifier;

// The published interface IDs, the test's own copies.
constexpr IID UNKNOWN = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID EFFECTS_CLIENT = {0xA5DED44F, 0x3C5D, 0x4B2B, {0xBD, 0x1E, 0x5D, 0xC1, 0xEE, 0x20, 0xBB, 0xF6}};
constexpr IID ENDPOINT_CLIENT = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
constexpr IID MARSHAL = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID AGILE_OBJECT = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
constexpr IID CHAIN_HANDLER = {0xA1C5E803, 0xA275, 0x5BB1, {0x9D, 0x44, 0x2A, 0xC8, 0xAE, 0x9F, 0xFB, 0x89}};
constexpr IID INSPECTABLE = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};

// The endpoint ID the notifier watches; removal and state notifications are compared against it
// exactly.
constexpr char16_t OURS[] = u"{0.0.1.00000000}.{ours}";

// Each test gets a fresh Notifier holding one reference. It is built on an auto-reset event that
// starts unsignalled, and the notifier owns the event handle.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        notifier = new Notifier(platform::Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)), OURS);
    }
    // Releases that one reference and expects 0. A test must leave the count as it found it, or
    // clear notifier after releasing it itself.
    void TearDown() override {
        if (notifier != nullptr) {
            EXPECT_EQ(notifier->Release(), 0u);
            notifier = nullptr;
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
    // Waits with zero timeout. On an auto-reset event a successful wait also takes the signal, so
    // a second call returns false until the next notification.
    bool signalled() const { return WaitForSingleObject(notifier->event(), 0) == WAIT_OBJECT_0; }

    Notifier* notifier = nullptr;
};

TEST_F(NotifierTest, AnswersForItsInterfacesWithOneIdentityAndCountsEachReference) {
    void* as_unknown = nullptr;
    void* as_effects = nullptr;
    void* as_endpoint = nullptr;
    void* as_handler = nullptr;
    void* as_agile = nullptr;
    ASSERT_EQ(notifier->QueryInterface(UNKNOWN, &as_unknown), S_OK);
    ASSERT_EQ(notifier->QueryInterface(EFFECTS_CLIENT, &as_effects), S_OK);
    ASSERT_EQ(notifier->QueryInterface(ENDPOINT_CLIENT, &as_endpoint), S_OK);
    ASSERT_EQ(notifier->QueryInterface(CHAIN_HANDLER, &as_handler), S_OK);
    ASSERT_EQ(notifier->QueryInterface(AGILE_OBJECT, &as_agile), S_OK);
    // Starting from 1, five successful QueryInterface calls each add a reference: 1 + 5 = 6, so
    // AddRef answers 7 and the matching Release answers 6.
    EXPECT_EQ(notifier->AddRef(), 7u);
    EXPECT_EQ(notifier->Release(), 6u);

    // IUnknown is the same object whichever interface it is asked through.
    auto* endpoint = static_cast<IMMNotificationClient*>(as_endpoint);
    auto* handler = static_cast<IAudioCaptureEffectsChangedHandler*>(as_handler);
    // Each QueryInterface for IUnknown adds one reference, which the Release in the loop gives
    // back, keeping the count at 6.
    for (IUnknown* asked : {static_cast<IUnknown*>(endpoint), static_cast<IUnknown*>(handler),
                            static_cast<IUnknown*>(as_agile)}) {
        void* unknown_again = nullptr;
        ASSERT_EQ(asked->QueryInterface(UNKNOWN, &unknown_again), S_OK);
        EXPECT_EQ(unknown_again, as_unknown);
        EXPECT_EQ(static_cast<IUnknown*>(unknown_again)->Release(), 6u);
    }

    // Each interface pointer reaches its own methods.
    EXPECT_EQ(static_cast<IAudioEffectsChangedNotificationClient*>(as_effects)->OnAudioEffectsChanged(), S_OK);
    // An effects change signals the event but does not end the watch; gone() stays false below.
    EXPECT_TRUE(signalled());
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);
    EXPECT_TRUE(signalled());
    // The signal from Invoke was taken by the previous wait.
    EXPECT_FALSE(signalled());
    EXPECT_FALSE(notifier->gone());
    // Removal of the watched ID ends the watch.
    EXPECT_EQ(endpoint->OnDeviceRemoved(OURS), S_OK);
    EXPECT_TRUE(notifier->gone());

    // Gives back the five references from QueryInterface, 6 down to 1; the last one is left for
    // TearDown.
    EXPECT_EQ(static_cast<IUnknown*>(as_unknown)->Release(), 5u);
    EXPECT_EQ(static_cast<IUnknown*>(as_effects)->Release(), 4u);
    EXPECT_EQ(static_cast<IUnknown*>(as_agile)->Release(), 3u);
    EXPECT_EQ(handler->Release(), 2u);
    EXPECT_EQ(endpoint->Release(), 1u);
}

TEST_F(NotifierTest, RefusesOtherInterfacesAndANullOutPointer) {
    // The chain's handler is a delegate, not an object of the runtime: no IInspectable.
    for (const IID& iid : {MARSHAL, INSPECTABLE}) {
        // The out pointer starts non-null to show that a refused interface clears it.
        void* object = notifier;
        EXPECT_EQ(notifier->QueryInterface(iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    // A null out pointer is refused without taking a reference: the count is still 1, so AddRef
    // answers 2.
    EXPECT_EQ(notifier->QueryInterface(UNKNOWN, nullptr), E_POINTER);
    EXPECT_EQ(notifier->AddRef(), 2u);
    EXPECT_EQ(notifier->Release(), 1u);
}

TEST_F(NotifierTest, LastReleaseClosesTheEvent) {
    // With a second reference, the first Release leaves the notifier alive and its event open,
    // which the ledger reports as still held.
    notifier->AddRef();
    EXPECT_EQ(notifier->Release(), 1u);
    EXPECT_NE(sim::ledger_problems(), "");
    // The last Release destroys the notifier and closes the event; clearing the pointer keeps
    // TearDown from releasing it again.
    EXPECT_EQ(notifier->Release(), 0u);
    notifier = nullptr;
}

// One notification to deliver and whether it ends the watch. For a Notifier, ending also signals;
// for EndpointListNotifier, the flag says whether it signals.
struct NotificationCase {
    const char* name;
    void (*deliver)(IMMNotificationClient&);
    bool gone;
};

TEST_F(NotifierTest, OnlyItsOwnEndpointLeavingEndsTheWatch) {
    // Only removal, or a move to disabled, unplugged or not present, for exactly OURS ends the
    // watch. The ID must match in length and case, and a null ID is ignored.
    const NotificationCase cases[] = {
        {"removed", [](IMMNotificationClient& c) { c.OnDeviceRemoved(OURS); }, true},
        {"disabled", [](IMMNotificationClient& c) { c.OnDeviceStateChanged(OURS, DEVICE_STATE_DISABLED); }, true},
        {"unplugged", [](IMMNotificationClient& c) { c.OnDeviceStateChanged(OURS, DEVICE_STATE_UNPLUGGED); }, true},
        {"not present",
         [](IMMNotificationClient& c) { c.OnDeviceStateChanged(OURS, DEVICE_STATE_NOTPRESENT); }, true},
        {"active again", [](IMMNotificationClient& c) { c.OnDeviceStateChanged(OURS, DEVICE_STATE_ACTIVE); }, false},
        {"a longer ID", [](IMMNotificationClient& c) { c.OnDeviceRemoved(u"{0.0.1.00000000}.{ours}x"); }, false},
        {"a shorter ID", [](IMMNotificationClient& c) { c.OnDeviceRemoved(u"{0.0.1.00000000}.{our"); }, false},
        {"another case", [](IMMNotificationClient& c) { c.OnDeviceRemoved(u"{0.0.1.00000000}.{OURS}"); }, false},
        {"no ID", [](IMMNotificationClient& c) { c.OnDeviceRemoved(nullptr); }, false},
        {"added", [](IMMNotificationClient& c) { c.OnDeviceAdded(OURS); }, false},
        {"default changed",
         [](IMMNotificationClient& c) { c.OnDefaultDeviceChanged(eCapture, eCommunications, OURS); }, false},
        {"property changed",
         [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{UNKNOWN, 14}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tearing down and setting up again gives every case a fresh notifier and simulation; the
        // fixture's own TearDown releases the last one.
        TearDown();
        SetUp();

        c.deliver(*notifier);

        EXPECT_EQ(notifier->gone(), c.gone);
        EXPECT_EQ(signalled(), c.gone);
    }
}

// The property keys that the listing reads, the test's own copies.
constexpr GUID DEVICE_PROPERTIES = {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID ENDPOINT_PROPERTIES = {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
constexpr GUID AUDIO_DEVICE_PROPERTIES = {0x8943B373, 0x388C, 0x4395, {0xB5, 0x57, 0xBC, 0x6D, 0xBA, 0xFF, 0xAF, 0xDB}};

// The client of a watch of the endpoint list: every notification that can
// change the list signals, and nothing else does.
TEST(EndpointListNotifier, SignalsForWhatCanChangeTheListOnly) {
    using sonoquery::detail::EndpointListNotifier;
    // Arrival, removal and any state change signal. So do capture default changes, even to a null
    // default, and four property keys. Render defaults and other keys of the same property sets do
    // not.
    const NotificationCase cases[] = {
        {"added", [](IMMNotificationClient& c) { c.OnDeviceAdded(OURS); }, true},
        {"removed", [](IMMNotificationClient& c) { c.OnDeviceRemoved(OURS); }, true},
        {"disabled", [](IMMNotificationClient& c) { c.OnDeviceStateChanged(OURS, DEVICE_STATE_DISABLED); }, true},
        {"active", [](IMMNotificationClient& c) { c.OnDeviceStateChanged(OURS, DEVICE_STATE_ACTIVE); }, true},
        {"capture default", [](IMMNotificationClient& c) { c.OnDefaultDeviceChanged(eCapture, eMultimedia, OURS); }, true},
        {"capture default gone", [](IMMNotificationClient& c) { c.OnDefaultDeviceChanged(eCapture, eConsole, nullptr); }, true},
        {"render default", [](IMMNotificationClient& c) { c.OnDefaultDeviceChanged(eRender, eConsole, OURS); }, false},
        {"name", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{DEVICE_PROPERTIES, 14}); }, true},
        {"form factor", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{ENDPOINT_PROPERTIES, 0}); }, true},
        {"system effects", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{ENDPOINT_PROPERTIES, 5}); }, true},
        {"raw support", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{AUDIO_DEVICE_PROPERTIES, 2}); }, true},
        {"another endpoint property", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{ENDPOINT_PROPERTIES, 1}); }, false},
        {"another device property", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{DEVICE_PROPERTIES, 2}); }, false},
        {"another format", [](IMMNotificationClient& c) { c.OnPropertyValueChanged(OURS, PROPERTYKEY{UNKNOWN, 14}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        // Built outside any fixture, holding one reference on a fresh auto-reset event.
        auto* notifier = new EndpointListNotifier(platform::Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)));

        c.deliver(*notifier);

        EXPECT_EQ(WaitForSingleObject(notifier->event(), 0) == WAIT_OBJECT_0, c.gone);
        // An auto-reset event: one wait takes the signal.
        EXPECT_NE(WaitForSingleObject(notifier->event(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
        void* as_client = nullptr;
        // This notifier answers only as an endpoint client, with the same pointer; the effects
        // client interface is refused and its out pointer cleared.
        ASSERT_EQ(notifier->QueryInterface(ENDPOINT_CLIENT, &as_client), S_OK);
        EXPECT_EQ(static_cast<IMMNotificationClient*>(as_client), notifier);
        EXPECT_EQ(notifier->QueryInterface(EFFECTS_CLIENT, &as_client), E_NOINTERFACE);
        EXPECT_EQ(as_client, nullptr);
        // QueryInterface added a reference, so two Releases reach 0 and close the event, which the
        // ledger then confirms.
        EXPECT_EQ(notifier->Release(), 1u);
        EXPECT_EQ(notifier->Release(), 0u);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
