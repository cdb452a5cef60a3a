#!/usr/bin/env python3
"""The report's benchmark under Wine (run by scripts/bench-report.sh).

`sonowatch.exe --report` against bench/report_baseline.exe, which makes the
same platform calls in the same order and nothing else, both against the
scripted Core Audio server (tests/wine/audio_server) in a Wine prefix of its
own: four active capture endpoints whose mix format is 16-bit PCM stereo and
whose streams have an effects manager with two effects. Before measuring,
one run of each with the server's full trace shows that the server saw the
same calls in the same order (object addresses aside); the measured runs
trace only the server's own thread (`quiet`).

Each pass times one run of each with hyperfine, their order swapped every
pass so that both see the same drift of the machine; a pass in which Wine
did not bring a program up (a non-zero exit code) is measured again, a few
times. Prints the medians and the median of the paired ratios.

Usage: report_bench.py --wine WINE --wineserver WINESERVER --exe SONOWATCH_EXE
                       --baseline REPORT_BASELINE_EXE --server AUDIO_SERVER_DLL [--runs N]
"""
import argparse
import json
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "wine"))
from server_suite import Prefix, effect, wave_format, windows_path  # noqa: E402
from watch_suite import endpoint_line  # noqa: E402

ENDPOINTS = [endpoint_line(f"{{0.0.1.00000000}}.{{bench-{i}}}", f"Microphone {i}",
                           format=wave_format(48000, 2, False).hex()) for i in range(1, 5)]
RULES = [*ENDPOINTS, "list", effect("aec", 1), effect("noise_suppression", 0)]
ATTEMPTS = 5


def calls(trace):
    """The trace's lines with object addresses and blocks' pointers left out."""
    return [re.sub(r"\b(0x)?[0-9a-fA-F]{8,16}\b", "X", line) for line in trace.read_text().splitlines()]


def same_calls(prefix, commands, folder):
    traces = []
    for name, command in commands.items():
        trace = folder / f"{name}.trace"
        env = dict(prefix.env, SONOQUERY_TEST_SCENARIO=windows_path(folder / "traced"),
                   SONOQUERY_TEST_TRACE=windows_path(trace))
        with open(folder / f"{name}.out", "wb") as out, open(folder / f"{name}.err", "wb") as err:
            status = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
        if status != 0:
            sys.exit(f"report_bench: {name} ended with {status}")
        traces.append(calls(trace))
    if traces[0] != traces[1]:
        sys.exit("report_bench: the baseline's calls differ from the report's")
    return len(traces[0])


def timed_pair(prefix, first, second, folder, number):
    """One hyperfine run of each: {command: seconds}, or None when one did not run."""
    result = folder / f"time.{number}.json"
    env = dict(prefix.env, SONOQUERY_TEST_SCENARIO=windows_path(folder / "quiet"))
    with open(folder / "hyperfine.txt", "wb") as log:
        subprocess.run(["hyperfine", "--style", "none", "--shell", "none", "--ignore-failure", "--runs", "1",
                        "--output", "null", "--export-json", str(result), " ".join(first), " ".join(second)],
                       env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
    runs = json.loads(result.read_text())["results"]
    if any(code != 0 for run in runs for code in run["exit_codes"]):
        return None
    return {run["command"]: run["times"][0] for run in runs}


def main():
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--wineserver", "--exe", "--baseline", "--server"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()
    prefix = Prefix(args.wine, args.wineserver, tempfile.mkdtemp(prefix="sonoquery-bench-report-"))
    folder = prefix.root / "bench"
    folder.mkdir()
    (folder / "traced").write_text("".join(line + "\n" for line in RULES))
    (folder / "quiet").write_text("".join(line + "\n" for line in ["quiet", *RULES]))
    report = [args.wine, args.exe, "--report"]
    baseline = [args.wine, args.baseline]
    try:
        print(f"Setting up a Wine prefix in {prefix.root}", flush=True)
        prefix.boot(args.server)
        count = same_calls(prefix, {"report": report, "baseline": baseline}, folder)
        print(f"The server saw the same {count} trace lines from both", flush=True)
        for number in range(3):  # warm-up
            timed_pair(prefix, report, baseline, folder, f"warmup{number}")
        print(f"Measuring {args.runs} paired runs", flush=True)
        pairs, retries = [], 0
        for number in range(args.runs):
            order = (report, baseline) if number % 2 == 0 else (baseline, report)
            for attempt in range(ATTEMPTS):
                pair = timed_pair(prefix, *order, folder, number)
                if pair is not None:
                    break
                retries += 1
            if pair is None:
                sys.exit("report_bench: Wine did not bring the programs up")
            pairs.append((pair[" ".join(report)], pair[" ".join(baseline)]))
    finally:
        prefix.stop()
        shutil.rmtree(prefix.root, ignore_errors=True)

    ratios = sorted(ours / theirs for ours, theirs in pairs)
    quartiles = statistics.quantiles(ratios, n=4)
    print(f"\n{len(pairs)} paired runs under Wine ({retries} passes measured again)\n")
    print(f"{'':22}{'--report':>13}{'baseline':>13}{'ratio':>8}  target")
    ours, theirs = statistics.median(p[0] for p in pairs) * 1000, statistics.median(p[1] for p in pairs) * 1000
    ratio = statistics.median(ratios)
    print(f"{'wall time, median':22}{ours:>10.1f} ms{theirs:>10.1f} ms{ours / theirs:>8.3f}")
    print(f"\nwall time of each pair, median ratio {ratio:.3f} <= 1.10 {'ok' if ratio <= 1.10 else 'OUTSIDE'}, "
          f"quartiles {quartiles[0]:.3f} and {quartiles[2]:.3f}")


if __name__ == "__main__":
    main()
