// The audio report's page: what a person reads, and no markup from the
// report's text.
#include "report/write.hpp"
#include "report_samples.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using sonowatch::report::Report;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Opening tag of the block that embeds the JSON document in the page.
constexpr std::string_view DATA_START = R"(<script type="application/json" id="sonowatch-report">)";

// Counts occurrences, overlapping ones included, because the search resumes one past each hit:
// "aa" occurs twice in "aaa".
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The data block's text as a JSON parser reads the three escapes the page
// uses (a backslash pair stays a pair).
std::string data_as_read(const std::string& page) {
    // Takes the text between the marker and the first </script> after it.
    const auto start = page.find(DATA_START) + DATA_START.size();
    const std::string block = page.substr(start, page.find("</script>", start) - start);
    std::string out;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::string_view rest = std::string_view(block).substr(i);
        // Each of the three escapes is six characters, and the loop's ++i plus i += 5 steps past
        // it.
        if (rest.starts_with("\\u003c") || rest.starts_with("\\u003e") || rest.starts_with("\\u0026")) {
            out += rest.starts_with("\\u003c") ? '<' : rest.starts_with("\\u003e") ? '>' : '&';
            i += 5;
        } else {
            out += block[i];
            // A backslash and the character after it are copied together, so an escaped backslash
            // followed by u003c stays undecoded, just as a JSON reader would leave it.
            if (block[i] == '\\') out += block[++i];
        }
    }
    return out;
}

// Every tag of the page outside the data block, each attribute written
// name="value" with nothing that could end it.
std::set<std::string> attribute_names(std::string page) {
    // Drops the data block (9 is the length of </script>), so the JSON inside does not have to
    // parse as tags.
    const auto start = page.find(DATA_START);
    page.erase(start, page.find("</script>", start) + 9 - start);
    // Every '<' left must start a tag here, and attribute values may not hold a quote, <, > or &.
    // A stray '<' from the report's text fails the expectation and ends the scan.
    const std::regex tag(R"(<(/?[a-z0-9]+)((?: [a-z-]+="[^"<>&]*")*)>|<!DOCTYPE html>)");
    const std::regex attribute(R"( ([a-z-]+)=)");
    std::set<std::string> names;
    std::size_t at = 0;
    for (auto next = page.find('<'); next != std::string::npos; next = page.find('<', at)) {
        std::smatch match;
        const std::string rest = page.substr(next);
        EXPECT_TRUE(std::regex_search(rest, match, tag, std::regex_constants::match_continuous))
            << "not a tag of the page at: " << rest.substr(0, 60);
        if (match.empty()) return names;
        const std::string attributes = match[2];
        for (std::sregex_iterator it(attributes.begin(), attributes.end(), attribute), end; it != end; ++it)
            names.insert((*it)[1]);
        // Resumes after the matched tag so its attributes are not scanned twice.
        at = next + static_cast<std::size_t>(match.length());
    }
    return names;
}

