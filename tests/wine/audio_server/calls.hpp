// What the scripted objects of every kind share: their binding to an endpoint
// of the system, and how a call ends (traced, with the rule's error
// information left on the thread).
#pragma once

#include "counted.hpp"
#include "scenario.hpp"
#include "system.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace audio_server {

// An object made for an endpoint: the endpoint (an index of the system's
// entries) and the endpoint's invalidations when the object was made.
struct Bound {
    std::size_t endpoint = 0;
    audio_model::Binding binding = {};

    // Runs `work(endpoint model, presence)` under the system's lock.
    template <class Work>
    decltype(auto) with_endpoint(Work&& work) const {
        return with_system([&](System& system) -> decltype(auto) {
            Entry& entry = system.entries[endpoint];
            return work(entry.endpoint, entry.presence);
        });
    }
    // S_OK, or AUDCLNT_E_DEVICE_INVALIDATED once the endpoint went away after the object was made.
    HRESULT check() const {
        return with_endpoint([&](const audio_model::Endpoint& e, const audio_model::Presence& p) {
            return audio_model::check_bound(e, p, binding);
        });
    }
};

Bound bound_to(std::size_t endpoint);

// Ends a scripted call: traces it, leaves the rule's error information and
// returns the code.
HRESULT answer(const Counted& object, std::string_view method, const std::string& arguments, HRESULT hr,
               const Rule& rule);

// Calls the tool is not expected to make: traced as unexpected, E_NOTIMPL.
HRESULT unexpected_call(const Counted& object, std::string_view method);

std::string pointer_text(const void* pointer);

} // namespace audio_server
