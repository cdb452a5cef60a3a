#!/usr/bin/env python3
"""sonowatch.exe under Wine, end to end against the scripted Core Audio server.

The prefix registers the audio_server DLL as in server_suite.py. Each run gets
a scenario (SONOQUERY_TEST_SCENARIO) that declares the endpoints, the effect
lists per stream category, raw mode and stage, and the steps that the server's
own thread takes: effect lists changing, bursts of notifications, the
endpoint going away, each when a file appears that the test creates at the
moment it chooses. The trace (SONOQUERY_TEST_TRACE) shows what the tool did,
down to its registrations undone, its references released and COM left last.

The test is the parent: sonowatch's standard input is a pipe that the test
closes, its standard output a pipe read line by line as lines arrive (never
to its end, which Wine's background processes may hold), its standard error
and Wine's own output a file. The input pipe reaches sonowatch through
pipe_parent.exe as a pipe of Wine's own, whose read can be cancelled as on
Windows (Wine cannot cancel a read of a pipe of the host system); the run's
status is then sonowatch's exit code as pipe_parent records it in a file. The
prefix's server runs for the whole suite and is ended with `wineserver -k`.

The same server also answers the calls that the tools never make, asked by
rules_probe.exe (the question list of the audio model's rules, held against
the answers that the simulated Windows gives too: --rules-answers), and
serves the demo endpoints, against which the demo tables of both tools
(docs/demo.md) are checked with the Windows executables. It serves the Windows
Runtime's capture effects manager too, registered in the prefix as the class's
DllPath: chain_runtime.exe reaches it through Wine's combase with the
product's declarations of the interfaces.

The audio report (--report) is held against the schema (--report-schema),
against what Wine says of its version and against --once: each of its cells
is what --once answers for the same stream under the same scenario.

With --late-callbacks every run's server holds the clients and calls each
once more after its removal returned (hold_clients, late_callbacks), and each
removal must be followed by that call; the watch classes run so too.

Usage: watch_suite.py --wine WINE --wineserver WINESERVER --exe SONOWATCH_EXE
                      --server AUDIO_SERVER_DLL --probe PROBE_EXE
                      --sonoquery SONOQUERY_EXE --rules-probe RULES_PROBE_EXE
                      --rules-answers ANSWERS_TXT --demo-tables DEMO_MD --pipe-parent PIPE_PARENT_EXE
                      --chain-runtime CHAIN_RUNTIME_EXE --report-schema AUDIO_REPORT_SCHEMA_JSON
                      [--prefix DIR] [--keep] [unittest arguments]
"""
import argparse
import json
import os
import pathlib
import queue
import re
import select
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from server_suite import (EFFECTS, UNNAMED_EFFECT, Prefix, Trace, debug_text, effect, info, units_hex, wave_format,
                          windows_path)
from wine_prefix import code_text, display_text as display_text_of, require_tools, run_suite, schema_errors

# AUDIO_STREAM_CATEGORY by the tool's names for them.
CATEGORIES = {
    "other": 0, "foreground_only_media": 1, "background_capable_media": 2, "communications": 3, "alerts": 4,
    "sound_effects": 5, "game_effects": 6, "game_media": 7, "game_chat": 8, "speech": 9, "movie": 10,
    "media": 11, "far_field_speech": 12, "uniform_speech": 13, "voice_typing": 14,
}
RAW_OPTION = 1  # AUDCLNT_STREAMOPTIONS_RAW
E_INVALIDARG = 0x80070057
DEVICE_INVALIDATED = 0x88890004
DEVICE_IN_USE = 0x8889000A
SERVICE_NOT_RUNNING = 0x88890010

ENDPOINT = "{0.0.1.00000000}.{5f8a6c1e-3b2d-4e7f-9a0c-1d2e3f4a5b6c}"
LINE_TIMEOUT = 30
# Under load Wine may fail to bring a new process up; a run that never reached
# the program is started again, a few times.
START_ATTEMPTS = 5

ARGS = None
WINE = None
# The rules that every run's scenario ends with (--late-callbacks).
RUN_RULES = []


class WatchTrace(Trace):
    """A watch keeps its enumerator and reads many times: the one-query
    release order does not apply; everything else does."""
    ONE_QUERY = False


def properties(category, options=0):
    """The bytes of AudioClientProperties, which set_client_properties' match= compares."""
    return struct.pack("<IiiI", 16, 0, category, options).hex()


def endpoint_line(endpoint_id, name=None, default=(), state=None, **facts):
    """An endpoint of the scenario; facts: form_factor=, disable_sysfx=,
    raw_supported= as the scenario writes their values ("ui4:4", "bool:-1")."""
    words = [f"endpoint id={units_hex(endpoint_id)}"]
    if name is not None:
        words.append(f"name={units_hex(name)}")
    if default:
        words.append("default=" + ",".join(default))
    if state is not None:
        words.append(f"state={state}")
    words += [f"{key}={value}" for key, value in facts.items()]
    return " ".join(words)


def system_message(code):
    return WINE.system_message(ARGS.probe, code)


def display_text(code):
    return display_text_of(code, system_message(code))


def error_line(code, context=None):
    """The error line of a failed call: its display text, or after a context
    its debug text, as sonoquery prints them."""
    if context is None:
        return f"error: {display_text(code)}\n".encode()
    return f"error: {context}{debug_text(code, system_message(code))}\n".encode()


LOOKUP = "could not enumerate device (windows error "


# ---- The tool's lines, as the test expects them ----------------------------

def json_line(value):
    return (json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n").encode()


# The names of sonowatch's lines: every documented effect type (sonoquery's
# report names only the catalogue's seven, EFFECTS), by the first 32 bits of
# its GUID, which alone differ.
LINE_EFFECTS = {name: f"{0x6F64ADBE + offset:08X}-8211-11E2-8C70-2C27D7F001FA" for offset, name in enumerate([
    "aec", "noise_suppression", "agc", "beamforming", "constant_tone_removal", "equalizer", "loudness_equalizer",
    "bass_boost", "virtual_surround", "virtual_headphones", "speaker_fill", "room_correction", "bass_management",
    "environmental_effects", "speaker_protection", "speaker_compensation", "dynamic_range_compression",
    "far_field_beamforming", "deep_noise_suppression"])}
assert all(LINE_EFFECTS[name] == guid for name, guid in EFFECTS.items())


def record(name, state, can_set=True):
    """An effect record of the line: by its name in the lines or by type GUID."""
    guid = LINE_EFFECTS.get(name, name).strip("{}").upper()
    known = {v: k for k, v in LINE_EFFECTS.items()}.get(guid)
    text = {0: "off", 1: "on"}.get(state, state)
    return {"id": guid, "name": known, "state": text, "can_set_state": can_set}


def effects_line(records, category="other", raw=False, endpoint=ENDPOINT, source="stream"):
    named = [r for r in records if r["name"] is not None]
    return json_line({
        "endpoint": endpoint, "category": category, "raw": raw, "source": source,
        "active": [r["name"] for r in named if r["state"] == "on"],
        "available": [r["name"] for r in named],
        "effects": records,
    })


# ---- Running the tool --------------------------------------------------------

class Run:
    """A program started in the prefix with a scenario; the caller is its
    parent. Its standard input is a pipe (or NUL), its standard output a pipe
    whose lines arrive in `lines` with their arrival time. With pipe_parent
    the input pipe reaches the program as a pipe of Wine's own."""
    serial = 0

    def __init__(self, prefix, program, *args, rules=(), stdin_pipe=True, pipe_parent=None):
        Run.serial += 1
        self.folder = prefix.root / "watch" / str(Run.serial)
        self.folder.mkdir(parents=True)
        scenario, self.trace_path = self.folder / "scenario", self.folder / "trace"
        scenario.write_text("".join(rule + "\n" for rule in [*rules, *RUN_RULES]))
        env = dict(prefix.env, SONOQUERY_TEST_SCENARIO=windows_path(scenario),
                   SONOQUERY_TEST_TRACE=windows_path(self.trace_path))
        self.stderr_path = self.folder / "stderr"
        self.exit_code_path = None
        if stdin_pipe and pipe_parent:
            self.exit_code_path = self.folder / "exit_code"
            command = [prefix.wine, pipe_parent, windows_path(self.exit_code_path), windows_path(program)]
        else:
            command = [prefix.wine, program]
        for attempt in range(1, START_ATTEMPTS + 1):
            self._start([*command, *args], env, stdin_pipe)
            if not self._never_reached_the_program() or attempt == START_ATTEMPTS:
                break
            self.wait()
        self.status = None

    def _start(self, command, env, stdin_pipe):
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(command, env=env, stderr=stderr,
                                            stdin=subprocess.PIPE if stdin_pipe else subprocess.DEVNULL,
                                            stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.reading = True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _never_reached_the_program(self):
        """Whether Wine failed to bring pipe_parent or the program up: the
        process ended before the program loaded the server (its trace) and
        without an exit code recorded by pipe_parent, which records one for
        every program that ran. Waits for one of those events."""
        if self.exit_code_path is None:
            return False
        while not self.trace_path.is_file():
            if self.process.poll() is not None:
                return not self.trace_path.is_file() and not self.exit_code_path.is_file()
            time.sleep(0.01)
        return False

    def _read(self):
        """Each line with the time it arrived (CLOCK_MONOTONIC_RAW, as Wine's
        QueryPerformanceCounter counts); stops at the end of the output,
        when the process has ended and nothing more comes, or when the test
        stops reading (close_stdout)."""
        stream, pending = self.process.stdout.fileno(), b""
        while self.reading:
            ready, _, _ = select.select([stream], [], [], 0.2)
            if not ready:
                if self.process.poll() is None:
                    continue
                # It may have written its last lines and ended since the wait
                # above: what it wrote is in the pipe now, while the pipe's end
                # may never come (Wine's background processes hold it open).
                ready, _, _ = select.select([stream], [], [], 0)
                if not ready:
                    break
            chunk = os.read(stream, 65536)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.lines.put((time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW), line + b"\n"))
        if pending:
            self.lines.put((time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW), pending))
        self.lines.put(None)

    def timed_line(self, timeout=LINE_TIMEOUT):
        """(arrival time in ns, line), or None once the output has ended."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no line within {timeout} s; trace:\n{self.trace_text()}") from None

    def line(self, timeout=LINE_TIMEOUT):
        timed = self.timed_line(timeout)
        return None if timed is None else timed[1]

    def touch(self, name):
        (self.folder / name).write_bytes(b"")

    def close_stdin(self):
        self.process.stdin.close()

    def close_stdout(self):
        """Goes away as the reader of the tool's standard output: its end of
        the pipe closed, as `| head -1` does."""
        self.reading = False
        self.reader.join()
        self.process.stdout.close()

    def wait(self, timeout=LINE_TIMEOUT):
        try:
            self.status = self.program_status(self.process.wait(timeout))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"still running after {timeout} s; trace:\n{self.trace_text()}") from None
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()
        self.reader.join()
        self.process.stdout.close()
        return self.status

    def program_status(self, status):
        """The program's exit code. With pipe_parent it is the one that
        pipe_parent recorded once the program had ended, whatever Wine made
        of pipe_parent's own end (`status`, which may be SIGKILL's), or a
        text that says it is missing; without, it is `status`."""
        if self.exit_code_path is None:
            return status
        text = self.exit_code_path.read_text() if self.exit_code_path.is_file() else ""
        if not re.fullmatch(r"[0-9A-F]{8}\n", text):
            return f"no exit code recorded by pipe_parent (its own status {status}, file {text!r})"
        return int(text, 16)

    def rest(self):
        """The lines not yet taken, once the process has ended."""
        lines = []
        while (timed := self.timed_line()) is not None:
            lines.append(timed[1])
        return lines

    def stderr(self):
        return self.stderr_path.read_bytes()

    def trace_text(self):
        return self.trace_path.read_text() if self.trace_path.is_file() else ""

    def trace(self):
        return WatchTrace(self.trace_text())

    def wait_for_trace(self, predicate, timeout=LINE_TIMEOUT):
        """Waits until a trace line satisfies the predicate."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(predicate(line) for line in self.trace_text().splitlines()):
                return
            time.sleep(0.01)
        raise AssertionError(f"the trace never showed it:\n{self.trace_text()}")

    def finish(self, timeout=LINE_TIMEOUT):
        """Ends the run: (status, remaining lines, stderr, trace)."""
        status = self.wait(timeout)
        return status, self.rest(), self.stderr(), self.trace()


