// The simulated Windows: the Win32, COM and Core Audio declarations that the
// product uses, with the platform's names, layouts and sizes. Behaviour lives
// in platform/sim/src and is scripted through <sim/control.hpp>.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Basic types -----------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using UINT32 = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using HRESULT = std::int32_t;
using LONGLONG = std::int64_t;
using REFERENCE_TIME = LONGLONG;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using BSTR = OLECHAR*;
using VOID = void;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HLOCAL = void*;
// HINSTANCE__ is declared and never defined, so an HMODULE is a distinct pointer type that no code
// can dereference, and a handle built the same way, such as an HKEY, cannot be passed where an
// HMODULE is expected.
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
using USHORT = unsigned short;
using ULONGLONG = std::uint64_t;
using VARTYPE = USHORT;
using SHORT = short;
using VARIANT_BOOL = SHORT;
using PROPID = ULONG;
// The caller sets nLength to sizeof(SECURITY_ATTRIBUTES); CreateEventW and CreateThread below take
// a pointer to it, where null asks for default security and a handle that child processes do not
// inherit.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// BOOL is a plain int and API results are true for any nonzero value, so a comparison with FALSE
// is exact while one with TRUE is not.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Fields of 4, 2, 2 and 8 bytes fill 16 bytes with no padding, as the assertion below checks, so a
// GUID can be copied or compared as 16 raw bytes.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
using LPCGUID = const GUID*;

// Compares field by field, not with memcmp, which keeps it usable in constant expressions such as
// checks on the fmtid of the constexpr PKEY_Device_FriendlyName; one differing Data4 byte makes
// the result false.
constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool IsEqualGUID(const GUID& a, const GUID& b) noexcept { return a == b; }

static_assert(sizeof(GUID) == 16);
// char16_t is only required to be at least 16 bits; pinning it to 2 bytes keeps a WCHAR buffer's
// byte length at twice its length in characters.
static_assert(sizeof(WCHAR) == 2);

#define STDMETHODCALLTYPE
#define WINAPI

