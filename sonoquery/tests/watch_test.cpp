// The effects watch against the simulated Windows: notifications from the
// platform's threads, the endpoint going away, failed reads, and everything
// given back when the watch closes.
#include <sonoquery/stream.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace {

using sonoquery::EffectsWatch;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Effect type identifiers given to the simulated endpoints. The reports name them aec and agc, as
// the active lists checked below show.
constexpr GUID AEC = {0x6F64ADBE, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AGC = {0x6F64ADC0, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};

// The watched capture endpoint, in the UTF-16 form the simulator takes and the UTF-8 form
// EffectsWatch::open takes. The two must stay the same text.
constexpr char16_t ID[] = u"{0.0.1.00000000}.{watched}";
constexpr char ID_UTF8[] = "{0.0.1.00000000}.{watched}";
// A second capture endpoint whose removal or change of state must not end a watch of ID.
constexpr char16_t OTHER_ID[] = u"{0.0.1.00000000}.{other}";
// An input without an effects manager: watched through the chain.
constexpr char16_t LINE_IN[] = u"{0.0.1.00000000}.{line-in}";
constexpr char LINE_IN_UTF8[] = "{0.0.1.00000000}.{line-in}";

// The display text expected when a step fails with AUDCLNT_E_DEVICE_INVALIDATED, as the failing
// steps below pair them. It is also expected when a read fails because the endpoint went away.
constexpr char INVALIDATED[] = "0x88890004";

// A zero-timeout wait that is true only if the event is set at that moment. The tests expect such
// a wait to consume the signal, since a second check right after it reports false.
bool signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

std::string text_of(const sonoquery::QueryError& error) { return sonoquery::display_text(error); }

// The platform calls, by method name only, in trace order.
std::vector<std::string> methods_of(std::initializer_list<std::string_view> names) {
    std::vector<std::string> found;
    for (const auto& e : sim::trace()) {
        const std::string_view call = e.call;
        // Keeps the text after the last ':', or the whole call if it has none. For example
        // "IMMDeviceEnumerator::GetDefaultAudioEndpoint" gives "GetDefaultAudioEndpoint", and only
        // names listed in `names` are collected.
        const auto method = call.substr(call.rfind(':') == std::string_view::npos ? 0 : call.rfind(':') + 1);
        if (std::ranges::find(names, method) != names.end()) found.emplace_back(method);
    }
    return found;
}

class Watch : public ::testing::Test {
protected:
    // Every case starts from an empty simulator. ID has two effects, with agc not active until a
    // test changes it, and OTHER_ID has one. LINE_IN has no effects manager, so its watch goes
    // through the chain.
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
        sim::add_endpoint({.id = ID, .lists = {{.effects = {sim::effect(AEC, true), sim::effect(AGC, false, TRUE)}}}});
        sim::add_endpoint({.id = OTHER_ID, .lists = {{.effects = {sim::effect(AEC, true)}}}});
        // The chain lists agc (3) and then "other" (0) for every category.
        sim::add_endpoint({.id = LINE_IN, .has_effects_manager = false, .chain = {{.types = {3, 0}}}});
    }
    // After each case, every pending notification must have been delivered. No effects
    // registration, endpoint registration or chain handler may remain, and ledger_problems must be
    // empty.
    void TearDown() override {
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::effects_registrations(), 0);
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(sim::chain_handlers(), 0);
        EXPECT_EQ(sim::ledger_problems(), "");
    }

    // Opens a watch that the test expects to succeed, and records the error text as a failure
    // otherwise.
    static EffectsWatch open(sonoquery::StreamOptions options = {}, const char* id = ID_UTF8) {
        auto watch = EffectsWatch::open(id, options);
        EXPECT_TRUE(watch.has_value()) << text_of(watch.error());
        return std::move(*watch);
    }

    // One way an endpoint can change under a watch, and how the next read must turn out.
    struct AwayCase {
        const char* name;
        std::function<void()> happen;
        bool gone;                     // the next read fails without asking the platform (`read_method`)
        const char* failure = nullptr; // otherwise the next read's own error, if it fails
    };
    // For each case, in a fresh system: a watch of `id` read once, the case, then the next read.
    void expect_endings(const char* id, std::string_view read_method, std::span<const AwayCase> cases);
};

