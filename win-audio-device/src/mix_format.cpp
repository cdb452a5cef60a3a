/*
 * Reads the format an endpoint's audio engine mixes in and reduces it to a MixFormat of rate,
 * channel count, bits per sample and sample format. endpoint_mix_format activates an audio client
 * on the device, copies the block GetMixFormat returns and hands that copy to mix_format_of.
 */
#include <win_audio_device/mix_format.hpp>

#include <platform/text.hpp>

#include <utility>

namespace win_audio_device {
namespace {

using platform::WindowsError;

// The wave format tags that name a sample format by themselves.
constexpr std::uint16_t TAG_PCM = 1;
constexpr std::uint16_t TAG_IEEE_FLOAT = 3;

// An extensible format is named by its SubFormat GUID, shown as GUID text when unknown; a plain
// one by its tag, kept as a number when unknown.
std::variant<std::string, std::uint16_t> sample_format_of(const FlexibleWaveFormat& format) {
    if (const WAVEFORMATEXTENSIBLE* extensible = format.as_extensible()) {
        const GUID& sub_format = extensible->SubFormat;
        if (sub_format == platform::KSDATAFORMAT_SUBTYPE_PCM) return "pcm";
        if (sub_format == platform::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) return "float";
        return platform::guid_text(sub_format);
    }
    const std::uint16_t tag = format.as_waveformatex().wFormatTag;
    if (tag == TAG_PCM) return "pcm";
    if (tag == TAG_IEEE_FLOAT) return "float";
    return tag;
}

} // namespace

MixFormat mix_format_of(const FlexibleWaveFormat& format) {
    const WAVEFORMATEX& header = format.as_waveformatex();
    return MixFormat{
        .sample_rate = header.nSamplesPerSec,
        .channels = header.nChannels,
        .bits = header.wBitsPerSample,
        .format = sample_format_of(format),
    };
}

std::expected<MixFormat, WindowsError> endpoint_mix_format(IMMDevice& device) {
    platform::ComPtr<IAudioClient> client;
    // Failures of Activate or GetMixFormat, and a null result from either, are returned as the
    // platform error.
    HRESULT hr = device.Activate(platform::IID_IAudioClient, CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    if (!client) return std::unexpected(WindowsError::null_result());
    platform::CoTaskMemPtr<WAVEFORMATEX> block;
    hr = client->GetMixFormat(block.put());
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    if (!block) return std::unexpected(WindowsError::null_result());
    // The block is copied before it is freed on return, so the result keeps nothing pointing into
    // it.
    return mix_format_of(FlexibleWaveFormat::copy_from(block.get()));
}

} // namespace win_audio_device
