#!/usr/bin/env python3
"""The watch benchmark under Wine (run by scripts/bench-watch.sh).

sonowatch.exe watches an endpoint of the scripted Core Audio server
(tests/wine/audio_server) in a Wine prefix of its own, with this script as its
parent, as in tests/wine/watch_suite.py. The server traces only its own
thread's lines (`quiet`), so that no tracing of the tool's calls is measured.

- Idle: the CPU time and the context switches of every thread of the process
  (Linux's /proc/PID/task/*/schedstat and status) in a window without any
  change, after the first line, against bench/waiter.exe, a process that only
  waits for the end of its standard input; both runs alternate. The prefix's
  wineserver is measured in the same windows, since a Wine process that
  polled would make it work.
- Latency: from the notification to its line. The server notes
  QueryPerformanceCounter just before each OnAudioEffectsChanged; under Wine
  it counts CLOCK_MONOTONIC_RAW in 100 ns units, which this script reads when
  a line arrives from the pipe. The lists alternate, so every notification
  gives a line; they come 20 ms apart.
- Following what applications follow: the idle window for a watch of the
  endpoint list (`--endpoints`) and of the communications default
  (`--default communications`) too; and from a default change to the new
  endpoint's line (the server notes QueryPerformanceCounter just before
  OnDefaultDeviceChanged; the default moves between two endpoints, 20 ms
  apart, and every move gives a line), and from a property change (the form
  factor, alternating) to the `--endpoints` line.
- Memory: the peak resident set (VmHWM) after 10 and after 10,000
  notifications, 1 ms apart, the lists alternating; runs of both alternate.
- The processing chain (the Windows Runtime's capture effects manager, which
  the server serves beside the stream's effects manager): the idle window is
  measured for a watch of the chain as well, and `--once` through the chain
  against `--once` through the stream, for the same endpoint and the same two
  effects: wall time from the start to the end of the process, and its CPU
  time (the waited process's own resource usage), the runs alternating.

Usage: watch_bench.py --wine WINE --wineserver WINESERVER --exe SONOWATCH_EXE
                      --waiter WAITER_EXE --server AUDIO_SERVER_DLL
                      [--pairs N] [--seconds S] [--notifications N]
"""
import argparse
import pathlib
import resource
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "wine"))
from server_suite import Prefix  # noqa: E402
from watch_suite import (ENDPOINT, HEADSET, STAGES, STAGE_RULES, Run, effects_line, endpoint_line,  # noqa: E402
                         units_hex)

ARGS = None


def tasks(pid):
    return list(pathlib.Path(f"/proc/{pid}/task").iterdir())


def cpu_ns(pid):
    """CPU time of all the process's threads so far, in nanoseconds."""
    return sum(int((task / "schedstat").read_text().split()[0]) for task in tasks(pid))


def switches(pid):
    """Context switches of all the process's threads so far: each is a wake-up or a preemption."""
    total = 0
    for task in tasks(pid):
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def status_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def wineserver_pid(prefix):
    wanted = f"WINEPREFIX={prefix.env['WINEPREFIX']}".encode()
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and (proc / "comm").read_text().startswith("wineserver") \
                    and wanted in (proc / "environ").read_bytes().split(b"\0"):
                return int(proc.name)
        except OSError:
            continue
    raise RuntimeError("the prefix's wineserver is not running")


def finish(run):
    run.close_stdin()
    status = run.wait()
    if status != 0:
        raise RuntimeError(f"the run ended with {status}: {run.stderr()!r}\n{run.trace_text()}")


def idle_window(prefix, program, args, rules):
    """(CPU ms, context switches, wineserver CPU ms) of a window without a change."""
    run = Run(prefix, program, *args, rules=rules)
    run.line()
    time.sleep(1)  # start-up settles
    pid, server = run.process.pid, wineserver_pid(prefix)
    before = cpu_ns(pid), switches(pid), cpu_ns(server)
    time.sleep(ARGS.seconds)
    after = cpu_ns(pid), switches(pid), cpu_ns(server)
    finish(run)
    return (after[0] - before[0]) / 1e6, after[1] - before[1], (after[2] - before[2]) / 1e6


