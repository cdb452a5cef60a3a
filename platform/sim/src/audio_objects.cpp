// The Core Audio objects: device enumerator, device, audio client, effects manager.
#include "state.hpp"

#include <platform/win.hpp>

#include <algorithm>
#include <cstring>

namespace sim::detail {
namespace {

using EndpointRef = std::shared_ptr<const Endpoint>;

template <class T, class... Args>
T* make_object(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    state().objects.push_back(std::move(object));
    return raw;
}

// A scripted failure, or a success that leaves the out-pointer null.
bool replaces_result(const std::optional<Outcome>& injected) {
    return injected && (FAILED(injected->hr) || injected->null_out);
}

// The result of a call that behaved as scripted: an injected success code, if any.
HRESULT success_code(const std::optional<Outcome>& injected) {
    if (!injected) return S_OK;
    apply_error_info(*injected);
    return injected->hr;
}

void* copy_to_task_memory(const FormatBytes& bytes, std::string_view kind) {
    void* block = co_task_alloc(bytes.size(), kind);
    if (block && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

bool endpoint_accepts(const Endpoint& endpoint, const WAVEFORMATEX* format) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(format), format_size(format));
    return !endpoint.accepts || endpoint.accepts(bytes);
}

class Manager final : public IAudioEffectsManager, public Object {
public:
    explicit Manager(EndpointRef endpoint) : Object(next_name("manager"), true), endpoint_(std::move(endpoint)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE RegisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient*) override {
        return not_implemented("IAudioEffectsManager::RegisterAudioEffectsChangedNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient*) override {
        return not_implemented("IAudioEffectsManager::UnregisterAudioEffectsChangedNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE SetAudioEffectState(GUID, AUDIO_EFFECT_STATE) override {
        return not_implemented("IAudioEffectsManager::SetAudioEffectState");
    }

    HRESULT STDMETHODCALLTYPE GetAudioEffects(AUDIO_EFFECT** effects, UINT32* count) override {
        HRESULT hr = get_audio_effects(effects, count);
        std::string args = effects && *effects ? block_label(*effects) : "null";
        trace("IAudioEffectsManager::GetAudioEffects", "effects=" + args + " count=" +
                                                           (count ? std::to_string(*count) : "null"), hr);
        return hr;
    }

private:
    HRESULT get_audio_effects(AUDIO_EFFECT** effects, UINT32* count) {
        auto injected = next_injection(Call::GetAudioEffects);
        if (!effects || !count) return E_POINTER;
        *effects = nullptr;
        *count = 0;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            if (FAILED(injected->hr) && !endpoint_->effects_array_on_failure) return injected->hr;
            hand_out(effects, count, !injected->null_out);
            return injected->hr;
        }
        hand_out(effects, count, !endpoint_->effects_null_array);
        return success_code(injected);
    }

    void hand_out(AUDIO_EFFECT** effects, UINT32* count, bool with_array) {
        const auto& list = endpoint_->effects;
        *count = endpoint_->effects_count.value_or(static_cast<UINT32>(list.size()));
        if (!with_array) return;
        // Room for the reported count too, so that a count above the list reads blank records.
        std::size_t records = std::max<std::size_t>(list.size(), *count);
        auto* array = static_cast<AUDIO_EFFECT*>(co_task_alloc(records * sizeof(AUDIO_EFFECT), "effects"));
        std::memset(array, 0, std::max<std::size_t>(records * sizeof(AUDIO_EFFECT), 1));
        if (!list.empty()) std::memcpy(array, list.data(), list.size() * sizeof(AUDIO_EFFECT));
        *effects = array;
    }

    static std::string block_label(const void* block) {
        auto it = state().co_task_blocks.find(block);
        return it == state().co_task_blocks.end() ? "ptr" : it->second.label;
    }

    HRESULT not_implemented(const char* call) const {
        trace(call, "", E_NOTIMPL);
        return E_NOTIMPL;
    }

    void* interface_for(REFIID iid) override {
        if (iid == platform::IID_IUnknown || iid == platform::IID_IAudioEffectsManager)
            return static_cast<IAudioEffectsManager*>(this);
        return nullptr;
    }

    EndpointRef endpoint_;
};

class Client final : public IAudioClient2, public Object {
public:
    explicit Client(EndpointRef endpoint) : Object(next_name("client"), true), endpoint_(std::move(endpoint)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* p) override {
        auto injected = next_injection(Call::SetClientProperties);
        std::string args = "null";
        if (p)
            args = "cbSize=" + std::to_string(p->cbSize) + " bIsOffload=" + std::to_string(p->bIsOffload) +
                   " eCategory=" + std::to_string(p->eCategory) + " Options=" + std::to_string(p->Options);
        HRESULT hr = !p                        ? E_POINTER
                     : replaces_result(injected) ? (apply_error_info(*injected), injected->hr)
                                                 : success_code(injected);
        trace("IAudioClient2::SetClientProperties", args, hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        HRESULT hr = get_mix_format(format);
        trace("IAudioClient::GetMixFormat", "", hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override {
        std::string args = "mode=" + std::to_string(mode) + " format=" +
                           (format ? hex_bytes(format, format_size(format)) : "null") +
                           " closest=" + pointer_text(closest);
        HRESULT hr = is_format_supported(format, closest);
        trace("IAudioClient::IsFormatSupported", args, hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                         LPCGUID session) override {
        std::string args = "mode=" + std::to_string(mode) + " flags=" + hex32(flags) +
                           " duration=" + std::to_string(duration) + " periodicity=" + std::to_string(periodicity) +
                           " format=" + (format ? hex_bytes(format, format_size(format)) : "null") +
                           " session=" + (session ? guid_text(*session) : "null");
        HRESULT hr = initialize(format);
        trace("IAudioClient::Initialize", args, hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
        HRESULT hr = get_service(iid, service);
        trace("IAudioClient::GetService", "riid=" + guid_text(iid), hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return not_implemented("GetBufferSize"); }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override {
        return not_implemented("GetStreamLatency");
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return not_implemented("GetCurrentPadding"); }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return not_implemented("GetDevicePeriod");
    }
    HRESULT STDMETHODCALLTYPE Start() override { return not_implemented("Start"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return not_implemented("Stop"); }
    HRESULT STDMETHODCALLTYPE Reset() override { return not_implemented("Reset"); }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return not_implemented("SetEventHandle"); }
    HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL*) override {
        return not_implemented("IsOffloadCapable");
    }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX*, BOOL, REFERENCE_TIME*,
                                                  REFERENCE_TIME*) override {
        return not_implemented("GetBufferSizeLimits");
    }

private:
    HRESULT get_mix_format(WAVEFORMATEX** format) {
        auto injected = next_injection(Call::GetMixFormat);
        if (!format) return E_POINTER;
        *format = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (endpoint_->mix_format)
            *format = static_cast<WAVEFORMATEX*>(copy_to_task_memory(*endpoint_->mix_format, "mixformat"));
        return success_code(injected);
    }

    HRESULT is_format_supported(const WAVEFORMATEX* format, WAVEFORMATEX** closest) {
        auto injected = next_injection(Call::IsFormatSupported);
        if (closest) *closest = nullptr;
        if (!format) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (injected || !endpoint_accepts(*endpoint_, format)) {
            // An injected success hands out the scripted closest match too.
            if (closest && endpoint_->closest_match)
                *closest = static_cast<WAVEFORMATEX*>(copy_to_task_memory(*endpoint_->closest_match, "closest"));
            if (injected) return success_code(injected);
            return closest && *closest ? S_FALSE : AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        return S_OK;
    }

    HRESULT initialize(const WAVEFORMATEX* format) {
        auto injected = next_injection(Call::Initialize);
        if (!format) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!injected && !endpoint_accepts(*endpoint_, format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        initialized_ = true;
        return success_code(injected);
    }

    HRESULT get_service(REFIID iid, void** service) {
        auto injected = next_injection(Call::GetService);
        if (!service) return E_POINTER;
        *service = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (!(iid == platform::IID_IAudioEffectsManager) || !endpoint_->has_effects_manager) return E_NOINTERFACE;
        *service = static_cast<IAudioEffectsManager*>(make_object<Manager>(endpoint_));
        return success_code(injected);
    }

    HRESULT not_implemented(const char* method) const {
        trace(std::string("IAudioClient::") + method, "", E_NOTIMPL);
        return E_NOTIMPL;
    }

    void* interface_for(REFIID iid) override {
        if (iid == platform::IID_IUnknown || iid == platform::IID_IAudioClient || iid == platform::IID_IAudioClient2)
            return static_cast<IAudioClient2*>(this);
        return nullptr;
    }

    EndpointRef endpoint_;
    bool initialized_ = false;
};

class Device final : public IMMDevice, public Object {
public:
    explicit Device(EndpointRef endpoint) : Object(next_name("device"), true), endpoint_(std::move(endpoint)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* params, void** out) override {
        std::string args = "iid=" + guid_text(iid) + " context=" + hex32(context) + " params=" + pointer_text(params);
        HRESULT hr = activate(iid, out);
        trace("IMMDevice::Activate", args, hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
        return not_implemented("OpenPropertyStore");
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return not_implemented("GetId"); }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return not_implemented("GetState"); }

private:
    HRESULT activate(REFIID iid, void** out) {
        auto injected = next_injection(Call::Activate);
        if (!out) return E_POINTER;
        *out = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (!(iid == platform::IID_IAudioClient2) && !(iid == platform::IID_IAudioClient)) return E_NOINTERFACE;
        *out = static_cast<IAudioClient2*>(make_object<Client>(endpoint_));
        return success_code(injected);
    }

    HRESULT not_implemented(const char* method) const {
        trace(std::string("IMMDevice::") + method, "", E_NOTIMPL);
        return E_NOTIMPL;
    }

    void* interface_for(REFIID iid) override {
        if (iid == platform::IID_IUnknown || iid == platform::IID_IMMDevice) return static_cast<IMMDevice*>(this);
        return nullptr;
    }

    EndpointRef endpoint_;
};

class Enumerator final : public IMMDeviceEnumerator, public Object {
public:
    Enumerator() : Object(next_name("enumerator"), true) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        std::u16string text = id ? std::u16string(id) : std::u16string();
        if (id) state().last_device_id = text;
        HRESULT hr = get_device(id ? &text : nullptr, device);
        trace("IMMDeviceEnumerator::GetDevice", id ? quoted(text) : "null", hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override {
        return not_implemented("EnumAudioEndpoints");
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override {
        return not_implemented("GetDefaultAudioEndpoint");
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return not_implemented("RegisterEndpointNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return not_implemented("UnregisterEndpointNotificationCallback");
    }

private:
    HRESULT get_device(const std::u16string* id, IMMDevice** device) {
        auto injected = next_injection(Call::GetDevice);
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!id) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        const auto& endpoints = state().endpoints;
        auto it = std::find_if(endpoints.begin(), endpoints.end(), [&](const EndpointRef& e) { return e->id == *id; });
        if (it != endpoints.end()) *device = make_object<Device>(*it);
        else if (!injected) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        return success_code(injected);
    }

    HRESULT not_implemented(const char* method) const {
        trace(std::string("IMMDeviceEnumerator::") + method, "", E_NOTIMPL);
        return E_NOTIMPL;
    }

    void* interface_for(REFIID iid) override {
        if (iid == platform::IID_IUnknown || iid == platform::IID_IMMDeviceEnumerator)
            return static_cast<IMMDeviceEnumerator*>(this);
        return nullptr;
    }
};

} // namespace

IMMDeviceEnumerator* new_enumerator() { return make_object<Enumerator>(); }

} // namespace sim::detail
