#!/bin/sh
# Benchmark of `sonowatch.exe --report` under Wine, against the scripted Core
# Audio server of the Wine tests with four active capture endpoints: its wall
# time against a baseline program that makes exactly the report's platform
# calls in the same order and nothing else (bench/report_baseline.cpp), as the
# median of the ratios of many paired runs (hyperfine). bench/report_bench.py
# describes how it is measured and checks that both make the same calls.
#
#   scripts/bench-report.sh [runs]     paired runs, default 100
#
# SONOQUERY_BUILD_DIR names an already configured Windows build to use instead
# of the windows preset's. Measure on a quiet machine.
set -eu
cd "$(dirname "$0")/.."

runs=${1:-100}

scripts/install-packages.sh cmake ninja-build g++-mingw-w64-x86-64-win32 wine64 hyperfine python3

if [ -n "${SONOQUERY_BUILD_DIR:-}" ]; then
    build=$SONOQUERY_BUILD_DIR
else
    build=build/windows
    cmake --preset windows >/dev/null
fi
cmake --build "$build" --target sonowatch report_baseline audio_server >/dev/null

unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
exec python3 bench/report_bench.py --wine "$wine" --wineserver "$wineserver" \
    --exe "$build/sonowatch/sonowatch.exe" --baseline "$build/bench/report_baseline.exe" \
    --server "$build/tests/wine/audio_server/audio_server.dll" --runs "$runs"
