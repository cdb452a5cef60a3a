// The source that StreamOptions::source chooses for the stream query and the
// watch: the stream's own (capture_stream.hpp) or the chain's
// (chain_source.hpp). sonoquery's own query never includes this.
#pragma once

#include <sonoquery/effects.hpp>
#include <sonoquery/error.hpp>

#include "capture_stream.hpp"
#include "chain_source.hpp"

#include <expected>
#include <variant>

namespace sonoquery::detail {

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
    // callbacks) with the source. A template, so that only the watch carries
    // the client's code.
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

// The source that options.source chooses. Stream: open_capture_stream. Chain:
// no client at all; a category without a media category is a CategoryError.
// Auto: the stream's, and when GetService fails with E_NOINTERFACE the client
// is released and the chain is opened; a chain whose class is missing then
// gives GetService's error, any other failure of the chain its own.
[[nodiscard]] std::expected<EffectsOfStream, QueryError> open_effects(IMMDevice& device, StreamOptions options);

} // namespace sonoquery::detail
