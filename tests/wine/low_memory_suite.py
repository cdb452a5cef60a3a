#!/usr/bin/env python3
"""The Windows executables when memory runs out while they start.

The low_memory launcher runs an unchanged executable with every allocation of
a given size or more refused from its entry point on, before any of the tool's
own code. A long argument then has to end in the fatal stop, with its report on
standard error, and never in a crash that prints nothing. sonoquery, and
sonowatch when it is given, which starts the same way.

Usage: low_memory_suite.py --wine WINE --wineserver WINESERVER --exe SONOQUERY_EXE
                           [--sonowatch SONOWATCH_EXE] --low-memory LOW_MEMORY_EXE
                           [--keep] [unittest arguments]
"""
import argparse
import pathlib
import re
import sys
import tempfile
import unittest

from wine_prefix import WinePrefix, require_tools, run_suite

USAGE = b"Usage: sonoquery <device_guid>\n"
# The fail-fast status, 0xC0000409, as a Unix exit status keeps its low byte.
FAIL_FAST_STATUS = 0xC0000409 & 0xFF
ENDPOINT_PREFIX = "{0.0.1.00000000}."
LONG_ARGUMENT = ENDPOINT_PREFIX + "7" * (30_000 - len(ENDPOINT_PREFIX))
NO_LIMIT = 2**63

ARGS = None
WINE = None


def out_of_memory(source):
    """The fatal stop's report, stopped at a line of `source`."""
    return re.compile(rb"fatal error: memory allocation failed\n  at " + re.escape(source.encode()) + rb":[1-9][0-9]*\n")


def windows_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def run_with_limit(exe, limit, *args):
    return WINE.run(ARGS.low_memory, str(limit), windows_path(exe), *args)


def programs():
    """Each executable with the source of its own stop for a failed allocation."""
    yield ARGS.exe, "sonoquery/src/main_win/entry.cpp"
    if ARGS.sonowatch:
        yield ARGS.sonowatch, "sonowatch/src/entry.cpp"


class StartUp(unittest.TestCase):
    def test_out_of_memory_while_reading_the_argument_is_a_fatal_stop(self):
        # The start-up's own table of (no) arguments, which it writes to
        # unchecked; the first allocation of the tool's copy of the argument;
        # only the last one.
        for exe, own_source in programs():
            for limit, source in ((8, "platform/startup/no_argument_copy.cpp"),
                                  (16 * 1024, own_source), (60_000, own_source)):
                with self.subTest(exe=pathlib.Path(exe).name, limit=limit):
                    run = run_with_limit(exe, limit, LONG_ARGUMENT)
                    self.assertEqual((run.status, run.stdout), (FAIL_FAST_STATUS, b""), run)
                    self.assertIsNotNone(out_of_memory(source).fullmatch(run.stderr), run)

    def test_runs_within_the_limit_are_unchanged(self):
        # The long argument read in full, then refused as one of two; and a
        # run without arguments while allocations of 16 KB fail.
        for limit, args in ((NO_LIMIT, [LONG_ARGUMENT, "second"]), (16 * 1024, [])):
            with self.subTest(limit=limit, count=len(args)):
                run = run_with_limit(ARGS.exe, limit, *args)
                self.assertEqual((run.status, run.stdout, run.stderr), (1, b"", USAGE))


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sonowatch")
    parser.add_argument("--low-memory", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary prefix")
    ARGS, rest = parser.parse_known_args()
    require_tools("low_memory_suite", ARGS.wine, ARGS.wineserver)
    WINE = WinePrefix(ARGS.wine, ARGS.wineserver, tempfile.mkdtemp(prefix="sonoquery-low-memory-"))
    sys.exit(run_suite("low_memory_suite", WINE, lambda: WINE.checked_run("wineboot", "-i"), rest, keep=ARGS.keep))


if __name__ == "__main__":
    main()
