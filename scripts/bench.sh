#!/bin/sh
# Benchmark of the Windows build under Wine: sonoquery.exe against a baseline
# program that makes exactly the platform calls of one run up to GetService
# and nothing else (bench/baseline.cpp), both querying Wine's own capture
# endpoint (an ALSA null device) in a Wine prefix of their own. Prints the
# ratios of median wall time (hyperfine) and median peak memory (GNU time) over
# many paired runs, and the ratio of the executables' sizes.
#
#   scripts/bench.sh [runs]          paired runs, default 100
#
# SONOQUERY_BUILD_DIR names an already configured Windows build to use instead
# of the windows preset's.
set -eu
cd "$(dirname "$0")/.."

runs=${1:-100}

scripts/install-packages.sh cmake ninja-build g++-mingw-w64-x86-64-win32 wine64 hyperfine time python3

if [ -n "${SONOQUERY_BUILD_DIR:-}" ]; then
    build=$SONOQUERY_BUILD_DIR
else
    build=build/windows
    cmake --preset windows >/dev/null
fi
cmake --build "$build" --target sonoquery baseline probe >/dev/null
tool=$build/sonoquery/sonoquery.exe
baseline=$build/bench/baseline.exe
probe=$build/tests/wine/probe.exe

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# A prefix and a HOME of their own; the ALSA null device is the default device,
# so Wine offers one capture endpoint. Wine's output always goes to files.
work=$(mktemp -d "${TMPDIR:-/tmp}/sonoquery-bench.XXXXXX")
mkdir "$work/home"
cat >"$work/home/.asoundrc" <<'EOF'
pcm.!default {
    type null
    hint {
        show on
        description "Null capture device for the sonoquery benchmark"
    }
}
EOF
unset DISPLAY WAYLAND_DISPLAY
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8

finish() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap finish EXIT INT TERM

in_wine() { # output-name program [arguments...]
    name=$1
    shift
    "$wine" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
}

echo "Setting up a Wine prefix in $work"
# One server for the whole benchmark, not one per run.
mkdir "$WINEPREFIX"
"$wineserver" -p
in_wine boot wineboot -i
in_wine audio reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f

in_wine endpoints "$probe" capture-endpoints
endpoint=$(head -n 1 "$work/endpoints.out")
[ -n "$endpoint" ] || { echo "bench: Wine offers no capture endpoint" >&2; exit 1; }
echo "Capture endpoint: $endpoint"

# Both programs must go the whole way: the baseline to GetService, the tool to
# its report or to the error line of GetService (Wine has no effects manager).
status=0
in_wine check-baseline "$baseline" "$endpoint" || status=$?
[ "$status" -eq 0 ] || { echo "bench: the baseline failed at step $status" >&2; exit 1; }
status=0
in_wine check-tool "$tool" "$endpoint" || status=$?
if [ "$status" -ne 0 ] && ! grep -q "^error: .*0x80004002" "$work/check-tool.err"; then
    echo "bench: sonoquery did not reach GetService (status $status):" >&2
    cat "$work/check-tool.err" >&2
    exit 1
fi

# Paired runs: each pass times one run of each program with hyperfine, their
# order swapped every pass so that both see the same drift of the machine,
# then measures one run of each with GNU time for the peak resident memory.
peak_memory() { # kind program pass: GNU time's maximum resident set size, in KiB
    /usr/bin/time -f %M -o "$work/rss-$1.$3" "$wine" "$2" "$endpoint" \
        >"$work/rss.out" 2>"$work/rss.err" </dev/null || true
}

echo "Measuring $runs paired runs"
hyperfine --style none --shell none --ignore-failure --warmup 3 --runs 1 \
    "$wine $tool $endpoint" "$wine $baseline $endpoint" >"$work/warmup.txt" 2>&1
i=1
while [ "$i" -le "$runs" ]; do
    if [ $((i % 2)) -eq 1 ]; then
        first=$tool second=$baseline
    else
        first=$baseline second=$tool
    fi
    hyperfine --style none --shell none --ignore-failure --runs 1 --export-json "$work/time.$i.json" \
        "$wine $first $endpoint" "$wine $second $endpoint" >"$work/hyperfine.txt" 2>&1
    peak_memory tool "$tool" "$i"
    peak_memory baseline "$baseline" "$i"
    i=$((i + 1))
done

python3 - "$work" "$tool" "$baseline" <<'EOF'
import glob, json, os, statistics, sys

work, tool, baseline = sys.argv[1:4]
times = {tool: [], baseline: []}
cpu = {tool: [], baseline: []}
pair_ratios = []
for path in glob.glob(os.path.join(work, "time.*.json")):
    pair = {}
    for result in json.load(open(path))["results"]:  # one run each: the means are that run's figures
        program = result["command"].split()[1]
        pair[program] = result["times"][0]
        cpu[program].append(result["user"] + result["system"])
    for program, seconds in pair.items():
        times[program].append(seconds)
    pair_ratios.append(pair[tool] / pair[baseline])

def peak(kind):
    return [int(open(path).read().split()[-1]) for path in glob.glob(os.path.join(work, f"rss-{kind}.*"))]

rows = [
    ("wall time, median", statistics.median(times[tool]) * 1000, statistics.median(times[baseline]) * 1000,
     "{:.1f} ms", 1.05),
    ("CPU time, median", statistics.median(cpu[tool]) * 1000, statistics.median(cpu[baseline]) * 1000,
     "{:.1f} ms", None),
    ("peak memory, median", statistics.median(peak("tool")), statistics.median(peak("baseline")), "{:.0f} KiB", 1.05),
    ("executable size", os.path.getsize(tool), os.path.getsize(baseline), "{:.0f} B", 1.5),
]
print(f"\n{len(pair_ratios)} paired runs under Wine\n")
print(f"{'':22}{'sonoquery':>13}{'baseline':>13}{'ratio':>8}  target")
for name, ours, theirs, form, target in rows:
    ratio = ours / theirs
    goal = "" if target is None else f"<= {target:.2f} " + ("ok" if ratio <= target else "OUTSIDE")
    print(f"{name:22}{form.format(ours):>13}{form.format(theirs):>13}{ratio:>8.3f}  {goal}")
print(f"\nwall time of each pair, median ratio {statistics.median(pair_ratios):.3f}, "
      f"quartiles {statistics.quantiles(pair_ratios, n=4)[0]:.3f} and {statistics.quantiles(pair_ratios, n=4)[2]:.3f}")
EOF
