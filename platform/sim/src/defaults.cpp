// The state a reset() goes back to: the demo system that the audio model
// holds, and the switches of client references and late callbacks.
#include "state.hpp"

#include <audio_model/demo.hpp>

#include <cstdlib>
#include <string_view>

namespace sim::detail {

void install_demo_endpoints(State& s) {
    for (audio_model::Endpoint& endpoint : audio_model::demo::endpoints())
        s.endpoints.push_back(std::make_shared<EndpointState>(EndpointState{std::move(endpoint)}));
}

audio_model::ClientReferences default_client_references() {
    const char* setting = std::getenv("SONOQUERY_SIM_CLIENT_REFERENCES");
    const bool not_held = setting != nullptr && std::string_view(setting) == "not_held";
    return not_held ? audio_model::ClientReferences::NotHeld : audio_model::ClientReferences::Held;
}

bool default_late_callbacks() {
    const char* setting = std::getenv("SONOQUERY_SIM_LATE_CALLBACKS");
    return setting != nullptr && std::string_view(setting) == "after_removal";
}

} // namespace sim::detail
