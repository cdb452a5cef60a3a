/*
 * Serves the runtime class named by CLASS_AudioEffectsManager. get_activation_factory checks the
 * class name and hands out a Factory. The Factory's two capture methods share create, which asks
 * the audio model to approve the category and mode, finds the endpoint entry for the device ID,
 * and makes a CaptureManager bound to that entry. The manager's GetAudioCaptureEffects asks the
 * model for the effect types of its endpoint, category, mode and current stage, and wraps them in
 * a new EffectView that owns one Effect per type. Each served method reads its scenario rule by
 * name first, lets the rule's HRESULT replace a success, and returns through answer.
 */
#include "chain_objects.hpp"

#include "calls.hpp"
#include "error_info.hpp"
#include "notifications.hpp"

#include <audio_model/published_winrt.hpp>


#include <cstdint>
#include <string>
#include <vector>

namespace audio_server {
namespace {

namespace winrt = audio_model::winrt;
namespace published_winrt = audio_model::published_winrt;
using published::IID_IUnknown;
using published_winrt::IID_IAgileObject;
using published_winrt::IID_IInspectable;

// The text of a string of the runtime, read with the entry point of the
// caller's combase (loaded, since the caller's RoGetActivationFactory led here).
std::u16string text_of(HSTRING string) {
    using RawBuffer = PCWSTR(WINAPI*)(HSTRING, UINT32*);
    // Looked up once, on the first call, and kept for the life of the process, so a failed lookup
    // stays failed. GetModuleHandleW does not load anything, so the lookup depends on combase
    // already being in the process.
    static const auto raw_buffer = reinterpret_cast<RawBuffer>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"combase.dll"), "WindowsGetStringRawBuffer")));
    if (raw_buffer == nullptr) {
        trace("problem WindowsGetStringRawBuffer not found");
        return {};
    }
    // Exactly `length` units are copied one by one, so the result never depends on a terminating
    // null.
    UINT32 length = 0;
    const PCWSTR text = raw_buffer(string, &length);
    std::u16string units;
    for (UINT32 i = 0; i < length; ++i) units.push_back(static_cast<char16_t>(text[i]));
    return units;
}

std::string units_of_text(const std::u16string& text) { return units_text(wide_of(text).c_str()); }

// The IInspectable methods, which the tool never calls.
#define AUDIO_SERVER_INSPECTABLE_UNEXPECTED                                                                  \
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return unexpected_call(*this, "GetIids"); } \
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override {                                       \
        return unexpected_call(*this, "GetRuntimeClassName");                                                \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return unexpected_call(*this, "GetTrustLevel"); }

