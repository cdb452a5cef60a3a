// The questions about the audio model's rules that the tools never ask: one
// list, put to both fakes of Windows (the scripted server of the Wine tests,
// through rules_probe, and the simulated Windows, through a Linux test), and
// held against one list of expected answers (answers.txt), so that a rule
// that one fake answers differently fails on both sides.
//
// The system: capture endpoints A (the console default, without a mix format
// of its own) and B, and a disabled one that is the default for console and
// multimedia. Once the effects client is registered, the system notifies
// about other endpoints (the friendly name of B, the last endpoint looked up,
// changes) and A goes away (disabled).
//
// A test instrument: the system's own declarations and the instruments'
// published values, none of the product's code.
#pragma once

#include <audio_model/system.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rules_questions {

using Text = std::basic_string<WCHAR>;

// Asks every question with COM initialized on the calling thread; `print`
// gets one line per answer, "<question> <answer>" (answers as eight
// hexadecimal digits, or as text). `registered` runs once the effects client
// is registered: a system that does not make A go away by itself does it
// there. Gives 0, or 2 when the enumerator cannot be made.
int ask(const Text& a, const Text& b, const std::function<void(std::string_view)>& print,
        const std::function<void()>& registered);

// The expected answers (answers.txt, its comments and blank lines left out),
// with {a}, {b}, {other} and {references} filled in: the IDs in ASCII, and
// the references a registered client has (1, or 2 where the registration
// holds one).
std::vector<std::string> expected(std::string_view answers, std::string_view a, std::string_view b,
                                  std::string_view other, int references);

} // namespace rules_questions
