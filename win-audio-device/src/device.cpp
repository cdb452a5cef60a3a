/*
 * Finds and describes Windows capture audio endpoints through the MMDevice API and reports
 * failures as DeviceError values. A public lookup first creates an enumerator, which needs COM
 * entered on the thread, as ComApartment does. It then either opens one device by its UTF-8 ID,
 * converted to a nul-terminated wide string, or walks the capture collection. In a walk, each
 * device is described by its ID, its friendly name and optional property facts, and a second pass
 * marks which listed endpoints are the default for each of the three roles. A platform failure
 * stops the whole call as WinError, while an unreadable fact only becomes none.
 */
#include <win_audio_device/device.hpp>

#include <platform/fatal.hpp>
#include <platform/propvariant.hpp>
#include <platform/text.hpp>

#include <array>
#include <utility>

namespace win_audio_device {
namespace {

// What GetDevice answers for an ID that names no endpoint.
const HRESULT NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Renders units as a bracketed decimal list for debug text; for example units 104, 0, 105 give
// "[104, 0, 105]", and an empty vector gives "[]".
std::string unit_list(const std::vector<std::uint16_t>& units) {
    std::string text = "[";
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(units[i]);
    }
    return text + "]";
}

// Widens each wide unit to its 16-bit number, one for one, so an error value can carry the whole
// encoded string.
std::vector<std::uint16_t> to_units(platform::WideView text) {
    std::vector<std::uint16_t> units;
    units.reserve(text.size());
    for (WCHAR unit : text) units.push_back(static_cast<std::uint16_t>(unit));
    return units;
}

// Merges several lambdas into one callable so std::visit picks the one whose parameter matches the
// active variant alternative; the deduction guide below lets Overloaded{...} deduce its bases from
// the lambdas.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

using DeviceResult = std::expected<platform::ComPtr<IMMDevice>, DeviceError>;

// Wraps any one DeviceError alternative into a DeviceError and then into the error side of an
// expected, so each failure path is a single return.
std::unexpected<DeviceError> fail(auto alternative) { return std::unexpected(DeviceError{std::move(alternative)}); }

// Converts the ID and asks the enumerator for the device; the wide string lives only in here.
[[nodiscard]] DeviceResult open_device(IMMDeviceEnumerator& enumerator, std::string_view endpoint_id) {
    // A UTF-8 ID that cannot become a nul-terminated wide string fails here as StringFfiError,
    // before the platform is asked.
    auto wide = WideCString::from_utf8(endpoint_id);
    if (!wide) return fail(DeviceError::StringFfiError{std::move(wide.error())});

    platform::ComPtr<IMMDevice> device;
    const HRESULT hr = enumerator.GetDevice(wide->c_str(), device.put());
    if (FAILED(hr)) {
        auto error = platform::WindowsError::from_failed_call(hr);
        // Only the not-found code is told apart, as GuidNotFound carrying the ID exactly as given;
        // any other failure keeps the platform error.
        if (error.code() == NOT_FOUND) return fail(DeviceError::GuidNotFound{std::string(endpoint_id)});
        return fail(DeviceError::WinError{std::move(error)});
    }
    // A success that still hands back no device is reported as a null result, so a returned
    // pointer can be dereferenced.
    if (!device) return fail(DeviceError::WinError{platform::WindowsError::null_result()});
    return device;
}

// ---- Listing helpers ----

std::unexpected<DeviceError> failed_call(HRESULT hr) {
    // Shorthands for the listing: a failed HRESULT and a success with a null out-pointer both
    // become WinError.
    return fail(DeviceError::WinError{platform::WindowsError::from_failed_call(hr)});
}
std::unexpected<DeviceError> null_result() {
    return fail(DeviceError::WinError{platform::WindowsError::null_result()});
}

// The endpoint's ID, or none when it is not valid UTF-16: such an ID cannot
// be given on a command line, so the listing leaves its endpoint out. GetId's
// string is freed on every path.
[[nodiscard]] std::expected<std::optional<std::string>, DeviceError> id_of(IMMDevice& device) {
    // An ID that cannot be read at all is an error for the whole listing, unlike one that reads
    // but does not convert, which only drops its endpoint.
    auto id = endpoint_id(device);
    if (!id) return fail(DeviceError::WinError{std::move(id.error())});
    auto utf8 = platform::utf16_to_utf8(*id);
    if (!utf8) return std::nullopt;
    return std::move(*utf8);
}

// The endpoint's friendly name, with U+FFFD for each unpaired surrogate; empty
// when the property holds no string (another type, or a null string).
[[nodiscard]] std::expected<std::string, DeviceError> name_of(IPropertyStore& store) {
    platform::PropVariant value;
    const HRESULT hr = store.GetValue(platform::PKEY_Device_FriendlyName, value.put());
    if (FAILED(hr)) return failed_call(hr);
    if (value.get().vt != VT_LPWSTR || value.get().pwszVal == nullptr) return std::string();
    return platform::utf16_to_utf8_lossy(platform::WideView(value.get().pwszVal));
}

// One fact: the value read as `interpret` reads it, none when it cannot be read.
template <class Fact>
std::optional<Fact> fact_of(IPropertyStore& store, const PROPERTYKEY& key,
                            std::optional<Fact> (*interpret)(const PROPVARIANT&) noexcept) {
    platform::PropVariant value;
    // A failed read gives none rather than an error, so one unreadable property never drops the
    // endpoint or ends the listing.
    if (FAILED(store.GetValue(key, value.put()))) return std::nullopt;
    return interpret(value.get());
}

// The endpoint as listed, or none when its ID is not valid UTF-16.
[[nodiscard]] std::expected<std::optional<CaptureEndpoint>, DeviceError> describe(IMMDevice& device) {
    // The ID is read first, so an endpoint left out for its ID never has its property store
    // opened.
    auto id = id_of(device);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) return std::nullopt;
    platform::ComPtr<IPropertyStore> store;
    const HRESULT hr = device.OpenPropertyStore(STGM_READ, store.put());
    if (FAILED(hr)) return failed_call(hr);
    if (!store) return null_result();
    auto name = name_of(*store.get());
    if (!name) return std::unexpected(std::move(name.error()));
    // default_for starts empty and is filled by add_default_roles once the whole collection has
    // been read; each of the three facts may be none independently of the others.
    return CaptureEndpoint{
        .id = std::move(**id),
        .name = std::move(*name),
        .default_for = {},
        .form_factor = fact_of(*store.get(), platform::PKEY_AudioEndpoint_FormFactor, form_factor_of),
        .enhancements = fact_of(*store.get(), platform::PKEY_AudioEndpoint_Disable_SysFx, enhancements_of),
        .raw_supported =
            fact_of(*store.get(), platform::PKEY_Devices_AudioDevice_RawProcessingSupported, raw_supported_of),
    };
}

