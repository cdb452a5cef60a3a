#!/usr/bin/env python3
"""The Windows build of sonoquery under Wine, against a scripted Core Audio.

The test prefix registers the audio_server DLL as the in-process server of
CLSID_MMDeviceEnumerator, so the tool's CoCreateInstance reaches it through
Wine's own COM. Each run gets a scenario file (SONOQUERY_TEST_SCENARIO) that
says what every call answers, and the server writes a trace
(SONOQUERY_TEST_TRACE) of what it was asked, of every AddRef and Release with
the new count, and of the blocks it handed out and the tool freed; the format
of both is described in audio_server/scenario.hpp and audio_server/trace.hpp.

Runs go through the launcher, which starts the tool with CreateProcessW and a
command line given unit by unit, many runs per start of Wine: each test class
runs its table of cases in one launcher start.

One Wine prefix is made per run of the suite in a temporary folder (or reused
with --prefix); Wine's output always goes to files, and the prefix's server is
ended with `wineserver -k` when the tests are done.

Usage: server_suite.py --wine WINE --wineserver WINESERVER --exe SONOQUERY_EXE
                       --server AUDIO_SERVER_DLL --launcher LAUNCHER_EXE
                       --probe PROBE_EXE [--prefix DIR] [--keep] [unittest arguments]
"""
import argparse
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

from wine_prefix import WinePrefix, code_text, display_text as display_text_of, require_tools, run_suite

ENUMERATOR_CLSID = "{BCDE0395-E52F-467C-8E3D-C4579291692E}"
RUNTIME_CLASS_KEY = ("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
                     "Windows.Media.Effects.AudioEffectsManager")
IID_AUDIO_CLIENT2 = "{726778CD-F60A-4EDA-82DE-E47610CD78AA}"
IID_EFFECTS_MANAGER = "{4460B3AE-4B44-4527-8676-7548A8ACD260}"
IID_RESTRICTED_ERROR_INFO = "{82BA7092-4C88-427D-A7BC-16DD93FEB67E}"

ENDPOINT = "{0.0.1.00000000}.{5f8a6c1e-3b2d-4e7f-9a0c-1d2e3f4a5b6c}"
USAGE = b"Usage: sonoquery <device_guid>\n"

NOT_FOUND = 0x80070490
UNSUPPORTED_FORMAT = 0x88890008
E_NOINTERFACE = 0x80004002
# Audio client codes; Wine's message table may or may not have texts for them.
DEVICE_INVALIDATED = 0x88890004
DEVICE_IN_USE = 0x8889000A
SERVICE_NOT_RUNNING = 0x88890010

EFFECTS = {
    "aec": "6F64ADBE-8211-11E2-8C70-2C27D7F001FA",
    "noise_suppression": "6F64ADBF-8211-11E2-8C70-2C27D7F001FA",
    "agc": "6F64ADC0-8211-11E2-8C70-2C27D7F001FA",
    "beamforming": "6F64ADC1-8211-11E2-8C70-2C27D7F001FA",
    "constant_tone_removal": "6F64ADC2-8211-11E2-8C70-2C27D7F001FA",
    "dynamic_range_compression": "6F64ADCE-8211-11E2-8C70-2C27D7F001FA",
    "deep_noise_suppression": "6F64ADD0-8211-11E2-8C70-2C27D7F001FA",
}
UNNAMED_EFFECT = "6F64ADC3-8211-11E2-8C70-2C27D7F001FA"

ARGS = None
WINE = None


# ---- Texts, formats and scenario lines ----------------------------------------

def utf16_units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def units_hex(text):
    return "".join(f"{unit:04x}" for unit in utf16_units(text))


