/*
 * Scripted audio objects: an enumerator hands out device collections and devices, a device
 * activates an audio client and opens a property store, and the client's GetService hands out an
 * effects manager. Each method looks up the scenario's rule for its call name, combines the rule's
 * result with the model's checks (arguments, endpoint presence, format acceptance, listing), and
 * ends through answer, which traces the call and leaves the rule's error information. Devices,
 * collections and property stores keep plain indexes into the system's entries and read them under
 * with_system, while audio clients and effects managers hold a Bound whose check reports an
 * endpoint that went away after they were made. Every block handed out to the tool comes from
 * allocate_block, so the trace names its allocation and its free.
 */
#include "audio_objects.hpp"

#include "blocks.hpp"
#include "calls.hpp"
#include "notifications.hpp"
#include "scenario.hpp"
#include "system.hpp"

#include <cwchar>
#include <string>
#include <vector>

namespace audio_server {
namespace {

using published::IID_IUnknown;

using published::IID_IMMDeviceCollection;
using published::IID_IMMEndpoint;
using published::IID_IPropertyStore;
using published::PKEY_Device_FriendlyName;

// Copies the fixed 18-byte header plus cbSize extra bytes, so a format with cbSize 22 gives 40
// bytes; a null format gives an empty vector, which is what rule_for and the model then see.
std::vector<unsigned char> format_bytes(const WAVEFORMATEX* format) {
    if (format == nullptr) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(format);
    return {bytes, bytes + 18 + format->cbSize};
}

// Made only by AudioClient::GetService; it keeps the client's Bound and its own copy of the
// client's Stream as it was at that call, so later changes to the client's stream do not reach an
// existing manager.
class EffectsManager final : public IAudioEffectsManager, private Counted {
public:
    EffectsManager(Bound endpoint, audio_model::Stream stream)
        : Counted("manager"), endpoint_(endpoint), stream_(stream) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &published::IID_IAudioEffectsManager},
                     static_cast<IAudioEffectsManager*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE RegisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) override {
        // The rule is looked up before the null check so that even the E_POINTER answer leaves the
        // rule's error information.
        const Rule rule = rule_for("register_effects");
        if (client == nullptr) return answer(*this, "RegisterAudioEffectsChangedNotificationCallback", "client=null",
                                             E_POINTER, rule);
        // An invalidated endpoint wins over the scripted result; the client is registered only
        // when both succeed, and otherwise is traced as "refused".
        HRESULT hr = endpoint_.check();
        if (SUCCEEDED(hr)) hr = rule.hr;
        const std::string name = SUCCEEDED(hr) ? register_effects_client(client, endpoint_.endpoint) : "refused";
        return answer(*this, "RegisterAudioEffectsChangedNotificationCallback", "client=" + name, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioEffectsChangedNotificationCallback(
        IAudioEffectsChangedNotificationClient* client) override {
        const Rule rule = rule_for("unregister_effects");
        const std::string name = unregister_effects_client(client);
        // The client is removed before the rule is consulted; a client that was never registered
        // (empty name) gets the model's unknown-client code whatever the rule says, a known one
        // gets the rule's code.
        const HRESULT hr = name.empty() ? audio_model::unknown_client(audio_model::ClientKind::Effects) : rule.hr;
        return answer(*this, "UnregisterAudioEffectsChangedNotificationCallback",
                      "client=" + (name.empty() ? std::string("unknown") : name), hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetAudioEffects(AUDIO_EFFECT** effects, UINT32* count) override {
        const Rule rule = rule_for("get_audio_effects");
        // The stage is read once so the effect list and the traced stage agree.
        const int stage = current_stage();
        const std::vector<AUDIO_EFFECT> records = endpoint_.with_endpoint(
            [&](const audio_model::Endpoint& e, const audio_model::Presence&) {
                return audio_model::effects_of(e, stream_, stage);
            });
        std::string arguments = "category=" + std::to_string(stream_.category) + " raw=" + std::to_string(stream_.raw) +
                                " stage=" + std::to_string(stage);
        // Outputs are cleared only after both pointers are known to be non-null, so every later
        // failure leaves a null array and a zero count.
        if (effects == nullptr || count == nullptr) return answer(*this, "GetAudioEffects", arguments, E_POINTER, rule);
        *effects = nullptr;
        *count = 0;
        HRESULT hr = endpoint_.check();
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr)) {
            // A rule with null set answers success with no array, and a scripted count replaces
            // the record count, so the count can differ from the array's length (for example 3
            // records handed out with count 5).
            if (!rule.null)
                *effects = static_cast<AUDIO_EFFECT*>(
                    allocate_block("effects", records.data(), records.size() * sizeof(AUDIO_EFFECT)));
            *count = rule.count.value_or(static_cast<UINT32>(records.size()));
        }
        // Traced after the outputs are written, so the trace shows what the tool actually
        // received.
        arguments += " array=" + pointer_text(*effects) + " count=" + std::to_string(*count);
        return answer(*this, "GetAudioEffects", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE SetAudioEffectState(GUID, AUDIO_EFFECT_STATE) override {
        return unexpected_call(*this, "SetAudioEffectState");
    }

private:
    Bound endpoint_;
    audio_model::Stream stream_;
};

// The client owns a Stream that Initialize and SetClientProperties pass to the model, and that
// GetService copies into each effects manager it makes.
class AudioClient final : public IAudioClient2, private Counted {
public:
    explicit AudioClient(Bound endpoint) : Counted("client"), endpoint_(endpoint) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &published::IID_IAudioClient, &published::IID_IAudioClient2},
                     static_cast<IAudioClient2*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                         LPCGUID session) override {
        // The format bytes are part of the rule lookup, so a scenario can script a different
        // answer for each format.
        const std::vector<unsigned char> bytes = format_bytes(format);
        const Rule rule = rule_for("initialize", bytes);
        // A scripted result stands for the endpoint's answer on the format; the
        // stream's state and the endpoint's presence are the model's.
        HRESULT hr = endpoint_.check();
        // A scripted failure replaces the answer only while the endpoint is still present; a
        // scripted success does not skip the model's initialization below.
        if (SUCCEEDED(hr) && rule.scripted && FAILED(rule.hr)) hr = rule.hr;
        if (SUCCEEDED(hr)) {
            // A scripted rule counts as the endpoint accepting the format; without one the model
            // decides from the endpoint's formats.
            const bool accepted = rule.scripted || endpoint_.with_endpoint([&](const audio_model::Endpoint& e,
                                                                              const audio_model::Presence&) {
                return audio_model::accepts(e, bytes);
            });
            // The model's initialize takes the stream and the acceptance and returns its result;
            // only if that succeeds does the rule's code (which may be a success code other than
            // S_OK) become the answer.
            hr = audio_model::initialize(stream_, accepted);
            if (SUCCEEDED(hr)) hr = rule.hr;
        }
        return answer(*this, "Initialize",
                      "mode=" + std::to_string(mode) + " flags=" + hr_text(static_cast<HRESULT>(flags)) +
                          " duration=" + std::to_string(duration) + " periodicity=" + std::to_string(periodicity) +
                          " format=" + format_text(format) +
                          " session=" + (session ? guid_text(*session) : std::string("null")),
                      hr, rule);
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
        // Cleared first so every failing path below leaves the caller's closest match null.
        if (closest != nullptr) *closest = nullptr;
        // Argument checks come before the endpoint check, so a bad argument is reported even for
        // an endpoint that went away.
        HRESULT hr = audio_model::check_format_request(mode, format != nullptr, closest != nullptr);
        if (SUCCEEDED(hr)) hr = endpoint_.check();
        if (FAILED(hr)) return answer(*this, "IsFormatSupported", arguments, hr, rule);
        // A scripted rule stands for the endpoint's answer; unscripted, the model's.
        audio_model::FormatAnswer support{rule.hr, rule.closest};
        if (!rule.scripted)
            support = endpoint_.with_endpoint([&](const audio_model::Endpoint& e, const audio_model::Presence&) {
                return audio_model::format_support(e, mode, format_bytes(format));
            });
        // The result here is the scripted or model answer, not necessarily rule.hr, while answer
        // still receives the rule for its error information.
        hr = support.result;
        const auto& match = support.closest;
        // A closest-match block is handed out only when there is a match and the caller gave
        // somewhere to put it.
        if (match && closest != nullptr) *closest = static_cast<WAVEFORMATEX*>(allocate_block("closest_match", match->data(), match->size()));
        return answer(*this, "IsFormatSupported", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        const Rule rule = rule_for("get_mix_format");
        // A null out pointer is answered with E_POINTER before anything is written.
        if (format == nullptr) return answer(*this, "GetMixFormat", "", E_POINTER, rule);
        *format = nullptr;
        HRESULT hr = endpoint_.check();
        if (SUCCEEDED(hr)) hr = rule.hr;
        // A rule with null set answers success with a null format.
        if (SUCCEEDED(hr) && !rule.null) {
            const auto endpoint_format = endpoint_.with_endpoint(
                [](const audio_model::Endpoint& e, const audio_model::Presence&) { return audio_model::mix_format_of(e); });
            // A scripted format replaces the endpoint's mix format; the endpoint's format is still
            // read either way, since value_or takes an evaluated argument.
            const std::vector<unsigned char> bytes = rule.format.value_or(endpoint_format);
            *format = static_cast<WAVEFORMATEX*>(allocate_block("mix_format", bytes.data(), bytes.size()));
        }
        return answer(*this, "GetMixFormat", "block=" + pointer_text(*format), hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return unexpected_call(*this, "GetDevicePeriod");
    }
    HRESULT STDMETHODCALLTYPE Start() override { return unexpected_call(*this, "Start"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return unexpected_call(*this, "Stop"); }
    HRESULT STDMETHODCALLTYPE Reset() override { return unexpected_call(*this, "Reset"); }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return unexpected_call(*this, "SetEventHandle"); }
    // Any iid that the model's check_service allows for this endpoint and stream gets an effects
    // manager; the model's check is what limits the iid.
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
        const Rule rule = rule_for("get_service");
        if (out == nullptr) return answer(*this, "GetService", "", E_POINTER, rule);
        *out = nullptr;
        HRESULT hr = endpoint_.check();
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr)) {
            const HRESULT allowed = endpoint_.with_endpoint(
                [&](const audio_model::Endpoint& e, const audio_model::Presence&) {
                    return audio_model::check_service(e, stream_, iid);
                });
            if (FAILED(allowed)) hr = allowed;
            else if (!rule.null) *out = static_cast<IAudioEffectsManager*>(new EffectsManager(endpoint_, stream_));
        }
        return answer(*this, "GetService", "iid=" + guid_text(iid), hr, rule);
    }

    HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL*) override {
        return unexpected_call(*this, "IsOffloadCapable");
    }
    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* properties) override {
        // The raw structure (sizeof bytes, not cbSize bytes) is part of the rule lookup so a
        // scenario can script per set of properties.
        std::vector<unsigned char> bytes;
        if (properties != nullptr) {
            const auto* first = reinterpret_cast<const unsigned char*>(properties);
            bytes.assign(first, first + sizeof *properties);
        }
        const Rule rule = rule_for("set_client_properties", bytes);
        std::string arguments = "properties=null";
        // Null properties skip the endpoint and the model entirely and answer with the rule's code
        // alone.
        HRESULT hr = rule.hr;
        if (properties != nullptr) {
            arguments = "cbSize=" + std::to_string(properties->cbSize) +
                        " offload=" + std::to_string(properties->bIsOffload) +
                        " category=" + std::to_string(properties->eCategory) +
                        " options=" + std::to_string(properties->Options);
            hr = endpoint_.check();
            if (SUCCEEDED(hr)) hr = rule.hr;
            if (SUCCEEDED(hr)) {
                // The model gets the stream with the category and options only after the endpoint
                // check and the rule both succeed; a model failure replaces the rule's code.
                const HRESULT taken = endpoint_.with_endpoint(
                    [&](const audio_model::Endpoint& e, const audio_model::Presence&) {
                        return audio_model::set_client_properties(e, stream_, properties->eCategory,
                                                                  static_cast<DWORD>(properties->Options));
                    });
                if (FAILED(taken)) hr = taken;
            }
        }
        return answer(*this, "SetClientProperties", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX*, BOOL, REFERENCE_TIME*,
                                                  REFERENCE_TIME*) override {
        return unexpected_call(*this, "GetBufferSizeLimits");
    }

private:
    Bound endpoint_;
    audio_model::Stream stream_;
};

