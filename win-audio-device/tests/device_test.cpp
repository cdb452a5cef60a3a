/*
 * Exercises the UTF-8 to UTF-16 conversion in WideCString, the text forms of WideStringError and
 * DeviceError, the COM apartment guard, and get_device_by_id with data_flow, all against the sim
 * COM layer. Each fixture resets the sim, and scripts it with endpoints and injected outcomes. It
 * then reads back the sim's call trace, its live reference counts and its ledger. A ComApartment
 * must exist before get_device_by_id is called; without one, creating the enumerator fails. Ledger
 * checks come after the apartment's scope ends, so every reference, including the apartment's, has
 * been given back by then.
 */
#include <win_audio_device/device.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using win_audio_device::ComApartment;
using win_audio_device::DeviceError;
using win_audio_device::get_device_by_id;
using win_audio_device::WideCString;
using win_audio_device::WideStringError;

// A GetDevice failure with this code becomes GuidNotFound rather than WinError, as the
// not_found_with_error_info case shows.
const HRESULT NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// U+1F3A4 in UTF-8; in UTF-16 the pair D83C DFA4 (55356 57252).
const std::string MICROPHONE = "\xF0\x9F\x8E\xA4";

// The sim attaches this script to an injected failure, so the failure carries error information
// whose description shows up as the message in a WinError's text, as "no class" does below.
sim::ErrorInfoScript info(std::u16string description) {
    sim::ErrorInfoScript script;
    script.description = std::move(description);
    return script;
}

// Copies the UTF-16 units into uint16_t values so they compare directly against the plain-number
// tables.
std::vector<std::uint16_t> units_of(std::basic_string_view<WCHAR> text) { return {text.begin(), text.end()}; }

// ---- WideCString ----------------------------------------------------------------

struct WideCase {
    // Used as the test's name and as its printed form.
    const char* name;
    std::string text;
    // The expected UTF-16 units, ending with the single terminator.
    std::vector<std::uint16_t> units_with_nul;
};

// Makes gtest print the case name instead of the raw bytes of the text.
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

// A single trailing NUL in the input is taken as the terminator, not rejected: "hi\0" gives 104,
// 105, 0 just as "hi" does. The four UTF-8 bytes of MICROPHONE become two units, while the
// two-byte U+00E9 becomes the single unit 0xE9.
const WideCase WIDE_CASES[] = {
    {"empty_is_just_the_terminator", "", {0}},
    {"ascii", "hi", {104, 105, 0}},
    {"final_nul_is_the_terminator", "hi\0"s, {104, 105, 0}},
    {"only_a_nul", "\0"s, {0}},
    {"above_u_ffff_is_a_surrogate_pair", "a" + MICROPHONE, {97, 0xD83C, 0xDFA4, 0}},
    {"bmp_character_is_one_unit", "\xC3\xA9", {0xE9, 0}},
};

class WideFromUtf8 : public testing::TestWithParam<WideCase> {};

