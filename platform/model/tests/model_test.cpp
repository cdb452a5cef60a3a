// The rules of the audio model, each with a table of cases.
#include <audio_model/demo.hpp>
#include <audio_model/model.hpp>
#include <audio_model/published.hpp>
#include <audio_model/published_winrt.hpp>
#include <audio_model/winrt_interfaces.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace audio_model;
using Kind = Notification::Kind;

// The test's own values: the documented codes, and effect types by their first bits.
constexpr HRESULT INVALIDATED = static_cast<HRESULT>(0x88890004u);
// NOT_INITIALIZED, ALREADY_INITIALIZED and UNSUPPORTED_FORMAT come back from the stream tests,
// ELEMENT_NOT_FOUND from default lookups, chain checks and an unknown endpoint client.
constexpr HRESULT NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT ELEMENT_NOT_FOUND = static_cast<HRESULT>(0x80070490u);
// These interface IDs are only passed along and compared: check_activation refuses IID_MANAGER and
// accepts IID_OTHER and, on an active endpoint, IID_CLIENT2, while check_service accepts only
// IID_MANAGER of them on an initialized stream.
constexpr IID IID_MANAGER = {0x4460B3AE, 0x4B44, 0x4527, {0x86, 0x76, 0x75, 0x48, 0xA8, 0xAC, 0xD2, 0x60}};
constexpr IID IID_OTHER = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
constexpr IID IID_CLIENT2 = {0x726778CD, 0xF60A, 0x4EDA, {0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA}};
// A view index past the end fails with this code, while a collection index past the end gives
// E_INVALIDARG.
constexpr HRESULT BOUNDS = static_cast<HRESULT>(0x8000000Bu);

// Only Data1 of the effect GUID is set, so lists can be compared through types(); canSetState is
// FALSE and the state defaults to on.
AUDIO_EFFECT record(std::uint32_t data1, AUDIO_EFFECT_STATE state = AUDIO_EFFECT_STATE_ON) {
    return {{data1, 0, 0, {}}, FALSE, state};
}

// Keeps list order, so each comparison checks the order of the effects as well as which ones are
// present.
std::vector<std::uint32_t> types(const std::vector<AUDIO_EFFECT>& effects) {
    std::vector<std::uint32_t> result;
    for (const auto& e : effects) result.push_back(e.id.Data1);
    return result;
}

TEST(AudioModel, ListingChecksFlowAndMaskAndFiltersByBoth) {
    const struct {
        EDataFlow flow;
        DWORD mask;
        HRESULT result;
    } requests[] = {
        {eRender, DEVICE_STATE_ACTIVE, S_OK},
        {eCapture, DEVICE_STATEMASK_ALL, S_OK},
        {eAll, DEVICE_STATE_UNPLUGGED | DEVICE_STATE_DISABLED, S_OK},
        {static_cast<EDataFlow>(3), DEVICE_STATE_ACTIVE, E_INVALIDARG},
        {eCapture, 0, E_INVALIDARG},
        {eCapture, DEVICE_STATEMASK_ALL + 1, E_INVALIDARG},
        {eCapture, 0x80000001u, E_INVALIDARG},
    };
    // A flow of 3 lies past eAll, and a mask of zero or with any bit outside DEVICE_STATEMASK_ALL,
    // the high bit included, is refused; flow and mask are streamed so a failing row can be told
    // apart.
    for (const auto& r : requests)
        EXPECT_EQ(check_listing(r.flow, r.mask), r.result) << r.flow << " " << r.mask;

    // Fields left out take the Endpoint defaults, which these checks rely on: the unplugged one
    // has capture flow, and the speaker is active.
    const Endpoint unplugged{.id = u"u", .state = DEVICE_STATE_UNPLUGGED};
    const Endpoint speaker{.id = u"s", .flow = eRender};
    EXPECT_TRUE(listed(unplugged, {}, eCapture, DEVICE_STATE_UNPLUGGED));
    EXPECT_FALSE(listed(unplugged, {}, eCapture, DEVICE_STATE_ACTIVE));
    EXPECT_TRUE(listed(speaker, {}, eAll, DEVICE_STATE_ACTIVE));
    EXPECT_FALSE(listed(speaker, {}, eCapture, DEVICE_STATE_ACTIVE));
    // A removed endpoint stays hidden even when the mask asks for every state.
    EXPECT_FALSE(listed(speaker, {.removed = true}, eAll, DEVICE_STATEMASK_ALL));
}

TEST(AudioModel, TheDefaultIsAnActiveEndpointOfTheFlowWithTheRole) {
    EXPECT_EQ(check_default_request(eCapture, eCommunications), S_OK);
    // eAll is accepted for listing but not for a default, which belongs to one flow; a role of 3
    // lies past the defined roles.
    EXPECT_EQ(check_default_request(eAll, eConsole), E_INVALIDARG);
    EXPECT_EQ(check_default_request(eCapture, static_cast<ERole>(3)), E_INVALIDARG);
    // A flow without a default and an id that names no endpoint report the same element-not-found
    // code, so a caller cannot tell them apart by the result.
    EXPECT_EQ(NO_DEFAULT, ELEMENT_NOT_FOUND);
    EXPECT_EQ(UNKNOWN_ID, ELEMENT_NOT_FOUND);

    const struct {
        Endpoint endpoint;
        Presence presence;
        bool is_default;
    } cases[] = {
        {{.default_for = {eConsole}}, {}, true},
        {{.state = DEVICE_STATE_DISABLED, .default_for = {eConsole}}, {}, false},
        {{.state = DEVICE_STATE_UNPLUGGED, .default_for = {eConsole}}, {}, false},
        {{.default_for = {eConsole}}, {.removed = true}, false},
        {{.flow = eRender, .default_for = {eConsole}}, {}, false},
        {{.default_for = {eMultimedia}}, {}, false},
    };
    // Only the first row is a default: the endpoint must be active, not removed, of capture flow
    // and hold eConsole, and each later row breaks exactly one of those conditions.
    for (const auto& c : cases) EXPECT_EQ(is_default(c.endpoint, c.presence, eCapture, eConsole), c.is_default);
}

