// The chain source's two tables against the published values: every stream
// category and effect type number, and the numbers around them; and the names
// of every documented effect type, by GUID.
#include <chain/tables.hpp>

#include <published_values.hpp>
#include <winrt_values.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

namespace chain = sonoquery::chain;

std::optional<std::int32_t> published_media_category(std::int32_t stream_category) {
    const auto& pairs = published_winrt::CATEGORY_PAIRS;
    const auto it = std::ranges::find(pairs, stream_category, &published_winrt::CategoryPair::stream_category);
    if (it == pairs.end()) return std::nullopt;
    return it->media_category;
}

std::optional<GUID> published_effect_type_id(std::int32_t type) {
    const auto& ids = published_winrt::EFFECT_TYPE_IDS;
    const auto it = std::ranges::find(ids, type, &published_winrt::EffectTypeId::type);
    if (it == ids.end()) return std::nullopt;
    return it->id;
}

constexpr std::int32_t INT32_LOWEST = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t INT32_HIGHEST = std::numeric_limits<std::int32_t>::max();

TEST(ChainTables, StreamCategoriesMapToTheMediaCategoryOfTheSameMeaning) {
    // Every stream category there is (0 to 14), and 15, the one other value
    // the enumeration can hold.
    for (std::int32_t number = 0; number <= 15; ++number) {
        SCOPED_TRACE(number);
        const auto media = chain::media_category_for(static_cast<AUDIO_STREAM_CATEGORY>(number));
        const auto expected = published_media_category(number);
        ASSERT_EQ(media.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(static_cast<std::int32_t>(*media), *expected);
        }
    }
}

TEST(ChainTables, EffectTypeNumbersMapToTheGuidsOfLaterBuilds) {
    // Other (0) and numbers the table does not know have none.
    for (std::int32_t number = -2; number <= 22; ++number) {
        SCOPED_TRACE(number);
        const auto id = chain::effect_type_id(static_cast<AudioEffectType>(number));
        const auto expected = published_effect_type_id(number);
        ASSERT_EQ(id.has_value(), expected.has_value());
        if (expected) {
            EXPECT_TRUE(*id == *expected);
        }
    }
    for (const std::int32_t number : {INT32_LOWEST, INT32_HIGHEST})
        EXPECT_FALSE(chain::effect_type_id(static_cast<AudioEffectType>(number)).has_value()) << number;
}

TEST(ChainTables, EveryDocumentedEffectTypeHasItsNameAndNoOtherGuidHasOne) {
    // The published types by name, then every other member of their series.
    for (const auto& [id, name] : published::EFFECT_TYPE_NAMES) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chain::effect_type_name(id), name);
    }
    for (std::uint32_t data1 = 0x6F64ADB0; data1 <= 0x6F64ADDF; ++data1) {
        if (data1 >= 0x6F64ADBE && data1 <= 0x6F64ADD0) continue;
        EXPECT_EQ(chain::effect_type_name(published::effect_type(data1)), std::nullopt) << std::hex << data1;
    }
    // Every byte of the GUID counts.
    for (std::size_t byte = 0; byte < sizeof(GUID); ++byte) {
        GUID changed = published::AUDIO_EFFECT_TYPE_EQUALIZER;
        reinterpret_cast<unsigned char*>(&changed)[byte] ^= 0x10;
        EXPECT_EQ(chain::effect_type_name(changed), std::nullopt) << byte;
    }
    EXPECT_EQ(chain::effect_type_name(GUID{}), std::nullopt);
}

} // namespace
