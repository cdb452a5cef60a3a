#!/usr/bin/env python3
"""The Windows Runtime's entry points as the chain source finds them at run
time in combase.dll, against Wine's: they load, a string reference to the
capture effects manager's class name reads back whole, a reference to the empty
text is the null string, and the class is not registered (Wine has none).

Usage: chain_runtime_suite.py --wine WINE --wineserver WINESERVER --exe CHAIN_RUNTIME_EXE
                              [--keep] [unittest arguments]
"""
import argparse
import sys
import tempfile
import unittest

from wine_prefix import WinePrefix, code_text, require_tools, run_suite

CLASS_NAME = "Windows.Media.Effects.AudioEffectsManager"
REGDB_E_CLASSNOTREG = 0x80040154

ARGS = None
WINE = None


class Runtime(unittest.TestCase):
    def test_entry_points_load_and_answer(self):
        run = WINE.run(ARGS.exe)
        expected = (f"reference {CLASS_NAME} {len(CLASS_NAME)}\n"
                    "empty null\n"
                    f"factory {code_text(REGDB_E_CLASSNOTREG)}\n").encode()
        self.assertEqual((run.status, run.stdout, run.stderr), (0, expected, b""), run)


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary prefix")
    ARGS, rest = parser.parse_known_args()
    require_tools("chain_runtime_suite", ARGS.wine, ARGS.wineserver)
    WINE = WinePrefix(ARGS.wine, ARGS.wineserver, tempfile.mkdtemp(prefix="sonoquery-chain-runtime-"))
    sys.exit(run_suite("chain_runtime_suite", WINE, lambda: WINE.checked_run("wineboot", "-i"), rest, keep=ARGS.keep))


if __name__ == "__main__":
    main()