// One item of a chain view, holding only the effect type it was made with. Counted names the
// objects chain_effect1, chain_effect2 and so on, numbering them across all views.
class Effect final : public winrt::IAudioEffect, private Counted {
public:
    // Counted starts the count at one, and the EffectView that creates the item holds that
    // reference.
    explicit Effect(std::int32_t type) : Counted("chain_effect"), type_(type) {}
    using Counted::name;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // All four IIDs are answered with the same IAudioEffect pointer. Any other IID gets
        // E_NOINTERFACE.
        return query(iid, out, {&IID_IUnknown, &IID_IInspectable, &IID_IAgileObject, &published_winrt::IID_IAudioEffect},
                     static_cast<winrt::IAudioEffect*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    AUDIO_SERVER_INSPECTABLE_UNEXPECTED

    HRESULT STDMETHODCALLTYPE get_AudioEffectType(winrt::AudioEffectType* type) override {
        const Rule rule = rule_for("get_effect_type");
        if (type == nullptr) return answer(*this, "get_AudioEffectType", "", E_POINTER, rule);
        *type = static_cast<winrt::AudioEffectType>(type_);
        // The type is written before the rule's code is returned, so a failing rule still leaves a
        // value in the out parameter.
        return answer(*this, "get_AudioEffectType", "type=" + std::to_string(type_), rule.hr, rule);
    }

private:
    std::int32_t type_;
};

// A snapshot of the chain's list: it holds a reference on each of its items
// and gives them back when its own last reference goes; GetAt hands out the
// item itself, as the model says (check_view_index).
class EffectView final : public winrt::IVectorView_AudioEffect, private Counted {
public:
    // Makes one new Effect per type, in order, so duplicate types become separate items. The view
    // holds the initial reference of each item.
    explicit EffectView(const std::vector<std::int32_t>& types) : Counted("chain_view") {
        for (const std::int32_t type : types) items_.push_back(new Effect(type));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out,
                     {&IID_IUnknown, &IID_IInspectable, &IID_IAgileObject, &published_winrt::IID_IVectorView_AudioEffect},
                     static_cast<winrt::IVectorView_AudioEffect*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override {
        // Only when the view's own count reaches zero does it give back the item references it
        // made. Items that the tool got from GetAt keep the extra references GetAt gave them.
        const ULONG count = release();
        if (count == 0)
            for (Effect* item : items_) item->Release();
        return count;
    }
    AUDIO_SERVER_INSPECTABLE_UNEXPECTED

    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, winrt::IAudioEffect** item) override {
        const Rule rule = rule_for("get_at");
        std::string arguments = "index=" + std::to_string(index);
        if (item == nullptr) return answer(*this, "GetAt", arguments, E_POINTER, rule);
        *item = nullptr;
        // The model decides what an index at or past the end returns. Only an index the model
        // accepts, combined with a successful rule that is not `null`, hands out an item. For
        // example, with two items, GetAt(2) returns the model's error and leaves *item null.
        HRESULT hr = audio_model::check_view_index(items_.size(), index);
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr) && !rule.null) {
            // The caller gets its own reference, and the view keeps the one it made.
            items_[index]->AddRef();
            *item = items_[index];
            arguments += " item=" + items_[index]->name();
        }
        return answer(*this, "GetAt", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        const Rule rule = rule_for("get_size");
        if (size == nullptr) return answer(*this, "get_Size", "", E_POINTER, rule);
        *size = rule.count.value_or(static_cast<UINT32>(items_.size()));
        return answer(*this, "get_Size", "size=" + std::to_string(*size), rule.hr, rule);
    }
    HRESULT STDMETHODCALLTYPE IndexOf(winrt::IAudioEffect*, UINT32*, boolean*) override {
        return unexpected_call(*this, "IndexOf");
    }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, winrt::IAudioEffect**, UINT32*) override {
        return unexpected_call(*this, "GetMany");
    }

private:
    std::vector<Effect*> items_;
};

