// The audio system that the server serves: the audio model's endpoints and
// what happened to them, guarded by the server's own lock. The model decides
// what every call answers; the server's objects only trace and hand out.
#pragma once

#include <audio_model/model.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace audio_server {

struct Entry {
    audio_model::Endpoint endpoint;
    audio_model::Presence presence;
};

struct System {
    // In the platform's order. Entries are never dropped, so an index stays valid.
    std::vector<Entry> entries;
    // Without endpoint or demo lines GetDevice knows every ID: each new one
    // becomes an endpoint with the scenario's lists and chain lists.
    bool every_id = true;
    std::vector<audio_model::EffectList> lists;
    std::vector<audio_model::ChainList> chain;
    // The endpoint of the last successful GetDevice.
    std::optional<std::size_t> opened;
    audio_model::ClientReferences references = audio_model::ClientReferences::NotHeld;
};

void lock_system();
void unlock_system();
System& system_under_lock();

// Runs `work` on the system under the lock; `work` must not call the tool.
template <class Work>
decltype(auto) with_system(Work&& work) {
    struct Guard {
        Guard() { lock_system(); }
        ~Guard() { unlock_system(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    } guard;
    return std::forward<Work>(work)(system_under_lock());
}

// The entry that `id` names now, if any (in every-ID mode a new one is made).
std::optional<std::size_t> find_endpoint(System& system, std::u16string_view id);

// UTF-16 units between the system's wide strings and the model's.
std::u16string units_of(const WCHAR* text);
std::wstring wide_of(std::u16string_view text);

} // namespace audio_server
