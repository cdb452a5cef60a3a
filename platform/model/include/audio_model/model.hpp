// The audio system as data, and the rules of Core Audio that the fakes of the
// platform follow: which endpoint an ID names, which endpoints a listing and a
// default request give, what a stream's set-up allows, which effects it gets,
// what fails once an endpoint went away and which notifications tell of it.
//
// Each rule is decided here once; the simulated Windows (Linux build) and the
// scripted server of the Wine tests keep their COM objects, traces and fault
// injection and ask these functions. Plain data and functions: no COM, no
// reference counts, no threads or locks (each fake calls in under its own).
#pragma once

#include <audio_model/system.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio_model {

// The bytes of a WAVEFORMATEX with its cbSize more.
using Format = std::vector<std::uint8_t>;

// The effects of the streams that a list is for: of one category or of every
// one, raw or not, from a stage of a scripted sequence on.
struct EffectList {
    std::optional<AUDIO_STREAM_CATEGORY> category = std::nullopt; // none: every category
    bool raw = false;
    int stage = 0;
    std::vector<AUDIO_EFFECT> effects = {};
};

// A change that happens while a stream's effects are watched: `delay` after a
// notification client registers on one of the endpoint's effects managers,
// the effect `switched` turns over in every list but the raw ones.
struct WatchedChange {
    std::chrono::milliseconds delay = std::chrono::seconds(1);
    GUID switched = {};
};

// The capture processing chain of the Windows Runtime's capture effects
// manager: the effect types (AudioEffectType numbers, in the platform's
// order) that the chain of an endpoint has for a media category or for every
// one, in a processing mode, from a stage of a scripted sequence on.
struct ChainList {
    std::optional<std::int32_t> category = std::nullopt; // MediaCategory; none: every category
    std::int32_t mode = 0;                               // AudioProcessing: 0 default, 1 raw
    int stage = 0;
    std::vector<std::int32_t> types = {};
};

// A change of the chain while it is watched: `delay` after a handler is added
// on a capture effects manager of the endpoint, the type `toggled` leaves
// every default-mode list that has it and is appended to every one that has not.
struct ChainChange {
    std::chrono::milliseconds delay = std::chrono::seconds(1);
    std::int32_t toggled = 0;
};

// A property value as IPropertyStore::GetValue hands it out: its type, and
// the value of that type (VT_UI4 and VT_I4: `number`, VT_BOOL: `number`'s
// low 16 bits as a VARIANT_BOOL, VT_LPWSTR: `text`). VT_EMPTY: the store has
// no value for the key.
struct PropertyValue {
    VARTYPE type = VT_EMPTY;
    std::uint32_t number = 0;
    std::u16string text = {};
    bool operator==(const PropertyValue&) const = default;
};
PropertyValue unsigned_value(std::uint32_t number);          // VT_UI4
PropertyValue signed_value(std::int32_t number);             // VT_I4
PropertyValue boolean_value(bool value);                     // VT_BOOL, VARIANT_TRUE or VARIANT_FALSE
PropertyValue text_value(std::u16string text);               // VT_LPWSTR

// A move of a capture role's default while endpoint clients listen: `delay`
// after a process asks GetDefaultAudioEndpoint(eCapture, role) and gets this
// endpoint while it has an endpoint notification client registered (once per
// process), the role's default moves to the endpoint `to`.
struct DefaultMove {
    std::chrono::milliseconds delay = std::chrono::seconds(2);
    ERole role = eCommunications;
    std::u16string to = {};
};

struct Endpoint {
    std::u16string id = {};
    std::optional<std::u16string> name = std::nullopt; // PKEY_Device_FriendlyName; none: VT_EMPTY
    // PKEY_AudioEndpoint_FormFactor, PKEY_AudioEndpoint_Disable_SysFx and
    // PKEY_Devices_AudioDevice_RawProcessingSupported, of any type.
    PropertyValue form_factor = {};
    PropertyValue disable_sysfx = {};
    PropertyValue raw_processing_supported = {};
    EDataFlow flow = eCapture;
    DWORD state = DEVICE_STATE_ACTIVE;
    std::vector<ERole> default_for = {};
    std::optional<Format> mix_format = std::nullopt; // none: the typical shared-mode format
    // The formats that the endpoint takes in shared mode (none: every format), and
    // the closest match that it offers for one it does not take (none: no match).
    std::optional<std::vector<Format>> formats = std::nullopt;
    std::optional<Format> closest_match = std::nullopt;
    bool has_effects_manager = true;
    std::vector<EffectList> lists = {};
    // SetClientProperties refuses these categories with category_refusal, and raw mode with raw_refusal.
    std::vector<AUDIO_STREAM_CATEGORY> refused_categories = {};
    HRESULT category_refusal = E_INVALIDARG;
    std::optional<HRESULT> raw_refusal = std::nullopt;
    std::optional<WatchedChange> watched_change = std::nullopt;
    std::vector<ChainList> chain = {};
    std::optional<ChainChange> chain_change = std::nullopt;
    std::optional<DefaultMove> default_move = std::nullopt;
};

