// The Windows Runtime's capture effects manager (Windows.Media.Effects): the
// class's factory, the managers it creates through the audio model, their
// change event, and the lists of effects they hand out.
#include "state.hpp"

#include "ids.hpp"

#include <algorithm>
#include <stdexcept>

namespace sim::detail {
namespace {

using namespace audio_model::winrt;

// Each object made here is owned by the shared state's objects list, which keeps the allocation;
// the returned raw pointer stays valid as long as that list holds it.
template <class T, class... Args>
T* make_object(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    state().objects.push_back(std::move(object));
    return raw;
}

// Gives the name used in trace text: "null" for no object, and "ptr" for an object that does not
// derive from Object, such as an application's handler.
std::string name_of(const IUnknown* object) {
    if (!object) return "null";
    const auto* own = dynamic_cast<const Object*>(object);
    return own ? own->name() : "ptr";
}

// IUnknown and IInspectable of a runtime object with one interface of its
// own (besides IAgileObject, which every object of the class answers: the
// class is agile).
template <class Interface>
class RuntimeObject : public Interface, public Object {
public:
    // next_name(kind) gives the instance name that traces print and that remove_handler uses to
    // match registrations to their manager.
    RuntimeObject(std::string_view kind, std::u16string_view class_name, const IID& iid)
        : Object(next_name(kind), true), class_name_(class_name), iid_(iid) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        // The array holds one IID, allocated with co_task_alloc, so the caller frees it. It
        // reports only the class's own interface, not IUnknown, IInspectable or IAgileObject.
        SIM_GUARD;
        HRESULT hr = E_POINTER;
        if (count && iids) {
            *iids = static_cast<IID*>(co_task_alloc(sizeof(IID), "iids"));
            **iids = iid_;
            *count = 1;
            hr = S_OK;
        }
        this->trace("IInspectable::GetIids", "", hr);
        return hr;
    }
    // The class name is handed out as a new runtime string, which the caller owns.
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* class_name) override {
        SIM_GUARD;
        HRESULT hr = E_POINTER;
        if (class_name) {
            *class_name = new_runtime_string(class_name_);
            hr = S_OK;
        }
        this->trace("IInspectable::GetRuntimeClassName",
                    "-> " + (class_name && *class_name ? runtime_string_name(*class_name) : std::string("null")), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        SIM_GUARD;
        if (level) *level = BaseTrust;
        const HRESULT hr = level ? S_OK : E_POINTER;
        this->trace("IInspectable::GetTrustLevel", "", hr);
        return hr;
    }

protected:
    // All four accepted IIDs map to the same Interface pointer. This works because the one
    // interface derives from IInspectable, and IAgileObject needs no methods beyond IUnknown's.
    void* interface_for(REFIID iid) override {
        const bool answered = iid == ids::IID_IUnknown || iid == winrt_ids::IID_IInspectable ||
                              iid == winrt_ids::IID_IAgileObject || iid == iid_;
        return answered ? static_cast<Interface*>(this) : nullptr;
    }

private:
    std::u16string class_name_;
    IID iid_;
};

// Widens byte by byte, with no decoding, so it is correct only for ASCII text such as the class
// names.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class AudioEffect final : public RuntimeObject<IAudioEffect> {
public:
    explicit AudioEffect(std::int32_t type)
        : RuntimeObject("audioeffect", wide(winrt_ids::CLASS_AudioEffect), winrt_ids::IID_IAudioEffect),
          type_(type) {}

    HRESULT STDMETHODCALLTYPE get_AudioEffectType(AudioEffectType* value) override {
        SIM_GUARD;
        const HRESULT hr = get_type(value);
        trace("IAudioEffect::get_AudioEffectType", "-> " + (value && SUCCEEDED(hr) ? std::to_string(type_) : "null"),
              hr);
        return hr;
    }

private:
    // Each accessor here follows the same order. It takes the next injection for its call first,
    // so even a call that fails with E_POINTER uses one up. It then checks pointers, lets a
    // scripted result replace the work, and finally returns worked_result.
    HRESULT get_type(AudioEffectType* value) const {
        auto injected = next_injection(Call::GetAudioEffectType);
        if (!value) return E_POINTER;
        if (auto hr = replaced_result(injected)) return *hr;
        *value = static_cast<AudioEffectType>(type_);
        return worked_result(injected);
    }

    std::int32_t type_;
};

