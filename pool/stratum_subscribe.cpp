// The two exchanges after every connect: the subscription, which yields the
// session id, extranonce 1 and the extranonce-2 size, and the authorization
// of the configured user. Request ids are fixed; each exchange takes the
// next suitable line as its answer.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <jansson.h>

#include "pool/json_text.h"
#include "pool/lock.h"
#include "pool/log.h"
#include "pool/state.h"
#include "pool/stratum.h"

#define SUBSCRIBE_WITH_SESSION "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"jansson/1.3\", \"%s\"]}"
#define SUBSCRIBE_FRESH "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"jansson/1.3\"]}"
#define SUBSCRIBE_EMPTY "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": []}"
#define AUTHORIZE "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"%s\", \"%s\"]}"

// The format with each text written as JSON string contents; a new text.
static char *request_text(const char *format, const char *a, const char *b = nullptr)
{
    char *ea = json_string_contents(a);
    char *eb = b ? json_string_contents(b) : nullptr;
    char *out = nullptr;
    if (ea && (eb || !b)) {
        size_t len = strlen(format) + strlen(ea) + (eb ? strlen(eb) : 0) + 1;
        out = (char *)malloc(len);
        if (out)
            snprintf(out, len, format, ea, eb);
    }
    free(ea);
    free(eb);
    return out;
}

static char *subscribe_request(stratum_session *sctx, int attempt)
{
    if (attempt == 2)
        return strdup(SUBSCRIBE_EMPTY);
    if (sctx->session_id)
        return request_text(SUBSCRIBE_WITH_SESSION, sctx->session_id);
    return strdup(SUBSCRIBE_FRESH);
}

static void log_call_failure(const json_t *error)
{
    char *text = json_is_object(error) || json_is_array(error) ? json_dumps(error, JSON_INDENT(3)) : nullptr;
    applog(LOG_ERR, "JSON-RPC call failed: %s", text ? text : error ? "(null)" : "(unknown reason)");
    free(text);
}

// The id paired with "mining.notify" in the subscription list, or nullptr.
static const char *find_session_id(const json_t *subscriptions)
{
    for (size_t i = 0; i < json_array_size(subscriptions); i++) {
        const json_t *s = json_array_get(subscriptions, i);
        if (!json_is_array(s))
            break;
        const char *name = json_string_value(json_array_get(s, 0));
        if (name && !strcasecmp(name, "mining.notify"))
            return json_string_value(json_array_get(s, 1));
    }
    return nullptr;
}

static bool same_extranonces(const stratum_session *sctx, const unsigned char *xn1, size_t xn1_size,
                             size_t xn2_size)
{
    return xn2_size == sctx->extranonce2_size && xn1_size == sctx->extranonce1_size &&
           (xn1_size == 0 || memcmp(xn1, sctx->extranonce1, xn1_size) == 0);
}

// Stores the subscription's values in one step under work_lock. A new
// extranonce 1 or extranonce-2 size starts a new extranonce epoch.
static bool store_subscription(stratum_session *sctx, const char *sid, const char *xn1, size_t xn2_size)
{
    char *sid_copy = sid ? strdup(sid) : nullptr;
    size_t xn1_size = strlen(xn1) / 2;
    unsigned char *xn1_bytes = (unsigned char *)calloc(1, xn1_size ? xn1_size : 1);
    if ((sid && !sid_copy) || !xn1_bytes) {
        free(sid_copy);
        free(xn1_bytes);
        return false;
    }
    hex2bin(xn1_bytes, xn1, xn1_size);
    mutex_hold hold(sctx->work_lock);
    if (!same_extranonces(sctx, xn1_bytes, xn1_size, xn2_size))
        sctx->extranonce_epoch++;
    free(sctx->session_id);
    sctx->session_id = sid_copy;
    free(sctx->extranonce1);
    sctx->extranonce1 = xn1_bytes;
    sctx->extranonce1_size = xn1_size;
    sctx->next_difficulty = 1.0;
    sctx->extranonce2_size = xn2_size;
    return true;
}

