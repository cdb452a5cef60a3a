/*
 * One-shot queries, each entering the COM apartment for its own duration: the effects of one
 * capture stream, whether the chain's class can be activated, the list of capture endpoints, and a
 * role's default capture endpoint. Nothing outlives a call; the watch files keep the same objects
 * alive for repeated reads.
 */
#include <sonoquery/stream.hpp>

#include "source_choice.hpp"

#include <utility>

namespace sonoquery {

namespace wad = win_audio_device;

// As in query_effects, everything is given back in reverse order of
// acquisition before the result leaves, the apartment last.
std::expected<StreamEffects, QueryError> query_stream(std::string_view endpoint_id, StreamOptions options) {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return std::unexpected(QueryError{std::move(apartment.error())});

    auto device = wad::get_device_by_id(endpoint_id);
    if (!device) return std::unexpected(QueryError{std::move(device.error())});
    // An endpoint that fails the capture check is refused before any source is opened; its error
    // already is a QueryError.
    if (auto capture = detail::check_capture_endpoint(*device->get(), endpoint_id); !capture)
        return std::unexpected(std::move(capture.error()));

    // options.source decides between the stream and the chain; read() then names every effect type
    // and marks which source answered.
    auto effects = detail::open_effects(*device->get(), options);
    if (!effects) return std::unexpected(std::move(effects.error()));
    return effects->read();
}

bool chain_available() {
    const auto apartment = wad::ComApartment::enter();
    // Short-circuits: without an apartment the chain's class is not tried, and every failure is
    // reduced to false.
    return apartment && detail::chain_class_available();
}

std::expected<std::vector<wad::CaptureEndpoint>, QueryError> list_endpoints() {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return std::unexpected(QueryError{std::move(apartment.error())});
    auto endpoints = wad::list_capture_endpoints();
    if (!endpoints) return std::unexpected(QueryError{std::move(endpoints.error())});
    return std::move(*endpoints);
}

std::expected<std::optional<std::string>, QueryError> default_capture_endpoint(wad::Role role) {
    auto apartment = wad::ComApartment::enter();
    if (!apartment) return std::unexpected(QueryError{std::move(apartment.error())});
    auto enumerator = wad::create_enumerator();
    if (!enumerator) return std::unexpected(QueryError{std::move(enumerator.error())});
    // Uses the enumerator made just above, given back before the apartment as locals leave in
    // reverse order.
    auto id = wad::default_capture_endpoint_id(*enumerator->get(), role);
    if (!id) return std::unexpected(QueryError{std::move(id.error())});
    return std::move(*id);
}

} // namespace sonoquery