// Bound for its whole life to one endpoint entry, with the category and mode fixed at creation.
// Every served call asks the model, through check, whether the endpoint's present state allows it.
class CaptureManager final : public winrt::IAudioCaptureEffectsManager, private Counted {
public:
    CaptureManager(Bound endpoint, std::int32_t category, std::int32_t mode)
        : Counted("chain_manager"), endpoint_(endpoint), category_(category), mode_(mode) {}
    using Counted::name;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query(iid, out,
                     {&IID_IUnknown, &IID_IInspectable, &IID_IAgileObject,
                      &published_winrt::IID_IAudioCaptureEffectsManager},
                     static_cast<winrt::IAudioCaptureEffectsManager*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    AUDIO_SERVER_INSPECTABLE_UNEXPECTED

    HRESULT STDMETHODCALLTYPE add_AudioCaptureEffectsChanged(winrt::IAudioCaptureEffectsChangedHandler* handler,
                                                             EventRegistrationToken* token) override {
        const Rule rule = rule_for("add_handler");
        // Either null pointer fails the call with E_POINTER, and nothing is registered.
        if (handler == nullptr || token == nullptr)
            return answer(*this, "add_AudioCaptureEffectsChanged", "handler=" + pointer_text(handler), E_POINTER, rule);
        token->value = 0;
        // The model is asked first and the rule second. Only when both succeed is the handler
        // registered, and only then does it take a reference. A refused add leaves the token at 0.
        HRESULT hr = check(audio_model::ManagerCall::AddHandler);
        if (SUCCEEDED(hr)) hr = rule.hr;
        std::string arguments = "handler=refused";
        if (SUCCEEDED(hr)) {
            const AddedHandler added = add_chain_handler(handler, this, endpoint_.endpoint);
            token->value = added.token;
            arguments = "handler=" + added.name + " token=" + std::to_string(added.token);
        }
        return answer(*this, "add_AudioCaptureEffectsChanged", arguments, hr, rule);
    }
    HRESULT STDMETHODCALLTYPE remove_AudioCaptureEffectsChanged(EventRegistrationToken token) override {
        const Rule rule = rule_for("remove_handler");
        // The handler is removed before the model is asked, so a failing remove still unregisters
        // it. An unknown token yields an empty name, which the trace shows as "unknown".
        const std::string name = remove_chain_handler(token.value);
        HRESULT hr = check(audio_model::ManagerCall::RemoveHandler);
        if (SUCCEEDED(hr)) hr = rule.hr;
        return answer(*this, "remove_AudioCaptureEffectsChanged",
                      "token=" + std::to_string(token.value) + " handler=" + (name.empty() ? "unknown" : name), hr,
                      rule);
    }
    HRESULT STDMETHODCALLTYPE GetAudioCaptureEffects(winrt::IVectorView_AudioEffect** effects) override {
        const Rule rule = rule_for("get_capture_effects");
        // The stage is read once, so the effect list and the trace line both use the same stage
        // even if a step changes it during the call.
        const int stage = current_stage();
        std::string arguments = "category=" + std::to_string(category_) + " mode=" + std::to_string(mode_) +
                                " stage=" + std::to_string(stage);
        if (effects == nullptr) return answer(*this, "GetAudioCaptureEffects", arguments, E_POINTER, rule);
        *effects = nullptr;
        HRESULT hr = check(audio_model::ManagerCall::GetEffects);
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr) && !rule.null) {
            const std::vector<std::int32_t> types = endpoint_.with_endpoint(
                [&](const audio_model::Endpoint& e, const audio_model::Presence&) {
                    return audio_model::chain_effects_of(e, category_, mode_, stage);
                });
            std::string listed;
            // Joins the types with commas, for example {3, 7} becomes "3,7". An empty list traces
            // "types=" and hands out a view of size 0.
            for (const std::int32_t type : types) listed += (listed.empty() ? "" : ",") + std::to_string(type);
            *effects = new EffectView(types);
            arguments += " types=" + listed;
        }
        return answer(*this, "GetAudioCaptureEffects", arguments, hr, rule);
    }

private:
    // The one check shared by add, remove and get. It passes the entry's endpoint and presence
    // together with this manager's binding.
    HRESULT check(audio_model::ManagerCall call) const {
        return endpoint_.with_endpoint([&](const audio_model::Endpoint& e, const audio_model::Presence& p) {
            return audio_model::check_manager_call(e, p, endpoint_.binding, call);
        });
    }

    Bound endpoint_;
    std::int32_t category_;
    std::int32_t mode_;
};

// The entry of the endpoint that the device interface ID names, if the class finds it.
HRESULT endpoint_of(const std::u16string& device_id, std::optional<std::size_t>& found) {
    // An ID the model cannot map gives UNKNOWN_ID. Otherwise the scan stops at the first entry the
    // ID names and returns that entry's check_chain_device result, setting `found` only on
    // success. A refused device therefore ends the search without trying later entries.
    const auto id = audio_model::endpoint_of_device_interface(device_id);
    if (!id) return audio_model::UNKNOWN_ID;
    return with_system([&](System& system) {
        for (std::size_t i = 0; i < system.entries.size(); ++i) {
            const Entry& entry = system.entries[i];
            if (!audio_model::names(entry.endpoint, entry.presence, *id)) continue;
            const HRESULT hr = audio_model::check_chain_device(entry.endpoint, entry.presence);
            if (SUCCEEDED(hr)) found = i;
            return hr;
        }
        return audio_model::UNKNOWN_ID;
    });
}

class Factory final : public winrt::IActivationFactory, public winrt::IAudioEffectsManagerStatics, private Counted {
public:
    Factory() : Counted("statics") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The statics IID is answered with the IAudioEffectsManagerStatics base and every other
        // listed IID with the IActivationFactory base. The two bases sit at different addresses,
        // so each cast picks the right table.
        if (IsEqualGUID(iid, published_winrt::IID_IAudioEffectsManagerStatics))
            return query(iid, out, {&published_winrt::IID_IAudioEffectsManagerStatics},
                         static_cast<winrt::IAudioEffectsManagerStatics*>(this));
        return query(iid, out, {&IID_IUnknown, &IID_IInspectable, &IID_IAgileObject, &published_winrt::IID_IActivationFactory},
                     static_cast<winrt::IActivationFactory*>(this));
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    AUDIO_SERVER_INSPECTABLE_UNEXPECTED

