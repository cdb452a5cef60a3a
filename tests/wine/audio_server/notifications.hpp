// The notification clients that the tool registers, the endpoint it opened,
// and the thread that runs the scenario's steps: changes of the effect lists
// and the endpoint going away, delivered from a thread of the server's own.
//
// Trace lines of its own:
//   step <n> stage=<s> notified=<k> of <N> qpc=<t>
//                         step n done: k of its N notifications reached at
//                         least one client; t is QueryPerformanceCounter just
//                         before the first (0 without one)
//   notify <listener> <method> [key=value ...]
//                         an endpoint notification sent to a client
//   gone <how>            the endpoint went away
#pragma once

#include <platform/win.hpp>

#include <string>

namespace audio_server {

// Registration of the tool's clients: a name for the trace (sink1, sink2, ...
// and listener1, ... per client object), or an empty string when an
// unregistration names a client that is not registered. The server holds no
// reference: the tool keeps its clients alive until it unregisters them.
std::string register_effects_client(IAudioEffectsChangedNotificationClient* client);
std::string unregister_effects_client(IAudioEffectsChangedNotificationClient* client);
std::string register_endpoint_client(IMMNotificationClient* client);
std::string unregister_endpoint_client(IMMNotificationClient* client);

// The endpoint of the last GetDevice, which the steps make go away.
void note_opened_endpoint(const std::wstring& id);
// Whether the endpoint with this ID has gone away.
bool endpoint_gone(const std::wstring& id);

} // namespace audio_server
