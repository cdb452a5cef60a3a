/*
 * Tests parse_arguments through the text of its outcome rather than through the Command variant
 * itself. describe turns each alternative of the variant into a short line, and outcome turns a
 * failed parse into "usage error: " followed by the error's message, so that each table row is an
 * argument vector beside one expected string. The tables cover several rules: help and version win
 * over other arguments, "--" ends the options, an option's value is taken whatever it looks like,
 * duplicates are refused, and --endpoints and --report each accept only their own options. A last
 * test checks every stream category name against its published number.
 */
#include "arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using sonowatch::Command;
using sonowatch::ListEndpoints;
using sonowatch::ShowHelp;
using sonowatch::ShowVersion;
using sonowatch::WatchStream;

// A command as text, so that a table can state what it expects.
std::string describe(const Command& command) {
    // The alternatives are tried in turn, and WatchStream is reached last through std::get, which
    // throws std::bad_variant_access for any alternative not handled above. A new kind of Command
    // therefore makes these tests fail with an exception rather than compare a wrong string.
    if (std::holds_alternative<ShowHelp>(command)) return "help";
    if (std::holds_alternative<ShowVersion>(command)) return "version";
    if (std::holds_alternative<ListEndpoints>(command)) return "list";
    // WatchEndpoints and MakeReport carry flags, so their text adds one word per flag that is set,
    // always in the same order; for example --html --redact --report gives "report redact html".
    if (const auto* endpoints = std::get_if<sonowatch::WatchEndpoints>(&command))
        return endpoints->once ? "endpoints once" : "endpoints";
    if (const auto* report = std::get_if<sonowatch::MakeReport>(&command))
        return std::string("report") + (report->redact ? " redact" : "") + (report->html ? " html" : "");
    // The category is written as name/number so that one row checks both; for example "--category
    // communications" must give "category=communications/3".
    const auto& watch = std::get<WatchStream>(command);
    // The source only when it is not the default, auto.
    const bool auto_source = watch.source.name == "auto" && watch.source.value == sonoquery::SourceChoice::Auto;
    const std::string source = auto_source ? "" : " source=" + std::string(watch.source.name) + "/" +
                                                      std::to_string(static_cast<int>(watch.source.value));
    // The fields always come in the order id, category, source, raw, once. An empty ID gives
    // "watch id= category=other/0", which is how the row for "" can state that an empty string is
    // taken as an ID.
    return "watch id=" + watch.endpoint_id + " category=" + std::string(watch.category.name) + "/" +
           std::to_string(static_cast<int>(watch.category.value)) + source + (watch.raw ? " raw" : "") +
           (watch.once ? " once" : "");
}

// The arguments are the ones after the program's own name. For example, {"--list"} alone is the
// whole command line of a list.
std::string outcome(const std::vector<std::string>& arguments) {
    const auto command = sonowatch::parse_arguments(arguments);
    // Only the message of a failed parse is compared, which is the text a user sees after "error:
    // " in the entry tests.
    return command ? describe(*command) : "usage error: " + command.error().message;
}

// One row of a table: the arguments given and the text outcome must return for them.
struct Case {
    std::vector<std::string> arguments;
    std::string outcome;
};

