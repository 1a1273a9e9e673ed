// Requests and notifications that a Stratum server sends: a new job, a new
// difficulty, a move to another server, and the version and message
// requests, which are answered on the connection.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <jansson.h>

#include <algorithm>

#include "pool/lock.h"
#include "pool/log.h"
#include "pool/state.h"
#include "pool/stratum.h"

// A string parameter of exactly len characters (any length when len is 0),
// or nullptr.
static const char *string_param(const json_t *params, size_t index, size_t len = 0)
{
    const json_t *p = json_array_get(params, index);
    if (!json_is_string(p))
        return nullptr;
    const char *s = json_string_value(p);
    return len && strlen(s) != len ? nullptr : s;
}

static void free_branches(unsigned char **branches, int count)
{
    for (int i = 0; i < count; i++)
        free(branches[i]);
    free(branches);
}

// The merkle branches of a notification, each a 64-character string; false,
// logged, when one is not.
static bool decode_branches(const json_t *list, unsigned char ***branches, int *count)
{
    size_t n = json_array_size(list);
    *branches = (unsigned char **)calloc(n ? n : 1, sizeof **branches);
    *count = 0;
    if (!*branches)
        return false;
    for (size_t i = 0; i < n; i++) {
        const json_t *b = json_array_get(list, i);
        unsigned char *branch = json_is_string(b) && strlen(json_string_value(b)) == 64
                                    ? (unsigned char *)calloc(1, 32)
                                    : nullptr;
        if (!branch) {
            free_branches(*branches, *count);
            applog(LOG_ERR, "Stratum notify: invalid Merkle branch");
            return false;
        }
        hex2bin(branch, json_string_value(b), 32);
        (*branches)[(*count)++] = branch;
    }
    return true;
}

struct notify_params {
    const char *job_id, *prev_hash, *coinb1, *coinb2, *version, *nbits, *ntime;
    bool clean;
};

// Installs the job under work_lock; false when memory for it cannot be had,
// leaving the current job as it was.
static bool install_job(stratum_session *sctx, const notify_params *p, unsigned char **branches,
                        int count)
{
    mutex_hold hold(sctx->work_lock);
    stratum_job_state *job = &sctx->job;
    size_t coinb1_size = strlen(p->coinb1) / 2;
    size_t coinb2_size = strlen(p->coinb2) / 2;
    size_t size = coinb1_size + sctx->extranonce1_size + sctx->extranonce2_size + coinb2_size;
    unsigned char *coinbase = (unsigned char *)calloc(1, size ? size : 1);
    char *job_id = strdup(p->job_id);
    if (!coinbase || !job_id) {
        free(coinbase);
        free(job_id);
        return false;
    }
    // A repeated job id goes on counting its extranonce 2 where it was, after
    // any re-subscription: with the same extranonce 1 a restart at zero would
    // repeat the headers already sent, and with another one any value is
    // new. The value moves to where the new layout holds it (the low bytes
    // when the size changed). A new job id starts at zero.
    unsigned char xn2[STRATUM_MAX_EXTRANONCE2] = {};
    if (job->job_id && strcmp(job->job_id, p->job_id) == 0 && job->coinbase)
        memcpy(xn2, job->coinbase + job->extranonce2_pos, std::min(job->extranonce2_size, sizeof xn2));
    free(job->coinbase);
    job->coinbase = coinbase;
    job->coinbase_size = size;
    job->extranonce2_pos = coinb1_size + sctx->extranonce1_size;
    job->extranonce2_size = sctx->extranonce2_size;
    hex2bin(coinbase, p->coinb1, coinb1_size);
    if (sctx->extranonce1_size)
        memcpy(coinbase + coinb1_size, sctx->extranonce1, sctx->extranonce1_size);
    memcpy(coinbase + job->extranonce2_pos, xn2, std::min(sctx->extranonce2_size, sizeof xn2));
    hex2bin(coinbase + job->extranonce2_pos + sctx->extranonce2_size, p->coinb2, coinb2_size);

    free(job->job_id);
    job->job_id = job_id;
    hex2bin(job->prev_hash, p->prev_hash, 32);
    free_branches(job->merkle_branches, job->merkle_count);
    job->merkle_branches = branches;
    job->merkle_count = count;
    hex2bin(job->version, p->version, 4);
    hex2bin(job->nbits, p->nbits, 4);
    hex2bin(job->ntime, p->ntime, 4);
    job->difficulty = sctx->next_difficulty;
    job->clean = p->clean;
    job->extranonce_epoch = sctx->extranonce_epoch;
    return true;
}