// What happened to an endpoint since it was added to the system.
struct Presence {
    bool removed = false;
    int invalidations = 0; // times it went away
};

// An object made for an endpoint (client, effects manager, registration)
// remembers the endpoint's invalidations when it was made.
struct Binding {
    int invalidations = 0;
};

// How an endpoint goes away. Invalidated: its clients and managers fail
// (the audio hardware was reconfigured) while its state stays as it is.
enum class Departure { Removed, Disabled, NotPresent, Unplugged, Invalidated };

// A call on an endpoint notification client (IMMNotificationClient).
struct Notification {
    enum class Kind { StateChanged, Added, Removed, DefaultChanged, PropertyChanged };
    Kind kind = Kind::StateChanged;
    std::u16string id = {};
    DWORD state = 0;               // StateChanged
    EDataFlow flow = eCapture;     // DefaultChanged
    ERole role = eConsole;         // DefaultChanged
    PROPERTYKEY key = {};          // PropertyChanged
    bool no_default = false;       // DefaultChanged: the role has none (pwstrDefaultDeviceId is NULL)
};

// Whether the platform holds a reference on a registered notification client
// (effects or endpoint notifications) until it is unregistered. Windows does
// not document it; the fakes offer both and the product must work with either.
enum class ClientReferences { Held, NotHeld };

// The notification clients that a registration takes.
enum class ClientKind { Endpoint, Effects };
// Unregistering a client that is not registered there.
// IMMDeviceEnumerator::UnregisterEndpointNotificationCallback documents
// E_NOTFOUND ("the specified notification interface was not found");
// IAudioEffectsManager::UnregisterAudioEffectsChangedNotificationCallback
// names no code for it, and the model answers E_INVALIDARG.
HRESULT unknown_client(ClientKind kind);

// A stream as its audio client set it up so far.
struct Stream {
    AUDIO_STREAM_CATEGORY category = AudioCategory_Other;
    bool raw = false;
    bool initialized = false;
};

// ---- Endpoints -------------------------------------------------------------------

// Whether `id` names the endpoint (GetDevice): the same UTF-16 units, and not removed.
bool names(const Endpoint& endpoint, const Presence& presence, std::u16string_view id);
// GetDevice's answer for an ID that names no endpoint.
inline constexpr HRESULT UNKNOWN_ID = static_cast<HRESULT>(0x80070490u); // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)

// EnumAudioEndpoints: E_INVALIDARG for a flow other than eRender, eCapture
// and eAll, or a mask that is empty or has bits outside DEVICE_STATEMASK_ALL.
HRESULT check_listing(EDataFlow flow, DWORD state_mask);
// Whether a valid listing includes the endpoint (the listing keeps the system's order).
bool listed(const Endpoint& endpoint, const Presence& presence, EDataFlow flow, DWORD state_mask);

// GetDefaultAudioEndpoint: E_INVALIDARG for a flow other than eRender and
// eCapture or a role outside ERole; the default is among the active endpoints
// of the flow; without one E_NOTFOUND.
HRESULT check_default_request(EDataFlow flow, ERole role);
bool is_default(const Endpoint& endpoint, const Presence& presence, EDataFlow flow, ERole role);
inline constexpr HRESULT NO_DEFAULT = static_cast<HRESULT>(0x80070490u); // E_NOTFOUND

// IMMDevice::GetState: the state now, NOTPRESENT once removed.
DWORD current_state(const Endpoint& endpoint, const Presence& presence);

// IMMDeviceCollection::Item: E_INVALIDARG for an index at or beyond the count
// ("nDevice is not a valid device number").
HRESULT check_collection_index(std::size_t count, std::uint32_t index);

// IMMDevice::OpenPropertyStore: E_INVALIDARG for an access other than
// STGM_READ, STGM_WRITE and STGM_READWRITE ("not a valid access mode"). The
// documentation restricts a client that is not an administrator to reading
// without naming a code; the model opens the store for each of the three,
// and the store refuses every write (SetValue, Commit).
HRESULT check_property_access(DWORD access);

