// The one way the query, the stream query and the watch open an endpoint's
// capture stream: its audio client, set up with the stream's category and raw
// request and a capture format, and the source of its effects, the stream's
// own or, as the stream options choose, the chain's.
#pragma once

#include <sonoquery/effects.hpp>
#include <sonoquery/error.hpp>

#include "effects_source.hpp"

#include <expected>
#include <string_view>
#include <variant>

namespace sonoquery::detail {

// Members in the order of acquisition, so that the effects source goes
// before the client.
struct CaptureStream {
    platform::ComPtr<IAudioClient2> client;
    bool raw = false; // raw mode applied: a refused raw request falls back to default processing
    StreamSource effects;
};

// The chain's manager for the stream's category and mode; no client.
struct ChainStream {
    bool raw = false; // raw mode asked for: the platform does not say which mode it took
    ChainSource effects;
};

// A handler or client registered with either source, undone once.
using EffectsRegistration = std::variant<std::monostate, StreamRegistration, ChainRegistration>;

// The source a stream query or a watch reads, as StreamOptions::source chose it.
struct EffectsOfStream {
    std::variant<CaptureStream, ChainStream> stream;

    [[nodiscard]] std::expected<StreamEffects, QueryError> read() const;
    // Registers the client (the watch's Notifier, which answers both sources'
    // callbacks) with the source; the source must outlive the registration.
    // A template, so that only the watch carries the client's code.
    template <class Client>
    [[nodiscard]] std::expected<EffectsRegistration, QueryError> follow(Client& client) const {
        return std::visit(
            [&client](const auto& opened) -> std::expected<EffectsRegistration, QueryError> {
                auto registration = opened.effects.follow(client);
                if (!registration) return std::unexpected(QueryError{std::move(registration.error())});
                return EffectsRegistration{std::move(*registration)};
            },
            stream);
    }
    bool raw() const noexcept;
};

// A render endpoint's ID is a DeviceError (NotCaptureEndpoint). The stream
// query and the watch ask this before they open the stream; sonoquery's own
// query does not, so that its calls stay as they are.
[[nodiscard]] std::expected<void, QueryError> check_capture_endpoint(IMMDevice& device, std::string_view endpoint_id);

// The stream's client and its own effects manager: sonoquery's query, which
// never asks the chain.
[[nodiscard]] std::expected<CaptureStream, QueryError> open_capture_stream(IMMDevice& device, StreamOptions options);

// The source that options.source chooses (source_choice.cpp, apart, so that
// sonoquery's query carries none of the chain). Stream: open_capture_stream. Chain:
// no client at all; a category without a media category is a CategoryError.
// Auto: the stream's, and when GetService fails with E_NOINTERFACE the client
// is released and the chain is opened; a chain whose class is missing then
// gives GetService's error, any other failure of the chain its own.
[[nodiscard]] std::expected<EffectsOfStream, QueryError> open_effects(IMMDevice& device, StreamOptions options);

} // namespace sonoquery::detail