// Each case calls SetUp and TearDown itself, so every case starts from a reset simulator and has
// its registrations and ledger checked before the next one. The fixture's own SetUp and TearDown
// around the whole test still run as well.
void Watch::expect_endings(const char* id, std::string_view read_method, std::span<const AwayCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            EffectsWatch watch = open({}, id);
            ASSERT_TRUE(watch.read().has_value());
            // Counts the platform reads made so far, so that a gone watch can be shown to answer
            // the next read without another one.
            const auto reads = methods_of({read_method}).size();

            c.happen();
            ASSERT_TRUE(sim::wait_for_deliveries());

            // Only a case that ends the watch is expected to set the event. Changes to other
            // endpoints, or setting the same state again, leave it clear.
            EXPECT_EQ(signalled(watch.changed()), c.gone);
            auto again = watch.read();
            if (c.gone) {
                ASSERT_FALSE(again.has_value());
                EXPECT_EQ(text_of(again.error()), INVALIDATED);
                EXPECT_EQ(methods_of({read_method}).size(), reads);
                // Once ended, the watch keeps failing on later reads.
                EXPECT_FALSE(watch.read().has_value());
            } else if (c.failure) {
                ASSERT_FALSE(again.has_value());
                EXPECT_EQ(text_of(again.error()), c.failure);
            } else {
                EXPECT_TRUE(again.has_value());
            }
        }
        TearDown();
    }
}

TEST_F(Watch, RegistersBothClientsBeforeTheFirstRead) {
    EffectsWatch watch = open();
    auto first = watch.read();

    ASSERT_TRUE(first.has_value()) << text_of(first.error());
    EXPECT_EQ(first->effects.size(), 2u);
    // Filters the trace to these three calls and expects both registrations before the first read
    // of effects. A change made between a read and a later registration would otherwise go unseen.
    EXPECT_THAT(methods_of({"RegisterEndpointNotificationCallback", "RegisterAudioEffectsChangedNotificationCallback",
                            "GetAudioEffects"}),
                ElementsAre("RegisterEndpointNotificationCallback", "RegisterAudioEffectsChangedNotificationCallback",
                            "GetAudioEffects"));
    EXPECT_EQ(sim::effects_registrations(), 1);
    EXPECT_EQ(sim::endpoint_registrations(), 1);
    // Registering alone does not set the event.
    EXPECT_FALSE(signalled(watch.changed()));
}

// A change from a platform thread, seen through a watch that was moved after opening.
TEST_F(Watch, ChangeFromAnotherThreadSignalsAndTheNextReadHasIt) {
    EffectsWatch opened = open();
    // The callback registered by open must still reach the event after the move, which the signal
    // checked below shows.
    EffectsWatch watch = std::move(opened);
    ASSERT_TRUE(watch.read().has_value());

    // The change is made inside the simulator, and its notification comes from a platform thread.
    // The test waits for that delivery before it looks at the event.
    sim::change_endpoint(ID, [](audio_model::Endpoint& e) { e.lists[0].effects[1] = sim::effect(AGC, true, TRUE); });
    ASSERT_TRUE(sim::wait_for_deliveries());

    EXPECT_TRUE(signalled(watch.changed()));
    auto changed = watch.read();
    ASSERT_TRUE(changed.has_value()) << text_of(changed.error());
    EXPECT_EQ(sonoquery::report_of(*changed).active, (std::vector<std::string>{"aec", "agc"}));
    EXPECT_FALSE(signalled(watch.changed()));
}

