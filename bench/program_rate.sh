#!/bin/sh
# Whole-program hash rate: runs `korvald --benchmark` with one miner thread
# and with one per processor, and prints the last "Total" rate of each run
# and the ratio between them (how the rate scales with threads).
#
#   bench/program_rate.sh [KORVALD] [SECONDS] [ALGO...]
#
# KORVALD defaults to build/korvald, SECONDS to 12, ALGO to "sha256d scrypt".
#
# A run lasts at least SECONDS, and then until its first "Total" line. That
# line needs every thread's first timed scan, which has a fixed length:
# 2,097,151 nonces for sha256d and quark, 4,095 for scrypt. For quark that
# is about 11 s a thread on a free core, more on a busy machine. A run that
# has no "Total" line after WAIT seconds (default ten times SECONDS, at least
# 300; set WAIT to change it) is reported as n/a with the reason.

set -eu
korvald=${1:-build/korvald}
seconds=${2:-12}
[ $# -gt 2 ] && shift 2 || set -- sha256d scrypt
processors=$(nproc)
wait_limit=${WAIT:-$((seconds * 10 > 300 ? seconds * 10 : 300))}

log=$(mktemp)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -f "$log"' EXIT
trap 'exit 130' INT TERM

# Runs one benchmark and sets rate to its last Total rate in khash/s, or to
# empty with the reason in why.
run() {
    "$korvald" --benchmark -a "$1" -t "$2" -q >"$log" 2>&1 &
    pid=$!
    elapsed=0
    why=
    while :; do
        sleep 1
        elapsed=$((elapsed + 1))
        if ! kill -0 "$pid" 2>/dev/null; then
            why="korvald ended after ${elapsed} s: $(tail -n 1 "$log")"
            break
        fi
        if grep -q 'Total: ' "$log"; then
            [ "$elapsed" -ge "$seconds" ] && break
        elif [ "$elapsed" -ge "$wait_limit" ]; then
            why="no Total line in ${wait_limit} s: a thread had not finished its first scan"
            break
        fi
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    rate=$(sed -n 's/.*Total: \([0-9.]*\) khash\/s$/\1/p' "$log" | tail -n 1)
    if [ -n "$rate" ]; then
        why=
    elif [ -z "$why" ]; then
        why="no Total line in the log"
    fi
}

# A rate with its unit, or n/a.
shown() {
    if [ -n "$1" ]; then
        printf '%10s khash/s' "$1"
    else
        printf '%18s' "n/a"
    fi
}

for algo in "$@"; do
    run "$algo" 1
    one=$rate
    why_one=$why
    run "$algo" "$processors"
    all=$rate
    why_all=$why
    if [ -n "$one" ] && [ -n "$all" ]; then
        ratio=$(awk -v a="$all" -v b="$one" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "n/a" }')
    else
        ratio=n/a
    fi
    printf '%-8s 1 thread: %s   %d threads: %s   scaling: %s\n' \
        "$algo" "$(shown "$one")" "$processors" "$(shown "$all")" "$ratio"
    [ -z "$why_one" ] || printf '         1 thread: %s\n' "$why_one"
    [ -z "$why_all" ] || printf '         %d threads: %s\n' "$processors" "$why_all"
done
