// Writes a hand-built audio report for the checks outside C++ (the schema, the
// browser) on standard output: report_sample small|hostile json|html [--redact]
#include "report/write.hpp"
#include "report_samples.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const auto arg = [&](int i) { return i < argc ? std::string_view(argv[i]) : std::string_view(); };
    const bool known = (arg(1) == "small" || arg(1) == "hostile") && (arg(2) == "json" || arg(2) == "html") &&
                       (argc == 3 || (argc == 4 && arg(3) == "--redact"));
    if (!known) {
        std::fputs("usage: report_sample small|hostile json|html [--redact]\n", stderr);
        return 2;
    }
    sonowatch::report::Report report = arg(1) == "hostile" ? report_samples::hostile() : report_samples::small();
    if (argc == 4) report = sonowatch::report::redacted(std::move(report));
    const std::string text =
        arg(2) == "html" ? sonowatch::report::html_page(report) : sonowatch::report::json_document(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
