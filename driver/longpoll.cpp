#include "driver/longpoll.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <curl/curl.h>
#include <jansson.h>

#include "driver/workio.h"
#include "platform/sleep.h"
#include "pool/json_rpc.h"
#include "pool/lock.h"
#include "pool/log.h"
#include "pool/queue.h"
#include "pool/state.h"

char *longpoll_url(const char *base, const char *path)
{
    if (strstr(path, "://"))
        return strdup(path);
    size_t base_len = strlen(base);
    const char *sep = base_len && base[base_len - 1] == '/' ? "" : "/";
    if (path[0] == '/')
        path++;
    size_t len = base_len + strlen(sep) + strlen(path) + 1;
    char *url = (char *)malloc(len);
    if (url)
        snprintf(url, len, "%s%s%s", base, sep, path);
    return url;
}

// A long-poll reply: new block's work into g_work, then every restart flag.
static void install_new_block(const json_t *val)
{
    applog(LOG_INFO, "LONGPOLL detected new block");
    submit_old = json_is_true(json_object_get(json_object_get(val, "result"), "submitold"));

    mutex_hold hold(g_work_lock);
    work_item work = g_work;  // job id and extranonce 2 stay as they are
    if (decode_work_reply(val, &work)) {
        store_shared_work(&work);
        if (opt_debug)
            applog(LOG_DEBUG, "DEBUG: got new work");
        g_work_time = time(nullptr);
        raise_restart_flags();
    }
}

static void age_shared_work()
{
    mutex_hold hold(g_work_lock);
    g_work_time -= 60;
}

// Long polls start at least this far apart: a server that answers them at
// once (one that serves its long-poll path like the getwork path) is not
// flooded with them.
static constexpr unsigned LONGPOLL_GAP_MS = 1000;

// Long polls on url until one fails for another reason than a time-out
// (returns true: wait for a new path) or the client turns to Stratum
// (returns false: the thread ends).
static bool poll_until_failure(CURL *curl, const char *url)
{
    start_pacer polls;
    for (;;) {
        pace_start(&polls, LONGPOLL_GAP_MS);
        int err = 0;
        json_t *val = json_rpc_call(curl, url, rpc_userpass, GETWORK_FETCH_REQUEST, false, true, &err);
        if (have_stratum) {
            json_decref(val);
            return false;
        }
        if (val) {
            install_new_block(val);
            json_decref(val);
            continue;
        }
        age_shared_work();
        bool timed_out = err == CURLE_OPERATION_TIMEDOUT;
        if (!timed_out)
            have_longpoll = false;
        raise_restart_flags();
        if (!timed_out)
            return true;
    }
}

void *longpoll_thread(void *arg)
{
    thread_slot *mythr = (thread_slot *)arg;
    CURL *curl = curl_easy_init();
    if (!curl) {
        applog(LOG_ERR, "CURL initialization failed");
        tq_freeze(mythr->queue);
        return nullptr;
    }

    for (;;) {
        char *path = (char *)tq_pop(mythr->queue);
        if (!path)
            break;
        char *url = longpoll_url(rpc_url, path);
        bool failed = false;
        if (url) {
            applog(LOG_INFO, "Long-polling activated for %s", url);
            failed = poll_until_failure(curl, url);
        }
        free(url);
        free(path);
        if (!failed)
            break;
        sleep_ms((unsigned)opt_fail_pause * 1000);
    }

    tq_freeze(mythr->queue);
    curl_easy_cleanup(curl);
    return nullptr;
}
