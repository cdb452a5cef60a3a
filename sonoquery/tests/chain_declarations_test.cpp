// The Windows Runtime declarations of the chain source against the published
// values: every ID, the IDs of the generic instances derived anew from their
// type signatures, the enumerations, the class name and the vtable slots.
#include <chain/winrt_effects.hpp>

#include <winrt_values.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace chain = sonoquery::chain;

using Digest = std::array<std::uint8_t, 20>;

// SHA-1 (FIPS 180-4), for the test's own derivation of IDs.
Digest sha1(std::string_view message) {
    // Padding appends 0x80, then zeros until the length is 56 mod 64, then the bit length in 8
    // bytes, making a whole number of 64-byte blocks. For "abc": 3 bytes, 4 after 0x80, zeros up
    // to 56, then the length 24 fills the last 8, giving one block.
    std::vector<std::uint8_t> data(message.begin(), message.end());
    const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8;
    data.push_back(0x80);
    while (data.size() % 64 != 56) data.push_back(0);
    // Shifts run from 56 down to 0, so the length is written most significant byte first.
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(bit_length >> shift));

    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // n is only 1, 5 or 30 here, so the right shift by 32 - n never reaches 32 bits.
    const auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t w[80];
        // Each block's first 16 words are read big-endian, four bytes to a word.
        for (std::size_t t = 0; t < 16; ++t)
            w[t] = std::uint32_t{data[block + 4 * t]} << 24 | std::uint32_t{data[block + 4 * t + 1]} << 16 |
                   std::uint32_t{data[block + 4 * t + 2]} << 8 | std::uint32_t{data[block + 4 * t + 3]};
        // Each later word is the XOR of four earlier words, rotated left by one, which extends the
        // schedule to 80 words.
        for (std::size_t t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (std::size_t t = 0; t < 80; ++t) {
            std::uint32_t f = 0, k = 0;
            // The boolean function and the added constant change every 20 rounds, giving four
            // groups.
            if (t < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (t < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (t < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            const std::uint32_t next = rotl(a, 5) + f + e + k + w[t];
            // The working variables move down one place each round, with b rotated by 30 into c
            // and the new value into a.
            e = d, d = c, c = rotl(b, 30), b = a, a = next;
        }
        // Each block's result is added into the running state, so later blocks build on earlier
        // ones.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    Digest digest{};
    // The digest is the five state words written big-endian; byte i takes word i/4 shifted by 24 -
    // 8*(i%4), so byte 5 is bits 16 to 23 of h[1].
    for (std::size_t i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// Two lower-case digits per byte, high nibble first.
std::string hex(const Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) text += {DIGITS[byte >> 4], DIGITS[byte & 15]};
    return text;
}

// The GUID's 16 bytes in the order its text form shows them.
std::array<std::uint8_t, 16> bytes_of(const GUID& guid) {
    // Data1, Data2 and Data3 are written most significant byte first and Data4 as stored, so the
    // result does not depend on the machine's byte order.
    return {static_cast<std::uint8_t>(guid.Data1 >> 24), static_cast<std::uint8_t>(guid.Data1 >> 16),
            static_cast<std::uint8_t>(guid.Data1 >> 8),  static_cast<std::uint8_t>(guid.Data1),
            static_cast<std::uint8_t>(guid.Data2 >> 8),  static_cast<std::uint8_t>(guid.Data2),
            static_cast<std::uint8_t>(guid.Data3 >> 8),  static_cast<std::uint8_t>(guid.Data3),
            guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
            guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]};
}

// The form type signatures use: lower case, in braces.
std::string signature_text(const GUID& guid) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    const auto bytes = bytes_of(guid);
    std::string text = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the groups of 4, 2, 2, 2 and 6 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += {DIGITS[bytes[i] >> 4], DIGITS[bytes[i] & 15]};
    }
    return text + "}";
}

// The ID of a generic instance: a name-based (SHA-1, version 5) UUID of its
// type signature in the Windows Runtime's namespace for them.
GUID parameterized_iid(std::string_view signature) {
    // The namespace's 16 bytes, in text order, go in front of the signature's characters before
    // hashing.
    const auto space = bytes_of(published_winrt::PARAMETERIZED_NAMESPACE);
    std::string name(space.begin(), space.end());
    name += signature;
    const Digest h = sha1(name);
    GUID id{};
    // The first 16 digest bytes fill the GUID in text order; the last 4 of the 20 are dropped.
    id.Data1 = std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 | h[3];
    id.Data2 = static_cast<std::uint16_t>(h[4] << 8 | h[5]);
    // Version: keeps the low 12 bits of bytes 6 and 7 and sets the top nibble to 5, so 0xABCD
    // becomes 0x5BCD.
    id.Data3 = static_cast<std::uint16_t>(((h[6] << 8 | h[7]) & 0x0FFF) | 0x5000);
    for (std::size_t i = 0; i < 8; ++i) id.Data4[i] = h[8 + i];
    // Variant: sets the top two bits of byte 8 to binary 10, so 0xFF becomes 0xBF and 0x12 becomes
    // 0x92.
    id.Data4[0] = static_cast<std::uint8_t>((id.Data4[0] & 0x3F) | 0x80);
    return id;
}

// Compares field values through bytes_of rather than raw memory.
bool same(const GUID& a, const GUID& b) { return bytes_of(a) == bytes_of(b); }

// A runtime class's signature names the class and embeds the signature of its default interface.
std::string runtime_class(std::string_view name, const GUID& default_interface) {
    return "rc(" + std::string(name) + ";" + signature_text(default_interface) + ")";
}

// Checks the test's own sha1 against known digests, since every derived ID below depends on it.
TEST(Sha1, GivesTheStandardsTestVectors) {
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

// Each signature is built from the helpers, hashed into an ID and compared with the published ID.
// Where the chain source declares the same instance, its declaration must match as well. The
// string instance checks the derivation alone.
TEST(WinrtDeclarations, GenericInstanceIdsFollowFromTheirSignatures) {
    using namespace published_winrt;
    struct Case {
        std::string signature;
        GUID published;
        const GUID* declared; // null for the control, which the product does not declare
    };
    const Case cases[] = {
        {"pinterface(" + signature_text(PINTERFACE_IVectorView) + ";string)", IID_IVectorView_String, nullptr},
        {"pinterface(" + signature_text(PINTERFACE_IVectorView) + ";" +
             runtime_class(CLASS_AudioEffect, IID_IAudioEffect) + ")",
         IID_IVectorView_AudioEffect, &chain::IID_IAudioEffectVectorView},
        {"pinterface(" + signature_text(PINTERFACE_TypedEventHandler) + ";" +
             runtime_class(CLASS_AudioCaptureEffectsManager, IID_IAudioCaptureEffectsManager) +
             ";cinterface(IInspectable))",
         IID_TypedEventHandler_AudioCaptureEffectsManager_Object, &chain::IID_IAudioCaptureEffectsChangedHandler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        const GUID derived = parameterized_iid(c.signature);
        // On a mismatch the derived ID is printed in signature form to show how it differs.
        EXPECT_TRUE(same(derived, c.published)) << signature_text(derived);
        if (c.declared) {
            EXPECT_TRUE(same(*c.declared, c.published)) << signature_text(*c.declared);
        }
    }
}

// Each declared interface ID must equal the published one, field by field through bytes_of.
TEST(WinrtDeclarations, InterfaceIdsAreThePublishedOnes) {
    struct Case {
        const char* name;
        const GUID& declared;
        const GUID& published;
    };
    const Case cases[] = {
        {"IInspectable", chain::IID_IInspectable, published_winrt::IID_IInspectable},
        {"IAgileObject", chain::IID_IAgileObject, published_winrt::IID_IAgileObject},
        {"IAudioEffectsManagerStatics", chain::IID_IAudioEffectsManagerStatics,
         published_winrt::IID_IAudioEffectsManagerStatics},
        {"IAudioCaptureEffectsManager", chain::IID_IAudioCaptureEffectsManager,
         published_winrt::IID_IAudioCaptureEffectsManager},
        {"IAudioEffect", chain::IID_IAudioEffect, published_winrt::IID_IAudioEffect},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(c.declared, c.published)) << c.name << ": " << signature_text(c.declared);
}

template <std::size_t N>
std::string narrow(const std::array<WCHAR, N>& wide) {
    // The last element must be the terminator, and every other element must be below 0x80 so the
    // cast to char keeps it intact.
    EXPECT_EQ(wide[N - 1], WCHAR{0}) << "terminated";
    std::string text;
    // The bound i + 1 < N leaves the terminator out of the text.
    for (std::size_t i = 0; i + 1 < N; ++i) {
        EXPECT_LT(wide[i], WCHAR{0x80});
        text += static_cast<char>(wide[i]);
    }
    return text;
}

TEST(WinrtDeclarations, NamesAreThePublishedOnes) {
    EXPECT_EQ(narrow(chain::AUDIO_EFFECTS_MANAGER_CLASS), published_winrt::CLASS_AudioEffectsManager);
    EXPECT_EQ(chain::RUNTIME_MODULE, published_winrt::RUNTIME_MODULE);
    // The chain source calls the first two only.
    EXPECT_EQ(chain::RO_GET_ACTIVATION_FACTORY, published_winrt::RUNTIME_ENTRY_POINTS[0]);
    EXPECT_EQ(chain::WINDOWS_CREATE_STRING_REFERENCE, published_winrt::RUNTIME_ENTRY_POINTS[1]);
}

TEST(WinrtDeclarations, EnumerationsHaveThePublishedValues) {
    using published_winrt::Enumerator;
    // Reduces each enumerator to its 32-bit number so declared and published values compare as
    // plain integers.
    const auto value_of = [](auto enumerator) { return static_cast<std::int32_t>(enumerator); };
    // The order must match the published table's, since values are compared index by index; the
    // published entry's name labels any mismatch.
    const std::array<std::int32_t, 20> effect_types = {
        value_of(AudioEffectType::Other),
        value_of(AudioEffectType::AcousticEchoCancellation),
        value_of(AudioEffectType::NoiseSuppression),
        value_of(AudioEffectType::AutomaticGainControl),
        value_of(AudioEffectType::BeamForming),
        value_of(AudioEffectType::ConstantToneRemoval),
        value_of(AudioEffectType::Equalizer),
        value_of(AudioEffectType::LoudnessEqualizer),
        value_of(AudioEffectType::BassBoost),
        value_of(AudioEffectType::VirtualSurround),
        value_of(AudioEffectType::VirtualHeadphones),
        value_of(AudioEffectType::SpeakerFill),
        value_of(AudioEffectType::RoomCorrection),
        value_of(AudioEffectType::BassManagement),
        value_of(AudioEffectType::EnvironmentalEffects),
        value_of(AudioEffectType::SpeakerProtection),
        value_of(AudioEffectType::SpeakerCompensation),
        value_of(AudioEffectType::DynamicRangeCompression),
        value_of(AudioEffectType::FarFieldBeamForming),
        value_of(AudioEffectType::DeepNoiseSuppression),
    };
    const std::array<std::int32_t, 8> media_categories = {
        value_of(MediaCategory::Other),         value_of(MediaCategory::Communications),
        value_of(MediaCategory::Media),         value_of(MediaCategory::GameChat),
        value_of(MediaCategory::Speech),        value_of(MediaCategory::FarFieldSpeech),
        value_of(MediaCategory::UniformSpeech), value_of(MediaCategory::VoiceTyping),
    };
    const std::array<std::int32_t, 2> processing = {value_of(AudioProcessing::Default),
                                                    value_of(AudioProcessing::Raw)};
    // When the sizes differ, ASSERT_EQ returns from this lambda only, skipping that table's loop
    // while the other tables are still checked.
    const auto expect_values = [](const auto& declared, const auto& published) {
        ASSERT_EQ(declared.size(), published.size());
        for (std::size_t i = 0; i < declared.size(); ++i)
            EXPECT_EQ(declared[i], published[i].value) << published[i].name;
    };
    expect_values(effect_types, published_winrt::AUDIO_EFFECT_TYPES);
    expect_values(media_categories, published_winrt::MEDIA_CATEGORIES);
    expect_values(processing, published_winrt::AUDIO_PROCESSING);
}

// The vtable slot of a virtual method. On the Itanium C++ ABI of the Linux
// compilers, a pointer to a virtual member function holds one more than the
// byte offset of its vtable entry.
template <class Method>
std::ptrdiff_t vtable_slot(Method method) {
    // On this ABI a pointer to member function is two words; for a virtual method the first word
    // holds the vtable byte offset plus one.
    static_assert(sizeof(Method) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    std::memcpy(words, &method, sizeof words);
    // An odd first word marks a virtual method; a non-virtual one would hold a function address
    // there instead.
    EXPECT_EQ(words[0] % 2, 1) << "a virtual method";
    // Removing the one and dividing by the pointer size gives the slot: a first word of 25 with
    // 8-byte pointers gives (25 - 1) / 8 = 3.
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The list must keep the published table's order, because names and slots are compared index by
// index. An entry added to one list therefore goes at the same place in the other.
TEST(WinrtDeclarations, MethodsSitInTheirMetadataSlots) {
    struct Declared {
        std::string_view method;
        std::ptrdiff_t slot;
    };
    // The IUnknown and IInspectable methods are read through various derived interfaces; each slot
    // found is the one in that interface's own vtable.
    const Declared declared[] = {
        {"IUnknown::QueryInterface", vtable_slot(&IAudioEffectsManagerStatics::QueryInterface)},
        {"IUnknown::Release", vtable_slot(&IAudioCaptureEffectsChangedHandler::Release)},
        {"IInspectable::GetIids", vtable_slot(&IAudioEffect::GetIids)},
        {"IInspectable::GetTrustLevel", vtable_slot(&IAudioEffectVectorView::GetTrustLevel)},
        {"IAudioEffectsManagerStatics::CreateAudioRenderEffectsManager",
         vtable_slot(&IAudioEffectsManagerStatics::CreateAudioRenderEffectsManager)},
        {"IAudioEffectsManagerStatics::CreateAudioRenderEffectsManagerWithMode",
         vtable_slot(&IAudioEffectsManagerStatics::CreateAudioRenderEffectsManagerWithMode)},
        {"IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManager",
         vtable_slot(&IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManager)},
        {"IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManagerWithMode",
         vtable_slot(&IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManagerWithMode)},
        {"IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged",
         vtable_slot(&IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged)},
        {"IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged",
         vtable_slot(&IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged)},
        {"IAudioCaptureEffectsManager::GetAudioCaptureEffects",
         vtable_slot(&IAudioCaptureEffectsManager::GetAudioCaptureEffects)},
        {"IAudioEffect::get_AudioEffectType", vtable_slot(&IAudioEffect::get_AudioEffectType)},
        {"IVectorView<AudioEffect>::GetAt", vtable_slot(&IAudioEffectVectorView::GetAt)},
        {"IVectorView<AudioEffect>::get_Size", vtable_slot(&IAudioEffectVectorView::get_Size)},
        {"IVectorView<AudioEffect>::IndexOf", vtable_slot(&IAudioEffectVectorView::IndexOf)},
        {"IVectorView<AudioEffect>::GetMany", vtable_slot(&IAudioEffectVectorView::GetMany)},
        {"TypedEventHandler<AudioCaptureEffectsManager, Object>::Invoke",
         vtable_slot(&IAudioCaptureEffectsChangedHandler::Invoke)},
    };
    // Ends the test when the counts differ, before the loop could index past the end of either
    // list.
    ASSERT_EQ(std::size(declared), published_winrt::VTABLE_SLOTS.size());
    for (std::size_t i = 0; i < std::size(declared); ++i) {
        EXPECT_EQ(declared[i].method, published_winrt::VTABLE_SLOTS[i].method);
        EXPECT_EQ(declared[i].slot, published_winrt::VTABLE_SLOTS[i].slot) << declared[i].method;
    }
}

} // namespace