TEST_F(Watch, BurstOfNotificationsIsOneSignal) {
    EffectsWatch watch = open();

    // Five hundred notifications delivered before anyone waits collapse into one pending signal.
    sim::notify_effects_changed(ID, 500);
    ASSERT_TRUE(sim::wait_for_deliveries());

    EXPECT_TRUE(signalled(watch.changed()));
    EXPECT_FALSE(signalled(watch.changed()));
}

TEST_F(Watch, EndpointGoingAwayEndsTheWatchWithoutAskingThePlatform) {
    // Disabled, unplugged, not present and removed each end the watch. Changes to OTHER_ID, and
    // setting ID to the state it already has, do not.
    const AwayCase cases[] = {
        {"disabled", [] { sim::set_endpoint_state(ID, DEVICE_STATE_DISABLED); }, true},
        {"unplugged", [] { sim::set_endpoint_state(ID, DEVICE_STATE_UNPLUGGED); }, true},
        {"not present", [] { sim::set_endpoint_state(ID, DEVICE_STATE_NOTPRESENT); }, true},
        {"removed", [] { sim::remove_endpoint(ID); }, true},
        {"another endpoint removed", [] { sim::remove_endpoint(OTHER_ID); }, false},
        {"another endpoint disabled", [] { sim::set_endpoint_state(OTHER_ID, DEVICE_STATE_DISABLED); }, false},
        {"still active", [] { sim::set_endpoint_state(ID, DEVICE_STATE_ACTIVE); }, false},
    };
    expect_endings(ID_UTF8, "GetAudioEffects", cases);
}

TEST_F(Watch, FailedReReadIsAnError) {
    EffectsWatch watch = open();
    // The first read still succeeds, so the injected failure reaches only the re-read. Its error
    // text joins the description and the HRESULT.
    sim::inject(sim::Call::GetAudioEffects, sim::fail(E_FAIL, {.description = u"stream gone"}), 2);
    ASSERT_TRUE(watch.read().has_value());

    auto again = watch.read();

    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(text_of(again.error()), "stream gone (0x80004005)");
}

// Every registration undone and then its own reference on what it undid itself
// with released, every reference released and block freed, the event closed,
// and the apartment left last.
TEST_F(Watch, ClosingGivesEverythingBackInReverseAndLeavesTheApartmentLast) {
    {
        EffectsWatch watch = open();
        ASSERT_TRUE(watch.read().has_value());
        sim::notify_effects_changed(ID, 3);
        ASSERT_TRUE(sim::wait_for_deliveries());
        ASSERT_TRUE(watch.read().has_value());
        // Clears the trace inside the scope, so only the calls made while the watch is destroyed
        // remain to be checked.
        sim::clear_trace();
    }
    // Expected close-down order: the effects callback is unregistered and the manager released
    // twice down to zero, then the client is released. Next the endpoint callback is unregistered,
    // the enumerator drops to one reference and the event is closed. Last come the device, the
    // final enumerator reference, and CoUninitialize.
    EXPECT_THAT(sim::trace_lines(),
                ElementsAre(HasSubstr("manager#1 IAudioEffectsManager::"
                                      "UnregisterAudioEffectsChangedNotificationCallback"),
                            HasSubstr("manager#1 Release() -> 1"), HasSubstr("manager#1 Release() -> 0"),
                            HasSubstr("client#1 Release() -> 0"),
                            HasSubstr("enumerator#1 IMMDeviceEnumerator::UnregisterEndpointNotificationCallback"),
                            HasSubstr("enumerator#1 Release() -> 1"), HasSubstr("CloseHandle(event#1)"), HasSubstr("device#1 Release() -> 0"),
                            HasSubstr("enumerator#1 Release() -> 0"), "CoUninitialize() -> 0x00000000"));
}

