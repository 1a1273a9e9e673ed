#include "driver/submit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jansson.h>

#include "driver/scan_plan.h"
#include "pool/json_rpc.h"
#include "pool/json_text.h"
#include "pool/byte_order.h"
#include "pool/lock.h"
#include "pool/log.h"

// Eight words as one line of hex, each word's bytes least significant first.
static void print_hash_words(const uint32_t *words)
{
    char line[8 * 8 + 2];
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 4; b++)
            snprintf(line + 8 * i + 2 * b, 3, "%.2x", (words[i] >> (8 * b)) & 0xff);
    line[64] = '\n';
    line[65] = '\0';
    fputs(line, stdout);
}

static void log_stale_share()
{
    if (opt_debug || opt_hashdebug)
        applog(LOG_DEBUG, "DEBUG: stale work detected, discarding");
}

// The work's previous-block hash no longer matches that of the latest shared
// work from the same server. The two hashes are dumped on standard output
// under debug output.
static bool share_is_stale(const work_item *work)
{
    uint32_t prevhash[8];
    read_shared_prevhash(work->origin, prevhash);
    if (memcmp(&work->data[1], prevhash, sizeof prevhash) == 0)
        return false;
    log_stale_share();
    if (opt_debug || opt_hashdebug) {
        print_hash_words(&work->data[1]);
        print_hash_words(prevhash);
        fflush(stdout);
    }
    return true;
}

// Each text of "mining.submit" goes in as JSON string contents.
static char *submit_line(const work_item *work)
{
    unsigned char ntime[4], nonce[4];
    le32enc(ntime, work->data[17]);
    le32enc(nonce, work->data[19]);
    char *texts[5] = {json_string_contents(rpc_user), json_string_contents(work->job_id),
                      bin2hex(work->extranonce2, work->extranonce2_size), bin2hex(ntime, 4), bin2hex(nonce, 4)};
    char *line = nullptr;
    if (texts[0] && texts[1] && texts[2] && texts[3] && texts[4]) {
        size_t len = 96;
        for (char *t : texts)
            len += strlen(t);
        line = (char *)malloc(len);
        if (line)
            snprintf(line, len,
                     "{\"method\": \"mining.submit\", \"params\": [\"%s\", \"%s\", \"%s\", \"%s\", \"%s\"], \"id\":4}",
                     texts[0], texts[1], texts[2], texts[3], texts[4]);
    }
    for (char *t : texts)
        free(t);
    return line;
}

// The verdict arrives later on the Stratum thread. A share built for
// another subscription's extranonces is stale: on this connection its
// coinbase does not exist, and the pool would count it invalid.
static bool submit_stratum_share(const work_item *work)
{
    char *line = submit_line(work);
    share_send sent = line ? stratum_send_share_line(&stratum, line, work->extranonce_key) : SHARE_NOT_SENT;
    free(line);
    if (sent == SHARE_OTHER_SESSION)
        log_stale_share();
    else if (sent == SHARE_NOT_SENT)
        applog(LOG_ERR, "submit_upstream_work stratum_send_line failed");
    return sent != SHARE_NOT_SENT;
}

// The text of a JSON-RPC error as a reject reason: its "message", or the
// error itself when it is a string.
static const char *error_message(const json_t *reply)
{
    const json_t *error = json_object_get(reply, "error");
    if (json_is_string(error))
        return json_string_value(error);
    return json_string_value(json_object_get(error, "message"));
}

static bool submit_getwork_share(CURL *curl, const work_item *work)
{
    unsigned char bytes[sizeof work->data];
    for (int i = 0; i < 32; i++)
        le32enc(bytes + 4 * i, work->data[i]);
    char *hex = bin2hex(bytes, sizeof bytes);
    if (!hex) {
        applog(LOG_ERR, "submit_upstream_work OOM");
        return false;
    }
    char request[2 * sizeof bytes + 64];
    snprintf(request, sizeof request, "{\"method\": \"getwork\", \"params\": [ \"%s\" ], \"id\":1}\r\n", hex);
    free(hex);

    json_t *refusal = nullptr;
    json_t *val = json_rpc_call(curl, rpc_url, rpc_userpass, request, false, false, nullptr, &refusal);
    if (refusal) {
        // The server answered with an error: that is its verdict on the
        // share, and sending it again would only bring the same answer.
        share_result(0, error_message(refusal));
        json_decref(refusal);
        return true;
    }
    if (!val) {
        applog(LOG_ERR, "submit_upstream_work json_rpc_call failed");
        return false;
    }
    json_t *reason = json_object_get(val, "reject-reason");
    share_result(json_is_true(json_object_get(val, "result")),
                 json_is_string(reason) ? json_string_value(reason) : nullptr);
    json_decref(val);
    return true;
}

bool submit_upstream_work(CURL *curl, const work_item *work)
{
    if (!submit_old && share_is_stale(work))
        return true;
    if (work->origin == WORK_STRATUM)
        return submit_stratum_share(work);
    return submit_getwork_share(curl, work);
}

void share_result(int accepted, const char *reason)
{
    double hashrate = 0;
    uint32_t accepted_now, rejected_now;
    {
        mutex_hold hold(stats_lock);
        for (int i = 0; i < opt_n_threads; i++)
            hashrate += thr_hashrates[i];
        if (accepted)
            accepted_count++;
        else
            rejected_count++;
        accepted_now = accepted_count;
        rejected_now = rejected_count;
    }
    char rate[64];
    format_hashrate(rate, sizeof rate, hashrate);
    uint32_t total = accepted_now + rejected_now;
    applog(LOG_INFO, "accepted: %lu/%lu (%.2f%%), %s khash/s %s", (unsigned long)accepted_now,
           (unsigned long)total, 100.0 * accepted_now / total, rate, accepted ? "(yay!!!)" : "(booooo)");
    if ((opt_debug || opt_hashdebug) && reason)
        applog(LOG_DEBUG, "DEBUG: reject reason: %s", reason);
}
