// The source that StreamOptions::source chooses for the stream query and the
// watch, in a file of its own so that sonoquery's query, which opens the
// stream's source only, carries none of the chain.
#include "source_choice.hpp"

#include <chain/tables.hpp>

#include "failures.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sonoquery::detail {
namespace {

// Why the chain could not be opened for the stream: its error, and whether
// the chain's class is missing (auto then answers with the stream's error).
struct [[nodiscard]] ChainRefusal {
    QueryError error;
    bool class_missing = false;
};

// The chain for the stream's category and mode; a category without a media
// category is refused before anything is asked of the platform.
[[nodiscard]] std::expected<ChainStream, ChainRefusal> chain_stream(IMMDevice& device, StreamOptions options) {
    const auto category = chain::media_category_for(options.category);
    if (!category) return std::unexpected(ChainRefusal{CategoryError{options.category}});
    auto source = ChainSource::open(device, *category, options.raw);
    if (!source) return std::unexpected(ChainRefusal{std::move(source.error().error), source.error().class_missing});
    return ChainStream{options.raw, std::move(*source)};
}

[[nodiscard]] std::expected<EffectsOfStream, QueryError> chain_only(IMMDevice& device, StreamOptions options) {
    auto chain = chain_stream(device, options);
    if (!chain) return std::unexpected(std::move(chain.error().error));
    return EffectsOfStream{std::move(*chain)};
}

// GetService's answer when the stream has no effects manager: the one
// WindowsError that opening the stream gives (the client's set-up fails with
// a ClientError).
bool has_no_effects_manager(const QueryError& error) {
    const auto* failed = std::get_if<platform::WindowsError>(&error);
    return failed != nullptr && failed->code() == E_NOINTERFACE;
}

// The stream's source, or the chain's when the stream has no effects manager
// (its client is given back before the chain is asked).
[[nodiscard]] std::expected<EffectsOfStream, QueryError> stream_or_chain(IMMDevice& device, StreamOptions options) {
    auto stream = open_capture_stream(device, options);
    if (stream) return EffectsOfStream{std::move(*stream)};
    if (!has_no_effects_manager(stream.error())) return std::unexpected(std::move(stream.error()));

    auto chain = chain_stream(device, options);
    if (chain) return EffectsOfStream{std::move(*chain)};
    if (chain.error().class_missing) return std::unexpected(std::move(stream.error()));
    return std::unexpected(std::move(chain.error().error));
}

// The stream query and the watch name every documented effect type, whichever
// source the records come from (the stream's come named by sonoquery's
// catalogue, the chain's unnamed).
void name_every_type(std::vector<EffectRecord>& records) {
    for (EffectRecord& record : records) {
        const auto name = record.id ? chain::effect_type_name(*record.id) : std::nullopt;
        record.name = name ? std::optional<std::string>(*name) : std::nullopt;
    }
}

} // namespace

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
            name_every_type(*records);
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