// Each step of opening made to fail: its error, and nothing left registered or held.
TEST_F(Watch, OpeningThatFailsAtAnyStepGivesBackWhatItTook) {
    // One step of opening that is made to fail: which call fails and how, the text the error must
    // contain, and the endpoint and source used.
    struct Step {
        sim::Call call;
        sim::Outcome outcome;
        const char* error;
        const char* id = ID_UTF8;
        sonoquery::SourceChoice source = sonoquery::SourceChoice::Auto;
    };
    // null_out steps expect 0x00000000 in the error text, while fail steps expect the code they
    // injected. The CreateEvent step expects only an empty substring, which any error text
    // contains. The last four steps go through the chain with LINE_IN.
    const Step steps[] = {
        {sim::Call::CoInitializeEx, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::CoCreateInstance, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::CoCreateInstance, sim::null_out(), "0x00000000"},
        {sim::Call::GetDevice, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::GetDataFlow, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::GetId, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::GetId, sim::null_out(), "0x00000000"},
        {sim::Call::CreateEvent, sim::fail(E_FAIL), ""},
        {sim::Call::RegisterEndpointCallback, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::Activate, sim::fail(AUDCLNT_E_DEVICE_INVALIDATED), INVALIDATED},
        {sim::Call::SetClientProperties, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::Initialize, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::GetService, sim::fail(E_NOINTERFACE), "0x80004002", ID_UTF8, sonoquery::SourceChoice::Stream},
        {sim::Call::GetService, sim::null_out(), "0x00000000"},
        {sim::Call::RegisterEffectsCallback, sim::fail(AUDCLNT_E_DEVICE_INVALIDATED), INVALIDATED},
        // Through the chain.
        {sim::Call::GetService, sim::fail(E_FAIL), "0x80004005", LINE_IN_UTF8},
        {sim::Call::RoGetActivationFactory, sim::fail(E_FAIL), "0x80004005", LINE_IN_UTF8},
        {sim::Call::CreateCaptureEffectsManager, sim::fail(E_FAIL), "0x80004005", LINE_IN_UTF8},
        {sim::Call::AddChainHandler, sim::fail(AUDCLNT_E_DEVICE_INVALIDATED), INVALIDATED, LINE_IN_UTF8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("step ") + std::to_string(static_cast<int>(step.call)) + " " + step.error);
        // Each step gets a fresh simulator, and TearDown checks that the failed open left nothing
        // registered.
        SetUp();
        sim::inject(step.call, step.outcome);

        auto watch = EffectsWatch::open(step.id, {.source = step.source});

        ASSERT_FALSE(watch.has_value());
        // When CoInitializeEx itself fails there is no apartment to leave, so no CoUninitialize is
        // expected. Every later failure must end with it.
        if (step.call != sim::Call::CoInitializeEx) {
            EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
        }
        EXPECT_THAT(text_of(watch.error()), HasSubstr(step.error));
        TearDown();
    }
}

TEST_F(Watch, RenderEndpointIsNotWatched) {
    sim::add_endpoint(
        {.id = u"{0.0.0.00000000}.{speakers}", .flow = eRender, .lists = {{.effects = {sim::effect(AEC, true)}}}});

    auto watch = EffectsWatch::open("{0.0.0.00000000}.{speakers}", {});

    ASSERT_FALSE(watch.has_value());
    EXPECT_EQ(text_of(watch.error()), "not a capture endpoint: {0.0.0.00000000}.{speakers}");
    // The render endpoint is refused before its ID is read, before any callback is registered and
    // before activation.
    EXPECT_THAT(methods_of({"GetId", "RegisterEndpointNotificationCallback", "Activate"}), ::testing::IsEmpty());
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
}

TEST_F(Watch, RawRequestThatTheDeviceRefusesIsReportedAsNotApplied) {
    // The device refuses the client properties, yet open still succeeds. raw() and each read then
    // report raw as not applied.
    sim::inject(sim::Call::SetClientProperties, sim::fail(E_INVALIDARG));
    EffectsWatch watch = open({AudioCategory_Communications, true});
    EXPECT_FALSE(watch.raw());
    auto effects = watch.read();
    ASSERT_TRUE(effects.has_value());
    EXPECT_FALSE(effects->raw);
}