// The capture endpoints of the states in `mask`, in the platform's order, each
// as `describe` gives it (none: left out).
template <class Listed>
[[nodiscard]] std::expected<std::vector<Listed>, DeviceError> capture_endpoints(
    IMMDeviceEnumerator& enumerator, DWORD mask,
    std::expected<std::optional<Listed>, DeviceError> (*describe_one)(IMMDevice&)) {
    platform::ComPtr<IMMDeviceCollection> collection;
    // eCapture limits the collection to capture endpoints, and mask picks which device states are
    // included.
    HRESULT hr = enumerator.EnumAudioEndpoints(eCapture, mask, collection.put());
    if (FAILED(hr)) return failed_call(hr);
    if (!collection) return null_result();
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return failed_call(hr);

    std::vector<Listed> endpoints;
    // A failure on any one item abandons the whole listing, so the result is either every endpoint
    // that was not left out, or an error.
    for (UINT i = 0; i < count; ++i) {
        platform::ComPtr<IMMDevice> device;
        hr = collection->Item(i, device.put());
        if (FAILED(hr)) return failed_call(hr);
        if (!device) return null_result();
        auto endpoint = describe_one(*device.get());
        if (!endpoint) return std::unexpected(std::move(endpoint.error()));
        // An endpoint left out by describe_one shifts the rest, so positions in the result need
        // not match positions in the collection.
        if (*endpoint) endpoints.push_back(std::move(**endpoint));
    }
    return endpoints;
}

// The listing's state of an endpoint; none for a state outside the three.
std::optional<EndpointState> listed_state(DWORD state) noexcept {
    switch (state) {
    case DEVICE_STATE_ACTIVE: return EndpointState::Active;
    case DEVICE_STATE_DISABLED: return EndpointState::Disabled;
    case DEVICE_STATE_UNPLUGGED: return EndpointState::Unplugged;
    // Any other value, including a combination of state bits, is none.
    default: return std::nullopt;
    }
}

