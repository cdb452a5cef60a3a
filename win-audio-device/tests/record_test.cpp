/*
 * Tests how choose_capture_format negotiates a capture format with a lent client of a simulated
 * endpoint that accepts one given format or none. Each case compares three things: the exact
 * sequence of Initialize and IsFormatSupported calls in the trace, the records logged under the
 * negotiation's target, and the chosen format's bytes. The shown paths try the preferred format as
 * is, an s16 variation of it, stereo then mono s16 variations, or the well-known fallback list. A
 * refusal moves on to the next candidate, while any other failure ends the negotiation. The
 * fixture's LogCapture collects records for the whole test, and each SimEndpoint must close with
 * an empty ledger.
 */
#include <win_audio_device/record.hpp>

#include "log_capture.hpp"
#include "sim_endpoint.hpp"

#include <published_values.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace win_audio_device {
namespace {

using log::Level;
using testing::Captured;
using testing::f32;
using testing::LogCapture;
using testing::s16;
using testing::SimEndpoint;
using testing::with16;

constexpr const char* TARGET = "win_audio_device::record";

// These texts must match the logged messages exactly, character for character.
constexpr const char* NO_PREFERRED = "no preferred format, falling back to well known formats";
constexpr const char* NOT_SUITABLE = "preferred format is not suitable";
constexpr const char* AS_IS = "preferred format looks resonable, trying it";
constexpr const char* NOT_ACCEPTED = "device does not accept its own preferred format!";
constexpr const char* S16_VARIATION =
    "preferred format has suitable sample rate and channel count, trying s16 variation";
constexpr const char* STEREO_MONO = "preferred format has suitable sample rate, trying stereo / mono s16 variations";
constexpr const char* FALLING_BACK = "could not open preferred format, falling back to well known formats";

// The refusal that makes the negotiation move on to its next candidate.
constexpr HRESULT REFUSED = AUDCLNT_E_UNSUPPORTED_FORMAT;

Captured info(const char* message) { return {Level::Info, TARGET, message}; }

// Writes "0x" and eight uppercase hex digits, the form the trace uses; S_OK becomes "0x00000000".
std::string code(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The trace line for one Initialize on the lent client, with the format's bytes and result; mode,
// flags, duration and periodicity are the exact values the negotiation is expected to pass.
std::string attempt(const sim::FormatBytes& format, HRESULT hr) {
    return "client#1 IAudioClient::Initialize(mode=0 flags=0x88040000 duration=1000000 periodicity=0 format=" +
           hex_byte_list(format) + " session=null) -> " + code(hr);
}

// The trace line for IsFormatSupported with a closest-match pointer supplied.
std::string probe(const sim::FormatBytes& format, HRESULT hr) {
    return "client#1 IAudioClient::IsFormatSupported(mode=0 format=" + hex_byte_list(format) + " closest=ptr) -> " +
           code(hr);
}

// The well-known candidates: extensible 16-bit stereo at each fallback rate, then mono.
sim::FormatBytes well_known(std::size_t index) {
    // Indices below the number of rates are stereo; the same count of indices after them repeats
    // the rates in mono, so with N rates, index N is mono at the first rate.
    const auto& rates = published::FALLBACK_RATES;
    return s16(rates[index % rates.size()], index < rates.size() ? 2 : 1, true);
}

// The fallback: the probe, refused candidates, then the accepted one at `accepted`.
std::vector<std::string> fallback_until(std::size_t accepted) {
    // Only the first candidate is probed, and the probe's refusal does not stop the Initialize
    // attempts. For example, fallback_until(2) yields four lines: a refused probe, refusals of
    // candidates 0 and 1, and acceptance of candidate 2.
    std::vector<std::string> calls = {probe(well_known(0), accepted == 0 ? S_OK : REFUSED)};
    for (std::size_t i = 0; i < accepted; ++i) calls.push_back(attempt(well_known(i), REFUSED));
    calls.push_back(attempt(well_known(accepted), S_OK));
    return calls;
}

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Plain 24-bit PCM.
sim::FormatBytes pcm24(std::uint32_t rate, std::uint16_t channels) {
    // Starting from plain s16, this overwrites the bits-per-sample field at offset 14 with 24 and
    // the block-align field at offset 12 with 3 bytes per channel.
    return with16(with16(s16(rate, channels, false), 14, 24), 12, static_cast<std::uint16_t>(3 * channels));
}

class RecordTest : public ::testing::Test {
protected:
    // The records of the negotiation itself (the client module writes its own).
    std::vector<Captured> records() const {
        // Only the negotiation's own target is kept, so the client module's records don't disturb
        // the comparison.
        std::vector<Captured> mine;
        for (const Captured& record : capture.records)
            if (record.target == TARGET) mine.push_back(record);
        return mine;
    }

    LogCapture capture;
};

struct NegotiationCase {
    const char* name;
    std::optional<sim::FormatBytes> preferred;
    sim::FormatBytes accepted; // the one format the device accepts; empty: none
    std::vector<std::string> calls; // Initialize and IsFormatSupported, in order
    std::vector<Captured> records;
    std::optional<sim::FormatBytes> result; // nullopt: refused altogether
};

// Plain or extensible PCM at a suitable rate is tried as is, and rates 100 and 192000 pass while 0
// and 192100 do not. Float at a suitable rate and channel count becomes an s16 variation with the
// same extensibility. With 4 or 0 channels the negotiation tries stereo, then mono.
TEST_F(RecordTest, TriesTheCandidatesInOrderUntilOneIsAccepted) {
    const sim::FormatBytes s16_44100_stereo = s16(44100, 2, false);
    // The tag claims extensible, but the bytes stop before any extension, so the variation tried
    // is plain, not extensible, s16.
    const sim::FormatBytes short_extensible = with16(s16(48000, 2, false), 0, WAVE_FORMAT_EXTENSIBLE);
    const NegotiationCase cases[] = {
        {"no preferred format, only mono 16000 Hz accepted", std::nullopt, s16(16000, 1, true), fallback_until(12),
         {info(NO_PREFERRED)}, s16(16000, 1, true)},
        {"float preferred: s16 variation", f32(48000, 2, true), s16(48000, 2, true),
         {attempt(s16(48000, 2, true), S_OK)}, {info(S16_VARIATION)}, s16(48000, 2, true)},
        {"float preferred: variation refused, tried again in the fallback", f32(48000, 2, true), well_known(8),
         concat({attempt(s16(48000, 2, true), REFUSED)}, fallback_until(8)),
         {info(S16_VARIATION), info(FALLING_BACK)}, well_known(8)},
        {"16-bit plain PCM as is", s16_44100_stereo, s16_44100_stereo, {attempt(s16_44100_stereo, S_OK)},
         {info(AS_IS)}, s16_44100_stereo},
        {"24-bit plain PCM as is", pcm24(48000, 2), pcm24(48000, 2), {attempt(pcm24(48000, 2), S_OK)},
         {info(AS_IS)}, pcm24(48000, 2)},
        {"extensible PCM as is", s16(16000, 1, true), s16(16000, 1, true), {attempt(s16(16000, 1, true), S_OK)},
         {info(AS_IS)}, s16(16000, 1, true)},
        {"as is refused", s16_44100_stereo, well_known(0),
         concat({attempt(s16_44100_stereo, REFUSED)}, fallback_until(0)),
         {info(AS_IS), {Level::Warn, TARGET, NOT_ACCEPTED}, info(FALLING_BACK)}, well_known(0)},
        {"extensible tag on a short buffer: plain s16 variation", short_extensible, s16(48000, 2, false),
         {attempt(s16(48000, 2, false), S_OK)}, {info(S16_VARIATION)}, s16(48000, 2, false)},
        {"rate 100", s16(100, 1, false), s16(100, 1, false), {attempt(s16(100, 1, false), S_OK)}, {info(AS_IS)},
         s16(100, 1, false)},
        {"rate 192000", s16(192000, 2, true), s16(192000, 2, true), {attempt(s16(192000, 2, true), S_OK)},
         {info(AS_IS)}, s16(192000, 2, true)},
        {"rate 0", s16(0, 2, false), well_known(0), fallback_until(0), {info(NOT_SUITABLE), info(FALLING_BACK)},
         well_known(0)},
        {"rate 192100", s16(192100, 2, false), well_known(0), fallback_until(0),
         {info(NOT_SUITABLE), info(FALLING_BACK)}, well_known(0)},
        {"rate 22050, 6 channels", f32(22050, 6, true), well_known(0), fallback_until(0),
         {info(NOT_SUITABLE), info(FALLING_BACK)}, well_known(0)},
        {"4 channels, extensible", f32(48000, 4, true), s16(48000, 1, true),
         {attempt(s16(48000, 2, true), REFUSED), attempt(s16(48000, 1, true), S_OK)}, {info(STEREO_MONO)},
         s16(48000, 1, true)},
        {"0 channels, plain PCM", s16(48000, 0, false), s16(48000, 1, false),
         {attempt(s16(48000, 2, false), REFUSED), attempt(s16(48000, 1, false), S_OK)}, {info(STEREO_MONO)},
         s16(48000, 1, false)},
    };
    for (const NegotiationCase& c : cases) {
        SCOPED_TRACE(c.name);
        capture.records.clear();
        // Each case builds a fresh endpoint, which resets the simulation, so its trace and ledger
        // hold only that case's calls.
        SimEndpoint endpoint({.formats = c.accepted.empty() ? sim::accept_none() : sim::accept_only({c.accepted})});
        {
            // The client lives only in this block, so it is released before the trace check and
            // endpoint.close().
            auto client = endpoint.activate();
            const std::optional<FlexibleWaveFormat> preferred =
                c.preferred ? std::optional(testing::format_of(*c.preferred)) : std::nullopt;
            // A missing preferred format is passed as a null pointer.
            auto chosen = choose_capture_format(client.get(), preferred ? &*preferred : nullptr);
            ASSERT_TRUE(chosen.has_value()) << chosen.error().debug_text();
            EXPECT_EQ(testing::bytes_of(*chosen), c.result);
        }
        EXPECT_EQ(sim::trace_lines_of({"Initialize", "IsFormatSupported"}), c.calls);
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(endpoint.close(), "");
    }
}

// Both variations of the 4-channel format are refused, then the probe and all 14 candidates, which
// makes 16 Initialize calls; the injection targets the last one. The result is a refusal with an
// empty message, not one carrying the injected description.
TEST_F(RecordTest, ClientRefusingEverythingEndsInUnsupportedFormatOfItsOwn) {
    const sim::FormatBytes preferred = s16(48000, 4, true);
    SimEndpoint endpoint({.formats = sim::accept_none()});
    // The last refusal leaves an error description that the result must not carry.
    sim::inject(sim::Call::Initialize, sim::fail(REFUSED, {.description = u"last refusal"}), 16);
    {
        auto client = endpoint.activate();
        const FlexibleWaveFormat format = testing::format_of(preferred);
        auto chosen = choose_capture_format(client.get(), &format);
        ASSERT_FALSE(chosen.has_value());
        EXPECT_EQ(chosen.error().debug_text(), "Error { code: HRESULT(0x88890008), message: \"\" }");
    }
    std::vector<std::string> calls = {attempt(s16(48000, 2, true), REFUSED), attempt(s16(48000, 1, true), REFUSED),
                                      probe(well_known(0), REFUSED)};
    for (std::size_t i = 0; i < 14; ++i) calls.push_back(attempt(well_known(i), REFUSED));
    EXPECT_EQ(sim::trace_lines_of({"Initialize", "IsFormatSupported"}), calls);
    EXPECT_EQ(records(), (std::vector<Captured>{info(STEREO_MONO), info(FALLING_BACK)}));
    EXPECT_EQ(endpoint.close(), "");
}

// A failure other than a refusal ends the negotiation at the first Initialize, with that error and
// its description. When there is no preferred format, or the preferred one is unsuitable, the
// probe still runs first. In the stereo/mono case, mono is never tried.
TEST_F(RecordTest, OtherFailureOfTheFirstAttemptEndsTheNegotiation) {
    struct Case {
        const char* name;
        std::optional<sim::FormatBytes> preferred;
        std::vector<std::string> calls;
        std::vector<Captured> records;
    };
    const HRESULT busy = AUDCLNT_E_DEVICE_IN_USE;
    const Case cases[] = {
        {"no preferred format", std::nullopt, {probe(well_known(0), S_OK), attempt(well_known(0), busy)},
         {info(NO_PREFERRED)}},
        {"as is", s16(44100, 2, false), {attempt(s16(44100, 2, false), busy)}, {info(AS_IS)}},
        {"s16 variation", f32(48000, 2, true), {attempt(s16(48000, 2, true), busy)}, {info(S16_VARIATION)}},
        {"stereo / mono variations", f32(48000, 4, false), {attempt(s16(48000, 2, false), busy)},
         {info(STEREO_MONO)}},
        {"unsuitable", s16(11025, 2, false), {probe(well_known(0), S_OK), attempt(well_known(0), busy)},
         {info(NOT_SUITABLE), info(FALLING_BACK)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.records.clear();
        SimEndpoint endpoint;
        // The expected calls hold a single Initialize, so the scripted failure is the one that
        // ends each case.
        sim::inject(sim::Call::Initialize, sim::fail(busy, {.description = u"busy"}));
        {
            auto client = endpoint.activate();
            const std::optional<FlexibleWaveFormat> preferred =
                c.preferred ? std::optional(testing::format_of(*c.preferred)) : std::nullopt;
            auto chosen = choose_capture_format(client.get(), preferred ? &*preferred : nullptr);
            ASSERT_FALSE(chosen.has_value());
            EXPECT_EQ(chosen.error().debug_text(), "Error { code: HRESULT(0x8889000A), message: \"busy\" }");
        }
        EXPECT_EQ(sim::trace_lines_of({"Initialize", "IsFormatSupported"}), c.calls);
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(endpoint.close(), "");
    }
}

} // namespace
} // namespace win_audio_device