// ---- Result codes ----------------------------------------------------------
constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
// SUCCEEDED and FAILED test only the sign bit: S_FALSE (1) counts as success, and a code with the
// top bit set, such as 0x80004005, is negative and fails.
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }
// The cast keeps the bit pattern, so the codes below can be written in their documented
// hexadecimal form: 0x80004005u becomes the int32 -2147467259.
constexpr HRESULT hresult_from_bits(std::uint32_t bits) noexcept { return static_cast<HRESULT>(bits); }
// Maps a Win32 error into facility 7 with the failure bit set, keeping its low 16 bits: error 5
// gives 5 | 0x70000 | 0x80000000 = 0x80070005. Zero and values already negative as an HRESULT pass
// through, so ERROR_SUCCESS stays S_OK and 0x80070005 passed in again comes back unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) noexcept {
    return static_cast<HRESULT>(error) <= 0
        ? static_cast<HRESULT>(error)
        : hresult_from_bits((error & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// Both succeed; a method returning S_FALSE reports a negative answer without failing.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Every code from here to AUDCLNT_E_SERVICE_NOT_RUNNING has its top bit set, so each is negative
// and FAILED holds for all of them.
inline constexpr HRESULT E_NOTIMPL = hresult_from_bits(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = hresult_from_bits(0x80004002u);
inline constexpr HRESULT E_POINTER = hresult_from_bits(0x80004003u);
inline constexpr HRESULT E_FAIL = hresult_from_bits(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = hresult_from_bits(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = hresult_from_bits(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = hresult_from_bits(0x80070057u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult_from_bits(0x800401F0u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult_from_bits(0x80010106u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult_from_bits(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult_from_bits(0x80040110u);
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = hresult_from_bits(0x88890001u);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = hresult_from_bits(0x88890002u);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = hresult_from_bits(0x88890004u);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = hresult_from_bits(0x88890008u);
inline constexpr HRESULT AUDCLNT_E_DEVICE_IN_USE = hresult_from_bits(0x8889000Au);
inline constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = hresult_from_bits(0x88890010u);

// ERROR_NOT_FOUND is declared only further down, so the same number appears as a literal; since
// 1168 is 0x490, the result is 0x80070490, computed at compile time.
inline constexpr HRESULT E_NOTFOUND = HRESULT_FROM_WIN32(1168);
inline constexpr HRESULT STG_E_ACCESSDENIED = hresult_from_bits(0x80030005u);

// Win32 errors are plain DWORDs, not HRESULTs; WindowsError::from_last_error passes GetLastError's
// value through HRESULT_FROM_WIN32, so ERROR_ACCESS_DENIED (5) appears in code_text as
// "0x80070005".
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_ALREADY_INITIALIZED = 1247;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// ---- COM base interfaces ---------------------------------------------------
struct IUnknown {
    // Only a successful call hands the caller a reference; restricted_text in windows_error.cpp
    // checks both the result and the pointer before taking ownership.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
protected:
    // The protected destructor keeps code outside derived classes from deleting an object through
    // an interface pointer, leaving its lifetime to Release; the other interfaces repeat this.
    ~IUnknown() = default;
};

// error_info_message reads only GetDescription here, and only when the restricted interface gave
// no text; the other methods still hold their virtual-table slots in declaration order.
struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
    // The description arrives as a BSTR that the caller frees with SysFreeString, which the Bstr
    // owner in windows_error.cpp does.
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) = 0;
protected:
    ~IErrorInfo() = default;
};

struct IRestrictedErrorInfo : IUnknown {
    // restricted_text keeps restricted_description when it is non-empty, else description; the
    // error code and capability SID are received and then dropped, the Bstr owners freeing the
    // strings.
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restricted_description,
                                                      BSTR* capability_sid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
protected:
    ~IRestrictedErrorInfo() = default;
};

// ---- Properties ------------------------------------------------------------
struct PROPERTYKEY {
    // pid follows the 16-byte fmtid, giving 20 bytes with no padding; the friendly-name key below
    // is such an fmtid with pid 14.
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;
static_assert(sizeof(PROPERTYKEY) == 20);

// vt says which union member of PROPVARIANT is live: VT_I4 lVal, VT_UI4 ulVal, VT_BOOL boolVal,
// VT_LPWSTR pwszVal; VT_EMPTY, being zero, is what PropVariantInit leaves.
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_LPWSTR = 31;

// VARIANT_TRUE sets all 16 bits, unlike TRUE, which is 1, so a boolVal compared with VARIANT_FALSE
// is tested exactly while one compared with 1 never matches VARIANT_TRUE.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Its ULONG and pointer give the union the platform's size: 8 bytes with 4-byte pointers, 16 with
// 8-byte pointers after padding.
struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

// The value part holds the members the product reads; BLOB gives the union
// the platform's size.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        VARIANT_BOOL boolVal;
        ULONGLONG uhVal;
        LPWSTR pwszVal;
        BLOB blob;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;
// Eight header bytes, vt and three reserved words, plus the union: 16 bytes on a 32-bit target, 24
// on a 64-bit one.
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*));

// Assigning a value-initialized PROPVARIANT makes vt VT_EMPTY and the first union member, lVal,
// zero.
inline void PropVariantInit(PROPVARIANT* value) noexcept { *value = PROPVARIANT{}; }
HRESULT PropVariantClear(PROPVARIANT* value);

// STGM_READ is zero, so a read-only request is recognised by the absence of the write bits; a test
// of access & STGM_READ is false for every access value.
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;

struct IPropertyStore : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
protected:
    ~IPropertyStore() = default;
};

// The endpoint's friendly name, such as "Microphone (XYZ Audio)": VT_LPWSTR.
inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// ---- Core Audio ------------------------------------------------------------
enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
enum AUDIO_STREAM_CATEGORY {
    AudioCategory_Other = 0,
    AudioCategory_ForegroundOnlyMedia = 1,
    AudioCategory_BackgroundCapableMedia = 2,
    AudioCategory_Communications = 3,
    AudioCategory_Alerts = 4,
    AudioCategory_SoundEffects = 5,
    AudioCategory_GameEffects = 6,
    AudioCategory_GameMedia = 7,
    AudioCategory_GameChat = 8,
    AudioCategory_Speech = 9,
    AudioCategory_Movie = 10,
    AudioCategory_Media = 11,
    AudioCategory_FarFieldSpeech = 12,
    AudioCategory_UniformSpeech = 13,
    AudioCategory_VoiceTyping = 14,
};
enum AUDCLNT_STREAMOPTIONS { AUDCLNT_STREAMOPTIONS_NONE = 0, AUDCLNT_STREAMOPTIONS_RAW = 1 };

// Each state is one bit so states combine into masks: DEVICE_STATEMASK_ALL is 1 | 2 | 4 | 8 = 0xF,
// and EnumAudioEndpoints given DEVICE_STATE_ACTIVE alone lists only active endpoints.
inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
inline constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

// Single bits ORed into Initialize's stream_flags; with AUDCLNT_STREAMFLAGS_EVENTCALLBACK the
// client hands an event to SetEventHandle, which is signalled when buffer space is ready.
inline constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;

// When wFormatTag is WAVE_FORMAT_EXTENSIBLE, the WAVEFORMATEX is the head of a
// WAVEFORMATEXTENSIBLE, and SubFormat names the sample type.
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// Packing keeps the sum 2+2+4+4+2+2+2 = 18 bytes; natural alignment would round it to 20 and move
// the extensible fields 2 bytes later than the platform has them.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the bytes after the 18-byte header: 22 for a WAVEFORMATEXTENSIBLE, since 40 - 18 =
    // 22.
    WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

// Four 4-byte fields make 16 bytes; the caller sets cbSize to sizeof(AudioClientProperties) before
// SetClientProperties.
struct AudioClientProperties {
    UINT32 cbSize;
    BOOL bIsOffload;
    AUDIO_STREAM_CATEGORY eCategory;
    AUDCLNT_STREAMOPTIONS Options;
};
static_assert(sizeof(AudioClientProperties) == 16);

struct IMMDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD cls_ctx, PROPVARIANT* activation_params,
                                               void** interface_out) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** properties) = 0;
    // The identifier comes back in memory from CoTaskMemAlloc, which the caller frees with
    // CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* state) = 0;
protected:
    ~IMMDevice() = default;
};

// Another interface of an endpoint's device object (QueryInterface).
struct IMMEndpoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) = 0;
protected:
    ~IMMEndpoint() = default;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) = 0;
protected:
    ~IMMDeviceCollection() = default;
};

