#include "driver/stratum_thread.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <jansson.h>

#include "driver/stratum_work.h"
#include "driver/submit.h"
#include "platform/sleep.h"
#include "pool/lock.h"
#include "pool/log.h"
#include "pool/queue.h"
#include "pool/state.h"
#include "pool/stratum.h"

int stratum_idle_wait = 120;

// Before every connection attempt the miner threads stop and, finding the
// shared work too old, wait for Stratum work.
static void stop_scans()
{
    {
        mutex_hold hold(g_work_lock);
        g_work_time = 0;
    }
    raise_restart_flags();
}

// Connection attempts start at least this far apart, so that a server that
// drops every connection at once (or asks for a reconnection every time) is
// not flooded with them.
static constexpr unsigned CONNECT_GAP_MS = 1000;
static start_pacer connect_starts;

// Connects, subscribes and authorizes until all three succeed. False past
// the retry limit, after the work-I/O thread has been told to stop.
static bool connect_session(int *failures)
{
    while (!stratum.conn) {
        stop_scans();
        pace_start(&connect_starts, CONNECT_GAP_MS);
        if (stratum_connect(&stratum, stratum.url) && stratum_subscribe(&stratum) &&
            stratum_authorize(&stratum, rpc_user, rpc_pass)) {
            stratum_mark_ready(&stratum, stratum_extranonce_key(&stratum));
            return true;
        }
        stratum_disconnect(&stratum);
        if (opt_retries >= 0 && ++*failures > opt_retries) {
            applog(LOG_ERR, "...terminating workio thread");
            tq_push(thr_info[work_thr_id].queue, nullptr);
            return false;
        }
        applog(LOG_ERR, "...retry after %d seconds", opt_fail_pause);
        sleep_ms((unsigned)opt_fail_pause * 1000);
    }
    return true;
}

// Rebuilds the shared work when the current job is new to it, or when the
// shared work was marked for renewal (time 0). Only this thread writes the
// job's id, its epoch and its clean flag, so it reads them unlocked.
static void take_new_job()
{
    bool rebuilt = false;
    {
        mutex_hold hold(g_work_lock);
        const stratum_job_state *job = &stratum.job;
        if (job->job_id && job->extranonce_epoch == stratum.extranonce_epoch &&
            (strcmp(job->job_id, g_work.job_id) != 0 || g_work_time == 0) && rebuild_shared_work_from_job()) {
            g_work_time = time(nullptr);
            rebuilt = true;
        }
    }
    if (rebuilt && stratum.job.clean) {
        applog(LOG_INFO, "Stratum detected new block");
        raise_restart_flags();
    }
}

bool take_share_verdict(const char *line)
{
    json_error_t err;
    json_t *val = json_loads(line, 0, &err);
    if (!val) {
        applog(LOG_INFO, "JSON decode failed(%d): %s", err.line, err.text);
        return false;
    }
    const json_t *id = json_object_get(val, "id");
    const json_t *result = json_object_get(val, "result");
    if (id && !json_is_null(id) && result) {
        const json_t *error = json_object_get(val, "error");
        const char *reason = json_is_array(error) ? json_string_value(json_array_get(error, 1)) : nullptr;
        share_result(json_is_true(result), reason);
    }
    json_decref(val);
    return true;
}

void *stratum_thread(void *arg)
{
    thread_slot *mythr = (thread_slot *)arg;
    char *url = (char *)tq_pop(mythr->queue);
    if (!url)
        return nullptr;
    free(stratum.url);
    stratum.url = url;
    applog(LOG_INFO, "Starting Stratum on %s", stratum.url);

    int failures = 0;
    for (;;) {
        if (!connect_session(&failures))
            return nullptr;
        take_new_job();

        char *line = nullptr;
        if (!stratum_socket_full(&stratum, stratum_idle_wait))
            applog(LOG_ERR, "Stratum connection timed out");
        else
            line = stratum_recv_line(&stratum);
        if (!line) {
            failures = 0;
            stratum_disconnect(&stratum);
            applog(LOG_ERR, "Stratum connection interrupted");
            continue;
        }
        if (!stratum_handle_method(&stratum, line))
            take_share_verdict(line);
        free(line);
        failures = 0;
    }
}