# The chain lists the same two effects as the stream's first list: aec and noise suppression.
CHAIN_RULES = ["chain types=1,2"]
IDLE_KINDS = ("sonowatch", "sonowatch, chain", "--endpoints", "--default", "waiter")
# Two endpoints whose communications default the watches of a default follow.
DEFAULT_RULES = [endpoint_line(ENDPOINT, "Mic", default=("communications",), form_factor="ui4:4"),
                 endpoint_line(HEADSET, "Headset", form_factor="ui4:5")]


def idle(prefix):
    watch_rules = ["quiet", *STAGE_RULES, *CHAIN_RULES]
    figures = {kind: [] for kind in IDLE_KINDS}
    for pair in range(ARGS.pairs):
        order = [("sonowatch", ARGS.exe, [ENDPOINT], watch_rules),
                 ("sonowatch, chain", ARGS.exe, ["--source", "chain", ENDPOINT], watch_rules),
                 ("--endpoints", ARGS.exe, ["--endpoints"], ["quiet", *DEFAULT_RULES, *STAGE_RULES]),
                 ("--default", ARGS.exe, ["--default", "communications"], ["quiet", *DEFAULT_RULES, *STAGE_RULES]),
                 ("waiter", ARGS.waiter, [], [])]
        for name, program, args, rules in (order if pair % 2 == 0 else order[::-1]):
            figures[name].append(idle_window(prefix, program, args, rules))
    return figures


def latency(prefix, count=300, args=(ENDPOINT,), rules=(), step=lambda i: f"stage={1 - i % 2} notify=1"):
    """Milliseconds from each step's notification to its line."""
    steps = [f"step wait=20 {step(i)}" for i in range(count)]
    run = Run(prefix, ARGS.exe, *args, rules=["quiet", *rules, *STAGE_RULES, "step file=go", *steps])
    run.line()
    run.touch("go")
    arrivals = [run.timed_line()[0] for _ in range(count)]
    run.wait_for_trace(lambda line: line.startswith(f"step {count} "))
    finish(run)
    sent = {}
    for line in run.trace_text().splitlines():
        words = line.split(" ")
        if words[0] == "step" and words[1] != "0":
            sent[int(words[1])] = int(words[-1].removeprefix("qpc=")) * 100
    return [(arrival - sent[i + 1]) / 1e6 for i, arrival in enumerate(arrivals)]


def default_latency(prefix, count=300):
    """From OnDefaultDeviceChanged to the line of the stream of the endpoint the default moved to."""
    targets = (HEADSET, ENDPOINT)
    return latency(prefix, count, args=("--default", "communications"), rules=DEFAULT_RULES,
                   step=lambda i: f"default=communications:{units_hex(targets[i % 2])}")


def property_latency(prefix, count=300):
    """From OnPropertyValueChanged (the form factor) to the --endpoints line."""
    return latency(prefix, count, args=("--endpoints",), rules=["endpoint_steps", *DEFAULT_RULES],
                   step=lambda i: f"endpoint={units_hex(ENDPOINT)} property=form_factor:ui4:{5 - i % 2}")


def memory(prefix, count):
    """(VmHWM KiB, VmRSS KiB, lines) after `count` notifications."""
    rules = ["quiet", *STAGE_RULES, "step file=go", f"step stage=1,0 notify={count} gap=1", "step stage=4 notify=1"]
    run = Run(prefix, ARGS.exe, ENDPOINT, rules=rules)
    run.line()
    run.touch("go")
    lines = 2  # the first and the last
    while run.line(timeout=120) != effects_line(STAGES[4]):
        lines += 1
    figures = status_kib(run.process.pid, "VmHWM"), status_kib(run.process.pid, "VmRSS"), lines
    finish(run)
    return figures