def windows_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def wave_format(rate, channels, extensible, bits=16, is_float=False, sub_format=None):
    """The bytes of a WAVEFORMATEX, or of a WAVEFORMATEXTENSIBLE (with the
    sub-format GUID `sub_format`, default PCM's or IEEE float's)."""
    block_align = channels * bits // 8
    tag = 0xFFFE if extensible else (3 if is_float else 1)
    header = struct.pack("<HHIIHHH", tag, channels, rate, rate * block_align, block_align, bits,
                         22 if extensible else 0)
    if not extensible:
        return header
    mask = {1: 0x4, 2: 0x3}.get(channels, 0)
    subformat = struct.pack("<IHH8s", 3 if is_float else 1, 0, 0x10, bytes.fromhex("800000aa00389b71"))
    if sub_format:
        subformat = uuid.UUID(sub_format).bytes_le
    return header + struct.pack("<HI", bits, mask) + subformat


def s16(rate, channels):
    return wave_format(rate, channels, extensible=True)


def info(kind, description, restricted=""):
    """An info= option: error information of kind system, plain or restricted."""
    texts = units_hex(description) + (":" + units_hex(restricted) if kind == "restricted" else "")
    return f"info={kind}:{texts}"


def effect(name, state, can_set=1):
    return f"effect {EFFECTS.get(name, name)} {can_set} {state}"


def system_message(code):
    return WINE.system_message(ARGS.probe, code)


def display_text(code):
    return display_text_of(code, system_message(code))


def debug_text(code, message):
    """The debug text of an error whose message is printable ASCII."""
    assert all(" " <= c <= "~" for c in message), message
    quoted = message.replace("\\", "\\\\").replace('"', '\\"')
    return f'Error {{ code: HRESULT({code_text(code)}), message: "{quoted}" }}'


def system_debug_text(code):
    return debug_text(code, system_message(code))


# ---- The trace ------------------------------------------------------------------

