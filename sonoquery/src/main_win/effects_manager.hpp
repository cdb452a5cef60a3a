// The stream's effects manager and the effect records it hands out, shared by
// the effects query, the stream query and the watch.
#pragma once

#include <platform/com.hpp>
#include <platform/windows_error.hpp>
#include <sonoquery/stream.hpp>

#include <expected>
#include <span>

namespace sonoquery::detail {

// The stream's effect records, as the platform allocated them.
struct EffectArray {
    platform::CoTaskMemPtr<AUDIO_EFFECT> records;
    UINT32 count = 0;

    std::span<const AUDIO_EFFECT> view() const {
        if (!records) return {};
        return {records.get(), count};
    }
};

[[nodiscard]] std::expected<platform::ComPtr<IAudioEffectsManager>, platform::WindowsError> get_effects_manager(
    IAudioClient2* client);

// The records that GetAudioEffects hands out now; its array is freed on every path.
[[nodiscard]] std::expected<StreamEffects, platform::WindowsError> read_effects(IAudioEffectsManager& manager,
                                                                             bool raw);

} // namespace sonoquery::detail
