// UTF-8 and UTF-16 conversions against the reference decoder. The input is
// read in place, without a terminator, so a read past a sequence cut off at
// the end of the view is an AddressSanitizer report.
#include "oracle.hpp"

#include <platform/text.hpp>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void check_utf8_input(std::string_view text) {
    // Every step from every offset, also from inside a sequence.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const platform::Utf8Step step = platform::decode_utf8(text, at);
        const oracle::Decoded expected = oracle::decode_utf8_at(text, at);
        oracle::check(step.cp == expected.cp && step.bytes == expected.bytes,
                      "decode_utf8 at " + std::to_string(at));
    }
    const std::u32string cps = oracle::decode_utf8(text);
    oracle::check(oracle::widen(platform::utf8_to_utf16(text)) == oracle::encode_utf16(cps), "utf8_to_utf16");
    // Well-formed input goes through both conversions unchanged.
    if (oracle::encode_utf8(cps) == text) {
        const auto back = platform::utf16_to_utf8(platform::utf8_to_utf16(text));
        oracle::check(back.has_value() && *back == text, "UTF-8 round trip");
    }
}

void check_utf16_input(std::u16string_view units) {
    const platform::WideView view(units.data(), units.size());
    const std::u32string cps = oracle::decode_utf16(units);
    std::size_t position = 0;
    std::optional<platform::UnpairedSurrogate> unpaired;
    for (const char32_t cp : cps) {
        if (oracle::is_surrogate(cp)) {
            unpaired = platform::UnpairedSurrogate{position, static_cast<std::uint16_t>(cp)};
            break;
        }
        position += cp >= 0x10000 ? 2 : 1;
    }
    const auto strict = platform::utf16_to_utf8(view);
    if (unpaired) {
        oracle::check(!strict && strict.error().position == unpaired->position && strict.error().unit == unpaired->unit,
                      "utf16_to_utf8 error at " + std::to_string(unpaired->position));
    } else {
        oracle::check(strict && *strict == oracle::encode_utf8(cps), "utf16_to_utf8");
    }
    const std::string lossy = platform::utf16_to_utf8_lossy(view);
    oracle::check(lossy == oracle::utf16_to_utf8_lossy(units), "utf16_to_utf8_lossy");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_utf8_input(std::string_view(reinterpret_cast<const char*>(data), size));

    // The same bytes as little-endian UTF-16 units, in a buffer of exactly their size.
    const std::size_t count = size / 2;
    const auto units = std::make_unique<char16_t[]>(count);
    for (std::size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    check_utf16_input(std::u16string_view(units.get(), count));
    return 0;
}