// Implemented by the application; the platform calls it from threads of its own.
struct IMMNotificationClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR device_id, DWORD new_state) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR device_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR device_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                             LPCWSTR default_device_id) = 0;
    // The key is passed by value, so each notification copies the 20-byte PROPERTYKEY.
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR device_id, const PROPERTYKEY key) = 0;
protected:
    ~IMMNotificationClient() = default;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD state_mask,
                                                         IMMDeviceCollection** devices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                              IMMDevice** endpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
protected:
    ~IMMDeviceEnumerator() = default;
};

struct IAudioClient : IUnknown {
    // Durations are REFERENCE_TIME in 100-nanosecond units: 10 ms is 100000.
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE share_mode, DWORD stream_flags,
                                                 REFERENCE_TIME buffer_duration, REFERENCE_TIME periodicity,
                                                 const WAVEFORMATEX* format, LPCGUID session_guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) = 0;
    // Padding is the number of frames still queued, so the space free for writing is the buffer
    // size minus padding: a 480-frame buffer with 160 queued leaves 320.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE share_mode, const WAVEFORMATEX* format,
                                                        WAVEFORMATEX** closest_match) = 0;
    // The format comes back in CoTaskMemAlloc memory, which the caller frees with CoTaskMemFree;
    // its tag may be WAVE_FORMAT_EXTENSIBLE, making it a longer WAVEFORMATEXTENSIBLE.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** device_format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* default_period,
                                                      REFERENCE_TIME* minimum_period) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** service) = 0;
protected:
    ~IAudioClient() = default;
};

// The three methods take virtual-table slots after IAudioClient's, so a pointer to IAudioClient2
// also works wherever an IAudioClient is expected.
struct IAudioClient2 : IAudioClient {
    virtual HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY category, BOOL* offload_capable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX* format, BOOL event_driven,
                                                          REFERENCE_TIME* min_duration,
                                                          REFERENCE_TIME* max_duration) = 0;
protected:
    ~IAudioClient2() = default;
};

// ---- COM runtime -----------------------------------------------------------
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
// COINIT_MULTITHREADED is zero, so CoInitializeEx with no flag joins the multithreaded apartment;
// a thread already in the other model gets RPC_E_CHANGED_MODE.
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Each successful call, S_FALSE included, is balanced by one CoUninitialize on the same thread.
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context, REFIID iid, LPVOID* object);
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);
// from_failed_call ignores this result and looks only at the out-pointer; when no error object is
// handed out the ComPtr stays empty and message() falls back to FormatMessageW.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
BSTR SysAllocString(const OLECHAR* text);
// Counts UTF-16 units, not bytes, without the terminator; view_of calls it only for a non-null
// Bstr.
UINT SysStringLen(BSTR text);
void SysFreeString(BSTR text);