class Trace:
    def __init__(self, text):
        self.lines = text.splitlines()

    def calls(self, method):
        """The arguments (and `result`) of every call of the method, in order."""
        found = []
        for line in self.lines:
            words = line.split(" ")
            if words[0] == "call" and words[2] == method:
                arguments = dict(word.split("=", 1) for word in words[3:-2])
                arguments["result"] = words[-1]
                found.append(arguments)
        return found

    def audio_calls(self):
        """The methods called on the enumerator, device, client and manager, in order."""
        audio = ("enumerator", "device", "client", "manager")
        return [line.split(" ")[2] for line in self.lines
                if line.startswith("call ") and line.split(" ")[1].rstrip("0123456789") in audio]

    def of_the_tool(self):
        """The lines about objects that the tool holds: not the server's class
        factory, which only Wine's COM sees."""
        return [line for line in self.lines if "factory" not in line and " server " not in line]

    # The order in which a query gives things back, on every path.
    RELEASE_ORDER = ["enumerator", "effects", "manager", "client", "device"]
    # Whether the order above and the enumerator's release before Activate apply.
    ONE_QUERY = True
    # What the tool does (not the server's own thread or Wine's COM).
    TOOL_KINDS = ("new", "addref", "release", "qi", "call", "alloc", "free", "seterrorinfo", "initialize")

    def registrations(self):
        """Notification clients registered and not unregistered, and
        unregistrations of clients that were not registered."""
        problems, registered = [], []
        for line in self.lines:
            words = line.split(" ")
            if words[0] != "call" or not words[2].endswith("NotificationCallback") or words[-1] != "00000000":
                if words[0] == "call" and words[2].startswith("Unregister") and "client=unknown" in words:
                    problems.append(f"unregistered a client that was not registered: {line}")
                continue
            client = words[3].removeprefix("client=")
            if words[2].startswith("Register"):
                registered.append(client)
            elif client in registered:
                registered.remove(client)
        return problems + [f"{client} still registered" for client in registered] + self.handlers_left()

    def handlers_left(self):
        """Chain handlers added and not removed, and removals of tokens that were not added."""
        problems, added = [], []
        for line in self.lines:
            words = line.split(" ")
            if words[0] != "call" or not words[2].endswith("_AudioCaptureEffectsChanged"):
                continue
            arguments = dict(word.split("=", 1) for word in words[3:-2])
            if words[2].startswith("add_") and words[-1] == "00000000":
                added.append(arguments["token"])
            elif words[2].startswith("remove_") and arguments["token"] in added:
                added.remove(arguments["token"])
            elif words[2].startswith("remove_"):
                problems.append(f"removed a handler that was not added: {line}")
        return problems + [f"handler with token {token} still added" for token in added]

    def after_leaving_com(self):
        """What the tool did after its last CoUninitialize; a run that used
        COM must end with it. Error information is exempt: an error value
        keeps its object and reads it when the error is printed."""
        tool = [line for line in self.of_the_tool() if line.split(" ")[0] in self.TOOL_KINDS + ("uninitialize",)
                and not line.split(" ")[1].startswith("errorinfo")]
        if not tool:
            return []
        last = max((i for i, line in enumerate(tool) if line == "uninitialize 0"), default=None)
        if last is None:
            return ["COM is not left"]
        return [f"after CoUninitialize: {line}" for line in tool[last + 1:]]

    def problems(self):
        """Everything wrong with the run as the server saw it: its own
        problems, calls it did not expect, and the tool's handling of its
        objects and blocks: counts that end above 0 or go below it, use after
        the last release, blocks not freed, notification clients left
        registered or chain handlers left added, anything after leaving COM,
        things given back out of order."""
        problems = [line for line in self.lines if line.startswith("problem") or " unexpected " in line]
        problems += self.registrations() + self.after_leaving_com()
        counts, given_back, allocated = {}, [], []
        held = lambda kind: [name for name, count in counts.items() if name.startswith(kind) and count > 0]
        for line in self.lines:
            kind, name, *rest = line.split(" ") + [""]
            if kind == "new":
                counts[name] = 1
            elif kind in ("addref", "release"):
                counts[name] = int(rest[0])
                if counts[name] < 0:
                    problems.append(f"{name} released below 0")
                if kind == "release" and counts[name] == 0:
                    given_back.append(name.rstrip("0123456789"))
            elif kind in ("call", "qi") and counts.get(name, 1) <= 0:
                problems.append(f"{name} used after its last release: {line}")
            elif kind == "alloc":
                allocated.append(name)
            elif kind == "free":
                if name in allocated:
                    allocated.remove(name)
                given_back.append(name)
            if self.ONE_QUERY and kind == "call" and rest[0] == "Activate" and held("enumerator"):
                problems.append("the enumerator is still held at Activate")
        problems += [f"{name} ends with count {count}" for name, count in counts.items() if count != 0]
        problems += [f"block {name} not freed" for name in allocated]
        ordered = [kind for kind in given_back if kind in self.RELEASE_ORDER]
        if self.ONE_QUERY and ordered != sorted(ordered, key=self.RELEASE_ORDER.index):
            problems.append(f"given back in the order {ordered}")
        return problems


# ---- Running cases ----------------------------------------------------------------

class Case:
    """One run of the tool: the scenario's lines and the raw command line."""

    def __init__(self, *rules, command_line=f"sonoquery {ENDPOINT}"):
        self.rules, self.command_line = rules, command_line


class Result:
    def __init__(self, status, stdout, stderr, trace):
        self.status, self.stdout, self.stderr, self.trace = status, stdout, stderr, trace

    def __repr__(self):
        trace = "\n    ".join(self.trace.lines)
        return (f"Result(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r},\n"
                f"  trace:\n    {trace})")