class WatchCase(unittest.TestCase):
    def assert_clean(self, trace):
        self.assertEqual(trace.problems(), [], "\n".join(trace.lines))
        if RUN_RULES:
            self.assert_late_calls(trace)

    def assert_late_calls(self, trace):
        """Each client removed got its one late call, which it answered with S_OK."""
        removed = [line for line in trace.lines if line.startswith("call ")
                   and (" Unregister" in line or " remove_AudioCaptureEffectsChanged " in line)
                   and "=unknown " not in line]
        late = [line for line in trace.lines if line.startswith("late ")]
        self.assertEqual(len(late), len(removed), "\n".join(trace.lines))
        self.assertTrue(all(line.endswith(" -> 00000000") for line in late), "\n".join(late))

    def assert_ends(self, run, status, lines=(), stderr=b""):
        """The run ends with this status, these further lines and standard
        error, and a clean trace."""
        end = run.finish()
        self.assertEqual(end[:3], (status, list(lines), stderr), "\n".join(end[3].lines))
        self.assert_clean(end[3])
        return end[3]


def sonowatch(*args, rules=(), stdin_pipe=True):
    return Run(WINE, ARGS.exe, *args, rules=rules, stdin_pipe=stdin_pipe, pipe_parent=ARGS.pipe_parent)


def once(*args, rules=()):
    """A run that ends by itself: (status, lines, stderr, trace)."""
    return sonowatch(*args, rules=rules, stdin_pipe=False).finish()


# ---- Tests ------------------------------------------------------------------

class Listing(WatchCase):
    ENDPOINTS = [
        endpoint_line("{0.0.1.00000000}.{a}", 'Mikrofon "USB" \\ Gerät \U0001F3A4', default=("communications", "console")),
        endpoint_line("{0.0.1.00000000}.{b}", "Headset", default=("multimedia",)),
        endpoint_line("{0.0.1.00000000}.{c}", "Disabled", default=(), state=2),
        endpoint_line("{0.0.1.00000000}.{d}", "Line in"),
    ]
    # Endpoint objects without values of the facts: no form factor, enhancements applied, raw support unknown.
    NO_FACTS = {"form_factor": None, "enhancements": True, "raw_supported": None}

    def test_lines_in_the_platforms_order_with_roles_in_theirs(self):
        status, lines, stderr, trace = once("--list", rules=self.ENDPOINTS)
        self.assertEqual((status, stderr), (0, b""), trace.lines)
        self.assertEqual(lines, [
            json_line({"id": "{0.0.1.00000000}.{a}", "name": 'Mikrofon "USB" \\ Gerät \U0001F3A4',
                       "default_for": ["console", "communications"], **self.NO_FACTS}),
            json_line({"id": "{0.0.1.00000000}.{b}", "name": "Headset", "default_for": ["multimedia"], **self.NO_FACTS}),
            json_line({"id": "{0.0.1.00000000}.{d}", "name": "Line in", "default_for": [], **self.NO_FACTS}),
        ])
        self.assert_clean(trace)
        self.assertEqual([(c["flow"], c["mask"]) for c in trace.calls("EnumAudioEndpoints")], [("1", "00000001")])

    def test_no_endpoint_no_line(self):
        status, lines, stderr, trace = once("--list")
        self.assertEqual((status, lines, stderr), (0, [], b""), trace.lines)
        self.assert_clean(trace)

    def test_failures_are_error_lines(self):
        # The steps of listing that can fail, each with the system's text.
        table = {
            "enum_endpoints": SERVICE_NOT_RUNNING,
            "get_count": DEVICE_IN_USE,
            "item": DEVICE_INVALIDATED,
            "get_id": E_INVALIDARG,
            "open_property_store": DEVICE_IN_USE,
            "get_value": SERVICE_NOT_RUNNING,
        }
        for call, code in table.items():
            with self.subTest(call):
                status, lines, stderr, trace = once("--list", rules=[*self.ENDPOINTS, f"{call} hr={code:08X}"])
                expected = error_line(code, LOOKUP).replace(b"\n", b")\n")
                self.assertEqual((status, lines, stderr), (1, [], expected), trace.lines)
                self.assert_clean(trace)


    def test_facts_of_every_type_through_the_server(self):
        # (form factor, system effects, raw support) as the scenario writes them -> the line's three members.
        table = [
            (("ui4:4", "ui4:0", "bool:-1"), ("microphone", True, True)),
            (("ui4:10", "ui4:1", "bool:0"), ("unknown", False, False)),
            (("ui4:42", "bool:-1", "empty"), (42, False, None)),
            (("i4:4", "bool:0", "ui4:1"), (None, True, None)),
            (("text:0034", "ui4:2", "i4:-1"), (None, None, None)),
            (("empty", "empty", "text:0031"), (None, True, None)),
        ]
        rules = [endpoint_line(f"{{0.0.1.00000000}}.{{{i}}}", f"M{i}", form_factor=ff, disable_sysfx=sysfx,
                               raw_supported=raw) for i, ((ff, sysfx, raw), _) in enumerate(table)]
        status, lines, stderr, trace = once("--list", rules=rules)
        self.assertEqual((status, stderr), (0, b""), trace.lines)
        self.assertEqual(lines, [json_line({"id": f"{{0.0.1.00000000}}.{{{i}}}", "name": f"M{i}", "default_for": [],
                                            "form_factor": ff, "enhancements": on, "raw_supported": raw})
                                 for i, (_, (ff, on, raw)) in enumerate(table)])
        self.assert_clean(trace)
        # One store per endpoint, opened for reading; the name first, then the three facts.
        self.assertEqual([c["access"] for c in trace.calls("OpenPropertyStore")], ["0"] * len(table))
        self.assertEqual([c["key"].split("/")[1] for c in trace.calls("GetValue")][:4], ["14", "0", "5", "2"])


