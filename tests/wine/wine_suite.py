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

sonowatch.exe, when given, meets the same endpoint: its listing, and a query
of a communications stream that goes as far as sonoquery's; through the
capture effects manager, as far as Wine's own combase lets it (the result of
its RoGetActivationFactory asked of chain_runtime.exe, never assumed). Its
report (--report) follows the schema (--report-schema), names the version
that Wine states (`ver` and the registry) and holds for every stream what
--once says of it.

Usage: wine_suite.py --wine WINE --wineserver WINESERVER --exe SONOQUERY_EXE
                     --probe PROBE_EXE [--sonowatch SONOWATCH_EXE]
                     [--chain-runtime CHAIN_RUNTIME_EXE]
                     [--report-schema AUDIO_REPORT_SCHEMA_JSON] [--keep]
                     [unittest arguments]
"""
import argparse
import json
import sys
import tempfile
import unittest

from wine_prefix import WinePrefix, code_text, display_text as display_text_of, require_tools, run_suite, schema_errors

USAGE = b"Usage: sonoquery <device_guid>\n"
E_NOINTERFACE = 0x80004002
# The stream categories in the order of sonowatch --help.
CATEGORIES = ["other", "foreground_only_media", "background_capable_media", "communications", "alerts",
              "sound_effects", "game_effects", "game_media", "game_chat", "speech", "movie", "media",
              "far_field_speech", "uniform_speech", "voice_typing"]
# VARTYPEs of property values (the test's own copies).
VT_EMPTY, VT_BOOL, VT_UI4 = 0, 11, 19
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


class Wine(WinePrefix):
    """The test prefix, whose default ALSA device is the null device."""

    def __init__(self, wine, wineserver, root):
        super().__init__(wine, wineserver, root)
        (self.home / ".asoundrc").write_text(ASOUNDRC)

    def boot(self):
        self.checked_run("wineboot", "-i")
        self.checked_run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "alsa", "/f")


def probe(*args):
    return WINE.checked_run(ARGS.probe, *args).stdout.decode()


def sonoquery(*args, **files):
    return WINE.run(ARGS.exe, *args, **files)


# ---- The texts the tool prints, from the platform's facts -------------------

def system_message(code):
    return WINE.system_message(ARGS.probe, code)


def display_text(code):
    return display_text_of(code, system_message(code))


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


class Sonowatch(unittest.TestCase):
    """Wine's endpoint as sonowatch sees it (measured: Wine's ALSA driver
    names it "In: default" and makes it the default for every role)."""

    @classmethod
    def setUpClass(cls):
        if not ARGS.sonowatch:
            raise unittest.SkipTest("no sonowatch.exe given")
        cls.endpoints = probe("capture-endpoints").splitlines()

    def facts(self):
        """The endpoint's three facts as the line must say them, from what
        Wine's property store answers (the probe), read as documented."""
        answers = [line.split(" ") for line in probe("facts", self.endpoints[0]).splitlines()]
        (ff_hr, ff_vt, ff), (fx_hr, fx_vt, fx), (raw_hr, raw_vt, raw) = [(int(h, 16), int(t), int(n)) for h, t, n in answers]
        names = ["remote_network_device", "speakers", "line_level", "headphones", "microphone", "headset",
                 "handset", "unknown_digital_passthrough", "spdif", "digital_audio_display_device", "unknown"]
        ok = lambda hr: hr < 0x80000000
        form_factor = (names[ff] if ff < len(names) else ff) if ok(ff_hr) and ff_vt == VT_UI4 else None
        enhancements = None
        if ok(fx_hr):
            enhancements = {(VT_EMPTY, 0): True, (VT_UI4, 0): True, (VT_UI4, 1): False,
                            (VT_BOOL, 0): True, (VT_BOOL, -1): False}.get((fx_vt, fx))
        raw_supported = raw != 0 if ok(raw_hr) and raw_vt == VT_BOOL else None
        return {"form_factor": form_factor, "enhancements": enhancements, "raw_supported": raw_supported}

    def test_list_shows_the_capture_endpoint(self):
        run = WINE.run(ARGS.sonowatch, "--list")
        line = {"id": self.endpoints[0], "name": "In: default",
                "default_for": ["console", "multimedia", "communications"], **self.facts()}
        self.assertEqual((run.status, run.stderr), (0, b""), run)
        self.assertEqual(run.stdout, (json.dumps(line, separators=(",", ":")) + "\n").encode())

    def test_endpoints_once_lists_the_endpoint_with_its_facts_as_wine_answers(self):
        run = WINE.run(ARGS.sonowatch, "--endpoints", "--once")
        line = {"endpoints": [{"id": self.endpoints[0], "name": "In: default",
                               "default_for": ["console", "multimedia", "communications"], **self.facts()}]}
        self.assertEqual((run.status, run.stderr), (0, b""), run)
        self.assertEqual(run.stdout, (json.dumps(line, separators=(",", ":")) + "\n").encode())

    def test_stream_queries_reach_the_effects_manager(self):
        # The client is set up (SetClientProperties accepts each category, a
        # raw request falls back if refused) and GetService answers
        # E_NOINTERFACE, as for sonoquery.
        # Under auto (the default) the chain follows, and Wine has no class
        # of it: the error stays GetService's.
        for args in (["--category", "communications"], ["--category", "speech"], ["--raw"], [],
                     ["--source", "auto"]):
            with self.subTest(args=args):
                run = WINE.run(ARGS.sonowatch, "--once", *args, self.endpoints[0])
                self.assertEqual((run.status, run.stdout, run.stderr.decode()),
                                 (1, b"", f"error: {display_text(E_NOINTERFACE)}\n"), run)


    def test_the_chain_source_ends_at_wines_own_activation_factory(self):
        if not ARGS.chain_runtime:
            self.skipTest("no chain_runtime.exe given")
        factory = WINE.checked_run(ARGS.chain_runtime).stdout.decode().splitlines()[-1]
        code = int(factory.removeprefix("factory 0x"), 16)
        self.assertTrue(code & 0x80000000, f"Wine's combase has the class: {factory}")
        run = WINE.run(ARGS.sonowatch, "--once", "--source", "chain", self.endpoints[0])
        self.assertEqual((run.status, run.stdout, run.stderr.decode()), (1, b"", f"error: {display_text(code)}\n"),
                         run)


