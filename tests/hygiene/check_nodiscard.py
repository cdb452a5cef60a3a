#!/usr/bin/env python3
"""Checks that a dropped error fails the build: every function of the product
that returns std::expected (or an alias of it) is declared [[nodiscard]] at
least once, and so is every error type, that is every class named ...Error at
namespace level and every class used as the error of a std::expected.

    check_nodiscard.py <source root>

Scans the product's C++ sources: everything under the root except build
folders, tests, benchmarks and fuzzing harnesses.
"""
import os
import re
import sys

SKIPPED_DIRS = {"build", "tests", "bench", "fuzz", ".git"}
EXPECTED = "std::expected<"
NAME = re.compile(r"\s*([A-Za-z_][\w:]*)\s*\(")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*std::expected<")
CLASS = re.compile(r"^(?:struct|class)\s+(\[\[nodiscard\]\]\s+)?(\w+)\s*(?:final\s*)?[:{]", re.M)
NOT_FUNCTIONS = {"return", "co_return", "operator"}


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
        for name in sorted(files):
            if name.endswith((".hpp", ".cpp")):
                yield os.path.join(folder, name)


def code_only(text):
    """The text with comments and string literals blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def closing_angle(text, start):
    """The index just past the '>' that closes the '<' before start."""
    depth = 1
    for i in range(start, len(text)):
        if text[i] == "<":
            depth += 1
        elif text[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def error_type(arguments):
    """The last top-level template argument, without qualification."""
    depth, last = 0, 0
    for i, c in enumerate(arguments):
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == "," and depth == 0:
            last = i + 1
    return arguments[last:].strip().split("::")[-1]


def declaration_prefix(text, start):
    """What precedes a declaration back to the end of the previous one."""
    i = start
    while i > 0:
        c = text[i - 1]
        if c in ";{}":
            break
        if c == ":" and text[i - 2 : i] != "::" and text[i : i + 1] != ":":
            break
        i -= 1
    return text[i:start]


def scan(path, text, functions, error_types):
    aliases = set(ALIAS.findall(text))
    starts = [(m.start(), m.end(), None) for m in re.finditer(re.escape(EXPECTED), text)]
    if aliases:
        starts += [(m.start(), m.end(), m.group(1)) for m in re.finditer(r"\b(%s)\b" % "|".join(aliases), text)]
    for start, end, alias in starts:
        if alias is None:
            close = closing_angle(text, end)
            error_types.add(error_type(text[end : close - 1]))
        else:
            close = end
        name = NAME.match(text, close)
        if not name or name.group(1).split("::")[-1] in NOT_FUNCTIONS:
            continue
        line = text.count("\n", 0, start) + 1
        marked = "[[nodiscard]]" in declaration_prefix(text, start)
        functions.setdefault(name.group(1).split("::")[-1], []).append((path, line, marked))


def main(root):
    functions, error_types, classes = {}, set(), {}
    for path in sources(root):
        with open(path, encoding="utf-8") as f:
            text = code_only(f.read())
        scan(os.path.relpath(path, root), text, functions, error_types)
        for m in CLASS.finditer(text):
            classes.setdefault(m.group(2), []).append(
                (os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1, bool(m.group(1))))

    problems = []
    for name, places in sorted(functions.items()):
        if not any(marked for _, _, marked in places):
            path, line, _ = places[0]
            problems.append(f"{path}:{line}: {name} returns std::expected without [[nodiscard]]")
    for name, places in sorted(classes.items()):
        if name.endswith("Error") or name in error_types:
            for path, line, marked in places:
                if not marked:
                    problems.append(f"{path}:{line}: error type {name} without [[nodiscard]]")
    if not functions:
        problems.append("no function returning std::expected found: wrong source root?")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