// IPropertyStore::GetValue: the endpoint's value for the key: the friendly
// name (VT_LPWSTR; VT_EMPTY without one) and the three facts as scripted. For
// a key that the store does not hold, GetValue succeeds with VT_EMPTY, as
// documented.
PropertyValue property_value(const Endpoint& endpoint, const PROPERTYKEY& key);
// A value of one of those four keys scripted anew (for the name: a VT_LPWSTR
// value, or anything else for none), and the notification that every
// endpoint client gets, OnPropertyValueChanged(id, key); none for any other key.
std::optional<Notification> change_property(Endpoint& endpoint, const PROPERTYKEY& key, PropertyValue value);

// An endpoint added to the system while it runs: endpoint clients get OnDeviceAdded(id).
Notification arrival(const Endpoint& endpoint);

// ---- Going away ---------------------------------------------------------------------

// Any endpoint can go away, by its ID. Its state changes (Disabled,
// NotPresent, Unplugged) or it leaves the system (Removed: the caller drops it
// from the list); every object made for it before fails from then on, even
// if it comes back. Gives the notification that endpoint clients get, if any.
std::optional<Notification> depart(Endpoint& endpoint, Presence& presence, Departure how);
// A new state scripted for the endpoint: leaving the active state counts as going away.
std::optional<Notification> change_state(Endpoint& endpoint, Presence& presence, DWORD state);

// The capture defaults that an endpoint takes with it when it goes away
// (removed, or out of the active state; not when only invalidated): each role
// that it was the default for leaves it, so that it does not come back as the
// default unannounced. OnDefaultDeviceChanged documents a null ID "if the user
// has removed or disabled the default device for a particular role, and no
// other device is available to assume that role"; which device assumes it
// otherwise it does not say, and the model picks none (a script moves the role
// with move_default): a DefaultChanged with no_default for each role.
std::vector<Notification> defaults_gone(Endpoint& endpoint, const Presence& presence);

// ---- Default changes ----------------------------------------------------------------

// The capture default of `role` moves to the endpoint `to` (one of the
// system's `endpoints`), or to none (null): the role leaves every other
// endpoint. Gives the notification that endpoint clients get,
// OnDefaultDeviceChanged(eCapture, role, its ID or NULL).
Notification move_default(const std::vector<Endpoint*>& endpoints, ERole role, Endpoint* to);

Binding bind(const Presence& presence);
// Every call on an audio client, an effects manager or a registration made for
// the endpoint fails with AUDCLNT_E_DEVICE_INVALIDATED once it went away after
// the object was made, or while it is not active; S_OK otherwise.
HRESULT check_bound(const Endpoint& endpoint, const Presence& presence, Binding binding);
// IMMDevice::Activate: E_NOINTERFACE for an interface other than an audio
// client's (IAudioClient, IAudioClient2), then AUDCLNT_E_DEVICE_INVALIDATED
// unless the endpoint is there and active. The documentation names both codes
// but no order; the model checks the request before the endpoint, as a call
// checks its arguments before its object's state.
HRESULT check_activation(const Endpoint& endpoint, const Presence& presence, const IID& iid);

// Notifications about other endpoints than one that goes away, which the
// platform sends as well: another endpoint disabled, removed and added, the
// capture default of each role changed to it, and a property of `changed`
// (the friendly name) changed.
std::vector<Notification> about_other_endpoints(std::u16string_view other, std::u16string_view changed);

// ---- Streams ------------------------------------------------------------------------

// SetClientProperties: a refused category or raw request fails and leaves the
// stream as it was; otherwise the stream takes the category and raw mode.
HRESULT set_client_properties(const Endpoint& endpoint, Stream& stream, AUDIO_STREAM_CATEGORY category,
                              DWORD options);

// IAudioClient::GetMixFormat: a successful call always hands out a block
// (only a failed one leaves the pointer null): the endpoint's mix format, or
// the typical shared-mode format (48000 Hz stereo 32-bit float, extensible)
// where the script gives none.
Format mix_format_of(const Endpoint& endpoint);

// IsFormatSupported and Initialize: whether the endpoint takes the format.
bool accepts(const Endpoint& endpoint, const Format& format);