class Prefix(WinePrefix):
    """The test prefix, with the server registered."""

    def boot(self, server):
        # One server for the whole suite, however long the pauses between
        # runs (it refuses when one already runs for a reused prefix).
        (self.root / "prefix").mkdir(exist_ok=True)
        subprocess.run([self.wineserver, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if not (self.root / "prefix" / "system.reg").is_file():
            self.checked_run("wineboot", "-i")
        # Wine's COM reads classes from HKLM only; this prefix's device
        # enumerator becomes the server, and so does the runtime class (whose
        # key Wine's combase reads only DllPath of).
        self.server = server
        dll = windows_path(server).replace("\\", "\\\\")
        registration = self.root / "server.reg"
        registration.write_text(
            "REGEDIT4\n\n"
            f"[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{ENUMERATOR_CLSID}\\InprocServer32]\n"
            f'@="{dll}"\n"ThreadingModel"="Both"\n\n'
            f"[{RUNTIME_CLASS_KEY}]\n"
            f'"DllPath"="{dll}"\n')
        self.checked_run("reg", "import", windows_path(registration))

    def unregister_runtime_class(self):
        """The runtime class's key removed: the class is not registered."""
        self.checked_run("reg", "delete", RUNTIME_CLASS_KEY, "/f")

    def register_runtime_class(self):
        self.checked_run("reg", "add", RUNTIME_CLASS_KEY, "/v", "DllPath", "/t", "REG_SZ",
                         "/d", windows_path(self.server), "/f")

    def run_cases(self, name, cases):
        """Runs every case in one start of the launcher; a Result per case."""
        folder = self.root / "cases" / name
        folder.mkdir(parents=True, exist_ok=True)
        lines = []
        for i, case in enumerate(cases):
            files = {part: folder / f"{i}.{part}" for part in ("scenario", "trace", "out", "err")}
            for path in files.values():
                path.unlink(missing_ok=True)
            files["scenario"].write_text("".join(rule + "\n" for rule in case.rules))
            paths = [windows_path(files[part]) for part in ("scenario", "trace", "out", "err")]
            lines.append("\t".join([windows_path(ARGS.exe), units_hex(case.command_line), *paths]))
        cases_file = folder / "cases.txt"
        cases_file.write_text("".join(line + "\n" for line in lines))
        launched = self.run(ARGS.launcher, windows_path(cases_file), timeout=60 * (len(cases) + 1))
        outcomes = launched.stdout.decode().splitlines()
        if launched.status != 0 or len(outcomes) != len(cases):
            raise RuntimeError(f"launcher failed: {launched}")
        results = []
        for i, outcome in enumerate(outcomes):
            read = lambda part: (folder / f"{i}.{part}").read_bytes() if (folder / f"{i}.{part}").is_file() else b""
            status = int(outcome, 16) if len(outcome) == 8 else outcome  # else "timeout" or "failed ..."
            results.append(Result(status, read("out"), read("err"), Trace(read("trace").decode())))
        return results


class SuiteCase(unittest.TestCase):
    """Runs the class's CASES (name -> Case) in one launcher start."""
    CASES = {}

    @classmethod
    def setUpClass(cls):
        cls.results = dict(zip(cls.CASES, WINE.run_cases(cls.__name__, list(cls.CASES.values()))))

    def assert_run(self, name, status, stdout, stderr):
        result = self.results[name]
        self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr), result)
        self.assertEqual(result.trace.problems(), [], result)

    def assert_error_line(self, name, line):
        self.assert_run(name, 1, b"", f"error: {line}\n".encode())


# ---- Tests ----------------------------------------------------------------------

def report(active, available):
    quoted = lambda names: ",".join(f'"{name}"' for name in names)
    return f'{{"active":[{quoted(active)}],"available":[{quoted(available)}]}}'.encode()


