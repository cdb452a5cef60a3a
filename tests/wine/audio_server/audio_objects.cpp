#include "audio_objects.hpp"

#include "blocks.hpp"
#include "counted.hpp"
#include "error_info.hpp"
#include "scenario.hpp"

#include <string>
#include <vector>

namespace audio_server {
namespace {

using platform::IID_IUnknown;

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
    format.dwChannelMask = platform::SPEAKER_FRONT_LEFT | platform::SPEAKER_FRONT_RIGHT;
    format.SubFormat = platform::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format_bytes(&format.Format);
}

std::string pointer_text(const void* pointer) { return pointer == nullptr ? "null" : "given"; }

class EffectsManager final : public IAudioEffectsManager, private Counted {
public:
    EffectsManager() : Counted("manager") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &platform::IID_IAudioEffectsManager},
                     static_cast<IAudioEffectsManager*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE RegisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient*) override {
        return unexpected_call(*this, "RegisterAudioEffectsChangedNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient*) override {
        return unexpected_call(*this, "UnregisterAudioEffectsChangedNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE GetAudioEffects(AUDIO_EFFECT** effects, UINT32* count) override {
        const Rule rule = rule_for("get_audio_effects");
        const std::vector<AUDIO_EFFECT>& records = scenario_effects();
        if (effects == nullptr || count == nullptr) return answer(*this, "GetAudioEffects", "", E_POINTER, rule);
        *effects = nullptr;
        *count = 0;
        if (SUCCEEDED(rule.hr)) {
            if (!rule.null)
                *effects = static_cast<AUDIO_EFFECT*>(
                    allocate_block("effects", records.data(), records.size() * sizeof(AUDIO_EFFECT)));
            *count = rule.count.value_or(static_cast<UINT32>(records.size()));
        }
        return answer(*this, "GetAudioEffects", "array=" + pointer_text(*effects) + " count=" + std::to_string(*count),
                      rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE SetAudioEffectState(GUID, AUDIO_EFFECT_STATE) override {
        return unexpected_call(*this, "SetAudioEffectState");
    }
};

class AudioClient final : public IAudioClient2, private Counted {
public:
    AudioClient() : Counted("client") {}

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
                *out = static_cast<IAudioEffectsManager*>(new EffectsManager);
            else
                hr = E_NOINTERFACE;
        }
        return answer(*this, "GetService", "iid=" + guid_text(iid), hr, rule);
    }

    HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL*) override {
        return unexpected_call(*this, "IsOffloadCapable");
    }
    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* properties) override {
        const Rule rule = rule_for("set_client_properties");
        std::string arguments = "properties=null";
        if (properties != nullptr)
            arguments = "cbSize=" + std::to_string(properties->cbSize) +
                        " offload=" + std::to_string(properties->bIsOffload) +
                        " category=" + std::to_string(properties->eCategory) +
                        " options=" + std::to_string(properties->Options);
        return answer(*this, "SetClientProperties", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX*, BOOL, REFERENCE_TIME*,
                                                  REFERENCE_TIME*) override {
        return unexpected_call(*this, "GetBufferSizeLimits");
    }
};

class Device final : public IMMDevice, private Counted {
public:
    Device() : Counted("device") {}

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
        HRESULT hr = rule.hr;
        if (rule.hands_out()) {
            if (IsEqualGUID(iid, platform::IID_IAudioClient2) || IsEqualGUID(iid, platform::IID_IAudioClient))
                *out = static_cast<IAudioClient2*>(new AudioClient);
            else
                hr = E_NOINTERFACE;
        }
        return answer(*this, "Activate", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
        return unexpected_call(*this, "OpenPropertyStore");
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return unexpected_call(*this, "GetId"); }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return unexpected_call(*this, "GetState"); }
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

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override {
        return unexpected_call(*this, "EnumAudioEndpoints");
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override {
        return unexpected_call(*this, "GetDefaultAudioEndpoint");
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        const Rule rule = rule_for("get_device");
        const std::string arguments = "id=" + units_text(id);
        if (device == nullptr) return answer(*this, "GetDevice", arguments, E_POINTER, rule);
        *device = rule.hands_out() ? new Device : nullptr;
        return answer(*this, "GetDevice", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return unexpected_call(*this, "RegisterEndpointNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return unexpected_call(*this, "UnregisterEndpointNotificationCallback");
    }
};

} // namespace

IMMDeviceEnumerator* new_enumerator() { return new Enumerator; }

} // namespace audio_server
