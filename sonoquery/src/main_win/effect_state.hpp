// The state of an effect record as the platform stored it, for the records
// and the catalogue's name lists alike.
#pragma once

#include <platform/win.hpp>

#include <cstdint>
#include <cstring>

namespace sonoquery::detail {

// Any 32-bit value may arrive, not only the enumeration's own, so the state's
// bytes are read rather than the enumeration.
inline std::uint32_t state_bits(const AUDIO_EFFECT& effect) noexcept {
    std::uint32_t bits = 0;
    static_assert(sizeof(effect.state) == sizeof(bits));
    std::memcpy(&bits, &effect.state, sizeof(bits));
    return bits;
}

} // namespace sonoquery::detail
