/*
 * Builds one self-contained HTML page from a report. The page has a summary table of the system, a
 * list of every endpoint's warnings, and one section per endpoint with its facts. An active
 * endpoint's section adds its own warnings and an effects table with a default and a raw column
 * per category. The JSON document is embedded at the end inside a script element. Text taken from
 * the report goes through text() or isolated() before it joins markup, while element(), row() and
 * joined() insert their arguments as given. Warnings that differ only in category are grouped
 * before printing.
 */
#include "write.hpp"

#include "arguments.hpp"

#include <platform/text.hpp>

#include <algorithm>

namespace sonowatch::report {
namespace {

// Inlined into the page's style element. The class names used by the element() calls below (facts,
// effects, on, off, other, mark, how, error, none, inactive, missing) must match these selectors;
// print rules start each endpoint section on a new page.
constexpr std::string_view STYLE = R"(
body { font-family: system-ui, sans-serif; line-height: 1.4; color: #1a1a1a; background: #fff;
       max-width: 72em; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 1.6em; margin-bottom: .3em; }
h2 { font-size: 1.3em; margin-top: 1.8em; border-bottom: 1px solid #bbb; }
h3 { font-size: 1.05em; }
table { border-collapse: collapse; margin: .5em 0; }
th, td { border: 1px solid #bbb; padding: .25em .6em; text-align: left; vertical-align: top; }
thead th, table.facts th { background: #f0f0f0; }
table.effects { width: 100%; }
table.effects td { width: 40%; }
code { font-family: ui-monospace, monospace; }
ul.effects { list-style: none; margin: 0; padding: 0; }
li.on { color: #0b5e0b; font-weight: 600; }
li.off, li.other { color: #666; }
.mark { display: inline-block; width: 1.3em; }
.how { margin: .3em 0 0; font-size: .85em; color: #555; }
.error { color: #9b0000; }
.none, .inactive, .missing { color: #666; font-style: italic; }
#warnings { border-left: .3em solid #c77800; padding-left: 1em; }
@media print {
  body { max-width: none; margin: 0; }
  section.endpoint { break-before: page; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; }
}
)";

// & < > " ' as character references.
std::string text(std::string_view raw) {
    // Escaping these five characters lets the result sit in element content and in single- or
    // double-quoted attributes. For example, a<b & "c" becomes a&lt;b &amp; &quot;c&quot;. Other
    // bytes, including UTF-8 sequences, pass unchanged.
    std::string out;
    for (const char c : raw) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A name or ID kept apart from the text around it, whatever direction marks
// it holds.
std::string isolated(std::string_view raw) { return "<bdi>" + text(raw) + "</bdi>"; }

// html is inserted as markup and tag is not escaped, so callers pass a fixed tag name and escape
// any report text first.
std::string element(std::string_view tag, std::string_view html) {
    return "<" + std::string(tag) + ">" + std::string(html) + "</" + std::string(tag) + ">";
}

// css_class goes unescaped into the quoted attribute; callers pass only fixed class names.
std::string element(std::string_view tag, std::string_view css_class, std::string_view html) {
    return "<" + std::string(tag) + " class=\"" + std::string(css_class) + "\">" + std::string(html) + "</" +
           std::string(tag) + ">";
}

// Joins names as given, without escaping: {"aec","agc"} gives "aec, agc", and an empty list gives
// when_none.
std::string joined(const std::vector<std::string>& names, std::string_view when_none) {
    if (names.empty()) return std::string(when_none);
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// ---- Values as words -------------------------------------------------------------

std::string architecture_text(const Architecture& architecture) {
    // A known name is escaped; any other machine is written as 0x followed by hex_digits in upper
    // case with four digits, plus the IMAGE_FILE_MACHINE note.
    if (const auto* name = std::get_if<std::string>(&architecture)) return text(*name);
    return "0x" + platform::hex_digits(std::get<std::uint16_t>(architecture), platform::HexCase::Upper, 4) +
           " (IMAGE_FILE_MACHINE)";
}

std::string yes_no(std::optional<bool> value) {
    // None reads as "unknown", so the page tells an unanswered question apart from "no".
    if (!value) return "unknown";
    return *value ? "yes" : "no";
}

std::string endpoint_name(const Endpoint& endpoint) {
    // An empty name would leave an empty heading and list prefix, so it is shown as an italic "no
    // name" instead.
    return endpoint.name.empty() ? element("span", "none", "no name") : isolated(endpoint.name);
}

std::string roles_text(const std::vector<win_audio_device::Role>& roles) {
    std::vector<std::string> labels;
    for (const auto role : roles) labels.emplace_back(win_audio_device::label(role));
    return joined(labels, "none");
}

std::string form_factor_text(std::optional<std::uint32_t> form_factor) {
    if (!form_factor) return "unknown";
    // A number with no known form-factor name is shown in decimal rather than dropped.
    if (const auto name = win_audio_device::form_factor_name(*form_factor)) return std::string(*name);
    return std::to_string(*form_factor);
}

std::string mix_format_text(const std::optional<MixFormat>& format) {
    if (!format) return "unknown";
    const auto* name = std::get_if<std::string>(&format->format);
    // For example: "48000 Hz, 2 channels, 16 bits, " followed by the escaped format name, or
    // "format tag N" when the format is only a number.
    return std::to_string(format->sample_rate) + " Hz, " + std::to_string(format->channels) + " channels, " +
           std::to_string(format->bits) + " bits, " +
           (name ? text(*name) : "format tag " + std::to_string(std::get<std::uint16_t>(format->format)));
}

std::string processing(bool raw_asked) { return raw_asked ? "raw" : "default"; }

std::string kind_text(std::string_view kind) {
    if (kind == "raw_with_voice_processing") return "voice processing on with raw processing applied";
    if (kind == "raw_refused_though_supported") return "raw processing not applied though the endpoint supports it";
    if (kind == "enhancements_off_with_effects") return "effects on though the endpoint's enhancements are off";
    // An unlisted kind falls back to its escaped identifier, so a new kind still shows up on the
    // page.
    return text(kind);
}

// ---- The page's parts -------------------------------------------------------------

std::string row(std::string_view heading, std::string_view html) {
    // Both heading and html are inserted as markup; the headings passed in are fixed text.
    return "<tr><th scope=\"row\">" + std::string(heading) + "</th><td>" + std::string(html) + "</td></tr>\n";
}

std::string summary(const Report& report) {
    const System& system = report.system;
    // The build is appended only when known; without a version the page names the RtlGetVersion
    // call that could not be made.
    const std::string windows = system.version
        ? text(*system.version) + (system.build ? ", build " + std::to_string(*system.build) : "")
        : "unknown (RtlGetVersion could not be called)";
    // The variants are compared whole, so a name and a number always count as different
    // architectures.
    const std::string emulated = system.process != system.machine ? ", <strong>emulated</strong>" : "";
    return "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"facts\">\n" +
           row("Tool", text(report.tool)) + row("Generated", text(report.generated) + " (UTC)") +
           row("Windows", windows) +
           row("Architecture", "process " + architecture_text(system.process) + ", machine " +
                                   architecture_text(system.machine) + emulated) +
           row("Stream effects manager", yes_no(system.stream_effects_manager)) +
           row("Effects chain", yes_no(system.chain)) + "</table>\n</section>\n";
}

// Warnings of one endpoint that differ only in their category, read as one:
// a driver that keeps its echo cancellation in raw mode does so in every
// category, and the page says so once.
struct WarningGroup {
    // Points into the Warning vector passed to grouped(); it stays valid only while that vector is
    // unchanged.
    const Warning* first;
    std::vector<std::string_view> categories;
};

// Groups warnings by kind, raw_asked and effects, in order of first appearance. For example, the
// same raw warning with the same effects in categories A and B gives one group listing A and B.
std::vector<WarningGroup> grouped(const std::vector<Warning>& warnings) {
    std::vector<WarningGroup> groups;
    for (const Warning& warning : warnings) {
        const auto same = std::ranges::find_if(groups, [&](const WarningGroup& group) {
            return group.first->kind == warning.kind && group.first->raw_asked == warning.raw_asked &&
                   group.first->effects == warning.effects;
        });
        if (same == groups.end())
            groups.push_back({&warning, {warning.category}});
        else
            same->categories.push_back(warning.category);
    }
    return groups;
}

std::string warning_text(const WarningGroup& group) {
    const Warning& warning = *group.first;
    std::string categories;
    for (const std::string_view category : group.categories)
        categories += (categories.empty() ? "" : ", ") + element("code", text(category));
    // Gives, for example: "A, B, raw: <kind sentence> (<kind>); effects on: aec, agc". The joined
    // effects are escaped here because joined() does not escape.
    return categories + ", " + processing(warning.raw_asked) + ": " + kind_text(warning.kind) + " (" +
           element("code", text(warning.kind)) + "); effects on: " + text(joined(warning.effects, "none"));
}

// A page-level list across all endpoints, each item led by the endpoint's name; it reads "No
// warnings." only when no endpoint has any.
std::string warnings(const Report& report) {
    std::string items;
    for (const Endpoint& endpoint : report.endpoints)
        for (const WarningGroup& group : grouped(endpoint.warnings))
            items += element("li", endpoint_name(endpoint) + ": " + warning_text(group)) + "\n";
    return "<section id=\"warnings\">\n<h2>Warnings</h2>\n" +
           (items.empty() ? element("p", "none", "No warnings.") : "<ul>\n" + items + "</ul>") + "\n</section>\n";
}

std::string effect_item(const sonoquery::EffectRecord& record) {
    // Prefers the escaped name, then the effect type GUID, then plain "unnamed effect" for a
    // record that has neither.
    const std::string label = record.name ? text(*record.name)
                              : record.id ? "unnamed effect " + platform::guid_text(*record.id)
                                          : std::string("unnamed effect");
    if (record.state == AUDIO_EFFECT_STATE_ON)
        return element("li", "on", "<span class=\"mark\">\u2713</span>" + label + " on");
    if (record.state == AUDIO_EFFECT_STATE_OFF)
        return element("li", "off", "<span class=\"mark\">\u2717</span>" + element("s", label) + " off");
    // Any state other than on or off is shown with a question mark and its number rather than
    // being guessed.
    return element("li", "other", "<span class=\"mark\">?</span>" + label + " state " + std::to_string(record.state));
}

std::string how_read(const sonoquery::StreamEffects& stream) {
    // A chain answer is worded as what was asked, while a stream answer is worded from stream.raw
    // as applied or not applied.
    if (stream.source == sonoquery::EffectsSource::Chain)
        return stream.raw ? "from the chain, raw processing asked" : "from the chain, default processing";
    return stream.raw ? "from the stream, raw processing applied" : "from the stream, raw processing not applied";
}

std::string cell_html(const Cell& cell) {
    if (const auto* error = std::get_if<CellError>(&cell.answer)) {
        // The code is shown only when present, as 0x and eight upper-case hex digits, before the
        // escaped message.
        const std::string code =
            error->code ? " 0x" + platform::hex_digits(*error->code, platform::HexCase::Upper, 8) : "";
        return element("p", "error", "error" + code + ": " + text(error->message));
    }
    // get cannot throw here, because the answer holds either a CellError or stream effects, and
    // get_if has already ruled out the CellError.
    const auto& stream = std::get<sonoquery::StreamEffects>(cell.answer);
    std::string items;
    for (const sonoquery::EffectRecord& record : stream.effects) items += effect_item(record);
    return (items.empty() ? element("p", "none", "no effects") : element("ul", "effects", items)) +
           element("p", "how", how_read(stream));
}

std::string cell_td(const Endpoint& endpoint, std::string_view category, bool raw_asked) {
    // Found by category and raw_asked, so the table does not depend on the order of streams; a
    // pair absent from streams shows "not read".
    const auto cell = std::ranges::find_if(endpoint.streams, [&](const Cell& c) {
        return c.category == category && c.raw_asked == raw_asked;
    });
    if (cell == endpoint.streams.end()) return element("td", "missing", "not read");
    return element("td", cell_html(*cell));
}

std::string effects_table(const Endpoint& endpoint) {
    std::string rows;
    // Rows follow the order of categories(), with category.name inserted unescaped as the row
    // heading.
    for (const Category& category : categories())
        rows += "<tr><th scope=\"row\">" + std::string(category.name) + "</th>" +
                cell_td(endpoint, category.name, false) + cell_td(endpoint, category.name, true) + "</tr>\n";
    return "<table class=\"effects\">\n<thead><tr><th scope=\"col\">category</th><th scope=\"col\">default</th>"
           "<th scope=\"col\">raw</th></tr></thead>\n<tbody>\n" +
           rows + "</tbody>\n</table>\n";
}

std::string facts(const Endpoint& endpoint) {
    return "<table class=\"facts\">\n" + row("ID", element("code", isolated(endpoint.id))) +
           row("State", text(endpoint.state)) + row("Default for", roles_text(endpoint.default_for)) +
           row("Form factor", form_factor_text(endpoint.form_factor)) +
           row("Enhancements", endpoint.enhancements ? (*endpoint.enhancements ? "on" : "off") : "unknown") +
           row("Raw processing supported", yes_no(endpoint.raw_supported)) +
           row("Mix format", mix_format_text(endpoint.mix_format)) + "</table>\n";
}

std::string endpoint_section(const Endpoint& endpoint) {
    std::string out = "<section class=\"endpoint\">\n" + element("h2", endpoint_name(endpoint)) + "\n" + facts(endpoint);
    // Compared with the same "active" label that gather uses, so an inactive section ends after
    // its facts with a "not active" note and no table.
    if (endpoint.state != "active") return out + element("p", "inactive", "not active") + "\n</section>\n";
    if (!endpoint.warnings.empty()) {
        out += "<h3>Warnings</h3>\n<ul>\n";
        // Items here leave out the endpoint's name, because the section heading already carries
        // it.
        for (const WarningGroup& group : grouped(endpoint.warnings)) out += element("li", warning_text(group)) + "\n";
        out += "</ul>\n";
    }
    return out + effects_table(endpoint) + "</section>\n";
}

// The document as the element's text: < > & as JSON escapes, so that no text
// of it can end the element or open a comment.
std::string data_block(const Report& report) {
    // JSON readers decode these escapes back into the same characters, and <, > and & can occur
    // only inside JSON strings, so the embedded data cannot contain "</script" or "<!--".
    std::string out = "<script type=\"application/json\" id=\"sonowatch-report\">";
    for (const char c : json_document(report)) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out + "</script>\n";
}

} // namespace

std::string html_page(const Report& report) {
    // Only the generated time from the report enters the title, and it is escaped there; the style
    // text is inserted as it stands.
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Audio report, " +
                       text(report.generated) + "</title>\n<style>" + std::string(STYLE) +
                       "</style>\n</head>\n<body>\n<h1>Audio report</h1>\n" + summary(report) + warnings(report);
    for (const Endpoint& endpoint : report.endpoints) page += endpoint_section(endpoint);
    // The data block comes last, after every endpoint section.
    return page + data_block(report) + "</body>\n</html>\n";
}

} // namespace sonowatch::report