static bool on_notify(stratum_session *sctx, const json_t *params)
{
    const json_t *merkle = json_array_get(params, 4);
    if (!json_is_array(merkle))
        return false;
    notify_params p = {string_param(params, 0), string_param(params, 1, 64), string_param(params, 2),
                       string_param(params, 3), string_param(params, 5, 8), string_param(params, 6, 8),
                       string_param(params, 7, 8), json_is_true(json_array_get(params, 8))};
    if (!p.job_id || !p.prev_hash || !p.coinb1 || !p.coinb2 || !p.version || !p.nbits || !p.ntime) {
        applog(LOG_ERR, "Stratum notify: invalid parameters");
        return false;
    }
    // A work record holds 127 characters of job id; a cut one would make
    // every share of the job unknown to the server.
    if (strlen(p.job_id) > STRATUM_MAX_JOB_ID) {
        applog(LOG_ERR, "Stratum notify: invalid parameters (job id longer than %d characters)",
               STRATUM_MAX_JOB_ID);
        return false;
    }
    // Work with an empty job id is no work: the miner threads would wait
    // for a job for as long as the server sent only this one.
    if (!p.job_id[0]) {
        applog(LOG_ERR, "Stratum notify: invalid parameters (empty job id)");
        return false;
    }
    unsigned char **branches;
    int count;
    if (!decode_branches(merkle, &branches, &count))
        return false;
    if (!install_job(sctx, &p, branches, count)) {
        free_branches(branches, count);
        return false;
    }
    return true;
}

static bool on_set_difficulty(stratum_session *sctx, const json_t *params)
{
    double diff = json_number_value(json_array_get(params, 0));
    if (diff == 0)
        return false;
    // Only a positive normal number makes a target; anything else would turn
    // into a target that every hash or no hash meets. The line is handled
    // all the same: it is no reply, and taken for one it would fail the
    // authorization.
    if (!isnormal(diff) || diff < 0) {
        applog(LOG_ERR, "Stratum difficulty %g ignored: not a positive number", diff);
        return true;
    }
    {
        mutex_hold hold(sctx->work_lock);
        sctx->next_difficulty = diff;
    }
    if (opt_debug)
        applog(LOG_DEBUG, "Stratum difficulty set to %g", diff);
    return true;
}

static bool on_reconnect(stratum_session *sctx, const json_t *params)
{
    const char *host = string_param(params, 0);
    const json_t *port_param = json_array_get(params, 1);
    long port = 0;
    if (json_is_string(port_param))
        port = strtol(json_string_value(port_param), nullptr, 10);
    else if (json_is_integer(port_param))
        port = (long)json_integer_value(port_param);
    // A port that is no TCP port would leave the client with a URL that can
    // never connect.
    if (!host || port <= 0 || port > 65535)
        return false;

    size_t len = strlen(host) + 32;
    char *url = (char *)malloc(len);
    if (!url)
        return false;
    snprintf(url, len, "stratum+tcp://%s:%d", host, (int)port);
    free(sctx->url);
    sctx->url = url;
    applog(LOG_NOTICE, "Server requested reconnection to %s", sctx->url);
    stratum_disconnect(sctx);
    return true;
}

// Sends {"id": <id>, "result": <result>, "error": null} on one line; takes
// the reference to result.
static bool send_reply(stratum_session *sctx, json_t *id, json_t *result)
{
    json_t *reply = json_object();
    if (!reply) {
        json_decref(result);
        return false;
    }
    json_object_set(reply, "id", id);
    json_object_set_new(reply, "result", result);
    json_object_set_new(reply, "error", json_null());
    char *line = json_dumps(reply, 0);
    json_decref(reply);
    bool sent = line && stratum_send_line(sctx, line);
    free(line);
    return sent;
}

static bool on_get_version(stratum_session *sctx, json_t *id)
{
    if (!id || json_is_null(id))
        return false;
    return send_reply(sctx, id, json_string("jansson/1.3"));
}

static bool on_show_message(stratum_session *sctx, json_t *id, const json_t *params)
{
    const json_t *text = json_array_get(params, 0);
    if (text)
        applog(LOG_NOTICE, "MESSAGE FROM SERVER: %s", json_is_string(text) ? json_string_value(text) : "(null)");
    if (!id || json_is_null(id))
        return true;
    return send_reply(sctx, id, json_true());
}

// The handling step of a known method name, compared without regard to case.
static bool run_method(stratum_session *sctx, const char *method, json_t *id, const json_t *params)
{
    if (!strcasecmp(method, "mining.notify"))
        return on_notify(sctx, params);
    if (!strcasecmp(method, "mining.set_difficulty"))
        return on_set_difficulty(sctx, params);
    if (!strcasecmp(method, "client.reconnect"))
        return on_reconnect(sctx, params);
    if (!strcasecmp(method, "client.get_version"))
        return on_get_version(sctx, id);
    if (!strcasecmp(method, "client.show_message"))
        return on_show_message(sctx, id, params);
    return false;
}

bool stratum_handle_method(stratum_session *sctx, const char *s)
{
    json_error_t err;
    json_t *val = json_loads(s, 0, &err);
    if (!val) {
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, err.text);
        return false;
    }
    const char *method = json_string_value(json_object_get(val, "method"));
    json_t *id = json_object_get(val, "id");
    const json_t *params = json_object_get(val, "params");
    bool handled = method && run_method(sctx, method, id, params);
    json_decref(val);
    return handled;
}
