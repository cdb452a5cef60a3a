// What the property values of an endpoint's facts say, as documented: every
// type and value the platform or a driver may hand out.
#include <win_audio_device/device.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace win_audio_device {
namespace {

// The test's own values: VARTYPEs and VARIANT_BOOL's two values.
constexpr VARTYPE EMPTY = 0, I4 = 3, BOOLEAN = 11, UI4 = 19, TEXT = 31;
// VARIANT_BOOL's true is all bits set, so -1 as a 16-bit value.
constexpr std::int16_t TRUE_BOOL = -1, FALSE_BOOL = 0;

// For BOOLEAN, the number is cut to 16 bits and stored in boolVal, so 65535 passed in reads back
// as -1. Every other type stores the number in ulVal.
PROPVARIANT value(VARTYPE type, std::uint32_t number = 0) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = type;
    if (type == BOOLEAN) v.boolVal = static_cast<VARIANT_BOOL>(static_cast<std::int16_t>(number));
    else v.ulVal = number;
    return v;
}

// A form factor is read only from VT_UI4, and any value is kept. Enhancements read as on for an
// empty value, UI4 0 or VARIANT_FALSE, and as off for UI4 1 or VARIANT_TRUE; any other value is
// none. Raw support reads only from VT_BOOL, and any nonzero value such as 1 counts as true,
// though 1 gives no enhancements answer.
TEST(Facts, EachValueReadsAsDocumentedAndAnythingElseIsNone) {
    using std::nullopt;
    const struct {
        const char* what;
        PROPVARIANT value;
        std::optional<std::uint32_t> form_factor;
        std::optional<bool> enhancements;
        std::optional<bool> raw_supported;
    } cases[] = {
        {"absent", value(EMPTY), nullopt, true, nullopt},
        {"VT_UI4 0", value(UI4, 0), 0u, true, nullopt},
        {"VT_UI4 1", value(UI4, 1), 1u, false, nullopt},
        {"VT_UI4 2", value(UI4, 2), 2u, nullopt, nullopt},
        {"VT_UI4 beyond the enumeration", value(UI4, 0xFFFFFFFFu), 0xFFFFFFFFu, nullopt, nullopt},
        {"VARIANT_TRUE", value(BOOLEAN, static_cast<std::uint16_t>(TRUE_BOOL)), nullopt, false, true},
        {"VARIANT_FALSE", value(BOOLEAN, FALSE_BOOL), nullopt, true, false},
        {"VT_BOOL 1", value(BOOLEAN, 1), nullopt, nullopt, true},
        {"VT_I4 0", value(I4, 0), nullopt, nullopt, nullopt},
        {"VT_I4 4", value(I4, 4), nullopt, nullopt, nullopt},
        {"VT_LPWSTR", value(TEXT), nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_factor_of(c.value), c.form_factor) << c.what;
        EXPECT_EQ(enhancements_of(c.value), c.enhancements) << c.what;
        EXPECT_EQ(raw_supported_of(c.value), c.raw_supported) << c.what;
    }
}

// Numbers 0 through 10 map to names in this order, and anything from 11 up has no name.
TEST(Facts, FormFactorsAreNamedInTheEnumerationsOrder) {
    const std::string_view names[] = {"remote_network_device", "speakers", "line_level", "headphones",
                                      "microphone", "headset", "handset", "unknown_digital_passthrough",
                                      "spdif", "digital_audio_display_device", "unknown"};
    for (std::uint32_t number = 0; number < std::size(names); ++number)
        EXPECT_EQ(form_factor_name(number), names[number]) << number;
    for (const std::uint32_t outside : {11u, 17u, 0xFFFFFFFFu}) EXPECT_EQ(form_factor_name(outside), std::nullopt);
}

} // namespace
} // namespace win_audio_device