// IAudioClient::IsFormatSupported, by its documentation: E_POINTER for a null
// format, or for a null closest-match pointer in shared mode; E_INVALIDARG
// for a mode other than shared and exclusive. Checked before the endpoint's
// presence.
HRESULT check_format_request(AUDCLNT_SHAREMODE mode, bool has_format, bool has_closest);
// Then: S_OK for a format that the endpoint takes; for one that it does not,
// in shared mode S_FALSE with the endpoint's closest match where it offers
// one, otherwise (and always in exclusive mode, which hands out no match)
// AUDCLNT_E_UNSUPPORTED_FORMAT.
struct FormatAnswer {
    HRESULT result = S_OK;
    std::optional<Format> closest = std::nullopt;
};
FormatAnswer format_support(const Endpoint& endpoint, AUDCLNT_SHAREMODE mode, const Format& format);
// Initialize: a second one fails with AUDCLNT_E_ALREADY_INITIALIZED, a format
// that the endpoint does not take (accepts, or the fake's own script) with
// AUDCLNT_E_UNSUPPORTED_FORMAT. Success marks the stream initialized.
HRESULT initialize(Stream& stream, bool format_accepted);
// GetService: AUDCLNT_E_NOT_INITIALIZED before Initialize; the effects
// manager, if the system has effects management; E_NOINTERFACE otherwise.
HRESULT check_service(const Endpoint& endpoint, const Stream& stream, const IID& iid);

// GetAudioEffects: the records of the stream's list at `stage`: of its
// raw-ness, the highest stage up to `stage`, of its category or of every
// category (at the same stage its category's list first, then the later
// list); none: no records.
// The list lives in the endpoint: no caller may keep one of a temporary endpoint.
const std::vector<AUDIO_EFFECT>& effects_of(const Endpoint& endpoint, const Stream& stream, int stage = 0);
const std::vector<AUDIO_EFFECT>& effects_of(const Endpoint&& endpoint, const Stream& stream, int stage = 0) = delete;

// The watched change: turns the switched effect over in every list that is not raw.
void apply(const WatchedChange& change, Endpoint& endpoint);

// ---- The capture processing chain (Windows.Media.Effects) ---------------------------
//
// The class's documentation says what each call takes and returns, not how it
// fails; where it is silent the model decides, and both fakes follow it.
// CreateAudioCaptureEffectsManager(WithMode) checks, in this order: the
// request (check_chain_request), the device ID's form
// (endpoint_of_device_interface: none gives UNKNOWN_ID) and the endpoint it
// names (names, then check_chain_device). Whether the class is registered is
// the system's own (the simulated Windows: a control switch; the Wine test
// prefix: its registry key).

// The endpoint ID inside the device interface ID that the class takes:
// `\\?\SWD#MMDEVAPI#` + endpoint ID + `#{2eef81be-33fa-4800-9670-1cd474972c3f}`,
// exactly (the same case, a non-empty endpoint ID); anything else: none.
std::optional<std::u16string> endpoint_of_device_interface(std::u16string_view device_id);

// E_INVALIDARG for a category outside MediaCategory (0..7) or a mode outside
// AudioProcessing (0 default, 1 raw). The documentation names no error; a
// value outside an enumeration is an invalid argument here.
HRESULT check_chain_request(std::int32_t category, std::int32_t mode);

// A device ID that names an endpoint that is not an active capture endpoint
// gives UNKNOWN_ID, as one that names none does: the class finds only the
// capture endpoints that are there.
HRESULT check_chain_device(const Endpoint& endpoint, const Presence& presence);

// GetAudioCaptureEffects: the types of the chain for the category and mode at
// `stage`, chosen as effects_of chooses (the highest stage up to `stage`, the
// category's own list before the every-category list). An endpoint with no
// list at all for the asked mode gives its default mode's lists: the platform
// picks its nearest mode and does not say which. None: empty.
const std::vector<std::int32_t>& chain_effects_of(const Endpoint& endpoint, std::int32_t category,
                                                  std::int32_t mode, int stage = 0);
const std::vector<std::int32_t>& chain_effects_of(const Endpoint&& endpoint, std::int32_t category,
                                                  std::int32_t mode, int stage = 0) = delete;

// IVectorView<T>::GetAt gives "the item at the specified index in the vector
// view": the view holds its items, and each GetAt (and GetMany) hands out the
// item itself with a new reference, the same object every time. An index at
// or beyond the size gives E_BOUNDS (the out-of-range error of the runtime's
// collections).
inline constexpr HRESULT OUT_OF_BOUNDS = static_cast<HRESULT>(0x8000000Bu); // E_BOUNDS
HRESULT check_view_index(std::size_t size, std::uint32_t index);

