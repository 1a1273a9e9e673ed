#include "platform/sleep.h"

#include <errno.h>
#include <time.h>

void sleep_ms(unsigned int ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

unsigned pacer_wait_ms(const start_pacer *pacer, uint64_t now_ms, unsigned gap_ms)
{
    if (!pacer->started || now_ms >= pacer->last_start_ms + gap_ms)
        return 0;
    return (unsigned)(pacer->last_start_ms + gap_ms - now_ms);
}

void pace_start(start_pacer *pacer, unsigned gap_ms)
{
    unsigned wait = pacer_wait_ms(pacer, monotonic_ms(), gap_ms);
    if (wait)
        sleep_ms(wait);
    pacer->started = true;
    pacer->last_start_ms = monotonic_ms();
}
