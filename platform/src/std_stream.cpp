#include <platform/std_stream.hpp>

#include <platform/text.hpp>

#include <algorithm>
#include <cstddef>

namespace platform {
namespace {

// Reported when the platform accepts a write but takes none of the text, so
// that the loop over partial writes cannot spin (ERROR_WRITE_FAULT).
constexpr DWORD NOTHING_WRITTEN = 29;
// The largest piece handed to one platform write.
constexpr std::size_t MAX_PIECE = 1u << 30;

[[nodiscard]] std::expected<void, DWORD> write_bytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size(), MAX_PIECE));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), piece, &written, nullptr)) return std::unexpected(GetLastError());
        if (written == 0) return std::unexpected(NOTHING_WRITTEN);
        bytes.remove_prefix(std::min<std::size_t>(written, piece));
    }
    return {};
}

[[nodiscard]] std::expected<void, DWORD> write_units(HANDLE handle, const WCHAR* units, std::size_t count) {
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
[[nodiscard]] std::expected<void, DWORD> write_console(HANDLE handle, std::string_view utf8) {
    WCHAR buffer[512];
    while (!utf8.empty()) {
        const Utf16Progress piece = utf8_to_utf16_into(utf8, buffer);
        if (auto written = write_units(handle, buffer, piece.units); !written) return written;
        utf8.remove_prefix(piece.bytes);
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
