#!/bin/sh
# Shows that diagnostics which nobody reads cost nothing: counts with callgrind
# the instructions of effects queries against the demo endpoints of the Linux
# build (optimized, no sanitizers) in three set-ups of the logging facade:
#
#   off    the tool's: maximum level Off, no sink
#   sink   a sink that drops every record, maximum level still Off
#   trace  maximum level Trace, a sink that drops every record
#
# off and sink must run no function of the facade's record path (no message is
# formatted) and take the same number of instructions, within 0.1% for layout
# noise (one formatted message costs far more); trace shows what formatting
# costs, so that the measurement is seen to notice it. Exits with 1 when that
# does not hold.
#
#   scripts/log-cost.sh
#
# SONOQUERY_BUILD_DIR names an already configured optimized Linux build to use
# instead of the linux-release preset's.
set -eu
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++ valgrind

if [ -n "${SONOQUERY_BUILD_DIR:-}" ]; then
    build=$SONOQUERY_BUILD_DIR
else
    build=build/linux-release
    cmake --preset linux-release >/dev/null
fi
cmake --build "$build" --target log_cost >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/sonoquery-log-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Counts only inside measured_queries, after a warm-up run of the same queries.
measure() { # mode -> "instructions record-path-functions"
    if ! valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" --toggle-collect='measured_queries*' \
        "$build/bench/log_cost" "$1" >"$work/$1.log" 2>&1; then
        cat "$work/$1.log" >&2
        exit 1
    fi
    instructions=$(sed -n 's/^totals: *//p' "$work/$1.out")
    record_path=$(callgrind_annotate "$work/$1.out" | grep -c 'win_audio_device::log::detail::' || true)
    echo "$instructions $record_path"
}

set -- $(measure off) $(measure sink) $(measure trace)
off=$1 off_fns=$2 sink=$3 sink_fns=$4 trace=$5 trace_fns=$6

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.2f%%", (a - b) * 100 / b }'; }
echo "Instructions of four effects queries against the demo endpoints (callgrind):"
printf '  %-44s %10s\n' "records off, no sink (the tool's set-up)" "$off"
printf '  %-44s %10s  %s\n' "records off, a sink that drops them" "$sink" "$(percent "$sink" "$off")"
printf '  %-44s %10s  %s\n' "records at Trace, a sink that drops them" "$trace" "$(percent "$trace" "$off")"
echo "Functions of the record path (log::detail) that ran: off $off_fns, sink $sink_fns, trace $trace_fns."

difference=$((sink > off ? sink - off : off - sink))
if [ "$off_fns" -ne 0 ] || [ "$sink_fns" -ne 0 ] || [ $((difference * 1000)) -gt "$off" ]; then
    echo "log-cost: with records off, installing a sink changed the work done" >&2
    exit 1
fi
if [ "$trace" -le "$off" ] || [ "$trace_fns" -eq 0 ]; then
    echo "log-cost: formatting records did not show in the count" >&2
    exit 1
fi
echo "Disabled records cost nothing: no message is formatted."