// Ten thousand notifications while the owner keeps reading: nothing accumulates.
TEST_F(Watch, TenThousandNotificationsLeaveNothingBehind) {
    {
        EffectsWatch watch = open();
        ASSERT_TRUE(watch.read().has_value());
        sim::notify_effects_changed(ID, 10'000);
        int reads = 0;
        // Reads whenever the event is set, and stops only when every notification has been
        // delivered and no signal is left. A signal found after the last delivery still gets its
        // read before the loop ends. While deliveries continue, the wait is 50 ms rather than a
        // spin.
        for (;;) {
            const bool delivered = sim::wait_for_deliveries(std::chrono::milliseconds(0));
            if (WaitForSingleObject(watch.changed(), delivered ? 0 : 50) == WAIT_OBJECT_0) {
                ASSERT_TRUE(watch.read().has_value());
                ++reads;
            } else if (delivered) {
                break;
            }
        }
        // Notifications are expected to collapse, so only at least one read is required, not one
        // per notification.
        EXPECT_GE(reads, 1);
        // No notification block may stay allocated, and the single effects registration stays in
        // place while the watch is open.
        EXPECT_EQ(sim::outstanding_blocks(), 0u);
        EXPECT_EQ(sim::effects_registrations(), 1);
    }
}

// ---- The chain ----------------------------------------------------------------------

// The token of the handler added, from its trace line ("... -> token=N").
std::string added_token() {
    // Returns "none" unless exactly one handler was added.
    const auto added = sim::trace_lines_of({"add_AudioCaptureEffectsChanged"});
    if (added.size() != 1) return "none";
    const auto at = added[0].find("token=");
    // Takes the text from "token=" up to the next ')', or to the end of the line if there is none.
    // The result can then be matched inside the remove_AudioCaptureEffectsChanged(...) line below.
    return at == std::string::npos ? "none" : added[0].substr(at, added[0].find(')', at) - at);
}

TEST_F(Watch, TheChainsHandlerIsAddedBeforeTheFirstReadAndRemovedWithItsTokenFirst) {
    std::string token;
    {
        EffectsWatch watch = open({}, LINE_IN_UTF8);
        auto first = watch.read();

        ASSERT_TRUE(first.has_value()) << text_of(first.error());
        // LINE_IN has no effects manager, so the effects come from the chain, whose types 3 and 0
        // report only agc as active.
        EXPECT_EQ(first->source, sonoquery::EffectsSource::Chain);
        EXPECT_EQ(sonoquery::report_of(*first).active, (std::vector<std::string>{"agc"}));
        EXPECT_THAT(methods_of({"RegisterEndpointNotificationCallback", "add_AudioCaptureEffectsChanged",
                                "GetAudioCaptureEffects"}),
                    ElementsAre("RegisterEndpointNotificationCallback", "add_AudioCaptureEffectsChanged",
                                "GetAudioCaptureEffects"));
        // The chain uses its own handler, and no effects-manager callback is registered.
        EXPECT_EQ(sim::chain_handlers(), 1);
        EXPECT_EQ(sim::effects_registrations(), 0);
        EXPECT_FALSE(signalled(watch.changed()));
        ASSERT_TRUE(watch.read().has_value());
        token = added_token();
        sim::clear_trace();
    }
    ASSERT_NE(token, "none");
    // On close, the handler is removed with the same token it was added with. Then the capture
    // manager is released, combase.dll is freed and the endpoint callback is unregistered, and the
    // apartment is left last.
    EXPECT_THAT(sim::trace_lines_of({"remove_AudioCaptureEffectsChanged", "Release", "FreeLibrary",
                                     "UnregisterEndpointNotificationCallback", "CoUninitialize"}),
                ElementsAre(HasSubstr("capturemanager#1 IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged(" +
                                      token + ")"),
                            HasSubstr("capturemanager#1 Release() -> 1"),
                            HasSubstr("capturemanager#1 Release() -> 0"), HasSubstr("FreeLibrary(combase.dll)"),
                            HasSubstr("UnregisterEndpointNotificationCallback"), HasSubstr("enumerator#1 Release() -> 1"),
                            HasSubstr("device#1 Release() -> 0"),
                            HasSubstr("enumerator#1 Release() -> 0"), "CoUninitialize() -> 0x00000000"));
}

TEST_F(Watch, TheChainsEventSignalsAndABurstIsOneSignal) {
    EffectsWatch watch = open({}, LINE_IN_UTF8);
    ASSERT_TRUE(watch.read().has_value());

    // Adding type 2 to the first chain entry makes noise_suppression active next to agc.
    sim::change_chain(LINE_IN, [](audio_model::Endpoint& e) { e.chain[0].types.push_back(2); });
    ASSERT_TRUE(sim::wait_for_deliveries());

    EXPECT_TRUE(signalled(watch.changed()));
    auto changed = watch.read();
    ASSERT_TRUE(changed.has_value()) << text_of(changed.error());
    EXPECT_EQ(sonoquery::report_of(*changed).active, (std::vector<std::string>{"agc", "noise_suppression"}));
    EXPECT_FALSE(signalled(watch.changed()));

    // A burst from the chain also leaves just one pending signal.
    sim::notify_chain_changed(LINE_IN, 500);
    ASSERT_TRUE(sim::wait_for_deliveries());

    EXPECT_TRUE(signalled(watch.changed()));
    EXPECT_FALSE(signalled(watch.changed()));
}

TEST_F(Watch, AWatchOfTheChainEndsWhenItsEndpointGoesOrAReReadFails) {
    // Through the chain, removal and unplugging end the watch without a platform read. A failed
    // GetAudioCaptureEffects is reported as that read's own error and does not set the event.
    const AwayCase cases[] = {
        {"removed", [] { sim::remove_endpoint(LINE_IN); }, true},
        {"unplugged", [] { sim::set_endpoint_state(LINE_IN, DEVICE_STATE_UNPLUGGED); }, true},
        {"another endpoint removed", [] { sim::remove_endpoint(OTHER_ID); }, false},
        {"a failed re-read",
         [] { sim::inject(sim::Call::GetAudioCaptureEffects, sim::fail(E_FAIL, {.description = u"chain gone"})); },
         false, "chain gone (0x80004005)"},
    };
    expect_endings(LINE_IN_UTF8, "GetAudioCaptureEffects", cases);
}

// A read that fails because the stream was rebuilt: the endpoint is still
// active only when it was invalidated, not when it went away.
TEST_F(Watch, AfterAnInvalidatedReadTheEndpointIsActiveOnlyIfItStayed) {
    // Each case holds the endpoint, what happens to it, whether endpoint_active must hold after
    // the failed read, and how many GetState calls that answer may take.
    const struct {
        const char* name;
        const char* id;
        std::function<void()> happen;
        bool active;
        std::size_t states; // GetState calls: none once the endpoint client heard it go
    } cases[] = {
        {"stream invalidated", ID_UTF8, [] { sim::invalidate_endpoint(ID); }, true, 1},
        {"chain invalidated", LINE_IN_UTF8, [] { sim::invalidate_endpoint(LINE_IN); }, true, 1},
        {"removed", ID_UTF8, [] { sim::remove_endpoint(ID); }, false, 0},
        {"unplugged", LINE_IN_UTF8, [] { sim::set_endpoint_state(LINE_IN, DEVICE_STATE_UNPLUGGED); }, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            EffectsWatch watch = open({}, c.id);
            ASSERT_TRUE(watch.read().has_value());
            c.happen();
            ASSERT_TRUE(sim::wait_for_deliveries());
            EXPECT_TRUE(signalled(watch.changed()));
            auto again = watch.read();
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(text_of(again.error()), INVALIDATED);
            // Invalidated but still present, the watch checks the endpoint's state once and finds
            // it active. Removed or unplugged, the endpoint callback has already reported it gone,
            // so the answer is false without GetState.
            EXPECT_EQ(watch.endpoint_active(), c.active);
            EXPECT_EQ(methods_of({"GetState"}).size(), c.states);
        }
        TearDown();
    }
}

// ---- The default of a role ----------------------------------------------------------------

class WatchOfDefault : public ::testing::Test {
protected:
    // ID is the communications default and OTHER_ID the console default. The multimedia default is
    // a render endpoint, so that role has no capture default.
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
        sim::add_endpoint({.id = ID, .default_for = {eCommunications}});
        sim::add_endpoint({.id = OTHER_ID, .default_for = {eConsole}});
        sim::add_endpoint({.id = u"{0.0.0.00000000}.{speakers}", .flow = eRender, .default_for = {eMultimedia}});
    }
    void TearDown() override {
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
    static sonoquery::DefaultWatch open(win_audio_device::Role role) {
        auto watch = sonoquery::DefaultWatch::open(role);
        EXPECT_TRUE(watch.has_value()) << text_of(watch.error());
        return std::move(*watch);
    }
};

TEST_F(WatchOfDefault, TheCurrentDefaultIsTheRolesCaptureEndpointOrNone) {
    using win_audio_device::Role;
    // Multimedia gives nullopt because its only default is a render endpoint.
    const struct {
        Role role;
        std::optional<std::string> id;
    } cases[] = {{Role::Communications, ID_UTF8}, {Role::Console, "{0.0.1.00000000}.{other}"}, {Role::Multimedia, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        auto watch = open(c.role);
        const auto current = watch.current();
        ASSERT_TRUE(current.has_value()) << text_of(current.error());
        EXPECT_EQ(*current, c.id);
        // The one-off query must agree with the watch.
        const auto once = sonoquery::default_capture_endpoint(c.role);
        ASSERT_TRUE(once.has_value());
        EXPECT_EQ(*once, c.id);
    }
    // Each watch was closed at the end of its iteration, and the one-off queries leave no
    // apartment entered either.
    EXPECT_EQ(sim::com_init_depth(), 0);
}

// Only a change of the watched role's capture default signals, from the platform's thread.
TEST_F(WatchOfDefault, AChangeOfTheRolesCaptureDefaultSignalsAndNothingElse) {
    // The cases run in order on one watch, so each starts from the defaults the previous case
    // left. Once OTHER_ID has taken communications and the role has then been set to none,
    // removing OTHER_ID no longer touches the watched role.
    auto watch = open(win_audio_device::Role::Communications);
    const struct {
        const char* name;
        std::function<void()> happen;
        bool signals;
    } cases[] = {
        {"another role", [] { sim::set_default(eConsole, ID); }, false},
        {"other notifications", [] { sim::notify_about_other_endpoints(OTHER_ID, ID); }, true}, // it names the role too
        {"its role to another endpoint", [] { sim::set_default(eCommunications, OTHER_ID); }, true},
        {"its role to none", [] { sim::set_default(eCommunications, std::nullopt); }, true},
        {"its endpoint removed", [] { sim::remove_endpoint(OTHER_ID); }, false}, // it holds no default by then
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.happen();
        ASSERT_TRUE(sim::wait_for_deliveries());
        // The zero-timeout check also consumes the signal, so each case sees only its own.
        EXPECT_EQ(signalled(watch.moved()), c.signals);
    }
    // Two identical changes in a row give one signal, and the current default is read back as ID.
    sim::set_default(eCommunications, ID);
    sim::set_default(eCommunications, ID);
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_TRUE(signalled(watch.moved()));
    EXPECT_FALSE(signalled(watch.moved())); // a burst is one signal
    EXPECT_EQ(*watch.current(), std::optional<std::string>(ID_UTF8));
}

TEST_F(WatchOfDefault, FailuresAreErrorsAndClosingGivesEverythingBackWithTheApartmentLast) {
    // Registration fails for the first open, which must give back what it took. Its error joins
    // the description and the HRESULT.
    sim::inject(sim::Call::RegisterEndpointCallback, sim::fail(E_FAIL, {.description = u"no listener"}));
    {
        const auto refused = sonoquery::DefaultWatch::open(win_audio_device::Role::Console);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(text_of(refused.error()), "no listener (0x80004005)");
    }
    EXPECT_EQ(sim::ledger_problems(), "");
    {
        auto watch = open(win_audio_device::Role::Console);
        // A failing current() is reported as an error. The failed open created enumerator#1 and
        // event#1, so this watch's objects are numbered 2 in the close-down trace.
        sim::inject(sim::Call::GetDefaultAudioEndpoint, sim::fail(E_FAIL));
        EXPECT_FALSE(watch.current().has_value());
        sim::clear_trace();
    }
    EXPECT_THAT(sim::trace_lines(),
                ElementsAre(HasSubstr("enumerator#2 IMMDeviceEnumerator::UnregisterEndpointNotificationCallback"),
                            HasSubstr("enumerator#2 Release() -> 1"), HasSubstr("CloseHandle(event#2)"),
                            HasSubstr("enumerator#2 Release() -> 0"), "CoUninitialize() -> 0x00000000"));
}

} // namespace

namespace {

// The watch of the endpoint list: registered before its first read, a read
// per signal, everything given back in reverse with the apartment last, and
// every step of opening made to fail.
class EndpointsWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
        // One capture endpoint named A, which is the console default.
        sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"A", .default_for = {eConsole}});
    }
    void TearDown() override {
        EXPECT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
};

