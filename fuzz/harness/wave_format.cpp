// Wave format descriptors: copied from raw blocks and built from parameters,
// with their text forms. A raw block is handed over as the platform promises:
// the 18-byte header and cbSize bytes after it, in memory of exactly that size.
#include "oracle.hpp"

#include <win_audio_device/waveformat.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

using win_audio_device::FlexibleWaveFormat;
using win_audio_device::SampleType;

// The 18-byte header ends with cbSize at offset 16. An extensible view adds 22 bytes: valid bits
// at 18, the channel mask at 20 and the 16-byte SubFormat at 24, which makes 40.
constexpr std::size_t HEADER = 18;
constexpr std::size_t EXTENSIBLE = 40;

// Little-endian fields at their documented offsets.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Walks from the highest byte down, so bytes 0x44 0xAC 0x00 0x00 at offset 4 give 0xAC44,
    // which is 44100. The callers keep at + size within the span and size at most 4.
    for (std::size_t i = size; i-- > 0;) value = value * 256 + b[at + i];
    return value;
}
std::string num(std::span<const std::uint8_t> b, std::size_t at, std::size_t size) { return std::to_string(le(b, at, size)); }

std::string hex(std::uint32_t value, int digits, bool upper) {
    std::string out;
    // Writes exactly `digits` digits, most significant first, and drops any higher bits: hex(0x3,
    // 8, false) gives "00000003".
    for (int i = digits - 1; i >= 0; --i) out += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[(value >> (4 * i)) & 0xF];
    return out;
}

std::string byte_list(std::span<const std::uint8_t> b) {
    std::string out = "[";
    for (std::size_t i = 0; i < b.size(); ++i) out += (i ? ", " : "") + hex(b[i], 2, false);
    return out + "]";
}

std::string header_text(std::span<const std::uint8_t> b) {
    return "WAVEFORMATEX { wFormatTag: " + num(b, 0, 2) + ", nChannels: " + num(b, 2, 2) +
           ", nSamplesPerSec: " + num(b, 4, 4) + ", nBlockAlign: " + num(b, 12, 2) + ", wBitsPerSample: " +
           num(b, 14, 2) + ", cbSize: " + num(b, 16, 2) + " }";
}

// The text form as the diagnostics document it: the extensible view when the
// block is long enough and tagged 0xFFFE, the header otherwise, then the bytes
// after the view.
std::string expected_description(std::span<const std::uint8_t> b) {
    // Both the length and the 0xFFFE tag are needed. A 40-byte block tagged 1 is described as a
    // header followed by 22 listed trailing bytes.
    const bool extensible = b.size() >= EXTENSIBLE && le(b, 0, 2) == 0xFFFE;
    std::string view = header_text(b);
    if (extensible) {
        // The first three GUID groups are little-endian fields. Bytes 32 to 39 follow in memory
        // order, with a dash placed before byte 34.
        std::string guid = hex(le(b, 24, 4), 8, true) + "-" + hex(le(b, 28, 2), 4, true) + "-" +
                           hex(le(b, 30, 2), 4, true) + "-";
        for (std::size_t i = 32; i < 40; ++i) guid += (i == 34 ? "-" : "") + hex(b[i], 2, true);
        view = "WAVEFORMATEXTENSIBLE { Format: " + view + ", Samples::wValidBitsPerSample: " + num(b, 18, 2) +
               ", dwChannelMask: " + hex(le(b, 20, 4), 8, false) + ", SubFormat: " + guid + " }";
    }
    // The trailing list starts right after whichever view was printed: at byte 40 for the
    // extensible view, at byte 18 otherwise.
    return "FlexibleWaveFormat(" + view + ", " + byte_list(b.subspan(extensible ? EXTENSIBLE : HEADER)) + ")";
}

