// Asks the platform what the Windows-build tests need to know instead of
// assuming it: the capture endpoints it offers, what GetDevice answers for an
// ID and the system's message text for a code.
//
//   probe capture-endpoints   one endpoint ID per line
//   probe get-device <id>     GetDevice's result code, 0xXXXXXXXX
//   probe message <code>      FormatMessageW's text for the code, as it is
//   probe facts <id>          for the form factor, the system effects and raw
//                             support, in that order, one line each: GetValue's
//                             result code, the value's VARTYPE and its number
//                             (VT_UI4, VT_I4: the 32 bits; VT_BOOL: the
//                             VARIANT_BOOL as a signed number; otherwise 0)
//
// Output is UTF-8 with LF line ends; a failure prints a line on standard error
// and exits with code 2.
#include <platform/com.hpp>
#include <platform/propvariant.hpp>
#include <platform/win.hpp>

#include <audio_model/published.hpp>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

using platform::ComPtr;
using platform::CoTaskMemPtr;

void write_out(HANDLE handle, std::string_view bytes) {
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void print(std::string_view bytes) { write_out(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

std::string hex_code(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

int fail(std::string_view step, HRESULT hr) {
    write_out(GetStdHandle(STD_ERROR_HANDLE),
              std::string("probe: ").append(step).append(" failed with ").append(hex_code(hr)).append("\n"));
    return 2;
}

std::string utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

HRESULT create_enumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
    return CoCreateInstance(platform::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                            platform::IID_IMMDeviceEnumerator, enumerator.put_void());
}

int capture_endpoints() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (HRESULT hr = create_enumerator(enumerator); FAILED(hr)) return fail("CoCreateInstance", hr);
    ComPtr<IMMDeviceCollection> devices;
    if (HRESULT hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.put()); FAILED(hr))
        return fail("EnumAudioEndpoints", hr);
    UINT count = 0;
    if (HRESULT hr = devices->GetCount(&count); FAILED(hr)) return fail("GetCount", hr);
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        if (HRESULT hr = devices->Item(i, device.put()); FAILED(hr)) return fail("Item", hr);
        CoTaskMemPtr<WCHAR> id;
        if (HRESULT hr = device->GetId(id.put()); FAILED(hr)) return fail("GetId", hr);
        print(utf8(id.get(), static_cast<int>(std::wcslen(id.get()))));
        print("\n");
    }
    return 0;
}

int get_device(const wchar_t* id) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (HRESULT hr = create_enumerator(enumerator); FAILED(hr)) return fail("CoCreateInstance", hr);
    ComPtr<IMMDevice> device;
    print(hex_code(enumerator->GetDevice(id, device.put())) + "\n");
    return 0;
}

int facts(const wchar_t* id) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (HRESULT hr = create_enumerator(enumerator); FAILED(hr)) return fail("CoCreateInstance", hr);
    ComPtr<IMMDevice> device;
    if (HRESULT hr = enumerator->GetDevice(id, device.put()); FAILED(hr)) return fail("GetDevice", hr);
    ComPtr<IPropertyStore> store;
    if (HRESULT hr = device->OpenPropertyStore(STGM_READ, store.put()); FAILED(hr)) return fail("OpenPropertyStore", hr);
    namespace published = audio_model::published;
    for (const PROPERTYKEY& key : {published::PKEY_AudioEndpoint_FormFactor, published::PKEY_AudioEndpoint_Disable_SysFx,
                                   published::PKEY_Devices_AudioDevice_RawProcessingSupported}) {
        platform::PropVariant value;
        const HRESULT hr = store->GetValue(key, value.put());
        const PROPVARIANT& v = value.get();
        long long number = 0;
        if (v.vt == VT_UI4) number = v.ulVal;
        else if (v.vt == VT_I4) number = v.lVal;
        else if (v.vt == VT_BOOL) number = v.boolVal;
        print(hex_code(hr) + " " + std::to_string(v.vt) + " " + std::to_string(number) + "\n");
    }
    return 0;
}

int message(const wchar_t* code_text) {
    const auto code = static_cast<DWORD>(std::wcstoul(code_text, nullptr, 16));
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (buffer != nullptr) {
        print(utf8(buffer, static_cast<int>(length)));
        LocalFree(buffer);
    }
    return 0;
}

int run(int argc, wchar_t** argv) {
    const std::wstring_view command = argc > 1 ? argv[1] : L"";
    if (argc == 2 && command == L"capture-endpoints") return capture_endpoints();
    if (argc == 3 && command == L"get-device") return get_device(argv[2]);
    if (argc == 3 && command == L"message") return message(argv[2]);
    if (argc == 3 && command == L"facts") return facts(argv[2]);
    write_out(GetStdHandle(STD_ERROR_HANDLE),
              "usage: probe capture-endpoints | get-device <id> | message <hex code> | facts <id>\n");
    return 2;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) return fail("CoInitializeEx", hr);
    const int status = run(argc, argv);
    CoUninitialize();
    LocalFree(argv);
    return status;
}
