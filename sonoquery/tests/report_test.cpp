/*
 * Pins report_json's exact bytes: a compact object with the active array before the available one,
 * empty lists as [], and names kept as given, repeats and empty strings included. The second test
 * fixes the escaping of names.
 */
#include <sonoquery/report.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReportCase {
    std::vector<std::string> active;
    std::vector<std::string> available;
    std::string json;
};

TEST(Report, CompactJsonBytes) {
    const std::vector<ReportCase> cases = {
        {{}, {}, R"({"active":[],"available":[]})"},
        {{"aec"}, {"aec", "agc"}, R"({"active":["aec"],"available":["aec","agc"]})"},
        {{}, {"agc", "agc"}, R"({"active":[],"available":["agc","agc"]})"},
        {{"x"}, {}, R"({"active":["x"],"available":[]})"},
        {{""}, {}, R"({"active":[""],"available":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(sonoquery::report_json({c.active, c.available}), c.json);
}

TEST(Report, NamesCarryExactlyTheJsonEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0B\x1B\x1F", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
        {"a/b \x7F", "\"a/b \x7F\""},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
        {"it's", R"("it's")"},
    };
    for (const auto& [name, json] : cases) {
        EXPECT_EQ(sonoquery::report_json({{name}, {}}), R"({"active":[)" + json + R"(],"available":[]})");
    }
}

} // namespace
