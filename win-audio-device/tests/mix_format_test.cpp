// An endpoint's mix format as the report tells it, from every kind of block
// GetMixFormat may hand out, and every block and client given back.
#include <win_audio_device/device.hpp>
#include <win_audio_device/mix_format.hpp>

#include <audio_model/published.hpp>
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace win_audio_device {

// Lets gtest print a MixFormat in failures: the format is either a name or the raw 16-bit tag,
// shown as "tag N".
void PrintTo(const MixFormat& format, std::ostream* out) {
    *out << "{" << format.sample_rate << " Hz, " << format.channels << " ch, " << format.bits << " bits, ";
    if (const auto* name = std::get_if<std::string>(&format.format)) *out << *name;
    else *out << "tag " << std::get<std::uint16_t>(format.format);
    *out << "}";
}

namespace {

namespace published = audio_model::published;

// The tag that marks a block as extended by a SubFormat; it is also the tag reported when the
// SubFormat cannot be read.
constexpr std::uint16_t EXTENSIBLE = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL: a SubFormat that is neither PCM nor float.
constexpr GUID DOLBY_DIGITAL = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Appends the low `size` bytes of value, least significant first; for example, 48000 with size 4
// appends 80 BB 00 00.
void put(sim::FormatBytes& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

// A WAVEFORMATEX with cbSize more bytes: the extensible fields and SubFormat
// as far as cbSize reaches, zeros beyond them.
sim::FormatBytes block(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint16_t cb_size = 0, const GUID& sub_format = {}) {
    sim::FormatBytes bytes;
    // For 2 channels of 16 bits, block_align is 4, and the average byte rate at 48000 Hz becomes
    // 192000.
    const std::uint16_t block_align = static_cast<std::uint16_t>(channels * bits / 8);
    put(bytes, tag, 2);
    put(bytes, channels, 2);
    put(bytes, rate, 4);
    // The product is formed in 64 bits, then put keeps only its low 4 bytes.
    put(bytes, std::uint64_t{rate} * block_align, 4);
    put(bytes, block_align, 2);
    put(bytes, bits, 2);
    put(bytes, cb_size, 2);
    sim::FormatBytes more;
    // The extension is the valid bits, a 4-byte field, then the SubFormat's fields in
    // little-endian order: 22 bytes in all.
    put(more, bits, 2);
    put(more, 0x3, 4);
    put(more, sub_format.Data1, 4);
    put(more, sub_format.Data2, 2);
    put(more, sub_format.Data3, 2);
    for (const unsigned char byte : sub_format.Data4) more.push_back(byte);
    // Zeros pad the extension when cb_size exceeds 22, and exactly cb_size bytes are copied. A
    // cb_size of 21 therefore drops the SubFormat's last byte, and 30 adds 8 zero bytes.
    more.resize(std::max<std::size_t>(more.size(), cb_size), 0);
    bytes.insert(bytes.end(), more.begin(), more.begin() + cb_size);
    return bytes;
}

constexpr char16_t MIC[] = u"{0.0.1.00000000}.{mic}";

class MixFormatTest : public ::testing::Test {
protected:
    // Each test starts from an empty simulated system with an empty ledger.
    void SetUp() override { sim::reset(); }
    // The format of the endpoint, in an apartment of its own.
    std::expected<MixFormat, platform::WindowsError> read() {
        // The read runs in an apartment of its own. The result starts as an E_UNEXPECTED error, so
        // a device that cannot be found still yields a failure.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        std::expected<MixFormat, platform::WindowsError> format =
            std::unexpected(platform::WindowsError::from_code(E_UNEXPECTED));
        {
            // The device is held only inside this block, so it is released before CoUninitialize
            // ends the apartment.
            auto device = get_device_by_id("{0.0.1.00000000}.{mic}");
            EXPECT_TRUE(device.has_value());
            if (device) format = endpoint_mix_format(*device->get());
        }
        CoUninitialize();
        return format;
    }
};

// Tag 1 names pcm and tag 3 names float. An extensible tag uses its SubFormat: PCM and float give
// those names, and any other GUID gives its uppercase text. Other tags, and an extensible tag with
// cb_size below 22, report the raw tag. Rate, channels and bits come from the base header in every
// case.
TEST_F(MixFormatTest, TheFormatByItsTagOrItsSubFormat) {
    const struct {
        const char* name;
        sim::FormatBytes block;
        MixFormat expected;
    } cases[] = {
        {"pcm", block(1, 2, 48000, 16), {48000, 2, 16, "pcm"}},
        {"float", block(3, 1, 44100, 32), {44100, 1, 32, "float"}},
        {"extensible pcm", block(EXTENSIBLE, 2, 96000, 24, 22, published::KSDATAFORMAT_SUBTYPE_PCM),
         {96000, 2, 24, "pcm"}},
        {"extensible float", block(EXTENSIBLE, 8, 48000, 32, 22, published::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         {48000, 8, 32, "float"}},
        {"extensible, another SubFormat", block(EXTENSIBLE, 2, 48000, 16, 22, DOLBY_DIGITAL),
         {48000, 2, 16, "00000092-0000-0010-8000-00AA00389B71"}},
        {"extensible with bytes beyond the SubFormat", block(EXTENSIBLE, 2, 48000, 16, 30, published::KSDATAFORMAT_SUBTYPE_PCM),
         {48000, 2, 16, "pcm"}},
        {"another tag", block(0x0092, 2, 48000, 16), {48000, 2, 16, std::uint16_t{0x0092}}},
        {"extensible tag without room for a SubFormat", block(EXTENSIBLE, 2, 48000, 16, 0),
         {48000, 2, 16, std::uint16_t{EXTENSIBLE}}},
        {"extensible tag, SubFormat cut short", block(EXTENSIBLE, 2, 48000, 16, 21, published::KSDATAFORMAT_SUBTYPE_PCM),
         {48000, 2, 16, std::uint16_t{EXTENSIBLE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset, so its endpoint is the only one and the ledger holds only
        // that read's objects.
        sim::reset();
        sim::add_endpoint({.id = MIC, .name = u"Mic", .mix_format = c.block});

        auto format = read();

        ASSERT_TRUE(format.has_value()) << format.error().debug_text();
        EXPECT_EQ(*format, c.expected);
        // An empty ledger means no client or block from this read is still outstanding.
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// A new IAudioClient, never initialized: its block freed, then the client released.
TEST_F(MixFormatTest, AClientOfItsOwnAndTheBlockFreedBeforeItsRelease) {
    sim::add_endpoint({.id = MIC, .name = u"Mic", .mix_format = block(1, 2, 48000, 16)});

    ASSERT_TRUE(read().has_value());

    std::vector<std::string> calls;
    // Release lines are kept only for the client, which hides the device's releases. The expected
    // four lines show that Initialize and SetClientProperties never run. They also show the block
    // is freed before the client's last Release, which reaches 0.
    for (const std::string& line : sim::trace_lines_of({"Activate", "GetMixFormat", "CoTaskMemFree", "Initialize",
                                                        "SetClientProperties", "Release"}))
        if (line.find("Release") == std::string::npos || line.starts_with("client#")) calls.push_back(line);
    EXPECT_THAT(calls, testing::ElementsAre(testing::HasSubstr("IMMDevice::Activate(iid=IID_IAudioClient "),
                                     testing::HasSubstr("IAudioClient::GetMixFormat"),
                                     testing::HasSubstr("CoTaskMemFree(mixformat#1)"),
                                     testing::HasSubstr("client#1 Release() -> 0")));
}

// An Activate or GetMixFormat failure ends the read with that call's code. A call that succeeds
// but leaves its output null still fails the read, with S_OK as the error's code.
TEST_F(MixFormatTest, AFailedStepIsItsErrorAndLeavesNothingHeld) {
    const struct {
        const char* name;
        sim::Call call;
        sim::Outcome outcome;
        HRESULT code;
    } cases[] = {
        {"Activate failing", sim::Call::Activate, sim::fail(E_OUTOFMEMORY), E_OUTOFMEMORY},
        {"Activate without a client", sim::Call::Activate, sim::null_out(), S_OK},
        {"GetMixFormat failing", sim::Call::GetMixFormat, sim::fail(static_cast<HRESULT>(0x88890004u)),
         static_cast<HRESULT>(0x88890004u)},
        {"GetMixFormat without a block", sim::Call::GetMixFormat, sim::null_out(), S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::add_endpoint({.id = MIC, .name = u"Mic", .mix_format = block(1, 2, 48000, 16)});
        // The scripted outcome replaces the simulation's normal answer for that call.
        sim::inject(c.call, c.outcome);

        auto format = read();

        ASSERT_FALSE(format.has_value());
        EXPECT_EQ(format.error().code(), c.code);
        // The empty ledger shows that every failure path still gives back what it obtained.
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
} // namespace win_audio_device
