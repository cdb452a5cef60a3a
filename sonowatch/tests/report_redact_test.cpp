// --redact: endpoint N named "Capture endpoint N" with the ID "endpoint-N",
// every endpoint's name and ID replaced so in error messages, nothing else.
#include "report/write.hpp"
#include "report_samples.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sonowatch::report::Cell;
using sonowatch::report::CellError;
using sonowatch::report::Endpoint;
using sonowatch::report::Report;

struct Named {
    std::string id;
    std::string name;
    std::string message; // of the endpoint's one cell
};

Report with_errors(const std::vector<Named>& endpoints) {
    Report report;
    for (const Named& e : endpoints) {
        report.endpoints.push_back(report_samples::endpoint(e.id, e.name, "active"));
        report.endpoints.back().streams = {Cell{"other", false, CellError{1, e.message}}};
    }
    return report;
}

TEST(Redacted, NamesAndIdsInMessagesReplacedWholeLongestFirstInOnePass) {
    const struct {
        std::vector<Named> endpoints;
        std::vector<std::string> messages;
    } cases[] = {
        // A name inside its ID: the ID goes whole.
        {{{"{0.0.1.00000000}.{Mic}", "Mic", "{0.0.1.00000000}.{Mic} (Mic) went away"}},
         {"endpoint-1 (Capture endpoint 1) went away"}},
        // Another endpoint's ID in a message.
        {{{"{a}", "A", "ok"}, {"{b}", "B", "{a} holds it, not {b}"}}, {"ok", "endpoint-1 holds it, not endpoint-2"}},
        // A name that is a part of another name.
        {{{"1", "Mic", "Mic"}, {"2", "Mic Array", "Mic Array, not Mic: Mic Array"}},
         {"Capture endpoint 1", "Capture endpoint 2, not Capture endpoint 1: Capture endpoint 2"}},
        // Empty names replace nothing.
        {{{"{a}", "", "no name for {a}"}, {"{b}", "", "  "}}, {"no name for endpoint-1", "  "}},
        // A replaced part is not looked at again.
        {{{"{a}", "endpoint", "endpoint fails"}, {"{b}", "Capture", "Capture fails"}},
         {"Capture endpoint 1 fails", "Capture endpoint 2 fails"}},
    };
    for (const auto& c : cases) {
        const Report report = sonowatch::report::redacted(with_errors(c.endpoints));
        ASSERT_EQ(report.endpoints.size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const Endpoint& endpoint = report.endpoints[i];
            EXPECT_EQ(endpoint.id, "endpoint-" + std::to_string(i + 1));
            EXPECT_EQ(endpoint.name, "Capture endpoint " + std::to_string(i + 1));
            EXPECT_EQ(std::get<CellError>(endpoint.streams[0].answer).message, c.messages[i]) << c.endpoints[i].message;
        }
    }
}

TEST(Redacted, NothingElseChanges) {
    Report expected = report_samples::small();
    expected.endpoints[0].id = "endpoint-1";
    expected.endpoints[0].name = "Capture endpoint 1";
    expected.endpoints[1].id = "endpoint-2";
    expected.endpoints[1].name = "Capture endpoint 2";
    EXPECT_EQ(sonowatch::report::json_document(sonowatch::report::redacted(report_samples::small())),
              sonowatch::report::json_document(expected));
}

} // namespace
