// The platform calls of one `sonowatch --report` run, in the same order and
// with the same arguments, and nothing around them (no document, no page):
// the floor against which scripts/bench-report.sh measures the report's wall
// time.
//
//   report_baseline
//
// It follows the report's successful path on a system whose active capture
// endpoints take their own mix format, integer PCM in one or two channels, and
// whose streams have an effects manager: per active endpoint its mix format,
// then for each of the 15 stream categories a stream without and one with raw
// processing asked, each from its own apartment entry and enumerator as a
// `--once` query makes it. Exit code 0 when every call succeeded, else the
// number of the failed step; on a failure the process simply ends.
#include <platform/win.hpp>

#include <cstring>
#include <iterator>
#include <initializer_list>

namespace {

// Each stream in stream() is initialized with these flags and this duration, as in baseline.cpp:
// shared-mode PCM conversion with the default resampler quality, event-driven.
constexpr DWORD STREAM_FLAGS =
    AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
// REFERENCE_TIME counts 100-nanosecond units, so 1,000,000 units make 0.1 s.
constexpr REFERENCE_TIME BUFFER_DURATION = 1'000'000; // 100 ms
// Not-present endpoints are left out of the listing. Of those listed, main queries only the ones
// whose state is exactly DEVICE_STATE_ACTIVE.
constexpr DWORD LISTED_STATES = DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED;
// main passes each of 0 to 14 to stream(), which casts it straight to AUDIO_STREAM_CATEGORY, so
// the categories are taken as consecutive values from zero.
constexpr int CATEGORIES = 15; // AudioCategory_Other up to voice typing
// Bounds the Listed array in main; list_endpoints fails with step 3 when the capture collection
// holds more endpoints than this.
constexpr UINT MAX_ENDPOINTS = 16;

// The Windows Runtime's entry points and the capture effects manager's class.
struct StringHeader {
    // Storage that WindowsCreateStringReference fills for a string reference. The handle it yields
    // is usable only while this header lives, and chain_available keeps it on its stack through
    // the factory request.
    alignas(void*) unsigned char reserved[24];
};
using StringHandle = void*;
using RoGetActivationFactoryFunction = HRESULT(WINAPI*)(StringHandle class_id, REFIID iid, void** factory);
using WindowsCreateStringReferenceFunction = HRESULT(WINAPI*)(const wchar_t* text, UINT32 length,
                                                              StringHeader* header, StringHandle* string);
// Asked of the activation factory in chain_available, which only checks whether a factory comes
// back and releases it unused.
constexpr IID IID_IAudioEffectsManagerStatics = {
    0x66406C04, 0x86FA, 0x47CC, {0xA3, 0x15, 0xF4, 0x89, 0xD8, 0xC3, 0xFE, 0x10}};
constexpr wchar_t AUDIO_EFFECTS_MANAGER_CLASS[] = L"Windows.Media.Effects.AudioEffectsManager";

using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOW* version);
using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE process, USHORT* process_machine, USHORT* native_machine);

// An endpoint's ID and state, kept after list_endpoints has released the device, so that main can
// look each active one up again by ID.
struct Listed {
    wchar_t id[256];
    DWORD state;
};

// Reads a property and discards it. A failed GetValue is ignored, and PropVariantClear is harmless
// then because PropVariantInit left the value empty.
void read_value(IPropertyStore* store, const PROPERTYKEY& key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    store->GetValue(key, &value);
    PropVariantClear(&value);
}

// Reads the system facts and discards them. The version comes through RtlGetVersion, and step 1 is
// returned when that is missing or fails. The update revision comes from the registry, and its
// failure is ignored. The machine comes from GetNativeSystemInfo when IsWow64Process2 is missing
// or fails.
int system_facts() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    const auto rtl_get_version = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (rtl_get_version == nullptr) return 1;
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // RtlGetVersion returns an NTSTATUS, which is negative on failure.
    if (rtl_get_version(&version) < 0) return 1;
    DWORD ubr = 0;
    DWORD size = sizeof ubr;
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR", RRF_RT_REG_DWORD,
                 nullptr, &ubr, &size);
    const auto is_wow64_process2 = reinterpret_cast<IsWow64Process2Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
    USHORT process = 0;
    USHORT native = 0;
    if (is_wow64_process2 == nullptr || !is_wow64_process2(GetCurrentProcess(), &process, &native)) {
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
    }
    return 0;
}

