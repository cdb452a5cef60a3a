// Writes an audio report for the checks outside C++ (the schema, the browser)
// on standard output: report_sample small|hostile|platform json|html [--redact].
// small and hostile are built by hand; platform is read from a simulated
// system whose endpoints' names hold markup, bidirectional marks and lone
// surrogates in the platform's own UTF-16.
#include "report/gather.hpp"
#include "report/write.hpp"
#include "report_samples.hpp"

#include <audio_model/published.hpp>
#include <sim/control.hpp>

#include <cstdio>
#include <string_view>

namespace {

// Two active endpoints and a disabled one, named as nobody should name a
// device; the clock is fixed so that the JSON and the page of two runs agree.
void install_hostile_system() {
    namespace published = audio_model::published;
    sim::reset();
    sim::set_system_time(SYSTEMTIME{2026, 5, 3, 6, 12, 30, 45, 0});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{</script><!--}",
                       .name = u"</script><script>document.title=1</script> \xD800 <!--",
                       .default_for = {eConsole},
                       .lists = {{.effects = {sim::effect(published::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, true)}},
                                 {.raw = true,
                                  .effects = {sim::effect(published::AUDIO_EFFECT_TYPE_ACOUSTIC_ECHO_CANCELLATION, true)}}},
                       .refused_categories = {AudioCategory_Alerts}});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{&amp;\u202E}",
                       .name = u"Mic \"q\" 'q' &amp; \u202Eevil\u2028 \xDFFF<img src=x onerror=document.title=1>"});
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{disabled}",
                       .name = u"\xDBFF<b onclick=\"x()\">off</b>",
                       .state = DEVICE_STATE_DISABLED});
}

std::optional<sonowatch::report::Report> report_named(std::string_view name) {
    if (name == "small") return report_samples::small();
    if (name == "hostile") return report_samples::hostile();
    if (name != "platform") return std::nullopt;
    install_hostile_system();
    auto report = sonowatch::report::gather("sonowatch 1.2.3");
    if (!report) return std::nullopt;
    return *std::move(report);
}

} // namespace

int main(int argc, char** argv) {
    const auto arg = [&](int i) { return i < argc ? std::string_view(argv[i]) : std::string_view(); };
    const bool known = (arg(2) == "json" || arg(2) == "html") && (argc == 3 || (argc == 4 && arg(3) == "--redact"));
    auto report = known ? report_named(arg(1)) : std::nullopt;
    if (!report) {
        std::fputs("usage: report_sample small|hostile|platform json|html [--redact]\n", stderr);
        return 2;
    }
    if (argc == 4) report = sonowatch::report::redacted(*std::move(report));
    const std::string text =
        arg(2) == "html" ? sonowatch::report::html_page(*report) : sonowatch::report::json_document(*report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