// ---- Synchronization and threads -------------------------------------------
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// WaitForMultipleObjects returns WAIT_OBJECT_0 plus the index of the signalled handle, or
// WAIT_ABANDONED_0 plus the index of an abandoned mutex: handle 3 gives 3 or 0x83. With at most 64
// handles the ranges 0 to 63 and 0x80 to 0xBF never overlap.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
// WAIT_FAILED equals INFINITE, but one is a result and the other a timeout argument.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// GetExitCodeThread reports 259 while the thread runs, so a thread that returned 259 looks as if
// it were still running.
inline constexpr DWORD STILL_ACTIVE = 259;

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
BOOL CancelSynchronousIo(HANDLE thread);
void Sleep(DWORD milliseconds);

// ---- Messages and modules --------------------------------------------------
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
// With FORMAT_MESSAGE_FROM_SYSTEM also set, the module's message table is searched before the
// system's; system_message adds this flag, with ntdll.dll's handle, only for codes carrying
// NT_STATUS_BIT, after clearing that bit.
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
// Shares 0x1000 with FORMAT_MESSAGE_FROM_SYSTEM; the two belong to different calls' flag sets.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a WCHAR** that receives a block freed with
// LocalFree, as LocalBuffer does. The result is the character count without the terminator, or 0
// on failure, which system_message treats as no message.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                     DWORD size, va_list* arguments);
HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);
HLOCAL LocalFree(HLOCAL memory);
// The value belongs to the calling thread and to the last call that set it.
DWORD GetLastError();

// ---- Process and console ---------------------------------------------------
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
// -10 as a DWORD is 0xFFFFFFF6; GetStdHandle takes these numbers, not handles.
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
// reinterpret_cast cannot appear in a constant expression, so this and HKEY_LOCAL_MACHINE are
// inline const rather than constexpr; the value has every bit set.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr unsigned int FAST_FAIL_FATAL_APP_EXIT = 7;

UINT SetErrorMode(UINT mode);
LPWSTR GetCommandLineW();
HANDLE GetStdHandle(DWORD std_handle);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
UINT GetConsoleOutputCP();
// WriteConsoleW counts UTF-16 characters while WriteFile counts bytes: "é" is 1 character to the
// console but 2 bytes as UTF-8 to a file or pipe.
BOOL WriteConsoleW(HANDLE console, const VOID* buffer, DWORD chars_to_write, LPDWORD chars_written,
                   LPVOID reserved);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped);

// GetFileType tells a console or other character device from a pipe or disk file;
// FILE_TYPE_UNKNOWN is also its failure result, told apart through GetLastError.
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
inline constexpr DWORD FILE_TYPE_CHAR = 0x0002;
inline constexpr DWORD FILE_TYPE_PIPE = 0x0003;
DWORD GetFileType(HANDLE file);

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;
using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD ctrl_type);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

[[noreturn]] void ExitProcess(UINT exit_code);
// The fail-fast facility: ends the process at once with STATUS_STACK_BUFFER_OVERRUN.
[[noreturn]] void __fastfail(unsigned int code);

// The effects manager of a stream and its notification client, as the
// system's headers of build 22000 and later declare them.
#include <system/effects_manager.hpp>

// ---- Windows Runtime base ----------------------------------------------------
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using PVOID = void*;
using PCWSTR = const WCHAR*;
// MIDL's boolean: one byte, unlike BOOL.
using boolean = unsigned char;

// A string of the Windows Runtime: an opaque handle, null for the empty string.
struct HSTRING__;
using HSTRING = HSTRING__*;

// The caller's storage for a string reference (WindowsCreateStringReference).
struct HSTRING_HEADER {
    // The pointer member gives the header pointer alignment and the array its size: 24 bytes with
    // 8-byte pointers, 20 with 4-byte ones.
    union {
        PVOID Reserved1;
        char Reserved2[sizeof(void*) == 8 ? 24 : 20];
    } Reserved;
};

enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* class_name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) = 0;
protected:
    ~IInspectable() = default;
};