void check_copy(std::span<const std::uint8_t> raw) {
    // The header from the input (zeros where it is short), cbSize cut down to
    // the bytes the input has after the header.
    std::vector<std::uint8_t> block(raw.begin(), raw.end());
    // A short input is padded with zeros to a full header, so an empty input gives cbSize 0 and an
    // 18-byte block.
    if (block.size() < HEADER) block.resize(HEADER, 0);
    // cbSize is clipped to what the input holds. For a 25-byte input whose field says 100, it
    // becomes 7 and is written back little-endian into bytes 16 and 17.
    const std::size_t cb_size = std::min<std::size_t>(le(block, 16, 2), block.size() - HEADER);
    block[16] = static_cast<std::uint8_t>(cb_size & 0xFF);
    block[17] = static_cast<std::uint8_t>(cb_size >> 8);
    // This only shrinks the block, because cb_size is never more than size minus HEADER. A 30-byte
    // input with cbSize 4 keeps 22 bytes.
    block.resize(HEADER + cb_size);

    // The block is handed over in an allocation of exactly 18 + cbSize bytes, so any read beyond
    // it leaves the allocation.
    const auto memory = std::make_unique<std::uint8_t[]>(block.size());
    std::copy(block.begin(), block.end(), memory.get());
    const FlexibleWaveFormat format = FlexibleWaveFormat::copy_from(reinterpret_cast<const WAVEFORMATEX*>(memory.get()));

    const auto bytes = format.bytes();
    // The copy must hold the block byte for byte, with the clipped cbSize included.
    oracle::check(std::equal(bytes.begin(), bytes.end(), block.begin(), block.end()), "copy_from bytes");
    const bool extensible = block.size() >= EXTENSIBLE && le(block, 0, 2) == 0xFFFE;
    oracle::check(format.is_extensible() == extensible, "is_extensible");
    oracle::check((format.as_extensible() != nullptr) == extensible, "as_extensible");
    const auto trailing = format.trailing_bytes();
    oracle::check(std::equal(trailing.begin(), trailing.end(), block.begin() + (extensible ? EXTENSIBLE : HEADER), block.end()),
                  "trailing_bytes");
    const std::string description = format.describe();
    oracle::check(description == expected_description(block),
                  "describe\n  got      " + description + "\n  expected " + expected_description(block));
    // Copying the format's own header must give an equal format. For the check to pass, the header
    // that as_waveformatex returns has to carry its extension and trailing bytes.
    oracle::check(FlexibleWaveFormat::copy_from(&format.as_waveformatex()) == format, "copy of a copy");
}

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as published,
// in memory order.
constexpr std::uint8_t SUBTYPE_PCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint8_t SUBTYPE_IEEE_FLOAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void check_build(oracle::Input& in) {
    const bool is_float = in.flag();
    const bool extensible = in.flag();
    // Fields are drawn in a fixed order: float flag, extensible flag, rate, then channels. This
    // order is what lets the same bytes reproduce a case.
    const std::uint32_t rate = in.u32();
    const std::uint16_t channels = in.u16();
    const FlexibleWaveFormat format =
        FlexibleWaveFormat::build(is_float ? SampleType::F32 : SampleType::S16, rate, channels, extensible);
    const auto b = format.bytes();
    const std::uint32_t sample_bytes = is_float ? 4 : 2;
    const std::string what = "build(" + std::string(is_float ? "F32" : "S16") + ", " + std::to_string(rate) + ", " +
                             std::to_string(channels) + (extensible ? ", extensible)" : ")");

    oracle::check(b.size() == (extensible ? EXTENSIBLE : HEADER), what + ": size");
    oracle::check(le(b, 0, 2) == (extensible ? 0xFFFEu : is_float ? 3u : 1u), what + ": wFormatTag");
    oracle::check(le(b, 2, 2) == channels, what + ": nChannels");
    oracle::check(le(b, 4, 4) == rate, what + ": nSamplesPerSec");
    // Worked in 64 bits, then cut to 32. For rate 4000000000 with two S16 channels, 16000000000
    // wraps to 3115098112.
    oracle::check(le(b, 8, 4) == static_cast<std::uint32_t>(std::uint64_t{rate} * channels * sample_bytes),
                  what + ": nAvgBytesPerSec");
    // Wraps at 16 bits: 65535 F32 channels need 262140 bytes, which leaves 65532.
    oracle::check(le(b, 12, 2) == ((channels * sample_bytes) & 0xFFFF), what + ": nBlockAlign");
    oracle::check(le(b, 14, 2) == sample_bytes * 8, what + ": wBitsPerSample");
    // 22 is the 40-byte extensible size minus the 18-byte header.
    oracle::check(le(b, 16, 2) == (extensible ? 22u : 0u), what + ": cbSize");
    if (extensible) {
        oracle::check(le(b, 18, 2) == sample_bytes * 8, what + ": wValidBitsPerSample");
        // One channel expects 0x4 and two expect 0x3. Any other count, zero included, expects 0.
        const std::uint32_t mask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0;
        oracle::check(le(b, 20, 4) == mask, what + ": dwChannelMask");
        const std::uint8_t* subtype = is_float ? SUBTYPE_IEEE_FLOAT : SUBTYPE_PCM;
        // The SubFormat at bytes 24 to 39 is compared in memory order against the table for the
        // sample type.
        oracle::check(std::equal(b.begin() + 24, b.end(), subtype, subtype + 16), what + ": SubFormat");
    }
    oracle::check(format.describe() == expected_description(b), what + ": describe " + format.describe());
    oracle::check(FlexibleWaveFormat::copy_from(&format.as_waveformatex()) == format, what + ": copy");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes feed both checks: check_copy reads them as a raw block, and check_build draws
    // its parameters from their start.
    check_copy({data, size});
    oracle::Input in(data, size);
    check_build(in);
    return 0;
}