// A block with a copy of a NUL-terminated string.
WCHAR* string_block(std::string_view name, const std::wstring& text) {
    // The size counts the terminating NUL, so "abc" makes an 8-byte block.
    return static_cast<WCHAR*>(allocate_block(name, text.c_str(), (text.size() + 1) * sizeof(WCHAR)));
}

// A property key as its format id's GUID text, a slash and the property id.
std::string key_text(const PROPERTYKEY& key) { return guid_text(key.fmtid) + "/" + std::to_string(key.pid); }

// Holds a plain index rather than a Bound, so its reads have no invalidation check and always see
// the entry's current endpoint.
class PropertyStore final : public IPropertyStore, private Counted {
public:
    explicit PropertyStore(std::size_t endpoint) : Counted("properties"), endpoint_(endpoint) {}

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
        // Initialized before any other step so that every answer past the null check leaves at
        // least an empty variant.
        PropVariantInit(value);
        // The model's value is read whether or not the rule hands it out; the answer's code is
        // always the rule's, so a success with an empty variant is possible.
        const auto answer_value =
            with_system([&](System& system) { return audio_model::property_value(system.entries[endpoint_].endpoint, key); });
        if (rule.hands_out()) hand_out(answer_value, *value);
        // The traced type is read after hand_out, so it shows what the tool received.
        arguments += " vt=" + std::to_string(value->vt);
        return answer(*this, "GetValue", arguments, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return unexpected_call(*this, "SetValue");
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return unexpected_call(*this, "Commit"); }

private:
    // The type is set for every value, but only the four cases below fill the union; VT_BOOL keeps
    // the low 16 bits, so 0xFFFF becomes VARIANT_TRUE, and every string is a block named
    // "friendly_name".
    static void hand_out(const audio_model::PropertyValue& answer_value, PROPVARIANT& value) {
        value.vt = answer_value.type;
        switch (answer_value.type) {
        case VT_UI4: value.ulVal = answer_value.number; break;
        case VT_I4: value.lVal = static_cast<LONG>(answer_value.number); break;
        case VT_BOOL: value.boolVal = static_cast<VARIANT_BOOL>(answer_value.number & 0xFFFFu); break;
        case VT_LPWSTR: value.pwszVal = string_block("friendly_name", wide_of(answer_value.text)); break;
        default: break;
        }
    }

