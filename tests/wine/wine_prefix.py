"""A Wine prefix of its own for the tests of the Windows build, and the texts
that both Wine suites derive from the platform.

Wine's background processes outlive the programs it runs and keep inherited
pipes open, so Wine's output always goes to files, and the prefix's server is
ended with `wineserver -k` when the tests are done.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr

    def __repr__(self):
        return f"Run(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


class WinePrefix:
    """A Wine prefix under `root`, with a HOME of its own, and the programs run in it."""

    def __init__(self, wine, wineserver, root):
        self.wine, self.wineserver, self.root = wine, wineserver, pathlib.Path(root)
        self.home = self.root / "home"
        self.home.mkdir(parents=True, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(
            HOME=str(self.home),
            WINEPREFIX=str(self.root / "prefix"),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",  # no Mono or Gecko set-up in a new prefix
            LANG="C.UTF-8",
        )
        self.runs = 0
        self.messages = {}

    def run(self, *command, stdout_path=None, stderr_path=None, timeout=300):
        self.runs += 1
        logs = self.root / "logs"
        logs.mkdir(exist_ok=True)
        stdout_path = stdout_path or logs / f"wine{self.runs}.out"
        stderr_path = stderr_path or logs / f"wine{self.runs}.err"
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            completed = subprocess.run([self.wine, *map(str, command)], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, timeout=timeout)
        read = lambda path: pathlib.Path(path).read_bytes() if pathlib.Path(path).is_file() else b""
        return Run(completed.returncode, read(stdout_path), read(stderr_path))

    def checked_run(self, *command, timeout=300):
        run = self.run(*command, timeout=timeout)
        if run.status != 0:
            raise RuntimeError(f"wine {' '.join(map(str, command))} failed: {run}")
        return run

    def system_message(self, probe, code):
        """FormatMessageW's text for the code as the probe reports it, trailing white space removed."""
        if code not in self.messages:
            run = self.checked_run(probe, "message", f"{code:08X}")
            self.messages[code] = run.stdout.decode().rstrip("\t\n\v\f\r ")
        return self.messages[code]

    def windows_version(self):
        """(version, build) as Wine states them: the numbers that `ver` prints
        and the UBR value of the registry's CurrentVersion key, if it has one."""
        numbers = re.search(r"([0-9]+)\.([0-9]+)\.([0-9]+)", self.checked_run("cmd", "/c", "ver").stdout.decode())
        version = ".".join(numbers.groups())
        query = self.run("reg", "query", r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion", "/v", "UBR")
        ubr = re.search(r"UBR\s+REG_DWORD\s+0x([0-9a-fA-F]+)", query.stdout.decode(errors="replace"))
        if query.status == 0 and ubr:
            version += f".{int(ubr.group(1), 16)}"
        return version, int(numbers.group(3))

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def code_text(code):
    return f"0x{code:08X}"


def display_text(code, message):
    return f"{message} ({code_text(code)})" if message else code_text(code)


def schema_errors(document, schema_path):
    """What keeps the document from following the JSON schema, as texts."""
    import jsonschema  # python3-jsonschema; only the suites that check a report need it
    schema = json.loads(pathlib.Path(schema_path).read_text())
    return [f"{list(error.absolute_path)}: {error.message}"
            for error in jsonschema.Draft202012Validator(schema).iter_errors(document)]


def require_tools(suite, *tools):
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{suite}: {tool} not found; install Wine (Debian: wine64)")


def run_suite(suite, prefix, boot, unittest_args, keep=False):
    """Boots the prefix, runs the tests, ends the prefix's server and removes
    the prefix unless it is to be kept; returns the exit status."""
    try:
        boot()
        result = unittest.main(argv=[sys.argv[0], *unittest_args], exit=False).result
    finally:
        prefix.stop()
        if keep:
            print(f"{suite}: prefix kept in {prefix.root}")
        else:
            shutil.rmtree(prefix.root, ignore_errors=True)
    return 0 if result.wasSuccessful() else 1
