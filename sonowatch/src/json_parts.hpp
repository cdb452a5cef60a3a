// The JSON that sonowatch's lines and its audio report both write, in either
// layout: an endpoint's roles and facts, and a stream's effects.
#pragma once

#include "json_writer.hpp"

#include <sonoquery/effects.hpp>
#include <win_audio_device/device.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace sonowatch {

// ["console","multimedia","communications"]: the roles' labels in order.
void write_roles(JsonWriter& json, const std::vector<win_audio_device::Role>& roles);

// The members "form_factor" (the EndpointFormFactor name, a number outside the
// enumeration, or null), "enhancements" and "raw_supported" (true, false or null).
void write_facts(JsonWriter& json, std::optional<std::uint32_t> form_factor, std::optional<bool> enhancements,
                 std::optional<bool> raw_supported);

// The members "raw", "source", "active", "available" and "effects", each
// record {"id","name","state","can_set_state"} with "id":null for a record
// without an effect type GUID.
void write_stream_effects(JsonWriter& json, const sonoquery::StreamEffects& stream);

} // namespace sonowatch
