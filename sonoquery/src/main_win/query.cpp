#include <sonoquery/query.hpp>

#include <sonoquery/catalogue.hpp>
#include <win_audio_device/record.hpp>

#include "effects_manager.hpp"

#include <span>
#include <utility>

namespace sonoquery {
namespace {

namespace wad = win_audio_device;
using detail::EffectArray;
using detail::get_effects_manager;
using platform::ComPtr;
using platform::WindowsError;

[[nodiscard]] std::expected<ComPtr<IAudioClient2>, wad::ClientError> create_capture_client(IMMDevice* device) {
    auto created = wad::create_client(device, wad::Direction::Record, false, wad::choose_capture_format);
    if (!created) return std::unexpected(std::move(created.error()));
    // The negotiated format is of no further use; it goes with `created`.
    return std::move(created->client);
}

EffectsReport name_effects(std::span<const AUDIO_EFFECT> effects) {
    EffectsReport report;
    report.active = active_effect_names(effects);
    report.available = available_effect_names(effects);
    return report;
}

} // namespace

std::expected<ComPtr<IAudioEffectsManager>, WindowsError> detail::get_effects_manager(IAudioClient2* client) {
    ComPtr<IAudioEffectsManager> manager;
    const HRESULT hr = client->GetService(platform::IID_IAudioEffectsManager, manager.put_void());
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    if (!manager) return std::unexpected(WindowsError::null_result());
    return manager;
}

std::string display_text(const QueryError& error) {
    return std::visit([](const auto& e) { return e.display_text(); }, error);
}

// Resources are declared in the order they are acquired, so they are given
// back in reverse on every path: effect array, manager, client, device, and
// last the apartment (CoUninitialize), before the result leaves.
std::expected<EffectsReport, QueryError> query_effects(std::string_view endpoint_id) {
    wad::ComApartment apartment;

    auto device = wad::get_device_by_id(endpoint_id);
    if (!device) return std::unexpected(QueryError{std::move(device.error())});

    auto client = create_capture_client(device->get());
    if (!client) return std::unexpected(QueryError{std::move(client.error())});

    auto manager = get_effects_manager(client->get());
    if (!manager) return std::unexpected(QueryError{std::move(manager.error())});

    EffectArray effects;
    const HRESULT hr = (*manager)->GetAudioEffects(effects.records.put(), &effects.count);
    if (FAILED(hr)) return std::unexpected(QueryError{WindowsError::from_failed_call(hr)});

    return name_effects(effects.view());
}

} // namespace sonoquery