class Once(WatchCase):
    """One line for the stream of the category asked for, raw or not."""
    RULES = [
        "list category=0", effect("aec", 1), effect("agc", 0, can_set=0),
        "list category=3", effect("aec", 1), effect("noise_suppression", 1), effect(UNNAMED_EFFECT, 1),
        "list category=9", effect("beamforming", 2), effect("deep_noise_suppression", 0),
        "list category=3 raw", effect("{6F64ADBE-8211-11E2-8C70-2C27D7F001FB}", 4294967295, can_set=0),
    ]
    # arguments -> (category, raw applied, records)
    TABLE = {
        (): ("other", False, [record("aec", 1), record("agc", 0, can_set=False)]),
        ("--category", "communications"): (
            "communications", False,
            [record("aec", 1), record("noise_suppression", 1), record(UNNAMED_EFFECT, 1)]),
        ("--category", "speech"): ("speech", False, [record("beamforming", 2), record("deep_noise_suppression", 0)]),
        ("--raw", "--category", "communications"): (
            "communications", True, [record("6F64ADBE-8211-11E2-8C70-2C27D7F001FB", 4294967295, can_set=False)]),
        ("--category", "media"): ("media", False, []),
    }

    def test_line_per_category_and_raw(self):
        for args, (category, raw, records) in self.TABLE.items():
            with self.subTest(args=args):
                status, lines, stderr, trace = once("--once", *args, ENDPOINT, rules=self.RULES)
                self.assertEqual((status, lines, stderr), (0, [effects_line(records, category, raw)], b""),
                                 trace.lines)
                self.assert_clean(trace)
                self.assertEqual([(c["category"], c["options"]) for c in trace.calls("SetClientProperties")],
                                 [(str(CATEGORIES[category]), str(RAW_OPTION if raw else 0))])

    def test_refused_raw_falls_back_with_the_category(self):
        rules = [*self.RULES, f"set_client_properties match={properties(3, RAW_OPTION)} hr={E_INVALIDARG:08X}"]
        status, lines, stderr, trace = once("--once", "--raw", "--category", "communications", ENDPOINT, rules=rules)
        self.assertEqual((status, lines, stderr), (0, [effects_line(self.TABLE[("--category", "communications")][2],
                                                                    "communications", False)], b""), trace.lines)
        self.assert_clean(trace)
        self.assertEqual([(c["category"], c["options"], c["result"]) for c in trace.calls("SetClientProperties")],
                         [("3", "1", f"{E_INVALIDARG:08X}"), ("3", "0", "00000000")])

    def test_failures_are_error_lines(self):
        table = {
            "a refused category": ([f"set_client_properties hr={E_INVALIDARG:08X}"],
                                   error_line(E_INVALIDARG, "failed to set client properties ")),
            # Without the capture effects manager's class as well: GetService's error.
            "effects manager": (["get_service hr=80004002", "activation_factory hr=80040154"], error_line(0x80004002)),
            "effects": ([f"get_audio_effects hr={DEVICE_IN_USE:08X}"], error_line(DEVICE_IN_USE)),
        }
        for name, (rules, line) in table.items():
            with self.subTest(name):
                status, lines, stderr, trace = once("--once", "--category", "speech", ENDPOINT, rules=rules)
                self.assertEqual((status, lines, stderr), (1, [], line), trace.lines)
                self.assert_clean(trace)

    def test_unknown_endpoint(self):
        status, lines, stderr, trace = once("--once", "{x}", rules=[endpoint_line(ENDPOINT, "Mic")])
        self.assertEqual((status, lines, stderr), (1, [], b"error: device guid not found {x}\n"), trace.lines)
        self.assert_clean(trace)


class Usage(WatchCase):
    def test_usage_errors_exit_2_before_any_call(self):
        for args in (["--frobnicate", ENDPOINT], ["--category", "nonsense", ENDPOINT], ["--category"], [],
                     [ENDPOINT, ENDPOINT], ["--list", ENDPOINT], ["--once"], ["--default", "speakers"],
                     ["--default", "console", ENDPOINT], ["--default", "console", "--default", "console"]):
            with self.subTest(args=args):
                status, lines, stderr, trace = once(*args)
                self.assertEqual((status, lines), (2, []))
                self.assertTrue(stderr, "a usage text")
                self.assertEqual(trace.lines, [])


# Effect lists by stage: each differs from the one before, except stage 2,
# which equals stage 1; stage 3 differs from 2 only in can_set_state.
STAGES = {
    0: [record("aec", 1), record("noise_suppression", 0)],
    1: [record("aec", 1), record("noise_suppression", 1)],
    2: [record("aec", 1), record("noise_suppression", 1)],
    3: [record("aec", 1), record("noise_suppression", 1, can_set=False)],
    4: [],
}
STAGE_RULES = [
    "list", effect("aec", 1), effect("noise_suppression", 0),
    "list stage=1", effect("aec", 1), effect("noise_suppression", 1),
    "list stage=2", effect("aec", 1), effect("noise_suppression", 1),
    "list stage=3", effect("aec", 1), effect("noise_suppression", 1, can_set=0),
    "list stage=4",
]


def watch(*steps, rules=(), args=(), stdin_pipe=True):
    return sonowatch(*args, ENDPOINT, rules=[*STAGE_RULES, *rules, *steps], stdin_pipe=stdin_pipe)


class Watching(WatchCase):
    def read_at(self, run, stage):
        """Waits until the tool has read the list of this stage."""
        run.wait_for_trace(lambda line: " GetAudioEffects " in line and f" stage={stage} " in line)

    def test_a_line_per_change_and_none_for_an_equal_list(self):
        run = watch("step file=go1 stage=1 notify=1", "step file=go2 stage=2 notify=1",
                    "step file=go3 stage=3 notify=1", "step file=go4 stage=4 notify=1")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go1")
        self.assertEqual(run.line(), effects_line(STAGES[1]))
        run.touch("go2")
        self.read_at(run, 2)
        run.touch("go3")
        self.assertEqual(run.line(), effects_line(STAGES[3]))
        run.touch("go4")
        self.assertEqual(run.line(), effects_line(STAGES[4]))
        run.close_stdin()
        trace = self.assert_ends(run, 0)
        # Registered before the first read, from the first line on.
        calls = trace.audio_calls()
        self.assertLess(calls.index("RegisterAudioEffectsChangedNotificationCallback"), calls.index("GetAudioEffects"))

    def test_category_and_raw_are_kept_for_every_read(self):
        rules = ["list category=3 raw stage=1", effect("agc", 1)]
        run = watch("step file=go stage=1 notify=1", rules=rules, args=("--category", "communications", "--raw"))
        self.assertEqual(run.line(), effects_line([], "communications", True))
        run.touch("go")
        self.assertEqual(run.line(), effects_line([record("agc", 1)], "communications", True))
        run.close_stdin()
        trace = self.assert_ends(run, 0)
        self.assertEqual({(c["category"], c["raw"]) for c in trace.calls("GetAudioEffects")}, {("3", "1")})

    def test_notifications_about_other_things_change_nothing(self):
        run = watch("step file=go other", "step file=go1 stage=1 notify=1")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        run.wait_for_trace(lambda line: line.startswith("notify ") and "OnPropertyValueChanged" in line)
        run.touch("go1")
        self.assertEqual(run.line(), effects_line(STAGES[1]))
        run.close_stdin()
        self.assert_ends(run, 0)

    def test_a_burst_gives_one_line(self):
        run = watch("step file=go stage=1 notify=2000", "step file=go1 stage=4 notify=1")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        self.assertEqual(run.line(), effects_line(STAGES[1]))
        run.wait_for_trace(lambda line: line.startswith("step 0 "))
        self.read_at(run, 1)
        run.touch("go1")
        self.assertEqual(run.line(), effects_line(STAGES[4]))
        run.close_stdin()
        self.assert_ends(run, 0)

    def test_end_of_input_in_a_burst(self):
        # Alternating lists, a millisecond apart or more, for longer than the suite may run.
        run = watch("step file=go stage=1,0 notify=1000000 gap=1")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        self.assertEqual(run.line(), effects_line(STAGES[1]))
        run.close_stdin()
        status = run.wait()
        trace = run.trace()
        self.assertEqual((status, run.stderr()), (0, b""), trace.lines)
        self.assert_clean(trace)
        self.assertFalse([line for line in trace.lines if line.startswith("step 0 ")], "the burst was over")

    def test_ten_thousand_notifications_leave_a_clean_trace(self):
        run = watch("step file=go stage=1,0 notify=10000", "step file=go1 stage=3 notify=1")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        run.wait_for_trace(lambda line: line.startswith("step 0 "))
        run.touch("go1")
        while (line := run.line()) != effects_line(STAGES[3]):
            self.assertIn(line, (effects_line(STAGES[0]), effects_line(STAGES[1])))
        run.close_stdin()
        trace = self.assert_ends(run, 0)
        self.assertIn("step 0 stage=0 notified=10000 of 10000", " ".join(trace.lines))

    def test_the_endpoint_going_away_ends_the_watch(self):
        for how in ("removed", "disabled", "notpresent", "unplugged"):
            with self.subTest(how):
                run = watch(f"step file=go gone={how}")
                self.assertEqual(run.line(), effects_line(STAGES[0]))
                run.touch("go")
                self.assert_ends(run, 1, stderr=error_line(DEVICE_INVALIDATED))

    def test_a_failing_read_ends_the_watch(self):
        run = watch("step file=go stage=1 notify=1", rules=[f"get_audio_effects from_stage=1 hr={DEVICE_IN_USE:08X}"])
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        self.assert_ends(run, 1, stderr=error_line(DEVICE_IN_USE))

    def test_a_reader_that_goes_away_ends_the_watch_cleanly(self):
        run = watch("step file=go stage=1 notify=1")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.close_stdout()
        run.touch("go")
        trace = self.assert_ends(run, 0)
        # The line of the change was the write that found nobody reading.
        self.assertTrue([line for line in trace.lines if " GetAudioEffects " in line and " stage=1 " in line],
                        "\n".join(trace.lines))

    def test_without_a_pipe_only_the_endpoint_going_away_ends_it(self):
        run = watch("step file=go gone=removed", stdin_pipe=False)
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        self.assert_ends(run, 1, stderr=error_line(DEVICE_INVALIDATED))
        self.assertIn("gone removed", run.trace().lines)

    def test_failures_before_the_first_line(self):
        table = {
            "registration": (f"register_effects hr={SERVICE_NOT_RUNNING:08X}", SERVICE_NOT_RUNNING),
            "endpoint registration": (f"register_endpoint hr={DEVICE_IN_USE:08X}", DEVICE_IN_USE),
            "first read": (f"get_audio_effects hr={DEVICE_IN_USE:08X}", DEVICE_IN_USE),
        }
        for name, (rule, code) in table.items():
            with self.subTest(name):
                self.assert_ends(watch(rules=[rule]), 1, stderr=error_line(code))