// IVectorView<AudioEffect>: the list as it was when it was handed out. The
// view holds its items and hands out the item itself with a new reference,
// as the model says (check_view_index); it lets them go with its last reference.
class VectorView final : public RuntimeObject<IVectorView_AudioEffect> {
public:
    // The types are copied into new AudioEffect objects now. Later changes to the endpoint's chain
    // do not alter a view already handed out.
    explicit VectorView(const std::vector<std::int32_t>& types)
        : RuntimeObject("vectorview", u"Windows.Foundation.Collections.IVectorView`1<Windows.Media.Effects.AudioEffect>",
                        winrt_ids::IID_IVectorView_AudioEffect) {
        for (const std::int32_t type : types) items_.push_back(make_object<AudioEffect>(type));
    }

    // Each item holds one reference owned by the view. It is dropped only when the view's own
    // count reaches zero. std::exchange empties items_ first, so the list is cleared before any
    // item is released.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = release();
        if (count == 0)
            for (IAudioEffect* item : std::exchange(items_, {})) item->Release();
        return count;
    }

    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IAudioEffect** item) override {
        SIM_GUARD;
        const HRESULT hr = get_at(index, item);
        trace("IVectorView<AudioEffect>::GetAt", std::to_string(index) + " -> " + name_of(item ? *item : nullptr), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        SIM_GUARD;
        const HRESULT hr = get_size(size);
        trace("IVectorView<AudioEffect>::get_Size", "-> " + (size && SUCCEEDED(hr) ? std::to_string(*size) : "null"),
              hr);
        return hr;
    }
    // An item is found by identity: one of this view's.
    HRESULT STDMETHODCALLTYPE IndexOf(IAudioEffect* value, UINT32* index, boolean* found) override {
        SIM_GUARD;
        const HRESULT hr = index_of(value, index, found);
        trace("IVectorView<AudioEffect>::IndexOf", name_of(value), hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, IAudioEffect** items, UINT32* actual) override {
        SIM_GUARD;
        const HRESULT hr = get_many(start, capacity, items, actual);
        trace("IVectorView<AudioEffect>::GetMany",
              "start=" + std::to_string(start) + " capacity=" + std::to_string(capacity) + " -> " +
                  (actual ? std::to_string(*actual) : "null"),
              hr);
        return hr;
    }

private:
    // *item is nulled before the injection and bounds checks, so every failure after the pointer
    // check leaves the caller holding no object.
    HRESULT get_at(UINT32 index, IAudioEffect** item) {
        auto injected = next_injection(Call::VectorGetAt);
        if (!item) return E_POINTER;
        *item = nullptr;
        if (auto hr = replaced_result(injected)) return *hr;
        if (const HRESULT hr = audio_model::check_view_index(items_.size(), index); FAILED(hr)) return hr;
        *item = item_at(index);
        return worked_result(injected);
    }

    HRESULT get_size(UINT32* size) const {
        auto injected = next_injection(Call::VectorGetSize);
        if (!size) return E_POINTER;
        if (auto hr = replaced_result(injected)) return *hr;
        *size = static_cast<UINT32>(items_.size());
        return worked_result(injected);
    }

    // A value that is not in the view gives found = false and index 0, and the call still
    // succeeds.
    HRESULT index_of(const IAudioEffect* value, UINT32* index, boolean* found) const {
        auto injected = next_injection(Call::VectorIndexOf);
        if (!index || !found) return E_POINTER;
        if (auto hr = replaced_result(injected)) return *hr;
        const auto it = std::find(items_.begin(), items_.end(), value);
        *found = it != items_.end();
        *index = *found ? static_cast<UINT32>(it - items_.begin()) : 0;
        return worked_result(injected);
    }

    // From `start` on, as many as fit; `start` at the end gives none, beyond it E_BOUNDS.
    HRESULT get_many(UINT32 start, UINT32 capacity, IAudioEffect** items, UINT32* actual) {
        auto injected = next_injection(Call::VectorGetMany);
        if (!actual || (!items && capacity > 0)) return E_POINTER;
        *actual = 0;
        if (auto hr = replaced_result(injected)) return *hr;
        if (start > items_.size()) return audio_model::OUT_OF_BOUNDS;
        const auto count = std::min<std::size_t>(capacity, items_.size() - start);
        // Each item written is AddRef'd through item_at, so the caller must release every one of
        // the *actual items.
        for (std::size_t i = 0; i < count; ++i) items[i] = item_at(static_cast<UINT32>(start + i));
        *actual = static_cast<UINT32>(count);
        return worked_result(injected);
    }

    // The AddRef comes before the return, so the caller gets its own reference. The view keeps its
    // own reference as well.
    IAudioEffect* item_at(UINT32 index) {
        items_[index]->AddRef();
        return items_[index];
    }

    std::vector<IAudioEffect*> items_;
};

// The handler is the application's object, made from its own declaration of
// the delegate: the same vtable slots, but not a C++ type derived from the
// instruments' declaration. The sim calls it through those slots as the
// platform does, without the sanitizer's check of the C++ type.
IUnknown* unknown_of(IAudioCaptureEffectsChangedHandler* handler) { return reinterpret_cast<IUnknown*>(handler); }

__attribute__((no_sanitize("vptr"))) void invoke(IAudioCaptureEffectsChangedHandler* handler,
                                                 IAudioCaptureEffectsManager* sender) {
    // The handler gets the manager as sender and a null second argument.
    handler->Invoke(sender, nullptr);
}

// Invokes every handler added for the endpoint once, from the calling sim thread.
void call_chain_handlers(const EndpointRef& endpoint, int generation) {
    call_registered(&State::chain_registrations, endpoint, generation,
                    [](const ChainRegistration& r) { invoke(r.handler, r.sender); });
}

class CaptureManager final : public RuntimeObject<IAudioCaptureEffectsManager> {
public:
    // binding_ is taken from the endpoint's presence when the manager is made. check later passes
    // it, together with the current presence, to the model, which decides whether the manager may
    // still be used.
    CaptureManager(EndpointRef endpoint, std::int32_t category, std::int32_t mode)
        : RuntimeObject("capturemanager", wide(winrt_ids::CLASS_AudioCaptureEffectsManager),
                        winrt_ids::IID_IAudioCaptureEffectsManager),
          endpoint_(std::move(endpoint)), binding_(audio_model::bind(endpoint_->presence)), category_(category),
          mode_(mode) {}

    HRESULT STDMETHODCALLTYPE add_AudioCaptureEffectsChanged(IAudioCaptureEffectsChangedHandler* handler,
                                                             EventRegistrationToken* token) override {
        SIM_GUARD;
        const HRESULT hr = add_handler(handler, token);
        trace("IAudioCaptureEffectsManager::add_AudioCaptureEffectsChanged",
              "handler=" + pointer_text(handler) + " -> " +
                  (token && SUCCEEDED(hr) ? "token=" + std::to_string(token->value) : std::string("null")),
              hr);
        return hr;
    }

    // An unknown token changes nothing and succeeds, as removing a handler
    // that an event does not hold does on the platform.
    HRESULT STDMETHODCALLTYPE remove_AudioCaptureEffectsChanged(EventRegistrationToken token) override {
        // remove_handler runs before SIM_GUARD because it takes state_mutex itself and may wait on
        // state_changed while holding that lock.
        const HRESULT hr = remove_handler(token);
        SIM_GUARD;
        trace("IAudioCaptureEffectsManager::remove_AudioCaptureEffectsChanged",
              "token=" + std::to_string(token.value), hr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetAudioCaptureEffects(IVectorView_AudioEffect** effects) override {
        SIM_GUARD;
        const HRESULT hr = get_effects(effects);
        trace("IAudioCaptureEffectsManager::GetAudioCaptureEffects",
              "-> " + name_of(effects ? *effects : nullptr), hr);
        return hr;
    }

private:
    // Both add_handler and get_effects pass through this model check after the pointer and
    // injection steps.
    HRESULT check(audio_model::ManagerCall call) const {
        return audio_model::check_manager_call(endpoint_->endpoint, endpoint_->presence, binding_, call);
    }

    HRESULT add_handler(IAudioCaptureEffectsChangedHandler* handler, EventRegistrationToken* token) {
        auto injected = next_injection(Call::AddChainHandler);
        if (!handler || !token) return E_POINTER;
        if (auto hr = replaced_result(injected)) return *hr;
        if (const HRESULT hr = check(audio_model::ManagerCall::AddHandler); FAILED(hr)) return hr;
        // The registration keeps its own reference to the handler. remove_handler gives it back
        // through release_after_removal.
        unknown_of(handler)->AddRef();
        // last_token lives in the shared state, so tokens increase by one for every handler added,
        // across all managers and endpoints.
        token->value = ++state().last_token;
        state().chain_registrations.push_back(std::make_shared<ChainRegistration>(
            ChainRegistration{name(), endpoint_, this, handler, token->value, 0}));
        // Each successful add schedules its own scripted change. Adding two handlers therefore
        // applies the change twice and runs two rounds of handler calls.
        schedule_change();
        return worked_result(injected);
    }

    HRESULT remove_handler(EventRegistrationToken token) {
        std::unique_lock lock(state_mutex());
        auto injected = next_injection(Call::RemoveChainHandler);
        if (auto hr = replaced_result(injected)) return *hr;
        auto& list = state().chain_registrations;
        // A match needs both this manager's name and the token, so a token issued by another
        // manager removes nothing here.
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& r) { return r->manager == name() && r->token == token.value; });
        // An unknown token still takes its injection and returns the worked result.
        if (it == list.end()) return worked_result(injected);
        auto registration = *it;
        list.erase(it);
        // Off the sim thread, this waits until no call to this registration is running, so the
        // handler is not in use when its reference is handed back. On the sim thread the wait is
        // skipped, because that thread is the one that calls handlers.
        if (!on_sim_thread()) state_changed().wait(lock, [&] { return registration->in_flight == 0; });
        // release_after_removal receives both a final invocation of the handler and the Release
        // that balances add_handler's AddRef.
        release_after_removal([registration] { invoke(registration->handler, registration->sender); },
                              [registration] { unknown_of(registration->handler)->Release(); });
        return worked_result(injected);
    }

    HRESULT get_effects(IVectorView_AudioEffect** effects) {
        auto injected = next_injection(Call::GetAudioCaptureEffects);
        if (!effects) return E_POINTER;
        *effects = nullptr;
        if (auto hr = replaced_result(injected)) return *hr;
        if (const HRESULT hr = check(audio_model::ManagerCall::GetEffects); FAILED(hr)) return hr;
        *effects = make_object<VectorView>(audio_model::chain_effects_of(endpoint_->endpoint, category_, mode_));
        return worked_result(injected);
    }

    // The scripted change, chain_change.delay after each handler added.
    void schedule_change() {
        // An endpoint without a scripted chain_change schedules nothing.
        const auto& change = endpoint_->endpoint.chain_change;
        if (!change) return;
        // The task copies the endpoint reference and the current generation. The sleep runs
        // outside the guard, so other calls go on during the delay.
        run_on_sim_thread([endpoint = endpoint_, delay = change->delay, generation = state().generation] {
            std::this_thread::sleep_for(delay);
            {
                SIM_GUARD;
                auto& changed = endpoint->endpoint;
                // A generation that has moved on, or a chain_change removed during the delay, ends
                // the task without applying anything or calling handlers.
                if (generation != state().generation || !changed.chain_change) return;
                audio_model::apply(*changed.chain_change, changed);
            }
            // Handlers are called after the guard's scope ends, so the application's code does not
            // run inside it.
            call_chain_handlers(endpoint, generation);
        });
    }

    EndpointRef endpoint_;
    audio_model::Binding binding_;
    std::int32_t category_;
    std::int32_t mode_;
};

// Device ID, category and mode as the class takes them (the model decides).
HRESULT create_capture_manager(std::u16string_view device_id, std::int32_t category, std::int32_t mode,
                               IAudioCaptureEffectsManager** manager) {
    // The checks run in a fixed order: injection, null output, replaced result, the model's
    // category and mode check, then mapping the device ID to a known endpoint, then the model's
    // device check. Only after all of them is a manager made.
    auto injected = next_injection(Call::CreateCaptureEffectsManager);
    if (!manager) return E_POINTER;
    *manager = nullptr;
    if (auto hr = replaced_result(injected)) return *hr;
    if (const HRESULT hr = audio_model::check_chain_request(category, mode); FAILED(hr)) return hr;
    // An ID that the model cannot map, or that maps to no simulated endpoint, gives UNKNOWN_ID.
    const auto id = audio_model::endpoint_of_device_interface(device_id);
    EndpointRef endpoint = id ? find_endpoint(*id) : nullptr;
    if (!endpoint) return audio_model::UNKNOWN_ID;
    if (const HRESULT hr = audio_model::check_chain_device(endpoint->endpoint, endpoint->presence); FAILED(hr))
        return hr;
    *manager = make_object<CaptureManager>(endpoint, category, mode);
    return worked_result(injected);
}

class Factory final : public RuntimeObject<IAudioEffectsManagerStatics> {
public:
    Factory()
        : RuntimeObject("factory", wide(winrt_ids::CLASS_AudioEffectsManager),
                        winrt_ids::IID_IAudioEffectsManagerStatics) {}

    // The render managers are not simulated. Both render methods null the output and return
    // E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManager(HSTRING, std::int32_t, IInspectable** manager) override {
        return render("CreateAudioRenderEffectsManager", manager);
    }
    HRESULT STDMETHODCALLTYPE CreateAudioRenderEffectsManagerWithMode(HSTRING, std::int32_t, AudioProcessing,
                                                                      IInspectable** manager) override {
        return render("CreateAudioRenderEffectsManagerWithMode", manager);
    }
    HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManager(HSTRING device_id, MediaCategory category,
                                                               IAudioCaptureEffectsManager** manager) override {
        // The form without a mode passes AudioProcessing::Default, so both creation paths share
        // one route through capture.
        return capture("CreateAudioCaptureEffectsManager", device_id, category, AudioProcessing::Default, manager);
    }
    HRESULT STDMETHODCALLTYPE CreateAudioCaptureEffectsManagerWithMode(HSTRING device_id, MediaCategory category,
                                                                       AudioProcessing mode,
                                                                       IAudioCaptureEffectsManager** manager) override {
        return capture("CreateAudioCaptureEffectsManagerWithMode", device_id, category, mode, manager);
    }

private:
    HRESULT capture(const std::string& method, HSTRING device_id, MediaCategory category, AudioProcessing mode,
                    IAudioCaptureEffectsManager** manager) {
        SIM_GUARD;
        const std::string call = "IAudioEffectsManagerStatics::" + method;
        const auto category_number = static_cast<std::int32_t>(category);
        const auto mode_number = static_cast<std::int32_t>(mode);
        // The HSTRING is converted once. The text is used both to look up the endpoint and in the
        // trace, which prints null when no string was given.
        const std::u16string device = runtime_string_text(device_id, call);
        const HRESULT hr = create_capture_manager(device, category_number, mode_number, manager);
        trace(call,
              "device=" + (device_id ? quoted(device) : std::string("null")) +
                  " category=" + std::to_string(category_number) + " mode=" + std::to_string(mode_number) +
                  " -> " + name_of(manager ? *manager : nullptr),
              hr);
        return hr;
    }

    HRESULT render(const std::string& method, IInspectable** manager) {
        SIM_GUARD;
        if (manager) *manager = nullptr;
        trace("IAudioEffectsManagerStatics::" + method, "", E_NOTIMPL);
        return E_NOTIMPL;
    }
};

