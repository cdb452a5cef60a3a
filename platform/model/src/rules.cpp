/*
 * Decides, without any COM, how the simulated audio system answers. The check_ functions map a
 * request to its HRESULT; the state functions change an Endpoint or its Presence and return the
 * notification listeners get; the selectors pick the effect list or chain for a stream. Presence
 * counts invalidations: bind copies the count when a client is bound and check_bound compares it
 * later, so any departure after binding yields AUDCLNT_E_DEVICE_INVALIDATED even if the endpoint
 * becomes active again. Activity, listing, naming and state queries all treat a removed endpoint
 * as gone.
 */
#include <audio_model/model.hpp>

#include <audio_model/published.hpp>

#include <algorithm>
#include <cstring>

namespace audio_model {
namespace {

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Removal hides the stored state, so a removed endpoint is inactive whatever state it last had.
bool active(const Endpoint& endpoint, const Presence& presence) {
    return !presence.removed && endpoint.state == DEVICE_STATE_ACTIVE;
}

Notification state_changed(const Endpoint& endpoint, DWORD state) {
    return {.kind = Notification::Kind::StateChanged, .id = endpoint.id, .state = state};
}


// Of the lists that fit the stream and whose stage is at most `stage`, the one
// of the highest stage; at the same stage a category's own list before the
// list for every category.
template <class List, class Fits>
const List* chosen_list(const std::vector<List>& lists, int stage, Fits fits) {
    const List* chosen = nullptr;
    for (const List& list : lists) {
        // Lists above the requested stage are not yet in effect and are skipped; when nothing fits
        // the result is null.
        if (!fits(list) || list.stage > stage) continue;
        // At equal stage a category's list displaces an every-category one, never the reverse, and
        // between two of the same kind the later wins. E.g. at stage 1, a communications stream
        // with lists every@0, communications@0, every@1 picks every@0, then communications@0, then
        // every@1 for its higher stage.
        const bool better = chosen == nullptr || list.stage > chosen->stage ||
                            (list.stage == chosen->stage && (list.category || !chosen->category));
        if (better) chosen = &list;
    }
    return chosen;
}

// Keys match only when both fmtid and pid do.
bool same_key(const PROPERTYKEY& a, const PROPERTYKEY& b) { return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid; }

// The endpoint's value for one of the three facts' keys, or null for another key.
template <class E>
auto fact_of(E& endpoint, const PROPERTYKEY& key) -> decltype(&endpoint.form_factor) {
    // Serves const and non-const endpoints alike, so property_value reads and change_property
    // writes through the same lookup.
    if (same_key(key, published::PKEY_AudioEndpoint_FormFactor)) return &endpoint.form_factor;
    if (same_key(key, published::PKEY_AudioEndpoint_Disable_SysFx)) return &endpoint.disable_sysfx;
    if (same_key(key, published::PKEY_Devices_AudioDevice_RawProcessingSupported))
        return &endpoint.raw_processing_supported;
    return nullptr;
}

} // namespace

PropertyValue unsigned_value(std::uint32_t number) { return {.type = VT_UI4, .number = number}; }

// The signed number is kept as its bits: -1 is stored as 0xFFFFFFFF.
PropertyValue signed_value(std::int32_t number) {
    return {.type = VT_I4, .number = static_cast<std::uint32_t>(number)};
}

PropertyValue boolean_value(bool value) {
    // VARIANT_TRUE is -1, stored as 0xFFFF in the 16 bits VT_BOOL uses.
    return {.type = VT_BOOL, .number = static_cast<std::uint16_t>(value ? VARIANT_TRUE : VARIANT_FALSE)};
}

PropertyValue text_value(std::u16string text) { return {.type = VT_LPWSTR, .text = std::move(text)}; }

// A missing friendly name, or any key other than the name and the three facts, gives a default
// PropertyValue.
PropertyValue property_value(const Endpoint& endpoint, const PROPERTYKEY& key) {
    if (same_key(key, published::PKEY_Device_FriendlyName))
        return endpoint.name ? text_value(*endpoint.name) : PropertyValue{};
    if (const PropertyValue* fact = fact_of(endpoint, key)) return *fact;
    return {};
}

// Setting the friendly name to a non-string clears it; an unknown key changes nothing and yields
// no notification, while a known key notifies even when the value is unchanged.
std::optional<Notification> change_property(Endpoint& endpoint, const PROPERTYKEY& key, PropertyValue value) {
    if (same_key(key, published::PKEY_Device_FriendlyName)) {
        endpoint.name = value.type == VT_LPWSTR ? std::optional(std::move(value.text)) : std::nullopt;
    } else if (PropertyValue* fact = fact_of(endpoint, key)) {
        *fact = std::move(value);
    } else {
        return std::nullopt;
    }
    return Notification{.kind = Notification::Kind::PropertyChanged, .id = endpoint.id, .key = key};
}

Notification arrival(const Endpoint& endpoint) { return {.kind = Notification::Kind::Added, .id = endpoint.id}; }

bool names(const Endpoint& endpoint, const Presence& presence, std::u16string_view id) {
    return !presence.removed && endpoint.id == id;
}

// Flow must be eRender, eCapture or eAll, and the mask non-empty with no bit beyond
// DEVICE_STATEMASK_ALL (15): masks 0 and 16 give E_INVALIDARG.
HRESULT check_listing(EDataFlow flow, DWORD state_mask) {
    const bool valid_flow = flow == eRender || flow == eCapture || flow == eAll;
    const bool valid_mask = state_mask != 0 && (state_mask & ~static_cast<DWORD>(DEVICE_STATEMASK_ALL)) == 0;
    return valid_flow && valid_mask ? S_OK : E_INVALIDARG;
}

bool listed(const Endpoint& endpoint, const Presence& presence, EDataFlow flow, DWORD state_mask) {
    // eAll lists both flows, and the endpoint's state must share a bit with the mask.
    return !presence.removed && (flow == eAll || endpoint.flow == flow) && (endpoint.state & state_mask) != 0;
}

HRESULT check_default_request(EDataFlow flow, ERole role) {
    // Unlike listings, defaults refuse eAll.
    const bool valid_flow = flow == eRender || flow == eCapture;
    const bool valid_role = role == eConsole || role == eMultimedia || role == eCommunications;
    return valid_flow && valid_role ? S_OK : E_INVALIDARG;
}

bool is_default(const Endpoint& endpoint, const Presence& presence, EDataFlow flow, ERole role) {
    // Only an active endpoint is a default, whatever roles default_for still holds.
    return active(endpoint, presence) && endpoint.flow == flow && contains(endpoint.default_for, role);
}

DWORD current_state(const Endpoint& endpoint, const Presence& presence) {
    // Removed reads as DEVICE_STATE_NOTPRESENT, whatever state was stored.
    return presence.removed ? DEVICE_STATE_NOTPRESENT : endpoint.state;
}

std::optional<Notification> depart(Endpoint& endpoint, Presence& presence, Departure how) {
    // Removed and Invalidated bump the invalidation count directly, the state departures through
    // change_state; Invalidated alone sends nothing.
    switch (how) {
    case Departure::Removed:
        presence.removed = true;
        ++presence.invalidations;
        return Notification{.kind = Notification::Kind::Removed, .id = endpoint.id};
    case Departure::Disabled: return change_state(endpoint, presence, DEVICE_STATE_DISABLED);
    case Departure::NotPresent: return change_state(endpoint, presence, DEVICE_STATE_NOTPRESENT);
    case Departure::Unplugged: return change_state(endpoint, presence, DEVICE_STATE_UNPLUGGED);
    case Departure::Invalidated: ++presence.invalidations; return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Notification> change_state(Endpoint& endpoint, Presence& presence, DWORD state) {
    // Only leaving ACTIVE invalidates bound clients; moves between inactive states do not. A
    // notification is returned even when the state is unchanged.
    if (endpoint.state == DEVICE_STATE_ACTIVE && state != DEVICE_STATE_ACTIVE) ++presence.invalidations;
    endpoint.state = state;
    return state_changed(endpoint, state);
}

std::vector<Notification> defaults_gone(Endpoint& endpoint, const Presence& presence) {
    std::vector<Notification> gone;
    // An active endpoint keeps its roles; otherwise each role it held gets a DefaultChanged with
    // no default and the roles are cleared, so a second call emits nothing.
    if (active(endpoint, presence)) return gone;
    for (const ERole role : endpoint.default_for)
        gone.push_back({.kind = Notification::Kind::DefaultChanged, .flow = endpoint.flow, .role = role,
                        .no_default = true});
    endpoint.default_for.clear();
    return gone;
}

Notification move_default(const std::vector<Endpoint*>& endpoints, ERole role, Endpoint* to) {
    // Takes the role from every other capture endpoint, leaving render endpoints alone, then gives
    // it to `to` once; a null `to` leaves no capture default and the notification an empty ID.
    for (Endpoint* endpoint : endpoints)
        if (endpoint != to && endpoint->flow == eCapture) std::erase(endpoint->default_for, role);
    if (to != nullptr && !contains(to->default_for, role)) to->default_for.push_back(role);
    return {.kind = Notification::Kind::DefaultChanged,
            .id = to != nullptr ? to->id : std::u16string(),
            .flow = eCapture,
            .role = role,
            .no_default = to == nullptr};
}

// E.g. bound at 0, then the endpoint is disabled (count 1) and re-enabled: check_bound still
// answers AUDCLNT_E_DEVICE_INVALIDATED because 1 differs from 0.
Binding bind(const Presence& presence) { return Binding{presence.invalidations}; }

HRESULT check_bound(const Endpoint& endpoint, const Presence& presence, Binding binding) {
    const bool gone = !active(endpoint, presence) || presence.invalidations != binding.invalidations;
    return gone ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}

HRESULT check_activation(const Endpoint& endpoint, const Presence& presence, const IID& iid) {
    // The IID is tested first, so a foreign IID gets E_NOINTERFACE even on a gone endpoint.
    const bool audio_client =
        IsEqualGUID(iid, published::IID_IAudioClient) || IsEqualGUID(iid, published::IID_IAudioClient2);
    if (!audio_client) return E_NOINTERFACE;
    return active(endpoint, presence) ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
}

HRESULT unknown_client(ClientKind kind) {
    return kind == ClientKind::Endpoint ? static_cast<HRESULT>(0x80070490u) : E_INVALIDARG; // E_NOTFOUND
}

HRESULT check_collection_index(std::size_t count, std::uint32_t index) {
    // An index equal to the count is out of range.
    return index < count ? S_OK : E_INVALIDARG;
}

HRESULT check_property_access(DWORD access) {
    // Only the three exact values pass; any other bits, such as 0x10, are refused.
    const bool valid = access == STGM_READ || access == STGM_WRITE || access == STGM_READWRITE;
    return valid ? S_OK : E_INVALIDARG;
}

// Seven notifications, in order: the other endpoint disabled, removed and added, then named
// capture default for console, multimedia and communications, and last a friendly-name change on
// `changed`. No Endpoint is altered here.
std::vector<Notification> about_other_endpoints(std::u16string_view other, std::u16string_view changed) {
    using Kind = Notification::Kind;
    const std::u16string id(other);
    std::vector<Notification> notifications = {
        {.kind = Kind::StateChanged, .id = id, .state = DEVICE_STATE_DISABLED},
        {.kind = Kind::Removed, .id = id},
        {.kind = Kind::Added, .id = id},
    };
    for (const ERole role : {eConsole, eMultimedia, eCommunications})
        notifications.push_back({.kind = Kind::DefaultChanged, .id = id, .flow = eCapture, .role = role});
    notifications.push_back(
        {.kind = Kind::PropertyChanged, .id = std::u16string(changed), .key = published::PKEY_Device_FriendlyName});
    return notifications;
}

HRESULT set_client_properties(const Endpoint& endpoint, Stream& stream, AUDIO_STREAM_CATEGORY category,
                              DWORD options) {
    const bool raw = (options & static_cast<DWORD>(AUDCLNT_STREAMOPTIONS_RAW)) != 0;
    // The raw refusal is checked before the category, and a refusal leaves the stream's category
    // and raw flag as they were.
    if (raw && endpoint.raw_refusal) return *endpoint.raw_refusal;
    if (contains(endpoint.refused_categories, category)) return endpoint.category_refusal;
    stream.category = category;
    stream.raw = raw;
    return S_OK;
}

Format mix_format_of(const Endpoint& endpoint) {
    // Without its own mix format an endpoint reports stereo 32-bit float at 48 kHz: block align 2
    // × 4 = 8 bytes, 48000 × 8 = 384000 bytes a second.
    if (endpoint.mix_format) return *endpoint.mix_format;
    WAVEFORMATEXTENSIBLE format{};
    format.Format = WAVEFORMATEX{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = published::CHANNEL_FRONT_LEFT | published::CHANNEL_FRONT_RIGHT;
    format.SubFormat = published::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    Format bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

bool accepts(const Endpoint& endpoint, const Format& format) {
    // No formats list accepts every format; otherwise the bytes must equal one entry exactly.
    return !endpoint.formats || contains(*endpoint.formats, format);
}

HRESULT check_format_request(AUDCLNT_SHAREMODE mode, bool has_format, bool has_closest) {
    const bool shared = mode == AUDCLNT_SHAREMODE_SHARED;
    // Pointer checks come before the mode: shared mode needs a closest-match pointer, exclusive
    // does not, and any other mode with both pointers gives E_INVALIDARG.
    if (!has_format || (shared && !has_closest)) return E_POINTER;
    return shared || mode == AUDCLNT_SHAREMODE_EXCLUSIVE ? S_OK : E_INVALIDARG;
}

FormatAnswer format_support(const Endpoint& endpoint, AUDCLNT_SHAREMODE mode, const Format& format) {
    if (accepts(endpoint, format)) return {};
    // Shared mode with a closest match gives S_FALSE and that format; exclusive mode, or no
    // closest match, gives AUDCLNT_E_UNSUPPORTED_FORMAT.
    if (mode == AUDCLNT_SHAREMODE_SHARED && endpoint.closest_match) return {S_FALSE, endpoint.closest_match};
    return {AUDCLNT_E_UNSUPPORTED_FORMAT, std::nullopt};
}

HRESULT initialize(Stream& stream, bool format_accepted) {
    // A second Initialize is reported before a bad format, and a refused format leaves the stream
    // uninitialized so Initialize can be tried again.
    if (stream.initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!format_accepted) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    stream.initialized = true;
    return S_OK;
}

HRESULT check_service(const Endpoint& endpoint, const Stream& stream, const IID& iid) {
    // Initialization is checked before the IID, so any service asked too early gets
    // AUDCLNT_E_NOT_INITIALIZED.
    if (!stream.initialized) return AUDCLNT_E_NOT_INITIALIZED;
    const bool manager = IsEqualGUID(iid, published::IID_IAudioEffectsManager);
    return manager && endpoint.has_effects_manager ? S_OK : E_NOINTERFACE;
}

// Returns a reference into the endpoint's lists, valid only while they stay unchanged, or to a
// static empty vector when nothing fits.
const std::vector<AUDIO_EFFECT>& effects_of(const Endpoint& endpoint, const Stream& stream, int stage) {
    static const std::vector<AUDIO_EFFECT> none;
    const EffectList* chosen = chosen_list(endpoint.lists, stage, [&](const EffectList& list) {
        return list.raw == stream.raw && (!list.category || *list.category == stream.category);
    });
    return chosen ? chosen->effects : none;
}

void apply(const WatchedChange& change, Endpoint& endpoint) {
    // Flips each matching effect in the non-raw lists. For the demo array microphone's AGC: off to
    // on in the every-category list, on to off in the communications list.
    for (EffectList& list : endpoint.lists) {
        if (list.raw) continue;
        for (AUDIO_EFFECT& effect : list.effects)
            if (IsEqualGUID(effect.id, change.switched))
                effect.state = effect.state == AUDIO_EFFECT_STATE_ON ? AUDIO_EFFECT_STATE_OFF : AUDIO_EFFECT_STATE_ON;
    }
}

std::optional<std::u16string> endpoint_of_device_interface(std::u16string_view device_id) {
    constexpr std::u16string_view prefix = u"\\\\?\\SWD#MMDEVAPI#";
    constexpr std::u16string_view suffix = u"#{2eef81be-33fa-4800-9670-1cd474972c3f}";
    // Needs the fixed prefix and suffix with at least one character between them; what lies
    // between is the endpoint ID.
    if (device_id.size() <= prefix.size() + suffix.size() || !device_id.starts_with(prefix) ||
        !device_id.ends_with(suffix))
        return std::nullopt;
    return std::u16string(device_id.substr(prefix.size(), device_id.size() - prefix.size() - suffix.size()));
}

HRESULT check_chain_request(std::int32_t category, std::int32_t mode) {
    // Category 0 to 7 and mode 0 or 1 pass; anything else is E_INVALIDARG.
    const bool valid_category = category >= 0 && category <= 7;
    const bool valid_mode = mode == 0 || mode == 1;
    return valid_category && valid_mode ? S_OK : E_INVALIDARG;
}

HRESULT check_chain_device(const Endpoint& endpoint, const Presence& presence) {
    // Removed, inactive and render endpoints all answer UNKNOWN_ID.
    return active(endpoint, presence) && endpoint.flow == eCapture ? S_OK : UNKNOWN_ID;
}

const std::vector<std::int32_t>& chain_effects_of(const Endpoint& endpoint, std::int32_t category,
                                                  std::int32_t mode, int stage) {
    static const std::vector<std::int32_t> none;
    const bool has_mode = std::any_of(endpoint.chain.begin(), endpoint.chain.end(),
                                      [&](const ChainList& list) { return list.mode == mode; });
    // An endpoint without a list for the asked mode falls back to mode 0; the demo Line In has a
    // mode-1 list, so a raw request gets its empty types.
    const std::int32_t chosen_mode = has_mode ? mode : 0;
    const ChainList* chosen = chosen_list(endpoint.chain, stage, [&](const ChainList& list) {
        return list.mode == chosen_mode && (!list.category || *list.category == category);
    });
    return chosen ? chosen->types : none;
}

// An index equal to the size is out of bounds.
HRESULT check_view_index(std::size_t size, std::uint32_t index) { return index < size ? S_OK : OUT_OF_BOUNDS; }

void apply(const ChainChange& change, Endpoint& endpoint) {
    for (ChainList& list : endpoint.chain) {
        if (list.mode != 0) continue;
        // Toggles the type in each mode-0 list: erased where present, appended where absent. For
        // the demo Line In with noise suppression (2), {3, 0} becomes {3, 0, 2} and {1, 2, 3, 42}
        // becomes {1, 3, 42}.
        if (std::erase(list.types, change.toggled) == 0) list.types.push_back(change.toggled);
    }
}

HRESULT check_manager_call(const Endpoint& endpoint, const Presence& presence, Binding binding, ManagerCall call) {
    // Removing a handler passes even with a stale binding; every other manager call must pass
    // check_bound.
    return call == ManagerCall::RemoveHandler ? S_OK : check_bound(endpoint, presence, binding);
}

} // namespace audio_model