// Identifies a handler added to an event, for its removal.
struct EventRegistrationToken {
    INT64 value;
};

// Entry points found at run time in a loaded module.
using INT_PTR = std::intptr_t;
using FARPROC = INT_PTR(WINAPI*)();
// Restricts LoadLibraryExA to the system directory; shares 0x800 with FORMAT_MESSAGE_FROM_HMODULE,
// which belongs to another call.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
// Returns null when the name is absent; the FARPROC is cast to the entry's real type, such as that
// of IsWow64Process2 below, before it is called.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Balances one successful LoadLibraryExA; the module stays loaded until its last FreeLibrary.
BOOL FreeLibrary(HMODULE module);

// ---- The system: version, machine, registry and clock ----------------------------
// The entry points that a process finds in the modules every process has
// loaded (GetModuleHandleW does not count a load: FreeLibrary is not for it).
HMODULE GetModuleHandleW(LPCWSTR module_name);

// ntdll.dll's RtlGetVersion, found with GetProcAddress, fills the structure
// whose size dwOSVersionInfoSize gives, and returns STATUS_SUCCESS.
using NTSTATUS = LONG;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using POSVERSIONINFOW = OSVERSIONINFOW*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using RTL_OSVERSIONINFOW = OSVERSIONINFOW;
using PRTL_OSVERSIONINFOW = OSVERSIONINFOW*;
// Five DWORDs, 20 bytes, plus 128 WCHARs, 256 bytes, make 276.
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276);

// The registry: a predefined key and RegGetValueW with a type restriction.
using LSTATUS = LONG;
struct HKEY__;
using HKEY = HKEY__*;
// The cast through LONG makes the value negative before it widens, so with 8-byte pointers the
// handle is the sign-extended 0xFFFFFFFF80000002, not 0x80000002.
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(0x80000002u)));
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
// With RRF_RT_REG_DWORD the call fails unless the value's type is REG_DWORD; data_size goes in as
// the buffer's byte count, 4 for a DWORD, and the result is a Win32 code, ERROR_SUCCESS (0) on
// success, not an HRESULT.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD data_size);

// Machines (IMAGE_FILE_MACHINE_*) and processor architectures (SYSTEM_INFO).
inline constexpr USHORT IMAGE_FILE_MACHINE_UNKNOWN = 0;
// Two numbering schemes name the same machines: IsWow64Process2 reports IMAGE_FILE_MACHINE_ values
// and GetNativeSystemInfo PROCESSOR_ARCHITECTURE_ ones, so x64 is 0x8664 in one and 9 in the
// other. IsWow64Process2 gives IMAGE_FILE_MACHINE_UNKNOWN as the process machine for a process not
// running under WOW64.
inline constexpr USHORT IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr USHORT IMAGE_FILE_MACHINE_ARMNT = 0x01C4;
inline constexpr USHORT IMAGE_FILE_MACHINE_AMD64 = 0x8664;
inline constexpr USHORT IMAGE_FILE_MACHINE_ARM64 = 0xAA64;
inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

using DWORD_PTR = std::uintptr_t;
struct SYSTEM_INFO {
    // The members of the nameless structure are the SYSTEM_INFO's own, as in
    // the platform's headers (an extension that GCC and Clang take).
    __extension__ union {
        DWORD dwOemId;
        struct {
            // Overlays the low 16 bits of dwOemId on little-endian targets, so a dwOemId of 9
            // reads as PROCESSOR_ARCHITECTURE_AMD64.
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
// Reports the machine's own architecture even to a process running under WOW64.
void GetNativeSystemInfo(LPSYSTEM_INFO system_info);

// The process's own pseudo handle, which needs no closing.
HANDLE GetCurrentProcess();
// kernel32.dll has it from Windows 10 version 1709 on: a process finds it
// with GetProcAddress. Declared for its type only; the simulated Windows
// defines no function of that name, so a direct call does not link.
BOOL WINAPI IsWow64Process2(HANDLE process, USHORT* process_machine, USHORT* native_machine);

// The clock: a date and time in UTC (GetSystemTime).
struct SYSTEMTIME {
    // wMonth runs 1 to 12, wDayOfWeek 0 (Sunday) to 6 and wMilliseconds 0 to 999; no time zone is
    // stored.
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;
void GetSystemTime(LPSYSTEMTIME system_time);
