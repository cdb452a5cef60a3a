#!/usr/bin/env python3
"""The published JSON Schema of sonowatch's lines, and real lines checked against it.

The Linux build of sonowatch runs against the demo endpoints of its simulated
Windows (the IDs are read from the header that declares them): --list, --once
for each endpoint and category (the input without an effects manager through
the chain), and a watch of the microphone array until the
change the demo system makes while it is watched, ended by closing standard
input, --endpoints --once, and a watch of the communications default across
the demo's move of that default. Every line must validate against docs/sonowatch.schema.json and be the
compact form with its members in order. The schema itself must accept and
reject the right objects.

Usage: check_sonowatch_lines.py --schema SCHEMA --exe SONOWATCH --demo-header CONTROL_HPP
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import unittest

import jsonschema

ARGS = None

ENDPOINT_MEMBERS = ["id", "name", "default_for", "form_factor", "enhancements", "raw_supported"]
EFFECTS_MEMBERS = ["endpoint", "category", "raw", "source", "active", "available", "effects"]
EFFECT_MEMBERS = ["id", "name", "state", "can_set_state"]
AEC = "6F64ADBE-8211-11E2-8C70-2C27D7F001FA"
# The names of every documented effect type, as sonowatch's lines give them.
EVERY_EFFECT_NAME = ["aec", "noise_suppression", "agc", "beamforming", "constant_tone_removal", "equalizer",
                     "loudness_equalizer", "bass_boost", "virtual_surround", "virtual_headphones", "speaker_fill",
                     "room_correction", "bass_management", "environmental_effects", "speaker_protection",
                     "speaker_compensation", "dynamic_range_compression", "far_field_beamforming",
                     "deep_noise_suppression"]


def demo_endpoints(header):
    text = pathlib.Path(header).read_text()
    found = re.findall(r'constexpr std::string_view (\w+)\s*=\s*"([^"]*)"', text)
    if not found:
        raise RuntimeError(f"no demo endpoint IDs in {header}")
    return {"DEMO_" + name: endpoint_id for name, endpoint_id in found}


def validator():
    return jsonschema.Draft202012Validator(json.loads(pathlib.Path(ARGS.schema).read_text()))


def effects_line(**changes):
    line = {"endpoint": "{0.0.1.00000000}.{a}", "category": "communications", "raw": False, "source": "stream",
            "active": ["aec"], "available": ["aec"],
            "effects": [{"id": AEC, "name": "aec", "state": "on", "can_set_state": True}]}
    line.update(changes)
    return line


def endpoint(**changes):
    line = {"id": "x", "name": "Mic", "default_for": [], "form_factor": "microphone", "enhancements": True,
            "raw_supported": True}
    line.update(changes)
    return line


def no_default(**changes):
    line = {"endpoint": None, "category": "communications", "raw": False, "source": None, "active": [],
            "available": [], "effects": []}
    line.update(changes)
    return line


def with_effect(source="stream", **changes):
    effect = {"id": AEC, "name": "aec", "state": "on", "can_set_state": source == "stream"}
    effect.update(changes)
    return effects_line(source=source, effects=[effect])


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = json.loads(pathlib.Path(ARGS.schema).read_text())
        cls.validator = jsonschema.Draft202012Validator(cls.schema)

    def test_is_a_draft_2020_12_schema(self):
        self.assertEqual(self.schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
        jsonschema.Draft202012Validator.check_schema(self.schema)

    def test_accepts_lines(self):
        for line in (endpoint(name=""),
                     endpoint(default_for=["console", "multimedia", "communications"]),
                     endpoint(default_for=["multimedia", "communications"]),
                     endpoint(form_factor="digital_audio_display_device", enhancements=False, raw_supported=False),
                     endpoint(form_factor=11, enhancements=None, raw_supported=None),
                     endpoint(form_factor=None),
                     {"endpoints": []},
                     {"endpoints": [endpoint(), endpoint(id="y")]},
                     no_default(),
                     no_default(category="other"),
                     effects_line(),
                     effects_line(active=["far_field_beamforming"], available=["equalizer", "far_field_beamforming"]),
                     effects_line(category="voice_typing", raw=True, active=[], available=[], effects=[]),
                     with_effect(name=None, state="off", can_set_state=False),
                     with_effect(state=2),
                     with_effect(state=4294967295),
                     with_effect(source="chain"),
                     with_effect(source="chain", id=None, name=None),
                     effects_line(active=EVERY_EFFECT_NAME, available=EVERY_EFFECT_NAME),
                     *(with_effect(name=name) for name in EVERY_EFFECT_NAME)):
            with self.subTest(line=line):
                self.assertTrue(self.validator.is_valid(line))

    def test_rejects_other_values(self):
        for value in ({"id": "x", "name": "Mic", "default_for": []},
                      endpoint(default_for=["communications", "console"]),
                      endpoint(default_for=["console", "console"]),
                      endpoint(name=None),
                      endpoint(extra=1),
                      endpoint(form_factor="Microphone"),
                      endpoint(form_factor=4),
                      endpoint(form_factor=-1),
                      endpoint(enhancements=0),
                      endpoint(raw_supported="true"),
                      {"endpoints": [{"id": "x", "name": "Mic", "default_for": []}]},
                      {"endpoints": endpoint()},
                      {"endpoints": [], "extra": 1},
                      no_default(source="stream"),
                      no_default(raw=True),
                      no_default(active=["aec"]),
                      no_default(effects=[{"id": AEC, "name": "aec", "state": "on", "can_set_state": True}]),
                      effects_line(endpoint=None),
                      effects_line(source=None),
                      effects_line(category="Communications"),
                      effects_line(category="loud"),
                      effects_line(raw="false"),
                      effects_line(active=["echo"]),
                      {k: v for k, v in effects_line().items() if k != "effects"},
                      with_effect(id="6f64adbe-8211-11e2-8c70-2c27d7f001fa"),
                      with_effect(id="{" + AEC + "}"),
                      with_effect(name="echo"),
                      with_effect(state=1),
                      with_effect(state=0),
                      with_effect(state=4294967296),
                      with_effect(state="1"),
                      with_effect(can_set_state=1),
                      {k: v for k, v in effects_line().items() if k != "source"},
                      effects_line(source="both"),
                      with_effect(id=None),
                      with_effect(source="chain", state="off"),
                      with_effect(source="chain", can_set_state=True),
                      {**effects_line(), "id": "x", "name": "Mic", "default_for": []},
                      []):
            with self.subTest(value=value):
                self.assertFalse(self.validator.is_valid(value))


class DemoLines(unittest.TestCase):
    def check_lines(self, stdout, members):
        """Every line valid and compact, members in order; the parsed lines."""
        self.assertTrue(stdout.endswith(b"\n"))
        lines = []
        for raw_line in stdout.decode("utf-8").splitlines(keepends=True):
            self.assertTrue(raw_line.endswith("\n"))
            pairs = json.loads(raw_line, object_pairs_hook=list)
            self.assertEqual([key for key, _ in pairs], members)
            line = json.loads(raw_line)
            self.assertEqual(raw_line, json.dumps(line, separators=(",", ":"), ensure_ascii=False) + "\n")
            validator().validate(line)
            for effect in line.get("effects", []):
                self.assertEqual(list(effect), EFFECT_MEMBERS)
            lines.append(line)
        return lines

    def check_endpoint_objects(self, objects):
        for line in objects:
            self.assertEqual(list(line), ENDPOINT_MEMBERS)
        self.assertEqual([line["id"] for line in objects],
                         [endpoint_id for name, endpoint_id in demo_endpoints(ARGS.demo_header).items()
                          if name != "DEMO_DISABLED_MICROPHONE"])

    def test_list(self):
        run = subprocess.run([ARGS.exe, "--list"], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.check_endpoint_objects(self.check_lines(run.stdout, ENDPOINT_MEMBERS))

    def test_endpoints_once_holds_the_list(self):
        listed = subprocess.run([ARGS.exe, "--list"], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        run = subprocess.run([ARGS.exe, "--endpoints", "--once"], capture_output=True, timeout=60,
                             stdin=subprocess.DEVNULL)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        [line] = self.check_lines(run.stdout, ["endpoints"])
        self.check_endpoint_objects(line["endpoints"])
        self.assertEqual(line["endpoints"], [json.loads(text) for text in listed.stdout.decode().splitlines()])

    def test_a_watch_of_the_communications_default_moves_with_it(self):
        endpoints = demo_endpoints(ARGS.demo_header)
        with subprocess.Popen([ARGS.exe, "--category", "communications", "--default", "communications"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as tool:
            lines = []
            while not lines or lines[-1].find(endpoints["DEMO_HEADSET_MICROPHONE"].encode()) < 0:
                line = tool.stdout.readline()
                if not line:
                    break
                lines.append(line)
            tool.stdin.close()
            rest = tool.stdout.read()
            err = tool.stderr.read()
            status = tool.wait(timeout=60)
        self.assertEqual((status, err, rest), (0, b"", b""))
        parsed = self.check_lines(b"".join(lines), EFFECTS_MEMBERS)
        self.assertEqual(parsed[0]["endpoint"], endpoints["DEMO_ARRAY_MICROPHONE"])
        self.assertEqual(parsed[-1]["endpoint"], endpoints["DEMO_HEADSET_MICROPHONE"])

    def test_once_for_every_demo_endpoint_and_capture_category(self):
        for name, endpoint_id in demo_endpoints(ARGS.demo_header).items():
            for options in ([], ["--category", "communications"], ["--category", "speech", "--raw"]):
                with self.subTest(endpoint=name, options=options):
                    run = subprocess.run([ARGS.exe, "--once", *options, endpoint_id], capture_output=True,
                                         timeout=60, stdin=subprocess.DEVNULL)
                    if name == "DEMO_DISABLED_MICROPHONE":
                        self.assertEqual((run.returncode, run.stdout), (1, b""))
                        self.assertRegex(run.stderr, rb"\Aerror: [^\n]+\n\Z")
                        continue
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    [line] = self.check_lines(run.stdout, EFFECTS_MEMBERS)
                    self.assertEqual(line["endpoint"], endpoint_id)
                    # The input without an effects manager answers through the chain.
                    chain = name == "DEMO_MICROPHONE_WITHOUT_EFFECTS"
                    self.assertEqual(line["source"], "chain" if chain else "stream")

    def test_a_watch_shows_the_demo_change_and_ends_with_standard_input(self):
        endpoint_id = demo_endpoints(ARGS.demo_header)["DEMO_ARRAY_MICROPHONE"]
        with subprocess.Popen([ARGS.exe, "--category", "communications", endpoint_id], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as tool:
            first = tool.stdout.readline()
            change = tool.stdout.readline()
            tool.stdin.close()
            rest = tool.stdout.read()
            err = tool.stderr.read()
            status = tool.wait(timeout=60)
        self.assertEqual((status, err, rest), (0, b"", b""))
        lines = self.check_lines(first + change, EFFECTS_MEMBERS)
        self.assertNotEqual(lines[0], lines[1])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--demo-header", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
