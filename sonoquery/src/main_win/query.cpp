#include <sonoquery/query.hpp>

#include "capture_stream.hpp"

#include <utility>

namespace sonoquery {

// Resources are declared in the order they are acquired, so they are given
// back in reverse on every path: effect array, effects source, client,
// device, and last the apartment (CoUninitialize), before the result leaves.
// The query's calls and their order are fixed: no other step goes in here.
std::expected<EffectsReport, QueryError> query_effects(std::string_view endpoint_id) {
    win_audio_device::ComApartment apartment;

    auto device = win_audio_device::get_device_by_id(endpoint_id);
    if (!device) return std::unexpected(QueryError{std::move(device.error())});

    // The stream's own effects manager only: sonoquery never asks the chain.
    auto stream = detail::open_capture_stream(*device->get(), StreamOptions{.source = SourceChoice::Stream});
    if (!stream) return std::unexpected(std::move(stream.error()));

    auto records = stream->effects.read();
    if (!records) return std::unexpected(QueryError{std::move(records.error())});
    return report_of(StreamEffects{.raw = false, .effects = std::move(*records)});
}

} // namespace sonoquery
