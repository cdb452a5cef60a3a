#!/usr/bin/env python3
"""The Windows build of sonoquery, run under Wine.

One Wine prefix is made per run in a temporary folder, with a HOME whose ALSA
configuration makes the null device the default: Wine's ALSA driver then offers
one capture endpoint, and the tool goes through Wine's real COM and Core Audio.
Facts that differ between Wine and Windows (GetDevice's answer for an unknown
ID, the system's message texts) are asked of the platform through the probe
helper, never assumed.

Wine's background processes outlive the programs it runs and keep inherited
pipes open, so Wine's output always goes to files, and the prefix's server is
ended with `wineserver -k` when the tests are done.

Usage: wine_suite.py --wine WINE --wineserver WINESERVER --exe SONOQUERY_EXE
                     --probe PROBE_EXE [--keep] [unittest arguments]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

USAGE = b"Usage: sonoquery <device_guid>\n"
E_NOINTERFACE = 0x80004002
NOT_FOUND = 0x80070490  # ERROR_NOT_FOUND as an HRESULT
# The fail-fast status, 0xC0000409, as a Unix exit status keeps its low byte.
FAIL_FAST_STATUS = 0xC0000409 & 0xFF

ASOUNDRC = """\
pcm.!default {
    type null
    hint {
        show on
        description "Null capture device for the sonoquery tests"
    }
}
"""

ARGS = None
WINE = None


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr

    def __repr__(self):
        return f"Run(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


class Wine:
    """A Wine prefix of its own under `root`, and the programs run in it."""

    def __init__(self, wine, wineserver, root):
        self.wine, self.wineserver, self.root = wine, wineserver, pathlib.Path(root)
        home = self.root / "home"
        home.mkdir()
        (home / ".asoundrc").write_text(ASOUNDRC)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(
            HOME=str(home),
            WINEPREFIX=str(self.root / "prefix"),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",  # no Mono or Gecko set-up in a new prefix
            LANG="C.UTF-8",
        )
        self.runs = 0

    def run(self, *command, stdout_path=None, stderr_path=None, timeout=300):
        self.runs += 1
        stdout_path = stdout_path or self.root / f"run{self.runs}.out"
        stderr_path = stderr_path or self.root / f"run{self.runs}.err"
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            completed = subprocess.run([self.wine, *map(str, command)], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, timeout=timeout)
        read = lambda path: pathlib.Path(path).read_bytes() if pathlib.Path(path).is_file() else b""
        return Run(completed.returncode, read(stdout_path), read(stderr_path))

    def boot(self):
        for command in (["wineboot", "-i"],
                        ["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "alsa", "/f"]):
            run = self.run(*command)
            if run.status != 0:
                raise RuntimeError(f"wine {' '.join(command)} failed: {run}")

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def probe(*args):
    run = WINE.run(ARGS.probe, *args)
    if run.status != 0:
        raise RuntimeError(f"probe {' '.join(args)} failed: {run}")
    return run.stdout.decode()


def sonoquery(*args, **files):
    return WINE.run(ARGS.exe, *args, **files)


# ---- The texts the tool prints, from the platform's facts -------------------

def system_message(code):
    return probe("message", f"{code:08X}").rstrip("\t\n\v\f\r ")


def code_text(code):
    return f"0x{code:08X}"


def display_text(code):
    message = system_message(code)
    return f"{message} ({code_text(code)})" if message else code_text(code)


def quote_debug(text):
    escapes = {'"': '\\"', "\\": "\\\\", "\0": "\\0", "\t": "\\t", "\r": "\\r", "\n": "\\n"}
    quoted = "".join(escapes.get(c, c if c.isprintable() else f"\\u{{{ord(c):x}}}") for c in text)
    return f'"{quoted}"'


def lookup_error_line(endpoint_id, code):
    if code == NOT_FOUND:
        return f"error: device guid not found {endpoint_id}\n"
    debug = f"Error {{ code: HRESULT({code_text(code)}), message: {quote_debug(system_message(code))} }}"
    return f"error: could not enumerate device (windows error {debug})\n"


def get_device_code(endpoint_id):
    return int(probe("get-device", endpoint_id), 16)


# ---- Tests --------------------------------------------------------------------

class CommandLine(unittest.TestCase):
    def test_wrong_argument_count_prints_usage(self):
        for args in ([], ["{0.0.1.00000000}.{a}", "extra"], ["", ""]):
            with self.subTest(args=args):
                run = sonoquery(*args)
                self.assertEqual((run.status, run.stdout, run.stderr), (1, b"", USAGE))

    def test_unwritable_stderr_is_a_fatal_stop(self):
        run = sonoquery(stderr_path="/dev/full")
        self.assertEqual((run.status, run.stdout), (FAIL_FAST_STATUS, b""))


class CoreAudio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.endpoints = probe("capture-endpoints").splitlines()

    def endpoint(self):
        self.assertEqual(len(self.endpoints), 1, f"Wine's capture endpoints: {self.endpoints}")
        return self.endpoints[0]

    def test_wine_offers_one_capture_endpoint(self):
        self.assertEqual(get_device_code(self.endpoint()), 0)

    def test_capture_endpoint_reaches_the_effects_manager(self):
        # Wine sets up the capture client but has no effects manager:
        # GetService answers E_NOINTERFACE, the query's last possible failure.
        run = sonoquery(self.endpoint())
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr.decode(), f"error: {display_text(E_NOINTERFACE)}\n")
        self.assertEqual(run.status, 1)

    def test_other_ids_give_the_lookup_error(self):
        endpoint = self.endpoint()
        for endpoint_id in ("{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}",
                            endpoint + " ", "x" + endpoint, "",
                            'one argument with "quotes", spaces and a backslash\\', "mikrofon-\u00fc-\U0001f3a4"):
            with self.subTest(endpoint_id=endpoint_id):
                code = get_device_code(endpoint_id)
                self.assertGreaterEqual(code, 0x80000000, "GetDevice should fail")
                run = sonoquery(endpoint_id)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode(), lookup_error_line(endpoint_id, code))
                self.assertEqual(run.status, 1)


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary prefix")
    ARGS, rest = parser.parse_known_args()
    for tool in (ARGS.wine, ARGS.wineserver):
        if not shutil.which(tool):
            sys.exit(f"wine_suite: {tool} not found; install Wine (Debian: wine64)")
    root = tempfile.mkdtemp(prefix="sonoquery-wine-")
    WINE = Wine(ARGS.wine, ARGS.wineserver, root)
    try:
        WINE.boot()
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    finally:
        WINE.stop()
        if ARGS.keep:
            print(f"wine_suite: prefix kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
