/*
 * Builds, copies and describes wave format descriptions kept as raw little-endian bytes. Either
 * the 18-byte header or the 40-byte extensible form is stored, possibly followed by extra bytes.
 * build writes the fields at fixed offsets with put16 and put32. copy_from takes a device-supplied
 * structure, sized by its cbSize. The accessors reinterpret the same buffer as the Windows
 * structures, with is_extensible deciding which view applies. describe and hex_byte_list render
 * the bytes for logs by reading them back with get16, get32 and guid_at.
 */
#include <win_audio_device/waveformat.hpp>

#include <platform/text.hpp>

#include <cstddef>
#include <utility>

namespace win_audio_device {
namespace {

using platform::hex_digits;
using platform::HexCase;

// Size of the plain header; cbSize is its last field, at offset 16.
constexpr std::size_t HEADER_SIZE = 18;
constexpr std::size_t EXTENSIBLE_SIZE = 40;
// 40 - 18 = 22, the cbSize an extensible format carries.
constexpr std::uint16_t EXTENSIBLE_CB_SIZE = EXTENSIBLE_SIZE - HEADER_SIZE;
constexpr std::uint16_t EXTENSIBLE_TAG = 0xFFFE;

// Byte offsets of the fields in the header and in the extensible form.
enum Offset : std::size_t {
    FORMAT_TAG = 0,
    CHANNELS = 2,
    SAMPLES_PER_SEC = 4,
    AVG_BYTES_PER_SEC = 8,
    BLOCK_ALIGN = 12,
    BITS_PER_SAMPLE = 14,
    CB_SIZE = 16,
    VALID_BITS_PER_SAMPLE = 18,
    CHANNEL_MASK = 20,
    SUB_FORMAT = 24,
};

// The numbers that follow from a sample type's value v.
struct SampleTraits {
    std::uint32_t bytes_per_sample; // 2^(v+1)
    std::uint16_t bits_per_sample;  // 16(v+1)
    std::uint16_t plain_tag;        // 2v+1
};

// For v = 1 this gives 2 << 1 = 4 bytes, 16 * 2 = 32 bits and tag 3.
SampleTraits traits_of(SampleType sample_type) {
    const auto v = static_cast<std::uint32_t>(sample_type);
    return {
        .bytes_per_sample = 2u << v,
        .bits_per_sample = static_cast<std::uint16_t>(16 * (v + 1)),
        .plain_tag = static_cast<std::uint16_t>(2 * v + 1),
    };
}

// The SubFormat GUID's 32-bit part is the plain tag; the rest is shared.
constexpr std::uint8_t SUB_FORMAT_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Any count other than 1 or 2 gets an empty mask.
std::uint32_t channel_mask_for(std::uint16_t channels) {
    switch (channels) {
    case 1: return 0x4; // front center
    case 2: return 0x3; // front left and front right
    default: return 0;
    }
}

// Writes low byte first; `out` must already hold at + 2 bytes, since indexing does not grow the
// vector.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Little-endian, so 48000 (0x0000BB80) is stored as 80 bb 00 00.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// Reverses put16, and every getter needs enough bytes past `at`.
std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    return value;
}

// The GUID stored little-endian in the 16 bytes at `at`.
GUID guid_at(std::span<const std::uint8_t> in, std::size_t at) {
    // Data1, Data2 and Data3 are decoded as little-endian integers, while the eight Data4 bytes
    // are copied in order.
    GUID guid{get32(in, at), get16(in, at + 4), get16(in, at + 6), {}};
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = in[at + 8 + i];
    return guid;
}

// Both overloads render "name: value", numbers in decimal.
std::string field(const char* name, const std::string& value) { return std::string(name) + ": " + value; }
std::string field(const char* name, std::uint32_t value) { return field(name, std::to_string(value)); }

// Lists the header fields in a fixed order, leaving out nAvgBytesPerSec.
std::string header_text(std::span<const std::uint8_t> in) {
    return "WAVEFORMATEX { " + field("wFormatTag", get16(in, FORMAT_TAG)) + ", " +
           field("nChannels", get16(in, CHANNELS)) + ", " + field("nSamplesPerSec", get32(in, SAMPLES_PER_SEC)) +
           ", " + field("nBlockAlign", get16(in, BLOCK_ALIGN)) + ", " +
           field("wBitsPerSample", get16(in, BITS_PER_SAMPLE)) + ", " + field("cbSize", get16(in, CB_SIZE)) + " }";
}

// The header text is nested as Format, and the channel mask is printed as eight lowercase hex
// digits.
std::string extensible_text(std::span<const std::uint8_t> in) {
    return "WAVEFORMATEXTENSIBLE { " + field("Format", header_text(in)) + ", " +
           field("Samples::wValidBitsPerSample", get16(in, VALID_BITS_PER_SAMPLE)) + ", " +
           field("dwChannelMask", hex_digits(get32(in, CHANNEL_MASK), HexCase::Lower, 8)) + ", " +
           field("SubFormat", platform::guid_text(guid_at(in, SUB_FORMAT))) + " }";
}

} // namespace

