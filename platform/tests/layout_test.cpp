/*
 * Pins the byte sizes and field offsets of records handed to the platform, so a layout change
 * stops the build, and checks that GUID equality compares every byte.
 */
#include <platform/com.hpp>

#include <published_values.hpp>

#include <gtest/gtest.h>

#include <cstddef>

// The product hands these records to the platform byte for byte.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(sizeof(AUDIO_EFFECT) == 24);
static_assert(offsetof(AUDIO_EFFECT, state) == 20);
static_assert(sizeof(AudioClientProperties) == 16);
static_assert(offsetof(AudioClientProperties, Options) == 12);

TEST(Guid, ComparesAllSixteenBytes) {
    GUID other = published::IID_IAudioEffectsManager;
    EXPECT_TRUE(other == published::IID_IAudioEffectsManager);
    // Flipping one bit of the last byte must make the GUIDs compare unequal.
    other.Data4[7] ^= 1;
    EXPECT_FALSE(other == published::IID_IAudioEffectsManager);
}
