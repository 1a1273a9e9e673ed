#!/usr/bin/env bash
# Fuzzes every libFuzzer target of a build tree for a bounded time, all at
# once (or JOBS at a time), starting from the seed corpora in the tree.
# Fails when any target finds something; its input is then under
# BUILD/fuzz-run/TARGET/ and reproduces with "BUILD/tests/fuzz/TARGET FILE".
#
#   tests/fuzz/run_fuzzers.sh BUILD [SECONDS [JOBS]]
set -euo pipefail

build=${1:?usage: $0 BUILD [SECONDS [JOBS]]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=()
for seeds in "$here"/corpus/*/; do
    targets+=("$(basename "$seeds")")
done
jobs=${3:-${#targets[@]}}

run_one() {
    local target=$1 bin="$build/tests/fuzz/$1" dir="$build/fuzz-run/$1"
    mkdir -p "$dir/corpus"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    local dict=()
    [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
    # The targets' own output (log lines) is dropped; reports still show.
    "$bin" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$dir/" "${dict[@]}" "$dir/corpus" "$here/corpus/$target" >"$dir/log" 2>&1
}
export -f run_one
export build seconds here

start=$(date +%s)
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=$?
took=$(( $(date +%s) - start ))

printf '%-22s %10s %9s %7s %7s  %s\n' target runs exec/s seeds new result
for t in "${targets[@]}"; do
    dir="$build/fuzz-run/$t"
    stat_of() { sed -n "s/^stat::$1: *//p" "$dir/log" | tail -1; }
    found=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' || true)
    printf '%-22s %10s %9s %7s %7s  %s\n' "$t" "$(stat_of number_of_executed_units)" \
        "$(stat_of average_exec_per_sec)" "$(ls "$here/corpus/$t" | wc -l)" "$(ls "$dir/corpus" | wc -l)" \
        "${found:-clean}"
    if [ -n "$found" ]; then
        grep -E 'fuzz check failed|ERROR:|SUMMARY:' "$dir/log" | head -5 || true
        status=1
    fi
    # Inputs that keep more blocks than they free make libFuzzer give up
    # leak detection; the target must not hide leaks that way.
    if grep -q 'libFuzzer disabled leak detection' "$dir/log"; then
        echo "$t: leak detection was disabled"
        status=1
    fi
done
echo "fuzzing took ${took} s (${seconds} s a target, ${jobs} at a time)"
exit $status
