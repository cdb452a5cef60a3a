// The Core Audio objects: device enumerator, device, audio client, effects manager.
#include "state.hpp"

#include "ids.hpp"

#include <algorithm>
#include <cstring>

namespace sim::detail {
namespace {

// Builds the object on the heap and gives ownership to state().objects, so the object stays alive
// as long as that list holds it. Callers get a borrowed raw pointer that they cast to the
// interface they hand out.
template <class T, class... Args>
T* make_object(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    state().objects.push_back(std::move(object));
    return raw;
}

// A scripted failure, or a success that leaves the out-pointer null.
bool replaces_result(const std::optional<Outcome>& injected) {
    // For example, an injected E_FAIL counts, and so does an injected S_OK with null_out set. An
    // injected S_FALSE without null_out does not count: the call then runs its normal path, and
    // success_code reports S_FALSE at the end.
    return injected && (FAILED(injected->hr) || injected->null_out);
}

// Undoes the registration of `client` that `owned` picks out: once no call of
// the client runs on a sim thread any more (unless the caller is such a call),
// the list drops it and the client loses the registration's reference, after
// its `late` call when late callbacks are on.
template <class Registration, class Client, class Owned, class Late>
HRESULT unregister(std::vector<std::shared_ptr<Registration>>& list, Client* client, audio_model::ClientKind kind,
                   Owned owned, Late late) {
    // Takes the state mutex directly instead of through SIM_GUARD. This is because the wait below
    // needs a std::unique_lock that it can release while it blocks.
    std::unique_lock lock(state_mutex());
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return owned(*r) && r->client == client; });
    // A null client is rejected with E_POINTER, whatever the search above found.
    if (!client) return E_POINTER;
    // Only registrations whose owner matches are searched. Registering a client through one
    // manager or enumerator and unregistering it through another ends here, with the model's
    // unknown-client code.
    if (it == list.end()) return audio_model::unknown_client(kind);
    // Keeps its own shared_ptr to the registration before erasing it. The in_flight count that the
    // wait reads must survive removal from the list.
    auto registration = *it;
    list.erase(it);
    // The count is raised and lowered by notify_endpoint_clients around each delivery. A callback
    // that unregisters from a sim thread skips the wait. Its own delivery is still counted, and
    // that count only drops after the callback returns, so waiting there would never end.
    if (!on_sim_thread()) state_changed().wait(lock, [&] { return registration->in_flight == 0; });
    // A reference is released only when the registration took one at registration time, which is
    // recorded in held. The current switch plays no part here. release_after_removal is given both
    // the late callback and the release.
    if (registration->held) release_after_removal([client, late] { late(*client); }, [client] { client->Release(); });
    return S_OK;
}

// The result of a call that behaved as scripted: an injected success code, if any.
HRESULT success_code(const std::optional<Outcome>& injected) {
    // With nothing scripted, the call succeeds plainly.
    if (!injected) return S_OK;
    // Only reached where replaces_result was false, so this is a scripted success such as S_FALSE
    // that did not ask for a null out-pointer.
    apply_error_info(*injected);
    return injected->hr;
}