TEST(ReportHtml, HostileTextStaysTextAndTheDataBlockReadsAsTheDocument) {
    // Both the sample and its redacted form must pass every check.
    for (const Report& report : {report_samples::hostile(), sonowatch::report::redacted(report_samples::hostile())}) {
        const std::string page = sonowatch::report::html_page(report);
        EXPECT_THAT(page, StartsWith("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
        EXPECT_EQ(count(page, "<script"), 1u);
        EXPECT_EQ(count(page, "</script"), 1u);
        EXPECT_EQ(count(page, "<!--"), 0u);
        EXPECT_EQ(count(page, DATA_START), 1u);
        // Decoding the block gives back the JSON writer's output exactly.
        EXPECT_EQ(data_as_read(page), sonowatch::report::json_document(report));
        // Only these attribute names appear, so no text from the report has become an attribute.
        EXPECT_EQ(attribute_names(page), (std::set<std::string>{"class", "id", "lang", "charset", "scope"}));
    }
}

TEST(ReportHtml, NamesIdsAndMessagesEscapedAndIsolated) {
    const std::string page = sonowatch::report::html_page(report_samples::hostile());
    for (const std::string_view part : {
             "<h2><bdi>&lt;/script&gt;&lt;script&gt;document.title=1&lt;/script&gt;</bdi></h2>",
             "<bdi>Mic &quot;double&quot; &#39;single&#39; &amp;amp; &lt;b onclick=&quot;x()&quot;&gt;bold&lt;/b&gt; "
             "\\u003c</bdi>",
             "<code><bdi>{0.0.1.00000000}.{&lt;!--}</bdi></code>",
             "<h2><bdi>\xE2\x80\xAE" "evil\xE2\x80\xA8line &lt;!-- x --&gt;</bdi></h2>",
             "<bdi>&lt;img src=x onerror=document.title=1&gt;</bdi>",
             "went away &lt;/script&gt;&lt;!--</p>",
         })
        EXPECT_THAT(page, HasSubstr(part));
}

// Warnings that differ only in their category are one item, in the order of
// their first; the document keeps one per cell.
TEST(ReportHtml, WarningsOfOneKindAndEffectsAreOneItemAcrossCategories) {
    using sonowatch::report::Warning;
    Report report = report_samples::small();
    // The two aec warnings with raw asked, for other and speech, become one item at the first
    // one's place. Media's differs in effects, and the agc one differs in kind and mode, so both
    // stay separate. Each item says raw or default according to raw_asked.
    report.endpoints.front().warnings = {
        Warning{"raw_with_voice_processing", "other", true, {"aec"}},
        Warning{"enhancements_off_with_effects", "other", false, {"agc"}},
        Warning{"raw_with_voice_processing", "speech", true, {"aec"}},
        Warning{"raw_with_voice_processing", "media", true, {"aec", "agc"}},
    };
    const std::string page = sonowatch::report::html_page(report);
    for (const std::string_view part : {
             "<li><bdi>Microphone &quot;Array&quot;</bdi>: <code>other</code>, <code>speech</code>, raw: voice "
             "processing on with raw processing applied (<code>raw_with_voice_processing</code>); effects on: aec</li>\n"
             "<li><bdi>Microphone &quot;Array&quot;</bdi>: <code>other</code>, default: effects on though the "
             "endpoint's enhancements are off (<code>enhancements_off_with_effects</code>); effects on: agc</li>\n"
             "<li><bdi>Microphone &quot;Array&quot;</bdi>: <code>media</code>, raw: voice processing on with raw "
             "processing applied (<code>raw_with_voice_processing</code>); effects on: aec, agc</li>",
             "<h3>Warnings</h3>\n<ul>\n<li><code>other</code>, <code>speech</code>, raw:",
         })
        EXPECT_THAT(page, HasSubstr(part));
}

TEST(ReportHtml, SummaryWarningsAndEachEndpointsFactsAndTable) {
    const std::string page = sonowatch::report::html_page(report_samples::small());
    // Form factor 11, which has no name, is shown as the number. A cell that was not read shows
    // "not read", an error cell with a code shows error and the code in hex, and one without a
    // code shows just error.
    for (const std::string_view part : {
             "<tr><th scope=\"row\">Tool</th><td>sonowatch 1.2.3</td></tr>",
             "<td>10.0.22631.4602, build 22631</td>",
             "<td>process x64, machine 0xAA64 (IMAGE_FILE_MACHINE), <strong>emulated</strong></td>",
             "<tr><th scope=\"row\">Stream effects manager</th><td>yes</td></tr>",
             "<li><bdi>Microphone &quot;Array&quot;</bdi>: <code>communications</code>, default: effects on though the "
             "endpoint's enhancements are off (<code>enhancements_off_with_effects</code>); effects on: aec</li>",
             "<td>console, communications</td>",
             "<td>48000 Hz, 2 channels, 32 bits, float</td>",
             // The stream's cell: on, off (struck through) and another state, and how it was read.
             "<tr><th scope=\"row\">communications</th><td><ul class=\"effects\">"
             "<li class=\"on\"><span class=\"mark\">\u2713</span>aec on</li>"
             "<li class=\"off\"><span class=\"mark\">\u2717</span><s>noise_suppression</s> off</li>"
             "<li class=\"other\"><span class=\"mark\">?</span>agc state 2</li></ul>"
             "<p class=\"how\">from the stream, raw processing not applied</p></td>",
             "<li class=\"on\"><span class=\"mark\">\u2713</span>unnamed effect on</li></ul>"
             "<p class=\"how\">from the chain, raw processing asked</p></td></tr>",
             "<tr><th scope=\"row\">speech</th><td><p class=\"error\">error 0x8889000F: the endpoint went away</p></td>"
             "<td><p class=\"error\">error: the chain has no category speech</p></td></tr>",
             "<tr><th scope=\"row\">other</th><td class=\"missing\">not read</td><td class=\"missing\">not read</td></tr>",
             "<h2><bdi>Webcam</bdi></h2>",
             "<td>11</td>",
             "<p class=\"inactive\">not active</p>\n</section>",
         })
        EXPECT_THAT(page, HasSubstr(part));
    // One table of the categories: the active endpoint's, a row each.
    EXPECT_EQ(count(page, "<table class=\"effects\">"), 1u);
    // 35 row headers in all, of which 15 are the category rows of the one effects table.
    EXPECT_EQ(count(page, "<tr><th scope=\"row\">"), 6u + 7u + 7u + 15u);
}

TEST(ReportHtml, SummaryOfEverySystem) {
    using sonowatch::report::System;
    // System fields in order: version, build, process architecture, machine (a name or a raw
    // number), effects manager, chain.
    const struct {
        System system;
        std::string part;
    } cases[] = {
        {{"10.0.19045", 19045, "x64", "x64", true, true}, "<td>10.0.19045, build 19045</td>"},
        {{"10.0.19045", 19045, "x64", "x64", true, true}, "<td>process x64, machine x64</td>"},
        {{"10.0.19045", 19045, "arm", std::uint16_t{0x01C4}, true, true},
         "<td>process arm, machine 0x01C4 (IMAGE_FILE_MACHINE), <strong>emulated</strong></td>"},
        {{"10.0.19045", 19045, "x64", "x64", false, false},
         "<th scope=\"row\">Stream effects manager</th><td>no</td></tr>\n<tr><th scope=\"row\">Effects chain</th><td>no</td>"},
        {{"10.0.19045", 19045, "x64", "x64", std::nullopt, true},
         "<th scope=\"row\">Stream effects manager</th><td>unknown</td>"},
        {{std::nullopt, std::nullopt, "x64", "x64", true, true}, "<td>unknown (RtlGetVersion could not be called)</td>"},
    };
    for (const auto& c : cases) EXPECT_THAT(sonowatch::report::html_page(Report{"", "", c.system, {}}), HasSubstr(c.part));
    // An empty report still gets its warnings section, which says there are none.
    EXPECT_THAT(sonowatch::report::html_page(Report{}), HasSubstr("<p class=\"none\">No warnings.</p>"));
}

} // namespace