class Report(SuiteCase):
    """The report byte for byte. Like every run, each one must also give back
    all it got (Trace.problems): the effect array is freed when it is not
    null, also with a count of 0."""
    # name -> (case, active, available)
    TABLE = {
        "on and off": (Case(effect("aec", 1), effect("agc", 0)), ["aec"], ["aec", "agc"]),
        "no records": (Case(), [], []),
        "null array with a count": (Case("get_audio_effects null count=3"), [], []),
        "unnamed types, state 2, repeats": (
            Case(effect(UNNAMED_EFFECT, 1), effect("noise_suppression", 2), effect("aec", 1),
                 effect("{6F64ADBE-8211-11E2-8C70-2C27D7F001FB}", 1), effect("aec", 1, can_set=0),
                 effect("deep_noise_suppression", 1)),
            ["aec", "aec", "deep_noise_suppression"],
            ["noise_suppression", "aec", "aec", "deep_noise_suppression"]),
        "every named type": (Case(*(effect(name, 1) for name in EFFECTS)), list(EFFECTS), list(EFFECTS)),
        "over 1024 bytes": (Case(*[effect("dynamic_range_compression", 1)] * 40, effect("beamforming", 0)),
                            ["dynamic_range_compression"] * 40, ["dynamic_range_compression"] * 40 + ["beamforming"]),
    }
    CASES = {name: case for name, (case, _, _) in TABLE.items()}

    def test_report_bytes(self):
        self.assertGreater(len(report(*self.TABLE["over 1024 bytes"][1:])), 1024)
        for name, (_, active, available) in self.TABLE.items():
            with self.subTest(name):
                self.assert_run(name, 0, report(active, available), b"")

    def test_calls_and_releases_as_the_platform_sees_them(self):
        ok = "-> 00000000"
        self.assertEqual(self.results["on and off"].trace.of_the_tool(), [
            "new enumerator1",
            "new device1",
            f"call enumerator1 GetDevice id={units_hex(ENDPOINT)} {ok}",
            "release enumerator1 0",
            "new client1",
            f"call device1 Activate iid={IID_AUDIO_CLIENT2} clsctx=00000017 params=null {ok}",
            f"call client1 SetClientProperties cbSize=16 offload=0 category=0 options=0 {ok}",
            "alloc mix_format",
            f"call client1 GetMixFormat block=given {ok}",
            "free mix_format",
            # The device's float format is not integer PCM: its 16-bit variation.
            f"call client1 Initialize mode=0 flags=88040000 duration=1000000 periodicity=0 "
            f"format={s16(48000, 2).hex()} session=null {ok}",
            "new manager1",
            f"call client1 GetService iid={IID_EFFECTS_MANAGER} {ok}",
            "alloc effects",
            f"call manager1 GetAudioEffects category=0 raw=0 stage=0 array=given count=2 {ok}",
            "free effects",
            "release manager1 0",
            "release client1 0",
            "release device1 0",
            "uninitialize 0",
        ])


