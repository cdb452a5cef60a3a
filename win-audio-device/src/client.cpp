/*
 * Sets up shared-mode audio clients on an endpoint: activates an IAudioClient2, sets its client
 * properties, reads the device's preferred mix format and hands it to a caller's FormatChooser,
 * which picks a format and initializes the client with it. With raw requested, create_client
 * configures in raw mode first and, on any error of that attempt, activates a fresh client and
 * configures it with default processing. configure_client turns the chooser's
 * AUDCLNT_E_UNSUPPORTED_FORMAT into NoFormatFound and any other chooser error into InitFailed.
 * initialize_client and check_format_support act on one format; Initialize's refusal of a format
 * is an outcome, not an error.
 */
#include <win_audio_device/client.hpp>

#include <win_audio_device/log.hpp>

#include <optional>
#include <utility>

namespace win_audio_device {
namespace {

using platform::ComPtr;
using platform::CoTaskMemPtr;
using platform::WindowsError;

constexpr std::string_view TARGET = "win_audio_device::client";

// Every Initialize here asks for PCM conversion with default-quality rate conversion and
// event-driven buffer signalling.
constexpr DWORD STREAM_FLAGS =
    AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;

// REFERENCE_TIME counts 100 ns units, 10,000,000 of them per second.
constexpr std::uint64_t UNITS_PER_SECOND = 10'000'000; // of 100 ns
constexpr std::uint32_t NANOSECONDS_PER_UNIT = 100;

// Views that render their text only when a record is formed.
struct Described {
    // Each view holds a reference, so it may live only as long as the log call it is built in.
    const FlexibleWaveFormat& format;
    void render_to(std::string& out) const { out += format.describe(); }
};
struct Bytes {
    const FlexibleWaveFormat& format;
    void render_to(std::string& out) const { out += hex_byte_list(format.bytes()); }
};
struct DebugText {
    const WindowsError& error;
    void render_to(std::string& out) const { out += error.debug_text(); }
};
struct DisplayText {
    const WindowsError& error;
    void render_to(std::string& out) const { out += error.display_text(); }
};
struct ClientErrorDebug {
    const ClientError& error;
    void render_to(std::string& out) const { out += error.debug_text(); }
};

// The variant's name, its display text without the payload, and its payload.
struct Parts {
    std::string_view name;
    std::string_view text;
    // Null only for NoFormatFound, which carries no error; display_text, debug_text and code all
    // test it.
    const WindowsError* error;
};

Parts parts_of(const ClientError::FailedToSetProperties& e) {
    return {"FailedToSetProperties", "failed to set client properties", &e.error};
}
Parts parts_of(const ClientError::NoFormatFound&) { return {"NoFormatFound", "no viable format found", nullptr}; }
Parts parts_of(const ClientError::InitFailed& e) { return {"InitFailed", "initialize failed", &e.error}; }
Parts parts_of(const ClientError::FailedToGetClient& e) {
    return {"FailedToGetClient", "failed to get client from device", &e.error};
}

// Dispatches to the overload of the held alternative, so the three ClientError texts share one
// table.
Parts parts_of(const ClientError& error) {
    return std::visit([](const auto& kind) { return parts_of(kind); }, error.kind);
}

std::unexpected<ClientError> failed_to_get_client(WindowsError error) {
    return std::unexpected(ClientError{ClientError::FailedToGetClient{std::move(error)}});
}

// The owned bytes begin with the WAVEFORMATEX header, so their start serves as the platform
// pointer; it is valid only while format lives.
const WAVEFORMATEX* platform_format(const FlexibleWaveFormat& format) {
    return reinterpret_cast<const WAVEFORMATEX*>(format.bytes().data());
}

// Example: {1 s, 500,000,000 ns} gives 10,000,000 + 5,000,000 = 15,000,000 units; nanoseconds
// below 100 are dropped, so 150 ns gives 1 unit.
REFERENCE_TIME to_reference_time(Duration duration) {
    return static_cast<REFERENCE_TIME>(duration.seconds * UNITS_PER_SECOND +
                                       duration.nanoseconds / NANOSECONDS_PER_UNIT);
}

AudioClientProperties client_properties(bool raw, AUDIO_STREAM_CATEGORY category) {
    static_assert(sizeof(AudioClientProperties) == 16);
    AudioClientProperties properties{};
    // The static_assert keeps this literal equal to the structure's size in the headers in use.
    properties.cbSize = 16;
    properties.bIsOffload = FALSE;
    properties.eCategory = category;
    properties.Options = raw ? AUDCLNT_STREAMOPTIONS_RAW : AUDCLNT_STREAMOPTIONS_NONE;
    return properties;
}

[[nodiscard]] std::expected<ComPtr<IAudioClient2>, WindowsError> activate_client(IMMDevice* device) {
    ComPtr<IAudioClient2> client;
    const HRESULT hr = device->Activate(platform::IID_IAudioClient2, CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    // Activate succeeding without an object becomes null_result, so a returned client is never
    // null.
    if (!client) return std::unexpected(WindowsError::null_result());
    return client;
}

// The device's preferred mix format, copied; none when the device gives none
// or reading it fails.
std::optional<FlexibleWaveFormat> preferred_mix_format(IAudioClient2* client, std::string_view label) {
    CoTaskMemPtr<WAVEFORMATEX> mix;
    const HRESULT hr = client->GetMixFormat(mix.put());
    if (FAILED(hr)) {
        const WindowsError error = WindowsError::from_failed_call(hr);
        log::error(TARGET, "{}: failed to get preferred mix format: {}", label, DebugText{error});
        return std::nullopt;
    }
    if (!mix) {
        log::info(TARGET, "{}: device does not provide a preferred mix format", label);
        return std::nullopt;
    }
    // The block is copied and freed at once; the copy is what is logged and returned.
    FlexibleWaveFormat preferred = FlexibleWaveFormat::copy_from(mix.get());
    mix.reset();
    log::info(TARGET, "{}: preferred mix format {}", label, Bytes{preferred});
    log::info(TARGET, "{}: preferred mix format {}", label, Described{preferred});
    return preferred;
}

} // namespace

std::string_view label(Direction direction) noexcept {
    return direction == Direction::Play ? "play" : "record";
}

// Example: "initialize failed " followed by the error's debug text; NoFormatFound gives only "no
// viable format found".
std::string ClientError::display_text() const {
    const Parts parts = parts_of(*this);
    std::string text(parts.text);
    if (parts.error != nullptr) {
        text += ' ';
        text += parts.error->debug_text();
    }
    return text;
}

// Example: "InitFailed(...)" with the error's debug text inside; NoFormatFound gives the bare
// name.
std::string ClientError::debug_text() const {
    const Parts parts = parts_of(*this);
    std::string text(parts.name);
    if (parts.error != nullptr) {
        text += '(';
        text += parts.error->debug_text();
        text += ')';
    }
    return text;
}

std::optional<HRESULT> ClientError::code() const {
    const Parts parts = parts_of(*this);
    if (parts.error == nullptr) return std::nullopt;
    return parts.error->code();
}

std::expected<Client, ClientError> create_client(IMMDevice* device, Direction direction, bool raw,
                                                 FormatChooser chooser, AUDIO_STREAM_CATEGORY category) {
    const std::string_view name = label(direction);
    auto activated = activate_client(device);
    if (!activated) return failed_to_get_client(std::move(activated.error()));
    ComPtr<IAudioClient2> client = std::move(*activated);

    // The raw attempt succeeds only if setting the raw properties and the chooser both succeed;
    // its Client then has raw set to true.
    if (raw) {
        log::info(TARGET, "{}: attempting to configure client in raw mode", name);
        auto raw_format = configure_client(client.get(), name, true, chooser, category);
        if (raw_format) return Client{std::move(client), std::move(*raw_format), true};
        log::warn(TARGET, "{}: could not setup client in raw mode: {}", name, ClientErrorDebug{raw_format.error()});

        // The first client is let go only after the fresh activation was tried.
        std::optional<ClientError> raw_error(std::move(raw_format.error()));
        auto fresh = activate_client(device);
        if (!fresh) {
            raw_error.reset();
            client.reset();
            return failed_to_get_client(std::move(fresh.error()));
        }
        // Replacing the pointer releases the client of the failed raw attempt; the
        // default-processing attempt runs on the fresh one.
        client = std::move(*fresh);
        raw_error.reset();
    }

    log::info(TARGET, "{}: attempting to configure client without activating raw mode", name);
    // Reached directly when raw was not asked, or after a refused raw attempt; the result's raw
    // flag is false either way.
    auto format = configure_client(client.get(), name, false, chooser, category);
    if (!format) return std::unexpected(std::move(format.error()));
    return Client{std::move(client), std::move(*format), false};
}

std::expected<FlexibleWaveFormat, ClientError> configure_client(IAudioClient2* client, std::string_view label,
                                                                bool raw, FormatChooser chooser,
                                                                AUDIO_STREAM_CATEGORY category) {
    log::info(TARGET, "{}: setting client properties", label);
    const AudioClientProperties properties = client_properties(raw, category);
    const HRESULT hr = client->SetClientProperties(&properties);
    if (FAILED(hr)) {
        return std::unexpected(ClientError{ClientError::FailedToSetProperties{WindowsError::from_failed_call(hr)}});
    }

    const std::optional<FlexibleWaveFormat> preferred = preferred_mix_format(client, label);
    // The chooser sees null both when the device gives no mix format and when GetMixFormat failed,
    // since both yield none.
    auto chosen = chooser(client, preferred ? &*preferred : nullptr);
    if (chosen) return std::move(*chosen);
    // Example: the chooser's AUDCLNT_E_UNSUPPORTED_FORMAT becomes NoFormatFound, while an error
    // such as E_OUTOFMEMORY becomes InitFailed carrying it.
    if (chosen.error().code() == AUDCLNT_E_UNSUPPORTED_FORMAT) {
        return std::unexpected(ClientError{ClientError::NoFormatFound{}});
    }
    return std::unexpected(ClientError{ClientError::InitFailed{std::move(chosen.error())}});
}

std::expected<InitOutcome, WindowsError> initialize_client(IAudioClient2* client, Direction direction,
                                                           const FlexibleWaveFormat& format,
                                                           Duration buffer_duration) {
    log::info(TARGET, "{}: attempting to initialize duration={} format={} {}", label(direction),
              log::TimeSpan{buffer_duration.seconds, buffer_duration.nanoseconds}, Described{format},
              Bytes{format});
    // Shared mode with periodicity 0 and no session GUID; the buffer duration is converted to 100
    // ns units.
    const HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS, to_reference_time(buffer_duration),
                                          0, platform_format(format), nullptr);
    if (SUCCEEDED(hr)) return InitOutcome::Accepted;
    WindowsError error = WindowsError::from_failed_call(hr);
    // Refused lets a chooser go on to its next candidate; any other failure comes back as the
    // error.
    if (error.code() == AUDCLNT_E_UNSUPPORTED_FORMAT) return InitOutcome::Refused;
    return std::unexpected(std::move(error));
}

std::expected<void, WindowsError> check_format_support(IAudioClient2* client, Direction direction,
                                                       const FlexibleWaveFormat& format) {
    const std::string_view name = label(direction);
    log::info(TARGET, "{}: checking supported formats for {} {}", name, Described{format}, Bytes{format});
    CoTaskMemPtr<WAVEFORMATEX> closest;
    const HRESULT hr = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, platform_format(format), closest.put());
    // Only S_OK counts as support; S_FALSE, with its closest match, goes the failure path below.
    if (hr == S_OK) {
        closest.reset();
        log::info(TARGET, "{}: format supported", name);
        return {};
    }

    // S_FALSE comes with a closest match and is reported like a failure. A
    // failure takes its error information off the thread, where a later
    // failure would otherwise find it as its own.
    WindowsError error = FAILED(hr) ? WindowsError::from_failed_call(hr) : WindowsError::from_code(hr);
    if (!closest) {
        log::info(TARGET, "{}: format not supported hr = {}, no closest match", name, DisplayText{error});
        return std::unexpected(std::move(error));
    }
    // The closest match is copied and its block freed before logging, so only the copy is
    // described.
    const FlexibleWaveFormat match = FlexibleWaveFormat::copy_from(closest.get());
    closest.reset();
    log::info(TARGET, "{}: format not supported hr = {}, closest match returned", name, DisplayText{error});
    log::info(TARGET, "{}: best match = {} {}", name, Described{match}, Bytes{match});
    return std::unexpected(std::move(error));
}

} // namespace win_audio_device
