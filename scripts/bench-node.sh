#!/bin/sh
# The Node.js package's cost per one-shot call: query() side by side with
# spawning sonoquery directly, in one Node.js process, against the optimized
# Linux build (preset linux-release, no sanitizers) on the demo microphone
# array. bench/node_bench.js describes how it is measured.
#
#   scripts/bench-node.sh [pairs]      default 200
#
# Measure on a quiet machine.
set -eu
cd "$(dirname "$0")/.."

pairs=${1:-200}

scripts/install-packages.sh cmake ninja-build g++
scripts/install-node.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target sonoquery >/dev/null

# The demo endpoint IDs are declared with the audio model's demo system.
demo_id=$(sed -n 's/.*[^_]ARRAY_MICROPHONE = "\(.*\)";.*/\1/p' platform/model/include/audio_model/demo.hpp)
[ -n "$demo_id" ] || { echo "error: no demo endpoint ID in platform/model/include/audio_model/demo.hpp" >&2; exit 1; }
exec node bench/node_bench.js build/linux-release/sonoquery/sonoquery "$demo_id" "$pairs"