// Each row checks one rule: precedence of --help and --version, "--" as the end of options, values
// taken literally, duplicates refused, and --source accepting only auto, stream or chain. For
// example {"--category", "--", "-h"} gives help, because "--" is eaten as the category's value and
// "-h" is still read as an option.
TEST(ParseArguments, CommandsAndUsageErrors) {
    const std::vector<Case> cases = {
        {{"{0.0.1.00000000}.{a}"}, "watch id={0.0.1.00000000}.{a} category=other/0"},
        {{"--category", "communications", "--raw", "--once", "id"}, "watch id=id category=communications/3 raw once"},
        {{"id", "--category=speech"}, "watch id=id category=speech/9"},
        {{"--once", "id"}, "watch id=id category=other/0 once"},
        {{"--list"}, "list"},
        {{"--help"}, "help"},
        {{"-h"}, "help"},
        {{"--version"}, "version"},
        // Help and version win over anything else before "--".
        {{"--bogus", "--help"}, "help"},
        {{"--version", "--list", "id"}, "version"},
        {{"--", "--help"}, "watch id=--help category=other/0"},
        {{"id", "-h"}, "help"},
        // The value of --category is a value whatever it looks like, even "--";
        // the options after it are still options.
        {{"--category", "--", "-h"}, "help"},
        {{"--category", "--", "--help"}, "help"},
        {{"--category", "--", "--version"}, "version"},
        {{"--category", "--", "id"}, "usage error: unknown category --"},
        {{"--category", "--help", "id"}, "usage error: unknown category --help"},
        {{"--category", "--version", "id"}, "usage error: unknown category --version"},
        {{"--category", "-h"}, "usage error: no endpoint ID"},
        {{"--category=--help", "id"}, "usage error: unknown category --help"},
        // After "--" every argument is an ID; "-" alone and "" are IDs too.
        {{"--raw", "--", "-x"}, "watch id=-x category=other/0 raw"},
        {{"-"}, "watch id=- category=other/0"},
        {{""}, "watch id= category=other/0"},
        {{}, "usage error: no endpoint ID"},
        {{"--raw"}, "usage error: no endpoint ID"},
        {{"a", "b"}, "usage error: more than one endpoint ID"},
        {{"--list", "id"}, "usage error: --list takes no other argument"},
        {{"--list", "--once"}, "usage error: --list takes no other argument"},
        {{"--list", "--category", "other"}, "usage error: --list takes no other argument"},
        {{"--bogus", "id"}, "usage error: unknown option --bogus"},
        {{"-x", "id"}, "usage error: unknown option -x"},
        {{"--Raw", "id"}, "usage error: unknown option --Raw"},
        {{"id", "--category"}, "usage error: --category needs a name"},
        {{"--category", "Communications", "id"}, "usage error: unknown category Communications"},
        {{"--category", "", "id"}, "usage error: unknown category "},
        {{"--category=", "id"}, "usage error: unknown category "},
        {{"--category", "raw", "id"}, "usage error: unknown category raw"},
        {{"--raw", "--raw", "id"}, "usage error: --raw given twice"},
        {{"--once", "id", "--once"}, "usage error: --once given twice"},
        {{"--category", "other", "--category=speech", "id"}, "usage error: --category given twice"},
        // The source: auto (the default), stream or chain, given once, as a value like --category's.
        {{"--source", "chain", "id"}, "watch id=id category=other/0 source=chain/2"},
        {{"--source=stream", "--category=speech", "id"}, "watch id=id category=speech/9 source=stream/1"},
        {{"id", "--source", "auto", "--raw"}, "watch id=id category=other/0 raw"},
        {{"--source", "--", "-h"}, "help"},
        {{"--source", "--help", "id"}, "usage error: unknown source --help"},
        {{"--source", "Chain", "id"}, "usage error: unknown source Chain"},
        {{"--source=chain=x", "id"}, "usage error: unknown source chain=x"},
        {{"--source=", "id"}, "usage error: unknown source "},
        {{"--source", "both", "--category", "loud", "id"}, "usage error: unknown category loud"},
        {{"id", "--source"}, "usage error: --source needs a name"},
        {{"--source", "chain", "--source=stream", "id"}, "usage error: --source given twice"},
        {{"--list", "--source", "chain"}, "usage error: --list takes no other argument"},
        {{"--sources", "chain", "id"}, "usage error: unknown option --sources"},
    };
    // The trace prints the argument vector, so a failing row names itself. EXPECT_EQ rather than
    // ASSERT lets every row run even after one fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(outcome(c.arguments), c.outcome);
    }
}

