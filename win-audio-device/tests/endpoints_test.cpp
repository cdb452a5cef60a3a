// The active capture endpoints: IDs, friendly names, default roles, and every
// string, property value and reference given back on every path.
#include <win_audio_device/device.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace win_audio_device {

// Failures show the endpoints, not their bytes.
void PrintTo(const CaptureEndpoint& endpoint, std::ostream* out) {
    *out << "{" << endpoint.id << ", \"" << endpoint.name << "\", [";
    for (Role role : endpoint.default_for) *out << " " << label(role);
    *out << " ], form factor " << (endpoint.form_factor ? std::to_string(*endpoint.form_factor) : "none")
         << ", enhancements " << (endpoint.enhancements ? (*endpoint.enhancements ? "yes" : "no") : "none")
         << ", raw " << (endpoint.raw_supported ? (*endpoint.raw_supported ? "yes" : "no") : "none") << "}";
}

namespace {

// The code GetDefaultAudioEndpoint answers for a role without a default.
constexpr HRESULT NO_DEFAULT = static_cast<HRESULT>(0x80070490u);

constexpr char16_t ARRAY_ID[] = u"{0.0.1.00000000}.{array}";
constexpr char16_t USB_ID[] = u"{0.0.1.00000000}.{usb}";
constexpr char16_t LINE_ID[] = u"{0.0.1.00000000}.{line}";

// An endpoint of the listing's test systems, with the sim's knobs for it.
struct Scripted {
    audio_model::Endpoint endpoint;
    sim::Quirks quirks = {};
};

// Active capture unless told otherwise.
Scripted endpoint(const char16_t* id, std::optional<std::u16string> name, std::vector<ERole> roles = {}) {
    return {{.id = id, .name = std::move(name), .default_for = std::move(roles)}};
}

// COM for the test's body; the ledger is read after it ends.
class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
    }
    std::expected<std::vector<CaptureEndpoint>, DeviceError> list() {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        auto listed = list_capture_endpoints();
        CoUninitialize();
        return listed;
    }
};

// The expected endpoints have no fact values (VT_EMPTY): no form factor, no
// raw support, enhancements applied.
struct ListingCase {
    const char* name;
    std::vector<Scripted> system;
    std::vector<CaptureEndpoint> expected;
};

