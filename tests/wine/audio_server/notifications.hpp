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
//   default changed       a step moved a capture default
//   default move          an endpoint's scripted default move was applied
//   watched change        an endpoint's change while watched was applied
//   agile <handler> <hr>  QueryInterface of an added handler for IAgileObject
//   notify <handler> Invoke -> <hr>
//                         the chain's change event delivered to a handler
//   chain change          an endpoint's chain change was applied
//   late <client> <method> -> <hr>
//                         a call owed after a removal (late_callbacks) made
#pragma once

#include <audio_model/system.hpp>
#include <audio_model/winrt_interfaces.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio_server {

// Registration of the tool's clients: a name for the trace (sink1, sink2, ...
// and listener1, ... per client object), or an empty string when an
// unregistration names a client that is not registered. Whether a
// registration holds a reference on its client until it is undone is the
// scenario's choice (hold_clients); by default it holds none, and the tool
// must keep its clients alive until it unregisters them. An effects client
// is registered for an endpoint (an index of the system's entries): the
// endpoint's change while watched, if it has one, follows each registration.
std::string register_effects_client(IAudioEffectsChangedNotificationClient* client, std::size_t endpoint);
std::string unregister_effects_client(IAudioEffectsChangedNotificationClient* client);
std::string register_endpoint_client(IMMNotificationClient* client);
std::string unregister_endpoint_client(IMMNotificationClient* client);

// GetDefaultAudioEndpoint(eCapture, role) answered the endpoint: its scripted
// move of that role's default (audio_model::DefaultMove) starts if an endpoint
// client is registered, once per server process.
void asked_default(std::size_t endpoint, ERole role);

// The chain's change event: a handler added on a capture effects manager
// (`sender`, made for an endpoint) gets a new token and a name for the trace
// (handler1, handler2, ... per handler object). The registration holds a
// reference on the handler until it is removed, as event sources of the
// Windows Runtime do; the endpoint's chain change, if it has one, follows each
// addition. Removal by token gives the handler's name, or an empty string for
// a token that is not registered.
struct AddedHandler {
    std::string name;
    std::int64_t token = 0;
};
AddedHandler add_chain_handler(audio_model::winrt::IAudioCaptureEffectsChangedHandler* handler,
                               audio_model::winrt::IAudioCaptureEffectsManager* sender, std::size_t endpoint);
std::string remove_chain_handler(std::int64_t token);

// Makes the calls owed after removals (late_callbacks), if any, on a thread of
// the server, and waits for them; each client is released after its call.
void deliver_late_calls();

} // namespace audio_server