class EndpointsWatching(WatchCase):
    """--endpoints against the server: a line per change of the list or of
    an endpoint's facts, none for notifications that change nothing."""
    SECOND = "{0.0.1.00000000}.{b}"

    def rules(self, *steps):
        return ["endpoint_steps",
                endpoint_line(ENDPOINT, "Mic", default=("console",), form_factor="ui4:4", raw_supported="bool:-1"),
                endpoint_line(self.SECOND, "Second", state=2), *steps]

    def line(self, form_factor="microphone", raw_supported=True, second=False):
        mic = {"id": ENDPOINT, "name": "Mic", "default_for": ["console"], "form_factor": form_factor,
               "enhancements": True, "raw_supported": raw_supported}
        others = [{"id": self.SECOND, "name": "Second", "default_for": [], "form_factor": None,
                   "enhancements": True, "raw_supported": None}] if second else []
        return json_line({"endpoints": [mic, *others]})

    def test_a_line_per_change_and_none_for_other_notifications(self):
        mic = units_hex(ENDPOINT)
        run = sonowatch("--endpoints", rules=self.rules(
            f"step file=go1 endpoint={mic} property=form_factor:ui4:5",
            "step file=go2 other",
            f"step file=go3 endpoint={mic} property=raw_supported:bool:0",
            f"step file=go4 endpoint={mic} property=name:text:{units_hex('Mic')}",
            f"step file=go5 endpoint={mic} property=form_factor:ui4:4"))
        self.assertEqual(run.line(), self.line())
        run.touch("go1")
        self.assertEqual(run.line(), self.line(form_factor="headset"))
        run.touch("go2")
        run.wait_for_trace(lambda line: line.startswith("notify ") and "OnPropertyValueChanged" in line and "pid=14" in line)
        run.touch("go3")
        self.assertEqual(run.line(), self.line(form_factor="headset", raw_supported=False))
        run.touch("go4")  # the same name again: no line
        run.wait_for_trace(lambda line: line.startswith("step 3 "))
        run.touch("go5")
        self.assertEqual(run.line(), self.line(raw_supported=False))
        run.close_stdin()
        trace = self.assert_ends(run, 0)
        calls = trace.audio_calls()
        self.assertLess(calls.index("RegisterEndpointNotificationCallback"), calls.index("EnumAudioEndpoints"))

    def test_once_prints_one_line_without_a_client(self):
        status, lines, stderr, trace = once("--endpoints", "--once", rules=self.rules())
        self.assertEqual((status, lines, stderr), (0, [self.line()], b""), trace.lines)
        self.assert_clean(trace)
        self.assertNotIn("RegisterEndpointNotificationCallback", trace.audio_calls())

    def test_a_failed_listing_ends_the_watch_with_its_error(self):
        run = sonowatch("--endpoints", rules=self.rules(
            f"step file=go stage=1 endpoint={units_hex(ENDPOINT)} property=form_factor:ui4:5",
            f"enum_endpoints hr={SERVICE_NOT_RUNNING:08X} from_stage=1"))
        self.assertEqual(run.line(), self.line())
        run.touch("go")
        end = run.finish()
        self.assertEqual(end[:3], (1, [], error_line(SERVICE_NOT_RUNNING, LOOKUP).replace(b"\n", b")\n")),
                         "\n".join(end[3].lines))
        self.assert_clean(end[3])

    def test_a_reader_that_goes_away_ends_the_watch_cleanly(self):
        run = sonowatch("--endpoints", rules=self.rules(
            f"step file=go endpoint={units_hex(ENDPOINT)} property=form_factor:ui4:5"))
        self.assertEqual(run.line(), self.line())
        run.close_stdout()
        run.touch("go")
        self.assert_ends(run, 0)


class Reopening(WatchCase):
    """Windows rebuilt the stream while its endpoint stays active (the
    server's gone=invalidated): the watch opens it again once, with its
    handler or client registered anew, and goes on; a reopening that fails
    ends the watch with its error."""

    def test_an_invalidated_stream_is_opened_again_and_followed(self):
        for name, start, line, opening in (
                ("stream", watch, lambda stage: effects_line(STAGES[stage]), " Activate "),
                ("chain", chain_watch, lambda stage: chain_line(CHAIN_STAGES[stage]),
                 " CreateAudioCaptureEffectsManagerWithMode ")):
            with self.subTest(name):
                run = start("step file=go gone=invalidated", "step file=go1 stage=3 notify=1")
                self.assertEqual(run.line(), line(0))
                run.touch("go")
                run.wait_for_trace(lambda text: text.startswith("gone invalidated"))
                run.touch("go1")
                # The equal list of the reopened stream printed nothing; the change after it a line.
                self.assertEqual(run.line(), line(3))
                run.close_stdin()
                trace = self.assert_ends(run, 0)
                self.assertEqual(len([text for text in trace.lines if opening in text]), 2, "\n".join(trace.lines))

    def test_a_reopening_that_fails_ends_the_watch_with_its_error(self):
        run = watch("step file=go stage=1", "step file=go gone=invalidated",
                    rules=[f"activate from_stage=1 hr={DEVICE_IN_USE:08X}"])
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        self.assert_ends(run, 1, stderr=error_line(DEVICE_IN_USE, "failed to get client from device "))


HEADSET = "{0.0.1.00000000}.{headset}"


def null_line(category="other"):
    return json_line({"endpoint": None, "category": category, "raw": False, "source": None,
                      "active": [], "available": [], "effects": []})


def default_watch(role, *steps, defaults=("communications",), args=()):
    """A watch of the role's default: the endpoint (default for `defaults`) and a headset, both with the stage lists."""
    rules = [endpoint_line(ENDPOINT, "Mic", default=defaults), endpoint_line(HEADSET, "Headset"), *STAGE_RULES, *steps]
    return sonowatch(*args, "--default", role, rules=rules)


class DefaultWatching(WatchCase):
    """--default ROLE: the stream of the role's default capture endpoint,
    moving with it, the null line while there is none."""

    def test_the_watch_moves_with_the_default_and_prints_the_null_line_without_one(self):
        run = default_watch("communications", f"step file=go default=communications:{units_hex(HEADSET)}",
                            "step file=go1 default=communications:none",
                            f"step file=go2 default=communications:{units_hex(ENDPOINT)}")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.touch("go")
        # An equal list, but another endpoint: a line.
        self.assertEqual(run.line(), effects_line(STAGES[0], endpoint=HEADSET))
        run.touch("go1")
        self.assertEqual(run.line(), null_line())
        run.touch("go2")
        self.assertEqual(run.line(), effects_line(STAGES[0]))
        run.close_stdin()
        trace = self.assert_ends(run, 0)
        self.assertEqual(len([text for text in trace.lines if " GetDevice " in text]), 3, "\n".join(trace.lines))

    def test_without_a_default_at_the_start_and_after_it_went_away(self):
        for name, defaults, steps, lines in (
                ("none at the start", (), [f"step file=go default=console:{units_hex(HEADSET)}"],
                 [null_line(), effects_line(STAGES[0], endpoint=HEADSET)]),
                ("its endpoint removed", ("console",),
                 [f"step file=go gone=removed endpoint={units_hex(ENDPOINT)}",
                  f"step file=go1 default=console:{units_hex(HEADSET)}"],
                 [effects_line(STAGES[0]), null_line(), effects_line(STAGES[0], endpoint=HEADSET)])):
            with self.subTest(name):
                run = default_watch("console", *steps, defaults=defaults)
                self.assertEqual(run.line(), lines[0])
                run.touch("go")
                self.assertEqual(run.line(), lines[1])
                if len(lines) > 2:
                    run.touch("go1")
                    self.assertEqual(run.line(), lines[2])
                run.close_stdin()
                self.assert_ends(run, 0)

    def test_once(self):
        for role, expected in (("communications", (0, [effects_line(STAGES[0])], b"")),
                               ("multimedia", (1, [], b"error: no default capture endpoint for role multimedia\n"))):
            with self.subTest(role):
                rules = [endpoint_line(ENDPOINT, "Mic", default=("communications",)), *STAGE_RULES]
                status, lines, stderr, trace = once("--once", "--default", role, rules=rules)
                self.assertEqual((status, lines, stderr), expected, trace.lines)
                self.assert_clean(trace)

    def test_the_demo_moves_the_communications_default_to_the_headset(self):
        run = sonowatch("--category", "communications", "--default", "communications", rules=["demo"])
        first = json.loads(run.line())
        self.assertEqual(first["endpoint"], DEMO["array"])
        # The array's own change while watched may come first.
        while (moved := json.loads(run.line()))["endpoint"] == DEMO["array"]:
            pass
        self.assertEqual((moved["endpoint"], moved["active"]), (DEMO["headset"], ["aec", "noise_suppression"]))
        run.close_stdin()
        trace = self.assert_ends(run, 0)
        self.assertIn("default move", trace.lines)


class ModelRules(WatchCase):
    """The calls that the tools never make, as the server answers them: the
    question list of the audio model's rules, each as its documentation states
    it or as the model chooses where it is silent."""
    OTHER = "{0.0.1.00000000}.{00000000-0000-0000-0000-0000000000ff}"
    A, B, DISABLED = "{0.0.1.00000000}.{model-a}", "{0.0.1.00000000}.{model-b}", "{0.0.1.00000000}.{model-d}"
    RULES = [
        endpoint_line(DISABLED, "Disabled", default=("console", "multimedia"), state=2),
        endpoint_line(A, "A", default=("console",)),
        endpoint_line(B, "B"),
        f"step other gone=disabled endpoint={units_hex(A)}",
    ]

    def expected(self, references):
        """The question list's answers (answers.txt), as the simulated Windows gives them too."""
        fills = {"{a}": self.A, "{b}": self.B, "{other}": self.OTHER, "{references}": str(references)}
        lines = []
        for line in pathlib.Path(ARGS.rules_answers).read_text().splitlines():
            if not line or line.startswith("#"):
                continue
            for mark, value in fills.items():
                line = line.replace(mark, value)
            lines.append(line)
        return lines

    def test_the_server_answers_by_the_documented_rules_holding_clients_or_not(self):
        for hold, references in ((False, 1), (True, 2)):
            with self.subTest(hold_clients=hold):
                rules = [*self.RULES, *(["hold_clients"] if hold else [])]
                run = Run(WINE, ARGS.rules_probe, self.A, self.B, rules=rules, stdin_pipe=False)
                status, lines, stderr, trace = run.finish()
                self.assertEqual((status, stderr), (0, b""), trace.lines)
                self.assertEqual([line.decode().rstrip("\n") for line in lines], self.expected(references))
                self.assertEqual([line for line in trace.lines if line.startswith("problem")], [])


