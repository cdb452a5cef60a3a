/*
 * Converts the platform's AUDIO_EFFECT records to EffectRecord values and back, reads a stream's
 * effects through its effects manager, and runs the stream query and the endpoint listing, each
 * inside its own COM apartment. read_effects copies the platform's array into records named
 * through effect_name. report_of rebuilds AUDIO_EFFECT values from the records so that the
 * catalogue can sort them into active and available names.
 */
#include <sonoquery/stream.hpp>

#include <sonoquery/catalogue.hpp>
#include <win_audio_device/record.hpp>

#include "effects_manager.hpp"

#include <cstring>
#include <utility>

namespace sonoquery {
namespace {

namespace wad = win_audio_device;
using platform::WindowsError;

// The state as the platform stored it: any 32-bit value, read without going
// through the enumeration type.
std::uint32_t state_bits(const AUDIO_EFFECT& effect) noexcept {
    // Copying the bytes keeps any state value, including ones the enumeration does not name, and
    // the static_assert stops the build if the two sizes differ.
    std::uint32_t bits = 0;
    static_assert(sizeof(effect.state) == sizeof(bits));
    std::memcpy(&bits, &effect.state, sizeof(bits));
    return bits;
}

EffectRecord record_of(const AUDIO_EFFECT& effect) {
    const auto name = effect_name(effect.id);
    // Any nonzero canSetState counts as settable.
    return EffectRecord{effect.id, name ? std::optional<std::string>(*name) : std::nullopt, state_bits(effect),
                        effect.canSetState != FALSE};
}

// The platform record again, bit for bit, for the catalogue's name lists.
AUDIO_EFFECT platform_record(const EffectRecord& record) noexcept {
    AUDIO_EFFECT effect{};
    effect.id = record.id;
    effect.canSetState = record.can_set_state ? TRUE : FALSE;
    // The state is copied back as bytes, the reverse of state_bits, so the round trip keeps every
    // value.
    std::memcpy(&effect.state, &record.state, sizeof(record.state));
    return effect;
}

} // namespace

bool EffectRecord::operator==(const EffectRecord& other) const noexcept {
    // GUIDs are compared by value through IsEqualGUID, and the name, state and settable flag must
    // all match as well.
    return IsEqualGUID(id, other.id) && name == other.name && state == other.state &&
           can_set_state == other.can_set_state;
}

EffectsReport report_of(const StreamEffects& stream) {
    std::vector<AUDIO_EFFECT> effects;
    effects.reserve(stream.effects.size());
    for (const EffectRecord& record : stream.effects) effects.push_back(platform_record(record));
    return EffectsReport{active_effect_names(effects), available_effect_names(effects)};
}

std::expected<StreamEffects, WindowsError> detail::read_effects(IAudioEffectsManager& manager, bool raw) {
    EffectArray array;
    // array.records owns the platform's allocation, so it is freed when array goes out of scope,
    // on the failure path too.
    const HRESULT hr = manager.GetAudioEffects(array.records.put(), &array.count);
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    StreamEffects stream{raw, {}};
    stream.effects.reserve(array.view().size());
    for (const AUDIO_EFFECT& effect : array.view()) stream.effects.push_back(record_of(effect));
    return stream;
}

// As in query_effects, everything is given back in reverse order of
// acquisition before the result leaves, the apartment last.
std::expected<StreamEffects, QueryError> query_stream(std::string_view endpoint_id, StreamOptions options) {
    // The apartment is declared first so that it is left last, after the device, client and
    // manager have been released.
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return std::unexpected(QueryError{std::move(apartment.error())});

    auto device = wad::get_device_by_id(endpoint_id);
    if (!device) return std::unexpected(QueryError{std::move(device.error())});

    auto client = wad::create_client(device->get(), wad::Direction::Record, options.raw, wad::choose_capture_format,
                                     options.category);
    if (!client) return std::unexpected(QueryError{std::move(client.error())});

    auto manager = detail::get_effects_manager(client->client.get());
    if (!manager) return std::unexpected(QueryError{std::move(manager.error())});

    // The raw flag is taken from the created client, not from options.
    auto effects = detail::read_effects(*manager->get(), client->raw);
    if (!effects) return std::unexpected(QueryError{std::move(effects.error())});
    return std::move(*effects);
}

std::expected<std::vector<wad::CaptureEndpoint>, QueryError> list_endpoints() {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return std::unexpected(QueryError{std::move(apartment.error())});
    auto endpoints = wad::list_capture_endpoints();
    if (!endpoints) return std::unexpected(QueryError{std::move(endpoints.error())});
    return std::move(*endpoints);
}

} // namespace sonoquery
