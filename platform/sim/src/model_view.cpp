// The simulated endpoints as the audio model sees them, the demo system that
// the model holds, and the switch of client references.
#include "state.hpp"

#include <audio_model/demo.hpp>

#include <cstdlib>
#include <string_view>

namespace sim::detail {

// Builds the model's view of a scripted endpoint. The effect lists come out in a fixed order:
// first the list with neither a category nor the raw flag, then one list per entry of
// category_effects in the map's order, and the raw list last.
audio_model::Endpoint model_of(const Endpoint& script) {
    audio_model::Endpoint endpoint{
        .id = script.id,
        .name = script.name,
        .flow = script.flow,
        .state = script.state,
        .default_for = script.default_for,
        .mix_format = script.mix_format,
        .has_effects_manager = script.has_effects_manager,
        .refused_categories = script.refused_categories,
        .category_refusal = script.category_refusal,
        .raw_refusal = script.raw_refusal,
        .chain = script.chain,
        .chain_change = script.chain_change,
    };
    // The list of every category, one per category, and the raw one.
    endpoint.lists.push_back({.effects = script.effects});
    for (const auto& [category, effects] : script.category_effects)
        endpoint.lists.push_back({.category = category, .effects = effects});
    endpoint.lists.push_back({.raw = true, .effects = script.raw_effects});
    return endpoint;
}

// Does the reverse of model_of and picks each list's target by its flags: raw first, then
// category, otherwise the default list. When two lists have the same target, the later one wins.
Endpoint script_of(const audio_model::Endpoint& endpoint) {
    Endpoint script{
        .id = endpoint.id,
        .mix_format = endpoint.mix_format,
        .has_effects_manager = endpoint.has_effects_manager,
        .name = endpoint.name,
        .flow = endpoint.flow,
        .state = endpoint.state,
        .default_for = endpoint.default_for,
        .refused_categories = endpoint.refused_categories,
        .category_refusal = endpoint.category_refusal,
        .raw_refusal = endpoint.raw_refusal,
        .chain = endpoint.chain,
        .chain_change = endpoint.chain_change,
    };
    // An endpoint with only_format accepts just that format, and the model computes its closest
    // match once, here.
    if (endpoint.only_format) {
        script.accepts = accept_only({*endpoint.only_format});
        script.closest_match = audio_model::closest_match(endpoint);
    }
    for (const audio_model::EffectList& list : endpoint.lists) {
        if (list.raw) script.raw_effects = list.effects;
        else if (list.category) script.category_effects[*list.category] = list.effects;
        else script.effects = list.effects;
    }
    if (const auto& change = endpoint.watched_change) {
        script.watch_delay = change->delay;
        // The change is captured by value, so the callback does not refer back to the model
        // endpoint. It round-trips the edited script through the model, applies the change there
        // and copies back only the two effect fields; every other field stays as edited.
        script.on_watch = [change = *change](Endpoint& edited) {
            audio_model::Endpoint viewed = model_of(edited);
            audio_model::apply(change, viewed);
            Endpoint applied = script_of(viewed);
            edited.effects = applied.effects;
            edited.category_effects = applied.category_effects;
        };
    }
    return script;
}

// Appends after any endpoints already present; nothing is cleared.
void install_demo_endpoints(State& s) {
    for (const audio_model::Endpoint& endpoint : audio_model::demo::endpoints())
        s.endpoints.push_back(std::make_shared<EndpointState>(EndpointState{script_of(endpoint), {}}));
}

audio_model::ClientReferences default_client_references() {
    const char* setting = std::getenv("SONOQUERY_SIM_CLIENT_REFERENCES");
    // Only the exact value not_held selects NotHeld. An unset variable or any other text gives
    // Held.
    const bool not_held = setting != nullptr && std::string_view(setting) == "not_held";
    return not_held ? audio_model::ClientReferences::NotHeld : audio_model::ClientReferences::Held;
}

} // namespace sim::detail
