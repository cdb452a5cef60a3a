// Endpoint lookup: the COM apartment scope, an endpoint by its ID, the active
// capture endpoints, and the errors of these.
#pragma once

#include <platform/com.hpp>
#include <platform/text.hpp>
#include <platform/windows_error.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace win_audio_device {

// COM initialized in the multithreaded apartment for the scope's lifetime.
class ComApartment {
public:
    // A thread that cannot enter the apartment ends the process with a fatal stop.
    ComApartment();
    // A thread that cannot enter the apartment gets CoInitializeEx's code as an
    // error value (RPC_E_CHANGED_MODE in a single-threaded apartment).
    [[nodiscard]] static std::expected<ComApartment, platform::WindowsError> enter();
    ~ComApartment();
    // A moved-from scope leaves nothing.
    ComApartment(ComApartment&& other) noexcept;
    ComApartment& operator=(ComApartment&&) = delete;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    struct Entered {};
    explicit ComApartment(Entered) noexcept {}
    bool entered_ = true;
};

// ---- Wide strings -------------------------------------------------------------

struct NulPosition {
    std::size_t position;               // in UTF-16 units
    std::vector<std::uint16_t> units;   // the converted text, without terminator
    std::string debug_text() const;
};
struct UnpairedSurrogateAt {
    std::size_t position;
    std::uint16_t surrogate;
    std::vector<std::uint16_t> units;
    std::string debug_text() const;
};

struct [[nodiscard]] WideStringError {
    struct ContainsNul16 { NulPosition detail; };
    struct Utf16Error { UnpairedSurrogateAt detail; };
    std::variant<ContainsNul16, Utf16Error> kind;

    std::string display_text() const;
    std::string debug_text() const;
};

// A NUL-terminated UTF-16 string without inner NUL.
class WideCString {
public:
    [[nodiscard]] static std::expected<WideCString, WideStringError> from_utf8(std::string_view text);
    const WCHAR* c_str() const noexcept { return units_.data(); }
    // The units including the terminator.
    std::basic_string_view<WCHAR> units_with_nul() const noexcept { return {units_.data(), units_.size()}; }

private:
    explicit WideCString(std::vector<WCHAR> units) noexcept : units_(std::move(units)) {}
    std::vector<WCHAR> units_;
};

// ---- Lookup errors --------------------------------------------------------------

struct [[nodiscard]] DeviceError {
    struct WinError { platform::WindowsError error; };
    struct GuidNotFound { std::string id; };
    struct StringFfiError { WideStringError error; };
    struct TooManyDevices { std::uint64_t count; };
    struct DeviceNotFound { std::uint64_t index; };
    struct NotCaptureEndpoint { std::string id; }; // the ID of a render endpoint
    std::variant<WinError, GuidNotFound, StringFfiError, TooManyDevices, DeviceNotFound, NotCaptureEndpoint> kind;

    std::string display_text() const;
    std::string debug_text() const;
    // The underlying error's debug text, when there is one.
    std::optional<std::string> cause_debug_text() const;
    // The HRESULT that the platform call returned (GetDevice's
    // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for GuidNotFound; S_OK for a call
    // that handed back no object); none for an error that no call returned.
    std::optional<HRESULT> code() const;
};

// One owned reference to the endpoint, or why there is none. COM must be
// initialized on the calling thread.
[[nodiscard]] std::expected<platform::ComPtr<IMMDevice>, DeviceError> get_device_by_id(std::string_view endpoint_id);

// The same lookup through an enumerator the caller keeps.
[[nodiscard]] std::expected<platform::ComPtr<IMMDevice>, DeviceError> get_device_by_id(
    IMMDeviceEnumerator& enumerator, std::string_view endpoint_id);

// Whether the endpoint renders or captures (IMMEndpoint::GetDataFlow, through
// the device's QueryInterface).
[[nodiscard]] std::expected<EDataFlow, platform::WindowsError> data_flow(IMMDevice& device);

// The endpoint's ID as the platform gives it (IMMDevice::GetId), in UTF-16;
// GetId's string is freed on every path.
[[nodiscard]] std::expected<platform::WideString, platform::WindowsError> endpoint_id(IMMDevice& device);

// A new device enumerator. COM must be initialized on the calling thread.
[[nodiscard]] std::expected<platform::ComPtr<IMMDeviceEnumerator>, DeviceError> create_enumerator();

