// Queries the effects of one simulated capture endpoint through the installed
// library, lists it and watches its communications stream, splits a command
// line with the console layer, and checks the results and that everything was
// given back.
#include <console/command_line.hpp>
#include <sim/control.hpp>
#include <sonoquery/catalogue.hpp>
#include <sonoquery/query.hpp>
#include <sonoquery/report.hpp>
#include <sonoquery/stream.hpp>

#include <cstdio>
#include <string>

namespace {

// The simulator takes the ID in UTF-16, while the queries below pass the same text as a narrow
// string.
constexpr char16_t ENDPOINT_ID[] = u"{0.0.1.00000000}.{package-consumer}";

// Reports a failed check on stderr and hands the result back, so checks can be combined.
bool check(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "consumer: %s\n", what.c_str());
    return ok;
}

} // namespace

int main() {
    sim::reset();
    // The first list holds aec on and agc off, and the report expected below shows both as
    // available and only aec as active. The communications list has no effects, so the watch reads
    // an empty list.
    sim::add_endpoint({.id = ENDPOINT_ID,
                       .name = u"Consumer Microphone",
                       .lists = {{.effects = {sim::effect(sonoquery::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, true),
                                              sim::effect(sonoquery::AUDIO_EFFECT_TYPE_AUTOMATIC_GAIN_CONTROL, false)}},
                                 {.category = AudioCategory_Communications}}});

    const auto report = sonoquery::query_effects("{0.0.1.00000000}.{package-consumer}");
    if (!report) {
        check(false, "query failed: " + sonoquery::display_text(report.error()));
        return 1;
    }
    const std::string json = sonoquery::report_json(*report);
    const auto listed = sonoquery::list_endpoints();
    const bool named = listed && listed->size() == 1 && listed->front().name == "Consumer Microphone";
    bool watched = false;
    // The watch is destroyed at the end of this block, before the ledger is checked.
    if (auto watch = sonoquery::EffectsWatch::open("{0.0.1.00000000}.{package-consumer}",
                                                   {AudioCategory_Communications, false})) {
        const auto effects = watch->read();
        watched = effects && effects->effects.empty();
    }
    const auto arguments = console::split_command_line(u"app \"a b\" c");
    const bool split = arguments.size() == 3 && arguments[1] == u"a b";
    // & rather than && runs every check, so each failure is printed, not just the first.
    const bool ok = check(json == R"({"active":["aec"],"available":["aec","agc"]})", "unexpected report " + json) &
                    check(split, "command line split wrongly") &
                    check(named, "endpoint listing failed") & check(watched, "watch failed") &
                    check(sim::ledger_problems().empty(), "not given back: " + sim::ledger_problems());
    return ok ? 0 : 1;
}
