// A capture stream's effects: which stream (category and processing mode), the
// effect records as the platform reports them, and the names the report gives.
#pragma once

#include <platform/win.hpp>
#include <sonoquery/report.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonoquery {

// Where a stream's effect records came from: the stream's own effects manager
// (Windows build 22000 and later), or the Windows Runtime's capture effects
// manager for the endpoint, its media category and processing mode (the
// chain, on every Windows 10 build).
enum class EffectsSource { Stream, Chain };

// Which source to ask. Auto asks the stream, and the chain when the stream has
// no effects manager (GetService fails with E_NOINTERFACE); when the chain's
// class is not there either, the error is the stream's.
enum class SourceChoice { Auto, Stream, Chain };

struct StreamOptions {
    AUDIO_STREAM_CATEGORY category = AudioCategory_Other;
    bool raw = false; // ask for raw mode; a device that refuses it gives default processing
    SourceChoice source = SourceChoice::Auto;
};

// One effect record as the platform reports it. A record of the chain has the
// effect type's GUID where the type has one (none for an unknown or "other"
// type), is always on, and its state cannot be set. Its name: records_of (and
// so sonoquery's report) names the catalogue's seven types; the stream query
// and the watch name every effect type Windows documents.
struct EffectRecord {
    std::optional<GUID> id;                // always set for the stream's records
    std::optional<std::string> name; // the effect type's name, if it has one
    std::uint32_t state;             // AUDIO_EFFECT_STATE as reported, 0 off, 1 on, any other value kept
    bool can_set_state;
    bool operator==(const EffectRecord& other) const noexcept;
};

struct StreamEffects {
    bool raw = false;                  // the stream: raw mode applied; the chain: raw mode asked for
    EffectsSource source = EffectsSource::Stream;
    std::vector<EffectRecord> effects; // every record, in the platform's order
    bool operator==(const StreamEffects& other) const = default;
};

// The platform's records in their order, each named by the catalogue.
std::vector<EffectRecord> records_of(std::span<const AUDIO_EFFECT> effects);

// The active and available names: each record by the name it carries, in
// record order, repeats kept; records without a name are left out.
EffectsReport report_of(const StreamEffects& stream);

} // namespace sonoquery
