#include "driver/miner.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "driver/scan_plan.h"
#include "driver/share_queue.h"
#include "driver/stratum_work.h"
#include "platform/cpu_binding.h"
#include "platform/sleep.h"
#include "platform/thread_priority.h"
#include "pool/lock.h"
#include "pool/log.h"
#include "pool/queue.h"
#include "pool/state.h"
#include "quark/quark.h"
#include "scrypt/scrypt.h"
#include "sha256/sha256.h"

namespace {

// What one miner thread keeps for its whole life.
struct miner {
    thread_slot *slot;
    int thr_id;
    nonce_range range;
    work_item work;   // own copy; data[19] is the next or last nonce tried
    bool holds_work;  // false until the first take-over
    unsigned char *scratch;  // scrypt only
};

// What the locked part of a pass decided.
enum pass_plan { PASS_SCAN, PASS_WAIT, PASS_AGAIN, PASS_END };

int64_t now_seconds()
{
    return (int64_t)time(nullptr);
}

// Ask the work-I/O thread for new work and wait for it, g_work_lock held by
// the caller the whole time, so that only one miner thread fetches at once.
bool request_work(miner *m)
{
    io_command *cmd = (io_command *)calloc(1, sizeof *cmd);
    if (!cmd)
        return false;
    cmd->kind = IO_FETCH_WORK;
    cmd->thread = m->slot;
    if (!tq_push(thr_info[work_thr_id].queue, cmd)) {
        free(cmd);
        return false;
    }
    work_item *w = (work_item *)tq_pop(m->slot->queue);
    if (!w)
        return false;
    store_shared_work(w);
    free(w);
    return true;
}

// Renew the shared work over getwork when it is due; g_work_lock held.
pass_plan renew_getwork(miner *m)
{
    if (!should_fetch_work(have_longpoll, now_seconds(), g_work_time, m->work.data[19],
                           m->range.end))
        return PASS_SCAN;
    if (opt_benchmark) {
        write_benchmark_work(&g_work, now_seconds());
        store_shared_work(&g_work);
    } else if (!request_work(m)) {
        applog(LOG_ERR, "work retrieval failed, exiting mining thread %d", m->thr_id);
        return PASS_END;
    }
    g_work_time = now_seconds();
    // A fetch reply may have switched the client over to Stratum.
    return have_stratum ? PASS_AGAIN : PASS_SCAN;
}

// Over Stratum: wait, in one-second steps, until the shared work carries a
// job that is less than 120 seconds old; then, when the own range is used
// up, rebuild the shared work from the job with the next extranonce 2, which
// gives every thread a new header. g_work_lock held on entry and exit.
pass_plan renew_stratum(miner *m)
{
    for (;;) {
        bool has_job = g_work.job_id[0] && now_seconds() <= g_work_time + 119;
        // A job whose coinbase holds other extranonces than the current
        // subscription's builds nothing: wait for the server's next one.
        if (has_job && (m->work.data[19] < m->range.end || rebuild_shared_work_from_job()))
            return PASS_SCAN;
        pthread_mutex_unlock(&g_work_lock);
        sleep_ms(1000);
        pthread_mutex_lock(&g_work_lock);
    }
}

// The locked part of a pass: renew the shared work if due, take it over and
// clear the own restart flag, all under g_work_lock. The flag is cleared after
// the take-over, so a restart raised for newer work is never lost.
pass_plan take_shared_work(miner *m, int64_t *work_time)
{
    pthread_mutex_lock(&g_work_lock);
    // Read under the lock: the fetch another thread made while this one
    // waited for it may have moved the client to Stratum, and a getwork fetch
    // now would store an empty record over the work the Stratum thread builds.
    pass_plan plan = have_stratum ? renew_stratum(m) : renew_getwork(m);
    if (plan == PASS_SCAN) {
        if (!take_over_work(&m->work, &m->holds_work, &g_work, m->range))
            plan = PASS_WAIT;
        work_restart[m->thr_id].restart.store(0);
        *work_time = g_work_time;
    }
    pthread_mutex_unlock(&g_work_lock);
    return plan;
}

// The own range is used up on a header that the shared work still holds.
// Wait for new work: with long polling until a restart, a new shared header
// or the 45-second rule; otherwise for at most a second, so that a server
// that keeps repeating a header is not asked again at full speed.
void wait_for_new_work(miner *m)
{
    if (opt_debug)
        applog(LOG_DEBUG, "DEBUG: thread %d: nonce range used up, waiting for new work",
               m->thr_id);
    for (int step = 0;; step++) {
        if (work_restart[m->thr_id].restart.load() || have_stratum)
            return;
        if (!have_longpoll && step >= 10)
            return;
        {
            mutex_hold hold(g_work_lock);
            if (memcmp(g_work.data, m->work.data, 76) != 0 || work_is_old(now_seconds(), g_work_time))
                return;
        }
        sleep_ms(100);
    }
}

int run_scan(miner *m, uint32_t last_nonce, uint32_t *hashes_done)
{
    if (opt_algo == ALGO_SCRYPT)
        return scanhash_scrypt(m->thr_id, m->work.data, m->scratch, m->work.target, last_nonce,
                               hashes_done);
    if (opt_algo == ALGO_QUARK)
        return scanhash_quark(m->thr_id, m->work.data, m->work.target, last_nonce, hashes_done);
    return scanhash_sha256d(m->thr_id, m->work.data, m->work.target, last_nonce, hashes_done);
}

// Store the rate of the scan just done and log the rate lines.
void report_rate(miner *m, uint32_t hashes_done, struct timeval *start, struct timeval *end)
{
    struct timeval diff;
    timeval_subtract(&diff, end, start);
    if (diff.tv_sec != 0 || diff.tv_usec != 0) {
        mutex_hold hold(stats_lock);
        thr_hashrates[m->thr_id] = hashes_done / (diff.tv_sec + diff.tv_usec * 0.000001);
    }
    char text[64];
    if (!opt_quiet) {
        format_hashrate(text, sizeof text, thr_hashrates[m->thr_id]);
        applog(LOG_INFO, "thread %d: %lu hashes, %s khash/s", m->thr_id, (unsigned long)hashes_done,
               text);
    }
    if (opt_benchmark && m->thr_id == opt_n_threads - 1) {
        double sum = 0;
        bool all_known = true;
        {
            mutex_hold hold(stats_lock);
            for (int i = 0; i < opt_n_threads; i++) {
                all_known = all_known && thr_hashrates[i] != 0;
                sum += thr_hashrates[i];
            }
        }
        if (all_known) {
            format_hashrate(text, sizeof text, sum);
            applog(LOG_INFO, "Total: %s khash/s", text);
        }
    }
}

// Hand a copy of the solved work to the work-I/O thread, once there is room.
bool queue_share(miner *m)
{
    io_command *cmd = (io_command *)calloc(1, sizeof *cmd);
    work_item *w = (work_item *)malloc(sizeof *w);
    if (!cmd || !w) {
        free(cmd);
        free(w);
        return false;
    }
    *w = m->work;
    cmd->kind = IO_SUBMIT_SHARE;
    cmd->thread = m->slot;
    cmd->work = w;
    share_queue_enter(m->thr_id);
    if (!tq_push(thr_info[work_thr_id].queue, cmd)) {
        share_queue_leave();
        free(w);
        free(cmd);
        return false;
    }
    return true;
}

// One scan from the own nonce, sized to end when the work is due.
bool scan_once(miner *m, int64_t work_time)
{
    double seconds = scan_seconds_left(have_stratum, have_longpoll, work_time, opt_scantime,
                                       now_seconds());
    uint32_t last_nonce = scan_last_nonce(m->work.data[19], m->range.end, seconds,
                                          thr_hashrates[m->thr_id], opt_algo);
    uint32_t hashes_done = 0;
    struct timeval start, end;
    gettimeofday(&start, nullptr);
    int found = run_scan(m, last_nonce, &hashes_done);
    gettimeofday(&end, nullptr);
    report_rate(m, hashes_done, &start, &end);
    if (found && !opt_benchmark)
        return queue_share(m);
    return true;
}

// Thread start: priority, processor binding, scratch buffer, nonce range.
// False when the thread cannot mine at all.
bool miner_start(miner *m, thread_slot *slot)
{
    m->slot = slot;
    m->thr_id = slot->id;
    if (!opt_benchmark)
        set_thread_idle_priority();
    if (num_processors > 1 && opt_n_threads % num_processors == 0) {
        int cpu = -1;
        bool bound = bind_thread_to_processor(m->thr_id % num_processors, &cpu);
        if (!opt_quiet) {
            applog(LOG_INFO, "Binding thread %d to cpu %d", m->thr_id, cpu);
            if (!bound)
                applog(LOG_NOTICE, "thread %d could not be bound to cpu %d", m->thr_id, cpu);
        }
    }
    if (opt_algo == ALGO_SCRYPT) {
        m->scratch = scrypt_buffer_alloc();
        if (!m->scratch) {
            applog(LOG_ERR, "scrypt buffer allocation failed, exiting mining thread %d", m->thr_id);
            return false;
        }
    }
    m->range = thread_nonce_range(m->thr_id, opt_n_threads);
    memset(&m->work, 0, sizeof m->work);
    m->holds_work = false;
    return true;
}

}  // namespace

void *miner_thread(void *arg)
{
    miner m = {};
    if (miner_start(&m, (thread_slot *)arg)) {
        for (;;) {
            int64_t work_time = 0;
            pass_plan plan = take_shared_work(&m, &work_time);
            if (plan == PASS_END)
                break;
            if (plan == PASS_WAIT)
                wait_for_new_work(&m);
            else if (plan == PASS_SCAN && !scan_once(&m, work_time))
                break;
        }
    }
    // A reply still on its way is then released by the work-I/O thread.
    tq_freeze(m.slot->queue);
    free(m.scratch);
    return nullptr;
}