class Report(unittest.TestCase):
    """sonowatch --report on Wine's own stack: Wine's version, its endpoint,
    and every cell what --once says of the same stream (Wine has neither the
    stream's effects manager nor the chain's class)."""

    @classmethod
    def setUpClass(cls):
        if not ARGS.sonowatch:
            raise unittest.SkipTest("no sonowatch.exe given")
        cls.endpoints = probe("capture-endpoints").splitlines()

    def test_report_of_wines_own_stack(self):
        run = WINE.run(ARGS.sonowatch, "--report")
        self.assertEqual((run.status, run.stderr), (0, b""), run)
        document = json.loads(run.stdout)
        self.assertEqual(schema_errors(document, ARGS.report_schema), [])
        version, build = WINE.windows_version()
        self.assertEqual(document["system"], {"version": version, "build": build,
                                              "architecture": {"process": "x64", "machine": "x64"},
                                              "stream_effects_manager": False, "chain": False})
        [endpoint] = document["endpoints"]
        self.assertEqual((endpoint["id"], endpoint["name"], endpoint["state"]),
                         (self.endpoints[0], "In: default", "active"))
        self.assertEqual([(cell["category"], cell["raw_asked"]) for cell in endpoint["streams"]],
                         [(category, raw) for category in CATEGORIES for raw in (False, True)])
        for cell in endpoint["streams"]:
            with self.subTest(category=cell["category"], raw=cell["raw_asked"]):
                once = WINE.run(ARGS.sonowatch, "--once", "--category", cell["category"],
                                *(["--raw"] if cell["raw_asked"] else []), self.endpoints[0])
                self.assertEqual((once.status, once.stdout), (1, b""), once)
                self.assertEqual(f"error: {cell['error']['message']}\n", once.stderr.decode())
                # GetService's code; none where auto turns to the chain, which
                # refuses a category without a media category before any call.
                no_media_category = cell["error"]["message"].endswith(" has no media category")
                self.assertEqual(cell["error"]["code"], None if no_media_category else code_text(E_NOINTERFACE))


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--sonowatch")
    parser.add_argument("--chain-runtime")
    parser.add_argument("--report-schema")
    parser.add_argument("--keep", action="store_true", help="keep the temporary prefix")
    ARGS, rest = parser.parse_known_args()
    require_tools("wine_suite", ARGS.wine, ARGS.wineserver)
    WINE = Wine(ARGS.wine, ARGS.wineserver, tempfile.mkdtemp(prefix="sonoquery-wine-"))
    sys.exit(run_suite("wine_suite", WINE, WINE.boot, rest, keep=ARGS.keep))


if __name__ == "__main__":
    main()