// Allocates exactly bytes.size() bytes under the given kind label. An empty byte list still asks
// for a zero-size block and copies nothing.
void* copy_to_task_memory(const FormatBytes& bytes, std::string_view kind) {
    void* block = co_task_alloc(bytes.size(), kind);
    if (block && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Whether a registration holds a reference on its client, as the model's switch is set now.
bool holds_clients() { return state().client_references == audio_model::ClientReferences::Held; }

// An audio object made for an endpoint fails once the endpoint went away after it was made.
class EndpointBound {
public:
    // Records the endpoint's presence binding at construction. gone() later compares the
    // endpoint's current presence against this snapshot through the model.
    explicit EndpointBound(EndpointRef endpoint)
        : endpoint_(std::move(endpoint)), binding_(audio_model::bind(endpoint_->presence)) {}

protected:
    bool gone() const { return FAILED(audio_model::check_bound(model(), endpoint_->presence, binding_)); }
    const audio_model::Endpoint& model() const { return endpoint_->endpoint; }
    const Quirks& quirks() const { return endpoint_->quirks; }
    EndpointRef endpoint_;

private:
    audio_model::Binding binding_;
};

// Gives the four keys this file knows their constant names. Any other key is printed as its format
// id text, a comma, and the decimal pid, for example "…,14" for pid 14.
std::string key_text(const PROPERTYKEY& key) {
    const struct {
        const PROPERTYKEY& key;
        const char* name;
    } known[] = {
        {ids::PKEY_Device_FriendlyName, "PKEY_Device_FriendlyName"},
        {ids::PKEY_AudioEndpoint_FormFactor, "PKEY_AudioEndpoint_FormFactor"},
        {ids::PKEY_AudioEndpoint_Disable_SysFx, "PKEY_AudioEndpoint_Disable_SysFx"},
        {ids::PKEY_Devices_AudioDevice_RawProcessingSupported, "PKEY_Devices_AudioDevice_RawProcessingSupported"},
    };
    for (const auto& k : known)
        if (key.fmtid == k.key.fmtid && key.pid == k.key.pid) return k.name;
    return guid_text(key.fmtid) + "," + std::to_string(key.pid);
}

// Looks the pointer up among the task-memory blocks tracked in state. An untracked pointer prints
// as "ptr" instead of a label.
std::string block_label(const void* block) {
    auto it = state().co_task_blocks.find(block);
    return it == state().co_task_blocks.end() ? "ptr" : it->second.label;
}

// Allocates room for the text plus a terminating zero. Three characters take (3 + 1) × 2 = 8
// bytes, and the zero goes in the last slot.
LPWSTR copy_text_to_task_memory(std::u16string_view text, std::string_view kind) {
    auto* block = static_cast<char16_t*>(co_task_alloc((text.size() + 1) * sizeof(char16_t), kind));
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = u'\0';
    return block;
}

// Copies format_size(format) bytes starting at the header, so any extension bytes that format_size
// counts are included. The format must not be null.
FormatBytes bytes_of(const WAVEFORMATEX* format) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(format);
    return FormatBytes(first, first + format_size(format));
}

// Sim work that the product's notification clients see: calls on every
// effects client registered for the endpoint, from the calling sim thread.
void call_effects_clients(const EndpointRef& endpoint, int generation) {
    // Passes along the generation captured when the work was scheduled. Registrations are looked
    // up through the effects_registrations member for this endpoint.
    call_registered(&State::effects_registrations, endpoint, generation,
                    [](const EffectsRegistration& r) { r.client->OnAudioEffectsChanged(); });
}

// IAudioEffectsManager over one endpoint, made by Client::GetService. It keeps the stream category
// and raw flag it was created with, and these select which effects it reports.
class Manager final : public IAudioEffectsManager, public Object, EndpointBound {
public:
    Manager(EndpointRef endpoint, AUDIO_STREAM_CATEGORY category, bool raw)
        : Object(next_name("manager"), true), EndpointBound(std::move(endpoint)), category_(category), raw_(raw) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE RegisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) override {
        SIM_GUARD;
        HRESULT hr = register_client(client);
        trace("IAudioEffectsManager::RegisterAudioEffectsChangedNotificationCallback",
              "client=" + pointer_text(client), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) override {
        // The match compares the registration's manager name with this manager's name, so only
        // callbacks registered through this same manager can be removed here.
        const HRESULT hr = unregister(
            state().effects_registrations, client, audio_model::ClientKind::Effects,
            [&](const EffectsRegistration& r) { return r.manager == name(); },
            [](IAudioEffectsChangedNotificationClient& late) { late.OnAudioEffectsChanged(); });
        trace("IAudioEffectsManager::UnregisterAudioEffectsChangedNotificationCallback",
              "client=" + pointer_text(client), hr);
        return hr;
    }
    // Does nothing beyond tracing. Effect states are never changed by this simulation.
    HRESULT STDMETHODCALLTYPE SetAudioEffectState(GUID, AUDIO_EFFECT_STATE) override {
        SIM_GUARD;
        trace("IAudioEffectsManager::SetAudioEffectState", "", E_NOTIMPL);
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetAudioEffects(AUDIO_EFFECT** effects, UINT32* count) override {
        SIM_GUARD;
        HRESULT hr = get_audio_effects(effects, count);
        // Read after the call, so the trace shows the label of the array actually handed out, or
        // "null" when none was.
        std::string args = effects && *effects ? block_label(*effects) : "null";
        trace("IAudioEffectsManager::GetAudioEffects", "effects=" + args + " count=" +
                                                           (count ? std::to_string(*count) : "null"), hr);
        return hr;
    }

private:
    HRESULT register_client(IAudioEffectsChangedNotificationClient* client) {
        // The scripted outcome is fetched before any argument check. Even a null-client call asks
        // for the next injection for this call kind.
        auto injected = next_injection(Call::RegisterEffectsCallback);
        if (!client) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        // A manager whose endpoint went away refuses new registrations. An injected failure above
        // still takes precedence.
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The AddRef here pairs with the held flag stored in the registration. Both read
        // holds_clients() under the same guard, so they agree, and unregister releases only when
        // held is set.
        if (holds_clients()) client->AddRef();
        state().effects_registrations.push_back(
            std::make_shared<EffectsRegistration>(EffectsRegistration{name(), endpoint_, client, holds_clients(), 0}));
        // Each registration on an endpoint with a watched change schedules one delayed attempt.
        // Whether the change still applies is decided when the delay ends.
        if (model().watched_change) schedule_watched_change();
        // The quirk's hook runs as separate sim-thread work, not inside this call.
        if (quirks().on_watch) run_on_sim_thread(quirks().on_watch);
        return success_code(injected);
    }

    void schedule_watched_change() {
        // Captures the endpoint handle, the delay, and the current generation by value. The task
        // depends only on these and on state re-read under the guard.
        run_on_sim_thread([endpoint = endpoint_, delay = model().watched_change->delay, generation = state().generation] {
            // Sleeps without the guard, so other calls proceed during the delay.
            std::this_thread::sleep_for(delay);
            {
                SIM_GUARD;
                auto& changed = endpoint->endpoint;
                // Drops the change if the state's generation has moved on since scheduling, or if
                // the endpoint no longer has a watched change. Because the apply below runs under
                // the guard, this check decides the change as it is applied.
                if (generation != state().generation || !changed.watched_change) return;
                audio_model::apply(*changed.watched_change, changed);
            }
            // Runs after the guarded block closes, so the notification clients are called without
            // this task holding the guard.
            call_effects_clients(endpoint, generation);
        });
    }

    std::vector<AUDIO_EFFECT> current_list() const {
        // The manager's own category and raw flag pick the effects list from the endpoint model.
        return audio_model::effects_of(model(), audio_model::Stream{category_, raw_, true});
    }

    HRESULT get_audio_effects(AUDIO_EFFECT** effects, UINT32* count) {
        auto injected = next_injection(Call::GetAudioEffects);
        // Both out-pointers are required. They are zeroed next, so every later return leaves them
        // in a defined state.
        if (!effects || !count) return E_POINTER;
        *effects = nullptr;
        *count = 0;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            // Normally a scripted failure returns with no array. With effects_array_on_failure
            // set, it still fills count and array alongside the failure code.
            if (FAILED(injected->hr) && !quirks().effects_array_on_failure) return injected->hr;
            // null_out decides whether an array is handed out. For example, an injected S_OK with
            // null_out gives *count equal to the list size and a null *effects.
            hand_out(effects, count, !injected->null_out);
            return injected->hr;
        }
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // With effects_null_array set, even a normal success reports a count but no array.
        hand_out(effects, count, !quirks().effects_null_array);
        return success_code(injected);
    }

    void hand_out(AUDIO_EFFECT** effects, UINT32* count, bool with_array) {
        const auto list = current_list();
        *count = quirks().effects_count.value_or(static_cast<UINT32>(list.size()));
        if (!with_array) return;
        // Room for the reported count too, so that a count above the list reads blank records.
        std::size_t records = std::max<std::size_t>(list.size(), *count);
        // The allocation is tracked under the "effects" label, which GetAudioEffects prints in its
        // trace.
        auto* array = static_cast<AUDIO_EFFECT*>(co_task_alloc(records * sizeof(AUDIO_EFFECT), "effects"));
        std::memset(array, 0, std::max<std::size_t>(records * sizeof(AUDIO_EFFECT), 1));
        if (!list.empty()) std::memcpy(array, list.data(), list.size() * sizeof(AUDIO_EFFECT));
        *effects = array;
    }

    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IAudioEffectsManager)
            return static_cast<IAudioEffectsManager*>(this);
        return nullptr;
    }

    AUDIO_STREAM_CATEGORY category_;
    bool raw_;
};

