// The JSON lines sonowatch prints: compact objects, members in a fixed order,
// each ending with LF.
#pragma once

#include <platform/win.hpp>
#include <sonoquery/stream.hpp>
#include <win_audio_device/device.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sonowatch {

// {"id":"...","name":"...","default_for":["console","multimedia","communications"],
//  "form_factor":"microphone","enhancements":true,"raw_supported":true}
// form_factor: the EndpointFormFactor name, a number outside the enumeration,
// or null; enhancements and raw_supported: true, false or null.
std::string endpoint_line(const win_audio_device::CaptureEndpoint& endpoint);

// {"endpoints":[<the objects of endpoint_line, in order>]}
std::string endpoints_line(const std::vector<win_audio_device::CaptureEndpoint>& endpoints);

// {"endpoint":"...","category":"...","raw":false,"source":"stream","active":[...],"available":[...],
//  "effects":[{"id":"...","name":"aec","state":"on","can_set_state":true},...]}
// A record without an effect type GUID (the chain's unknown types) has "id":null.
std::string effects_line(std::string_view endpoint_id, std::string_view category,
                         const sonoquery::StreamEffects& stream);

// The line of a watch of a role's default while the role has none:
// {"endpoint":null,"category":"...","raw":false,"source":null,"active":[],"available":[],"effects":[]}
std::string no_default_line(std::string_view category);

} // namespace sonowatch