// The chain's change: turns the toggled type over in every default-mode list.
void apply(const ChainChange& change, Endpoint& endpoint);

// The calls on a capture effects manager. A manager is bound to its endpoint
// like a stream's objects: once the endpoint went away after it was made, its
// calls fail with check_bound's AUDCLNT_E_DEVICE_INVALIDATED, except the
// removal of a handler, which always succeeds (like unregistering a client).
enum class ManagerCall { AddHandler, RemoveHandler, GetEffects };
HRESULT check_manager_call(const Endpoint& endpoint, const Presence& presence, Binding binding, ManagerCall call);

// ---- Windows itself ----------------------------------------------------------------
//
// The facts of the system that a support report reads besides its audio: the
// version, the machine, and the clock. The simulated Windows answers its calls
// from them; the scripted server of the Wine tests leaves these calls to Wine.

// The Windows that runs: what RtlGetVersion answers (major.minor.build), the
// registry's update build revision (UBR; none: the value is missing), the
// native machine and the process's machine under WOW64 (IMAGE_FILE_MACHINE_*
// numbers; IMAGE_FILE_MACHINE_UNKNOWN for a process not under WOW64, as
// IsWow64Process2 reports it), and whether kernel32.dll has IsWow64Process2
// (Windows 10 version 1709 and later).
struct Windows {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    std::optional<DWORD> ubr = std::nullopt;
    USHORT native_machine = IMAGE_FILE_MACHINE_AMD64;
    bool has_is_wow64_process2 = true;
    USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
    bool operator==(const Windows&) const = default;
};

// GetNativeSystemInfo's wProcessorArchitecture for the native machine, by the
// values that SYSTEM_INFO documents: x64 PROCESSOR_ARCHITECTURE_AMD64, x86
// PROCESSOR_ARCHITECTURE_INTEL, ARM PROCESSOR_ARCHITECTURE_ARM, ARM64
// PROCESSOR_ARCHITECTURE_ARM64; any other machine PROCESSOR_ARCHITECTURE_UNKNOWN.
WORD processor_architecture(USHORT native_machine);

// The modules that every process has loaded, which GetModuleHandleW finds
// without a load (the simulated process has no others to find).
enum class SystemModule { Ntdll, Kernel32 };
// GetModuleHandleW compares the name "case independently" with the names of
// the loaded modules, appends ".dll" to a name without an extension, and
// takes a trailing point as "no extension". A path finds nothing here.
std::optional<SystemModule> system_module(std::u16string_view name);
// GetProcAddress: whether the module exports the entry point, by its exact
// name ("the spelling and case ... must be identical"): ntdll.dll's
// RtlGetVersion, and kernel32.dll's IsWow64Process2 where Windows has it.
// The others that the product may ask for are not simulated.
bool exports(const Windows& windows, SystemModule module, std::string_view name);

// The registry's one value that a process reads here: the DWORD `UBR` under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion, where
// Windows has one. RegGetValueW: "The path is not case sensitive"; neither
// are value names. `local_machine`: the key handle is HKEY_LOCAL_MACHINE.
std::optional<DWORD> registry_dword(const Windows& windows, bool local_machine, std::u16string_view subkey,
                                    std::u16string_view value);
// RegGetValueW's answer for reading a REG_DWORD value (none: no such key or
// value) under the type restriction `flags`, into a buffer or none
// (pvData), whose size is given or not (pcbData), by its documentation:
// pcbData "can be NULL only if pvData is NULL" (ERROR_INVALID_PARAMETER); a
// missing value ERROR_FILE_NOT_FOUND; a type outside the restriction
// ERROR_UNSUPPORTED_TYPE; a buffer too small ERROR_MORE_DATA with the size
// needed; without a buffer ERROR_SUCCESS with the size needed.
struct RegistryRead {
    LONG status = 0;      // an LSTATUS
    DWORD size = 0;       // what pcbData receives, when given
    bool copied = false;  // the value went into the buffer
    bool operator==(const RegistryRead&) const = default;
};
RegistryRead read_dword(bool found, DWORD flags, bool has_buffer, std::optional<DWORD> buffer_size);

// GetSystemTime's SYSTEMTIME for a moment: the UTC date and time, the day of
// the week from Sunday 0, milliseconds truncated.
SYSTEMTIME system_time_of(std::chrono::system_clock::time_point moment);

} // namespace audio_model
