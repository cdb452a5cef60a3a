#!/usr/bin/env python3
"""The audio report's page as a browser reads it.

Debian's Chromium, headless, loads the page and dumps the DOM it built; the
DOM must hold only the elements and attributes that sonowatch's page writer
makes (no element or attribute that a name, ID or message could inject), one
script element, the JSON data block, whose text must parse to exactly the
document given alongside, and the endpoints' names, IDs and error messages as
text.

  check_page.py --page PAGE --document DOCUMENT    one page and its document
  check_page.py --sample REPORT_SAMPLE             the sample reports' pages (hand-built,
                                                   and read from a hostile simulated system),
                                                   and a tampered one rejected
  check_page.py --screenshot PNG --page PAGE [--window-size W,H]
"""
import argparse
import html.parser
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

# What sonowatch's page writer makes.
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "section", "table", "thead",
            "tbody", "tr", "th", "td", "ul", "li", "p", "code", "s", "span", "bdi", "strong", "script"}
ATTRIBUTES = {"lang", "charset", "class", "id", "scope", "type"}
VOID = {"meta"}
TIME_LIMIT = 60  # seconds for a headless run; about one on an idle machine


def chromium(chromium_exe, *arguments):
    """Runs headless Chromium with a fresh profile; its standard output.

    Output goes to files, not pipes: helpers that Chromium starts can outlive
    it holding a pipe open. They are ended with it (its own process group).
    """
    if not shutil.which(chromium_exe):
        sys.exit(f"{chromium_exe} not found: scripts/install-packages.sh chromium installs it")
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        with open(folder / "out", "wb") as out, open(folder / "err", "wb") as err:
            process = subprocess.Popen(
                [chromium_exe, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={folder / 'profile'}",
                 *arguments],
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
            try:
                returncode = process.wait(timeout=TIME_LIMIT)
            except subprocess.TimeoutExpired:
                returncode = None
            finally:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        if returncode is None:
            sys.exit(f"chromium took more than {TIME_LIMIT} s: {arguments}")
        if returncode != 0:
            sys.exit(f"chromium failed ({returncode}): {(folder / 'err').read_text(errors='replace')[-2000:]}")
        return (folder / "out").read_bytes()


class Dom(html.parser.HTMLParser):
    """Every element in document order: its tag, attributes and text."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.open = []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "attr_names": [name for name, _ in attrs], "text": ""}
        self.elements.append(element)
        if tag not in VOID:
            self.open.append(element)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.open.pop()

    def handle_endtag(self, tag):
        while self.open and self.open.pop()["tag"] != tag:
            pass

    def handle_data(self, data):
        for element in self.open:
            element["text"] += data

    def having(self, tag, css_class=None):
        return [e for e in self.elements
                if e["tag"] == tag and (css_class is None or css_class in e["attrs"].get("class", "").split())]


def problems_of(dom_text, document_text):
    dom = Dom(dom_text)
    document = json.loads(document_text)
    problems = []
    for element in dom.elements:
        if element["tag"] not in ELEMENTS:
            problems.append(f"element <{element['tag']}> is not one the page writer makes")
        for name in element["attr_names"]:
            if name.startswith("on") or name not in ATTRIBUTES:
                problems.append(f"attribute {name} on <{element['tag']}>")
    scripts = dom.having("script")
    if [s["attrs"] for s in scripts] != [{"type": "application/json", "id": "sonowatch-report"}]:
        problems.append(f"script elements: {[s['attrs'] for s in scripts]}")
    else:
        try:
            if json.loads(scripts[0]["text"]) != document:
                problems.append("the data block is another document")
        except json.JSONDecodeError as error:
            problems.append(f"the data block is not JSON: {error}")
    headings = [h["text"] for h in dom.having("h2")]
    codes = [c["text"] for c in dom.having("code")]
    errors = "\n".join(p["text"] for p in dom.having("p", "error"))
    for endpoint in document["endpoints"]:
        if (endpoint["name"] or "no name") not in headings:
            problems.append(f"no heading names {endpoint['name']!r}")
        if endpoint["id"] not in codes:
            problems.append(f"the ID {endpoint['id']!r} is not shown")
        for cell in endpoint["streams"]:
            if "error" in cell and cell["error"]["message"] not in errors:
                problems.append(f"the error {cell['error']['message']!r} is not shown")
    sections = len(dom.having("section", "endpoint"))
    tables = len(dom.having("table", "effects"))
    active = sum(e["state"] == "active" for e in document["endpoints"])
    if (sections, tables) != (len(document["endpoints"]), active):
        problems.append(f"{sections} endpoint sections and {tables} effects tables for "
                        f"{len(document['endpoints'])} endpoints, {active} active")
    return problems


def dumped_dom(chromium_exe, page):
    return chromium(chromium_exe, "--dump-dom", pathlib.Path(page).resolve().as_uri()).decode("utf-8")


def check(chromium_exe, page, document_text, label):
    problems = problems_of(dumped_dom(chromium_exe, page), document_text)
    for problem in problems:
        print(f"{label}: {problem}")
    return problems


def check_samples(chromium_exe, sample):
    """The hand-built reports' pages pass; a page with one escape undone fails."""
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for run in (["small"], ["hostile"], ["hostile", "--redact"], ["platform"], ["platform", "--redact"]):
            label = " ".join(run)
            page, document = folder / "page.html", folder / "document.json"
            page.write_bytes(subprocess.run([sample, run[0], "html", *run[1:]], capture_output=True, check=True,
                                            timeout=30).stdout)
            document_text = subprocess.run([sample, run[0], "json", *run[1:]], capture_output=True, check=True,
                                           timeout=30).stdout.decode("utf-8")
            failed |= bool(check(chromium_exe, page, document_text, label))
            if run == ["hostile"]:
                escaped = "&lt;img src=x onerror=document.title=1&gt;"
                text = page.read_text(encoding="utf-8")
                if escaped not in text:
                    print("the hostile page does not hold the escaped <img> name")
                    failed = True
                page.write_text(text.replace(escaped, "<img src=x onerror=document.title=1>", 1), encoding="utf-8")
                if not problems_of(dumped_dom(chromium_exe, page), document_text):
                    print("a page with an injected <img onerror> passed the check")
                    failed = True
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--page")
    parser.add_argument("--document")
    parser.add_argument("--sample")
    parser.add_argument("--screenshot", help="write a PNG of --page instead of checking it")
    parser.add_argument("--window-size", default="1200,1600")
    args = parser.parse_args()
    if args.screenshot and args.page:
        chromium(args.chromium, f"--screenshot={pathlib.Path(args.screenshot).resolve()}",
                 f"--window-size={args.window_size}", "--hide-scrollbars",
                 pathlib.Path(args.page).resolve().as_uri())
        return 0
    if args.sample:
        return 1 if check_samples(args.chromium, args.sample) else 0
    if args.page and args.document:
        document_text = pathlib.Path(args.document).read_text(encoding="utf-8")
        return 1 if check(args.chromium, args.page, document_text, args.page) else 0
    parser.error("give --sample, --page with --document, or --screenshot with --page")


if __name__ == "__main__":
    sys.exit(main())
