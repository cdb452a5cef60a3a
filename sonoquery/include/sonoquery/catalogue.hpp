// The audio effect types the tool can name, and the name lists of an effect list.
#pragma once

#include <platform/win.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonoquery {

std::optional<std::string_view> effect_name(const GUID& effect_type) noexcept;
// Names of the named effects whose state is on, in record order.
std::vector<std::string> active_effect_names(std::span<const AUDIO_EFFECT> effects);
// Names of every named effect, in record order.
std::vector<std::string> available_effect_names(std::span<const AUDIO_EFFECT> effects);

} // namespace sonoquery