TEST_P(WideFromUtf8, EncodesWithExactlyOneTerminator) {
    const auto wide = WideCString::from_utf8(GetParam().text);
    ASSERT_TRUE(wide.has_value()) << wide.error().debug_text();
    EXPECT_EQ(units_of(wide->units_with_nul()), GetParam().units_with_nul);
    // c_str must point into the same storage as units_with_nul, so the platform sees the
    // terminator that was counted.
    EXPECT_EQ(static_cast<const void*>(wide->c_str()), static_cast<const void*>(wide->units_with_nul().data()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WideFromUtf8, testing::ValuesIn(WIDE_CASES),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A NUL that is not the final unit is an error, and its position counts UTF-16 units, not bytes.
// MICROPHONE is four bytes but two units, so the NUL after it is at 2. The units hold the whole
// conversion, including a trailing NUL, as "\0\0" gives {0, 0}.
TEST(WideFromUtf8, InnerNulIsReportedAtItsUtf16Position) {
    struct Case {
        std::string text;
        std::size_t position;
        std::vector<std::uint16_t> units;
    };
    const Case cases[] = {
        {"a\0b"s, 1, {97, 0, 98}},
        {"\0\0"s, 0, {0, 0}},
        {MICROPHONE + "\0x"s, 2, {0xD83C, 0xDFA4, 0, 120}},
    };
    for (const Case& c : cases) {
        const auto wide = WideCString::from_utf8(c.text);
        ASSERT_FALSE(wide.has_value());
        const auto* nul = std::get_if<WideStringError::ContainsNul16>(&wide.error().kind);
        ASSERT_NE(nul, nullptr);
        EXPECT_EQ(nul->detail.position, c.position);
        EXPECT_EQ(nul->detail.units, c.units);
    }
}

// debug_text writes the alternative's name around its detail. display_text puts a fixed sentence
// before the detail. Units are shown in decimal, so 0xD800 appears as 55296.
TEST(WideStringErrorText, NamesTheAlternativeAndShowsTheDetail) {
    const WideStringError nul{WideStringError::ContainsNul16{{3, {104, 105, 33, 0, 120}}}};
    EXPECT_EQ(nul.debug_text(), "ContainsNul16(NulPosition { position: 3, units: [104, 105, 33, 0, 120] })");
    EXPECT_EQ(nul.display_text(), "16-bit data contains a nul unit and cannot become a nul-terminated wide string: "
                                  "NulPosition { position: 3, units: [104, 105, 33, 0, 120] }");

    const WideStringError surrogate{WideStringError::Utf16Error{{1, 0xD800, {97, 0xD800}}}};
    EXPECT_EQ(surrogate.debug_text(),
              "Utf16Error(UnpairedSurrogateAt { position: 1, surrogate: 55296, units: [97, 55296] })");
    EXPECT_EQ(surrogate.display_text(),
              "u16 slice contains non-utf16 UnpairedSurrogateAt { position: 1, surrogate: 55296, units: [97, 55296] }");
}

// ---- DeviceError --------------------------------------------------------------------

class DeviceErrorText : public testing::Test {
protected:
    // Clears the sim's state and its recorded messages so each error is built from a fresh sim.
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
    }
};

// Only WinError and StringFfiError have a cause, and that cause is the debug text of the wrapped
// error. In debug form, quotes and newlines inside IDs are escaped, while display text keeps them
// raw. TooManyDevices prints the largest 64-bit unsigned value in full.
TEST_F(DeviceErrorText, EachAlternativeHasItsTextDebugFormAndCause) {
    struct Case {
        DeviceError error;
        std::string display;
        std::string debug;
        std::optional<std::string> cause;
    };
    // E_FAIL built from its code alone has no error information, so its message is empty.
    const std::string win_debug = "Error { code: HRESULT(0x80004005), message: \"\" }";
    const std::string nul_debug = "ContainsNul16(NulPosition { position: 0, units: [0, 0] })";
    Case cases[] = {
        {{DeviceError::WinError{platform::WindowsError::from_code(E_FAIL)}},
         "could not enumerate device (windows error " + win_debug + ")", "WinError(" + win_debug + ")", win_debug},
        {{DeviceError::GuidNotFound{"{a\"b}\n"}}, "device guid not found {a\"b}\n",
         "GuidNotFound(\"{a\\\"b}\\n\")", std::nullopt},
        {{DeviceError::StringFfiError{{WideStringError::ContainsNul16{{0, {0, 0}}}}}},
         "string ffi mismatch " + nul_debug, "StringFfiError(" + nul_debug + ")", nul_debug},
        {{DeviceError::TooManyDevices{18446744073709551615u}}, "Too many devices: 18446744073709551615",
         "TooManyDevices(18446744073709551615)", std::nullopt},
        {{DeviceError::DeviceNotFound{7}}, "device not found for description, index: 7", "DeviceNotFound(7)",
         std::nullopt},
        {{DeviceError::NotCaptureEndpoint{"{0.0.0.1}\t"}}, "not a capture endpoint: {0.0.0.1}\t",
         "NotCaptureEndpoint(\"{0.0.0.1}\\t\")", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display_text(), c.display);
        EXPECT_EQ(c.error.debug_text(), c.debug);
        EXPECT_EQ(c.error.cause_debug_text(), c.cause);
    }
}

// ---- ComApartment ---------------------------------------------------------------------

class Apartment : public testing::TestWithParam<HRESULT> {
protected:
    void SetUp() override { sim::reset(); }
};

// S_OK and S_FALSE both count as success. The apartment asks for COINIT_MULTITHREADED, which is
// traced as 0x00000000, and calls CoUninitialize exactly once, when it leaves scope. The expected
// result is built by appending the decimal code to seven zeros, which gives 0x00000000 for S_OK
// (0) and 0x00000001 for S_FALSE (1). This works only because both codes are single digits.
TEST_P(Apartment, InitializesMultithreadedAndUninitializesOnce) {
    sim::inject(sim::Call::CoInitializeEx, sim::succeed(GetParam()));
    {
        ComApartment apartment;
        // While the apartment is alive, no CoUninitialize has been traced yet.
        EXPECT_THAT(sim::trace_lines_of({"CoUninitialize"}), IsEmpty());
    }
    EXPECT_THAT(sim::trace_lines_of({"CoInitializeEx", "CoUninitialize"}),
                ElementsAre("CoInitializeEx(reserved=null co_init=0x00000000) -> 0x0000000" +
                                std::to_string(GetParam()),
                            HasSubstr("CoUninitialize(")));
    EXPECT_EQ(sim::ledger_problems(), "");
}

INSTANTIATE_TEST_SUITE_P(SuccessCodes, Apartment, testing::Values(S_OK, S_FALSE));

// A failed CoInitializeEx ends the process with the sim's fail-fast status. Standard error is
// passed through so the death test can match the hex HRESULT and the source path in the message.
TEST(ApartmentDeathTest, FailedInitializationIsAFatalStopNamingThisModule) {
    EXPECT_EXIT(
        {
            sim::reset();
            sim::set_stream(STD_ERROR_HANDLE, {.kind = sim::StreamKind::PassThrough});
            sim::inject(sim::Call::CoInitializeEx, sim::fail(RPC_E_CHANGED_MODE));
            ComApartment apartment;
        },
        testing::ExitedWithCode(sim::FAIL_FAST_EXIT_STATUS), "HRESULT 0x80010106\n.*win-audio-device/src/device\\.cpp");
}

// ---- get_device_by_id ------------------------------------------------------------------

class Lookup : public testing::Test {
protected:
    // Every Lookup test starts from one capture endpoint with this exact ID.
    void SetUp() override {
        sim::reset();
        sim::clear_messages();
        sim::add_endpoint({.id = u"{0.0.1.00000000}.{mic}"});
    }
};

struct FailureCase {
    const char* name;
    std::string id;
    // Runs after the apartment exists and before the lookup, so injected outcomes hit only the
    // lookup's calls.
    std::function<void()> script;
    std::string display;
    // Whether the lookup gets as far as calling GetDevice, as counted in the trace.
    bool reaches_get_device;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A null output with a success code becomes a WinError with code zero and an empty message. In
// nul_inside_the_id, position 3 counts "{" plus the two surrogate units. A not-found GetDevice
// drops its error information, because GuidNotFound keeps only the ID.
std::vector<FailureCase> failure_cases() {
    const std::string code_zero = "Error { code: HRESULT(0x00000000), message: \"\" }";
    return {
        {"creation_fails", "{0.0.1.00000000}.{mic}",
         [] { sim::inject(sim::Call::CoCreateInstance, sim::fail(REGDB_E_CLASSNOTREG, info(u"no class"))); },
         "could not enumerate device (windows error Error { code: HRESULT(0x80040154), message: \"no class\" })",
         false},
        {"creation_gives_null", "{0.0.1.00000000}.{mic}",
         [] { sim::inject(sim::Call::CoCreateInstance, sim::null_out()); },
         "could not enumerate device (windows error " + code_zero + ")", false},
        {"nul_inside_the_id", "{" + MICROPHONE + "\0}"s, [] {},
         "string ffi mismatch ContainsNul16(NulPosition { position: 3, units: [123, 55356, 57252, 0, 125] })",
         false},
        // The ID exactly as given: no trimming, no case change.
        {"unknown_id", " {0.0.1.00000000}.{MIC} ", [] {},
         "device guid not found  {0.0.1.00000000}.{MIC} ", true},
        {"not_found_with_error_info", "{0.0.1.00000000}.{mic}",
         [] { sim::inject(sim::Call::GetDevice, sim::fail(NOT_FOUND, info(u"Element not found."))); },
         "device guid not found {0.0.1.00000000}.{mic}", true},
        {"get_device_fails_otherwise", "{0.0.1.00000000}.{mic}",
         [] {
             // The message keeps its escaped quotes, but the trailing CR LF of the description
             // does not appear in the display text.
             sim::inject(sim::Call::GetDevice,
                         sim::fail(AUDCLNT_E_DEVICE_INVALIDATED, info(u"device \"gone\"\r\n")));
         },
         "could not enumerate device (windows error Error { code: HRESULT(0x88890004), message: "
         "\"device \\\"gone\\\"\" })",
         true},
        {"get_device_gives_null", "{0.0.1.00000000}.{mic}",
         [] { sim::inject(sim::Call::GetDevice, sim::null_out()); },
         "could not enumerate device (windows error " + code_zero + ")", true},
    };
}

class LookupFailure : public Lookup, public testing::WithParamInterface<FailureCase> {};

TEST_P(LookupFailure, GivesItsErrorAndReleasesEverything) {
    const FailureCase& c = GetParam();
    {
        ComApartment apartment;
        c.script();
        // Clearing the trace after the apartment and the script means later counts see only the
        // lookup's own calls.
        sim::clear_trace();
        {
            const auto device = get_device_by_id(c.id);
            ASSERT_FALSE(device.has_value());
            EXPECT_EQ(device.error().display_text(), c.display);
            // Only a WinError keeps error information alive; it goes with the value.
            if (!std::holds_alternative<DeviceError::WinError>(device.error().kind)) {
                // Any other alternative must have released the sim's error-information object by
                // now.
                EXPECT_EQ(sim::live_references("errorinfo#1"), 0);
            }
        }
        EXPECT_EQ(sim::trace_lines_of({"GetDevice"}).size(), c.reaches_get_device ? 1u : 0u);
    }
    EXPECT_EQ(sim::ledger_problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupFailure, testing::ValuesIn(failure_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// On success, the enumerator's last reference is released after GetDevice and before the function
// returns. The returned handle then holds the only reference to the device, which reset drops to
// zero.
TEST_F(Lookup, EnumeratorIsReleasedAfterGetDeviceAndBeforeReturning) {
    ComApartment apartment;
    sim::clear_trace();
    auto device = get_device_by_id("{0.0.1.00000000}.{mic}");
    ASSERT_TRUE(device.has_value()) << device.error().debug_text();
    ASSERT_TRUE(static_cast<bool>(*device));
    EXPECT_THAT(sim::trace_lines_of({"CoCreateInstance", "GetDevice", "Release"}),
                ElementsAre(AllOf(HasSubstr("CoCreateInstance("), HasSubstr("CLSID_MMDeviceEnumerator"),
                                  HasSubstr("IID_IMMDeviceEnumerator")),
                            AllOf(HasSubstr("enumerator#1 IMMDeviceEnumerator::GetDevice("),
                                  HasSubstr("{0.0.1.00000000}.{mic}")),
                            HasSubstr("enumerator#1 Release() -> 0")));
    EXPECT_EQ(sim::live_references("device#1"), 1);
    device->reset();
    EXPECT_EQ(sim::live_references("device#1"), 0);
}

// IDs reach the platform as UTF-16 with one terminator; the endpoint is found by that exact text.
TEST_F(Lookup, PlatformReceivesTheIdAsUtf16) {
    struct Case {
        std::u16string endpoint;
        std::string id;
        std::string get_device_call;
    };
    const Case cases[] = {
        {u"", "", "enumerator#1 IMMDeviceEnumerator::GetDevice(\"\") -> 0x00000000"},
        {u"{mic-\U0001F3A4}", "{mic-" + MICROPHONE + "}",
         "enumerator#1 IMMDeviceEnumerator::GetDevice(\"{mic-" + MICROPHONE + "}\") -> 0x00000000"},
        {u"{final-nul}", "{final-nul}\0"s,
         "enumerator#1 IMMDeviceEnumerator::GetDevice(\"{final-nul}\") -> 0x00000000"},
    };
    for (const Case& c : cases) {
        // Each case rebuilds the sim, replacing the fixture's endpoint with its own.
        sim::reset();
        sim::add_endpoint({.id = c.endpoint});
        {
            ComApartment apartment;
            auto device = get_device_by_id(c.id);
            EXPECT_TRUE(device.has_value()) << device.error().debug_text();
            EXPECT_THAT(sim::trace_lines_of({"GetDevice"}), ElementsAre(c.get_device_call));
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// The data flow through the device's other interface, released on every path.
TEST_F(Lookup, DataFlowOfACaptureARenderAndARefusingEndpoint) {
    struct Case {
        const char* id;
        std::function<void()> script;
        std::variant<EDataFlow, std::string> answer; // the flow, or the error's display text
    };
    const Case cases[] = {
        {"{0.0.1.00000000}.{mic}", [] {}, eCapture},
        {"{0.0.0.00000000}.{speakers}", [] {}, eRender},
        {"{0.0.1.00000000}.{mic}",
         [] { sim::inject(sim::Call::GetDataFlow, sim::fail(E_FAIL, info(u"no flow"))); },
         "no flow (0x80004005)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        sim::reset();
        sim::add_endpoint({.id = u"{0.0.1.00000000}.{mic}"});
        sim::add_endpoint({.id = u"{0.0.0.00000000}.{speakers}", .flow = eRender});
        {
            ComApartment apartment;
            auto device = get_device_by_id(c.id);
            ASSERT_TRUE(device.has_value()) << device.error().debug_text();
            // The script runs after the lookup, so its injection affects only data_flow.
            c.script();

            // data_flow makes exactly one QueryInterface for IID_IMMEndpoint. It gives that
            // interface back on both success and failure, leaving the device with the one
            // reference held by the handle. A failure's display text is the description followed
            // by the hex code.
            const auto flow = win_audio_device::data_flow(*device->get());

            EXPECT_THAT(sim::trace_lines_of({"QueryInterface"}),
                        ElementsAre("device#1 QueryInterface(IID_IMMEndpoint) -> 0x00000000"));
            if (const auto* expected = std::get_if<EDataFlow>(&c.answer)) {
                ASSERT_TRUE(flow.has_value()) << flow.error().display_text();
                EXPECT_EQ(*flow, *expected);
            } else {
                ASSERT_FALSE(flow.has_value());
                EXPECT_EQ(flow.error().display_text(), std::get<std::string>(c.answer));
            }
            EXPECT_EQ(sim::live_references("device#1"), 1);
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// Without a ComApartment, creating the enumerator fails and comes back as a WinError carrying
// CO_E_NOTINITIALIZED.
TEST_F(Lookup, WithoutApartmentCreationFailsAsNotInitialized) {
    const auto device = get_device_by_id("{0.0.1.00000000}.{mic}");
    ASSERT_FALSE(device.has_value());
    const auto* win = std::get_if<DeviceError::WinError>(&device.error().kind);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->error.code(), CO_E_NOTINITIALIZED);
}

} // namespace
