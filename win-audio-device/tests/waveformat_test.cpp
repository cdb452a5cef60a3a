/*
 * These tests check FlexibleWaveFormat, a wave format descriptor that keeps its own byte buffer.
 * build turns a sample type, rate, channel count and extensible flag into exact little-endian
 * bytes. copy_from copies a header plus cbSize extension bytes out of platform memory. The header
 * and extensible views, trailing bytes, equality and describe text must then agree for built and
 * copied descriptors alike. Expected buffers are written as spaced hex strings and compared whole,
 * so any shifted or extra byte fails.
 */
#include <win_audio_device/waveformat.hpp>

#include <published_values.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using win_audio_device::FlexibleWaveFormat;
using win_audio_device::hex_byte_list;
using win_audio_device::SampleType;
using Bytes = std::vector<std::uint8_t>;

// "FE FF 02 00" -> {0xFE, 0xFF, 0x02, 0x00}
Bytes bytes_of(const std::string& hex) {
    // Reads two hex digits every three characters, so tokens must be two digits with exactly one
    // separator; an empty string yields an empty vector.
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the descriptor's byte view into a vector so EXPECT_EQ compares contents and prints both
// buffers on failure.
Bytes bytes_of(const FlexibleWaveFormat& format) { return {format.bytes().begin(), format.bytes().end()}; }

FlexibleWaveFormat copied(const Bytes& platform_memory) {
    // copy_from only reads through this pointer, so the vector must outlive the call; the case
    // data sizes it to exactly 18 + cbSize bytes.
    return FlexibleWaveFormat::copy_from(reinterpret_cast<const WAVEFORMATEX*>(platform_memory.data()));
}

// ---- Building ------------------------------------------------------------------

struct BuildCase {
    const char* name;
    SampleType sample_type;
    std::uint32_t sample_rate;
    std::uint16_t channels;
    bool extensible;
    const char* bytes;
};

// Makes gtest print just the case name instead of dumping the struct fields.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

// Each expected buffer is the whole descriptor: 18 header bytes for plain cases, and 40 bytes (18
// plus a cbSize of 22) for extensible ones.
const BuildCase BUILD_CASES[] = {
    {"S16_48000_stereo_extensible", SampleType::S16, 48000, 2, true,
     "FE FF 02 00 80 BB 00 00 00 EE 02 00 04 00 10 00 16 00 10 00 03 00 00 00 "
     "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"S16_44100_mono_plain", SampleType::S16, 44100, 1, false,
     "01 00 01 00 44 AC 00 00 88 58 01 00 02 00 10 00 00 00"},
    {"F32_48000_stereo_extensible", SampleType::F32, 48000, 2, true,
     "FE FF 02 00 80 BB 00 00 00 DC 05 00 08 00 20 00 16 00 20 00 03 00 00 00 "
     "03 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"F32_48000_stereo_plain", SampleType::F32, 48000, 2, false,
     "03 00 02 00 80 BB 00 00 00 DC 05 00 08 00 20 00 00 00"},
    {"S16_16000_mono_extensible_front_center", SampleType::S16, 16000, 1, true,
     "FE FF 01 00 80 3E 00 00 00 7D 00 00 02 00 10 00 16 00 10 00 04 00 00 00 "
     "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"three_channels_have_no_mask", SampleType::S16, 8000, 3, true,
     "FE FF 03 00 40 1F 00 00 80 BB 00 00 06 00 10 00 16 00 10 00 00 00 00 00 "
     "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"six_channels_have_no_mask", SampleType::S16, 48000, 6, true,
     "FE FF 06 00 80 BB 00 00 00 CA 08 00 0C 00 10 00 16 00 10 00 00 00 00 00 "
     "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    // Every byte of rate and channel count differs, so each field's byte order shows.
    {"S16_high_bytes_extensible", SampleType::S16, 0x01020304, 0x0506, true,
     "FE FF 06 05 04 03 02 01 30 4C 36 20 0C 0A 10 00 16 00 10 00 00 00 00 00 "
     "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"F32_high_bytes_plain", SampleType::F32, 0x01020304, 0x0506, false,
     "03 00 06 05 04 03 02 01 60 98 6C 40 18 14 20 00 00 00"},
    {"F32_high_bytes_mono_extensible", SampleType::F32, 0x01020304, 1, true,
     "FE FF 01 00 04 03 02 01 10 0C 08 04 04 00 20 00 16 00 20 00 04 00 00 00 "
     "03 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    // Byte rate wraps modulo 2^32, block align keeps its low 16 bits.
    {"F32_extremes_wrap", SampleType::F32, 4294967295u, 65535, true,
     "FE FF FF FF FF FF FF FF 04 00 FC FF FC FF 20 00 16 00 20 00 00 00 00 00 "
     "03 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"S16_extremes_wrap", SampleType::S16, 4294967295u, 65535, false,
     "01 00 FF FF FF FF FF FF 02 00 FE FF FE FF 10 00 00 00"},
};

class Build : public testing::TestWithParam<BuildCase> {};

// A built descriptor never carries bytes beyond its matching view, whichever form it has.
TEST_P(Build, WritesExactBytes) {
    const BuildCase& c = GetParam();
    const auto format = FlexibleWaveFormat::build(c.sample_type, c.sample_rate, c.channels, c.extensible);
    EXPECT_EQ(bytes_of(format), bytes_of(c.bytes));
    EXPECT_EQ(format.is_extensible(), c.extensible);
    EXPECT_TRUE(format.trailing_bytes().empty());
}

// The case name becomes the test suffix, so names must stay valid identifiers and unique.
INSTANTIATE_TEST_SUITE_P(Cases, Build, testing::ValuesIn(BUILD_CASES),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Build, ViewsReadTheBuiltFields) {
    const auto format = FlexibleWaveFormat::build(SampleType::F32, 48000, 2, true);
    // Worked values for F32 stereo: block align 2 channels × 4 bytes = 8, and byte rate 48000 × 8
    // = 384000.
    const WAVEFORMATEX& header = format.as_waveformatex();
    EXPECT_EQ(header.wFormatTag, 0xFFFE);
    EXPECT_EQ(header.nAvgBytesPerSec, 384000u);
    EXPECT_EQ(header.nBlockAlign, 8);
    EXPECT_EQ(header.cbSize, 22);

    // The extensible view must alias the start of the owned buffer rather than point at a separate
    // struct.
    const WAVEFORMATEXTENSIBLE* extensible = format.as_extensible();
    ASSERT_NE(extensible, nullptr);
    EXPECT_EQ(static_cast<const void*>(extensible), static_cast<const void*>(format.bytes().data()));
    EXPECT_EQ(extensible->Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(extensible->dwChannelMask, 0x3u);
    EXPECT_TRUE(IsEqualGUID(extensible->SubFormat, published::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));

    const auto plain = FlexibleWaveFormat::build(SampleType::S16, 44100, 1, false);
    // A plain descriptor offers no extensible view, only the header view.
    EXPECT_EQ(plain.as_extensible(), nullptr);
    EXPECT_EQ(plain.as_waveformatex().nSamplesPerSec, 44100u);
}

TEST(Build, CopyIsEqualAndIndependent) {
    const auto original = FlexibleWaveFormat::build(SampleType::S16, 48000, 2, true);
    // Copying must duplicate the buffer: the contents stay equal but the storage differs.
    const FlexibleWaveFormat copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.bytes().data(), original.bytes().data());
    // Equality follows the bytes, so the same rate and channels in the other form compare unequal.
    EXPECT_NE(copy, FlexibleWaveFormat::build(SampleType::S16, 48000, 2, false));
}

// ---- Copying from platform memory and describing ------------------------------------

struct CopyCase {
    const char* name;
    Bytes platform_memory; // exactly 18 + cbSize bytes, so a longer read is caught
    bool extensible;
    std::string description;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// Pads or truncates to 18 + cb_size bytes and rewrites the little-endian cbSize at offsets 16–17,
// leaving the tag alone; cb_size 2 keeps the first 20 bytes of STEREO_EXTENSIBLE.
Bytes with_cb_size(Bytes bytes, std::uint8_t cb_size) {
    bytes.resize(18u + cb_size);
    bytes[16] = cb_size;
    bytes[17] = 0;
    return bytes;
}

// Holds the same bytes as the S16 48000 stereo extensible build case, so the Describe test can
// check that a built descriptor prints this same text.
const Bytes STEREO_EXTENSIBLE = bytes_of(
    "FE FF 02 00 80 BB 00 00 00 EE 02 00 04 00 10 00 16 00 10 00 03 00 00 00 "
    "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71");

// The text nests the header inside the extensible form and ends with the trailing bytes in
// brackets, empty here because cbSize is exactly 22.
const std::string STEREO_EXTENSIBLE_TEXT =
    "FlexibleWaveFormat(WAVEFORMATEXTENSIBLE { Format: WAVEFORMATEX { wFormatTag: 65534, nChannels: 2, "
    "nSamplesPerSec: 48000, nBlockAlign: 4, wBitsPerSample: 16, cbSize: 22 }, Samples::wValidBitsPerSample: 16, "
    "dwChannelMask: 00000003, SubFormat: 00000001-0000-0010-8000-00AA00389B71 }, [])";

// The order matters: TrailingBytesStartBehindTheMatchingView takes element 2, the cbSize 24 case,
// by index.
std::vector<CopyCase> copy_cases() {
    return {
        {"plain_cb_size_0", bytes_of("01 00 01 00 44 AC 00 00 88 58 01 00 02 00 10 00 00 00"), false,
         "FlexibleWaveFormat(WAVEFORMATEX { wFormatTag: 1, nChannels: 1, nSamplesPerSec: 44100, nBlockAlign: 2, "
         "wBitsPerSample: 16, cbSize: 0 }, [])"},
        {"extensible_cb_size_22", STEREO_EXTENSIBLE, true, STEREO_EXTENSIBLE_TEXT},
        // Two bytes beyond the extensible form; letters in mask and GUID show their case.
        {"extensible_cb_size_24",
         bytes_of("FE FF 08 00 00 77 01 00 00 00 5D 00 20 00 20 00 18 00 18 00 AB 06 00 00 "
                  "EF CD AB 89 67 45 23 01 0A 0B 0C 0D 0E 0F 1A 1B C3 7E"),
         true,
         "FlexibleWaveFormat(WAVEFORMATEXTENSIBLE { Format: WAVEFORMATEX { wFormatTag: 65534, nChannels: 8, "
         "nSamplesPerSec: 96000, nBlockAlign: 32, wBitsPerSample: 32, cbSize: 24 }, "
         "Samples::wValidBitsPerSample: 24, dwChannelMask: 000006ab, "
         "SubFormat: 89ABCDEF-4567-0123-0A0B-0C0D0E0F1A1B }, [c3, 7e])"},
        // The extensible tag without room for the extensible form: header view only.
        {"extensible_tag_20_bytes", with_cb_size(STEREO_EXTENSIBLE, 2), false,
         "FlexibleWaveFormat(WAVEFORMATEX { wFormatTag: 65534, nChannels: 2, nSamplesPerSec: 48000, "
         "nBlockAlign: 4, wBitsPerSample: 16, cbSize: 2 }, [10, 00])"},
        {"extensible_tag_39_bytes", with_cb_size(STEREO_EXTENSIBLE, 21), false,
         "FlexibleWaveFormat(WAVEFORMATEX { wFormatTag: 65534, nChannels: 2, nSamplesPerSec: 48000, "
         "nBlockAlign: 4, wBitsPerSample: 16, cbSize: 21 }, [10, 00, 03, 00, 00, 00, 01, 00, 00, 00, 00, 00, "
         "10, 00, 80, 00, 00, aa, 00, 38, 9b])"},
        {"plain_cb_size_2", bytes_of("01 00 01 00 44 AC 00 00 88 58 01 00 02 00 10 00 02 00 5A A5"), false,
         "FlexibleWaveFormat(WAVEFORMATEX { wFormatTag: 1, nChannels: 1, nSamplesPerSec: 44100, nBlockAlign: 2, "
         "wBitsPerSample: 16, cbSize: 2 }, [5a, a5])"},
    };
}

class CopyFrom : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyFrom, CopiesHeaderAndExtensionAndDescribesThem) {
    const CopyCase& c = GetParam();
    // The copy must own its storage, with identical bytes at a different address from the input.
    const auto format = copied(c.platform_memory);
    EXPECT_EQ(bytes_of(format), c.platform_memory);
    EXPECT_NE(format.bytes().data(), c.platform_memory.data());
    // The extensible view exists only when the extension is long enough: the cases with the
    // extensible tag and cbSize 2 or 21 fall back to the header view, while 22 and 24 do not.
    EXPECT_EQ(format.is_extensible(), c.extensible);
    EXPECT_EQ(format.as_extensible() != nullptr, c.extensible);
    EXPECT_EQ(format.describe(), c.description);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFrom, testing::ValuesIn(copy_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CopyFrom, TrailingBytesStartBehindTheMatchingView) {
    // With an extensible view, trailing bytes start after byte 40; cbSize 24 leaves two.
    const auto extended = copied(copy_cases()[2].platform_memory);
    EXPECT_EQ(Bytes(extended.trailing_bytes().begin(), extended.trailing_bytes().end()), bytes_of("C3 7E"));
    // Without room for the extensible form, trailing bytes start right after the 18-byte header,
    // so the two extension bytes count as trailing.
    const auto short_extensible = copied(with_cb_size(STEREO_EXTENSIBLE, 2));
    EXPECT_EQ(Bytes(short_extensible.trailing_bytes().begin(), short_extensible.trailing_bytes().end()),
              bytes_of("10 00"));
}

// Built descriptors go through the same describe path as copied ones and must produce identical
// text.
TEST(Describe, BuiltDescriptorsReadAsCopiedOnes) {
    EXPECT_EQ(FlexibleWaveFormat::build(SampleType::S16, 48000, 2, true).describe(), STEREO_EXTENSIBLE_TEXT);
    // F32 mono at 16000: block align 1 × 4 = 4 and valid bits 32.
    EXPECT_EQ(FlexibleWaveFormat::build(SampleType::F32, 16000, 1, true).describe(),
              "FlexibleWaveFormat(WAVEFORMATEXTENSIBLE { Format: WAVEFORMATEX { wFormatTag: 65534, nChannels: 1, "
              "nSamplesPerSec: 16000, nBlockAlign: 4, wBitsPerSample: 32, cbSize: 22 }, "
              "Samples::wValidBitsPerSample: 32, dwChannelMask: 00000004, "
              "SubFormat: 00000003-0000-0010-8000-00AA00389B71 }, [])");
}

TEST(HexByteList, ListsEveryByteInTwoLowerCaseDigits) {
    EXPECT_EQ(hex_byte_list(FlexibleWaveFormat::build(SampleType::S16, 44100, 1, false).bytes()),
              "[01, 00, 01, 00, 44, ac, 00, 00, 88, 58, 01, 00, 02, 00, 10, 00, 00, 00]");
    // An empty span still prints its brackets.
    EXPECT_EQ(hex_byte_list({}), "[]");
}

} // namespace
