#include "capture_stream.hpp"

#include <chain/tables.hpp>
#include <win_audio_device/record.hpp>

#include <utility>

namespace sonoquery::detail {

namespace wad = win_audio_device;

namespace {

struct CaptureClient {
    platform::ComPtr<IAudioClient2> client;
    bool raw;
};

std::unexpected<QueryError> failure(auto error) { return std::unexpected(QueryError{std::move(error)}); }

// The negotiated format is of no further use: it goes here, before the
// effects source is asked for.
[[nodiscard]] std::expected<CaptureClient, QueryError> capture_client(IMMDevice& device, StreamOptions options) {
    auto created = wad::create_client(&device, wad::Direction::Record, options.raw, wad::choose_capture_format,
                                      options.category);
    if (!created) return failure(std::move(created.error()));
    return CaptureClient{std::move(created->client), created->raw};
}

// The chain for the stream's category and mode. A failure says whether the
// chain's class is missing, for auto to answer with the stream's error.
[[nodiscard]] std::expected<ChainStream, std::pair<QueryError, bool>> chain_stream(IMMDevice& device,
                                                                                  StreamOptions options) {
    const auto category = chain::media_category_for(options.category);
    if (!category) return std::unexpected(std::pair{QueryError{CategoryError{options.category}}, false});
    auto source = ChainSource::open(device, *category, options.raw);
    if (!source) {
        auto& [error, class_missing] = source.error();
        return std::unexpected(std::pair{QueryError{std::move(error)}, class_missing});
    }
    return ChainStream{options.raw, std::move(*source)};
}

[[nodiscard]] std::expected<EffectsOfStream, QueryError> chain_only(IMMDevice& device, StreamOptions options) {
    auto chain = chain_stream(device, options);
    if (!chain) return std::unexpected(std::move(chain.error().first));
    return EffectsOfStream{std::move(*chain)};
}

// The stream's source, or the chain's when the stream has no effects manager.
[[nodiscard]] std::expected<EffectsOfStream, QueryError> stream_or_chain(IMMDevice& device, StreamOptions options) {
    auto client = capture_client(device, options);
    if (!client) return std::unexpected(std::move(client.error()));
    auto effects = StreamSource::open(*client->client.get());
    if (effects) return EffectsOfStream{CaptureStream{std::move(client->client), client->raw, std::move(*effects)}};
    if (effects.error().code() != E_NOINTERFACE) return failure(std::move(effects.error()));

    client->client.reset();
    auto chain = chain_stream(device, options);
    if (chain) return EffectsOfStream{std::move(*chain)};
    if (chain.error().second) return failure(std::move(effects.error()));
    return std::unexpected(std::move(chain.error().first));
}

} // namespace

std::expected<void, QueryError> check_capture_endpoint(IMMDevice& device, std::string_view endpoint_id) {
    auto flow = wad::data_flow(device);
    if (!flow) return failure(std::move(flow.error()));
    if (*flow != eCapture) return failure(wad::DeviceError{wad::DeviceError::NotCaptureEndpoint{std::string(endpoint_id)}});
    return {};
}

std::expected<CaptureStream, QueryError> open_capture_stream(IMMDevice& device, StreamOptions options) {
    auto client = capture_client(device, options);
    if (!client) return std::unexpected(std::move(client.error()));
    auto effects = StreamSource::open(*client->client.get());
    if (!effects) return failure(std::move(effects.error()));
    return CaptureStream{std::move(client->client), client->raw, std::move(*effects)};
}

std::expected<EffectsOfStream, QueryError> open_effects(IMMDevice& device, StreamOptions options) {
    switch (options.source) {
    case SourceChoice::Stream: {
        auto stream = open_capture_stream(device, options);
        if (!stream) return std::unexpected(std::move(stream.error()));
        return EffectsOfStream{std::move(*stream)};
    }
    case SourceChoice::Chain: return chain_only(device, options);
    case SourceChoice::Auto: break;
    }
    return stream_or_chain(device, options);
}

std::expected<StreamEffects, QueryError> EffectsOfStream::read() const {
    return std::visit(
        [](const auto& opened) -> std::expected<StreamEffects, QueryError> {
            auto records = opened.effects.read();
            if (!records) return failure(std::move(records.error()));
            constexpr bool chain = std::is_same_v<std::decay_t<decltype(opened)>, ChainStream>;
            return StreamEffects{opened.raw, chain ? EffectsSource::Chain : EffectsSource::Stream,
                                 std::move(*records)};
        },
        stream);
}

bool EffectsOfStream::raw() const noexcept {
    return std::visit([](const auto& opened) { return opened.raw; }, stream);
}

} // namespace sonoquery::detail