    // A class of static methods only.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override {
        return unexpected_call(*this, "ActivateInstance");
    }

    HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManager(HSTRING, std::int32_t, IInspectable**) override {
        return unexpected_call(*this, "CreateAudioRenderEffectsManager");
    }
    HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManagerWithMode(HSTRING, std::int32_t, winrt::AudioProcessing,
                                                                      IInspectable**) override {
        return unexpected_call(*this, "CreateAudioRenderEffectsManagerWithMode");
    }
    HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManager(HSTRING device_id, winrt::MediaCategory category,
                                                               winrt::IAudioCaptureEffectsManager** manager) override {
        // The plain form passes AudioProcessing::Default as the mode, so both capture methods run
        // the same create and the same rule.
        return create("CreateAudioCaptureEffectsManager", device_id, category, winrt::AudioProcessing::Default, manager);
    }
    HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManagerWithMode(
        HSTRING device_id, winrt::MediaCategory category, winrt::AudioProcessing mode,
        winrt::IAudioCaptureEffectsManager** manager) override {
        return create("CreateAudioCaptureEffectsManagerWithMode", device_id, category, mode, manager);
    }

private:
    HRESULT create(std::string_view method, HSTRING device_id, winrt::MediaCategory media_category,
                   winrt::AudioProcessing processing, winrt::IAudioCaptureEffectsManager** manager) {
        const Rule rule = rule_for("create_capture");
        const auto category = static_cast<std::int32_t>(media_category);
        const auto mode = static_cast<std::int32_t>(processing);
        // The device text is read before the null check, so even an E_POINTER answer traces the
        // device, category and mode.
        const std::u16string device = text_of(device_id);
        std::string arguments = "device=" + units_of_text(device) + " category=" + std::to_string(category) +
                                " mode=" + std::to_string(mode);
        if (manager == nullptr) return answer(*this, method, arguments, E_POINTER, rule);
        *manager = nullptr;
        std::optional<std::size_t> endpoint;
        // The order is the model's category and mode check, then the endpoint lookup, then the
        // rule. A pair the model refuses never reaches the lookup, and a failure at any stage
        // leaves *manager null.
        HRESULT hr = audio_model::check_chain_request(category, mode);
        if (SUCCEEDED(hr)) hr = endpoint_of(device, endpoint);
        if (SUCCEEDED(hr)) hr = rule.hr;
        if (SUCCEEDED(hr) && !rule.null) {
            // endpoint_of succeeded, so it set the index. The new manager carries one reference
            // for the caller.
            auto* made = new CaptureManager(bound_to(*endpoint), category, mode);
            *manager = made;
            arguments += " manager=" + made->name();
        }
        return answer(*this, method, arguments, hr, rule);
    }
};

} // namespace

// hr starts as the rule's code. A null out pointer turns it into E_POINTER and another class name
// into CLASS_E_CLASSNOTAVAILABLE. For the right class, hands_out decides whether a Factory is
// given, while hr stays the rule's.
HRESULT get_activation_factory(HSTRING class_id, winrt::IActivationFactory** factory) {
    const Rule rule = rule_for("activation_factory");
    const std::u16string name = text_of(class_id);
    HRESULT hr = rule.hr;
    if (factory == nullptr) {
        hr = E_POINTER;
    } else {
        *factory = nullptr;
        const std::string_view wanted = published_winrt::CLASS_AudioEffectsManager;
        // Each narrow char of the class name is widened to one char16_t before the comparison.
        if (name != std::u16string(wanted.begin(), wanted.end()))
            hr = CLASS_E_CLASSNOTAVAILABLE;
        else if (rule.hands_out())
            *factory = static_cast<winrt::IActivationFactory*>(new Factory);
    }
    trace("call server DllGetActivationFactory class=" + units_of_text(name) + " -> " + hr_text(hr));
    // Runs for every outcome, success included. The restricted object reports the final hr.
    set_error_info(rule.info, hr);
    return hr;
}

} // namespace audio_server
