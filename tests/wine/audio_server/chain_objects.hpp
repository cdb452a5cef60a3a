// The Windows Runtime's class Windows.Media.Effects.AudioEffectsManager as the
// server serves it: its activation factory (IActivationFactory and
// IAudioEffectsManagerStatics), the capture effects manager it creates for an
// endpoint, a media category and a processing mode, the vector view of the
// chain's effects and its AudioEffect items. They serve the same endpoints as
// the server's Core Audio, ask the audio model for every decision, and trace
// each call as the Core Audio objects do.
#pragma once

#include <audio_model/winrt_interfaces.hpp>

namespace audio_server {

// DllGetActivationFactory's answer: a new factory with one reference for the
// class, or the error for another class or the scenario's rule.
HRESULT get_activation_factory(HSTRING class_id, audio_model::winrt::IActivationFactory** factory);

} // namespace audio_server
