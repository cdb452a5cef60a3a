/*
 * Opens an endpoint's capture stream. win_audio_device creates the audio client with the options'
 * raw request, category and capture-format chooser. The client is then asked for its effects
 * source, and the two are returned together with the raw mode that was actually applied.
 * check_capture_endpoint stands apart and only checks the device's data flow. Platform errors
 * become QueryErrors through failure.
 */
#include "capture_stream.hpp"

#include <win_audio_device/record.hpp>

#include "failures.hpp"

#include <utility>

namespace sonoquery::detail {

namespace wad = win_audio_device;

namespace {

struct CaptureClient {
    platform::ComPtr<IAudioClient2> client;
    // Set from what create_client applied, which can differ from options.raw.
    bool raw;
};

// The negotiated format is of no further use: it goes here, before the
// effects source is asked for.
[[nodiscard]] std::expected<CaptureClient, QueryError> capture_client(IMMDevice& device, StreamOptions options) {
    auto created = wad::create_client(&device, wad::Direction::Record, options.raw, wad::choose_capture_format,
                                      options.category);
    if (!created) return failure(std::move(created.error()));
    return CaptureClient{std::move(created->client), created->raw};
}

} // namespace

std::expected<void, QueryError> check_capture_endpoint(IMMDevice& device, std::string_view endpoint_id) {
    auto flow = wad::data_flow(device);
    if (!flow) return failure(std::move(flow.error()));
    // Any flow other than eCapture, such as a render endpoint, is refused. The error carries a
    // copy of the ID so that it can name it.
    if (*flow != eCapture) return failure(wad::DeviceError{wad::DeviceError::NotCaptureEndpoint{std::string(endpoint_id)}});
    return {};
}

std::expected<CaptureStream, QueryError> open_capture_stream(IMMDevice& device, StreamOptions options) {
    auto client = capture_client(device, options);
    // Already a QueryError, so it is passed on as it is rather than through failure.
    if (!client) return std::unexpected(std::move(client.error()));
    // The effects source can only come from a client that was created successfully, so this step
    // comes second.
    auto effects = StreamSource::open(*client->client.get());
    if (!effects) return failure(std::move(effects.error()));
    return CaptureStream{std::move(client->client), client->raw, std::move(*effects)};
}

} // namespace sonoquery::detail
