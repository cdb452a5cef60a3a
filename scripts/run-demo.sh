#!/bin/sh
# Builds the Linux version of sonoquery, whose simulated Windows offers a few
# demo capture endpoints, and queries one of them: the microphone array unless
# an endpoint ID is given.
#
#   scripts/run-demo.sh [endpoint-id]
set -eu
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++
# Build messages go to standard error; standard output carries only the report.
cmake --preset linux-release >&2
cmake --build --preset linux-release --target sonoquery >&2

# The demo endpoint IDs are declared with the audio model's demo system.
demo_id=$(sed -n 's/.*[^_]ARRAY_MICROPHONE = "\(.*\)";.*/\1/p' platform/model/include/audio_model/demo.hpp)
[ -n "$demo_id" ] || { echo "error: no demo endpoint ID in platform/model/include/audio_model/demo.hpp" >&2; exit 1; }
status=0
build/linux-release/sonoquery/sonoquery "${1:-$demo_id}" || status=$?
# The report has no line end of its own.
[ ! -t 1 ] || echo
exit "$status"