def demo_rows(heading_start, first_cell):
    """The rows of the table in docs/demo.md that follows the line starting
    with heading_start whose first cell matches first_cell, as lists of cells."""
    text = pathlib.Path(ARGS.demo_tables).read_text()
    section = text[text.index(heading_start):]
    rows = []
    for line in section.splitlines()[1:]:
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.startswith("|") and re.fullmatch(first_cell, cells[0]):
            rows.append(cells)
        elif rows and not line.startswith("|"):
            break
    return rows


DEMO = {
    "array": "{0.0.1.00000000}.{8d3c4a7e-2b1f-4e6a-9c0d-5f7e8a9b1c2d}",
    "headset": "{0.0.1.00000000}.{3f9e1b2c-7a4d-4c8e-b6f1-0d2e3a4b5c6d}",
    "usb": "{0.0.1.00000000}.{c41a7d93-5e2b-4f80-a1c6-9b8d7e6f5a43}",
    "line_in": "{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}",
    "webcam": "{0.0.1.00000000}.{5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d}",
}
E_NOINTERFACE = 0x80004002
DEVICE_INVALIDATED = 0x88890004
CLIENT_FAILED = "failed to get client from device "


class DemoTables(WatchCase):
    """The demo tables, with the Windows executables against the
    server's demo endpoints (the audio model's, as the Linux build has them)."""

    def test_sonoquery_table(self):
        rows = demo_rows("| Demo endpoint ID |", r"`\{0\.0\.1\..*\}`")
        self.assertEqual(len(rows), 5)
        for cells in rows:
            endpoint_id, output = cells[0].strip("`"), cells[-1]
            with self.subTest(endpoint_id):
                run = Run(WINE, ARGS.sonoquery, endpoint_id, rules=["demo"], stdin_pipe=False)
                status, lines, stderr, trace = run.finish()
                if output.startswith("`{"):
                    self.assertEqual((status, b"".join(lines), stderr), (0, output.strip("`").encode(), b""))
                else:
                    text = output.split("`")[1]
                    line = (text.replace("<id>", endpoint_id) + "\n").encode()
                    # A system message as Wine has it (it has none for some codes).
                    if code := re.search(r"\((0x[0-9A-F]{8})\)$", text):
                        line = error_line(int(code.group(1), 16))
                    elif debug := re.fullmatch(r"error: (.* )Error \{ code: HRESULT\((0x[0-9A-F]{8})\), .*", text):
                        line = error_line(int(debug.group(2), 16), debug.group(1))
                    self.assertEqual((status, lines, stderr), (1, [], line), trace.lines)
                self.assert_clean(trace)

    def test_sonowatch_listing(self):
        names = {cells[0]: cells[1] for cells in demo_rows("| Demo endpoint | Name; default for |", r"[a-zA-Z ]+")}
        status, lines, stderr, trace = once("--list", rules=["demo"])
        self.assertEqual((status, stderr), (0, b""), trace.lines)
        listed = [json.loads(line) for line in lines]
        self.assertEqual([entry["id"] for entry in listed], [DEMO[k] for k in ("array", "headset", "usb", "line_in")])
        described = {f"`{entry['name']}`; " + (", ".join(entry["default_for"]) or "none") for entry in listed}
        self.assertEqual(described | {"not listed"}, set(names.values()))
        self.assert_clean(trace)
        # The facts: each endpoint's row of the facts table, by the endpoint's name in the first table.
        facts = {cells[0]: [json.loads(cell.strip("`")) for cell in cells[2:5]]
                 for cells in demo_rows("| Demo endpoint | Property values |", r"[a-zA-Z ]+")}
        self.assertEqual(len(facts), 4)
        row_of = {cells[1].split("`")[1]: cells[0]
                  for cells in demo_rows("| Demo endpoint | Name; default for |", r"[a-zA-Z ]+") if "`" in cells[1]}
        for entry in listed:
            with self.subTest(entry["name"]):
                self.assertEqual([entry["form_factor"], entry["enhancements"], entry["raw_supported"]],
                                 facts[row_of[entry["name"]]])

    # What the sonowatch demo table says, as lines: (endpoint, arguments) -> (category, raw, records).
    ARRAY_OTHER = [record("aec", 1, False), record("noise_suppression", 1, False), record("agc", 0, True),
                   record("{6F64ADC5-8211-11E2-8C70-2C27D7F001FA}", 1, False)]
    USB_OTHER = [record("agc", 1, False), record("noise_suppression", 0, True)]
    ONCE = {
        ("array", ()): ("other", False, ARRAY_OTHER),
        ("array", ("--category", "communications")): (
            "communications", False, [record("aec", 1, False), record("noise_suppression", 1, False),
                                      record("agc", 1, True), record("beamforming", 1, False)]),
        ("array", ("--category", "speech")): (
            "speech", False, [record("noise_suppression", 1, False), record("beamforming", 1, False)]),
        ("array", ("--raw",)): ("other", True, []),
        ("headset", ()): ("other", False, []),
        ("headset", ("--category", "communications")): (
            "communications", False, [record("aec", 1, False), record("noise_suppression", 1, False)]),
        ("headset", ("--category", "speech")): ("speech", False, []),
        ("headset", ("--raw",)): ("other", True, [record("aec", 1, False)]),
        ("usb", ()): ("other", False, USB_OTHER),
        ("usb", ("--category", "communications")): (
            "communications", False, [record("aec", 1, False), record("noise_suppression", 1, False),
                                      record("agc", 1, False)]),
        ("usb", ("--category", "speech")): ("speech", False, USB_OTHER),
        ("usb", ("--raw",)): ("other", False, USB_OTHER),
    }

    def test_sonowatch_once_per_category_and_raw(self):
        for (name, args), (category, raw, records) in self.ONCE.items():
            with self.subTest(name=name, args=args):
                status, lines, stderr, trace = once("--once", *args, DEMO[name], rules=["demo"])
                self.assertEqual((status, lines, stderr),
                                 (0, [effects_line(records, category, raw, DEMO[name])], b""), trace.lines)
                self.assert_clean(trace)

    def test_sonowatch_errors(self):
        # Line In on a system without the capture effects manager's class either.
        no_class = ["activation_factory hr=80040154"]
        # (endpoint, arguments) -> (rules besides demo, standard error)
        table = {
            ("line_in", ()): (no_class, error_line(E_NOINTERFACE)),
            ("line_in", ("--category", "communications")): (no_class, error_line(E_NOINTERFACE)),
            ("line_in", ("--raw",)): (no_class, error_line(E_NOINTERFACE)),
            ("line_in", ("--source", "stream")): ([], error_line(E_NOINTERFACE)),
            ("line_in", ("--source", "stream", "--category", "communications")): ([], error_line(E_NOINTERFACE)),
            ("line_in", ("--category", "alerts")): ([], b"error: category alerts has no media category\n"),
            ("webcam", ()): ([], error_line(DEVICE_INVALIDATED, CLIENT_FAILED)),
            ("webcam", ("--category", "speech")): ([], error_line(DEVICE_INVALIDATED, CLIENT_FAILED)),
        }
        for (name, args), (rules, stderr) in table.items():
            with self.subTest(name=name, args=args):
                self.assertEqual(once("--once", *args, DEMO[name], rules=["demo", *rules])[:3], (1, [], stderr))
        status, lines, stderr, trace = once("--once", "--category", "media", DEMO["usb"], rules=["demo"])
        self.assertEqual((status, lines), (1, []))
        self.assertTrue(stderr.startswith(b"error: failed to set client properties "), stderr)

    # The endpoint without effects management answers through the chain:
    # (endpoint, arguments) -> (category, raw, types).
    CHAIN_ONCE = {
        ("line_in", ()): ("other", False, [3, 0]),
        ("line_in", ("--category", "communications")): ("communications", False, [1, 2, 3, 42]),
        ("line_in", ("--category", "speech")): ("speech", False, [3, 0]),
        ("line_in", ("--raw",)): ("other", True, []),
        ("array", ("--source", "chain")): ("other", False, []),
    }
    LINE_IN = ('{"endpoint":"{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}","category":"other",'
               '"raw":false,"source":"chain","active":["agc"],"available":["agc"],"effects":['
               '{"id":"6F64ADC0-8211-11E2-8C70-2C27D7F001FA","name":"agc","state":"on","can_set_state":false},'
               '{"id":null,"name":null,"state":"on","can_set_state":false}]}\n').encode()

    def test_sonowatch_through_the_chain(self):
        # The line of auto falling back, exactly; the table's other lines are of the same form.
        self.assertEqual(chain_line([3, 0], endpoint=DEMO["line_in"]), self.LINE_IN)
        for (name, args), (category, raw, types) in self.CHAIN_ONCE.items():
            with self.subTest(name=name, args=args):
                status, lines, stderr, trace = once("--once", *args, DEMO[name], rules=["demo"])
                self.assertEqual((status, lines, stderr), (0, [chain_line(types, category, raw, DEMO[name])], b""),
                                 trace.lines)
                self.assert_clean(trace)

    def test_line_in_changes_a_second_after_a_watch_adds_its_handler(self):
        run = sonowatch(DEMO["line_in"], rules=["demo"])
        self.assertEqual(run.line(), self.LINE_IN)
        self.assertEqual(run.line(), chain_line([3, 0, 2], endpoint=DEMO["line_in"]))
        run.close_stdin()
        self.assertIn("chain change", self.assert_ends(run, 0).lines)

    def test_the_array_changes_a_second_after_a_watch_registers(self):
        agc_on = [record("aec", 1, False), record("noise_suppression", 1, False), record("agc", 1, True),
                  record("{6F64ADC5-8211-11E2-8C70-2C27D7F001FA}", 1, False)]
        comms = self.ONCE[("array", ("--category", "communications"))][2]
        comms_agc_off = [dict(r, state="off") if r["name"] == "agc" else r for r in comms]
        table = {(): ("other", self.ARRAY_OTHER, agc_on),
                 ("--category", "communications"): ("communications", comms, comms_agc_off)}
        for args, (category, first, second) in table.items():
            with self.subTest(args=args):
                run = sonowatch(*args, DEMO["array"], rules=["demo"])
                self.assertEqual(run.line(), effects_line(first, category, endpoint=DEMO["array"]))
                self.assertEqual(run.line(), effects_line(second, category, endpoint=DEMO["array"]))
                run.close_stdin()
                self.assertIn("watched change", self.assert_ends(run, 0).lines)


