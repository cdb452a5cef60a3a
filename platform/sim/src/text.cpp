// Text helpers of the simulated Windows: UTF conversions and the trace's notation.
#include "state.hpp"

#include "ids.hpp"

#include <cstdio>
#include <cstring>

namespace sim::detail {
namespace {

// Encodes one code point as one to four UTF-8 bytes by its range, e.g. U+00E9 gives 0xC0|(0xE9>>6)
// = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks UTF-16 text as code points; a lone surrogate comes out as itself.
template <class F>
void for_each_code_point(std::u16string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        // A high surrogate is joined only when a low one follows at once; a high surrogate at the
        // end or before anything else is passed on alone.
        if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
            // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            f(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            f(static_cast<char32_t>(u));
        }
    }
}

struct KnownGuid {
    const GUID* guid;
    const char* name;
};

} // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        unsigned char b = byte(i);
        // The count of continuation bytes comes from the lead byte's top bits; continuation bytes
        // 0x80 to 0xBF and bytes 0xF8 and above cannot lead and give -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        // For example, C3 A9 starts with c = 0x03 and the loop makes (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        // The sequence must fit in the text; a lead byte whose continuation bytes run past the end
        // fails here.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char next = byte(i + static_cast<std::size_t>(k));
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        // A rejected sequence gives one U+FFFD and resumes at the very next byte, so each of its
        // stray continuation bytes then gives its own U+FFFD; encoded surrogates and values above
        // U+10FFFF are rejected too.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Code points above the basic plane become a surrogate pair, the reverse of the join in
        // for_each_code_point.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // Lone surrogates passed on by for_each_code_point are swapped for U+FFFD, so the output holds
    // only encodable code points.
    for_each_code_point(text, [&](char32_t c) { append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c); });
    return out;
}

std::string quoted(std::u16string_view text) {
    std::string out = "\"";
    for_each_code_point(text, [&](char32_t c) {
        switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case 0: out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        default: break;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else {
            append_utf8(out, c);
        }
    });
    return out + "\"";
}

// Always eight uppercase digits after 0x, e.g. -1 as an HRESULT gives 0xFFFFFFFF.
std::string hex32(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

// Lowercase byte pairs separated by ", ", e.g. two bytes 1 and 255 give "[01, ff]"; a size of zero
// gives "[]".
std::string hex_bytes(const void* data, std::size_t size) {
    std::string out = "[";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%02x", i == 0 ? "" : ", ", bytes[i]);
        out += buffer;
    }
    return out + "]";
}

std::string guid_text(const GUID& guid) {
    static const KnownGuid known[] = {
        {&ids::CLSID_MMDeviceEnumerator, "CLSID_MMDeviceEnumerator"},
        {&ids::IID_IMMDeviceEnumerator, "IID_IMMDeviceEnumerator"},
        {&ids::IID_IMMDevice, "IID_IMMDevice"},
        {&ids::IID_IMMEndpoint, "IID_IMMEndpoint"},
        {&ids::IID_IAudioClient, "IID_IAudioClient"},
        {&ids::IID_IAudioClient2, "IID_IAudioClient2"},
        {&ids::IID_IAudioEffectsManager, "IID_IAudioEffectsManager"},
        {&ids::IID_IAudioEffectsChangedNotificationClient, "IID_IAudioEffectsChangedNotificationClient"},
        {&ids::IID_IMMDeviceCollection, "IID_IMMDeviceCollection"},
        {&ids::IID_IMMNotificationClient, "IID_IMMNotificationClient"},
        {&ids::IID_IPropertyStore, "IID_IPropertyStore"},
        {&ids::IID_IUnknown, "IID_IUnknown"},
        {&ids::IID_IErrorInfo, "IID_IErrorInfo"},
        {&ids::IID_IRestrictedErrorInfo, "IID_IRestrictedErrorInfo"},
        {&winrt_ids::IID_IInspectable, "IID_IInspectable"},
        {&winrt_ids::IID_IAgileObject, "IID_IAgileObject"},
        {&winrt_ids::IID_IAudioEffectsManagerStatics, "IID_IAudioEffectsManagerStatics"},
        {&winrt_ids::IID_IAudioCaptureEffectsManager, "IID_IAudioCaptureEffectsManager"},
        {&winrt_ids::IID_IAudioEffect, "IID_IAudioEffect"},
        {&winrt_ids::IID_IVectorView_AudioEffect, "IID_IVectorView_AudioEffect"},
        {&winrt_ids::IID_TypedEventHandler_AudioCaptureEffectsManager_Object,
         "IID_TypedEventHandler_AudioCaptureEffectsManager_Object"},
    };
    // A known identifier is shown by its name; any other is formatted as the braced uppercase form
    // below.
    for (const auto& k : known)
        if (*k.guid == guid) return k.name;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return buffer;
}

// Only whether a pointer is null is shown, never its address.
std::string pointer_text(const void* pointer) { return pointer ? "ptr" : "null"; }

// Reads cbSize at byte offset 16 of the WAVEFORMATEX layout through memcpy, so the format needs no
// particular alignment.
std::size_t format_size(const WAVEFORMATEX* format) {
    WORD cb_size = 0;
    std::memcpy(&cb_size, reinterpret_cast<const unsigned char*>(format) + 16, sizeof cb_size);
    // The 18-byte base structure plus its extra bytes, e.g. a cbSize of 22 gives 40.
    return 18u + cb_size;
}

} // namespace sim::detail
