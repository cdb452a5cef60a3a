// Scripting: outcomes, endpoints, injections and the reset to a clean state.
#include "state.hpp"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace detail;

Outcome succeed(HRESULT hr) { return Outcome{hr, false, std::nullopt}; }
Outcome fail(HRESULT hr) { return Outcome{hr, false, std::nullopt}; }
Outcome fail(HRESULT hr, ErrorInfoScript info) { return Outcome{hr, false, std::move(info)}; }
Outcome null_out(HRESULT hr) { return Outcome{hr, true, std::nullopt}; }

AUDIO_EFFECT effect(const GUID& id, bool on, BOOL can_set_state) {
    return AUDIO_EFFECT{id, can_set_state, on ? AUDIO_EFFECT_STATE_ON : AUDIO_EFFECT_STATE_OFF};
}

AUDIO_EFFECT effect_with_state(const GUID& id, UINT32 state) {
    AUDIO_EFFECT record{id, FALSE, AUDIO_EFFECT_STATE_OFF};
    // Any 32-bit value, also those outside the enumeration, as a driver may report.
    static_assert(sizeof(record.state) == sizeof(state));
    std::memcpy(&record.state, &state, sizeof state);
    return record;
}

std::function<bool(std::span<const std::uint8_t>)> accept_only(std::vector<FormatBytes> formats) {
    return [formats = std::move(formats)](std::span<const std::uint8_t> format) {
        return std::any_of(formats.begin(), formats.end(), [&](const FormatBytes& f) {
            return std::equal(f.begin(), f.end(), format.begin(), format.end());
        });
    };
}

std::function<bool(std::span<const std::uint8_t>)> accept_none() {
    return [](std::span<const std::uint8_t>) { return false; };
}

void reset() {
    State& s = state();
    for (auto& object : s.objects) object->orphan();
    s.error_slot = nullptr;
    // Leftover allocations stay valid: a late free of one is accepted silently.
    for (auto* blocks : {&s.co_task_blocks, &s.bstrs, &s.local_buffers}) {
        for (const auto& [pointer, block] : *blocks)
            if (!block.freed) s.orphans[pointer] = 1;
        blocks->clear();
    }
    s.endpoints.clear();
    s.injections.clear();
    s.call_counts.clear();
    s.last_device_id.clear();
    s.trace.clear();
    s.faults.clear();
    s.name_counts.clear();
    s.com_depth = 0;
    s.com_mode = 0;
    s.com_was_initialized = false;
    install_default_messages(s);
    s.error_mode = 0;
    s.last_error = 0;
    s.command_line.clear();
    s.out = StreamState{};
    s.err = StreamState{};
}

void add_endpoint(Endpoint endpoint) {
    state().endpoints.push_back(std::make_shared<const Endpoint>(std::move(endpoint)));
}

void install_demo_system() { install_demo_endpoints(state()); }

void inject(Call call, Outcome outcome, int occurrence) {
    // Counted from now on: the calls already made do not count.
    State& s = state();
    s.injections.push_back(Injection{call, s.call_counts[call] + occurrence, std::move(outcome)});
}

std::u16string last_device_id() { return state().last_device_id; }

} // namespace sim