// This is used by the test-facing functions below, which report an unknown ID as an exception
// rather than as an HRESULT.
EndpointRef endpoint_or_throw(std::u16string_view id) {
    EndpointRef endpoint = find_endpoint(id);
    if (!endpoint) throw std::invalid_argument("no such simulated endpoint: " + utf16_to_utf8(id));
    return endpoint;
}

} // namespace

// The factory is owned by the shared objects list, like every object that make_object creates.
IAudioEffectsManagerStatics* new_chain_factory() { return make_object<Factory>(); }

void notify_chain_handlers(const EndpointRef& endpoint, int count) {
    // Each of the count rounds calls every handler registered for the endpoint, on the sim thread.
    // A state reset that changes the generation in between stops later rounds from reaching
    // handlers registered afterwards.
    run_on_sim_thread([endpoint, count, generation = state().generation] {
        for (int i = 0; i < count; ++i) call_chain_handlers(endpoint, generation);
    });
}

} // namespace sim::detail

namespace sim {

using namespace detail;

// The edit runs under the guard on the endpoint's live model. When notify is set, one round of
// handler calls is queued afterwards.
void change_chain(std::u16string_view id, const std::function<void(audio_model::Endpoint&)>& edit, bool notify) {
    SIM_GUARD;
    EndpointRef endpoint = endpoint_or_throw(id);
    edit(endpoint->endpoint);
    if (notify) notify_chain_handlers(endpoint, 1);
}

void notify_chain_changed(std::u16string_view id, int count) {
    SIM_GUARD;
    notify_chain_handlers(endpoint_or_throw(id), count);
}

// The count covers the registrations of every manager on every endpoint, not of one manager.
int chain_handlers() {
    SIM_GUARD;
    return static_cast<int>(state().chain_registrations.size());
}

} // namespace sim
