/*
 * Appends each line to the file named by SONOQUERY_TEST_TRACE, reopening it for every line under a
 * lock, and writes result codes, GUIDs, bytes and UTF-16 units as hex text. Until open_trace finds
 * a name, every line is dropped.
 */
#include "trace.hpp"

#include <cstdint>
#include <string>

namespace audio_server {
namespace {

std::wstring trace_path;
bool quiet = false;
SRWLOCK trace_lock = SRWLOCK_INIT;

std::string hex(std::uint32_t value, int digits, const char* alphabet) {
    std::string text(static_cast<std::size_t>(digits), '0');
    // Fills from the last digit, four bits at a time, and drops the bits beyond the width, so 0x1A
    // with four digits gives 001A.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = alphabet[value & 0xF];
    return text;
}

constexpr const char* UPPER = "0123456789ABCDEF";
constexpr const char* LOWER = "0123456789abcdef";

void append_to_file(std::string_view text) {
    // OPEN_ALWAYS creates the file if needed, and FILE_APPEND_DATA puts each write at its end; if
    // the file cannot be opened, the line is lost.
    const HANDLE file = CreateFileW(trace_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

void open_trace() {
    WCHAR path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"SONOQUERY_TEST_TRACE", path, MAX_PATH);
    // Zero means the variable is unset; a length of MAX_PATH or more is the size the name needs,
    // so a name that is too long also leaves no trace.
    if (length > 0 && length < MAX_PATH) trace_path.assign(path, length);
}

void trace_quietly() { quiet = true; }

void trace(std::string_view line) {
    if (trace_path.empty()) return;
    if (quiet && !line.starts_with("step ") && !line.starts_with("notify ") && !line.starts_with("gone ") &&
        !line.starts_with("problem "))
        return;
    // The tool may read the last error after a call into the server returns.
    const DWORD last_error = GetLastError();
    std::string text(line);
    text += '\n';
    // One writer at a time keeps lines from different threads whole.
    AcquireSRWLockExclusive(&trace_lock);
    append_to_file(text);
    ReleaseSRWLockExclusive(&trace_lock);
    SetLastError(last_error);
}

std::string hr_text(HRESULT hr) { return hex(static_cast<std::uint32_t>(hr), 8, UPPER); }

std::string guid_text(const GUID& guid) {
    std::string text = "{" + hex(guid.Data1, 8, UPPER) + "-" + hex(guid.Data2, 4, UPPER) + "-" +
                       hex(guid.Data3, 4, UPPER) + "-";
    for (int i = 0; i < 8; ++i) {
        // The dash after Data4's second byte gives the usual 8-4-4-4-12 form.
        if (i == 2) text += '-';
        text += hex(guid.Data4[i], 2, UPPER);
    }
    return text + "}";
}

std::string bytes_text(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += hex(bytes[i], 2, LOWER);
    return text;
}

std::string units_text(const WCHAR* text) {
    if (text == nullptr) return "null";
    std::string units;
    for (; *text != 0; ++text) units += hex(static_cast<std::uint16_t>(*text), 4, LOWER);
    return units;
}

std::string format_text(const WAVEFORMATEX* format) {
    if (format == nullptr) return "null";
    // The header's size without padding, so a cbSize of 22 gives 40 bytes, or 80 digits.
    constexpr std::size_t HEADER_SIZE = 18;
    return bytes_text(format, HEADER_SIZE + format->cbSize);
}

} // namespace audio_server