// The endpoint as listed with its state, after its facts; none when its ID is
// not valid UTF-16 or its state is none of the three any more.
[[nodiscard]] std::expected<std::optional<StatedEndpoint>, DeviceError> describe_with_state(IMMDevice& device) {
    auto endpoint = describe(device);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    if (!*endpoint) return std::nullopt;
    DWORD state = 0;
    // A failing GetState ends the whole listing, whereas a state outside the three only leaves the
    // endpoint out.
    const HRESULT hr = device.GetState(&state);
    if (FAILED(hr)) return failed_call(hr);
    const auto listed = listed_state(state);
    if (!listed) return std::nullopt;
    return StatedEndpoint{std::move(**endpoint), *listed};
}

// The states list_capture_endpoints_with_states asks for; listed_state must accept each of them or
// its endpoints vanish from that listing.
constexpr DWORD LISTED_STATES = DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED;

// The ID of the default capture endpoint for a role; none when the role has no
// default, or when its ID is not valid UTF-16 (that endpoint is not listed).
[[nodiscard]] std::expected<std::optional<std::string>, DeviceError> default_id(IMMDeviceEnumerator& enumerator,
                                                                              ERole role) {
    platform::ComPtr<IMMDevice> device;
    const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eCapture, role, device.put());
    // NOT_FOUND is compared with the raw HRESULT: here it means the role has no default endpoint,
    // which is a normal answer and not an error.
    if (hr == NOT_FOUND) return std::nullopt;
    if (FAILED(hr)) return failed_call(hr);
    if (!device) return null_result();
    // The default's ID goes through the same conversion as listed IDs, so both strings compare
    // equal when they name the same endpoint.
    return id_of(*device.get());
}

// Pairs the library's Role with the platform ERole it is looked up as.
struct RoleOf {
    Role role;
    ERole platform_role;
};
// Kept in Role's numeric order, because default_capture_endpoint_id indexes this array by a Role's
// value.
constexpr std::array<RoleOf, 3> ROLES = {{
    {Role::Console, eConsole},
    {Role::Multimedia, eMultimedia},
    {Role::Communications, eCommunications},
}};

// Each listed endpoint gets the roles for which it is the default, in the
// order of ROLES; a role without a default names none.
template <class Listed, class EndpointOf>
[[nodiscard]] std::expected<void, DeviceError> add_default_roles(IMMDeviceEnumerator& enumerator,
                                                                 std::vector<Listed>& listed, EndpointOf endpoint_of) {
    // Three default lookups per call, one per role, however many endpoints were listed.
    for (const RoleOf& role : ROLES) {
        auto id = default_id(enumerator, role.platform_role);
        if (!id) return std::unexpected(std::move(id.error()));
        if (!*id) continue;
        // Matching is by ID string, so a default that was left out of the listing marks no entry.
        // Example: an endpoint that is the default for console and multimedia but not
        // communications ends with default_for = [Console, Multimedia].
        for (Listed& entry : listed) {
            CaptureEndpoint& endpoint = endpoint_of(entry);
            if (endpoint.id == **id) endpoint.default_for.push_back(role.role);
        }
    }
    return {};
}

} // namespace

// ---- ComApartment -----------------------------------------------------------------

ComApartment::ComApartment() {
    // A constructor has no result to report through, so failure ends the process with the HRESULT
    // as upper-case hex digits after 0x; enter is the form that returns the error instead.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) platform::fatal_stop("HRESULT 0x" + platform::hex_digits(static_cast<std::uint32_t>(hr), platform::HexCase::Upper));
}

std::expected<ComApartment, platform::WindowsError> ComApartment::enter() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Only the code: asking for error information needs the apartment that was refused.
    if (FAILED(hr)) return std::unexpected(platform::WindowsError::from_code(hr));
    return ComApartment(Entered{});
}

// The moved-from object no longer counts as entered, so CoUninitialize runs at most once, in the
// object moved to.
ComApartment::ComApartment(ComApartment&& other) noexcept : entered_(std::exchange(other.entered_, false)) {}

ComApartment::~ComApartment() {
    // Only an object still holding the apartment uninitializes it, pairing one CoUninitialize with
    // its successful CoInitializeEx.
    if (entered_) CoUninitialize();
}