class FailingSteps(SuiteCase):
    TEXT = "Scripted failure"
    FAILURE = debug_text(DEVICE_INVALIDATED, TEXT)
    CASES = {
        "class object": Case(f"class_object hr={DEVICE_INVALIDATED:08X}"),
        "create": Case(f"create hr={DEVICE_INVALIDATED:08X} {info('plain', TEXT)}"),
        "not found": Case(f"get_device hr={NOT_FOUND:08X} {info('plain', TEXT)}"),
        "get device": Case(f"get_device hr={DEVICE_INVALIDATED:08X} {info('plain', TEXT)}"),
        "get device without message": Case(f"get_device hr={SERVICE_NOT_RUNNING:08X}"),
        "null device": Case("get_device null"),
        "activate": Case(f"activate hr={DEVICE_INVALIDATED:08X} {info('restricted', 'unused', TEXT)}"),
        "null client": Case("activate null"),
        "set properties": Case(f"set_client_properties hr={DEVICE_INVALIDATED:08X} {info('system', TEXT)}"),
        "initialize": Case(f"initialize hr={DEVICE_INVALIDATED:08X} {info('plain', TEXT)}"),
        "every format refused": Case(f"initialize hr={UNSUPPORTED_FORMAT:08X} {info('plain', TEXT)}"),
        "get service": Case(f"get_service hr={E_NOINTERFACE:08X} {info('plain', TEXT)}"),
        "get service, system message": Case(f"get_service hr={E_NOINTERFACE:08X}"),
        "null manager": Case("get_service null"),
        "get effects": Case(f"get_audio_effects hr={DEVICE_IN_USE:08X} {info('restricted', TEXT, '')}"),
    }

    def test_lookup(self):
        self.assert_error_line("create", f"could not enumerate device (windows error {self.FAILURE})")
        self.assert_error_line("not found", f"device guid not found {ENDPOINT}")
        self.assert_error_line("get device", f"could not enumerate device (windows error {self.FAILURE})")
        self.assert_error_line("get device without message", "could not enumerate device (windows error "
                                                             f"{system_debug_text(SERVICE_NOT_RUNNING)})")
        self.assert_error_line("null device", f"could not enumerate device (windows error {system_debug_text(0)})")

    def test_class_object_failure_reaches_the_lookup_error(self):
        # Wine's CoCreateInstance answers a failing DllGetClassObject with a
        # code of its own (REGDB_E_CLASSNOTREG); whichever failure code it
        # gives ends in the lookup's error line, with the system's message.
        stderr = self.results["class object"].stderr.decode()
        code = int(re.search(r"HRESULT\(0x([0-9A-F]{8})\)", stderr).group(1), 16) if "HRESULT(" in stderr else 0
        self.assertGreaterEqual(code, 0x80000000, stderr)
        self.assert_error_line("class object", f"could not enumerate device (windows error {system_debug_text(code)})")

    def test_client_setup(self):
        self.assert_error_line("activate", f"failed to get client from device {self.FAILURE}")
        self.assert_error_line("null client", f"failed to get client from device {system_debug_text(0)}")
        self.assert_error_line("set properties", f"failed to set client properties {self.FAILURE}")
        self.assert_error_line("initialize", f"initialize failed {self.FAILURE}")
        self.assert_error_line("every format refused", "no viable format found")

    def test_effects_manager(self):
        self.assert_error_line("get service", f"{self.TEXT} ({code_text(E_NOINTERFACE)})")
        self.assert_error_line("get service, system message", display_text(E_NOINTERFACE))
        self.assert_error_line("null manager", display_text(0))
        self.assert_error_line("get effects", f"{self.TEXT} ({code_text(DEVICE_IN_USE)})")

    def test_steps_after_a_failure_are_not_taken(self):
        last_call = {
            "not found": "GetDevice", "activate": "Activate", "set properties": "SetClientProperties",
            "initialize": "Initialize", "get service": "GetService", "get effects": "GetAudioEffects",
        }
        for name, method in last_call.items():
            with self.subTest(name):
                self.assertEqual(self.results[name].trace.audio_calls()[-1], method)
        # Fourteen well-known formats after the 16-bit variation of the device's own.
        self.assertEqual(len(self.results["every format refused"].trace.calls("Initialize")), 15)