TEST_F(EndpointsWatchTest, ReadsTheListAfterRegisteringAndGivesEverythingBackInReverse) {
    {
        auto watch = sonoquery::EndpointsWatch::open();
        ASSERT_TRUE(watch.has_value());
        auto first = watch->read();
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->size(), 1u);
        EXPECT_EQ(first->front().name, "A");
        // Filters the trace to registration and enumeration; the registration must come first.
        const auto calls = sim::trace_lines_of({"RegisterEndpointNotificationCallback", "EnumAudioEndpoints"});
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_THAT(calls[0], HasSubstr("RegisterEndpointNotificationCallback"));

        // Connecting B must set the event within ten seconds, and the next read then lists both
        // endpoints.
        sim::connect_endpoint({.id = u"{0.0.1.00000000}.{b}", .name = u"B"});
        ASSERT_EQ(WaitForSingleObject(watch->changed(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        auto second = watch->read();
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->size(), 2u);
        // Waits for deliveries to finish before clearing the trace, so the close-down trace holds
        // only the watch's own calls.
        ASSERT_TRUE(sim::wait_for_deliveries());
        sim::clear_trace();
    }
    EXPECT_THAT(sim::trace_lines(),
                ElementsAre(HasSubstr("enumerator#1 IMMDeviceEnumerator::UnregisterEndpointNotificationCallback"),
                            HasSubstr("enumerator#1 Release() -> 1"), HasSubstr("CloseHandle(event#1)"),
                            HasSubstr("enumerator#1 Release() -> 0"), "CoUninitialize() -> 0x00000000"));
}

TEST_F(EndpointsWatchTest, OpeningThatFailsAtAnyStepGivesBackWhatItTook) {
    const struct {
        sim::Call call;
        sim::Outcome outcome;
    } steps[] = {
        {sim::Call::CoInitializeEx, sim::fail(E_FAIL)},
        {sim::Call::CoCreateInstance, sim::fail(E_FAIL)},
        {sim::Call::CoCreateInstance, sim::null_out()},
        {sim::Call::CreateEvent, sim::fail(E_FAIL)},
        {sim::Call::RegisterEndpointCallback, sim::fail(E_FAIL)},
    };
    // The steps share one simulator with no reset between them. After each failed open, no
    // registration, no entered apartment and no ledger problem may remain.
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.call));
        sim::inject(step.call, step.outcome);

        auto watch = sonoquery::EndpointsWatch::open();

        EXPECT_FALSE(watch.has_value());
        EXPECT_EQ(sim::endpoint_registrations(), 0);
        EXPECT_EQ(sim::com_init_depth(), 0);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