    std::size_t endpoint_;
};

class Device final : public IMMDevice, public IMMEndpoint, private Counted {
public:
    explicit Device(std::size_t endpoint) : Counted("device"), endpoint_(endpoint) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // IMMEndpoint is answered on its own path so the pointer returned is the IMMEndpoint base;
        // every other iid is resolved against the IMMDevice base.
        if (IsEqualGUID(iid, IID_IMMEndpoint))
            return query(iid, out, {&IID_IMMEndpoint}, static_cast<IMMEndpoint*>(this));
        return query(iid, out, {&IID_IUnknown, &published::IID_IMMDevice}, static_cast<IMMDevice*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** out) override {
        const Rule rule = rule_for("activate");
        const std::string arguments = "iid=" + guid_text(iid) + " clsctx=" + hr_text(static_cast<HRESULT>(context)) +
                                      " params=" + pointer_text(parameters);
        if (out == nullptr) return answer(*this, "Activate", arguments, E_POINTER, rule);
        *out = nullptr;
        // The model checks the endpoint's presence and the requested iid under the system's lock
        // before the rule is applied.
        HRESULT hr = with_system([&](System& system) {
            const Entry& entry = system.entries[endpoint_];
            return audio_model::check_activation(entry.endpoint, entry.presence, iid);
        });
        if (SUCCEEDED(hr)) hr = rule.hr;
        // The new client is bound at activation time, so an endpoint that goes away afterwards
        // makes its calls fail with invalidation; a rule with null set answers success with no
        // client.
        if (SUCCEEDED(hr) && !rule.null) *out = static_cast<IAudioClient2*>(new AudioClient(bound_to(endpoint_)));
        return answer(*this, "Activate", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        const Rule rule = rule_for("open_property_store");
        const std::string arguments = "access=" + std::to_string(access);
        if (store == nullptr) return answer(*this, "OpenPropertyStore", arguments, E_POINTER, rule);
        // The model checks the access mode before the rule; on any failure, or a rule with null
        // set, the store pointer is written as null.
        HRESULT hr = audio_model::check_property_access(access);
        if (SUCCEEDED(hr)) hr = rule.hr;
        *store = SUCCEEDED(hr) && !rule.null ? new PropertyStore(endpoint_) : nullptr;
        return answer(*this, "OpenPropertyStore", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        const Rule rule = rule_for("get_id");
        if (id == nullptr) return answer(*this, "GetId", "", E_POINTER, rule);
        // The id is read whatever the rule says; only whether it is handed out, and the code, come
        // from the rule.
        const auto text = with_system([&](System& system) { return system.entries[endpoint_].endpoint.id; });
        *id = rule.hands_out() ? string_block("id", wide_of(text)) : nullptr;
        return answer(*this, "GetId", "", rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        const Rule rule = rule_for("get_state");
        if (state == nullptr) return answer(*this, "GetState", "", E_POINTER, rule);
        *state = with_system([&](System& system) {
            const Entry& entry = system.entries[endpoint_];
            return audio_model::current_state(entry.endpoint, entry.presence);
        });
        return answer(*this, "GetState", "state=" + std::to_string(*state), rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override {
        const Rule rule = rule_for("get_data_flow");
        if (flow == nullptr) return answer(*this, "GetDataFlow", "", E_POINTER, rule);
        *flow = with_system([&](System& system) { return system.entries[endpoint_].endpoint.flow; });
        return answer(*this, "GetDataFlow", "flow=" + std::to_string(*flow), rule.hr, rule);
    }

private:
    std::size_t endpoint_;
};

class Collection final : public IMMDeviceCollection, private Counted {
public:
    // The indexes are a snapshot taken at enumeration; entries listed later do not appear here.
    explicit Collection(std::vector<std::size_t> endpoints) : Counted("collection"), endpoints_(std::move(endpoints)) {}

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
        // The model checks the index against the snapshot's size before it is used to pick an
        // entry.
        HRESULT hr = audio_model::check_collection_index(endpoints_.size(), index);
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr) && !rule.null) *device = new Device(endpoints_[index]);
        return answer(*this, "Item", arguments, hr, rule);
    }

private:
    std::vector<std::size_t> endpoints_;
};

class Enumerator final : public IMMDeviceEnumerator, private Counted {
public:
    Enumerator() : Counted("enumerator") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out, {&IID_IUnknown, &published::IID_IMMDeviceEnumerator},
                     static_cast<IMMDeviceEnumerator*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        const Rule rule = rule_for("enum_endpoints");
        const std::string arguments = "flow=" + std::to_string(flow) + " mask=" + hr_text(static_cast<HRESULT>(mask));
        if (devices == nullptr) return answer(*this, "EnumAudioEndpoints", arguments, E_POINTER, rule);
        *devices = nullptr;
        HRESULT hr = audio_model::check_listing(flow, mask);
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr) && !rule.null) {
            // Indexes are collected in the order of the system's entries, under the system's lock.
            std::vector<std::size_t> listed = with_system([&](System& system) {
                std::vector<std::size_t> indexes;
                for (std::size_t i = 0; i < system.entries.size(); ++i)
                    if (audio_model::listed(system.entries[i].endpoint, system.entries[i].presence, flow, mask))
                        indexes.push_back(i);
                return indexes;
            });
            *devices = new Collection(std::move(listed));
        }
        return answer(*this, "EnumAudioEndpoints", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
        const Rule rule = rule_for("get_default");
        const std::string arguments = "flow=" + std::to_string(flow) + " role=" + std::to_string(role);
        if (device == nullptr) return answer(*this, "GetDefaultAudioEndpoint", arguments, E_POINTER, rule);
        *device = nullptr;
        HRESULT hr = audio_model::check_default_request(flow, role);
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr)) {
            // The first entry the model calls default for this flow and role wins.
            const auto found = with_system([&](System& system) -> std::optional<std::size_t> {
                for (std::size_t i = 0; i < system.entries.size(); ++i)
                    if (audio_model::is_default(system.entries[i].endpoint, system.entries[i].presence, flow, role))
                        return i;
                return std::nullopt;
            });
            // NO_DEFAULT is reported only after the model's request check and the rule have both
            // succeeded.
            if (!found) hr = audio_model::NO_DEFAULT;
            else if (!rule.null) *device = new Device(*found);
            // A capture default that was found is recorded with its role even when the rule's null
            // setting hands out no device; render requests are never recorded.
            if (found && flow == eCapture) asked_default(*found, role);
        }
        return answer(*this, "GetDefaultAudioEndpoint", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        const Rule rule = rule_for("get_device");
        const std::string arguments = "id=" + units_text(id);
        if (device == nullptr) return answer(*this, "GetDevice", arguments, E_POINTER, rule);
        *device = nullptr;
        const auto found = with_system([&](System& system) {
            auto index = find_endpoint(system, units_of(id));
            // The opened entry is recorded under the same lock as the lookup, and only when the
            // rule hands the device out.
            if (index && rule.hands_out()) system.opened = index;
            return index;
        });
        HRESULT hr = rule.hr;
        // An unknown id with a succeeding rule answers UNKNOWN_ID; a found id with a rule that
        // hands out gets a new device.
        if (!found && SUCCEEDED(hr))
            hr = audio_model::UNKNOWN_ID;
        else if (rule.hands_out())
            *device = new Device(*found);
        return answer(*this, "GetDevice", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const Rule rule = rule_for("register_endpoint");
        if (client == nullptr)
            return answer(*this, "RegisterEndpointNotificationCallback", "client=null", E_POINTER, rule);
        // Endpoint notification clients are registered regardless of any endpoint's presence; a
        // failing rule leaves the client unregistered and traced as "refused".
        const std::string name = SUCCEEDED(rule.hr) ? register_endpoint_client(client) : "refused";
        return answer(*this, "RegisterEndpointNotificationCallback", "client=" + name, rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const Rule rule = rule_for("unregister_endpoint");
        const std::string name = unregister_endpoint_client(client);
        // The client is removed before the rule is consulted; an unknown client gets the model's
        // unknown-client code.
        const HRESULT hr = name.empty() ? audio_model::unknown_client(audio_model::ClientKind::Endpoint) : rule.hr;
        return answer(*this, "UnregisterEndpointNotificationCallback",
                      "client=" + (name.empty() ? std::string("unknown") : name), hr, rule);
    }
};

} // namespace

// Entry point of the object graph: every other object here is reached from this enumerator.
IMMDeviceEnumerator* new_enumerator() { return new Enumerator; }

} // namespace audio_server
