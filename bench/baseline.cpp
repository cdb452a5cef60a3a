// The platform calls of one successful run of sonoquery up to GetService, in
// the same order and with the same arguments, and nothing around them: the
// floor against which scripts/bench.sh measures the tool's wall time, peak
// memory and executable size.
//
//   baseline <endpoint-id>
//
// The client is initialized with the endpoint's mix format. Exit code 0 when
// every call before GetService succeeded (GetService may fail: Wine has no
// effects manager), else the number of the failed step; on a failure the
// process simply ends.
#include <platform/win.hpp>

#include <cstring>

namespace {

constexpr DWORD STREAM_FLAGS =
    AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
constexpr REFERENCE_TIME BUFFER_DURATION = 1'000'000; // 100 ms

} // namespace

int main(int argc, char** argv) {
    wchar_t id[1024];
    if (argc != 2 || MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, id, 1024) == 0) return 100;

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;

    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(platform::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                platform::IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return 2;
    IMMDevice* device = nullptr;
    const HRESULT found = enumerator->GetDevice(id, &device);
    enumerator->Release();
    if (FAILED(found)) return 3;

    IAudioClient2* client = nullptr;
    if (FAILED(device->Activate(platform::IID_IAudioClient2, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
        return 4;
    AudioClientProperties properties{};
    properties.cbSize = sizeof properties;
    properties.bIsOffload = FALSE;
    properties.eCategory = AudioCategory_Other;
    properties.Options = AUDCLNT_STREAMOPTIONS_NONE;
    if (FAILED(client->SetClientProperties(&properties))) return 5;

    WAVEFORMATEX* mix_format = nullptr;
    if (FAILED(client->GetMixFormat(&mix_format)) || mix_format == nullptr) return 6;
    alignas(WAVEFORMATEXTENSIBLE) unsigned char format[256];
    const std::size_t size = sizeof(WAVEFORMATEX) + mix_format->cbSize;
    if (size > sizeof format) return 7;
    std::memcpy(format, mix_format, size);
    CoTaskMemFree(mix_format);

    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS, BUFFER_DURATION, 0,
                                  reinterpret_cast<const WAVEFORMATEX*>(format), nullptr)))
        return 8;

    IUnknown* manager = nullptr;
    client->GetService(platform::IID_IAudioEffectsManager, reinterpret_cast<void**>(&manager));
    if (manager != nullptr) manager->Release();

    client->Release();
    device->Release();
    CoUninitialize();
    return 0;
}