# ---- The capture effects manager (the chain) -----------------------------------

REGDB_E_CLASSNOTREG = 0x80040154
NOT_FOUND = 0x80070490
E_ACCESSDENIED = 0x80070005
RENDER_ENDPOINT = "{0.0.0.00000000}.{5f8a6c1e-3b2d-4e7f-9a0c-1d2e3f4a5b6c}"
DISABLED_ENDPOINT = "{0.0.1.00000000}.{disabled}"


def device_interface(endpoint_id):
    """The device interface ID of a capture endpoint, as the class takes it."""
    return f"\\\\?\\SWD#MMDEVAPI#{endpoint_id}#{{2eef81be-33fa-4800-9670-1cd474972c3f}}"


class ChainTrace(WatchTrace):
    def creations(self):
        """(device ID, category, mode, result) of each capture effects manager asked for."""
        return [(units_text(c["device"]), int(c["category"]), int(c["mode"]), c["result"])
                for c in self.calls("CreateAudioCaptureEffectsManagerWithMode")]

    def handlers(self):
        """Each handler added and removed: ("add"|"remove", handler, token)."""
        return [(c[0], c[1]["handler"], c[1]["token"]) for c in
                [("add", c) for c in self.calls("add_AudioCaptureEffectsChanged") if c["result"] == "00000000"] +
                [("remove", c) for c in self.calls("remove_AudioCaptureEffectsChanged")]]


def units_text(units):
    return bytes.fromhex(units).decode("utf-16-be", "surrogatepass")


class ChainRuntime(WatchCase):
    """The runtime class as Wine's combase finds it in the prefix: the factory
    through DllGetActivationFactory, a capture effects manager per device
    interface ID, category and mode, its list and its change event, as the
    probe (with the product's declarations of the interfaces) uses them."""
    RULES = [
        endpoint_line(ENDPOINT, "Mic"), endpoint_line(RENDER_ENDPOINT, "Speakers") + " flow=0",
        endpoint_line(DISABLED_ENDPOINT, "Off", state=2),
        "chain types=3,0", "chain category=1 types=1,2,3,42", "chain mode=1 types=", "chain stage=1 types=2",
        "step stage=1 notify=1",
    ]
    START = "reference Windows.Media.Effects.AudioEffectsManager 41\nempty null\nfactory 0x00000000\n"
    # (device ID, category, mode) -> the result of the creation, or the types read before and after the event
    TABLE = {
        (device_interface(ENDPOINT), 0, 0): ("3,0", "2"),
        (device_interface(ENDPOINT), 1, 0): ("1,2,3,42", "2"),
        (device_interface(ENDPOINT), 4, 1): ("", ""),
        (device_interface(ENDPOINT).lower(), 0, 0): NOT_FOUND,
        (device_interface(ENDPOINT).replace("#{", "#{{", 1), 0, 0): NOT_FOUND,
        (ENDPOINT, 0, 0): NOT_FOUND,
        (device_interface(RENDER_ENDPOINT), 0, 0): NOT_FOUND,
        (device_interface(DISABLED_ENDPOINT), 0, 0): NOT_FOUND,
        (device_interface("{0.0.1.00000000}.{unknown}"), 0, 0): NOT_FOUND,
        (device_interface(ENDPOINT), 8, 0): E_INVALIDARG,
        (device_interface(ENDPOINT), -1, 0): E_INVALIDARG,
        (device_interface(ENDPOINT), 0, 2): E_INVALIDARG,
    }

    @staticmethod
    def expected(outcome):
        if isinstance(outcome, int):
            return f"created {code_text(outcome)}\n"
        before, after = outcome
        return (f"created 0x00000000\ntypes 0x00000000 {before}\nadded 0x00000000\ninvoked manager null\n"
                f"types 0x00000000 {after}\nremoved 0x00000000\nhandler 0\n")

    def probe(self, *args, rules=RULES):
        run = Run(WINE, ARGS.chain_runtime, *map(str, args), rules=rules, stdin_pipe=False)
        status, lines, stderr, trace = run.finish()
        return status, b"".join(lines).decode(), stderr, ChainTrace("\n".join(trace.lines))

    def test_managers_per_device_category_and_mode(self):
        for (device, category, mode), outcome in self.TABLE.items():
            with self.subTest(device=device, category=category, mode=mode):
                status, out, stderr, trace = self.probe(device, category, mode)
                self.assertEqual((status, out, stderr), (0, self.START + self.expected(outcome), b""), trace.lines)
                self.assert_clean(trace)
                result = code_text(outcome if isinstance(outcome, int) else 0)[2:]
                self.assertEqual(trace.creations(), [(device, category, mode, result)])

    def test_a_handler_is_asked_for_agility_called_and_removed_by_its_token(self):
        status, out, stderr, trace = self.probe(device_interface(ENDPOINT), 0, 0)
        self.assertEqual((status, stderr), (0, b""), trace.lines)
        self.assert_clean(trace)
        [(_, handler, token), _] = trace.handlers()
        self.assertEqual(trace.handlers(), [("add", handler, token), ("remove", handler, token)])
        self.assertGreater(int(token), 2 ** 32)
        self.assertIn(f"agile {handler} 00000000", trace.lines)
        self.assertIn(f"notify {handler} Invoke -> 00000000", trace.lines)

    def test_the_demo_line_in_changes_a_second_after_a_handler_is_added(self):
        line_in = device_interface("{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}")
        status, out, stderr, trace = self.probe(line_in, 0, 0, rules=["demo"])
        self.assertEqual((status, out, stderr), (0, self.START + self.expected(("3,0", "3,0,2")), b""), trace.lines)
        self.assert_clean(trace)
        self.assertIn("chain change", trace.lines)

    def test_class_not_registered(self):
        WINE.unregister_runtime_class()
        try:
            status, out, stderr, trace = self.probe(device_interface(ENDPOINT), 0, 0)
        finally:
            WINE.register_runtime_class()
        self.assertEqual((status, stderr), (0, b""))
        self.assertTrue(out.endswith(f"factory {code_text(REGDB_E_CLASSNOTREG)}\n"), out)
        self.assertEqual(trace.lines, [])


# AudioEffectType numbers -> the GUIDs that build 22000 and later give the same types.
CHAIN_TYPE_IDS = {number: f"{0x6F64ADBD + number:08X}-8211-11E2-8C70-2C27D7F001FA" for number in range(1, 20)}
# AUDIO_STREAM_CATEGORY names -> MediaCategory numbers, where a category has one.
MEDIA_CATEGORIES = {"other": 0, "communications": 1, "media": 2, "game_chat": 3, "speech": 4, "far_field_speech": 5,
                    "uniform_speech": 6, "voice_typing": 7}
NO_MEDIA_CATEGORY = [name for name in CATEGORIES if name not in MEDIA_CATEGORIES]


def chain_record(number):
    guid = CHAIN_TYPE_IDS.get(number)
    name = {v: k for k, v in LINE_EFFECTS.items()}.get(guid)
    return {"id": guid, "name": name, "state": "on", "can_set_state": False}


def chain_line(types, category="other", raw=False, endpoint=ENDPOINT):
    """A line of the chain source: every listed type a record, every named one active."""
    records = [chain_record(number) for number in types]
    named = [r["name"] for r in records if r["name"] is not None]
    return json_line({"endpoint": endpoint, "category": category, "raw": raw, "source": "chain",
                      "active": named, "available": named, "effects": records})


NO_EFFECTS_MANAGER = f"get_service hr={E_NOINTERFACE:08X}"
# The chain's lists by stage: stage 2 equals stage 1; communications and raw mode have their own.
CHAIN_STAGES = {0: [3, 0, 42, 6, 19], 1: [3, 0, 42, 6, 19, 2], 2: [3, 0, 42, 6, 19, 2], 3: [1, 2], 4: []}
CHAIN_RULES = [
    endpoint_line(ENDPOINT, "Mic"), endpoint_line(RENDER_ENDPOINT, "Speakers") + " flow=0",
    *[f"chain stage={stage} types={','.join(map(str, types))}" for stage, types in CHAIN_STAGES.items()],
    "chain category=1 types=1,2,3", "chain category=4 mode=1 types=4",
]


def chain_run(*args, rules=(), source="chain", stdin_pipe=True):
    return sonowatch("--source", source, *args, rules=[*CHAIN_RULES, *rules], stdin_pipe=stdin_pipe)


def chain_once(*args, rules=(), source="chain"):
    status, lines, stderr, trace = chain_run("--once", *args, rules=rules, source=source, stdin_pipe=False).finish()
    return status, lines, stderr, ChainTrace("\n".join(trace.lines))


class ChainCase(WatchCase):
    def assert_handler_removed_before_release(self, trace):
        """The handler removed with its token, before the manager's last release."""
        lines = trace.lines
        [(_, handler, token), (_, removed, removed_token)] = trace.handlers()
        self.assertEqual((removed, removed_token), (handler, token), lines)
        removal = next(i for i, line in enumerate(lines) if " remove_AudioCaptureEffectsChanged " in line)
        self.assertLess(removal, lines.index("release chain_manager1 0"), "\n".join(lines))