// Each endpoint's ID, name, facts and state, then the defaults of the three roles.
int list_endpoints(IMMDeviceEnumerator* enumerator, Listed* listed, UINT& count) {
    // Step 3 means the collection could not be had or counted, or held more than MAX_ENDPOINTS.
    // Step 4 means an endpoint's ID, properties or state could not be read. A role without a
    // default endpoint is no failure: the loop moves on.
    IMMDeviceCollection* collection = nullptr;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, LISTED_STATES, &collection))) return 3;
    if (FAILED(collection->GetCount(&count)) || count > MAX_ENDPOINTS) return 3;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(collection->Item(i, &device))) return 4;
        wchar_t* id = nullptr;
        // The ID must fit Listed::id with its terminator: 255 characters fit, and 256 fail with
        // step 4.
        if (FAILED(device->GetId(&id)) || wcslen(id) >= 256) return 4;
        wcscpy(listed[i].id, id);
        CoTaskMemFree(id);
        IPropertyStore* store = nullptr;
        if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return 4;
        read_value(store, platform::PKEY_Device_FriendlyName);
        read_value(store, platform::PKEY_AudioEndpoint_FormFactor);
        read_value(store, platform::PKEY_AudioEndpoint_Disable_SysFx);
        read_value(store, platform::PKEY_Devices_AudioDevice_RawProcessingSupported);
        store->Release();
        if (FAILED(device->GetState(&listed[i].state))) return 4;
        device->Release();
    }
    collection->Release();
    for (const ERole role : {eConsole, eMultimedia, eCommunications}) {
        IMMDevice* device = nullptr;
        if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, role, &device))) continue;
        wchar_t* id = nullptr;
        if (SUCCEEDED(device->GetId(&id))) CoTaskMemFree(id);
        device->Release();
    }
    return 0;
}