def once_run(prefix, source, attempts=5):
    """(wall ms, CPU ms) of one `--once` run through the source. A run that
    Wine never brought to the program (no output, no trace) is measured again."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run = Run(prefix, ARGS.exe, "--once", "--source", source, ENDPOINT,
              rules=["quiet", *STAGE_RULES, *CHAIN_RULES], stdin_pipe=False)
    status, lines = run.wait(), run.rest()
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status != 0 and not lines and not run.stderr() and not run.trace_path.is_file() and attempts > 1:
        return once_run(prefix, source, attempts - 1)
    if status != 0 or len(lines) != 1 or f'"source":"{source}"'.encode() not in lines[0]:
        raise RuntimeError(f"--once --source {source} ended with {status}: {lines!r} {run.stderr()!r}")
    cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000
    return wall, cpu


def once(prefix):
    figures = {"stream": [], "chain": []}
    for pair in range(ARGS.once_pairs):
        for source in ("stream", "chain")[::1 if pair % 2 == 0 else -1]:
            figures[source].append(once_run(prefix, source))
    return figures


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--wineserver", "--exe", "--waiter", "--server"):
        parser.add_argument(option, required=True)
    parser.add_argument("--pairs", type=int, default=3, help="idle windows and memory runs per program or count")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--notifications", type=int, default=10000)
    parser.add_argument("--once-pairs", type=int, default=50)
    ARGS = parser.parse_args()
    prefix = Prefix(ARGS.wine, ARGS.wineserver, tempfile.mkdtemp(prefix="sonoquery-bench-watch-"))
    try:
        print(f"Setting up a Wine prefix in {prefix.root}", flush=True)
        prefix.boot(ARGS.server)
        print(f"Idle: {ARGS.pairs} pairs of {ARGS.seconds:g} s windows", flush=True)
        figures = idle(prefix)
        print(f"Once: {ARGS.once_pairs} pairs through the stream and through the chain", flush=True)
        onces = once(prefix)
        print("Latency: 300 notifications", flush=True)
        delays = latency(prefix)
        print("Latency: 300 default changes, 300 property changes", flush=True)
        default_delays = default_latency(prefix)
        property_delays = property_latency(prefix)
        print(f"Memory: {ARGS.pairs} pairs of runs with 10 and {ARGS.notifications} notifications", flush=True)
        peaks = {10: [], ARGS.notifications: []}
        for pair in range(ARGS.pairs):
            for count in (10, ARGS.notifications)[::1 if pair % 2 == 0 else -1]:
                peaks[count].append(memory(prefix, count))
    finally:
        prefix.stop()
        shutil.rmtree(prefix.root, ignore_errors=True)

    print(f"\nIdle window of {ARGS.seconds:g} s, after the first line (median of {ARGS.pairs}; all runs):")
    print(f"{'':24}" + "".join(f"{kind:>18}" for kind in IDLE_KINDS))
    for index, name, form in ((0, "CPU time", "{:.3f} ms"), (1, "context switches", "{:.0f}"),
                              (2, "wineserver CPU time", "{:.3f} ms")):
        cells = [statistics.median(run[index] for run in figures[kind]) for kind in IDLE_KINDS]
        print(f"{name:24}" + "".join(f"{form.format(cell):>18}" for cell in cells))
    for kind in IDLE_KINDS:
        print(f"  {kind}: " + "; ".join(f"{cpu:.3f} ms, {count}, {server:.3f} ms" for cpu, count, server in figures[kind]))
    print(f"\n--once, median of {ARGS.once_pairs} runs each (wall, CPU):")
    for source, runs in onces.items():
        print(f"  through the {source}: {statistics.median(run[0] for run in runs):.2f} ms, "
              f"{statistics.median(run[1] for run in runs):.2f} ms")
    ratios = sorted(chain[0] / stream[0] for chain, stream in zip(onces["chain"], onces["stream"]))
    print(f"  wall time, chain over stream, median of the paired ratios: {statistics.median(ratios):.3f} "
          f"(quartiles {percentile(ratios, 0.25):.3f} and {percentile(ratios, 0.75):.3f})")
    for what, values in (("effects notification to line", delays),
                         ("default change to the new endpoint's line", default_delays),
                         ("property change to the --endpoints line", property_delays)):
        print(f"\n{what[0].upper() + what[1:]}, {len(values)} notifications 20 ms apart: "
              f"median {statistics.median(values):.3f} ms, 99th percentile {percentile(values, 0.99):.3f} ms, "
              f"maximum {max(values):.3f} ms")
    print(f"\nPeak memory (VmHWM), median of {ARGS.pairs} runs each:")
    for count, runs in peaks.items():
        print(f"  after {count} notifications: {statistics.median(run[0] for run in runs):.0f} KiB "
              f"(runs: {', '.join(f'{run[0]} KiB with {run[2]} lines' for run in runs)})")


if __name__ == "__main__":
    main()
