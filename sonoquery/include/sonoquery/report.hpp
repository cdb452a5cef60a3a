// The names of sonoquery's report, and the JSON report of them:
// {"active":[...],"available":[...]}, compact, no line end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonoquery {

// The names of sonoquery's report, and of sonowatch's lines (report_of,
// effects.hpp, makes them from the records' names).
struct EffectsReport {
    std::vector<std::string> active;    // named records whose state is exactly AUDIO_EFFECT_STATE_ON
    std::vector<std::string> available; // every named record, whatever its state
};

std::string report_json(const EffectsReport& report);

// The report's JSON forms, for other JSON output to share: a string with its
// quotes (", \ and control characters escaped, other bytes as they are), and
// an array of such strings.
void append_json_string(std::string& out, std::string_view text);
void append_json_array(std::string& out, const std::vector<std::string>& names);

} // namespace sonoquery