// ---- Wide strings ---------------------------------------------------------------------

std::string NulPosition::debug_text() const {
    // Lists the nul's position and every unit of the encoded string; for example NulPosition {
    // position: 1, units: [97, 0, 98] }.
    return "NulPosition { position: " + std::to_string(position) + ", units: " + unit_list(units) + " }";
}

// Same shape as NulPosition, with the unpaired surrogate's number in decimal.
std::string UnpairedSurrogateAt::debug_text() const {
    return "UnpairedSurrogateAt { position: " + std::to_string(position) +
           ", surrogate: " + std::to_string(surrogate) + ", units: " + unit_list(units) + " }";
}

std::string WideStringError::display_text() const {
    // display_text gives a sentence for users, while debug_text below names the alternative and
    // its detail.
    return std::visit(Overloaded{
                          [](const ContainsNul16& e) {
                              return "16-bit data contains a nul unit and cannot become a nul-terminated wide "
                                     "string: " +
                                     e.detail.debug_text();
                          },
                          [](const Utf16Error& e) { return "u16 slice contains non-utf16 " + e.detail.debug_text(); },
                      },
                      kind);
}

std::string WideStringError::debug_text() const {
    return std::visit(Overloaded{
                          [](const ContainsNul16& e) { return "ContainsNul16(" + e.detail.debug_text() + ")"; },
                          [](const Utf16Error& e) { return "Utf16Error(" + e.detail.debug_text() + ")"; },
                      },
                      kind);
}

std::expected<WideCString, WideStringError> WideCString::from_utf8(std::string_view text) {
    const platform::WideString encoded = platform::utf8_to_utf16(text);
    // Only a nul as the very last unit is accepted. Examples: "ab" becomes a, b, 0; "ab" plus a
    // trailing nul stays a, b, 0 with no second terminator; a nul between a and b fails with
    // position 1; two nuls fail at position 0; an empty text becomes just the terminator.
    const std::size_t nul = encoded.find(WCHAR{0});
    const bool ends_with_nul = !encoded.empty() && encoded.back() == WCHAR{0};
    if (nul != platform::WideString::npos && nul + 1 != encoded.size())
        return std::unexpected(WideStringError{WideStringError::ContainsNul16{{nul, to_units(encoded)}}});

    // The stored units end in a nul and contain no other.
    std::vector<WCHAR> units(encoded.begin(), encoded.end());
    if (!ends_with_nul) units.push_back(WCHAR{0});
    return WideCString(std::move(units));
}

// ---- DeviceError ------------------------------------------------------------------

std::string DeviceError::display_text() const {
    // Maps each alternative to a sentence for users; WinError and StringFfiError embed their
    // cause's debug text.
    return std::visit(
        Overloaded{
            [](const WinError& e) { return "could not enumerate device (windows error " + e.error.debug_text() + ")"; },
            [](const GuidNotFound& e) { return "device guid not found " + e.id; },
            [](const StringFfiError& e) { return "string ffi mismatch " + e.error.debug_text(); },
            [](const TooManyDevices& e) { return "Too many devices: " + std::to_string(e.count); },
            [](const DeviceNotFound& e) {
                return "device not found for description, index: " + std::to_string(e.index);
            },
            [](const NotCaptureEndpoint& e) { return "not a capture endpoint: " + e.id; },
        },
        kind);
}

std::string DeviceError::debug_text() const {
    return std::visit(Overloaded{
                          [](const WinError& e) { return "WinError(" + e.error.debug_text() + ")"; },
                          [](const GuidNotFound& e) { return "GuidNotFound(" + platform::quote_debug(e.id) + ")"; },
                          [](const StringFfiError& e) { return "StringFfiError(" + e.error.debug_text() + ")"; },
                          [](const TooManyDevices& e) { return "TooManyDevices(" + std::to_string(e.count) + ")"; },
                          [](const DeviceNotFound& e) { return "DeviceNotFound(" + std::to_string(e.index) + ")"; },
                          [](const NotCaptureEndpoint& e) {
                              return "NotCaptureEndpoint(" + platform::quote_debug(e.id) + ")";
                          },
                      },
                      kind);
}

