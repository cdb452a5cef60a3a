/*
 * Gives each object a name made of its kind and a serial number for that kind, and counts
 * references with interlocked operations. It traces creation, every AddRef, Release and
 * QueryInterface, and, through trace_call, each method call. Every Release also hands over any
 * calls still owed after removals.
 */
#include "counted.hpp"

#include "notifications.hpp"

#include <map>

namespace audio_server {
namespace {

std::map<std::string, int, std::less<>> serials;

std::string next_name(std::string_view kind) {
    // Counts per kind: the first "client" becomes client1 and the next client2.
    const int serial = ++serials[std::string(kind)];
    return std::string(kind) + std::to_string(serial);
}

} // namespace

Counted::Counted(std::string_view kind) : name_(next_name(kind)) { trace("new " + name_); }

ULONG Counted::add_ref() {
    const LONG count = InterlockedIncrement(&count_);
    trace("addref " + name_ + " " + std::to_string(count));
    return static_cast<ULONG>(count);
}

ULONG Counted::release() {
    const LONG count = InterlockedDecrement(&count_);
    trace("release " + name_ + " " + std::to_string(count));
    // A call owed after a removal comes once the removal returned, at the tool's next release.
    deliver_late_calls();
    return static_cast<ULONG>(count);
}

HRESULT Counted::query(REFIID iid, void** out, std::initializer_list<const IID*> answered, void* self) {
    HRESULT hr = E_POINTER;
    if (out != nullptr) {
        *out = nullptr;
        hr = E_NOINTERFACE;
        for (const IID* candidate : answered) {
            if (IsEqualGUID(iid, *candidate)) {
                *out = self;
                hr = S_OK;
                break;
            }
        }
    }
    trace("qi " + name_ + " " + guid_text(iid) + " " + hr_text(hr));
    // A successful answer adds the reference that the returned pointer carries.
    if (hr == S_OK) add_ref();
    return hr;
}

void Counted::trace_call(std::string_view method, std::string_view arguments, HRESULT hr) const {
    std::string line = "call " + name_ + " ";
    line += method;
    // Method calls without arguments leave out the separating space.
    if (!arguments.empty()) {
        line += ' ';
        line += arguments;
    }
    trace(line + " -> " + hr_text(hr));
}

} // namespace audio_server