TEST(AudioModel, AnyEndpointGoesAwayByItsIdAndWhatWasMadeForItFailsFromThenOn) {
    const struct {
        Departure how;
        std::optional<Kind> notification;
        DWORD state_after;
    } departures[] = {
        {Departure::Removed, Kind::Removed, DEVICE_STATE_NOTPRESENT},
        {Departure::Disabled, Kind::StateChanged, DEVICE_STATE_DISABLED},
        {Departure::NotPresent, Kind::StateChanged, DEVICE_STATE_NOTPRESENT},
        {Departure::Unplugged, Kind::StateChanged, DEVICE_STATE_UNPLUGGED},
        {Departure::Invalidated, std::nullopt, DEVICE_STATE_ACTIVE},
    };
    for (const auto& d : departures) {
        // A fresh endpoint and presence each round keep one departure from affecting the next.
        Endpoint endpoint{.id = u"second"};
        Presence presence;
        // A binding taken before the departure stands for an object the client already holds;
        // check_bound tells whether such an object still works.
        const Binding before = bind(presence);
        EXPECT_EQ(check_bound(endpoint, presence, before), S_OK);
        EXPECT_EQ(current_state(endpoint, presence), static_cast<DWORD>(DEVICE_STATE_ACTIVE));

        // Invalidated departs without any notification and leaves the state active, yet the
        // binding still fails below: objects can become invalid while the device stays active.
        const auto notification = depart(endpoint, presence, d.how);
        ASSERT_EQ(notification.has_value(), d.notification.has_value());
        if (notification) {
            EXPECT_EQ(notification->kind, *d.notification);
            EXPECT_EQ(notification->id, u"second");
            if (notification->kind == Kind::StateChanged) {
                EXPECT_EQ(notification->state, d.state_after);
            }
        }
        // GetState follows the change.
        EXPECT_EQ(current_state(endpoint, presence), d.state_after);
        EXPECT_EQ(check_bound(endpoint, presence, before), INVALIDATED);
        // Back again, the objects made before stay invalid; new ones work.
        if (d.how != Departure::Removed) {
            // Bringing the endpoint back to active does not revive the earlier binding; only a new
            // activation and a binding taken after the return work.
            change_state(endpoint, presence, DEVICE_STATE_ACTIVE);
            EXPECT_EQ(check_activation(endpoint, presence, IID_CLIENT2), S_OK);
            EXPECT_EQ(check_bound(endpoint, presence, before), INVALIDATED);
            EXPECT_EQ(check_bound(endpoint, presence, bind(presence)), S_OK);
        } else {
            // A removed endpoint is not made active again, so activation itself keeps failing with
            // the invalidation code.
            EXPECT_EQ(check_activation(endpoint, presence, IID_CLIENT2), INVALIDATED);
        }
    }
}

TEST(AudioModel, AStateChangeCountsAsGoingAwayOnlyWhenItLeavesTheActiveState) {
    Endpoint endpoint{.id = u"e", .state = DEVICE_STATE_DISABLED};
    Presence presence;
    const Binding disabled = bind(presence);
    // An endpoint that starts disabled refuses activation.
    EXPECT_EQ(check_activation(endpoint, presence, IID_CLIENT2), INVALIDATED);
    const auto notification = change_state(endpoint, presence, DEVICE_STATE_UNPLUGGED);
    // Disabled to unplugged never leaves the active state, since the endpoint was not in it, so no
    // invalidation is counted even though a state notification with the new state is still sent.
    EXPECT_EQ(presence.invalidations, 0);
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->state, static_cast<DWORD>(DEVICE_STATE_UNPLUGGED));
    change_state(endpoint, presence, DEVICE_STATE_ACTIVE);
    // With no invalidation in between, a binding taken while disabled works once the endpoint is
    // active again.
    EXPECT_EQ(check_bound(endpoint, presence, disabled), S_OK);
}

