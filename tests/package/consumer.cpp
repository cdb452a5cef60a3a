// Queries the effects of one simulated capture endpoint through the installed
// library and checks the report and that everything was given back.
#include <sim/control.hpp>
#include <sonoquery/catalogue.hpp>
#include <sonoquery/query.hpp>
#include <sonoquery/report.hpp>

#include <cstdio>
#include <string>

namespace {

constexpr char16_t ENDPOINT_ID[] = u"{0.0.1.00000000}.{package-consumer}";

bool check(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "consumer: %s\n", what.c_str());
    return ok;
}

} // namespace

int main() {
    sim::reset();
    sim::add_endpoint({.id = ENDPOINT_ID,
                       .effects = {sim::effect(sonoquery::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, true),
                                   sim::effect(sonoquery::AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL, false)}});

    const auto report = sonoquery::query_effects("{0.0.1.00000000}.{package-consumer}");
    if (!report) {
        check(false, "query failed: " + sonoquery::display_text(report.error()));
        return 1;
    }
    const std::string json = sonoquery::report_json(*report);
    const bool ok = check(json == R"({"active":["aec"],"available":["aec","agc"]})", "unexpected report " + json) &
                    check(sim::ledger_problems().empty(), "not given back: " + sim::ledger_problems());
    return ok ? 0 : 1;
}
