#include "driver/workio.h"

#include <stdlib.h>
#include <sys/time.h>

#include <curl/curl.h>

#include "driver/share_queue.h"
#include "driver/submit.h"
#include "platform/sleep.h"
#include "pool/byte_order.h"
#include "pool/json_rpc.h"
#include "pool/log.h"
#include "pool/queue.h"

static bool json_hex_member(const json_t *obj, const char *key, unsigned char *buf, size_t len)
{
    json_t *member = json_object_get(obj, key);
    if (!member) {
        applog(LOG_ERR, "JSON key '%s' not found", key);
        return false;
    }
    if (!json_is_string(member)) {
        applog(LOG_ERR, "JSON key '%s' is not a string", key);
        return false;
    }
    return hex2bin(buf, json_string_value(member), len);
}

bool decode_work_reply(const json_t *val, work_item *work)
{
    const json_t *result = json_object_get(val, "result");
    unsigned char data[sizeof work->data];
    unsigned char target[sizeof work->target];
    if (!json_hex_member(result, "data", data, sizeof data)) {
        applog(LOG_ERR, "JSON inval data");
        return false;
    }
    for (int i = 0; i < 32; i++)
        work->data[i] = le32dec(data + 4 * i);
    if (!json_hex_member(result, "target", target, sizeof target)) {
        applog(LOG_ERR, "JSON inval target");
        return false;
    }
    for (int i = 0; i < 8; i++)
        work->target[i] = le32dec(target + 4 * i);
    work->origin = WORK_GETWORK;
    return true;
}

// Past the retry limit the thread ends; else it pauses before the retry.
static bool retry_allowed(int *failures, const char *prefix)
{
    if (opt_retries >= 0 && ++*failures > opt_retries) {
        applog(LOG_ERR, "%sterminating workio thread", prefix);
        return false;
    }
    applog(LOG_ERR, "%sretry after %d seconds", prefix, opt_fail_pause);
    sleep_ms((unsigned)opt_fail_pause * 1000);
    return true;
}

static int elapsed_ms(struct timeval *end, struct timeval *start)
{
    struct timeval diff;
    timeval_subtract(&diff, end, start);
    return (int)diff.tv_sec * 1000 + (int)diff.tv_usec / 1000;
}

static bool workio_get_work(CURL *curl, thread_slot *requester)
{
    work_item *work = (work_item *)calloc(1, sizeof *work);
    if (!work)
        return false;
    int failures = 0;
    for (;;) {
        struct timeval start, end;
        gettimeofday(&start, nullptr);
        json_t *val = json_rpc_call(curl, rpc_url, rpc_userpass, GETWORK_FETCH_REQUEST,
                                    want_longpoll, false, nullptr);
        gettimeofday(&end, nullptr);

        // Over Stratum the requester gets the record undecoded and waits
        // for the first Stratum job.
        bool ok = have_stratum;
        if (!ok && val)
            ok = decode_work_reply(val, work);
        json_decref(val);
        if (ok) {
            if (opt_debug && !have_stratum)
                applog(LOG_DEBUG, "DEBUG: got new work in %d ms", elapsed_ms(&end, &start));
            if (!tq_push(requester->queue, work))
                free(work);
            return true;
        }
        if (!retry_allowed(&failures, "json_rpc_call failed, ")) {
            free(work);
            return false;
        }
    }
}

static bool workio_submit_work(CURL *curl, const work_item *work)
{
    int failures = 0;
    while (!submit_upstream_work(curl, work))
        if (!retry_allowed(&failures, "..."))
            return false;
    return true;
}

void *workio_thread(void *arg)
{
    thread_slot *mythr = (thread_slot *)arg;
    CURL *curl = curl_easy_init();
    if (!curl) {
        applog(LOG_ERR, "CURL initialization failed");
        tq_freeze(mythr->queue);
        return nullptr;
    }

    bool ok = true;
    while (ok) {
        io_command *cmd = (io_command *)tq_pop(mythr->queue);
        if (!cmd)
            break;
        if (cmd->kind == IO_FETCH_WORK)
            ok = workio_get_work(curl, cmd->thread);
        else if (cmd->kind == IO_SUBMIT_SHARE) {
            ok = !cmd->work || workio_submit_work(curl, cmd->work);
            share_queue_leave();
        }
        else
            ok = false;
        free(cmd->work);
        free(cmd);
    }

    tq_freeze(mythr->queue);
    curl_easy_cleanup(curl);
    return nullptr;
}
