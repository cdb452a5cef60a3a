#!/usr/bin/env python3
"""The published JSON Schema of the report, and real reports checked against it.

The tool's Linux build is run against each demo endpoint of its simulated
Windows (the IDs are read from the header that declares them); every report it
prints must validate against docs/report.schema.json and be the compact form,
members in order. The schema itself must accept and reject the right objects.

Usage: check_reports.py --schema SCHEMA --exe SONOQUERY --demo-header CONTROL_HPP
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


def demo_endpoints(header):
    text = pathlib.Path(header).read_text()
    found = re.findall(r'constexpr std::string_view (\w+)\s*=\s*"([^"]*)"', text)
    if not found:
        raise RuntimeError(f"no demo endpoint IDs in {header}")
    return {"DEMO_" + name: endpoint_id for name, endpoint_id in found}


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = json.loads(pathlib.Path(ARGS.schema).read_text())
        cls.validator = jsonschema.Draft202012Validator(cls.schema)

    def test_is_a_draft_2020_12_schema(self):
        self.assertEqual(self.schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
        jsonschema.Draft202012Validator.check_schema(self.schema)

    def test_accepts_reports(self):
        for report in ({"active": [], "available": []},
                       {"active": ["agc"], "available": ["noise_suppression", "agc", "agc"]},
                       {"active": [], "available": ["aec", "noise_suppression", "agc", "beamforming",
                                                    "constant_tone_removal", "dynamic_range_compression",
                                                    "deep_noise_suppression"]}):
            with self.subTest(report=report):
                self.assertTrue(self.validator.is_valid(report))

    def test_rejects_other_values(self):
        for value in ({"active": []},
                      {"available": []},
                      {"active": [], "available": [], "error": "x"},
                      {"active": ["echo"], "available": []},
                      {"active": [], "available": ["AEC"]},
                      {"active": [], "available": [1]},
                      {"active": "aec", "available": []},
                      {"active": [], "available": None},
                      [[], []]):
            with self.subTest(value=value):
                self.assertFalse(self.validator.is_valid(value))


class DemoReports(unittest.TestCase):
    def test_reports_of_the_demo_endpoints_follow_the_schema(self):
        validator = jsonschema.Draft202012Validator(json.loads(pathlib.Path(ARGS.schema).read_text()))
        for name, endpoint_id in demo_endpoints(ARGS.demo_header).items():
            with self.subTest(endpoint=name):
                run = subprocess.run([ARGS.exe, endpoint_id], capture_output=True, timeout=60)
                if name in ("DEMO_MICROPHONE_WITHOUT_EFFECTS", "DEMO_DISABLED_MICROPHONE"):
                    # No effects manager, or disabled: an error line, and no report at all.
                    self.assertEqual((run.returncode, run.stdout), (1, b""))
                    self.assertRegex(run.stderr, rb"\Aerror: [^\n]+\n\Z")
                    continue
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                report = json.loads(run.stdout, object_pairs_hook=list)
                self.assertEqual([key for key, _ in report], ["active", "available"])
                self.assertEqual(run.stdout, json.dumps(dict(report), separators=(",", ":")).encode())
                validator.validate(dict(report))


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