FlexibleWaveFormat::FlexibleWaveFormat(std::vector<std::uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}

// For a sample type of value 0 at 48000 Hz in stereo: 2 bytes per sample, average bytes 2 * 48000
// * 2 = 192000, block align 4, 16 bits.
FlexibleWaveFormat FlexibleWaveFormat::build(SampleType sample_type, std::uint32_t sample_rate,
                                             std::uint16_t channels, bool extensible) {
    const SampleTraits t = traits_of(sample_type);
    // Zero-filled, so plain formats end with cbSize 0 and unset extensible fields read as zero.
    std::vector<std::uint8_t> out(extensible ? EXTENSIBLE_SIZE : HEADER_SIZE, 0);
    put16(out, FORMAT_TAG, extensible ? EXTENSIBLE_TAG : t.plain_tag);
    put16(out, CHANNELS, channels);
    put32(out, SAMPLES_PER_SEC, sample_rate);
    // The channel count is widened to 32 bits before multiplying.
    put32(out, AVG_BYTES_PER_SEC, std::uint32_t{channels} * sample_rate * t.bytes_per_sample);
    put16(out, BLOCK_ALIGN, static_cast<std::uint16_t>((std::uint32_t{channels} * t.bytes_per_sample) & 0xFFFF));
    put16(out, BITS_PER_SAMPLE, t.bits_per_sample);
    // The tag and cbSize together decide whether is_extensible sees the result as extensible.
    put16(out, CB_SIZE, extensible ? EXTENSIBLE_CB_SIZE : 0);
    if (extensible) {
        put16(out, VALID_BITS_PER_SAMPLE, t.bits_per_sample);
        put32(out, CHANNEL_MASK, channel_mask_for(channels));
        // The SubFormat GUID's first four bytes hold the plain tag, and the twelve shared bytes
        // follow.
        put32(out, SUB_FORMAT, t.plain_tag);
        for (std::size_t i = 0; i < sizeof SUB_FORMAT_TAIL; ++i) out[SUB_FORMAT + 4 + i] = SUB_FORMAT_TAIL[i];
    }
    return FlexibleWaveFormat(std::move(out));
}

// Copies the 18-byte header plus cbSize bytes, so cbSize 22 yields 40 bytes and cbSize 24 yields
// 42. `format` must point to at least that many readable bytes.
FlexibleWaveFormat FlexibleWaveFormat::copy_from(const WAVEFORMATEX* format) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(format);
    // cbSize is read from the caller's memory before the copy is sized.
    const std::size_t size = HEADER_SIZE + get16({first, HEADER_SIZE}, CB_SIZE);
    return FlexibleWaveFormat(std::vector<std::uint8_t>(first, first + size));
}

std::span<const std::uint8_t> FlexibleWaveFormat::bytes() const noexcept { return bytes_; }

// The size check keeps as_extensible from viewing a buffer shorter than WAVEFORMATEXTENSIBLE, even
// when the tag claims extensible.
bool FlexibleWaveFormat::is_extensible() const noexcept {
    return bytes_.size() >= EXTENSIBLE_SIZE && get16(bytes_, FORMAT_TAG) == EXTENSIBLE_TAG;
}

// A view into bytes_, valid while this object lives and is not moved from.
const WAVEFORMATEX& FlexibleWaveFormat::as_waveformatex() const noexcept {
    return *reinterpret_cast<const WAVEFORMATEX*>(bytes_.data());
}

// Null whenever is_extensible is false, which is how callers choose between the two layouts.
const WAVEFORMATEXTENSIBLE* FlexibleWaveFormat::as_extensible() const noexcept {
    return is_extensible() ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(bytes_.data()) : nullptr;
}

// Bytes past the recognised structure: two for a 42-byte extensible format, cbSize bytes for a
// plain header, empty for formats made by build.
std::span<const std::uint8_t> FlexibleWaveFormat::trailing_bytes() const noexcept {
    return bytes().subspan(is_extensible() ? EXTENSIBLE_SIZE : HEADER_SIZE);
}

// Produces "FlexibleWaveFormat(<struct text>, [<trailing bytes>])", with "[]" when nothing trails.
std::string FlexibleWaveFormat::describe() const {
    const std::string view = is_extensible() ? extensible_text(bytes_) : header_text(bytes_);
    return "FlexibleWaveFormat(" + view + ", " + hex_byte_list(trailing_bytes()) + ")";
}

// Two lowercase hex digits per byte, separated by ", ", giving "[]" for an empty span.
std::string hex_byte_list(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += ", ";
        text += hex_digits(bytes[i], HexCase::Lower, 2);
    }
    return text + "]";
}

} // namespace win_audio_device
