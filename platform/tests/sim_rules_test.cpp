// The question list of the audio model's rules (platform/model/questions),
// put to the simulated Windows and held against the answers that the Wine
// test server gives too.
#include <questions.hpp>
#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The system of the question list, as the Wine suite scripts it for the server.
constexpr char16_t A[] = u"{0.0.1.00000000}.{model-a}";
constexpr char16_t B[] = u"{0.0.1.00000000}.{model-b}";
constexpr char16_t DISABLED[] = u"{0.0.1.00000000}.{model-d}";
constexpr char16_t OTHER[] = u"{0.0.1.00000000}.{00000000-0000-0000-0000-0000000000ff}";

std::string ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

std::string answers() {
    std::ifstream file(SONOQUERY_RULES_ANSWERS);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(SimRules, TheSimulatedWindowsGivesTheAnswersOfTheQuestionListHoldingClientsOrNot) {
    const std::string expected_answers = answers();
    ASSERT_FALSE(expected_answers.empty());
    for (const auto& [references, count] : {std::pair{audio_model::ClientReferences::NotHeld, 1},
                                           std::pair{audio_model::ClientReferences::Held, 2}}) {
        SCOPED_TRACE(count);
        sim::reset();
        sim::set_client_references(references);
        sim::add_endpoint(
            {.id = DISABLED, .name = u"Disabled", .state = DEVICE_STATE_DISABLED, .default_for = {eConsole, eMultimedia}});
        sim::add_endpoint({.id = A, .name = u"A", .default_for = {eConsole}});
        sim::add_endpoint({.id = B, .name = u"B"});
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        std::vector<std::string> lines;
        const int status = rules_questions::ask(
            A, B, [&](std::string_view line) { lines.emplace_back(line); },
            [] {
                // What the server's step does: the other endpoints' notifications, then A goes away.
                sim::notify_about_other_endpoints(OTHER, B);
                ASSERT_TRUE(sim::wait_for_deliveries());
                sim::set_endpoint_state(A, DEVICE_STATE_DISABLED);
            });
        CoUninitialize();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lines, rules_questions::expected(expected_answers, ascii(A), ascii(B), ascii(OTHER), count));
        ASSERT_TRUE(sim::wait_for_deliveries());
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
