#include "driver/scan_plan.h"

#include <stdio.h>
#include <string.h>

nonce_range thread_nonce_range(int thr_id, int n_threads)
{
    uint32_t span = 0xffffffffu / (uint32_t)n_threads;
    nonce_range r;
    r.start = span * (uint32_t)thr_id;
    r.end = span * ((uint32_t)thr_id + 1) - 32;
    return r;
}

bool work_is_old(int64_t now, int64_t work_time)
{
    return now > work_time + 44;
}

bool should_fetch_work(bool longpoll, int64_t now, int64_t work_time, uint32_t nonce,
                       uint32_t end_nonce)
{
    return !longpoll || work_is_old(now, work_time) || nonce >= end_nonce;
}

bool take_over_work(work_item *own, bool *holds_work, const work_item *shared, nonce_range range)
{
    if (!*holds_work || memcmp(own->data, shared->data, 76) != 0) {
        *own = *shared;
        own->data[19] = range.start;
        *holds_work = true;
        return true;
    }
    if (own->data[19] >= range.end)
        return false;
    own->data[19]++;
    return true;
}

double scan_seconds_left(bool stratum, bool longpoll, int64_t work_time, int scantime, int64_t now)
{
    if (stratum)
        return LONG_POLL_SCAN_SECONDS;
    int64_t bound = longpoll ? LONG_POLL_SCAN_SECONDS : scantime;
    return (double)(work_time + bound - now);
}

uint32_t scan_last_nonce(uint32_t nonce, uint32_t end_nonce, double seconds_left, double rate,
                         algo_kind algo)
{
    double product = seconds_left * rate;
    int64_t length;
    if (!(product >= 1.0))  // not positive once truncated (NaN included)
        length = algo == ALGO_SCRYPT ? 0xfff : 0x1fffff;
    else if (product >= 4294967296.0)
        return end_nonce;
    else
        length = (int64_t)product;
    uint64_t last = (uint64_t)nonce + (uint64_t)length;
    return last <= end_nonce ? (uint32_t)last : end_nonce;
}

void format_hashrate(char *buf, size_t size, double rate)
{
    snprintf(buf, size, rate >= 1e6 ? "%.0f" : "%.2f", rate * 1e-3);
}

void write_benchmark_work(work_item *work, int64_t now)
{
    for (int i = 0; i < 19; i++)
        work->data[i] = 0x55555555;
    work->data[17] = __builtin_bswap32((uint32_t)now);
    work->data[19] = 0;
    work->data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        work->data[i] = 0;
    work->data[31] = 0x00000280;
    memset(work->target, 0, sizeof work->target);
}
