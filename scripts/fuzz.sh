#!/bin/sh
# Runs the libFuzzer harnesses (fuzz/) for as long as asked, each in turn, and
# adds what they find that reaches new code to its seed corpus (fuzz/corpus/).
# A failing input stops the harness; it is left in build/fuzz/artifacts/ and
# the script ends with status 1.
#
#   scripts/fuzz.sh [harness|all] [seconds per harness]    (all, 60 by default)
#
# Harnesses: command_line utf text_forms wave_format report error_text query stream audio_report
set -eu
cd "$(dirname "$0")/.."

harnesses="command_line utf text_forms wave_format report error_text query stream audio_report"
choice=${1:-all}
seconds=${2:-60}
if [ "$choice" != all ]; then
    case " $harnesses " in
    *" $choice "*) harnesses=$choice ;;
    *) echo "unknown harness: $choice (one of: $harnesses)" >&2; exit 2 ;;
    esac
fi

scripts/install-packages.sh cmake ninja-build clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
cmake --preset fuzz >/dev/null
nice cmake --build --preset fuzz

status=0
for harness in $harnesses; do
    binary=build/fuzz/fuzz/fuzz_$harness
    work=build/fuzz/work/$harness
    artifacts=build/fuzz/artifacts/$harness
    mkdir -p "$work" "$artifacts" "fuzz/corpus/$harness"
    echo "== $harness: $seconds s"
    # New inputs go to the work folder first; the merge then keeps those that
    # reach code the corpus does not (edges only, so that it stays small).
    if nice "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$harness" "fuzz/reproducers/$harness" \
        >"$artifacts/log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units)' "$artifacts/log" || true
        nice "$binary" -merge=1 -use_counters=0 "fuzz/corpus/$harness" "$work" >"$artifacts/merge.log" 2>&1
        grep -E 'MERGE-OUTER: [0-9]+ new files' "$artifacts/merge.log" || true
    else
        status=1
        echo "$harness failed: see $artifacts/log; the input is in $artifacts/" >&2
        grep -E '^(oracle:|==[0-9]+==ERROR|SUMMARY)' "$artifacts/log" >&2 || true
    fi
done
exit $status