// IAudioClient2 over one endpoint, made by Device::Activate. Its stream_ carries state from
// SetClientProperties and Initialize into GetService.
class Client final : public IAudioClient2, public Object, EndpointBound {
public:
    explicit Client(EndpointRef endpoint) : Object(next_name("client"), true), EndpointBound(std::move(endpoint)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* p) override {
        SIM_GUARD;
        std::string args = "null";
        if (p)
            args = "cbSize=" + std::to_string(p->cbSize) + " bIsOffload=" + std::to_string(p->bIsOffload) +
                   " eCategory=" + std::to_string(p->eCategory) + " Options=" + std::to_string(p->Options);
        HRESULT hr = set_client_properties(p);
        trace("IAudioClient2::SetClientProperties", args, hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        SIM_GUARD;
        HRESULT hr = get_mix_format(format);
        trace("IAudioClient::GetMixFormat", "", hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override {
        SIM_GUARD;
        std::string args = "mode=" + std::to_string(mode) + " format=" +
                           (format ? hex_bytes(format, format_size(format)) : "null") +
                           " closest=" + pointer_text(closest);
        HRESULT hr = is_format_supported(mode, format, closest);
        trace("IAudioClient::IsFormatSupported", args, hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                         LPCGUID session) override {
        SIM_GUARD;
        std::string args = "mode=" + std::to_string(mode) + " flags=" + hex32(flags) +
                           " duration=" + std::to_string(duration) + " periodicity=" + std::to_string(periodicity) +
                           " format=" + (format ? hex_bytes(format, format_size(format)) : "null") +
                           " session=" + (session ? guid_text(*session) : "null");
        HRESULT hr = initialize(format);
        trace("IAudioClient::Initialize", args, hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
        SIM_GUARD;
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
    HRESULT set_client_properties(const AudioClientProperties* p) {
        auto injected = next_injection(Call::SetClientProperties);
        if (!p) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The model validates the category and options against the endpoint and records them in
        // stream_. GetService later passes these to the manager.
        const HRESULT hr = audio_model::set_client_properties(model(), stream_, p->eCategory,
                                                              static_cast<DWORD>(p->Options));
        // A model rejection wins over an injected success code. The injected code is reported only
        // once the model accepts.
        return FAILED(hr) ? hr : success_code(injected);
    }

    HRESULT get_mix_format(WAVEFORMATEX** format) {
        auto injected = next_injection(Call::GetMixFormat);
        if (!format) return E_POINTER;
        *format = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        *format = static_cast<WAVEFORMATEX*>(copy_to_task_memory(audio_model::mix_format_of(model()), "mixformat"));
        return success_code(injected);
    }

    HRESULT is_format_supported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) {
        auto injected = next_injection(Call::IsFormatSupported);
        // *closest is cleared before any check, so every failure path leaves it null.
        if (closest) *closest = nullptr;
        // The argument check runs before the injection is honoured. A bad combination of mode,
        // format, and closest fails with the model's code even when a failure is scripted.
        if (const HRESULT hr = audio_model::check_format_request(mode, format != nullptr, closest != nullptr); FAILED(hr)) return hr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // An injected success hands out the endpoint's closest match too.
        const audio_model::FormatAnswer answer =
            injected ? audio_model::FormatAnswer{injected->hr, model().closest_match}
                     : audio_model::format_support(model(), mode, bytes_of(format));
        // A closest format is handed out only when the caller gave somewhere to put it and the
        // answer has one.
        if (closest && answer.closest)
            *closest = static_cast<WAVEFORMATEX*>(copy_to_task_memory(*answer.closest, "closest"));
        return injected ? success_code(injected) : answer.result;
    }

    HRESULT initialize(const WAVEFORMATEX* format) {
        auto injected = next_injection(Call::Initialize);
        if (!format) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // An injected success makes the format count as accepted without consulting the model. The
        // model's initialize still updates stream_ and may still fail.
        const bool accepted = injected || audio_model::accepts(model(), bytes_of(format));
        const HRESULT hr = audio_model::initialize(stream_, accepted);
        return FAILED(hr) ? hr : success_code(injected);
    }

    HRESULT get_service(REFIID iid, void** service) {
        auto injected = next_injection(Call::GetService);
        if (!service) return E_POINTER;
        *service = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The model decides from the endpoint, the stream state, and the iid whether a service is
        // available. Any accepted request yields an effects manager.
        if (const HRESULT hr = audio_model::check_service(model(), stream_, iid); FAILED(hr)) return hr;
        *service = static_cast<IAudioEffectsManager*>(make_object<Manager>(endpoint_, stream_.category, stream_.raw));
        return success_code(injected);
    }

    HRESULT not_implemented(const char* method) const {
        SIM_GUARD;
        trace(std::string("IAudioClient::") + method, "", E_NOTIMPL);
        return E_NOTIMPL;
    }

    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IAudioClient || iid == ids::IID_IAudioClient2)
            return static_cast<IAudioClient2*>(this);
        return nullptr;
    }

    // Starts value-initialised. SetClientProperties and Initialize update it, and GetService reads
    // it.
    audio_model::Stream stream_ = {};
};

// IPropertyStore over one endpoint, opened by Device::OpenPropertyStore. It is read-only: only
// GetValue returns data, and writes are refused with STG_E_ACCESSDENIED.
class PropertyStore final : public IPropertyStore, public Object, EndpointBound {
public:
    explicit PropertyStore(EndpointRef endpoint)
        : Object(next_name("properties"), true), EndpointBound(std::move(endpoint)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        SIM_GUARD;
        HRESULT hr = get_value(key, value);
        // The trace distinguishes a null PROPVARIANT, an empty value, a non-text type, a tracked
        // text block, and a text value with no string.
        std::string out = !value                        ? "null"
                          : value->vt == VT_EMPTY           ? "empty"
                          : value->vt != VT_LPWSTR          ? "vt=" + std::to_string(value->vt)
                          : value->pwszVal                  ? block_label(value->pwszVal)
                                                            : "null text";
        trace("IPropertyStore::GetValue", "key=" + key_text(key) + " -> " + out, hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return not_implemented("GetCount", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return not_implemented("GetAt", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return not_implemented("SetValue", STG_E_ACCESSDENIED);
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return not_implemented("Commit", STG_E_ACCESSDENIED); }

private:
    HRESULT get_value(const PROPERTYKEY& key, PROPVARIANT* value) {
        auto injected = next_injection(Call::GetValue);
        if (!value) return E_POINTER;
        // The value is reset before anything else, so every failure path leaves it VT_EMPTY.
        PropVariantInit(value);
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        const bool friendly_name = key.fmtid == ids::PROPERTY_FORMAT_DEVICE && key.pid == ids::PID_FRIENDLY_NAME;
        // The name_value quirk applies only to the friendly-name key. Every other key always takes
        // the model's value.
        switch (friendly_name ? quirks().name_value : NameValue::AsName) {
        case NameValue::AsName: hand_out(audio_model::property_value(model(), key), *value); break;
        case NameValue::Number:
            // This quirk answers the friendly name with the number 7 typed as VT_UI4 instead of
            // text.
            value->vt = VT_UI4;
            value->ulVal = 7;
            break;
        // Sets the text type without a string. pwszVal stays null from PropVariantInit above.
        case NameValue::NullText: value->vt = VT_LPWSTR; break;
        }
        return success_code(injected);
    }

    static void hand_out(const audio_model::PropertyValue& model_value, PROPVARIANT& value) {
        // The type is copied from the model first. A type not handled below therefore leaves the
        // value with that type but no payload set.
        value.vt = model_value.type;
        switch (model_value.type) {
        case VT_UI4: value.ulVal = model_value.number; break;
        case VT_I4: value.lVal = static_cast<LONG>(model_value.number); break;
        // Keeps the low 16 bits of the number. For example, 0xFFFF becomes VARIANT_BOOL -1
        // (VARIANT_TRUE), and 0x10000 becomes 0.
        case VT_BOOL: value.boolVal = static_cast<VARIANT_BOOL>(model_value.number & 0xFFFFu); break;
        // The string is a fresh task-memory copy labeled "propvariant", which the caller owns.
        case VT_LPWSTR: value.pwszVal = copy_text_to_task_memory(model_value.text, "propvariant"); break;
        default: break;
        }
    }

    HRESULT not_implemented(const char* method, HRESULT hr) const {
        SIM_GUARD;
        trace(std::string("IPropertyStore::") + method, "", hr);
        return hr;
    }

    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IPropertyStore) return static_cast<IPropertyStore*>(this);
        return nullptr;
    }
};

// IMMDevice and IMMEndpoint over one endpoint. Unlike the audio objects it has no EndpointBound
// check, so state, id, and flow are read from the current model on every call.
class Device final : public IMMDevice, public IMMEndpoint, public Object {
public:
    explicit Device(EndpointRef endpoint) : Object(next_name("device"), true), endpoint_(std::move(endpoint)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* params, void** out) override {
        SIM_GUARD;
        std::string args = "iid=" + guid_text(iid) + " context=" + hex32(context) + " params=" + pointer_text(params);
        HRESULT hr = activate(iid, out);
        trace("IMMDevice::Activate", args, hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** properties) override {
        SIM_GUARD;
        HRESULT hr = open_property_store(access, properties);
        trace("IMMDevice::OpenPropertyStore", "access=" + hex32(access), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        SIM_GUARD;
        HRESULT hr = get_id(id);
        trace("IMMDevice::GetId", std::string("-> ") + (id && *id ? block_label(*id) : "null"), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* device_state) override {
        SIM_GUARD;
        // The state is computed from the endpoint model and its presence on each call, not cached.
        if (device_state) *device_state = audio_model::current_state(endpoint_->endpoint, endpoint_->presence);
        HRESULT hr = device_state ? S_OK : E_POINTER;
        trace("IMMDevice::GetState", "-> " + (device_state ? hex32(*device_state) : std::string("null")), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override {
        SIM_GUARD;
        HRESULT hr = get_data_flow(flow);
        trace("IMMEndpoint::GetDataFlow", "-> " + (flow && SUCCEEDED(hr) ? std::to_string(*flow) : std::string("null")),
              hr);
        return hr;
    }

private:
    HRESULT open_property_store(DWORD access, IPropertyStore** properties) {
        auto injected = next_injection(Call::OpenPropertyStore);
        if (!properties) return E_POINTER;
        *properties = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        // The model validates the requested access mode before a store is made. Each successful
        // call creates a new store object.
        if (const HRESULT hr = audio_model::check_property_access(access); FAILED(hr)) return hr;
        *properties = make_object<PropertyStore>(endpoint_);
        return success_code(injected);
    }

    HRESULT get_id(LPWSTR* id) {
        auto injected = next_injection(Call::GetId);
        if (!id) return E_POINTER;
        *id = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        *id = copy_text_to_task_memory(endpoint_->endpoint.id, "id");
        return success_code(injected);
    }

    HRESULT activate(REFIID iid, void** out) {
        auto injected = next_injection(Call::Activate);
        if (!out) return E_POINTER;
        *out = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        // The model decides from the endpoint, its presence, and the iid whether activation is
        // allowed. Any accepted request yields an audio client.
        if (const HRESULT hr = audio_model::check_activation(endpoint_->endpoint, endpoint_->presence, iid); FAILED(hr))
            return hr;
        *out = static_cast<IAudioClient2*>(make_object<Client>(endpoint_));
        return success_code(injected);
    }

    HRESULT get_data_flow(EDataFlow* flow) {
        auto injected = next_injection(Call::GetDataFlow);
        // This method does not clear *flow before the scripted outcome, so a scripted failure
        // leaves the caller's value as it was.
        if (!flow) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        *flow = endpoint_->endpoint.flow;
        return success_code(injected);
    }

    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IMMDevice) return static_cast<IMMDevice*>(this);
        if (iid == ids::IID_IMMEndpoint) return static_cast<IMMEndpoint*>(this);
        return nullptr;
    }

    EndpointRef endpoint_;
};

// Fixed snapshot of the endpoints listed at enumeration time. Endpoints added or removed
// afterwards do not change it.
class DeviceCollection final : public IMMDeviceCollection, public Object {
public:
    explicit DeviceCollection(std::vector<EndpointRef> endpoints)
        : Object(next_name("collection"), true), endpoints_(std::move(endpoints)) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        SIM_GUARD;
        if (count) *count = static_cast<UINT>(endpoints_.size());
        HRESULT hr = count ? S_OK : E_POINTER;
        trace("IMMDeviceCollection::GetCount", "-> " + (count ? std::to_string(*count) : std::string("null")), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        SIM_GUARD;
        HRESULT hr = item(index, device);
        trace("IMMDeviceCollection::Item", std::to_string(index) + " -> " + (device && *device ? name_of(*device) : "null"),
              hr);
        return hr;
    }

private:
    // Each Item call makes a new Device object, so asking twice for one index returns two distinct
    // objects over the same endpoint.
    HRESULT item(UINT index, IMMDevice** device) {
        auto injected = next_injection(Call::DeviceCollectionItem);
        if (!device) return E_POINTER;
        *device = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        // The model validates the index against the snapshot size before it is used.
        if (const HRESULT hr = audio_model::check_collection_index(endpoints_.size(), index); FAILED(hr)) return hr;
        *device = make_object<Device>(endpoints_[index]);
        return success_code(injected);
    }

    // Relies on the device being one of this file's objects, which holds for devices handed out by
    // item.
    static std::string name_of(IMMDevice* device) { return dynamic_cast<Object*>(device)->name(); }

    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IMMDeviceCollection)
            return static_cast<IMMDeviceCollection*>(this);
        return nullptr;
    }

    std::vector<EndpointRef> endpoints_;
};

class Enumerator final : public IMMDeviceEnumerator, public Object {
public:
    Enumerator() : Object(next_name("enumerator"), true) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        SIM_GUARD;
        // The id is copied before the call, so the lookup and the trace use this copy.
        std::u16string text = id ? std::u16string(id) : std::u16string();
        // Remembers the latest non-null id, even if the lookup then fails.
        // UnregisterEndpointNotificationCallback passes it to OnDeviceRemoved in its late
        // callback.
        if (id) state().last_device_id = text;
        HRESULT hr = get_device(id ? &text : nullptr, device);
        trace("IMMDeviceEnumerator::GetDevice", id ? quoted(text) : "null", hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD state_mask,
                                                 IMMDeviceCollection** devices) override {
        SIM_GUARD;
        HRESULT hr = enum_audio_endpoints(flow, state_mask, devices);
        trace("IMMDeviceEnumerator::EnumAudioEndpoints",
              "flow=" + std::to_string(flow) + " mask=" + hex32(state_mask) + " -> " +
                  (devices && *devices ? dynamic_cast<Object*>(*devices)->name() : "null"),
              hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        SIM_GUARD;
        HRESULT hr = get_default_audio_endpoint(flow, role, endpoint);
        trace("IMMDeviceEnumerator::GetDefaultAudioEndpoint",
              "flow=" + std::to_string(flow) + " role=" + std::to_string(role) + " -> " +
                  (endpoint && *endpoint ? dynamic_cast<Object*>(*endpoint)->name() : "null"),
              hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        SIM_GUARD;
        auto injected = next_injection(Call::RegisterEndpointCallback);
        HRESULT hr = S_OK;
        if (!client) {
            hr = E_POINTER;
        } else if (replaces_result(injected)) {
            apply_error_info(*injected);
            hr = injected->hr;
        } else {
            // Registrations carry no endpoint and no generation. Every endpoint notification goes
            // to all of them.
            if (holds_clients()) client->AddRef();
            state().endpoint_registrations.push_back(
                std::make_shared<EndpointRegistration>(EndpointRegistration{name(), client, holds_clients(), 0}));
            hr = success_code(injected);
        }
        trace("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", "client=" + pointer_text(client), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const HRESULT hr = unregister(
            state().endpoint_registrations, client, audio_model::ClientKind::Endpoint,
            [&](const EndpointRegistration& r) { return r.enumerator == name(); },
            [id = state().last_device_id](IMMNotificationClient& late) { late.OnDeviceRemoved(id.c_str()); });
        trace("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", "client=" + pointer_text(client), hr);
        return hr;
    }

private:
    HRESULT enum_audio_endpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices) {
        auto injected = next_injection(Call::EnumAudioEndpoints);
        if (!devices) return E_POINTER;
        *devices = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (const HRESULT hr = audio_model::check_listing(flow, state_mask); FAILED(hr)) return hr;
        std::vector<EndpointRef> listed;
        // Keeps the state's endpoint order, filtered by the model's flow and state-mask rule.
        for (const auto& e : state().endpoints)
            if (audio_model::listed(e->endpoint, e->presence, flow, state_mask)) listed.push_back(e);
        *devices = make_object<DeviceCollection>(std::move(listed));
        return success_code(injected);
    }

    HRESULT get_default_audio_endpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) {
        auto injected = next_injection(Call::GetDefaultAudioEndpoint);
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (const HRESULT hr = audio_model::check_default_request(flow, role); FAILED(hr)) return hr;
        // The first endpoint the model reports as default for this flow and role wins. Later ones
        // are not checked.
        for (const auto& e : state().endpoints) {
            if (audio_model::is_default(e->endpoint, e->presence, flow, role)) {
                *endpoint = make_object<Device>(e);
                // May start the scripted default move as a side effect of asking for the default.
                schedule_default_move(e, role);
                return success_code(injected);
            }
        }
        // Even with an injected success, finding no default returns the model's no-default code.
        return audio_model::NO_DEFAULT;
    }

    // The endpoint's scripted move of the role's default, once per process, when
    // the process listens for endpoint notifications.
    static void schedule_default_move(const EndpointRef& from, ERole role) {
        const auto& move = from->endpoint.default_move;
        // Does nothing unless the endpoint scripts a move for this same role, no move has happened
        // yet, and at least one endpoint client is registered at request time.
        if (!move || move->role != role || state().default_moved || state().endpoint_registrations.empty()) return;
        // The flag is set before the delay, so a second request during the sleep cannot schedule
        // another move.
        state().default_moved = true;
        run_on_sim_thread([move = *move, generation = state().generation] {
            std::this_thread::sleep_for(move.delay);
            SIM_GUARD;
            if (generation != state().generation) return;
            // If the target id names no endpoint, move_default_to receives null. The notification
            // is then queued as new sim work, which checks the generation again.
            notify_endpoint_clients({move_default_to(move.role, find_endpoint(move.to))});
        });
    }

    HRESULT get_device(const std::u16string* id, IMMDevice** device) {
        auto injected = next_injection(Call::GetDevice);
        if (!device) return E_POINTER;
        *device = nullptr;
        // The id is checked after *device is cleared, so a null id also leaves a null device.
        if (!id) return E_POINTER;
        if (replaces_result(injected)) {
            apply_error_info(*injected);
            return injected->hr;
        }
        if (EndpointRef found = find_endpoint(*id)) *device = make_object<Device>(found);
        else if (!injected) return audio_model::UNKNOWN_ID;
        return success_code(injected);
    }

    void* interface_for(REFIID iid) override {
        if (iid == ids::IID_IUnknown || iid == ids::IID_IMMDeviceEnumerator)
            return static_cast<IMMDeviceEnumerator*>(this);
        return nullptr;
    }
};

// One notification, as the model describes it, to an endpoint notification client.
void deliver(IMMNotificationClient* client, const audio_model::Notification& n) {
    using Kind = audio_model::Notification::Kind;
    // Each notification kind maps to the matching IMMNotificationClient method, with strings
    // passed as pointers into the notification.
    switch (n.kind) {
    case Kind::StateChanged: client->OnDeviceStateChanged(n.id.c_str(), n.state); return;
    case Kind::Added: client->OnDeviceAdded(n.id.c_str()); return;
    case Kind::Removed: client->OnDeviceRemoved(n.id.c_str()); return;
    case Kind::DefaultChanged:
        // A notification marked no_default passes a null id, so the client hears that the role has
        // no default.
        client->OnDefaultDeviceChanged(n.flow, n.role, n.no_default ? nullptr : n.id.c_str());
        return;
    case Kind::PropertyChanged: client->OnPropertyValueChanged(n.id.c_str(), n.key); return;
    }
}

} // namespace

// The enumerator is owned by the state's object list like every object made here.
IMMDeviceEnumerator* new_enumerator() { return make_object<Enumerator>(); }

EndpointRef find_endpoint(std::u16string_view id) {
    for (const auto& e : state().endpoints)
        if (audio_model::names(e->endpoint, e->presence, id)) return e;
    return nullptr;
}

void notify_effects_clients(const EndpointRef& endpoint, int count) {
    // All repetitions run in one sim-thread task, in order. Each call carries the generation
    // captured here, so work scheduled before a generation change does not reach clients.
    run_on_sim_thread([endpoint, count, generation = state().generation] {
        for (int i = 0; i < count; ++i) call_effects_clients(endpoint, generation);
    });
}

audio_model::Notification move_default_to(ERole role, const EndpointRef& to) {
    std::vector<audio_model::Endpoint*> endpoints;
    // Gives the model every endpoint, so it can clear the old default and set the new one in one
    // pass.
    for (const auto& e : state().endpoints) endpoints.push_back(&e->endpoint);
    // A null target is passed as nullptr, which the model handles as a move to no endpoint.
    return audio_model::move_default(endpoints, role, to ? &to->endpoint : nullptr);
}

void notify_endpoint_clients(std::vector<audio_model::Notification> notifications) {
    run_on_sim_thread([notifications = std::move(notifications), generation = state().generation] {
        std::vector<std::shared_ptr<EndpointRegistration>> targets;
        {
            SIM_GUARD;
            // Notifications queued before a generation change are dropped.
            if (generation != state().generation) return;
            // Copies the registration list under the guard. Clients registered after this point
            // miss this batch, and removals from the list do not disturb the loop.
            targets = state().endpoint_registrations;
            // Raising in_flight under the guard makes unregister wait until this thread has
            // finished with each registration.
            for (const auto& r : targets) ++r->in_flight;
        }
        for (const auto& r : targets) {
            // Calls run without the guard, so a client may call back into the simulation. Every
            // notification in the batch goes to one client before the next client.
            for (const auto& notification : notifications) deliver(r->client, notification);
            SIM_GUARD;
            --r->in_flight;
            // Wakes any unregister waiting for this registration's in_flight count to reach zero.
            state_changed().notify_all();
        }
    });
}

} // namespace sim::detail
