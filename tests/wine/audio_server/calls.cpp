/*
 * Ends every scripted call the same way: answer traces the call and leaves the rule's error
 * information before returning the code. bound_to captures an endpoint's presence when an object
 * is made, which check later compares against.
 */
#include "calls.hpp"

#include "error_info.hpp"

namespace audio_server {

Bound bound_to(std::size_t endpoint) {
    // The binding records the endpoint's presence at this moment, under the system's lock.
    return with_system([&](System& system) { return Bound{endpoint, audio_model::bind(system.entries[endpoint].presence)}; });
}

HRESULT answer(const Counted& object, std::string_view method, const std::string& arguments, HRESULT hr,
               const Rule& rule) {
    // The trace is written first, then the rule's error information is left on the thread for the
    // tool.
    object.trace_call(method, arguments, hr);
    set_error_info(rule.info, hr);
    return hr;
}

HRESULT unexpected_call(const Counted& object, std::string_view method) {
    object.trace_call(method, "unexpected", E_NOTIMPL);
    return E_NOTIMPL;
}

// The trace shows only whether a pointer was given, never its value.
std::string pointer_text(const void* pointer) { return pointer == nullptr ? "null" : "given"; }

} // namespace audio_server
