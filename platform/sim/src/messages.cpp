// The system message tables, FormatMessageW and local buffers.
#include "state.hpp"

#include <cstdlib>
#include <cstring>

namespace sim::detail {
namespace {

// Renders a message source for the call log. The only module it names is ntdll; any other non-null
// pointer shows as "unknown".
std::string module_text(LPCVOID module) {
    if (!module) return "null";
    return module == ntdll_module() ? "ntdll.dll" : "unknown";
}

// Looks in the ntdll table only when FROM_HMODULE is set and the source is the ntdll handle. If
// the id is not there and FROM_SYSTEM is also set, the system table is tried next. Any other
// module handle finds nothing, so null comes back and the caller reports the id as not found.
const std::u16string* find_message(DWORD flags, LPCVOID source, DWORD id) {
    const State& s = state();
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source == ntdll_module())
        if (auto it = s.ntdll_messages.find(id); it != s.ntdll_messages.end()) return &it->second;
    if (flags & FORMAT_MESSAGE_FROM_SYSTEM)
        if (auto it = s.system_messages.find(id); it != s.system_messages.end()) return &it->second;
    return nullptr;
}

LPWSTR local_alloc_copy(const std::u16string& text) {
    // The byte count includes the terminator: a 5-character text takes 12 bytes.
    std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    auto* buffer = static_cast<char16_t*>(std::malloc(bytes));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text.c_str(), bytes);
    // Registering the buffer lets LocalFree tell it apart from unknown pointers and catch a second
    // free. A later allocation at a freed address overwrites the old entry, with freed reset to
    // false.
    state().local_buffers[buffer] = Block{next_name("message"), bytes, false};
    return buffer;
}

// Returns the length in characters without the terminator, or 0 with the thread's last error set.
// The text is copied exactly as stored in the table.
DWORD format_message(DWORD flags, LPCVOID source, DWORD id, LPWSTR buffer, DWORD size) {
    const std::u16string* text = find_message(flags, source, id);
    if (!text) {
        thread_last_error() = ERROR_MR_MID_NOT_FOUND;
        return 0;
    }
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // The buffer argument is really the address of the caller's pointer.
        auto* out = reinterpret_cast<LPWSTR*>(buffer);
        *out = local_alloc_copy(*text);
        return static_cast<DWORD>(text->size());
    }
    // Size counts characters including the terminator, so a 10-character message needs a size of
    // at least 11. Anything smaller copies nothing.
    if (size < text->size() + 1) {
        thread_last_error() = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, text->c_str(), (text->size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(text->size());
}

} // namespace

// Assigning replaces each table whole, so ids added earlier with set_system_message or
// set_ntdll_message are dropped. Each text keeps its trailing CRLF, which the returned length
// counts.
void install_default_messages(State& s) {
    s.system_messages = {
        {0x00000000u, u"The operation completed successfully.\r\n"},
        {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
        {ERROR_BROKEN_PIPE, u"The pipe has been ended.\r\n"},
        {ERROR_NO_DATA, u"The pipe is being closed.\r\n"},
        {ERROR_NOT_FOUND, u"Element not found.\r\n"},
        {0x80004001u, u"Not implemented\r\n"},
        {0x80004002u, u"No such interface supported\r\n"},
        {0x80004003u, u"Invalid pointer\r\n"},
        {0x80004005u, u"Unspecified error\r\n"},
        {0x8000FFFFu, u"Catastrophic failure\r\n"},
        {0x8007000Eu, u"Not enough memory resources are available to complete this operation.\r\n"},
        {0x80070057u, u"The parameter is incorrect.\r\n"},
        {0x80070490u, u"Element not found.\r\n"},
        {0x80010106u, u"Cannot change thread mode after it is set.\r\n"},
        {0x800401F0u, u"CoInitialize has not been called.\r\n"},
        {0x80040154u, u"Class not registered\r\n"},
    };
    // These ids are found only through FORMAT_MESSAGE_FROM_HMODULE with the ntdll handle as the
    // source.
    s.ntdll_messages = {
        {0xC0000022u, u"{Access Denied}\r\nA process has requested access to an object, but has not been "
                      u"granted those access rights.\r\n"},
    };
}

} // namespace sim::detail

namespace sim {

// Adds an id or replaces its text in place.
void set_system_message(DWORD id, std::u16string text) { detail::state().system_messages[id] = std::move(text); }
void set_ntdll_message(DWORD id, std::u16string text) { detail::state().ntdll_messages[id] = std::move(text); }

// After this, every FormatMessageW lookup fails with ERROR_MR_MID_NOT_FOUND until texts are set
// again.
void clear_messages() {
    detail::state().system_messages.clear();
    detail::state().ntdll_messages.clear();
}

} // namespace sim

using namespace sim::detail;

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer, DWORD size,
                     va_list*) {
    SIM_GUARD;
    // Nulling the caller's pointer first means it reads null whenever the lookup fails.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer) *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
    // With a null buffer nothing is looked up, and 0 comes back.
    DWORD length = buffer ? format_message(flags, source, message_id, buffer, size) : 0;
    std::string args = "flags=" + hex32(flags) + " source=" + module_text(source) + " id=" + hex32(message_id) +
                       " lang=" + std::to_string(language_id);
    record("FormatMessageW", "", args, static_cast<HRESULT>(length));
    return length;
}

HLOCAL LocalFree(HLOCAL memory) {
    SIM_GUARD;
    State& s = state();
    if (!memory) {
        record("LocalFree", "", "null", S_OK);
        return nullptr;
    }
    // Buffers listed as orphans are freed and dropped without a check or a log entry.
    if (auto orphan = s.orphans.find(memory); orphan != s.orphans.end()) {
        s.orphans.erase(orphan);
        std::free(memory);
        return nullptr;
    }
    auto it = s.local_buffers.find(memory);
    // Freed entries stay in the map, so a second free of the same pointer lands here and is
    // reported with its label rather than as unknown.
    if (it == s.local_buffers.end() || it->second.freed) {
        bool unknown = it == s.local_buffers.end();
        fault(unknown ? "LocalFree of an unknown buffer" : "LocalFree of a freed buffer: " + it->second.label);
        record("LocalFree", "", unknown ? "unknown" : it->second.label, 1);
        thread_last_error() = ERROR_INVALID_HANDLE;
        // Returning the pointer itself, not null, is how the failure shows to the caller.
        return memory;
    }
    it->second.freed = true;
    std::free(memory);
    record("LocalFree", "", it->second.label, S_OK);
    return nullptr;
}

DWORD GetLastError() {
    SIM_GUARD;
    DWORD error = thread_last_error();
    // The error code is logged in the result column, cast to HRESULT.
    record("GetLastError", "", "", static_cast<HRESULT>(error));
    return error;
}
