#pragma once

#include <stdint.h>

// Suspend the calling thread for the given number of milliseconds.
void sleep_ms(unsigned int ms);

// Milliseconds on a monotonic clock, from an arbitrary origin.
uint64_t monotonic_ms();

// The start of the last run of an action that a thread repeats (a
// connection attempt, a long poll), so that runs start at least a given
// gap apart however fast the server ends each one.
struct start_pacer {
    bool started = false;
    uint64_t last_start_ms = 0;
};

// Milliseconds still to wait before a run may start at now_ms: what is left
// of gap_ms since the last start; 0 for the first run, and once a run has
// lasted the gap.
unsigned pacer_wait_ms(const start_pacer *pacer, uint64_t now_ms, unsigned gap_ms);

// Sleeps pacer_wait_ms, then records the new start.
void pace_start(start_pacer *pacer, unsigned gap_ms);