class ErrorInformation(SuiteCase):
    """Message texts from error information: raw in the display text (a failing
    GetService), escaped in the debug text (a failing Activate)."""
    CODE = E_NOINTERFACE
    # name -> (info option, message)
    TABLE = {
        "restricted description first": (info("restricted", "Plain text", "Restricted text"), "Restricted text"),
        "empty restricted description": (info("restricted", "Plain text", ""), "Plain text"),
        "plain": (info("plain", "Plain text"), "Plain text"),
        "made by the system": (info("system", "System-made text"), "System-made text"),
        "trailing white space trimmed": (info("plain", " Inner \t space \t\r\n\v\f "), " Inner \t space"),
        "escaped characters": (info("plain", 'Say "hi"\tthen\u200bstop\\ o\'k'), 'Say "hi"\tthen\u200bstop\\ o\'k'),
        "non-ASCII and an unpaired surrogate": (info("plain", "Gerät \ud800 belegt"), "Gerät \ufffd belegt"),
        "all texts empty": (info("restricted", "", ""), ""),
    }
    # The debug text's quoting of the messages above that need escapes.
    QUOTED = {
        "trailing white space trimmed": '" Inner \\t space"',
        "escaped characters": '"Say \\"hi\\"\\tthen\\u{200b}stop\\\\ o\'k"',
    }
    CASES = {f"{name}, {form}": Case(f"{call} hr={E_NOINTERFACE:08X} {option}")
             for name, (option, _) in TABLE.items()
             for form, call in (("display", "get_service"), ("debug", "activate"))}

    def test_display_text(self):
        for name, (_, message) in self.TABLE.items():
            with self.subTest(name):
                line = f"{message} ({code_text(self.CODE)})" if message else code_text(self.CODE)
                self.assert_error_line(f"{name}, display", line)

    def test_debug_text(self):
        for name, (_, message) in self.TABLE.items():
            with self.subTest(name):
                quoted = self.QUOTED.get(name, f'"{message}"')
                self.assert_error_line(f"{name}, debug", f"failed to get client from device Error {{ code: "
                                                         f"HRESULT({code_text(self.CODE)}), message: {quoted} }}")

    def test_restricted_interface_is_asked_for(self):
        trace = self.results["restricted description first, display"].trace
        self.assertIn(f"qi errorinfo1 {IID_RESTRICTED_ERROR_INFO} 00000000", trace.lines)
        self.assertEqual(len(trace.calls("GetErrorDetails")), 1)


class Negotiation(SuiteCase):
    MONO_16K = s16(16000, 1)
    FLOAT_MIX = wave_format(48000, 2, extensible=True, bits=32, is_float=True)
    PCM_MIX = wave_format(44100, 2, extensible=False)
    CASES = {
        # The 16-bit variation of the device's format, then the probe and the
        # fallback list up to the one accepted format.
        "fallback": Case(f"get_mix_format format={FLOAT_MIX.hex()}",
                         f"is_format_supported hr=00000001 closest={PCM_MIX.hex()}",
                         f"initialize match={MONO_16K.hex()}",
                         f"initialize hr={UNSUPPORTED_FORMAT:08X}"),
        "device's own format": Case(f"get_mix_format format={PCM_MIX.hex()}"),
        "no mix format": Case(f"get_mix_format hr=80004005 {info('plain', 'No format')}"),
    }
    FALLBACK = [s16(rate, channels) for channels in (2, 1)
                for rate in (48000, 44100, 96000, 32000, 24000, 16000, 8000)]

    def initialize_formats(self, name):
        return [bytes.fromhex(call["format"]) for call in self.results[name].trace.calls("Initialize")]

    def test_every_run_succeeds(self):
        for name in self.CASES:
            with self.subTest(name):
                self.assert_run(name, 0, report([], []), b"")

    def test_candidates_in_order_until_one_is_accepted(self):
        self.assertEqual(self.initialize_formats("fallback"), [s16(48000, 2)] + self.FALLBACK[:13])
        self.assertEqual(self.initialize_formats("device's own format"), [self.PCM_MIX])
        self.assertEqual(self.initialize_formats("no mix format"), self.FALLBACK[:1])

    def test_initialize_arguments(self):
        for name in self.CASES:
            for call in self.results[name].trace.calls("Initialize"):
                with self.subTest(name, format=call["format"]):
                    self.assertEqual((call["mode"], call["flags"], call["duration"], call["periodicity"],
                                      call["session"]), ("0", "88040000", "1000000", "0", "null"))

    def test_one_probe_before_the_first_fallback_candidate(self):
        setup = ["GetDevice", "Activate", "SetClientProperties", "GetMixFormat"]
        effects = ["GetService", "GetAudioEffects"]
        expected = {
            "fallback": setup + ["Initialize", "IsFormatSupported"] + ["Initialize"] * 13 + effects,
            "no mix format": setup + ["IsFormatSupported", "Initialize"] + effects,
            "device's own format": setup + ["Initialize"] + effects,
        }
        for name, methods in expected.items():
            with self.subTest(name):
                self.assertEqual(self.results[name].trace.audio_calls(), methods)
        for name in ("fallback", "no mix format"):
            with self.subTest(name):
                probe = self.results[name].trace.calls("IsFormatSupported")[0]
                self.assertEqual((probe["mode"], probe["format"], probe["closest_out"]),
                                 ("0", s16(48000, 2).hex(), "given"))


