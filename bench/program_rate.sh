#!/bin/sh
# Whole-program hash rate: runs `korvald --benchmark` for a while with one
# miner thread and with one per processor, and prints the last "Total" rate
# of each run and the ratio between them (how the rate scales with threads).
#
#   bench/program_rate.sh [KORVALD] [SECONDS] [ALGO...]
#
# KORVALD defaults to build/korvald, SECONDS to 12 (each scan lasts about
# five seconds, so a run shows at least one full scan), ALGO to
# "sha256d scrypt".

set -eu
korvald=${1:-build/korvald}
seconds=${2:-12}
[ $# -gt 2 ] && shift 2 || set -- sha256d scrypt
processors=$(nproc)

# Last Total rate, in khash/s, of a benchmark run.
total_rate() {
    log=$(mktemp)
    timeout -s TERM "$seconds" "$korvald" --benchmark -a "$1" -t "$2" -q >"$log" 2>&1 || true
    rate=$(sed -n 's/.*Total: \([0-9.]*\) khash\/s$/\1/p' "$log" | tail -n 1)
    rm -f "$log"
    echo "${rate:-0}"
}

for algo in "$@"; do
    one=$(total_rate "$algo" 1)
    all=$(total_rate "$algo" "$processors")
    ratio=$(awk -v a="$all" -v b="$one" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
    printf '%-8s 1 thread: %10s khash/s   %d threads: %10s khash/s   scaling: %sx\n' \
        "$algo" "$one" "$processors" "$all" "$ratio"
done
