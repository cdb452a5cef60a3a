/*
 * Picks the format a capture client is opened with. It tries the device's preferred format first,
 * or 16-bit variations of it, and then a fixed set of 16-bit formats. Each attempt initializes the
 * client. A refusal moves on to the next candidate. Any other failure ends the search at once.
 * Results move through the three-state Choice, and only choose_capture_format turns them into a
 * format or an error.
 */
#include <win_audio_device/record.hpp>

#include <win_audio_device/client.hpp>
#include <win_audio_device/log.hpp>

#include <cstring>
#include <optional>
#include <utility>

namespace win_audio_device {
namespace {

using platform::WindowsError;

// Log target used by every message in this file.
constexpr std::string_view TARGET = "win_audio_device::record";

// 100 ms buffer requested on each attempt; initialize_client turns it into 1,000,000
// hundred-nanosecond units.
constexpr Duration BUFFER_DURATION{.seconds = 0, .nanoseconds = 100'000'000};
constexpr std::uint32_t MAX_RATE = 192000;
// Channel counts tried in this order: stereo first, then mono.
constexpr std::uint16_t STEREO_THEN_MONO[] = {2, 1};

// The accepted candidate, none when every candidate was refused, or the
// failure that ended the attempts.
using Choice = std::expected<std::optional<FlexibleWaveFormat>, WindowsError>;

// Accepts whole-hundred rates up to 192 kHz, so 48000 and 44100 pass, while 22050 fails (22050 %
// 100 = 50) and so does 0.
bool usable_rate(std::uint32_t rate) { return rate >= 1 && rate <= MAX_RATE && rate % 100 == 0; }
bool usable_channels(std::uint16_t channels) { return channels == 1 || channels == 2; }

// Integer PCM is judged by the SubFormat GUID when the bytes form an extensible format, and by the
// plain tag otherwise.
bool is_integer_pcm(const FlexibleWaveFormat& format) {
    if (const WAVEFORMATEXTENSIBLE* extensible = format.as_extensible()) {
        return std::memcmp(&extensible->SubFormat, &platform::KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID)) == 0;
    }
    return format.as_waveformatex().wFormatTag == WAVE_FORMAT_PCM;
}

// Maps initialize_client's result into a Choice: an error is passed on, a refusal becomes an empty
// optional, and acceptance returns the candidate itself.
[[nodiscard]] Choice try_candidate(IAudioClient2* client, FlexibleWaveFormat candidate) {
    auto outcome = initialize_client(client, Direction::Record, candidate, BUFFER_DURATION);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == InitOutcome::Refused) return std::nullopt;
    return std::optional<FlexibleWaveFormat>(std::move(candidate));
}

// Builds a 16-bit candidate with the given rate, channels and layout and tries it.
[[nodiscard]] Choice try_s16(IAudioClient2* client, std::uint32_t rate, std::uint16_t channels, bool extensible) {
    return try_candidate(client, FlexibleWaveFormat::build(SampleType::S16, rate, channels, extensible));
}

// The device's own format, or 16-bit variations of it, as far as it is usable.
[[nodiscard]] Choice try_preferred(IAudioClient2* client, const FlexibleWaveFormat& preferred) {
    // Rate, channel count and layout are read once and reused by every variation below.
    const std::uint32_t rate = preferred.as_waveformatex().nSamplesPerSec;
    const std::uint16_t channels = preferred.as_waveformatex().nChannels;
    const bool extensible = preferred.is_extensible();

    // An unusable rate rules out every variation, because each of them keeps this rate, so the
    // caller falls back to the fixed formats.
    if (!usable_rate(rate)) {
        log::info(TARGET, "preferred format is not suitable");
        return std::nullopt;
    }
    // Usable channels and integer PCM: the device's own bytes are tried unchanged, trailing
    // extension included.
    if (usable_channels(channels) && is_integer_pcm(preferred)) {
        log::info(TARGET, "preferred format looks resonable, trying it");
        Choice choice = try_candidate(client, preferred);
        if (choice && !*choice) log::warn(TARGET, "device does not accept its own preferred format!");
        return choice;
    }
    // Usable channels but a non-integer encoding: only the sample type changes, and the extensible
    // layout is kept as the device had it.
    if (usable_channels(channels)) {
        log::info(TARGET, "preferred format has suitable sample rate and channel count, trying s16 variation");
        return try_s16(client, rate, channels, extensible);
    }
    // Reached only for channel counts other than 1 or 2, which are replaced by stereo, then mono.
    log::info(TARGET, "preferred format has suitable sample rate, trying stereo / mono s16 variations");
    for (const std::uint16_t variation : STEREO_THEN_MONO) {
        Choice choice = try_s16(client, rate, variation, extensible);
        // Stops on an error or an acceptance; a refusal lets the loop try the next channel count.
        if (!choice || *choice) return choice;
    }
    return std::nullopt;
}

// Extensible 16-bit stereo, then mono, at each fallback rate. The first of
// them is also probed, for the diagnostics the probe writes.
[[nodiscard]] Choice try_well_known(IAudioClient2* client) {
    // std::exchange below yields true only on the first pass, so only one candidate is probed.
    bool first = true;
    for (const std::uint16_t channels : STEREO_THEN_MONO) {
        for (const std::uint32_t rate : FALLBACK_RATES) {
            FlexibleWaveFormat candidate = FlexibleWaveFormat::build(SampleType::S16, rate, channels, true);
            // The probe's result is discarded, and the candidate is still tried whatever the probe
            // says.
            if (std::exchange(first, false)) (void)check_format_support(client, Direction::Record, candidate);
            Choice choice = try_candidate(client, std::move(candidate));
            // Channels form the outer loop, so every fallback rate is tried in stereo before any
            // in mono.
            if (!choice || *choice) return choice;
        }
    }
    return std::nullopt;
}

} // namespace

// A null preferred pointer skips straight to the fixed formats. An error from the preferred
// attempt is returned without trying the fixed formats.
std::expected<FlexibleWaveFormat, WindowsError> choose_capture_format(IAudioClient2* client,
                                                                      const FlexibleWaveFormat* preferred) {
    if (preferred == nullptr) {
        log::info(TARGET, "no preferred format, falling back to well known formats");
    } else {
        Choice choice = try_preferred(client, *preferred);
        if (!choice) return std::unexpected(std::move(choice.error()));
        // An accepted preferred candidate is moved out of the nested optional and returned.
        if (*choice) return std::move(**choice);
        log::info(TARGET, "could not open preferred format, falling back to well known formats");
    }

    Choice choice = try_well_known(client);
    if (!choice) return std::unexpected(std::move(choice.error()));
    if (*choice) return std::move(**choice);
    // Every candidate was refused; the client tests show create_client reporting this code as
    // NoFormatFound.
    return std::unexpected(WindowsError::from_code(AUDCLNT_E_UNSUPPORTED_FORMAT));
}

} // namespace win_audio_device
