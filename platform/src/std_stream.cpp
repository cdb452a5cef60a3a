#include <platform/std_stream.hpp>

#include <platform/text.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace platform {
namespace {

// Reported when the platform accepts a write but takes none of the text, so
// that the loop over partial writes cannot spin (ERROR_WRITE_FAULT).
constexpr DWORD NOTHING_WRITTEN = 29;
// The largest piece handed to one platform write.
constexpr std::size_t MAX_PIECE = 1u << 30;

std::expected<void, DWORD> write_bytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size(), MAX_PIECE));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), piece, &written, nullptr)) return std::unexpected(GetLastError());
        if (written == 0) return std::unexpected(NOTHING_WRITTEN);
        bytes.remove_prefix(std::min<std::size_t>(written, piece));
    }
    return {};
}

std::expected<void, DWORD> write_units(HANDLE handle, const WCHAR* units, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, units, static_cast<DWORD>(count), &written, nullptr))
            return std::unexpected(GetLastError());
        if (written == 0) return std::unexpected(NOTHING_WRITTEN);
        const std::size_t taken = std::min<std::size_t>(written, count);
        units += taken;
        count -= taken;
    }
    return {};
}


// Converts piece by piece through a buffer on the stack: a fatal stop writes
// through here, and it must not need the heap.
std::expected<void, DWORD> write_console(HANDLE handle, std::string_view utf8) {
    WCHAR buffer[512];
    std::size_t used = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf8Step step = decode_utf8(utf8, at);
        at += step.bytes;
        const char32_t c = step.cp;
        if (c < 0x10000) {
            buffer[used++] = static_cast<WCHAR>(c);
        } else {
            buffer[used++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            buffer[used++] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        if (used + 2 > std::size(buffer) || at == utf8.size()) {
            if (auto written = write_units(handle, buffer, used); !written) return written;
            used = 0;
        }
    }
    return {};
}

} // namespace

std::expected<void, DWORD> write_std(StdStream stream, std::string_view utf8) {
    const HANDLE handle = GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr) return {};
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) && GetConsoleOutputCP() != CP_UTF8) return write_console(handle, utf8);
    return write_bytes(handle, utf8);
}

} // namespace platform
