// Runs the effects query against the demo endpoints of the simulated Windows
// with the logging facade in one of three set-ups, so that callgrind can count
// the instructions that the queries take (scripts/log-cost.sh):
//
//   log_cost off     the tool's set-up: maximum level Off, no sink
//   log_cost sink    a sink that drops every record, maximum level still Off
//   log_cost trace   maximum level Trace, a sink that drops every record
//
// The queries run once to warm up and once more inside measured_queries, the
// function whose instructions are counted. Exit code 0 when every query had
// its expected outcome.
#include <sim/control.hpp>
#include <sonoquery/query.hpp>
#include <win_audio_device/log.hpp>

#include <array>
#include <cstdio>
#include <string_view>

namespace {

namespace log = win_audio_device::log;

constexpr std::array DEMO_ENDPOINTS = {sim::DEMO_ARRAY_MICROPHONE, sim::DEMO_HEADSET_MICROPHONE,
                                       sim::DEMO_USB_MICROPHONE, sim::DEMO_MICROPHONE_WITHOUT_EFFECTS};

void drop(const log::Record&, void*) {}

bool set_up(std::string_view mode) {
    if (mode == "off") return true;
    if (mode == "sink") {
        log::set_sink(drop);
        return true;
    }
    if (mode == "trace") {
        log::set_sink(drop);
        log::set_max_level(log::Level::Trace);
        return true;
    }
    return false;
}

// The number of queries that succeeded; only the endpoint without an effects
// manager fails.
int run_queries() {
    int reports = 0;
    for (const std::string_view id : DEMO_ENDPOINTS) reports += sonoquery::query_effects(id).has_value() ? 1 : 0;
    return reports;
}

} // namespace

// Outside any namespace and never inlined, so that callgrind finds it by name.
[[gnu::noinline]] int measured_queries() { return run_queries(); }

int main(int argc, char** argv) {
    if (argc != 2 || !set_up(argv[1])) {
        std::fputs("usage: log_cost off|sink|trace\n", stderr);
        return 2;
    }
    const int expected = static_cast<int>(DEMO_ENDPOINTS.size()) - 1;
    if (run_queries() != expected || measured_queries() != expected) {
        std::fputs("log_cost: a query did not have its expected outcome\n", stderr);
        return 1;
    }
    return 0;
}
