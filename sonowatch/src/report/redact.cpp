#include "write.hpp"

#include <algorithm>
#include <utility>

namespace sonowatch::report {
namespace {

// Endpoint n (from 1).
std::string redacted_id(std::size_t n) { return "endpoint-" + std::to_string(n); }
std::string redacted_name(std::size_t n) { return "Capture endpoint " + std::to_string(n); }

struct Replacement {
    std::string original;
    std::string redacted;
};

// Every endpoint's non-empty ID and name with its redacted form, longer ones
// first so that one containing another is replaced whole.
std::vector<Replacement> replacements_of(const std::vector<Endpoint>& endpoints) {
    std::vector<Replacement> replacements;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (!endpoints[i].id.empty()) replacements.push_back({endpoints[i].id, redacted_id(i + 1)});
        if (!endpoints[i].name.empty()) replacements.push_back({endpoints[i].name, redacted_name(i + 1)});
    }
    std::ranges::stable_sort(replacements, std::ranges::greater{},
                             [](const Replacement& r) { return r.original.size(); });
    return replacements;
}

// One pass over the text: a replaced part is not looked at again.
std::string replaced(std::string_view text, const std::vector<Replacement>& replacements) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto found = std::ranges::find_if(
            replacements, [&](const Replacement& r) { return text.substr(at).starts_with(r.original); });
        if (found == replacements.end()) {
            out += text[at++];
        } else {
            out += found->redacted;
            at += found->original.size();
        }
    }
    return out;
}

} // namespace

Report redacted(Report report) {
    const std::vector<Replacement> replacements = replacements_of(report.endpoints);
    for (std::size_t i = 0; i < report.endpoints.size(); ++i) {
        Endpoint& endpoint = report.endpoints[i];
        endpoint.id = redacted_id(i + 1);
        endpoint.name = redacted_name(i + 1);
        for (Cell& cell : endpoint.streams)
            if (auto* error = std::get_if<CellError>(&cell.answer)) error->message = replaced(error->message, replacements);
    }
    return report;
}

} // namespace sonowatch::report