bool stratum_take_subscribe_reply(stratum_session *sctx, const char *line, int attempt)
{
    json_error_t err;
    json_t *val = json_loads(line, 0, &err);
    if (!val) {
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, err.text);
        return false;
    }
    bool ok = false;
    const json_t *result = json_object_get(val, "result");
    const json_t *error = json_object_get(val, "error");
    if (!result || json_is_null(result) || (error && !json_is_null(error))) {
        if (opt_debug || attempt == 2)
            log_call_failure(error);
    } else {
        const char *sid = find_session_id(json_array_get(result, 0));
        if (!sid && opt_debug)
            applog(LOG_DEBUG, "Failed to get Stratum session id");
        const char *xn1 = json_string_value(json_array_get(result, 1));
        const json_t *size = json_array_get(result, 2);
        json_int_t xn2_size = json_is_integer(size) ? json_integer_value(size) : 0;
        if (!xn1) {
            applog(LOG_ERR, "Failed to get extranonce1");
        } else if (xn2_size == 0) {
            applog(LOG_ERR, "Failed to get extranonce2_size");
        } else if (xn2_size < 1 || xn2_size > STRATUM_MAX_EXTRANONCE2) {
            // A work record holds 32 bytes of extranonce 2.
            applog(LOG_ERR, "Stratum extranonce2_size %lld not supported (1 to %d bytes)", (long long)xn2_size,
                   STRATUM_MAX_EXTRANONCE2);
        } else if (store_subscription(sctx, sid, xn1, (size_t)xn2_size)) {
            if (opt_debug && sid)
                applog(LOG_DEBUG, "Stratum session id: %s", sid);
            ok = true;
        }
    }
    json_decref(val);
    return ok;
}

// A line whose "method" member is a string is a request or notification of
// the server, never the reply to one of ours, whether it is handled or not.
static bool is_server_method(const char *line)
{
    json_t *val = json_loads(line, 0, nullptr);
    bool method = json_is_string(json_object_get(val, "method"));
    json_decref(val);
    return method;
}

// The next line that may be the reply to our request, or nullptr when a
// read fails. Server methods before it are carried out as at any other time.
static char *read_reply_line(stratum_session *sctx)
{
    for (;;) {
        char *line = stratum_recv_line(sctx);
        if (!line || !is_server_method(line))
            return line;
        stratum_handle_method(sctx, line);
        free(line);
    }
}

bool stratum_subscribe(stratum_session *sctx)
{
    for (int attempt = 1; attempt <= 2; attempt++) {
        char *request = subscribe_request(sctx, attempt);
        bool sent = request && stratum_send_line(sctx, request);
        free(request);
        if (!sent)
            return false;
        // Only new data ends this wait, not what the buffer already holds.
        if (!socket_full(sctx->conn_socket, STRATUM_SUBSCRIBE_WAIT)) {
            applog(LOG_ERR, "stratum_subscribe timed out");
            return false;
        }
        char *line = read_reply_line(sctx);
        if (!line)
            return false;
        bool ok = stratum_take_subscribe_reply(sctx, line, attempt);
        free(line);
        if (ok)
            return true;
    }
    return false;
}

bool stratum_authorize(stratum_session *sctx, const char *user, const char *pass)
{
    char *request = request_text(AUTHORIZE, user, pass);
    bool sent = request && stratum_send_line(sctx, request);
    free(request);
    if (!sent)
        return false;

    char *line = read_reply_line(sctx);
    if (!line)
        return false;
    json_error_t err;
    json_t *val = json_loads(line, 0, &err);
    free(line);
    if (!val) {
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, err.text);
        return false;
    }
    const json_t *result = json_object_get(val, "result");
    const json_t *error = json_object_get(val, "error");
    bool ok = result && !json_is_false(result) && (!error || json_is_null(error));
    if (!ok)
        applog(LOG_ERR, "Stratum authentication failed");
    json_decref(val);
    return ok;
}
