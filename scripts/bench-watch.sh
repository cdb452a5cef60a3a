#!/bin/sh
# Benchmark of sonowatch.exe under Wine, against the scripted Core Audio
# server of the Wine tests: CPU time and wake-ups while watching without a
# change, side by side with a process that only waits (bench/waiter.cpp); the
# time from a notification to its line (median and 99th percentile); and the
# peak memory after 10 and after 10,000 notifications; the same idle window
# for a watch of the processing chain, and --once through the chain against
# --once through the stream. bench/watch_bench.py
# describes how each is measured.
#
#   scripts/bench-watch.sh [pairs]     idle windows and memory runs of each kind, default 3
#
# SONOQUERY_BUILD_DIR names an already configured Windows build to use instead
# of the windows preset's. Measure on a quiet machine.
set -eu
cd "$(dirname "$0")/.."

pairs=${1:-3}

scripts/install-packages.sh cmake ninja-build g++-mingw-w64-x86-64-win32 wine64 python3

if [ -n "${SONOQUERY_BUILD_DIR:-}" ]; then
    build=$SONOQUERY_BUILD_DIR
else
    build=build/windows
    cmake --preset windows >/dev/null
fi
cmake --build "$build" --target sonowatch waiter audio_server >/dev/null

unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
exec python3 bench/watch_bench.py --wine "$wine" --wineserver "$wineserver" \
    --exe "$build/sonowatch/sonowatch.exe" --waiter "$build/bench/waiter.exe" \
    --server "$build/tests/wine/audio_server/audio_server.dll" --pairs "$pairs"
