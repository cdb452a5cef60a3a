#!/usr/bin/env python3
"""The Linux build of sonowatch when the reader of its standard output goes away.

Whatever the tool is doing, --list, --once, --endpoints --once, --report (as
JSON or a page) or a watch (of the stream, of the chain and of the endpoints), a reader that closes its end of the pipe ends the tool with
status 0 and nothing on standard error: no signal ends it, and the sanitizers
find nothing left unreleased at its exit. The reader closes before the first
line, and during a watch of a stream after the first line, so that the line of the demo
system's change (one second after the watch registered) is the one refused.

Usage: reader_gone.py --exe SONOWATCH --demo-header DEMO_HPP
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
# Leaks reported, and the report's status, at the tool's exit.
ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")


def demo_endpoints(header):
    text = pathlib.Path(header).read_text()
    return dict(re.findall(r'constexpr std::string_view (\w+)\s*=\s*"([^"]*)"', text))


class ReaderGone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        endpoints = demo_endpoints(ARGS.demo_header)
        cls.commands = {
            "list": ["--list"],
            "once": ["--once", endpoints["ARRAY_MICROPHONE"]],
            "watch of the stream": ["--category", "communications", endpoints["ARRAY_MICROPHONE"]],
            "watch of the chain": [endpoints["MICROPHONE_WITHOUT_EFFECTS"]],
            "endpoints once": ["--endpoints", "--once"],
            "watch of the endpoints": ["--endpoints"],
            "report": ["--report"],
            "report as a page": ["--report", "--html"],
        }

    def assert_ended_cleanly(self, status, stderr):
        stderr.seek(0)
        self.assertEqual((status, stderr.read()), (0, b""))

    def test_a_reader_gone_before_the_first_line(self):
        for name, args in self.commands.items():
            with self.subTest(name), tempfile.TemporaryFile() as stderr:
                read_end, write_end = os.pipe()
                os.close(read_end)
                # Standard input stays open: only the refused write can end a watch.
                with subprocess.Popen([ARGS.exe, *args], stdin=subprocess.PIPE, stdout=write_end, stderr=stderr,
                                      env=ENVIRONMENT) as tool:
                    os.close(write_end)
                    status = tool.wait(timeout=60)
                self.assert_ended_cleanly(status, stderr)

    def test_a_reader_gone_after_the_first_line_of_a_watch(self):
        for name in ("watch of the stream", "watch of the chain"):
            with self.subTest(name), tempfile.TemporaryFile() as stderr:
                with subprocess.Popen([ARGS.exe, *self.commands[name]], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=stderr, env=ENVIRONMENT) as tool:
                    first = tool.stdout.readline()
                    tool.stdout.close()
                    status = tool.wait(timeout=60)
                self.assertTrue(first.endswith(b"}\n"), first)
                self.assert_ended_cleanly(status, stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--demo-header", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