// Only the two alternatives that carry an underlying error have a cause; every other alternative
// gives none.
std::optional<std::string> DeviceError::cause_debug_text() const {
    return std::visit(Overloaded{
                          [](const WinError& e) -> std::optional<std::string> { return e.error.debug_text(); },
                          [](const StringFfiError& e) -> std::optional<std::string> { return e.error.debug_text(); },
                          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      kind);
}

// GuidNotFound reports NOT_FOUND although it keeps no platform error, so callers see the same code
// whether or not the not-found case was told apart.
std::optional<HRESULT> DeviceError::code() const {
    return std::visit(Overloaded{
                          [](const WinError& e) -> std::optional<HRESULT> { return e.error.code(); },
                          [](const GuidNotFound&) -> std::optional<HRESULT> { return NOT_FOUND; },
                          [](const auto&) -> std::optional<HRESULT> { return std::nullopt; },
                      },
                      kind);
}

// ---- Roles ---------------------------------------------------------------------------

std::string_view label(Role role) noexcept {
    switch (role) {
    case Role::Console: return "console";
    case Role::Multimedia: return "multimedia";
    case Role::Communications: return "communications";
    }
    // A Role value outside the three falls through the switch to an empty label.
    return "";
}

std::string_view label(EndpointState state) noexcept {
    switch (state) {
    case EndpointState::Active: return "active";
    case EndpointState::Disabled: return "disabled";
    case EndpointState::Unplugged: return "unplugged";
    }
    // An EndpointState value outside the three falls through to an empty label.
    return "";
}

// ---- Lookup -------------------------------------------------------------------------

std::expected<platform::ComPtr<IMMDeviceEnumerator>, DeviceError> create_enumerator() {
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    // Needs COM entered on the calling thread, as ComApartment does.
    const HRESULT hr = CoCreateInstance(platform::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                        platform::IID_IMMDeviceEnumerator, enumerator.put_void());
    if (FAILED(hr)) return fail(DeviceError::WinError{platform::WindowsError::from_failed_call(hr)});
    if (!enumerator) return fail(DeviceError::WinError{platform::WindowsError::null_result()});
    return enumerator;
}

// Creates a fresh enumerator for one lookup; the overload below reuses a caller's enumerator
// across several lookups.
std::expected<platform::ComPtr<IMMDevice>, DeviceError> get_device_by_id(std::string_view endpoint_id) {
    auto enumerator = create_enumerator();
    if (!enumerator) return std::unexpected(std::move(enumerator.error()));
    // The wide string is gone when open_device returns; the enumerator goes after it.
    return open_device(*enumerator->get(), endpoint_id);
}

std::expected<platform::ComPtr<IMMDevice>, DeviceError> get_device_by_id(IMMDeviceEnumerator& enumerator,
                                                                         std::string_view endpoint_id) {
    return open_device(enumerator, endpoint_id);
}

std::expected<platform::WideString, platform::WindowsError> endpoint_id(IMMDevice& device) {
    platform::CoTaskMemPtr<WCHAR> id;
    const HRESULT hr = device.GetId(id.put());
    if (FAILED(hr)) return std::unexpected(platform::WindowsError::from_failed_call(hr));
    if (!id) return std::unexpected(platform::WindowsError::null_result());
    // The ID is copied into an owned wide string so the result outlives the buffer GetId handed
    // over.
    return platform::WideString(platform::WideView(id.get()));
}

std::expected<EDataFlow, platform::WindowsError> data_flow(IMMDevice& device) {
    // Only a successful QueryInterface hands over a reference.
    void* answer = nullptr;
    const HRESULT hr = device.QueryInterface(platform::IID_IMMEndpoint, &answer);
    if (FAILED(hr)) return std::unexpected(platform::WindowsError::from_failed_call(hr));
    if (!answer) return std::unexpected(platform::WindowsError::null_result());
    // From here endpoint holds the reference the successful call handed over, for both returns
    // below.
    const platform::ComPtr<IMMEndpoint> endpoint(static_cast<IMMEndpoint*>(answer));
    // eAll is only a starting value; a successful GetDataFlow overwrites it.
    EDataFlow flow = eAll;
    const HRESULT asked = endpoint->GetDataFlow(&flow);
    if (FAILED(asked)) return std::unexpected(platform::WindowsError::from_failed_call(asked));
    return flow;
}

// ---- Endpoint facts ------------------------------------------------------------------

namespace {

// EndpointFormFactor's names, by number.
constexpr std::array<std::string_view, 11> FORM_FACTORS = {
    "remote_network_device", "speakers", "line_level", "headphones", "microphone", "headset", "handset",
    "unknown_digital_passthrough", "spdif", "digital_audio_display_device", "unknown"};
// PKEY_AudioEndpoint_Disable_SysFx's VT_UI4 values.
constexpr ULONG SYSFX_ENABLED = 0;
// enhancements_of reads any other VT_UI4 number as unknown.
constexpr ULONG SYSFX_DISABLED = 1;

} // namespace

std::optional<std::uint32_t> form_factor_of(const PROPVARIANT& value) noexcept {
    // Only a 32-bit unsigned value counts; the number is kept even past the known names, and
    // form_factor_name decides whether it has one.
    if (value.vt != VT_UI4) return std::nullopt;
    return static_cast<std::uint32_t>(value.ulVal);
}

std::optional<std::string_view> form_factor_name(std::uint32_t form_factor) noexcept {
    // Numbers from 11 up have no name; for example 4 names "microphone".
    if (form_factor >= FORM_FACTORS.size()) return std::nullopt;
    return FORM_FACTORS[form_factor];
}

std::optional<bool> enhancements_of(const PROPVARIANT& value) noexcept {
    // The property says whether effects are disabled, so the answer is inverted: an empty value, 0
    // or VARIANT_FALSE mean enhancements are on, and 1 or VARIANT_TRUE mean they are off; any
    // other number or type gives none.
    switch (value.vt) {
    case VT_EMPTY: return true;
    case VT_UI4:
        if (value.ulVal == SYSFX_ENABLED) return true;
        if (value.ulVal == SYSFX_DISABLED) return false;
        return std::nullopt;
    case VT_BOOL:
        if (value.boolVal == VARIANT_FALSE) return true;
        if (value.boolVal == VARIANT_TRUE) return false;
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<bool> raw_supported_of(const PROPVARIANT& value) noexcept {
    // Any nonzero boolean counts as supported, not only VARIANT_TRUE; any other type gives none.
    if (value.vt != VT_BOOL) return std::nullopt;
    return value.boolVal != VARIANT_FALSE;
}

// ---- Capture endpoints ---------------------------------------------------------------

std::expected<std::optional<std::string>, DeviceError> default_capture_endpoint_id(IMMDeviceEnumerator& enumerator,
                                                                                  Role role) {
    // role must be one of the three, whose numeric values index ROLES.
    return default_id(enumerator, ROLES[static_cast<std::size_t>(role)].platform_role);
}

std::expected<std::vector<CaptureEndpoint>, DeviceError> list_capture_endpoints() {
    // Creates its own enumerator for one listing; the overload below takes an enumerator to reuse.
    auto enumerator = create_enumerator();
    if (!enumerator) return std::unexpected(std::move(enumerator.error()));
    return list_capture_endpoints(*enumerator->get());
}

std::expected<std::vector<CaptureEndpoint>, DeviceError> list_capture_endpoints(IMMDeviceEnumerator& enumerator) {
    // Only active endpoints are listed, and they carry no state.
    auto endpoints = capture_endpoints<CaptureEndpoint>(enumerator, DEVICE_STATE_ACTIVE, describe);
    // An enumeration error returns before any default lookup is made.
    if (!endpoints) return endpoints;
    if (auto roles = add_default_roles(enumerator, *endpoints, [](CaptureEndpoint& e) -> CaptureEndpoint& { return e; });
        !roles)
        return std::unexpected(std::move(roles.error()));
    return endpoints;
}

std::expected<std::vector<StatedEndpoint>, DeviceError> list_capture_endpoints_with_states(
    IMMDeviceEnumerator& enumerator) {
    // Active, disabled and unplugged endpoints, each with its state; roles are matched through the
    // endpoint inside each entry.
    auto endpoints = capture_endpoints<StatedEndpoint>(enumerator, LISTED_STATES, describe_with_state);
    if (!endpoints) return endpoints;
    if (auto roles = add_default_roles(enumerator, *endpoints,
                                       [](StatedEndpoint& e) -> CaptureEndpoint& { return e.endpoint; });
        !roles)
        return std::unexpected(std::move(roles.error()));
    return endpoints;
}

} // namespace win_audio_device
