// A strict reader of the report's page for the harnesses, after the HTML
// tokenization rules: the doctype, then tags of a small known set with quoted
// attributes of a known set, text without a bare < or >, character references
// that exist, raw text only inside <style> and the one data <script>, every
// element closed in order. What it reads: the page's problem (empty when none)
// and the text of the data block.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace html {

// & < > " ' as character references, as the page must write any text.
inline std::string escaped(std::string_view raw) {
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

struct Reading {
    std::string problem;
    std::string data_block; // the text of <script type="application/json" id="sonowatch-report">
};

namespace detail {

inline constexpr std::array<std::string_view, 25> ELEMENTS = {
    "html", "head", "meta", "title", "style", "body",  "h1",   "h2",     "h3",  "section", "table", "thead", "tbody",
    "tr",   "th",   "td",   "p",     "ul",    "li",    "span", "strong", "s",   "code",    "bdi",   "script"};
inline constexpr std::array<std::string_view, 6> ATTRIBUTES = {"lang", "charset", "class", "id", "scope", "type"};

inline bool known(auto& set, std::string_view name) { return std::ranges::find(set, name) != set.end(); }

inline bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A text run: no < (the caller stops there), no >, and & only as a reference.
inline std::string text_problem(std::string_view text) {
    if (text.find('>') != std::string_view::npos) return "a bare > in text";
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const std::string_view rest = text.substr(at);
        static constexpr std::array<std::string_view, 5> NAMED = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
        if (!std::ranges::any_of(NAMED, [&](std::string_view n) { return rest.starts_with(n); }))
            return "a & that is not a character reference: " + std::string(rest.substr(0, 12));
    }
    return {};
}

} // namespace detail

inline Reading read(std::string_view page) {
    using namespace detail;
    Reading r;
    const auto fail = [&](std::string what, std::size_t at) {
        r.problem = what + " at byte " + std::to_string(at);
        return r;
    };
    constexpr std::string_view DOCTYPE = "<!DOCTYPE html>\n";
    if (!page.starts_with(DOCTYPE)) return fail("no doctype", 0);
    std::vector<std::string> open;
    int scripts = 0;
    int styles = 0;
    std::size_t at = DOCTYPE.size();
    while (at < page.size()) {
        if (page[at] != '<') {
            const std::size_t end = std::min(page.find('<', at), page.size());
            if (auto problem = text_problem(page.substr(at, end - at)); !problem.empty()) return fail(problem, at);
            at = end;
            continue;
        }
        const std::size_t tag_at = at;
        const bool closing = page.substr(at, 2) == "</";
        at += closing ? 2 : 1;
        std::string name;
        while (at < page.size() && is_name_char(page[at])) name += page[at++];
        if (name.empty()) return fail("a < that opens no tag", tag_at);
        if (!known(ELEMENTS, name)) return fail("an unknown element <" + name + ">", tag_at);
        std::vector<std::pair<std::string, std::string>> attributes;
        while (!closing && at < page.size() && page[at] == ' ') {
            ++at;
            std::string attribute;
            while (at < page.size() && is_name_char(page[at])) attribute += page[at++];
            if (!known(ATTRIBUTES, attribute)) return fail("an unknown attribute " + attribute, at);
            if (page.substr(at, 2) != "=\"") return fail("an attribute without a quoted value", at);
            at += 2;
            const std::size_t end = page.find('"', at);
            if (end == std::string_view::npos) return fail("an attribute value without its end", at);
            const std::string_view value = page.substr(at, end - at);
            if (value.find('<') != std::string_view::npos) return fail("a < in an attribute value", at);
            if (auto problem = text_problem(value); !problem.empty()) return fail(problem, at);
            attributes.emplace_back(attribute, std::string(value));
            at = end + 1;
        }
        if (at >= page.size() || page[at] != '>') return fail("a tag without its >", tag_at);
        ++at;
        if (closing) {
            if (open.empty() || open.back() != name) return fail("</" + name + "> closes nothing open", tag_at);
            open.pop_back();
            continue;
        }
        if (name == "meta") continue; // a void element
        open.push_back(name);
        if (name != "script" && name != "style") continue;
        // Raw text up to the first end tag of the element, as a browser reads it.
        const std::string end_tag = "</" + name;
        std::size_t end = at;
        while (end < page.size()) {
            std::string lower(page.substr(end, end_tag.size()));
            std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
            if (lower == end_tag) break;
            ++end;
        }
        if (end >= page.size()) return fail("<" + name + "> without its end", tag_at);
        if (name == "style") {
            ++styles;
            if (std::ranges::find(open, "head") == open.end()) return fail("a style outside the head", tag_at);
        } else {
            ++scripts;
            const decltype(attributes) data = {{"type", "application/json"}, {"id", "sonowatch-report"}};
            if (attributes != data) return fail("a script that is not the data block", tag_at);
            r.data_block = std::string(page.substr(at, end - at));
        }
        at = end;
    }
    if (!open.empty()) return fail("<" + open.back() + "> not closed", page.size());
    if (scripts != 1) return fail(std::to_string(scripts) + " script elements", page.size());
    if (styles != 1) return fail(std::to_string(styles) + " style elements", page.size());
    return r;
}

} // namespace html
