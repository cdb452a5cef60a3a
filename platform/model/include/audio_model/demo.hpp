// The demo audio system: the capture endpoints that the Linux build of the
// tools sees by default, and that the scripted server of the Wine tests loads
// for its `demo` scenario line. docs/demo.md describes them.
#pragma once

#include <audio_model/model.hpp>

#include <string_view>
#include <vector>

namespace audio_model::demo {

// IDs in ASCII, in the platform's order.
inline constexpr std::string_view ARRAY_MICROPHONE = "{0.0.1.00000000}.{8d3c4a7e-2b1f-4e6a-9c0d-5f7e8a9b1c2d}";
inline constexpr std::string_view HEADSET_MICROPHONE = "{0.0.1.00000000}.{3f9e1b2c-7a4d-4c8e-b6f1-0d2e3a4b5c6d}";
inline constexpr std::string_view USB_MICROPHONE = "{0.0.1.00000000}.{c41a7d93-5e2b-4f80-a1c6-9b8d7e6f5a43}";
inline constexpr std::string_view MICROPHONE_WITHOUT_EFFECTS =
    "{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}";
inline constexpr std::string_view DISABLED_MICROPHONE = "{0.0.1.00000000}.{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}";

// "Microphone Array (Demo Audio)", the default for console, multimedia and
// communications; 48000 Hz stereo 32-bit float, extensible. Form factor
// microphone (4), system effects not disabled as a VT_BOOL (VARIANT_FALSE),
// raw processing supported.
//   other and any category without a list of its own: aec on, noise_suppression on,
//     agc off (settable), and one effect on that has no short name;
//   communications: aec on, noise_suppression on, agc on (settable), beamforming on;
//   speech: noise_suppression on, beamforming on; raw: no effects.
//   The change while watched: one second after each registration of an effects
//   notification client on one of its managers, agc switches (off to on in the
//   default list, on to off for communications).
//   The move: two seconds after a process that has an endpoint notification
//   client registered asks for the communications default and gets it (once
//   per process), the communications default moves to the headset.
// "Headset Microphone (Demo Headset)", no default role; 44100 Hz mono 16-bit PCM.
//   Form factor headset (5), no value for disabling system effects, raw
//   processing supported.
//   other: no effects (an empty list); communications: aec on, noise_suppression on;
//   raw: aec on (its driver keeps echo cancellation in raw mode).
// "USB Microphone (Démo USB Audio)", no default role. Its preferred format
// (22050 Hz, six channels) is unusable and it accepts only extensible 16-bit
// stereo at 48000 Hz, which is also its closest match. Form factor 17 (outside
// EndpointFormFactor), system effects enabled (VT_UI4 0), raw processing not
// supported (VT_BOOL VARIANT_FALSE; it refuses raw mode).
//   other and speech: agc on, noise_suppression off (settable);
//   communications: aec on, noise_suppression on, agc on.
//   SetClientProperties refuses every category but other, communications and
//   speech, and raw mode, with E_INVALIDARG (a raw request falls back).
// "Line In (Demo Audio)", no default role; 48000 Hz stereo 16-bit PCM; form
// factor line level (2), system effects disabled (VT_UI4 1), no value for raw
// processing support. A system without effects management (GetService:
// E_NOINTERFACE), whose effects come through the capture processing chain of the Windows Runtime:
//   every media category, default mode: agc, then an effect of type Other;
//   Communications, default mode: aec, noise_suppression, agc, and a type
//     number that the platform's enumeration does not name (42);
//   raw mode: no effects.
//   The change while watched: one second after each handler is added on one
//   of its capture effects managers, noise_suppression leaves every
//   default-mode list that has it and is appended to every one that has not.
// "Webcam Microphone (Demo Camera)", disabled (listed only where a listing
// asks for disabled endpoints; Activate fails with AUDCLNT_E_DEVICE_INVALIDATED),
// no default role. Form factor microphone (4), system effects enabled (VT_UI4
// 0), raw processing not supported (VT_BOOL VARIANT_FALSE).
// The other endpoints have no chain lists (an empty list); the demo system
// has the chain's class registered.
std::vector<Endpoint> endpoints();

// The demo system's Windows: Windows 11 version 23H2 (10.0.22631, update
// build revision 4602) on an x64 machine, with IsWow64Process2, the process
// not under WOW64.
Windows windows();

} // namespace audio_model::demo
