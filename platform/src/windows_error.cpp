#include <platform/windows_error.hpp>

#include <platform/text.hpp>

#include <utility>

namespace platform {

namespace {

// An NT status carried in an HRESULT; its text is in ntdll.dll's message table.
constexpr DWORD NT_STATUS_BIT = 0x10000000;

struct BstrTraits {
    using type = BSTR;
    static constexpr BSTR invalid() noexcept { return nullptr; }
    static void close(BSTR text) noexcept { SysFreeString(text); }
};
// Owns one BSTR that a call handed out.
using Bstr = Unique<BstrTraits>;

WideView view_of(const Bstr& text) noexcept {
    return text ? WideView(text.get(), SysStringLen(text.get())) : WideView();
}

struct LocalTraits {
    using type = WCHAR*;
    static constexpr WCHAR* invalid() noexcept { return nullptr; }
    static void close(WCHAR* buffer) noexcept { LocalFree(buffer); }
};
// Owns a buffer that FormatMessageW allocated.
using LocalBuffer = Unique<LocalTraits>;

std::string to_message(WideView text) { return utf16_to_utf8_lossy(trim_trailing_space(text)); }

// The restricted description, else the description, of the restricted
// interface if the object has one; empty otherwise.
Bstr restricted_text(IErrorInfo& info) {
    // Only a successful QueryInterface hands over a reference: after a failure
    // the out-pointer is not ours to release, whatever the object wrote there.
    void* answer = nullptr;
    if (FAILED(info.QueryInterface(IID_IRestrictedErrorInfo, &answer)) || !answer) return {};
    const ComPtr<IRestrictedErrorInfo> restricted(static_cast<IRestrictedErrorInfo*>(answer));
    Bstr description;
    Bstr restricted_description;
    Bstr capability_sid;
    HRESULT error = S_OK;
    const HRESULT hr = restricted->GetErrorDetails(description.put(), &error, restricted_description.put(),
                                                   capability_sid.put());
    if (FAILED(hr)) return {};
    return view_of(restricted_description).empty() ? std::move(description) : std::move(restricted_description);
}

std::string error_info_message(IErrorInfo& info) {
    Bstr text = restricted_text(info);
    if (view_of(text).empty() && FAILED(info.GetDescription(text.put()))) return {};
    return to_message(view_of(text));
}

std::string system_message(HRESULT code) {
    auto id = static_cast<DWORD>(code);
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE module = nullptr;
    if (id & NT_STATUS_BIT) {
        id &= ~NT_STATUS_BIT;
        module = LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    LocalBuffer buffer;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the address of the new buffer.
    const DWORD length = FormatMessageW(flags, module, id, 0, reinterpret_cast<LPWSTR>(buffer.put()), 0, nullptr);
    if (!buffer || length == 0) return {};
    return to_message(WideView(buffer.get(), length));
}

} // namespace

WindowsError::WindowsError(HRESULT hr, ComPtr<IErrorInfo> info) noexcept
    : stored_(hr == 0 ? static_cast<HRESULT>(ZERO_MARKER) : hr), info_(std::move(info)) {}

WindowsError WindowsError::from_failed_call(HRESULT hr) {
    ComPtr<IErrorInfo> info;
    (void)GetErrorInfo(0, info.put());
    return WindowsError(hr, std::move(info));
}

WindowsError WindowsError::null_result() { return WindowsError(0, ComPtr<IErrorInfo>()); }

WindowsError WindowsError::from_code(HRESULT hr) { return WindowsError(hr, ComPtr<IErrorInfo>()); }

WindowsError WindowsError::from_last_error() { return from_code(HRESULT_FROM_WIN32(GetLastError())); }

HRESULT WindowsError::code() const noexcept {
    return stored_ == static_cast<HRESULT>(ZERO_MARKER) ? 0 : stored_;
}

std::string WindowsError::message() const {
    return info_ ? error_info_message(*info_.get()) : system_message(code());
}

std::string WindowsError::display_text() const {
    std::string text = message();
    if (text.empty()) return code_text(code());
    text += " (";
    text += code_text(code());
    text += ')';
    return text;
}

std::string WindowsError::debug_text() const {
    std::string text = "Error { code: HRESULT(";
    text += code_text(code());
    text += "), message: ";
    text += quote_debug(message());
    text += " }";
    return text;
}

std::string code_text(HRESULT hr) {
    return "0x" + hex_digits(static_cast<std::uint32_t>(hr), HexCase::Upper, 8);
}

} // namespace platform