TEST_F(Listing, ActiveCaptureEndpointsWithNamesAndDefaultRolesInOrder) {
    using enum Role;
    const ListingCase cases[] = {
        {"nothing", {}, {}},
        {"names, roles in console, multimedia, communications order whatever the platform's",
         {endpoint(ARRAY_ID, u"Microphone Array", {eCommunications, eConsole}),
          endpoint(USB_ID, u"USB Micro \u00e9 \U0001F3A4", {eMultimedia}), endpoint(LINE_ID, std::nullopt)},
         {{"{0.0.1.00000000}.{array}", "Microphone Array", {Console, Communications}, std::nullopt, true},
          {"{0.0.1.00000000}.{usb}", "USB Micro \xC3\xA9 \xF0\x9F\x8E\xA4", {Multimedia}, std::nullopt, true},
          {"{0.0.1.00000000}.{line}", "", {}, std::nullopt, true}}},
        {"render endpoints and inactive capture endpoints are left out, and their roles with them",
         {{{.id = u"{0.0.0.00000000}.{speakers}", .name = u"Speakers", .flow = eRender,
            .default_for = {eConsole, eMultimedia, eCommunications}}},
          {{.id = u"{0.0.1.00000000}.{off}", .name = u"Disabled", .state = DEVICE_STATE_DISABLED}},
          {{.id = u"{0.0.1.00000000}.{unplugged}", .name = u"Unplugged", .state = DEVICE_STATE_UNPLUGGED}},
          endpoint(ARRAY_ID, u"Microphone Array", {eConsole, eMultimedia, eCommunications})},
         {{"{0.0.1.00000000}.{array}", "Microphone Array", {Console, Multimedia, Communications}, std::nullopt, true}}},
        {"no default for any role", {endpoint(ARRAY_ID, u"A"), endpoint(USB_ID, u"B")},
         {{"{0.0.1.00000000}.{array}", "A", {}, std::nullopt, true}, {"{0.0.1.00000000}.{usb}", "B", {}, std::nullopt, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        for (const auto& e : c.system) sim::add_endpoint(e.endpoint, e.quirks);

        auto listed = list();

        ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
        EXPECT_EQ(*listed, c.expected);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(Listing, RoleThatAnswersNotFoundAddsNothing) {
    sim::add_endpoint(endpoint(ARRAY_ID, u"A", {eConsole, eMultimedia, eCommunications}).endpoint);
    sim::inject(sim::Call::GetDefaultAudioEndpoint, sim::fail(NO_DEFAULT), 2);

    auto listed = list();

    ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().default_for, (std::vector<Role>{Role::Console, Role::Communications}));
    EXPECT_EQ(sim::ledger_problems(), "");
}

// One endpoint's odd text or property value spoils nothing else: an ID that
// is not UTF-16 leaves its endpoint out (no command line can name it), a name
// keeps its text with U+FFFD for each unpaired surrogate, and a name property
// of another type, or a null string, is no name.
TEST_F(Listing, OddTextAndNameValuesSpoilOnlyTheirOwnEndpoint) {
    using enum Role;
    const std::u16string lone_id = u"{0.0.1.00000000}.{x" + std::u16string(1, char16_t{0xD800}) + u"}";
    const std::u16string odd_name = u"Na" + std::u16string(1, char16_t{0xDC00}) + u"me" + std::u16string(2, char16_t{0xD800});
    const ListingCase cases[] = {
        {"an ID that is not UTF-16: left out, and its default roles with it",
         {endpoint(lone_id.c_str(), u"Hidden", {eConsole, eCommunications}), endpoint(ARRAY_ID, u"A", {eMultimedia})},
         {{"{0.0.1.00000000}.{array}", "A", {Multimedia}, std::nullopt, true}}},
        {"a name with unpaired surrogates",
         {endpoint(ARRAY_ID, odd_name, {eConsole}), endpoint(USB_ID, u"B")},
         {{"{0.0.1.00000000}.{array}", "Na\xEF\xBF\xBDme\xEF\xBF\xBD\xEF\xBF\xBD", {Console}, std::nullopt, true},
          {"{0.0.1.00000000}.{usb}", "B", {}, std::nullopt, true}}},
        {"a name of another type, a null string",
         {{{.id = ARRAY_ID, .name = u"Unused"}, {.name_value = sim::NameValue::Number}},
          {{.id = USB_ID, .name = u"Unused"}, {.name_value = sim::NameValue::NullText}},
          endpoint(LINE_ID, u"C")},
         {{"{0.0.1.00000000}.{array}", "", {}, std::nullopt, true}, {"{0.0.1.00000000}.{usb}", "", {}, std::nullopt, true}, {"{0.0.1.00000000}.{line}", "C", {}, std::nullopt, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        for (const auto& e : c.system) sim::add_endpoint(e.endpoint, e.quirks);

        auto listed = list();

        ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
        EXPECT_EQ(*listed, c.expected);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// Every call of a successful listing, each occurrence made to fail and to hand
// back nothing: an error value carrying the code, and nothing left held.
TEST_F(Listing, EveryCallFailingAtEveryOccurrenceGivesItsErrorAndLeavesNothingHeld) {
    struct Kind {
        sim::Call call;
        const char* traced;
        bool can_be_null;
        int stride = 1; // of the calls made, each stride-th one from the first fails the listing
    };
    const Kind kinds[] = {
        {sim::Call::CoCreateInstance, "CoCreateInstance", true},
        {sim::Call::EnumAudioEndpoints, "EnumAudioEndpoints", true},
        {sim::Call::DeviceCollectionItem, "Item", true},
        {sim::Call::GetId, "GetId", true},
        {sim::Call::OpenPropertyStore, "OpenPropertyStore", true},
        // The name's read of each endpoint, not its three facts' (FactsThatCannotBeReadAreNone).
        {sim::Call::GetValue, "GetValue", false, 4},
        {sim::Call::GetDefaultAudioEndpoint, "GetDefaultAudioEndpoint", true},
    };
    const auto install = [] {
        sim::reset();
        sim::clear_messages();
        sim::add_endpoint(endpoint(ARRAY_ID, u"A", {eConsole, eCommunications}).endpoint);
        sim::add_endpoint(endpoint(USB_ID, u"B", {eMultimedia}).endpoint);
    };
    install();
    ASSERT_TRUE(list().has_value());
    for (const Kind& kind : kinds) {
        const std::size_t made = sim::trace_lines_of({kind.traced}).size() / static_cast<std::size_t>(kind.stride);
        ASSERT_GT(made, 0u) << kind.traced;
        for (int occurrence = 1; occurrence <= static_cast<int>(made); ++occurrence) {
            for (const bool null_out : {false, true}) {
                if (null_out && !kind.can_be_null) continue;
                SCOPED_TRACE(std::string(kind.traced) + " #" + std::to_string(occurrence) +
                             (null_out ? " null" : " failing"));
                install();
                sim::inject(kind.call, null_out ? sim::null_out() : sim::fail(E_FAIL), (occurrence - 1) * kind.stride + 1);

                auto listed = list();

                ASSERT_FALSE(listed.has_value());
                const auto* win = std::get_if<DeviceError::WinError>(&listed.error().kind);
                ASSERT_NE(win, nullptr) << listed.error().debug_text();
                EXPECT_EQ(win->error.code(), null_out ? S_OK : E_FAIL);
                EXPECT_EQ(sim::ledger_problems(), "");
            }
        }
        install();
        ASSERT_TRUE(list().has_value());
    }
}

// Each listed endpoint has its facts from one store opened for reading: the
// name read first, then the form factor, the enhancements and raw support.
TEST_F(Listing, FactsAreReadFromTheStoreOpenedForTheName) {
    using audio_model::boolean_value;
    using audio_model::unsigned_value;
    sim::add_endpoint({.id = ARRAY_ID, .name = u"A", .form_factor = unsigned_value(4),
                       .disable_sysfx = boolean_value(false), .raw_processing_supported = boolean_value(true)});
    sim::add_endpoint({.id = USB_ID, .name = u"B", .form_factor = unsigned_value(17),
                       .disable_sysfx = unsigned_value(1), .raw_processing_supported = audio_model::signed_value(1)});
    sim::add_endpoint({.id = LINE_ID, .name = u"C"});

    auto listed = list();

    ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
    EXPECT_EQ(*listed, (std::vector<CaptureEndpoint>{
                           {"{0.0.1.00000000}.{array}", "A", {}, 4u, true, true},
                           {"{0.0.1.00000000}.{usb}", "B", {}, 17u, false, std::nullopt},
                           {"{0.0.1.00000000}.{line}", "C", {}, std::nullopt, true, std::nullopt},
                       }));
    const auto calls = sim::trace_lines_of({"OpenPropertyStore", "GetValue", "PropVariantClear"});
    ASSERT_GE(calls.size(), 9u);
    EXPECT_EQ(calls[0], "device#1 IMMDevice::OpenPropertyStore(access=0x00000000) -> 0x00000000");
    const char* keys[] = {"PKEY_Device_FriendlyName", "PKEY_AudioEndpoint_FormFactor",
                          "PKEY_AudioEndpoint_Disable_SysFx", "PKEY_Devices_AudioDevice_RawProcessingSupported"};
    for (std::size_t i = 0; i < std::size(keys); ++i)
        EXPECT_THAT(calls[1 + 2 * i], testing::StartsWith(std::string("properties#1 IPropertyStore::GetValue(key=") + keys[i]));
    EXPECT_EQ(sim::trace_lines_of({"OpenPropertyStore"}).size(), 3u);
    EXPECT_EQ(sim::ledger_problems(), "");
}

// A fact whose GetValue fails is none; the listing and the other facts go on.
TEST_F(Listing, FactsThatCannotBeReadAreNone) {
    using audio_model::boolean_value;
    using audio_model::unsigned_value;
    const struct {
        int occurrence; // of GetValue: 1 the name, then the three facts
        CaptureEndpoint expected;
    } cases[] = {
        {2, {"{0.0.1.00000000}.{array}", "A", {}, std::nullopt, false, true}},
        {3, {"{0.0.1.00000000}.{array}", "A", {}, 5u, std::nullopt, true}},
        {4, {"{0.0.1.00000000}.{array}", "A", {}, 5u, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        for (const auto& outcome : {sim::fail(E_FAIL), sim::fail(static_cast<HRESULT>(0x80070002u))}) {
            SCOPED_TRACE(testing::Message() << "GetValue #" << c.occurrence << " " << outcome.hr);
            sim::reset();
            sim::add_endpoint({.id = ARRAY_ID, .name = u"A", .form_factor = unsigned_value(5),
                               .disable_sysfx = boolean_value(true), .raw_processing_supported = boolean_value(true)});
            sim::inject(sim::Call::GetValue, outcome, c.occurrence);

            auto listed = list();

            ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
            EXPECT_EQ(*listed, std::vector<CaptureEndpoint>{c.expected});
            EXPECT_EQ(sim::ledger_problems(), "");
        }
    }
}

TEST_F(Listing, RoleLabels) {
    EXPECT_EQ(label(Role::Console), "console");
    EXPECT_EQ(label(Role::Multimedia), "multimedia");
    EXPECT_EQ(label(Role::Communications), "communications");
}

} // namespace
} // namespace win_audio_device