// --endpoints accepts --once in either order and nothing else: an ID, even one after "--", and
// every watch option give the same message. A --list next to it is reported as a --list error,
// whichever of the two comes first.
TEST(ParseArguments, EndpointsTakesOnceOnly) {
    // One message is shared by every refused combination, so each row only has to name the
    // arguments.
    const std::string only_once = "usage error: --endpoints takes no other argument than --once";
    const Case cases[] = {
        {{"--endpoints"}, "endpoints"},
        {{"--endpoints", "--once"}, "endpoints once"},
        {{"--once", "--endpoints"}, "endpoints once"},
        {{"--endpoints", "--help"}, "help"},
        {{"--endpoints", "--endpoints"}, "usage error: --endpoints given twice"},
        {{"--endpoints", "id"}, only_once},
        {{"--endpoints", "--", "--once"}, only_once},
        {{"--endpoints", "--raw"}, only_once},
        {{"--endpoints", "--category", "other"}, only_once},
        {{"--endpoints", "--source=stream"}, only_once},
        {{"--endpoints", "--list"}, "usage error: --list takes no other argument"},
        {{"--list", "--endpoints"}, "usage error: --list takes no other argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(outcome(c.arguments), c.outcome);
    }
}

// --report accepts --redact and --html in any order. Either of those without --report is refused
// as "an option of --report", even beside --endpoints or --list. --endpoints given together with
// --report gets the report's own message, and after "--" the text --report is just an ID.
TEST(ParseArguments, ReportTakesRedactAndHtmlOnly) {
    const std::string only_its_options = "usage error: --report takes no other argument than --redact and --html";
    const Case cases[] = {
        {{"--report"}, "report"},
        {{"--report", "--redact"}, "report redact"},
        {{"--html", "--report"}, "report html"},
        {{"--redact", "--html", "--report"}, "report redact html"},
        {{"--report", "--help"}, "help"},
        {{"--html", "--version"}, "version"},
        {{"--report", "id"}, only_its_options},
        {{"--report", "--", "--html"}, only_its_options},
        {{"--report", "--once"}, only_its_options},
        {{"--report", "--raw"}, only_its_options},
        {{"--report", "--category", "other"}, only_its_options},
        {{"--report", "--source=chain"}, only_its_options},
        {{"--report", "--default", "console"}, only_its_options},
        {{"--report", "--list"}, only_its_options},
        {{"--endpoints", "--report"}, only_its_options},
        {{"--report", "--report"}, "usage error: --report given twice"},
        {{"--report", "--html", "--html"}, "usage error: --html given twice"},
        {{"--redact", "--report", "--redact"}, "usage error: --redact given twice"},
        {{"--redact"}, "usage error: --redact is an option of --report"},
        {{"--redact", "--html"}, "usage error: --redact is an option of --report"},
        {{"--html", "id"}, "usage error: --html is an option of --report"},
        {{"--list", "--html"}, "usage error: --html is an option of --report"},
        {{"--endpoints", "--once", "--redact"}, "usage error: --redact is an option of --report"},
        {{"--", "--report"}, "watch id=--report category=other/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(outcome(c.arguments), c.outcome);
    }
}

// Every published category name must parse to its number. The final size check also fails when
// categories() has a name that this list lacks.
TEST(ParseArguments, EveryStreamCategoryByItsName) {
    // The platform's AUDIO_STREAM_CATEGORY values, in lower case with underscores.
    const std::vector<std::pair<std::string, int>> published = {
        {"other", 0},           {"foreground_only_media", 1}, {"background_capable_media", 2},
        {"communications", 3},  {"alerts", 4},                {"sound_effects", 5},
        {"game_effects", 6},    {"game_media", 7},            {"game_chat", 8},
        {"speech", 9},          {"movie", 10},                {"media", 11},
        {"far_field_speech", 12}, {"uniform_speech", 13},     {"voice_typing", 14},
    };
    // Each name is given as the value of --category with an ID, so the outcome is a watch line
    // carrying name/number.
    for (const auto& [name, value] : published) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome({"--category", name, "id"}), "watch id=id category=" + name + "/" + std::to_string(value));
    }
    EXPECT_EQ(sonowatch::categories().size(), published.size());
}

} // namespace
