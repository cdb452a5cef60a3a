#include "audio_objects.hpp"

#include "blocks.hpp"
#include "counted.hpp"
#include "error_info.hpp"
#include "notifications.hpp"
#include "scenario.hpp"

#include <cwchar>
#include <string>
#include <vector>

namespace audio_server {
namespace {

using platform::IID_IUnknown;

// The server's own copies of the published identifiers that the platform
// headers of the cross build leave to a library.
constexpr IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
constexpr IID IID_IPropertyStore = {
    0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
constexpr PROPERTYKEY PKEY_FRIENDLY_NAME = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
constexpr HRESULT E_NOT_FOUND = static_cast<HRESULT>(0x80070490);
constexpr HRESULT DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004);
constexpr DWORD RAW_OPTION = 0x1; // AUDCLNT_STREAMOPTIONS_RAW

// What a stream's effects depend on: set by the client's last successful
// SetClientProperties.
struct Stream {
    std::wstring endpoint;
    AUDIO_STREAM_CATEGORY category = AudioCategory_Other;
    bool raw = false;
};

// Ends a scripted call: traces it, leaves the rule's error information and
// returns the code.
HRESULT answer(const Counted& object, std::string_view method, const std::string& arguments, HRESULT hr,
               const Rule& rule) {
    object.trace_call(method, arguments, hr);
    set_error_info(rule.info, hr);
    return hr;
}

// Calls the tool is not expected to make.
HRESULT unexpected_call(const Counted& object, std::string_view method) {
    object.trace_call(method, "unexpected", E_NOTIMPL);
    return E_NOTIMPL;
}

std::vector<unsigned char> format_bytes(const WAVEFORMATEX* format) {
    if (format == nullptr) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(format);
    return {bytes, bytes + 18 + format->cbSize};
}

// A typical shared-mode mix format: 48000 Hz stereo 32-bit float, extensible.
std::vector<unsigned char> default_mix_format() {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = 48000;
    format.Format.nAvgBytesPerSec = 384000;
    format.Format.nBlockAlign = 8;
    format.Format.wBitsPerSample = 32;
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = platform::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format_bytes(&format.Format);
}

std::string pointer_text(const void* pointer) { return pointer == nullptr ? "null" : "given"; }

class EffectsManager final : public IAudioEffectsManager, private Counted {
public:
    explicit EffectsManager(Stream stream) : Counted("manager"), stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &platform::IID_IAudioEffectsManager},
                     static_cast<IAudioEffectsManager*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE RegisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) override {
        const Rule rule = rule_for("register_effects");
        if (client == nullptr) return answer(*this, "RegisterAudioEffectsChangedNotificationCallback", "client=null",
                                             E_POINTER, rule);
        const std::string name = SUCCEEDED(rule.hr) ? register_effects_client(client) : "refused";
        return answer(*this, "RegisterAudioEffectsChangedNotificationCallback", "client=" + name, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) override {
        const Rule rule = rule_for("unregister_effects");
        const std::string name = unregister_effects_client(client);
        const HRESULT hr = name.empty() ? E_INVALIDARG : rule.hr;
        return answer(*this, "UnregisterAudioEffectsChangedNotificationCallback",
                      "client=" + (name.empty() ? std::string("unknown") : name), hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetAudioEffects(AUDIO_EFFECT** effects, UINT32* count) override {
        const Rule rule = rule_for("get_audio_effects");
        const int stage = current_stage();
        const std::vector<AUDIO_EFFECT>& records = scenario_effects(stream_.category, stream_.raw);
        std::string arguments = "category=" + std::to_string(stream_.category) + " raw=" + std::to_string(stream_.raw) +
                                " stage=" + std::to_string(stage);
        if (effects == nullptr || count == nullptr) return answer(*this, "GetAudioEffects", arguments, E_POINTER, rule);
        *effects = nullptr;
        *count = 0;
        const HRESULT hr = endpoint_gone(stream_.endpoint) ? DEVICE_INVALIDATED : rule.hr;
        if (SUCCEEDED(hr)) {
            if (!rule.null)
                *effects = static_cast<AUDIO_EFFECT*>(
                    allocate_block("effects", records.data(), records.size() * sizeof(AUDIO_EFFECT)));
            *count = rule.count.value_or(static_cast<UINT32>(records.size()));
        }
        arguments += " array=" + pointer_text(*effects) + " count=" + std::to_string(*count);
        return answer(*this, "GetAudioEffects", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE SetAudioEffectState(GUID, AUDIO_EFFECT_STATE) override {
        return unexpected_call(*this, "SetAudioEffectState");
    }

private:
    Stream stream_;
};

class AudioClient final : public IAudioClient2, private Counted {
public:
    explicit AudioClient(std::wstring endpoint) : Counted("client") { stream_.endpoint = std::move(endpoint); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &platform::IID_IAudioClient, &platform::IID_IAudioClient2},
                     static_cast<IAudioClient2*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                         LPCGUID session) override {
        const std::vector<unsigned char> bytes = format_bytes(format);
        const Rule rule = rule_for("initialize", bytes);
        return answer(*this, "Initialize",
                      "mode=" + std::to_string(mode) + " flags=" + hr_text(static_cast<HRESULT>(flags)) +
                          " duration=" + std::to_string(duration) + " periodicity=" + std::to_string(periodicity) +
                          " format=" + format_text(format) +
                          " session=" + (session ? guid_text(*session) : std::string("null")),
                      rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return unexpected_call(*this, "GetBufferSize"); }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override {
        return unexpected_call(*this, "GetStreamLatency");
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override {
        return unexpected_call(*this, "GetCurrentPadding");
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override {
        const Rule rule = rule_for("is_format_supported");
        const std::string arguments = "mode=" + std::to_string(mode) + " format=" + format_text(format) +
                                      " closest_out=" + pointer_text(closest);
        if (closest == nullptr) return answer(*this, "IsFormatSupported", arguments, rule.hr, rule);
        *closest = nullptr;
        if (rule.closest)
            *closest = static_cast<WAVEFORMATEX*>(
                allocate_block("closest_match", rule.closest->data(), rule.closest->size()));
        return answer(*this, "IsFormatSupported", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        const Rule rule = rule_for("get_mix_format");
        if (format == nullptr) return answer(*this, "GetMixFormat", "", E_POINTER, rule);
        *format = nullptr;
        if (rule.hands_out()) {
            const std::vector<unsigned char> bytes = rule.format.value_or(default_mix_format());
            *format = static_cast<WAVEFORMATEX*>(allocate_block("mix_format", bytes.data(), bytes.size()));
        }
        return answer(*this, "GetMixFormat", "block=" + pointer_text(*format), rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return unexpected_call(*this, "GetDevicePeriod");
    }
    HRESULT STDMETHODCALLTYPE Start() override { return unexpected_call(*this, "Start"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return unexpected_call(*this, "Stop"); }
    HRESULT STDMETHODCALLTYPE Reset() override { return unexpected_call(*this, "Reset"); }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return unexpected_call(*this, "SetEventHandle"); }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
        const Rule rule = rule_for("get_service");
        if (out == nullptr) return answer(*this, "GetService", "", E_POINTER, rule);
        *out = nullptr;
        HRESULT hr = rule.hr;
        if (rule.hands_out()) {
            if (IsEqualGUID(iid, platform::IID_IAudioEffectsManager))
                *out = static_cast<IAudioEffectsManager*>(new EffectsManager(stream_));
            else
                hr = E_NOINTERFACE;
        }
        return answer(*this, "GetService", "iid=" + guid_text(iid), hr, rule);
    }

    HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL*) override {
        return unexpected_call(*this, "IsOffloadCapable");
    }
    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* properties) override {
        std::vector<unsigned char> bytes;
        if (properties != nullptr) {
            const auto* first = reinterpret_cast<const unsigned char*>(properties);
            bytes.assign(first, first + sizeof *properties);
        }
        const Rule rule = rule_for("set_client_properties", bytes);
        std::string arguments = "properties=null";
        if (properties != nullptr) {
            arguments = "cbSize=" + std::to_string(properties->cbSize) +
                        " offload=" + std::to_string(properties->bIsOffload) +
                        " category=" + std::to_string(properties->eCategory) +
                        " options=" + std::to_string(properties->Options);
            if (SUCCEEDED(rule.hr)) {
                stream_.category = properties->eCategory;
                stream_.raw = (static_cast<DWORD>(properties->Options) & RAW_OPTION) != 0;
            }
        }
        return answer(*this, "SetClientProperties", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX*, BOOL, REFERENCE_TIME*,
                                                  REFERENCE_TIME*) override {
        return unexpected_call(*this, "GetBufferSizeLimits");
    }

private:
    Stream stream_;
};

// A block with a copy of a NUL-terminated string.
WCHAR* string_block(std::string_view name, const std::wstring& text) {
    return static_cast<WCHAR*>(allocate_block(name, text.c_str(), (text.size() + 1) * sizeof(WCHAR)));
}

std::string key_text(const PROPERTYKEY& key) { return guid_text(key.fmtid) + "/" + std::to_string(key.pid); }

class PropertyStore final : public IPropertyStore, private Counted {
public:
    explicit PropertyStore(std::optional<std::wstring> name) : Counted("properties"), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &IID_IPropertyStore}, static_cast<IPropertyStore*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return unexpected_call(*this, "GetCount"); }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return unexpected_call(*this, "GetAt"); }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        const Rule rule = rule_for("get_value");
        std::string arguments = "key=" + key_text(key);
        if (value == nullptr) return answer(*this, "GetValue", arguments, E_POINTER, rule);
        PropVariantInit(value);
        const bool friendly_name = IsEqualGUID(key.fmtid, PKEY_FRIENDLY_NAME.fmtid) && key.pid == PKEY_FRIENDLY_NAME.pid;
        if (rule.hands_out() && friendly_name && name_) {
            value->vt = VT_LPWSTR;
            value->pwszVal = string_block("friendly_name", *name_);
        }
        arguments += " vt=" + std::to_string(value->vt);
        return answer(*this, "GetValue", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return unexpected_call(*this, "SetValue");
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return unexpected_call(*this, "Commit"); }

private:
    std::optional<std::wstring> name_;
};

class Device final : public IMMDevice, private Counted {
public:
    explicit Device(Endpoint endpoint) : Counted("device"), endpoint_(std::move(endpoint)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &platform::IID_IMMDevice}, static_cast<IMMDevice*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** out) override {
        const Rule rule = rule_for("activate");
        const std::string arguments = "iid=" + guid_text(iid) + " clsctx=" + hr_text(static_cast<HRESULT>(context)) +
                                      " params=" + pointer_text(parameters);
        if (out == nullptr) return answer(*this, "Activate", arguments, E_POINTER, rule);
        *out = nullptr;
        HRESULT hr = endpoint_gone(endpoint_.id) ? DEVICE_INVALIDATED : rule.hr;
        if (SUCCEEDED(hr) && !rule.null) {
            if (IsEqualGUID(iid, platform::IID_IAudioClient2) || IsEqualGUID(iid, platform::IID_IAudioClient))
                *out = static_cast<IAudioClient2*>(new AudioClient(endpoint_.id));
            else
                hr = E_NOINTERFACE;
        }
        return answer(*this, "Activate", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        const Rule rule = rule_for("open_property_store");
        const std::string arguments = "access=" + std::to_string(access);
        if (store == nullptr) return answer(*this, "OpenPropertyStore", arguments, E_POINTER, rule);
        *store = rule.hands_out() ? new PropertyStore(endpoint_.name) : nullptr;
        return answer(*this, "OpenPropertyStore", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        const Rule rule = rule_for("get_id");
        if (id == nullptr) return answer(*this, "GetId", "", E_POINTER, rule);
        *id = rule.hands_out() ? string_block("id", endpoint_.id) : nullptr;
        return answer(*this, "GetId", "", rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        const Rule rule = rule_for("get_state");
        if (state == nullptr) return answer(*this, "GetState", "", E_POINTER, rule);
        *state = endpoint_.state;
        return answer(*this, "GetState", "state=" + std::to_string(*state), rule.hr, rule);
    }

private:
    Endpoint endpoint_;
};

class Collection final : public IMMDeviceCollection, private Counted {
public:
    explicit Collection(std::vector<Endpoint> endpoints) : Counted("collection"), endpoints_(std::move(endpoints)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &IID_IMMDeviceCollection}, static_cast<IMMDeviceCollection*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        const Rule rule = rule_for("get_count");
        if (count == nullptr) return answer(*this, "GetCount", "", E_POINTER, rule);
        *count = rule.count.value_or(static_cast<UINT>(endpoints_.size()));
        return answer(*this, "GetCount", "count=" + std::to_string(*count), rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        const Rule rule = rule_for("item");
        const std::string arguments = "index=" + std::to_string(index);
        if (device == nullptr) return answer(*this, "Item", arguments, E_POINTER, rule);
        *device = nullptr;
        HRESULT hr = rule.hr;
        if (index >= endpoints_.size())
            hr = E_INVALIDARG;
        else if (rule.hands_out())
            *device = new Device(endpoints_[index]);
        return answer(*this, "Item", arguments, hr, rule);
    }

private:
    std::vector<Endpoint> endpoints_;
};

class Enumerator final : public IMMDeviceEnumerator, private Counted {
public:
    Enumerator() : Counted("enumerator") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &platform::IID_IMMDeviceEnumerator},
                     static_cast<IMMDeviceEnumerator*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        const Rule rule = rule_for("enum_endpoints");
        const std::string arguments = "flow=" + std::to_string(flow) + " mask=" + hr_text(static_cast<HRESULT>(mask));
        if (devices == nullptr) return answer(*this, "EnumAudioEndpoints", arguments, E_POINTER, rule);
        std::vector<Endpoint> listed;
        for (const Endpoint& endpoint : scenario_endpoints())
            if ((endpoint.state & mask) != 0 && flow != eRender) listed.push_back(endpoint);
        *devices = rule.hands_out() ? new Collection(std::move(listed)) : nullptr;
        return answer(*this, "EnumAudioEndpoints", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
        const Rule rule = rule_for("get_default");
        const std::string arguments = "flow=" + std::to_string(flow) + " role=" + std::to_string(role);
        if (device == nullptr) return answer(*this, "GetDefaultAudioEndpoint", arguments, E_POINTER, rule);
        *device = nullptr;
        const Endpoint* found = nullptr;
        for (const Endpoint& endpoint : scenario_endpoints())
            for (const ERole default_role : endpoint.default_for)
                if (found == nullptr && default_role == role && flow != eRender) found = &endpoint;
        HRESULT hr = rule.hr;
        if (found == nullptr && SUCCEEDED(hr))
            hr = E_NOT_FOUND;
        else if (rule.hands_out())
            *device = new Device(*found);
        return answer(*this, "GetDefaultAudioEndpoint", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        const Rule rule = rule_for("get_device");
        const std::string arguments = "id=" + units_text(id);
        if (device == nullptr) return answer(*this, "GetDevice", arguments, E_POINTER, rule);
        *device = nullptr;
        Endpoint endpoint;
        endpoint.id = id != nullptr ? id : L"";
        const auto& declared = scenario_endpoints();
        bool known = declared.empty();
        for (const Endpoint& candidate : declared)
            if (candidate.id == endpoint.id) {
                endpoint = candidate;
                known = true;
            }
        HRESULT hr = rule.hr;
        if (!known && SUCCEEDED(hr))
            hr = E_NOT_FOUND;
        else if (rule.hands_out()) {
            note_opened_endpoint(endpoint.id);
            *device = new Device(std::move(endpoint));
        }
        return answer(*this, "GetDevice", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const Rule rule = rule_for("register_endpoint");
        if (client == nullptr)
            return answer(*this, "RegisterEndpointNotificationCallback", "client=null", E_POINTER, rule);
        const std::string name = SUCCEEDED(rule.hr) ? register_endpoint_client(client) : "refused";
        return answer(*this, "RegisterEndpointNotificationCallback", "client=" + name, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const Rule rule = rule_for("unregister_endpoint");
        const std::string name = unregister_endpoint_client(client);
        const HRESULT hr = name.empty() ? E_INVALIDARG : rule.hr;
        return answer(*this, "UnregisterEndpointNotificationCallback",
                      "client=" + (name.empty() ? std::string("unknown") : name), hr, rule);
    }
};

} // namespace

IMMDeviceEnumerator* new_enumerator() { return new Enumerator; }

} // namespace audio_server
