// The command-line splitter. From structured input: a command line built by
// the quoting rules of the Microsoft C runtime must split back into exactly
// its arguments. From raw input: splitting never fails, and the arguments
// it gives, quoted again, split back into themselves.
#include "oracle.hpp"

#include <console/command_line.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

struct Style {
    bool always_quote;
    bool doubled_quotes; // a quote inside quotes written "" instead of \"
    std::u16string separator;
};

// The program name ends at the first blank outside quotes and takes no escapes.
std::u16string quote_program_name(const std::u16string& name, const Style& style) {
    bool has_blank = false;
    for (const char16_t unit : name) has_blank = has_blank || is_blank(unit);
    return style.always_quote || has_blank || name.empty() ? u"\"" + name + u"\"" : name;
}

// 2n backslashes and a quote give n backslashes and toggle quoting; 2n+1
// backslashes and a quote give n backslashes and a quote; backslashes
// elsewhere are literal.
std::u16string quote_argument(const std::u16string& arg, const Style& style) {
    bool needs_quotes = arg.empty() || style.always_quote;
    for (const char16_t unit : arg) needs_quotes = needs_quotes || is_blank(unit);
    std::u16string out = needs_quotes ? u"\"" : u"";
    std::size_t backslashes = 0;
    for (const char16_t unit : arg) {
        if (unit == u'\\') {
            ++backslashes;
            continue;
        }
        if (unit == u'"') {
            if (needs_quotes && style.doubled_quotes) {
                out.append(backslashes * 2, u'\\');
                out += u"\"\"";
            } else {
                out.append(backslashes * 2 + 1, u'\\');
                out += u'"';
            }
        } else {
            out.append(backslashes, u'\\');
            out += unit;
        }
        backslashes = 0;
    }
    out.append(needs_quotes ? backslashes * 2 : backslashes, u'\\');
    if (needs_quotes) out += u'"';
    return out;
}

std::u16string build(const Args& args, const Style& style) {
    std::u16string line = quote_program_name(args[0], style);
    for (std::size_t i = 1; i < args.size(); ++i) line += style.separator + quote_argument(args[i], style);
    return line;
}

Args split(std::u16string_view line) {
    // A buffer of exactly the line's size: a read past its end is reported.
    const auto units = std::make_unique<WCHAR[]>(line.size());
    std::copy(line.begin(), line.end(), units.get());
    Args out;
    for (const auto& arg : console::split_command_line(platform::WideView(units.get(), line.size())))
        out.push_back(oracle::widen(arg));
    return out;
}

std::u16string printable(const Args& args) {
    std::u16string out;
    for (const auto& arg : args) out += u"[" + arg + u"]";
    return out;
}

std::string describe(const std::u16string& line, const Args& expected, const Args& got) {
    return "line " + oracle::utf16_to_utf8_lossy(line) + "\n  expected " + oracle::utf16_to_utf8_lossy(printable(expected)) +
           "\n  got      " + oracle::utf16_to_utf8_lossy(printable(got));
}

// Units that matter to the rules come up often.
char16_t argument_unit(oracle::Input& in) {
    static constexpr char16_t SPECIAL[] = {u'"', u'\\', u' ', u'\t', u'a', u'\n', u'\v', u'\r'};
    const std::uint8_t kind = in.byte();
    if (kind < 160) return SPECIAL[kind % std::size(SPECIAL)];
    const char16_t unit = in.u16();
    return unit == 0 ? u'0' : unit; // a command line holds no NUL
}

void round_trip(oracle::Input& in) {
    Style style{in.flag(), in.flag(), {}};
    do {
        style.separator += in.flag() ? u'\t' : u' ';
    } while (style.separator.size() < 4 && in.flag());
    Args args(1 + in.below(5));
    for (auto& arg : args) {
        const std::size_t length = in.below(12);
        for (std::size_t i = 0; i < length; ++i) {
            const char16_t unit = argument_unit(in);
            if (&arg == &args[0] && unit == u'"') continue; // a program name holds no quote
            arg += unit;
        }
    }
    const std::u16string line = build(args, style);
    const Args got = split(line);
    oracle::check(got == args, "round trip\n" + describe(line, args, got));
}

void arbitrary_line(oracle::Input& in) {
    std::u16string line;
    while (!in.empty()) line += argument_unit(in);
    const Args first = split(line);
    oracle::check(first.empty() == line.empty(), "an empty command line and no other has no arguments");
    if (first.empty()) return;
    const std::u16string again = build(first, Style{false, false, u" "});
    const Args second = split(again);
    oracle::check(second == first, "split, quote, split\n" + describe(again, first, second));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    if (in.flag())
        round_trip(in);
    else
        arbitrary_line(in);
    return 0;
}
