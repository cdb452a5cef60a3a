/*
 * Splits a UTF-16 command line into arguments by the C runtime's rules and converts them to UTF-8.
 * split_command_line reads the program name by its own simpler rules. It then skips blanks and
 * hands each later argument to read_argument, which tracks quoted regions and runs of backslashes.
 * utf8_arguments_from splits GetCommandLineW's text, converts from a starting index and stops at
 * the first argument with an unpaired surrogate.
 */
#include <console/command_line.hpp>

#include <console/output.hpp>

#include <cstddef>
#include <utility>

namespace console {
namespace {

using platform::WideString;
using platform::WideView;

constexpr WCHAR QUOTE = '"';
constexpr WCHAR BACKSLASH = '\\';

// Only space and tab separate arguments; other whitespace, such as a line feed, stays inside an
// argument.
bool is_blank(WCHAR c) { return c == ' ' || c == '\t'; }

// Reads the program name from the start of the text and returns where it ended.
// Quotes only toggle whether blanks belong to the name; backslashes are literal.
std::size_t read_program_name(WideView text, WideString& name) {
    bool quoted = false;
    std::size_t i = 0;
    for (; i < text.size() && (quoted || !is_blank(text[i])); ++i) {
        if (text[i] == QUOTE)
            quoted = !quoted;
        else
            name.push_back(text[i]);
    }
    return i;
}

// Reads one argument starting at a non-blank and returns where it ended.
std::size_t read_argument(WideView text, std::size_t i, WideString& argument) {
    bool quoted = false;
    while (i < text.size() && (quoted || !is_blank(text[i]))) {
        std::size_t backslashes = 0;
        // A run of backslashes is counted first, because its meaning depends on whether a quote
        // follows it.
        while (i < text.size() && text[i] == BACKSLASH) {
            ++backslashes;
            ++i;
        }
        // Backslashes not followed by a quote are kept as they are.
        if (i == text.size() || text[i] != QUOTE) {
            argument.append(backslashes, BACKSLASH);
            // Stops at the end or at a blank outside quotes, leaving i on that blank for
            // split_command_line to skip.
            if (i == text.size() || (!quoted && is_blank(text[i]))) break;
            argument.push_back(text[i++]);
            continue;
        }
        // Before a quote, 2n or 2n+1 backslashes give n. For example, three backslashes and a
        // quote give one backslash and a literal quote.
        argument.append(backslashes / 2, BACKSLASH);
        if (backslashes % 2 == 1) {
            argument.push_back(QUOTE);
        } else if (quoted && i + 1 < text.size() && text[i + 1] == QUOTE) {
            // A doubled quote inside a quoted region stands for one quote.
            argument.push_back(QUOTE);
            ++i;
        } else {
            // After an even run the quote only toggles the region and is not kept.
            quoted = !quoted;
        }
        ++i;
    }
    return i;
}

std::string not_utf16_line(std::size_t index, platform::UnpairedSurrogate surrogate) {
    return error_line("argument " + std::to_string(index) + " is not valid UTF-16 (unpaired surrogate 0x" +
                      platform::hex_digits(surrogate.unit, platform::HexCase::Upper) + " at offset " +
                      std::to_string(surrogate.position) + ")");
}

// The process's arguments from index `first` on, in UTF-8.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> utf8_arguments_from(std::size_t first) {
    const WCHAR* command_line = GetCommandLineW();
    // A null command line is split as empty, so there is no argument at all, not even a program
    // name.
    const auto wide = split_command_line(command_line ? WideView(command_line) : WideView());
    std::vector<std::string> arguments;
    for (std::size_t i = first; i < wide.size(); ++i) {
        auto utf8 = platform::utf16_to_utf8(wide[i]);
        // The index in the error counts from the program name even when first is 1.
        if (!utf8) return std::unexpected(not_utf16_line(i, utf8.error()));
        arguments.push_back(std::move(*utf8));
    }
    return arguments;
}

} // namespace

std::vector<WideString> split_command_line(WideView command_line) {
    std::vector<WideString> arguments;
    if (command_line.empty()) return arguments;

    // The program name is read even when the text starts with a blank, so " a" gives an empty
    // name, then a.
    std::size_t i = read_program_name(command_line, arguments.emplace_back());
    for (;;) {
        while (i < command_line.size() && is_blank(command_line[i])) ++i;
        if (i == command_line.size()) break;
        i = read_argument(command_line, i, arguments.emplace_back());
    }
    return arguments;
}

std::expected<std::vector<std::string>, std::string> command_line_arguments() { return utf8_arguments_from(0); }

std::expected<std::vector<std::string>, std::string> command_line_arguments_after_program_name() {
    return utf8_arguments_from(1);
}

} // namespace console
