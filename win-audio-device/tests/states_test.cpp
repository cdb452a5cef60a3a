// The capture endpoints in the states active, disabled and unplugged, each
// with its state and its facts, and the calls that list them.
#include <win_audio_device/device.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace win_audio_device {

void PrintTo(const StatedEndpoint& listed, std::ostream* out) {
    const CaptureEndpoint& e = listed.endpoint;
    *out << "{" << e.id << ", \"" << e.name << "\", " << label(listed.state) << ", [";
    for (Role role : e.default_for) *out << " " << label(role);
    *out << " ], form factor " << (e.form_factor ? std::to_string(*e.form_factor) : "none") << ", enhancements "
         << (e.enhancements ? (*e.enhancements ? "yes" : "no") : "none") << ", raw "
         << (e.raw_supported ? (*e.raw_supported ? "yes" : "no") : "none") << "}";
}

namespace {

using audio_model::boolean_value;
using audio_model::unsigned_value;

// Documented values, this test's own copies (active is the default of an endpoint).
constexpr DWORD DISABLED = 0x2;
constexpr DWORD NOT_PRESENT = 0x4;
constexpr DWORD UNPLUGGED = 0x8;

class StatedListing : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
    }
    // In an apartment of its own, through an enumerator of its own.
    std::expected<std::vector<StatedEndpoint>, DeviceError> list() {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        std::expected<std::vector<StatedEndpoint>, DeviceError> listed =
            std::unexpected(DeviceError{DeviceError::TooManyDevices{0}});
        {
            auto enumerator = create_enumerator();
            EXPECT_TRUE(enumerator.has_value());
            if (enumerator) listed = list_capture_endpoints_with_states(*enumerator->get());
        }
        CoUninitialize();
        return listed;
    }
};

// A system of every state: capture endpoints active, disabled (with facts of
// its own), unplugged and not present, and a render endpoint.
void install_every_state() {
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{a}", .name = u"Array", .default_for = {eCommunications, eConsole}});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{cam}", .name = u"Webcam",
                       .form_factor = unsigned_value(4), .disable_sysfx = unsigned_value(1),
                       .raw_processing_supported = boolean_value(true), .state = DISABLED});
    sim::add_endpoint({.id = u"{0.0.0.00000000}.{speakers}", .name = u"Speakers", .flow = eRender,
                       .default_for = {eMultimedia}});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{gone}", .name = u"Gone", .state = NOT_PRESENT});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{jack}", .name = u"Line In", .state = UNPLUGGED});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{usb}", .name = u"USB", .form_factor = unsigned_value(5),
                       .default_for = {eMultimedia}});
}

TEST_F(StatedListing, EveryCaptureEndpointActiveDisabledOrUnpluggedWithItsStateAndFacts) {
    using enum Role;
    install_every_state();

    auto listed = list();

    ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
    EXPECT_EQ(*listed, (std::vector<StatedEndpoint>{
                           {{"{0.0.1.00000000}.{a}", "Array", {Console, Communications}, std::nullopt, true},
                            EndpointState::Active},
                           {{"{0.0.1.00000000}.{cam}", "Webcam", {}, 4u, false, true}, EndpointState::Disabled},
                           {{"{0.0.1.00000000}.{jack}", "Line In", {}, std::nullopt, true}, EndpointState::Unplugged},
                           {{"{0.0.1.00000000}.{usb}", "USB", {Multimedia}, 5u, true}, EndpointState::Active},
                       }));
    EXPECT_EQ(sim::ledger_problems(), "");
}

// One listing of the three states; per endpoint its ID, its store (the name,
// then the three facts), then its state; the defaults after every endpoint.
TEST_F(StatedListing, OneListingOfTheThreeStatesAndTheStateAfterTheFacts) {
    install_every_state();

    ASSERT_TRUE(list().has_value());

    EXPECT_THAT(sim::trace_lines_of({"EnumAudioEndpoints"}),
                testing::ElementsAre(testing::HasSubstr("(flow=1 mask=0x0000000B ->")));
    std::vector<std::string> methods;
    for (const std::string& line : sim::trace_lines_of({"Item", "GetId", "OpenPropertyStore", "GetValue", "GetState",
                                                        "GetDefaultAudioEndpoint"})) {
        const std::size_t method = line.find("::") + 2;
        methods.push_back(line.substr(method, line.find('(') - method));
    }
    std::vector<std::string> expected;
    for (int endpoint = 0; endpoint < 4; ++endpoint)
        expected.insert(expected.end(), {"Item", "GetId", "OpenPropertyStore", "GetValue", "GetValue", "GetValue",
                                         "GetValue", "GetState"});
    for (int role = 0; role < 3; ++role) expected.insert(expected.end(), {"GetDefaultAudioEndpoint", "GetId"});
    EXPECT_EQ(methods, expected);
}

// The listing's failures are the active listing's: the failing call's error,
// nothing held.
TEST_F(StatedListing, AFailedCallIsTheListingsErrorAndLeavesNothingHeld) {
    const struct {
        sim::Call call;
        int occurrence;
    } cases[] = {
        {sim::Call::EnumAudioEndpoints, 1},
        {sim::Call::DeviceCollectionItem, 2},
        {sim::Call::GetId, 3},
        {sim::Call::OpenPropertyStore, 2},
        {sim::Call::GetValue, 5}, // the disabled endpoint's name
        {sim::Call::GetDefaultAudioEndpoint, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call) << " #" << c.occurrence);
        sim::reset();
        install_every_state();
        sim::inject(c.call, sim::fail(E_FAIL), c.occurrence);

        auto listed = list();

        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error().code(), E_FAIL) << listed.error().debug_text();
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
} // namespace win_audio_device
