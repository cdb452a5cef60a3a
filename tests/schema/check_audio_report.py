#!/usr/bin/env python3
"""The audio report's document: the layout of Python's json.dumps and the
published JSON Schema.

A small program writes sample reports (hand-built: one with every kind of
value, one with hostile names; and one read from a simulated system whose
names hold markup and lone surrogates; each also redacted); each document must be exactly
json.dumps(doc, indent=2, ensure_ascii=False) and a final LF, validate against
docs/audio-report.schema.json, and give every object's members in the schema's
order.

Usage: check_audio_report.py --schema SCHEMA --sample REPORT_SAMPLE
"""
import argparse
import json
import pathlib
import subprocess
import sys
import unittest

import jsonschema

ARGS = None


def schema():
    return json.loads(pathlib.Path(ARGS.schema).read_text())


def document(*arguments):
    result = subprocess.run([ARGS.sample, *arguments], capture_output=True, check=True, timeout=30)
    return result.stdout.decode("utf-8")


def member_order_problems(value, node, root, where="$"):
    """Objects whose members are not in the order of the schema's properties."""
    while "$ref" in node:
        node = root["$defs"][node["$ref"].removeprefix("#/$defs/")]
    problems = []
    for branch in node.get("oneOf", []):
        if branch.get("type") == "object" and isinstance(value, dict):
            problems += member_order_problems(value, branch, root, where)
    if isinstance(value, dict) and "properties" in node:
        properties = list(node["properties"])
        if list(value) != [name for name in properties if name in value]:
            problems.append(f"{where}: {list(value)}")
        for name, item in value.items():
            if isinstance(node["properties"].get(name), dict):
                problems += member_order_problems(item, node["properties"][name], root, f"{where}.{name}")
    if isinstance(value, list) and "items" in node:
        for i, item in enumerate(value):
            problems += member_order_problems(item, node["items"], root, f"{where}[{i}]")
    return problems


class Documents(unittest.TestCase):
    RUNS = [("small", "json"), ("small", "json", "--redact"), ("hostile", "json"), ("hostile", "json", "--redact"),
            ("platform", "json"), ("platform", "json", "--redact")]

    def test_the_layout_of_json_dumps_with_indent_2(self):
        for run in self.RUNS:
            with self.subTest(run=run):
                text = document(*run)
                self.assertEqual(json.dumps(json.loads(text), indent=2, ensure_ascii=False) + "\n", text)

    def test_valid_with_members_in_the_schemas_order(self):
        root = schema()
        validator = jsonschema.Draft202012Validator(root)
        for run in self.RUNS:
            with self.subTest(run=run):
                doc = json.loads(document(*run))
                self.assertEqual([error.message for error in validator.iter_errors(doc)], [])
                self.assertEqual(member_order_problems(doc, root, root), [])

    def test_redacted_names_ids_and_messages(self):
        doc = json.loads(document("hostile", "json", "--redact"))
        originals = json.loads(document("hostile", "json"))["endpoints"]
        for n, endpoint in enumerate(doc["endpoints"], start=1):
            self.assertEqual((endpoint["id"], endpoint["name"]), (f"endpoint-{n}", f"Capture endpoint {n}"))
            for cell in endpoint["streams"]:
                for original in originals:
                    self.assertNotIn(original["id"], cell.get("error", {}).get("message", ""))
                    self.assertNotIn(original["name"], cell.get("error", {}).get("message", ""))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--sample", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
