/*
 * Keeps the one System behind an exclusive SRW lock, finds endpoint entries by ID and copies text
 * unit for unit between WCHAR and char16_t strings.
 */
#include "system.hpp"

namespace audio_server {
namespace {

SRWLOCK system_lock = SRWLOCK_INIT;
System the_system;

} // namespace

void lock_system() { AcquireSRWLockExclusive(&system_lock); }
void unlock_system() { ReleaseSRWLockExclusive(&system_lock); }
System& system_under_lock() { return the_system; }

std::optional<std::size_t> find_endpoint(System& system, std::u16string_view id) {
    for (std::size_t i = 0; i < system.entries.size(); ++i) {
        const Entry& entry = system.entries[i];
        if (entry.endpoint.id == id) {
            // A matching ID that the model does not name in its presence ends the search with
            // nothing; no new entry is made, even in every-ID mode.
            if (!audio_model::names(entry.endpoint, entry.presence, id)) return std::nullopt;
            return i;
        }
    }
    if (!system.every_id) return std::nullopt;
    // The new endpoint gets the system's scenario lists and chain lists, and its index is
    // returned.
    system.entries.push_back({audio_model::Endpoint{.id = std::u16string(id), .lists = system.lists, .chain = system.chain}, {}});
    return system.entries.size() - 1;
}

std::u16string units_of(const WCHAR* text) {
    std::u16string units;
    for (; text != nullptr && *text != 0; ++text) units.push_back(static_cast<char16_t>(*text));
    return units;
}

std::wstring wide_of(std::u16string_view text) {
    std::wstring wide;
    for (const char16_t unit : text) wide.push_back(static_cast<wchar_t>(unit));
    return wide;
}

} // namespace audio_server
