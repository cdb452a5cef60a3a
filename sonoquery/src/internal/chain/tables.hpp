// The two numberings the chain source translates between the stream's terms
// and the Windows Runtime's: stream category to media category, and effect
// type number to the effect type's GUID; and the names that the stream query
// and the watch give the effect types, from the same table of every
// documented type. Pure lookups, no platform calls.
#pragma once

#include "winrt_effects.hpp"

#include <optional>
#include <string_view>

namespace sonoquery::chain {

// The media category that asks the chain for the processing of a stream of
// this category; none for a category without a counterpart, which the caller
// reports as an error that names the category.
[[nodiscard]] std::optional<MediaCategory> media_category_for(AUDIO_STREAM_CATEGORY category) noexcept;

// The GUID that Windows build 22000 and later give the same effect type (an
// AUDIO_EFFECT's id); none for Other and for a number this table does not know.
[[nodiscard]] std::optional<GUID> effect_type_id(AudioEffectType type) noexcept;

// The name of every documented effect type, by its GUID (all 16 bytes), for
// the records of the stream query and the watch, whichever source they come
// from; none for any other GUID. sonoquery's own report names only the
// catalogue's seven (catalogue.hpp) and never reaches this table.
[[nodiscard]] std::optional<std::string_view> effect_type_name(const GUID& id) noexcept;

} // namespace sonoquery::chain
