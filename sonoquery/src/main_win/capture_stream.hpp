// The one way the query, the stream query and the watch open an endpoint's
// capture stream: its audio client, set up with the stream's category and raw
// request and a capture format, and the stream's own effects source. The
// chain, as the stream options may choose it instead, is source_choice.hpp's.
#pragma once

#include <sonoquery/effects.hpp>
#include <sonoquery/error.hpp>

#include "stream_source.hpp"

#include <expected>
#include <string_view>

namespace sonoquery::detail {

// Members in the order of acquisition, so that the effects source goes
// before the client.
struct CaptureStream {
    platform::ComPtr<IAudioClient2> client;
    bool raw = false; // raw mode applied: a refused raw request falls back to default processing
    StreamSource effects;
};

// A render endpoint's ID is a DeviceError (NotCaptureEndpoint). The stream
// query and the watch ask this before they open the stream; sonoquery's own
// query does not, so that its calls stay as they are.
[[nodiscard]] std::expected<void, QueryError> check_capture_endpoint(IMMDevice& device, std::string_view endpoint_id);

// The stream's client and its own effects manager: sonoquery's query, which
// never asks the chain.
[[nodiscard]] std::expected<CaptureStream, QueryError> open_capture_stream(IMMDevice& device, StreamOptions options);

} // namespace sonoquery::detail