class ChainOnce(ChainCase):
    """One line from the capture effects manager: chosen, or under auto when
    the stream has no effects manager."""
    # arguments -> (category, raw asked, media category, mode, types)
    TABLE = {
        (): ("other", False, 0, 0, CHAIN_STAGES[0]),
        ("--category", "communications"): ("communications", False, 1, 0, [1, 2, 3]),
        ("--category", "speech", "--raw"): ("speech", True, 4, 1, [4]),
        ("--raw",): ("other", True, 0, 1, []),  # raw mode has lists, none for this category
        ("--category=voice_typing",): ("voice_typing", False, 7, 0, CHAIN_STAGES[0]),
    }

    def test_a_line_per_category_and_mode_from_either_source_choice(self):
        for source, rules in (("chain", []), ("auto", [NO_EFFECTS_MANAGER])):
            for args, (category, raw, media, mode, types) in self.TABLE.items():
                with self.subTest(source=source, args=args):
                    status, lines, stderr, trace = chain_once(*args, ENDPOINT, rules=rules, source=source)
                    self.assertEqual((status, lines, stderr), (0, [chain_line(types, category, raw)], b""),
                                     trace.lines)
                    self.assert_clean(trace)
                    self.assertEqual(trace.creations(), [(device_interface(ENDPOINT), media, mode, "00000000")])
                    clients = [line for line in trace.lines if line.startswith("new client")]
                    if source == "chain":
                        self.assertEqual(clients, [], "no audio client under --source chain")
                    else:
                        # The stream's client is given back before the chain is asked.
                        self.assertEqual([c["result"] for c in trace.calls("GetService")], [f"{E_NOINTERFACE:08X}"])
                        self.assertLess(trace.lines.index("release client1 0"),
                                        next(i for i, l in enumerate(trace.lines) if "CreateAudioCapture" in l))

    def test_a_working_stream_source_never_touches_the_chain(self):
        for category in ("other", "alerts"):
            with self.subTest(category=category):
                status, lines, stderr, trace = chain_once("--category", category, ENDPOINT, source="auto")
                self.assertEqual((status, stderr), (0, b""), trace.lines)
                self.assertEqual([json.loads(line)["source"] for line in lines], ["stream"])
                self.assertFalse([line for line in trace.lines if "DllGetActivationFactory" in line], trace.lines)

    def test_a_category_without_a_media_category(self):
        for source, rules in (("chain", []), ("auto", [NO_EFFECTS_MANAGER])):
            for category in NO_MEDIA_CATEGORY:
                with self.subTest(source=source, category=category):
                    status, lines, stderr, trace = chain_once("--category", category, ENDPOINT, rules=rules,
                                                              source=source)
                    self.assertEqual((status, lines, stderr),
                                     (1, [], f"error: category {category} has no media category\n".encode()),
                                     trace.lines)
                    self.assert_clean(trace)
                    self.assertFalse([line for line in trace.lines if "DllGetActivationFactory" in line], trace.lines)

    def test_failures_of_the_chain_are_its_own_errors(self):
        # rule -> the error line under --source chain, and under auto (the stream without an effects manager)
        table = {
            f"activation_factory hr={E_ACCESSDENIED:08X}": (error_line(E_ACCESSDENIED), error_line(E_ACCESSDENIED)),
            f"activation_factory hr={REGDB_E_CLASSNOTREG:08X}": (error_line(REGDB_E_CLASSNOTREG),
                                                                  error_line(E_NOINTERFACE)),
            f"create_capture hr={DEVICE_IN_USE:08X}": (error_line(DEVICE_IN_USE),) * 2,
            f"get_capture_effects hr={SERVICE_NOT_RUNNING:08X}": (error_line(SERVICE_NOT_RUNNING),) * 2,
            f"get_size hr={E_INVALIDARG:08X}": (error_line(E_INVALIDARG),) * 2,
            f"get_at hr={DEVICE_IN_USE:08X}": (error_line(DEVICE_IN_USE),) * 2,
            f"get_effect_type hr={E_INVALIDARG:08X}": (error_line(E_INVALIDARG),) * 2,
        }
        for rule, (chosen, auto) in table.items():
            for source, rules, line in (("chain", [rule], chosen), ("auto", [rule, NO_EFFECTS_MANAGER], auto)):
                with self.subTest(rule=rule, source=source):
                    status, lines, stderr, trace = chain_once(ENDPOINT, rules=rules, source=source)
                    self.assertEqual((status, lines, stderr), (1, [], line), trace.lines)
                    self.assert_clean(trace)

    def test_endpoints_the_chain_is_not_asked_for(self):
        table = {
            "{0.0.1.00000000}.{x}": b"error: device guid not found {0.0.1.00000000}.{x}\n",
            RENDER_ENDPOINT: f"error: not a capture endpoint: {RENDER_ENDPOINT}\n".encode(),
        }
        for endpoint, line in table.items():
            with self.subTest(endpoint):
                status, lines, stderr, trace = chain_once(endpoint)
                self.assertEqual((status, lines, stderr), (1, [], line), trace.lines)
                self.assert_clean(trace)
                self.assertEqual(trace.creations(), [])


class ChainNotRegistered(ChainCase):
    """The prefix without the class's key, as a system without the class."""

    @classmethod
    def setUpClass(cls):
        WINE.unregister_runtime_class()

    @classmethod
    def tearDownClass(cls):
        WINE.register_runtime_class()

    def test_auto_gives_the_stream_error_and_chain_the_class_error(self):
        for source, line in (("auto", error_line(E_NOINTERFACE)), ("chain", error_line(REGDB_E_CLASSNOTREG))):
            with self.subTest(source=source):
                status, lines, stderr, trace = chain_once(ENDPOINT, rules=[NO_EFFECTS_MANAGER], source=source)
                self.assertEqual((status, lines, stderr), (1, [], line), trace.lines)
                self.assert_clean(trace)
                self.assertFalse([line for line in trace.lines if "DllGetActivationFactory" in line], trace.lines)


def chain_watch(*steps, rules=(), args=(), source="chain", stdin_pipe=True):
    return chain_run(*args, ENDPOINT, rules=[*rules, *steps], source=source, stdin_pipe=stdin_pipe)


class ChainWatching(ChainCase):
    def test_a_line_per_change_and_none_for_an_equal_list(self):
        for source, rules in (("chain", []), ("auto", [NO_EFFECTS_MANAGER])):
            with self.subTest(source=source):
                run = chain_watch("step file=go1 stage=1 notify=1", "step file=go2 stage=2 notify=1",
                                  "step file=go3 stage=3 notify=1", "step file=go4 stage=4 notify=1",
                                  rules=rules, source=source)
                self.assertEqual(run.line(), chain_line(CHAIN_STAGES[0]))
                run.touch("go1")
                self.assertEqual(run.line(), chain_line(CHAIN_STAGES[1]))
                run.touch("go2")
                run.wait_for_trace(lambda line: " GetAudioCaptureEffects " in line and " stage=2 " in line)
                run.touch("go3")
                self.assertEqual(run.line(), chain_line(CHAIN_STAGES[3]))
                run.touch("go4")
                self.assertEqual(run.line(), chain_line(CHAIN_STAGES[4]))
                run.close_stdin()
                trace = ChainTrace("\n".join(self.assert_ends(run, 0).lines))
                self.assert_handler_removed_before_release(trace)
                # Added before the first read, so that no change between them is lost.
                first_read = next(i for i, l in enumerate(trace.lines) if " GetAudioCaptureEffects " in l)
                added = next(i for i, l in enumerate(trace.lines) if " add_AudioCaptureEffectsChanged " in l)
                self.assertLess(added, first_read)

    def test_a_burst_gives_one_line(self):
        run = chain_watch("step file=go stage=1 notify=2000", "step file=go1 stage=4 notify=1")
        self.assertEqual(run.line(), chain_line(CHAIN_STAGES[0]))
        run.touch("go")
        self.assertEqual(run.line(), chain_line(CHAIN_STAGES[1]))
        run.wait_for_trace(lambda line: line.startswith("step 0 "))
        run.wait_for_trace(lambda line: " GetAudioCaptureEffects " in line and " stage=1 " in line)
        run.touch("go1")
        self.assertEqual(run.line(), chain_line(CHAIN_STAGES[4]))
        run.close_stdin()
        trace = ChainTrace("\n".join(self.assert_ends(run, 0).lines))
        self.assertIn("step 0 stage=1 notified=2000 of 2000", " ".join(trace.lines))
        # Fewer reads than changes: the burst's notifications coalesced.
        self.assertLess(len(trace.calls("GetAudioCaptureEffects")), 2000)

    def test_the_handler_is_removed_on_every_exit(self):
        gone = {how: (f"step file=go gone={how}", 1, error_line(DEVICE_INVALIDATED))
                for how in ("removed", "disabled", "notpresent", "unplugged")}
        # exit -> (steps and rules, how the test ends it, status, standard error)
        table = {
            "end of input": (["step file=go stage=1 notify=1"], "close_stdin", 0, b""),
            "reader gone": (["step file=go stage=1 notify=1"], "close_stdout", 0, b""),
            "failed re-read": (["step file=go stage=1 notify=1",
                                f"get_capture_effects from_stage=1 hr={DEVICE_IN_USE:08X}"], None, 1,
                               error_line(DEVICE_IN_USE)),
            **{f"endpoint {how}": ([step], None, status, stderr) for how, (step, status, stderr) in gone.items()},
        }
        for name, (rules, ending, status, stderr) in table.items():
            with self.subTest(name):
                run = chain_watch(rules=rules)
                self.assertEqual(run.line(), chain_line(CHAIN_STAGES[0]))
                if ending == "close_stdout":
                    run.close_stdout()
                run.touch("go")
                if ending == "close_stdin":
                    self.assertEqual(run.line(), chain_line(CHAIN_STAGES[1]))
                    run.close_stdin()
                trace = ChainTrace("\n".join(self.assert_ends(run, status, stderr=stderr).lines))
                self.assert_handler_removed_before_release(trace)

    def test_failures_before_the_first_line(self):
        table = {
            "handler": (f"add_handler hr={SERVICE_NOT_RUNNING:08X}", SERVICE_NOT_RUNNING),
            "endpoint registration": (f"register_endpoint hr={DEVICE_IN_USE:08X}", DEVICE_IN_USE),
            "first read": (f"get_capture_effects hr={DEVICE_IN_USE:08X}", DEVICE_IN_USE),
        }
        for name, (rule, code) in table.items():
            with self.subTest(name):
                self.assert_ends(chain_watch(rules=[rule]), 1, stderr=error_line(code))


# ---- The audio report ----------------------------------------------------------

def report_id(letter):
    return f"{{0.0.1.00000000}}.{{report-{letter}}}"