class CommandLine(SuiteCase):
    """Command lines exactly as a parent process passes them."""
    # raw command line -> the ID that reaches GetDevice
    IDS = {
        'sonoquery "{0.0.1.00000000}.{a b}"': "{0.0.1.00000000}.{a b}",
        'sonoquery a\\\\\\"b': 'a\\"b',
        'sonoquery "a\\\\"': "a\\",
        'sonoquery a\\\\b\\': "a\\\\b\\",
        'sonoquery "a""b"': 'a"b',
        'sonoquery "ab"c': "abc",
        '"C:\\Program Files\\sonoquery.exe" \t id \t ': "id",
        'sonoquery ""': "",
        "sonoquery Mikrofon-\u00e4\u00df-\U0001F3A4": "Mikrofon-\u00e4\u00df-\U0001F3A4",
    }
    USAGE_LINES = ["sonoquery", "sonoquery a b", 'sonoquery "a" ""', "sonoquery a b c"]
    # raw command line -> the entry point's message
    NOT_UTF16 = {
        "sonoquery ab\ud800c": "error: argument 1 is not valid UTF-16 (unpaired surrogate 0xD800 at offset 2)\n",
        "\udc00sonoquery x": "error: argument 0 is not valid UTF-16 (unpaired surrogate 0xDC00 at offset 0)\n",
        # Every argument is converted before any is counted.
        "sonoquery a \udfff\ud800": "error: argument 2 is not valid UTF-16 (unpaired surrogate 0xDFFF at offset 0)\n",
    }
    CASES = {line: Case(f"get_device hr={NOT_FOUND:08X}", command_line=line)
             for line in [*IDS, *USAGE_LINES, *NOT_UTF16]}

    def test_id_reaches_the_lookup_as_utf16_units(self):
        for line, endpoint_id in self.IDS.items():
            with self.subTest(ascii(line)):
                self.assert_error_line(line, f"device guid not found {endpoint_id}")
                self.assertEqual([call["id"] for call in self.results[line].trace.calls("GetDevice")],
                                 [units_hex(endpoint_id)])

    def test_wrong_argument_count_prints_usage(self):
        for line in self.USAGE_LINES:
            with self.subTest(ascii(line)):
                self.assert_run(line, 1, b"", USAGE)
                self.assertEqual(self.results[line].trace.lines, [])

    def test_unpaired_surrogate_stops_before_the_query(self):
        for line, message in self.NOT_UTF16.items():
            with self.subTest(ascii(line)):
                self.assert_run(line, 1, b"", message.encode())
                self.assertEqual(self.results[line].trace.lines, [])


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--wineserver", "--exe", "--server", "--launcher", "--probe"):
        parser.add_argument(option, required=True)
    parser.add_argument("--prefix", help="a folder to keep the Wine prefix in and reuse (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary prefix")
    ARGS, rest = parser.parse_known_args()
    require_tools("server_suite", ARGS.wine, ARGS.wineserver)
    WINE = Prefix(ARGS.wine, ARGS.wineserver, ARGS.prefix or tempfile.mkdtemp(prefix="sonoquery-server-"))
    sys.exit(run_suite("server_suite", WINE, lambda: WINE.boot(ARGS.server), rest,
                       keep=bool(ARGS.prefix or ARGS.keep)))

if __name__ == "__main__":
    main()