TEST(AudioModel, ADefaultMovesToOneEndpointOrToNoneAndLeavesTheOthers) {
    const struct {
        const char* name;
        std::optional<std::size_t> to; // index of the endpoint that takes the role
        std::vector<std::vector<ERole>> roles_after;
        std::u16string id;
    } cases[] = {
        {"to the headset", 1, {{eConsole}, {eCommunications}, {}}, u"h"},
        {"to the one that has it", 0, {{eConsole, eCommunications}, {}, {}}, u"a"},
        {"to none", std::nullopt, {{eConsole}, {}, {}}, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint array{.id = u"a", .default_for = {eConsole, eCommunications}};
        Endpoint headset{.id = u"h"};
        Endpoint speaker{.id = u"s", .flow = eRender, .default_for = {eCommunications}};
        // move_default works through pointers so it can take the role away from the other
        // endpoints in place; the render speaker is in the list to show that only capture
        // endpoints lose it.
        std::vector<Endpoint*> system = {&array, &headset, &speaker};
        // A null target moves the role to no endpoint; the notification then has an empty id and
        // no_default set, and it names the capture flow in every row, including the one without a
        // target.
        const Notification n = move_default(system, eCommunications, c.to ? system[*c.to] : nullptr);
        EXPECT_EQ(n.kind, Kind::DefaultChanged);
        EXPECT_EQ(n.flow, eCapture);
        EXPECT_EQ(n.role, eCommunications);
        EXPECT_EQ(n.id, c.id);
        EXPECT_EQ(n.no_default, !c.to.has_value());
        // Moving to the headset or to none strips eCommunications from the array, leaving
        // eConsole; moving to the array itself leaves it as it was.
        EXPECT_EQ(array.default_for, c.roles_after[0]);
        EXPECT_EQ(headset.default_for, c.roles_after[1]);
        EXPECT_EQ(speaker.default_for, std::vector<ERole>{eCommunications}); // a render role stays
    }
}

TEST(AudioModel, ADefaultEndpointThatGoesAwayTakesItsRolesWithItAndClientsHearOfNone) {
    const struct {
        Departure how;
        bool roles_go;
    } cases[] = {
        {Departure::Removed, true},    {Departure::Disabled, true},     {Departure::NotPresent, true},
        {Departure::Unplugged, true},  {Departure::Invalidated, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        Endpoint endpoint{.id = u"a", .default_for = {eConsole, eCommunications}};
        Presence presence;
        // The departure's own notification is not needed here; defaults_gone then reports the
        // roles the departure took.
        depart(endpoint, presence, c.how);
        // One no-default notification per role the endpoint held, in its held order: eConsole,
        // then eCommunications, both for the capture flow.
        const auto gone = defaults_gone(endpoint, presence);
        ASSERT_EQ(gone.size(), c.roles_go ? 2u : 0u);
        for (std::size_t i = 0; i < gone.size(); ++i) {
            EXPECT_EQ(gone[i].kind, Kind::DefaultChanged);
            EXPECT_EQ(gone[i].flow, eCapture);
            EXPECT_EQ(gone[i].role, i == 0 ? eConsole : eCommunications);
            EXPECT_TRUE(gone[i].no_default);
        }
        // Back in the active state, it is not the default again unannounced.
        if (c.how != Departure::Removed) change_state(endpoint, presence, DEVICE_STATE_ACTIVE);
        // After Invalidated the endpoint never left the active state and keeps its roles; every
        // other departure loses them for good, even once the endpoint is active again.
        EXPECT_EQ(is_default(endpoint, presence, eCapture, eConsole), !c.roles_go);
    }
}

TEST(AudioModel, TheDemoArrayHandsTheCommunicationsDefaultToTheHeadsetAfterTwoSeconds) {
    const auto endpoints = demo::endpoints();
    // Only the first demo endpoint schedules a default move; the loop below checks that the rest
    // have none.
    const auto& move = endpoints[0].default_move;
    ASSERT_TRUE(move.has_value());
    EXPECT_EQ(move->delay, std::chrono::seconds(2));
    EXPECT_EQ(move->role, eCommunications);
    // The target is the id that the headset test below expects of endpoints[1].
    EXPECT_EQ(move->to, u"{0.0.1.00000000}.{3f9e1b2c-7a4d-4c8e-b6f1-0d2e3a4b5c6d}");
    for (std::size_t i = 1; i < endpoints.size(); ++i) EXPECT_FALSE(endpoints[i].default_move.has_value());
}

TEST(AudioModel, ClientPropertiesInitializeAndGetServiceFollowTheStreamsState) {
    // This endpoint refuses the GameChat category and fails raw requests with E_FAIL, which the
    // rows below reach one at a time.
    const Endpoint endpoint{.refused_categories = {AudioCategory_GameChat}, .raw_refusal = E_FAIL};
    Stream stream;
    const struct {
        AUDIO_STREAM_CATEGORY category;
        DWORD options;
        HRESULT result;
        AUDIO_STREAM_CATEGORY category_after;
        bool raw_after;
    } properties[] = {
        {AudioCategory_Communications, 0, S_OK, AudioCategory_Communications, false},
        {AudioCategory_GameChat, 0, E_INVALIDARG, AudioCategory_Communications, false},
        {AudioCategory_Speech, AUDCLNT_STREAMOPTIONS_RAW, E_FAIL, AudioCategory_Communications, false},
        {AudioCategory_Speech, 0, S_OK, AudioCategory_Speech, false},
    };
    // The same stream carries through the rows, so a failed call shows by leaving category and raw
    // as the last successful call set them: rows 2 and 3 both keep Communications and non-raw.
    for (const auto& p : properties) {
        EXPECT_EQ(set_client_properties(endpoint, stream, p.category, p.options), p.result);
        EXPECT_EQ(stream.category, p.category_after);
        EXPECT_EQ(stream.raw, p.raw_after);
    }
    Stream raw;
    // A default Endpoint has no raw refusal, so the raw option is taken and stays on the stream.
    EXPECT_EQ(set_client_properties(Endpoint{}, raw, AudioCategory_Other, AUDCLNT_STREAMOPTIONS_RAW), S_OK);
    EXPECT_TRUE(raw.raw);

    // A service needs an initialized stream: a rejected format leaves the stream uninitialized,
    // the first accepted initialize succeeds, and a second one is refused with its own code.
    EXPECT_EQ(check_service(endpoint, stream, IID_MANAGER), NOT_INITIALIZED);
    EXPECT_EQ(initialize(stream, false), UNSUPPORTED_FORMAT);
    EXPECT_EQ(check_service(endpoint, stream, IID_MANAGER), NOT_INITIALIZED);
    EXPECT_EQ(initialize(stream, true), S_OK);
    EXPECT_EQ(initialize(stream, true), ALREADY_INITIALIZED);
    EXPECT_EQ(check_service(endpoint, stream, IID_MANAGER), S_OK);
    EXPECT_EQ(check_service(endpoint, stream, IID_OTHER), E_NOINTERFACE);
    // Without an effects manager the same IID is not served, even on an initialized stream.
    EXPECT_EQ(check_service(Endpoint{.has_effects_manager = false}, stream, IID_MANAGER), E_NOINTERFACE);
}

TEST(AudioModel, FormatsAreTakenAsTheEndpointSaysWithItsClosestMatchInSharedModeOnly) {
    const Format taken = {1, 2, 3};
    const Format match = {4, 5};
    // formats lists the only formats the endpoint takes: an empty list takes none, and a default
    // Endpoint, with formats left unset, takes every format.
    const Endpoint picky{.formats = std::vector<Format>{taken}, .closest_match = match};
    const Endpoint refusing{.formats = std::vector<Format>{}};
    const struct {
        const char* what;
        const Endpoint& endpoint;
        AUDCLNT_SHAREMODE mode;
        Format format;
        HRESULT result;
        std::optional<Format> closest;
    } cases[] = {
        {"taken", picky, AUDCLNT_SHAREMODE_SHARED, taken, S_OK, std::nullopt},
        {"another, shared", picky, AUDCLNT_SHAREMODE_SHARED, {1, 2}, S_FALSE, match},
        {"another, exclusive", picky, AUDCLNT_SHAREMODE_EXCLUSIVE, {1, 2}, UNSUPPORTED_FORMAT, std::nullopt},
        {"none taken, no match", refusing, AUDCLNT_SHAREMODE_SHARED, taken, UNSUPPORTED_FORMAT, std::nullopt},
        {"every format", Endpoint{}, AUDCLNT_SHAREMODE_SHARED, {9}, S_OK, std::nullopt},
    };
    for (const auto& c : cases) {
        // Shared mode offers the closest match with S_FALSE; exclusive mode reports unsupported
        // without one, as does an endpoint that has no match to give.
        const FormatAnswer answer = format_support(c.endpoint, c.mode, c.format);
        EXPECT_EQ(answer.result, c.result) << c.what;
        EXPECT_EQ(answer.closest, c.closest) << c.what;
        // accepts agrees with format_support only on S_OK, so a shared-mode S_FALSE with a closest
        // match still counts as not accepted.
        EXPECT_EQ(accepts(c.endpoint, c.format), c.result == S_OK) << c.what;
    }
}

TEST(AudioModel, CallsCheckTheirArgumentsAsDocumented) {
    const auto shared = AUDCLNT_SHAREMODE_SHARED;
    const auto exclusive = AUDCLNT_SHAREMODE_EXCLUSIVE;
    // Each row's call runs when the table is built, and the loop only compares. Shared-mode format
    // queries need both the format and the closest-match pointer, exclusive ones only the format.
    const struct {
        const char* what;
        HRESULT result;
        HRESULT expected;
    } cases[] = {
        {"format query, no format", check_format_request(shared, false, true), E_POINTER},
        {"format query, shared without a closest match", check_format_request(shared, true, false), E_POINTER},
        {"format query, exclusive without a closest match", check_format_request(exclusive, true, false), S_OK},
        {"property store, read", check_property_access(STGM_READ), S_OK},
        {"property store, write", check_property_access(STGM_WRITE), S_OK},
        {"property store, read and write", check_property_access(STGM_READWRITE), S_OK},
        {"property store, another access", check_property_access(0x10), E_INVALIDARG},
        {"collection, last item", check_collection_index(2, 1), S_OK},
        {"collection, beyond", check_collection_index(2, 2), E_INVALIDARG},
        {"view, last item", check_view_index(2, 1), S_OK},
        {"view, beyond", check_view_index(2, 2), BOUNDS},
        {"unknown endpoint client", unknown_client(ClientKind::Endpoint), ELEMENT_NOT_FOUND},
        {"unknown effects client", unknown_client(ClientKind::Effects), E_INVALIDARG},
    };
    // Index 1 of 2 is the last valid item and index 2 is past the end, but a collection and a view
    // report that with different codes; an unknown client of the endpoint kind and of the effects
    // kind also differ.
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(AudioModel, ActivationChecksTheInterfaceBeforeTheEndpoint) {
    const Endpoint disabled{.state = DEVICE_STATE_DISABLED};
    const Presence presence;
    EXPECT_EQ(check_activation(Endpoint{}, presence, IID_OTHER), S_OK); // IAudioClient
    // IID_MANAGER is refused the same way on an active and on a disabled endpoint, so the
    // interface is checked first; only an accepted IID reaches the state check, which yields the
    // invalidation code.
    EXPECT_EQ(check_activation(Endpoint{}, presence, IID_MANAGER), E_NOINTERFACE);
    EXPECT_EQ(check_activation(disabled, presence, IID_MANAGER), E_NOINTERFACE);
    EXPECT_EQ(check_activation(disabled, presence, IID_CLIENT2), INVALIDATED);
}

TEST(AudioModel, GetMixFormatHandsOutTheEndpointsFormatOrTheTypicalSharedModeFormat) {
    const Format own = {1, 2, 3};
    EXPECT_EQ(mix_format_of(Endpoint{.mix_format = own}), own);
    const Format typical = mix_format_of(Endpoint{});
    // 40 bytes is the size of WAVEFORMATEXTENSIBLE, an 18-byte WAVEFORMATEX plus 22 more, so the
    // typical format can be copied whole into one.
    ASSERT_EQ(typical.size(), 40u);
    WAVEFORMATEXTENSIBLE format{};
    std::memcpy(&format, typical.data(), typical.size());
    // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, which is why SubFormat carries the sample type.
    EXPECT_EQ(format.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(format.Format.nChannels, 2);
    EXPECT_EQ(format.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.Format.wBitsPerSample, 32);
    EXPECT_EQ(format.SubFormat.Data1, 3u); // IEEE float
}

TEST(AudioModel, AStreamGetsTheListOfItsRawnessCategoryAndStage) {
    // Lists are told apart by category, raw and stage; the first list, with every selector left
    // out, is what a non-raw Other stream at stage 0 gets.
    const Endpoint endpoint{.lists = {
                                {.effects = {record(1)}},
                                {.category = AudioCategory_Communications, .effects = {record(2)}},
                                {.raw = true, .effects = {record(3)}},
                                {.stage = 1, .effects = {record(4)}},
                                {.category = AudioCategory_Speech, .stage = 2, .effects = {record(5)}},
                                {.stage = 2, .effects = {record(6)}},
                            }};
    const struct {
        AUDIO_STREAM_CATEGORY category;
        bool raw;
        int stage;
        std::vector<std::uint32_t> types;
    } streams[] = {
        {AudioCategory_Other, false, 0, {1}},
        {AudioCategory_Communications, false, 0, {2}},
        {AudioCategory_Communications, true, 0, {3}},
        {AudioCategory_Other, true, 5, {3}},
        {AudioCategory_Communications, false, 1, {4}},
        {AudioCategory_Speech, false, 2, {5}},
        {AudioCategory_Other, false, 2, {6}},
    };
    // Raw picks the raw list whatever the category and stage (row 4: Other, raw, stage 5 gets list
    // 3). Otherwise a list with the stream's category and stage wins, and a stage without one for
    // that category gives its category-less list (row 5: Communications at stage 1 gets list 4).
    for (const auto& s : streams)
        EXPECT_EQ(types(effects_of(endpoint, {s.category, s.raw, true}, s.stage)), s.types)
            << s.category << " raw " << s.raw << " stage " << s.stage;
    const Endpoint listless;
    // An endpoint without lists answers with an empty list rather than failing.
    EXPECT_TRUE(effects_of(listless, {}, 0).empty());
}

TEST(AudioModel, OtherEndpointsAreAnnouncedWithEveryKindOfNotification) {
    const auto notifications = about_other_endpoints(u"other", u"watched");
    std::vector<Kind> kinds;
    for (const auto& n : notifications) kinds.push_back(n.kind);
    // One notification of each kind about another endpoint, in this order, the last a property
    // change of the watched endpoint.
    EXPECT_THAT(kinds, testing::ElementsAre(Kind::StateChanged, Kind::Removed, Kind::Added, Kind::DefaultChanged,
                                            Kind::DefaultChanged, Kind::DefaultChanged, Kind::PropertyChanged));
    // Indexes follow that order: 3 is the first default change, for eConsole, and 5 the third, for
    // eCommunications on the capture flow.
    EXPECT_EQ(notifications[3].role, eConsole);
    EXPECT_EQ(notifications[5].role, eCommunications);
    EXPECT_EQ(notifications[5].flow, eCapture);
    EXPECT_EQ(notifications[6].id, u"watched");
    // pid 14 is the pid of FRIENDLY_NAME below.
    EXPECT_EQ(notifications[6].key.pid, 14u);
}

// The property keys as documented, this test's own copies.
constexpr PROPERTYKEY FRIENDLY_NAME = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
// FORM_FACTOR, DISABLE_SYSFX and OTHER_KEY share one fmtid and differ only by pid, so the store
// must compare the pid too for OTHER_KEY to come back empty.
constexpr PROPERTYKEY FORM_FACTOR = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 0};
constexpr PROPERTYKEY DISABLE_SYSFX = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
constexpr PROPERTYKEY RAW_SUPPORTED = {{0x8943B373, 0x388C, 0x4395, {0xB5, 0x57, 0xBC, 0x6D, 0xBA, 0xFF, 0xAF, 0xDB}}, 2};
constexpr PROPERTYKEY OTHER_KEY = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 1};

TEST(AudioModel, ThePropertyStoreAnswersEachKeyWithItsValueOfAnyTypeAndOtherKeysEmpty) {
    // Each property takes a value of any variant type, not only the one the key usually has: raw
    // support is given here as a signed -2.
    const Endpoint endpoint{.id = u"e",
                            .name = u"Mic",
                            .form_factor = unsigned_value(4),
                            .disable_sysfx = boolean_value(true),
                            .raw_processing_supported = signed_value(-2)};
    const Endpoint bare{.id = u"bare"};
    const struct {
        const char* what;
        const Endpoint& endpoint;
        PROPERTYKEY key;
        PropertyValue value;
    } cases[] = {
        {"name", endpoint, FRIENDLY_NAME, {.type = VT_LPWSTR, .text = u"Mic"}},
        {"form factor", endpoint, FORM_FACTOR, {.type = VT_UI4, .number = 4}},
        {"VARIANT_TRUE", endpoint, DISABLE_SYSFX, {.type = VT_BOOL, .number = 0xFFFF}},
        {"VT_I4", endpoint, RAW_SUPPORTED, {.type = VT_I4, .number = 0xFFFFFFFE}},
        {"a key the store does not hold", endpoint, OTHER_KEY, {}},
        {"no name", bare, FRIENDLY_NAME, {}},
        {"no form factor", bare, FORM_FACTOR, {}},
        {"no sysfx value", bare, DISABLE_SYSFX, {}},
        {"no raw support value", bare, RAW_SUPPORTED, {}},
    };
    for (const auto& c : cases) {
        // A VT_BOOL true reads back as number 0xFFFF and signed -2 as its 32-bit two's complement
        // 0xFFFFFFFE; a property not held, on either endpoint, reads back as a default
        // PropertyValue.
        const PropertyValue value = property_value(c.endpoint, c.key);
        EXPECT_EQ(value.type, c.value.type) << c.what;
        EXPECT_EQ(value.number, c.value.number) << c.what;
        EXPECT_EQ(value.text, c.value.text) << c.what;
    }
    EXPECT_EQ(boolean_value(false), (PropertyValue{.type = VT_BOOL, .number = 0}));
    EXPECT_EQ(text_value(u"x"), (PropertyValue{.type = VT_LPWSTR, .text = u"x"}));
}

TEST(AudioModel, APropertyChangeStoresTheValueAndTellsEndpointClientsItsKey) {
    const struct {
        const char* what;
        PROPERTYKEY key;
        PropertyValue value;
        PropertyValue read_back;
    } cases[] = {
        {"name", FRIENDLY_NAME, text_value(u"Renamed"), text_value(u"Renamed")},
        {"name gone", FRIENDLY_NAME, unsigned_value(3), {}},
        {"form factor", FORM_FACTOR, unsigned_value(5), unsigned_value(5)},
        {"sysfx", DISABLE_SYSFX, unsigned_value(1), unsigned_value(1)},
        {"raw support", RAW_SUPPORTED, text_value(u"yes"), text_value(u"yes")},
    };
    // Each row starts from a fresh endpoint named Mic with form factor 4; a non-text value written
    // to the name is still announced but reads back empty.
    for (const auto& c : cases) {
        Endpoint endpoint{.id = u"e", .name = u"Mic", .form_factor = unsigned_value(4)};
        const auto notification = change_property(endpoint, c.key, c.value);
        ASSERT_TRUE(notification) << c.what;
        EXPECT_EQ(notification->kind, Kind::PropertyChanged) << c.what;
        EXPECT_EQ(notification->id, u"e") << c.what;
        EXPECT_TRUE(IsEqualGUID(notification->key.fmtid, c.key.fmtid) && notification->key.pid == c.key.pid) << c.what;
        EXPECT_EQ(property_value(endpoint, c.key), c.read_back) << c.what;
    }
    Endpoint endpoint{.id = u"e"};
    // A key the store does not hold is neither stored nor announced.
    EXPECT_FALSE(change_property(endpoint, OTHER_KEY, unsigned_value(1)));
    EXPECT_EQ(property_value(endpoint, OTHER_KEY), PropertyValue{});
    // arrival announces the endpoint by its id.
    const Notification added = arrival(endpoint);
    EXPECT_EQ(added.kind, Kind::Added);
    EXPECT_EQ(added.id, u"e");
}

TEST(AudioModel, TheDemoEndpointsHaveTheirFacts) {
    constexpr std::uint16_t FALSE_BOOL = 0;
    constexpr std::uint16_t TRUE_BOOL = 0xFFFF;
    // One row per demo endpoint, in demo order; an empty value means that endpoint leaves the
    // property unset. disable_sysfx comes as VT_BOOL on one endpoint and as VT_UI4 on others.
    const struct {
        PropertyValue form_factor, disable_sysfx, raw_supported;
    } facts[] = {
        {{.type = VT_UI4, .number = 4}, {.type = VT_BOOL, .number = FALSE_BOOL}, {.type = VT_BOOL, .number = TRUE_BOOL}},
        {{.type = VT_UI4, .number = 5}, {}, {.type = VT_BOOL, .number = TRUE_BOOL}},
        {{.type = VT_UI4, .number = 17}, {.type = VT_UI4, .number = 0}, {.type = VT_BOOL, .number = FALSE_BOOL}},
        {{.type = VT_UI4, .number = 2}, {.type = VT_UI4, .number = 1}, {}},
        {{.type = VT_UI4, .number = 4}, {.type = VT_UI4, .number = 0}, {.type = VT_BOOL, .number = FALSE_BOOL}},
    };
    const auto endpoints = demo::endpoints();
    // The sizes must match before facts is indexed by endpoint position.
    ASSERT_EQ(endpoints.size(), std::size(facts));
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        EXPECT_EQ(property_value(endpoints[i], FORM_FACTOR), facts[i].form_factor) << i;
        EXPECT_EQ(property_value(endpoints[i], DISABLE_SYSFX), facts[i].disable_sysfx) << i;
        EXPECT_EQ(property_value(endpoints[i], RAW_SUPPORTED), facts[i].raw_supported) << i;
    }
}

TEST(AudioModel, TheDemoArraySwitchesItsGainControlInEveryListButRaw) {
    auto endpoints = demo::endpoints();
    ASSERT_EQ(endpoints.size(), 5u);
    Endpoint& array = endpoints[0];
    ASSERT_TRUE(array.watched_change);
    // Only Data1 is compared when looking the effect up.
    constexpr std::uint32_t AGC = 0x6F64ADC0;
    // Looks the tracked effect up in the array's non-raw list for a category at the default stage;
    // nullopt when that list lacks it.
    const auto state_of_agc = [&](AUDIO_STREAM_CATEGORY category) -> std::optional<AUDIO_EFFECT_STATE> {
        for (const auto& e : effects_of(array, {category, false, true}))
            if (e.id.Data1 == AGC) return e.state;
        return std::nullopt;
    };
    EXPECT_EQ(state_of_agc(AudioCategory_Other), AUDIO_EFFECT_STATE_OFF);
    EXPECT_EQ(state_of_agc(AudioCategory_Communications), AUDIO_EFFECT_STATE_ON);
    // The watched change turns the effect over in each non-raw list: off becomes on for Other and
    // on becomes off for Communications.
    apply(*array.watched_change, array);
    EXPECT_EQ(state_of_agc(AudioCategory_Other), AUDIO_EFFECT_STATE_ON);
    EXPECT_EQ(state_of_agc(AudioCategory_Communications), AUDIO_EFFECT_STATE_OFF);
    // The array's raw list is empty after the change.
    EXPECT_TRUE(effects_of(array, {AudioCategory_Other, true, true}).empty());
}

// The headset's driver keeps echo cancellation in raw mode; the webcam is
// disabled: listed with the disabled ones, named, and never activated.
TEST(AudioModel, TheDemoHeadsetKeepsEchoCancellationInRawModeAndTheWebcamIsDisabled) {
    constexpr std::uint32_t AEC = 0x6F64ADBE;
    const auto endpoints = demo::endpoints();
    ASSERT_EQ(endpoints.size(), 5u);
    const Endpoint& headset = endpoints[1];
    EXPECT_EQ(headset.id, u"{0.0.1.00000000}.{3f9e1b2c-7a4d-4c8e-b6f1-0d2e3a4b5c6d}");
    // The headset's raw list holds exactly the tracked effect, switched on, while its non-raw
    // Other list is empty.
    const auto raw = effects_of(headset, {AudioCategory_Other, true, true});
    ASSERT_EQ(types(raw), std::vector<std::uint32_t>{AEC});
    EXPECT_EQ(raw[0].state, AUDIO_EFFECT_STATE_ON);
    EXPECT_TRUE(effects_of(headset, {AudioCategory_Other, false, true}).empty());

    const Endpoint& webcam = endpoints[4];
    EXPECT_EQ(webcam.id, u"{0.0.1.00000000}.{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}");
    EXPECT_EQ(webcam.name, u"Webcam Microphone (Demo Camera)");
    EXPECT_TRUE(webcam.default_for.empty());
    const Presence presence;
    // The disabled webcam shows only when the mask includes DEVICE_STATE_DISABLED, and its state
    // reads 2, that flag's value.
    EXPECT_FALSE(listed(webcam, presence, eCapture, DEVICE_STATE_ACTIVE));
    EXPECT_TRUE(listed(webcam, presence, eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED));
    EXPECT_EQ(current_state(webcam, presence), 2u);
    // Activation fails with the invalidation code because the webcam is not active.
    EXPECT_EQ(check_activation(webcam, presence, IID_CLIENT2), INVALIDATED);
}

// ---- Windows itself -------------------------------------------------------------------

TEST(AudioModelWindows, TheDemoRunsWindows11Version23H2OnX64NotUnderWow64) {
    const Windows windows = demo::windows();
    // process_machine 0 is IMAGE_FILE_MACHINE_UNKNOWN, what IsWow64Process2 reports for a process
    // not under WOW64; 0x8664 is the AMD64 native machine.
    EXPECT_EQ(windows, (Windows{.major = 10, .minor = 0, .build = 22631, .ubr = 4602, .native_machine = 0x8664,
                                .has_is_wow64_process2 = true, .process_machine = 0}));
}

TEST(AudioModelWindows, TheNativeMachineGivesTheProcessorArchitectureThatSystemInfoDocuments) {
    // Expected architectures are raw numbers rather than the PROCESSOR_ARCHITECTURE_* macros, so a
    // mapping to the wrong macro would show.
    const struct {
        USHORT machine;
        WORD architecture;
    } cases[] = {
        {0x8664, 9},      // AMD64: x64
        {0x014C, 0},      // I386: x86 (INTEL)
        {0xAA64, 12},     // ARM64
        {0x01C4, 5},      // ARMNT: ARM
        {0x0200, 0xFFFF}, // IA64: not simulated
        {0x0000, 0xFFFF}, // UNKNOWN
    };
    for (const auto& c : cases) EXPECT_EQ(processor_architecture(c.machine), c.architecture) << c.machine;
}

TEST(AudioModelWindows, ModulesAreFoundByNameInAnyCaseWithTheDefaultExtension) {
    const struct {
        std::u16string name;
        std::optional<SystemModule> module;
    } cases[] = {
        {u"ntdll.dll", SystemModule::Ntdll},
        {u"NTDLL.DLL", SystemModule::Ntdll},
        {u"ntdll", SystemModule::Ntdll},
        {u"kernel32.dll", SystemModule::Kernel32},
        {u"KERNEL32", SystemModule::Kernel32},
        {u"Kernel32.Dll", SystemModule::Kernel32},
        {u"ntdll.", std::nullopt}, // a trailing point: a name without an extension
        {u"ntdll.dl", std::nullopt},
        {u"combase.dll", std::nullopt},
        {u"", std::nullopt},
        {u"C:\\Windows\\System32\\ntdll.dll", std::nullopt},
    };
    // The names are narrowed unit by unit into a std::string only for the failure message. A point
    // anywhere stops the default extension, so 'ntdll.', 'ntdll.dl' and a full path match nothing.
    for (const auto& c : cases)
        EXPECT_EQ(system_module(c.name), c.module) << std::string(c.name.begin(), c.name.end());
}

TEST(AudioModelWindows, EntryPointsAreExportedByTheirExactNameWhereWindowsHasThem) {
    const Windows with{.has_is_wow64_process2 = true};
    const Windows without{.has_is_wow64_process2 = false};
    const struct {
        const Windows& windows;
        SystemModule module;
        std::string_view name;
        bool exported;
    } cases[] = {
        {with, SystemModule::Ntdll, "RtlGetVersion", true},
        {without, SystemModule::Ntdll, "RtlGetVersion", true},
        {with, SystemModule::Ntdll, "rtlgetversion", false},
        {with, SystemModule::Ntdll, "IsWow64Process2", false},
        {with, SystemModule::Kernel32, "IsWow64Process2", true},
        {without, SystemModule::Kernel32, "IsWow64Process2", false},
        {with, SystemModule::Kernel32, "ISWOW64PROCESS2", false},
        {with, SystemModule::Kernel32, "RtlGetVersion", false},
        {with, SystemModule::Kernel32, "", false},
    };
    // Export names compare exactly, so lower- or upper-case spellings fail; IsWow64Process2 also
    // depends on the Windows description while RtlGetVersion does not.
    for (const auto& c : cases)
        EXPECT_EQ(exports(c.windows, c.module, c.name), c.exported) << static_cast<int>(c.module) << " " << c.name;
}

TEST(AudioModelWindows, TheRegistryHoldsTheUpdateBuildRevisionUnderItsKeyInAnyCase) {
    const Windows updated{.ubr = 4602};
    const Windows unknown{};
    const std::u16string key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const struct {
        const Windows& windows;
        bool local_machine;
        std::u16string subkey, value;
        std::optional<DWORD> found;
    } cases[] = {
        {updated, true, key, u"UBR", 4602},
        {updated, true, u"software\\microsoft\\WINDOWS NT\\currentversion", u"ubr", 4602},
        {updated, false, key, u"UBR", std::nullopt},
        {updated, true, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"UBR", std::nullopt},
        {updated, true, key, u"UBR2", std::nullopt},
        {updated, true, key, u"", std::nullopt},
        {unknown, true, key, u"UBR", std::nullopt},
    };
    // Only the local-machine root, the exact subkey in any ASCII case and the value UBR find the
    // number; a Windows without ubr finds nothing even there.
    for (const auto& c : cases)
        EXPECT_EQ(registry_dword(c.windows, c.local_machine, c.subkey, c.value), c.found)
            << c.local_machine << " " << std::string(c.subkey.begin(), c.subkey.end()) << " "
            << std::string(c.value.begin(), c.value.end());
}

TEST(AudioModelWindows, ReadingADwordAnswersAsRegGetValueDocuments) {
    // The test's own values: RRF_RT_REG_DWORD, RRF_RT_REG_SZ, RRF_RT_DWORD, RRF_RT_ANY and the codes.
    constexpr DWORD REG_DWORD_ONLY = 0x10, REG_SZ_ONLY = 0x02, ANY_DWORD = 0x18, ANY = 0xFFFF;
    constexpr LONG SUCCESS = 0, NOT_FOUND = 2, INVALID_PARAMETER = 87, MORE_DATA = 234, UNSUPPORTED_TYPE = 1630;
    const struct {
        const char* what;
        bool found;
        DWORD flags;
        bool has_buffer;
        std::optional<DWORD> buffer_size;
        // RegistryRead braces as status, size in bytes, copied.
        RegistryRead read;
    } cases[] = {
        {"read", true, REG_DWORD_ONLY, true, 4, {SUCCESS, 4, true}},
        {"into a larger buffer", true, REG_DWORD_ONLY, true, 8, {SUCCESS, 4, true}},
        {"as a 32-bit value", true, ANY_DWORD, true, 4, {SUCCESS, 4, true}},
        {"as any type", true, ANY, true, 4, {SUCCESS, 4, true}},
        {"the size only", true, REG_DWORD_ONLY, false, 0, {SUCCESS, 4, false}},
        {"nothing wanted", true, REG_DWORD_ONLY, false, std::nullopt, {SUCCESS, 4, false}},
        {"a buffer too small", true, REG_DWORD_ONLY, true, 2, {MORE_DATA, 4, false}},
        {"a buffer without its size", true, REG_DWORD_ONLY, true, std::nullopt, {INVALID_PARAMETER, 0, false}},
        {"another type", true, REG_SZ_ONLY, true, 4, {UNSUPPORTED_TYPE, 0, false}},
        {"missing", false, REG_DWORD_ONLY, true, 4, {NOT_FOUND, 0, false}},
        {"missing, of another type", false, REG_SZ_ONLY, true, 4, {NOT_FOUND, 0, false}},
    };
    // 'the size only' and 'nothing wanted' differ only in buffer_size, which read_dword ignores
    // without a buffer; a failing status leaves size 0 except ERROR_MORE_DATA, which reports the 4
    // bytes needed.
    for (const auto& c : cases) EXPECT_EQ(read_dword(c.found, c.flags, c.has_buffer, c.buffer_size), c.read) << c.what;
}

TEST(AudioModelWindows, TheSystemTimeIsTheUtcDateAndTimeWithTheDayOfTheWeekFromSunday) {
    using namespace std::chrono;
    // SYSTEMTIME braces as year, month, day of week, day, hour, minute, second, milliseconds, so
    // the third number is the weekday counted from Sunday as 0: 1970-01-01 was a Thursday, 4, and
    // 2023-12-31 a Sunday, 0.
    const struct {
        system_clock::time_point moment;
        SYSTEMTIME time;
    } cases[] = {
        {system_clock::time_point{}, {1970, 1, 4, 1, 0, 0, 0, 0}}, // a Thursday
        {sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms, {2024, 2, 4, 29, 23, 59, 59, 999}},
        {sys_days{year{2023} / 12 / 31} + 12h + 34min + 56s + 500400us, {2023, 12, 0, 31, 12, 34, 56, 500}},
        {sys_days{year{2030} / 6 / 1} + 1ms, {2030, 6, 6, 1, 0, 0, 0, 1}}, // a Saturday
    };
    for (const auto& c : cases) {
        const SYSTEMTIME t = system_time_of(c.moment);
        // Compared as vectors so that a mismatch prints all eight fields at once.
        EXPECT_EQ(std::vector<WORD>({t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond,
                                     t.wMilliseconds}),
                  std::vector<WORD>({c.time.wYear, c.time.wMonth, c.time.wDayOfWeek, c.time.wDay, c.time.wHour,
                                     c.time.wMinute, c.time.wSecond, c.time.wMilliseconds}));
    }
}

TEST(AudioModelChain, TheDeviceInterfaceIdNamesItsEndpointOnlyInItsExactForm) {
    // The suffix is compared verbatim, so the same braces spelled in upper case are refused.
    const std::u16string suffix = u"#{2eef81be-33fa-4800-9670-1cd474972c3f}";
    const std::u16string id = u"{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}";
    const struct {
        std::u16string device_id;
        std::optional<std::u16string> endpoint;
    } cases[] = {
        {u"\\\\?\\SWD#MMDEVAPI#" + id + suffix, id},
        {u"\\\\?\\SWD#MMDEVAPI#x#y" + suffix, u"x#y"},
        {id, std::nullopt},
        {u"\\\\?\\SWD#MMDEVAPI#" + suffix, std::nullopt},
        {u"\\\\?\\swd#mmdevapi#" + id + suffix, std::nullopt},
        {u"\\\\?\\SWD#MMDEVAPI#" + id + u"#{2EEF81BE-33FA-4800-9670-1CD474972C3F}", std::nullopt},
        {u"\\\\?\\SWD#MMDEVAPI#" + id + suffix + u" ", std::nullopt},
        {u"\\\\.\\SWD#MMDEVAPI#" + id + suffix, std::nullopt},
        {u"", std::nullopt},
    };
    // The endpoint id is everything between the exact prefix and the exact suffix, a '#' inside
    // included; a lower-case prefix, the '.' device path form, trailing text or an empty id
    // between them gives nothing.
    for (const auto& c : cases) EXPECT_EQ(endpoint_of_device_interface(c.device_id), c.endpoint);
}

TEST(AudioModelChain, CreationTakesTheEnumerationsOnlyAndActiveCaptureEndpointsOnly) {
    const struct {
        std::int32_t category;
        std::int32_t mode;
        HRESULT result;
    } requests[] = {
        {0, 0, S_OK}, {7, 1, S_OK}, {8, 0, E_INVALIDARG}, {-1, 0, E_INVALIDARG}, {0, 2, E_INVALIDARG},
        {0, -1, E_INVALIDARG},
    };
    // A category from 0 to 7 and a mode of 0 or 1 pass; anything outside fails with E_INVALIDARG.
    for (const auto& r : requests)
        EXPECT_EQ(check_chain_request(r.category, r.mode), r.result) << r.category << " " << r.mode;

    const struct {
        Endpoint endpoint;
        Presence presence;
        HRESULT result;
    } devices[] = {
        {{}, {}, S_OK},
        {{.flow = eRender}, {}, ELEMENT_NOT_FOUND},
        {{.state = DEVICE_STATE_DISABLED}, {}, ELEMENT_NOT_FOUND},
        {{.state = DEVICE_STATE_UNPLUGGED}, {}, ELEMENT_NOT_FOUND},
        {{}, {.removed = true}, ELEMENT_NOT_FOUND},
    };
    // Only an active, present capture endpoint is accepted; render, disabled, unplugged and
    // removed ones all give element-not-found.
    for (const auto& d : devices) EXPECT_EQ(check_chain_device(d.endpoint, d.presence), d.result);
}

TEST(AudioModelChain, TheChainGivesTheListOfItsModeCategoryAndStageOrTheDefaultModesWithoutOne) {
    // Chain lists are selected by category, mode and stage the way stream lists are chosen above,
    // with mode 1 in the place of raw: row 4 (category 0, mode 1, stage 5) gets list 3.
    const Endpoint endpoint{.chain = {
                                {.types = {1}},
                                {.category = 1, .types = {2}},
                                {.mode = 1, .types = {3}},
                                {.stage = 1, .types = {4}},
                                {.category = 4, .stage = 2, .types = {5}},
                                {.stage = 2, .types = {6}},
                            }};
    const Endpoint default_only{.chain = {{.types = {7}}, {.category = 1, .types = {8}}}};
    const Endpoint raw_for_one{.chain = {{.types = {7}}, {.category = 1, .mode = 1, .types = {9}}}};
    const struct {
        const Endpoint* endpoint;
        std::int32_t category;
        std::int32_t mode;
        int stage;
        std::vector<std::int32_t> types;
    } cases[] = {
        {&endpoint, 0, 0, 0, {1}},
        {&endpoint, 1, 0, 0, {2}},
        {&endpoint, 1, 1, 0, {3}},
        {&endpoint, 0, 1, 5, {3}},
        {&endpoint, 1, 0, 1, {4}},
        {&endpoint, 4, 0, 2, {5}},
        {&endpoint, 0, 0, 2, {6}},
        // No raw list at all: the nearest mode is the default one.
        {&default_only, 0, 1, 0, {7}},
        {&default_only, 1, 1, 0, {8}},
        // A raw list for another category: raw has lists, none for this category.
        {&raw_for_one, 0, 1, 0, {}},
        {&raw_for_one, 1, 1, 0, {9}},
    };
    // Rows 8 and 9 get lists 7 and 8 through the fallback to the default mode, while raw_for_one's
    // category 0 in mode 1 gets nothing.
    for (const auto& c : cases)
        EXPECT_EQ(chain_effects_of(*c.endpoint, c.category, c.mode, c.stage), c.types)
            << c.category << " mode " << c.mode << " stage " << c.stage;
    const Endpoint chainless;
    // An endpoint without a chain gives empty lists in either mode.
    EXPECT_TRUE(chain_effects_of(chainless, 0, 0).empty());
    EXPECT_TRUE(chain_effects_of(chainless, 1, 1).empty());
}

TEST(AudioModelChain, TheChangeTurnsItsTypeOverInEveryDefaultModeList) {
    Endpoint endpoint{.chain = {{.types = {3, 2, 0}}, {.category = 1, .types = {1}}, {.mode = 1, .types = {2}}}};
    const ChainChange change{.toggled = 2};
    // apply turns type 2 over in every mode-0 list: it is removed where present, the others
    // keeping their order, and appended where absent; the mode-1 list keeps its 2.
    apply(change, endpoint);
    EXPECT_EQ(endpoint.chain[0].types, (std::vector<std::int32_t>{3, 0}));
    EXPECT_EQ(endpoint.chain[1].types, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(endpoint.chain[2].types, (std::vector<std::int32_t>{2}));
    // A second apply restores membership but not position: 2 returns at the end of list 0, after
    // 0.
    apply(change, endpoint);
    EXPECT_EQ(endpoint.chain[0].types, (std::vector<std::int32_t>{3, 0, 2}));
    EXPECT_EQ(endpoint.chain[1].types, (std::vector<std::int32_t>{1}));
}

TEST(AudioModelChain, AManagerFailsOnceItsEndpointWentAwayButAHandlerCanAlwaysBeRemoved) {
    Endpoint endpoint{.id = u"e"};
    Presence presence;
    const Binding binding = bind(presence);
    const ManagerCall calls[] = {ManagerCall::AddHandler, ManagerCall::RemoveHandler, ManagerCall::GetEffects};
    // While the endpoint is present, all three calls succeed on the binding.
    for (const ManagerCall call : calls) EXPECT_EQ(check_manager_call(endpoint, presence, binding, call), S_OK);
    depart(endpoint, presence, Departure::Unplugged);
    // Unplugging and returning to active invalidates the binding for adding a handler and reading
    // effects, yet removing a handler still succeeds, so a client can always unregister.
    change_state(endpoint, presence, DEVICE_STATE_ACTIVE);
    EXPECT_EQ(check_manager_call(endpoint, presence, binding, ManagerCall::AddHandler), INVALIDATED);
    EXPECT_EQ(check_manager_call(endpoint, presence, binding, ManagerCall::GetEffects), INVALIDATED);
    EXPECT_EQ(check_manager_call(endpoint, presence, binding, ManagerCall::RemoveHandler), S_OK);
    // A binding taken after the return works again.
    EXPECT_EQ(check_manager_call(endpoint, presence, bind(presence), ManagerCall::GetEffects), S_OK);
}

TEST(AudioModelChain, TheDemoLineInAnswersThroughTheChainAndTogglesNoiseSuppression) {
    auto endpoints = demo::endpoints();
    ASSERT_EQ(endpoints.size(), 5u);
    // Only the line-in, endpoints[3], has a chain and a scheduled chain change.
    for (const std::size_t i : {0u, 1u, 2u, 4u}) {
        EXPECT_TRUE(endpoints[i].chain.empty());
        EXPECT_FALSE(endpoints[i].chain_change);
    }
    Endpoint& line_in = endpoints[3];
    EXPECT_EQ(line_in.id, u"{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}");
    // The line-in has no effects manager, so its effects come only through the chain.
    EXPECT_FALSE(line_in.has_effects_manager);
    using Types = std::vector<std::int32_t>;
    // Categories 0 and 4 give the same types, category 1 its own, and mode 1 gives empty lists for
    // both categories 0 and 1.
    EXPECT_EQ(chain_effects_of(line_in, 0, 0), (Types{3, 0}));
    EXPECT_EQ(chain_effects_of(line_in, 4, 0), (Types{3, 0}));
    EXPECT_EQ(chain_effects_of(line_in, 1, 0), (Types{1, 2, 3, 42}));
    EXPECT_EQ(chain_effects_of(line_in, 0, 1), Types{});
    EXPECT_EQ(chain_effects_of(line_in, 1, 1), Types{});
    ASSERT_TRUE(line_in.chain_change);
    EXPECT_EQ(line_in.chain_change->delay, std::chrono::seconds(1));
    // The change, due after one second, removes type 2 from category 1's list and appends it to
    // category 0's; mode 1 stays empty.
    apply(*line_in.chain_change, line_in);
    EXPECT_EQ(chain_effects_of(line_in, 0, 0), (Types{3, 0, 2}));
    EXPECT_EQ(chain_effects_of(line_in, 1, 0), (Types{1, 3, 42}));
    EXPECT_EQ(chain_effects_of(line_in, 0, 1), Types{});
}

// The slot of a virtual function in its vtable, from the pointer to it (the
// Itanium C++ ABI of both Linux compilers: the slot's byte offset plus one).
template <class Method>
int slot_of(Method method) {
    // Under that ABI a pointer to member function is two words, the function field then the
    // this-adjustment; only the first is read.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t offset_plus_one = 0;
    // memcpy reads the field without a cast between unrelated types.
    std::memcpy(&offset_plus_one, &method, sizeof offset_plus_one);
    // Subtracting one and dividing by the pointer size gives the slot: a field of 17 with 8-byte
    // pointers is (17 - 1) / 8 = slot 2.
    return static_cast<int>((offset_plus_one - 1) / sizeof(void*));
}

TEST(AudioModelChain, TheInterfacesAreLaidOutInThePublishedSlots) {
    using namespace audio_model::winrt;
    // Slots computed from this build's interface declarations, keyed by the names the published
    // table uses.
    const std::map<std::string_view, int> slots = {
        {"IUnknown::QueryInterface", slot_of(&IUnknown::QueryInterface)},
        {"IUnknown::Release", slot_of(&IUnknown::Release)},
        {"IInspectable::GetIids", slot_of(&IInspectable::GetIids)},
        {"IInspectable::GetTrustLevel", slot_of(&IInspectable::GetTrustLevel)},
        {"IAudioEffectsManagerStatics::CreateAudioRenderEffectsManager",
         slot_of(&IAudioEffectsManagerStatics::CreateAudioRenderEffectsManager)},
        {"IAudioEffectsManagerStatics::CreateAudioRenderEffectsManagerWithMode",
         slot_of(&IAudioEffectsManagerStatics::CreateAudioRenderEffectsManagerWithMode)},
        {"IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManager",
         slot_of(&IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManager)},
        {"IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManagerWithMode",
         slot_of(&IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManagerWithMode)},
        {"IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged",
         slot_of(&IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged)},
        {"IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged",
         slot_of(&IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged)},
        {"IAudioCaptureEffectsManager::GetAudioCaptureEffects",
         slot_of(&IAudioCaptureEffectsManager::GetAudioCaptureEffects)},
        {"IAudioEffect::get_AudioEffectType", slot_of(&IAudioEffect::get_AudioEffectType)},
        {"IVectorView<AudioEffect>::GetAt", slot_of(&IVectorView_AudioEffect::GetAt)},
        {"IVectorView<AudioEffect>::get_Size", slot_of(&IVectorView_AudioEffect::get_Size)},
        {"IVectorView<AudioEffect>::IndexOf", slot_of(&IVectorView_AudioEffect::IndexOf)},
        {"IVectorView<AudioEffect>::GetMany", slot_of(&IVectorView_AudioEffect::GetMany)},
        {"TypedEventHandler<AudioCaptureEffectsManager, Object>::Invoke",
         slot_of(&IAudioCaptureEffectsChangedHandler::Invoke)},
    };
    // Every published method must be in the map with the same slot; a missing name stops the test
    // through ASSERT_NE before found is dereferenced.
    for (const auto& published : published_winrt::VTABLE_SLOTS) {
        const auto found = slots.find(published.method);
        ASSERT_NE(found, slots.end()) << published.method;
        EXPECT_EQ(found->second, published.slot) << published.method;
    }
    // The value types passed through these slots must have the published widths: one byte for
    // boolean and four for each of the three others.
    EXPECT_EQ(sizeof(boolean), 1u);
    EXPECT_EQ(sizeof(MediaCategory), 4u);
    EXPECT_EQ(sizeof(AudioProcessing), 4u);
    EXPECT_EQ(sizeof(AudioEffectType), 4u);
}

} // namespace