// Uses a separate device lookup and audio client per endpoint just to read its mix format, which
// is freed unread; any failure is step 5.
int mix_format(IMMDeviceEnumerator* enumerator, const wchar_t* id) {
    IMMDevice* device = nullptr;
    if (FAILED(enumerator->GetDevice(id, &device))) return 5;
    IAudioClient* client = nullptr;
    if (FAILED(device->Activate(platform::IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
        return 5;
    WAVEFORMATEX* format = nullptr;
    if (FAILED(client->GetMixFormat(&format))) return 5;
    CoTaskMemFree(format);
    client->Release();
    device->Release();
    return 0;
}

// One cell: the stream of the category, raw or not, as `sonowatch --once` queries it.
int stream(const wchar_t* id, int category, bool raw) {
    // Enters its own apartment on every call. Since main's apartment is still entered on this
    // thread, this call only adds a reference, which the CoUninitialize at the end takes back.
    // Steps 6 to 13 name the failing call.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 6;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(platform::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                platform::IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return 6;
    IMMDevice* device = nullptr;
    const HRESULT found = enumerator->GetDevice(id, &device);
    enumerator->Release();
    if (FAILED(found)) return 7;
    IMMEndpoint* endpoint = nullptr;
    if (FAILED(device->QueryInterface(platform::IID_IMMEndpoint, reinterpret_cast<void**>(&endpoint)))) return 7;
    EDataFlow flow = eAll;
    const HRESULT asked = endpoint->GetDataFlow(&flow);
    endpoint->Release();
    // A render endpoint, or a flow that cannot be read, fails with step 7.
    if (FAILED(asked) || flow != eCapture) return 7;

    IAudioClient2* client = nullptr;
    if (FAILED(device->Activate(platform::IID_IAudioClient2, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
        return 8;
    AudioClientProperties properties{};
    properties.cbSize = sizeof properties;
    properties.bIsOffload = FALSE;
    properties.eCategory = static_cast<AUDIO_STREAM_CATEGORY>(category);
    // The raw cell asks for the stream without the system's signal processing; the other cell uses
    // the default options.
    properties.Options = raw ? AUDCLNT_STREAMOPTIONS_RAW : AUDCLNT_STREAMOPTIONS_NONE;
    if (FAILED(client->SetClientProperties(&properties))) return 9;
    WAVEFORMATEX* mix_format = nullptr;
    if (FAILED(client->GetMixFormat(&mix_format)) || mix_format == nullptr) return 10;
    alignas(WAVEFORMATEXTENSIBLE) unsigned char format[256];
    // WAVEFORMATEX is 18 bytes, so an extensible mix format with cbSize 22 copies 40 bytes;
    // anything over the 256-byte buffer is step 10.
    const std::size_t size = sizeof(WAVEFORMATEX) + mix_format->cbSize;
    if (size > sizeof format) return 10;
    std::memcpy(format, mix_format, size);
    // The system's copy is freed here, so Initialize reads the local buffer.
    CoTaskMemFree(mix_format);
    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS, BUFFER_DURATION, 0,
                                  reinterpret_cast<const WAVEFORMATEX*>(format), nullptr)))
        return 11;

    IAudioEffectsManager* manager = nullptr;
    // Unlike baseline.cpp, a missing effects manager is a failure here (step 12).
    if (FAILED(client->GetService(platform::IID_IAudioEffectsManager, reinterpret_cast<void**>(&manager))))
        return 12;
    AUDIO_EFFECT* effects = nullptr;
    UINT32 count = 0;
    if (FAILED(manager->GetAudioEffects(&effects, &count))) return 13;
    // The effects array is only freed; count is not read.
    CoTaskMemFree(effects);
    manager->Release();
    client->Release();
    device->Release();
    CoUninitialize();
    return 0;
}

// Returns 0 whether or not the factory comes back. Step 14 covers the apartment, loading
// combase.dll from the system directory, its two entry points and the string reference.
int chain_available() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 14;
    const HMODULE runtime = LoadLibraryExA("combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (runtime == nullptr) return 14;
    const auto get_factory = reinterpret_cast<RoGetActivationFactoryFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(runtime, "RoGetActivationFactory")));
    const auto create_reference = reinterpret_cast<WindowsCreateStringReferenceFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(runtime, "WindowsCreateStringReference")));
    if (get_factory == nullptr || create_reference == nullptr) return 14;
    StringHeader header;
    StringHandle class_id = nullptr;
    // std::size counts the terminating null: the class name's 41 characters fill 42 elements, and
    // 41 are passed.
    if (FAILED(create_reference(AUDIO_EFFECTS_MANAGER_CLASS, std::size(AUDIO_EFFECTS_MANAGER_CLASS) - 1, &header, &class_id)))
        return 14;
    IUnknown* factory = nullptr;
    if (SUCCEEDED(get_factory(class_id, IID_IAudioEffectsManagerStatics, reinterpret_cast<void**>(&factory))))
        factory->Release();
    FreeLibrary(runtime);
    CoUninitialize();
    return 0;
}

} // namespace

// Steps run in order: 1 system facts, 2 apartment and enumerator, 3 and 4 listing, then per active
// endpoint its mix format and 30 streams. Two active endpoints make 2 mix-format reads and 60
// stream() calls.
int main() {
    if (const int failed = system_facts()) return failed;

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(platform::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                platform::IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator))))
        return 2;
    Listed listed[MAX_ENDPOINTS];
    UINT count = 0;
    if (const int failed = list_endpoints(enumerator, listed, count)) return failed;
    for (UINT i = 0; i < count; ++i) {
        if (listed[i].state != DEVICE_STATE_ACTIVE) continue;
        if (const int failed = mix_format(enumerator, listed[i].id)) return failed;
        for (int category = 0; category < CATEGORIES; ++category)
            for (const bool raw : {false, true})
                if (const int failed = stream(listed[i].id, category, raw)) return failed;
    }
    // The main apartment is left before chain_available enters its own.
    enumerator->Release();
    CoUninitialize();

    return chain_available();
}
