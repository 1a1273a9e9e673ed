#pragma once
// The arithmetic of one miner-thread pass: the thread's nonce range, when it
// fetches new work, how it takes over the shared work, how far one scan may
// go, and the text of a hash rate. Plain functions of their arguments.

#include <stddef.h>
#include <stdint.h>

#include "pool/state.h"

// Scan-time bound while long polling or Stratum is active, in seconds.
#define LONG_POLL_SCAN_SECONDS 60

// Nonces of one miner thread: a scan is handed first nonces from start up to
// end (the end nonce) and may overrun end by less than one batch; the 32
// nonces after end belong to nobody and take up that overrun.
struct nonce_range {
    uint32_t start;
    uint32_t end;
};

nonce_range thread_nonce_range(int thr_id, int n_threads);

// The shared work is due for renewal: 45 seconds old or older.
bool work_is_old(int64_t now, int64_t work_time);

// Over getwork: does this pass fetch new work? Every pass without long
// polling; with it, when the shared work is old or the thread's own nonce
// (the last one tried) is at or past its end nonce.
bool should_fetch_work(bool longpoll, int64_t now, int64_t work_time, uint32_t nonce,
                       uint32_t end_nonce);

// Take over the shared work; the caller holds g_work_lock. A thread that
// holds no work yet, or whose header (words 0 to 18) differs, copies the
// shared work and starts at its range start; otherwise it goes on one past
// the last nonce tried. Returns false, leaving the own work as it was, when
// the header is unchanged and the range is used up: there is nothing left to
// scan, and no scan may start past the end nonce.
bool take_over_work(work_item *own, bool *holds_work, const work_item *shared, nonce_range range);

// Seconds until the work is due for renewal, as the scan length counts them.
double scan_seconds_left(bool stratum, bool longpoll, int64_t work_time, int scantime, int64_t now);

// Last nonce handed to a scan that starts at nonce (at most end_nonce): the
// nonces that the last rate covers in the seconds left, or the algorithm's
// fixed length while that is not positive, and never past the end nonce.
uint32_t scan_last_nonce(uint32_t nonce, uint32_t end_nonce, double seconds_left, double rate,
                         algo_kind algo);

// Rate in hashes per second as the khash/s text of the rate lines.
void format_hashrate(char *buf, size_t size, double rate);

// The synthetic benchmark header of the given calendar second, written over
// work's data and target; job id and extranonce 2 are left as they are.
void write_benchmark_work(work_item *work, int64_t now);