// ---- Capture endpoints -------------------------------------------------------------

// ERole: eConsole, eMultimedia, eCommunications.
enum class Role { Console, Multimedia, Communications };
// "console", "multimedia", "communications"
std::string_view label(Role role) noexcept;

// The states of a capture endpoint that a listing of every state gives:
// DEVICE_STATE_ACTIVE, DEVICE_STATE_DISABLED, DEVICE_STATE_UNPLUGGED.
enum class EndpointState { Active, Disabled, Unplugged };
// "active", "disabled", "unplugged"
std::string_view label(EndpointState state) noexcept;

// ---- Endpoint facts --------------------------------------------------------------------
//
// What the endpoint's property store says of it, read from the property
// values as the platform documents them; none (null in the lines) for a value
// that is absent, of another type than documented or outside its values, and
// for one that could not be read.

// PKEY_AudioEndpoint_FormFactor: the VT_UI4 number, whatever it is.
std::optional<std::uint32_t> form_factor_of(const PROPVARIANT& value) noexcept;
// The EndpointFormFactor name of a form factor ("microphone"); none for a
// number outside the enumeration.
std::optional<std::string_view> form_factor_name(std::uint32_t form_factor) noexcept;
// Whether Windows applies the endpoint's enhancements, from
// PKEY_AudioEndpoint_Disable_SysFx: VT_UI4 0 yes, 1 no; VT_BOOL (as some
// drivers write it) VARIANT_FALSE yes, VARIANT_TRUE no; absent (VT_EMPTY) yes.
std::optional<bool> enhancements_of(const PROPVARIANT& value) noexcept;
// PKEY_Devices_AudioDevice_RawProcessingSupported: VT_BOOL, any value but
// VARIANT_FALSE meaning supported.
std::optional<bool> raw_supported_of(const PROPVARIANT& value) noexcept;

struct CaptureEndpoint {
    std::string id;                 // UTF-8 of IMMDevice::GetId
    std::string name;               // UTF-8 of PKEY_Device_FriendlyName; empty when the endpoint has none
    std::vector<Role> default_for;  // in the order Console, Multimedia, Communications
    std::optional<std::uint32_t> form_factor = std::nullopt; // form_factor_of
    std::optional<bool> enhancements = std::nullopt;         // enhancements_of
    std::optional<bool> raw_supported = std::nullopt;        // raw_supported_of
    bool operator==(const CaptureEndpoint&) const = default;
};

struct StatedEndpoint {
    CaptureEndpoint endpoint;
    EndpointState state = EndpointState::Active;
    bool operator==(const StatedEndpoint&) const = default;
};

// The ID of the role's default capture endpoint (GetDefaultAudioEndpoint); none
// when the role has no default (E_NOTFOUND), or when its ID is not valid
// UTF-16 (that endpoint is not listed either).
[[nodiscard]] std::expected<std::optional<std::string>, DeviceError> default_capture_endpoint_id(
    IMMDeviceEnumerator& enumerator, Role role);

// The active capture endpoints in the platform's order, each with the roles
// for which it is the default (a role without a default endpoint names none)
// and its facts. Each endpoint's property store is opened once, for reading:
// the name first, then the form factor, the enhancements and raw support. A
// fact that cannot be read (GetValue fails) is none; it fails nothing.
// An endpoint whose ID is not valid UTF-16 is left out (no command line can
// name it); in a name, each unpaired surrogate becomes U+FFFD. COM must be
// initialized on the calling thread.
[[nodiscard]] std::expected<std::vector<CaptureEndpoint>, DeviceError> list_capture_endpoints();
// The same listing through an enumerator the caller keeps.
[[nodiscard]] std::expected<std::vector<CaptureEndpoint>, DeviceError> list_capture_endpoints(
    IMMDeviceEnumerator& enumerator);

// The capture endpoints that are active, disabled or unplugged, in the
// platform's order (one EnumAudioEndpoints of the three states), each described
// as list_capture_endpoints describes it and then asked its state
// (IMMDevice::GetState); the default roles as there, after every endpoint.
// An endpoint whose state is none of the three by the time it is asked (it
// went away meanwhile) is left out, as is one whose ID is not valid UTF-16.
[[nodiscard]] std::expected<std::vector<StatedEndpoint>, DeviceError> list_capture_endpoints_with_states(
    IMMDeviceEnumerator& enumerator);

} // namespace win_audio_device