# A sub-format that is neither PCM nor IEEE float (the test's own GUID).
OTHER_SUB_FORMAT = "3C4D5E6F-0A1B-4C2D-8E9F-A0B1C2D3E4F5"
# A refusal whose error information names the USB microphone by its ID and name.
REFUSAL_TEXT = f"USB Microphone at {report_id('b')} is busy"


class Report(WatchCase):
    """sonowatch --report against four active endpoints with different mix
    formats, lists and refusals, one disabled and one unplugged: each cell
    is what --once answers for the same stream."""
    # (name, the facts of its endpoint line, its members in the report from state to mix_format)
    ENDPOINTS = [
        ("Microphone", dict(default=("console", "communications"), form_factor="ui4:5", raw_supported="bool:-1",
                            format=wave_format(16000, 1, False).hex()),
         {"state": "active", "default_for": ["console", "communications"], "form_factor": "headset",
          "enhancements": True, "raw_supported": True,
          "mix_format": {"sample_rate": 16000, "channels": 1, "bits": 16, "format": "pcm"}}),
        ("USB Microphone", dict(form_factor="ui4:4", raw_supported="bool:-1", refuse="3",
                                format=wave_format(44100, 2, False, 32, is_float=True).hex()),
         {"state": "active", "default_for": [], "form_factor": "microphone", "enhancements": True,
          "raw_supported": True, "mix_format": {"sample_rate": 44100, "channels": 2, "bits": 32, "format": "float"}}),
        ('Line <In> & "Aux"', dict(form_factor="ui4:2", disable_sysfx="ui4:1",
                                   format=wave_format(48000, 2, True, 32, is_float=True).hex()),
         {"state": "active", "default_for": [], "form_factor": "line_level", "enhancements": False,
          "raw_supported": None, "mix_format": {"sample_rate": 48000, "channels": 2, "bits": 32, "format": "float"}}),
        ("Array \u00c4 \U0001F3A4", dict(default=("multimedia",),
                                         format=wave_format(96000, 4, True, 24, sub_format=OTHER_SUB_FORMAT).hex()),
         {"state": "active", "default_for": ["multimedia"], "form_factor": None, "enhancements": True,
          "raw_supported": None,
          "mix_format": {"sample_rate": 96000, "channels": 4, "bits": 24, "format": OTHER_SUB_FORMAT}}),
        ("Webcam", dict(state=2, form_factor="ui4:4"),
         {"state": "disabled", "default_for": [], "form_factor": "microphone", "enhancements": True,
          "raw_supported": None, "mix_format": None}),
        ("Dock", dict(state=8, raw_supported="bool:0"),
         {"state": "unplugged", "default_for": [], "form_factor": None, "enhancements": True,
          "raw_supported": False, "mix_format": None}),
    ]
    RULES = [
        *[endpoint_line(report_id(letter), name, **line) for letter, (name, line, _) in zip("abcdef", ENDPOINTS)],
        "list category=3", effect("aec", 1), effect("noise_suppression", 1),
        f"list category=3 raw endpoint={units_hex(report_id('a'))}", effect("aec", 1), effect("agc", 0),
        "list category=9", effect("beamforming", 1),
        f"set_client_properties match={properties(CATEGORIES['speech'], RAW_OPTION)} hr={E_INVALIDARG:08X}",
        f"set_client_properties match={properties(CATEGORIES['alerts'])} hr={DEVICE_IN_USE:08X} "
        f"{info('plain', REFUSAL_TEXT)}",
    ]
    WARNINGS = {
        "a": [("raw_with_voice_processing", "communications", True, ["aec"]),
              ("raw_refused_though_supported", "speech", True, ["beamforming"])],
        "b": [("raw_refused_though_supported", "speech", True, ["beamforming"])],
        "c": [("enhancements_off_with_effects", "communications", False, ["aec", "noise_suppression"]),
              ("enhancements_off_with_effects", "speech", False, ["beamforming"])],
        "d": [],
    }

    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        for args in ((), ("--redact",), ("--html",)):
            status, lines, stderr, trace = once("--report", *args, rules=cls.RULES)
            cls.runs[args] = (status, b"".join(lines), stderr, trace)

    def document(self, args=()):
        status, stdout, stderr, trace = self.runs[args]
        self.assertEqual((status, stderr), (0, b""), trace.lines)
        self.assert_clean(trace)
        return stdout

    def test_the_document_follows_the_schema_and_its_layout(self):
        stdout = self.document()
        document = json.loads(stdout)
        self.assertEqual(schema_errors(document, ARGS.report_schema), [])
        self.assertEqual(stdout, (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode())

    def test_system_as_wine_states_it(self):
        system = json.loads(self.document())["system"]
        version, build = WINE.windows_version()
        self.assertEqual(system, {"version": version, "build": build,
                                  "architecture": {"process": "x64", "machine": "x64"},
                                  "stream_effects_manager": True, "chain": True})

    def test_endpoints_in_the_platforms_order_with_states_facts_formats_and_warnings(self):
        endpoints = json.loads(self.document())["endpoints"]
        expected = [{"id": report_id(letter), "name": name, **members}
                    for letter, (name, _, members) in zip("abcdef", self.ENDPOINTS)]
        self.assertEqual([{k: v for k, v in e.items() if k not in ("streams", "warnings")} for e in endpoints],
                         expected)
        warnings = {report_id(letter): [dict(zip(("kind", "category", "raw_asked", "effects"), w)) for w in table]
                    for letter, table in self.WARNINGS.items()}
        self.assertEqual({e["id"]: e["warnings"] for e in endpoints},
                         {**warnings, report_id("e"): [], report_id("f"): []})
        self.assertEqual([e["streams"] for e in endpoints[4:]], [[], []])

    def test_each_cell_is_what_once_answers(self):
        endpoints = json.loads(self.document())["endpoints"][:4]
        for endpoint in endpoints:
            self.assertEqual([(c["category"], c["raw_asked"]) for c in endpoint["streams"]],
                             [(category, raw) for category in CATEGORIES for raw in (False, True)])
            for cell in endpoint["streams"]:
                with self.subTest(endpoint=endpoint["id"], category=cell["category"], raw=cell["raw_asked"]):
                    self.assertEqual(cell, self.once_cell(endpoint["id"], cell["category"], cell["raw_asked"]))

    def once_cell(self, endpoint_id, category, raw):
        """The cell as --once answers: its line from raw on, or its error's
        message with the code of the last call that failed."""
        args = ["--once", "--category", category, *(["--raw"] if raw else []), endpoint_id]
        status, lines, stderr, trace = once(*args, rules=self.RULES)
        self.assert_clean(trace)
        cell = {"category": category, "raw_asked": raw}
        if status == 0:
            [line] = lines
            answer = json.loads(line)
            self.assertEqual((answer.pop("endpoint"), answer.pop("category")), (endpoint_id, category))
            return {**cell, **answer}
        self.assertEqual((status, lines), (1, []))
        failed = [line.split(" ")[-1] for line in trace.lines if line.startswith("call ") and
                  not line.endswith(" 00000000")]
        return {**cell, "error": {"code": f"0x{failed[-1]}" if failed else None,
                                  "message": stderr.decode().removeprefix("error: ").removesuffix("\n")}}

    def test_redact_leaves_no_name_or_id_and_changes_nothing_else(self):
        plain = json.loads(self.document())
        redacted = self.document(("--redact",))
        for entry in plain["endpoints"]:
            for text in (entry["id"], entry["name"]):
                self.assertNotIn(json.dumps(text, ensure_ascii=False)[1:-1].encode(), redacted)
        expected = plain
        for number, entry in enumerate(expected["endpoints"], 1):
            entry["id"], entry["name"] = f"endpoint-{number}", f"Capture endpoint {number}"
            for cell in entry["streams"]:
                if "error" in cell:
                    message = cell["error"]["message"]
                    cell["error"]["message"] = message.replace(report_id("b"), "endpoint-2").replace(
                        "USB Microphone", "Capture endpoint 2")
        document = json.loads(redacted)
        self.assertIn(REFUSAL_TEXT.replace(report_id("b"), "endpoint-2").replace(
            "USB Microphone", "Capture endpoint 2"), json.dumps(document, ensure_ascii=False))
        for value in (expected, document):
            value.pop("generated")
        self.assertEqual(document, expected)

    def test_html_embeds_the_document_and_escapes_every_name(self):
        plain = json.loads(self.document())
        page = self.document(("--html",)).decode()
        self.assertTrue(page.startswith("<!DOCTYPE html>"), page[:100])
        block = re.search(r'<script type="application/json" id="sonowatch-report">(.*?)</script>', page, re.S)
        self.assertIsNotNone(block, page)
        self.assertFalse(set(block.group(1)) & set("<>&"), block.group(1))
        embedded = json.loads(block.group(1))
        for value in (plain, embedded):
            value.pop("generated")
        self.assertEqual(embedded, plain)
        self.assertNotIn('Line <In> & "Aux"', page)
        self.assertIn("Line &lt;In&gt; &amp; &quot;Aux&quot;", page)


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--wineserver", "--exe", "--server", "--probe", "--sonoquery", "--rules-probe",
                   "--rules-answers", "--demo-tables", "--pipe-parent", "--chain-runtime", "--report-schema"):
        parser.add_argument(option, required=True)
    parser.add_argument("--prefix", help="a folder to keep the Wine prefix in and reuse (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary prefix")
    parser.add_argument("--late-callbacks", action="store_true",
                        help="every run's server calls each client once more after its removal")
    ARGS, rest = parser.parse_known_args()
    if ARGS.late_callbacks:
        RUN_RULES.extend(["hold_clients", "late_callbacks"])
    require_tools("watch_suite", ARGS.wine, ARGS.wineserver)
    WINE = Prefix(ARGS.wine, ARGS.wineserver, ARGS.prefix or tempfile.mkdtemp(prefix="sonoquery-watch-"))
    sys.exit(run_suite("watch_suite", WINE, lambda: WINE.boot(ARGS.server), rest,
                       keep=bool(ARGS.prefix or ARGS.keep)))


if __name__ == "__main__":
    main()
