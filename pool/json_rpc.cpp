#include "pool/json_rpc.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/keepalive.h"
#include "pool/log.h"
#include "pool/queue.h"
#include "pool/state.h"

size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *user_data)
{
    reply_body *db = (reply_body *)user_data;
    size_t n = size * nmemb;
    if (n > JSON_RPC_MAX_BODY - db->len)
        return 0;
    uint64_t need = db->len + n + 1;
    if (need > db->cap) {
        uint64_t cap = db->cap ? db->cap : 4096;
        while (cap < need)
            cap *= 2;
        char *grown = (char *)realloc(db->buf, cap);
        if (!grown)
            return 0;
        db->buf = grown;
        db->cap = cap;
    }
    memcpy(db->buf + db->len, ptr, n);
    db->len += n;
    db->buf[db->len] = '\0';
    return n;
}

size_t upload_data_cb(void *ptr, size_t size, size_t nmemb, void *user_data)
{
    request_body *ub = (request_body *)user_data;
    uint64_t left = ub->pos < ub->len ? ub->len - ub->pos : 0;
    size_t n = size * nmemb;
    if (n > left)
        n = (size_t)left;
    if (n) {
        memcpy(ptr, ub->buf + ub->pos, n);
        ub->pos += n;
    }
    return n;
}

int seek_data_cb(void *user_data, curl_off_t offset, int origin)
{
    request_body *ub = (request_body *)user_data;
    curl_off_t base;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = (curl_off_t)ub->pos;
        break;
    case SEEK_END:
        base = (curl_off_t)ub->len;
        break;
    default:
        return CURL_SEEKFUNC_FAIL;
    }
    // A position outside the text would make the next read run off its end.
    if (offset < -base || offset > (curl_off_t)ub->len - base)
        return CURL_SEEKFUNC_FAIL;
    ub->pos = (uint64_t)(base + offset);
    return CURL_SEEKFUNC_OK;
}

static char **header_slot(reply_headers *hi, const char *name, size_t len)
{
    static constexpr struct {
        const char *name;
        char *reply_headers::*field;
    } wanted[] = {
        {"X-Long-Polling", &reply_headers::lp_path},
        {"X-Reject-Reason", &reply_headers::reason},
        {"X-Stratum", &reply_headers::stratum_url},
    };
    for (const auto &w : wanted)
        if (len == strlen(w.name) && strncasecmp(name, w.name, len) == 0)
            return &(hi->*w.field);
    return nullptr;
}

size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *user_data)
{
    reply_headers *hi = (reply_headers *)user_data;
    const size_t n = size * nmemb;
    const char *line = (const char *)ptr;
    const char *colon = (const char *)memchr(line, ':', n);
    if (!colon || colon == line || colon == line + n - 1)
        return n;

    const char *value = colon + 1;
    // The value ends at the line end, or at a NUL, which a text cannot hold.
    const char *end = (const char *)memchr(value, '\0', (size_t)(line + n - value));
    if (!end)
        end = line + n;
    while (value < end && isspace((unsigned char)*value))
        value++;
    while (end > value && isspace((unsigned char)end[-1]))
        end--;
    char **slot = header_slot(hi, line, (size_t)(colon - line));
    if (!slot || value == end)
        return n;

    char *copy = strndup(value, (size_t)(end - value));
    if (!copy)
        return n;
    free(*slot);
    *slot = copy;
    return n;
}

int sockopt_keepalive_cb(void *, curl_socket_t fd, curlsocktype)
{
    return socket_keepalive_vals(fd, 1, 50000, 50000) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

#define SET_OPTION(opt, value)                            \
    do {                                                  \
        if (rc == CURLE_OK)                               \
            rc = curl_easy_setopt(curl, opt, value);      \
    } while (0)

static CURLcode set_call_options(CURL *curl, const char *url, const char *userpass, bool longpoll,
                                 request_body *ub, reply_body *db, reply_headers *hi, char *errbuf)
{
    CURLcode rc = CURLE_OK;
    if (opt_protocol)
        SET_OPTION(CURLOPT_VERBOSE, 1L);
    SET_OPTION(CURLOPT_URL, url);
    if (opt_cert)
        SET_OPTION(CURLOPT_CAINFO, opt_cert);
    SET_OPTION(CURLOPT_ACCEPT_ENCODING, "");
    SET_OPTION(CURLOPT_FAILONERROR, 1L);
    SET_OPTION(CURLOPT_NOSIGNAL, 1L);
    SET_OPTION(CURLOPT_TCP_NODELAY, 1L);
    SET_OPTION(CURLOPT_WRITEFUNCTION, all_data_cb);
    SET_OPTION(CURLOPT_WRITEDATA, db);
    SET_OPTION(CURLOPT_READFUNCTION, upload_data_cb);
    SET_OPTION(CURLOPT_READDATA, ub);
    SET_OPTION(CURLOPT_SEEKFUNCTION, seek_data_cb);
    SET_OPTION(CURLOPT_SEEKDATA, ub);
    SET_OPTION(CURLOPT_ERRORBUFFER, errbuf);
    SET_OPTION(CURLOPT_FOLLOWLOCATION, 1L);
    // A redirected call is still a POST with its body; by default libcurl
    // would send a bodiless GET after 301, 302 and 303.
    SET_OPTION(CURLOPT_POSTREDIR, (long)CURL_REDIR_POST_ALL);
    SET_OPTION(CURLOPT_TIMEOUT, longpoll ? (long)opt_timeout : (long)JSON_RPC_TIMEOUT);
    SET_OPTION(CURLOPT_HEADERFUNCTION, resp_hdr_cb);
    SET_OPTION(CURLOPT_HEADERDATA, hi);
    if (opt_proxy) {
        SET_OPTION(CURLOPT_PROXY, opt_proxy);
        SET_OPTION(CURLOPT_PROXYTYPE, (long)opt_proxy_type);
    }
    if (userpass) {
        SET_OPTION(CURLOPT_USERPWD, userpass);
        SET_OPTION(CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
    }
    if (longpoll)
        SET_OPTION(CURLOPT_SOCKOPTFUNCTION, sockopt_keepalive_cb);
    SET_OPTION(CURLOPT_POST, 1L);
    // The body length is known: send it as one Content-Length body rather
    // than in chunks.
    SET_OPTION(CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)ub->len);
    // The URL and any redirect may come from the server (a long-poll path
    // that is a whole URL): only HTTP and HTTPS are followed.
    SET_OPTION(CURLOPT_PROTOCOLS_STR, "http,https");
    SET_OPTION(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return rc;
}

#undef SET_OPTION

// The last two entries have no value: libcurl then sends no Accept and no
// Expect header of its own.
static curl_slist *request_headers(uint64_t len)
{
    char content_length[64];
    snprintf(content_length, sizeof content_length, "Content-Length: %lu", (unsigned long)len);
    const char *lines[] = {
        "Content-Type: application/json", content_length, "User-Agent: jansson/1.3",
        "X-Mining-Extensions: midstate", "Accept:", "Expect:",
    };
    curl_slist *list = nullptr;
    for (const char *line : lines) {
        curl_slist *longer = curl_slist_append(list, line);
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return list;
}

// Switches to Stratum or long polling named by the reply headers. A text
// that is handed to a thread is taken out of `hi`. Nothing is pushed to a
// thread that was not started.
static void act_on_headers(reply_headers *hi, bool lp_allowed)
{
    // The switch happens once: the Stratum thread takes one URL.
    if (want_stratum && stratum_thr_id >= 0 && hi->stratum_url &&
        strncasecmp(hi->stratum_url, "stratum+tcp://", 14) == 0 && !have_stratum.exchange(true)) {
        if (tq_push(thr_info[stratum_thr_id].queue, hi->stratum_url))
            hi->stratum_url = nullptr;
    }
    if (lp_allowed && hi->lp_path && !have_stratum && longpoll_thr_id >= 0) {
        have_longpoll = true;
        if (tq_push(thr_info[longpoll_thr_id].queue, hi->lp_path))
            hi->lp_path = nullptr;
        else
            have_longpoll = false;  // nobody polls: the miners must go on fetching
    }
}

static bool is_rpc_success(json_t *val)
{
    json_t *result = json_object_get(val, "result");
    json_t *error = json_object_get(val, "error");
    if (result && !json_is_null(result) && (!error || json_is_null(error)))
        return true;

    char *text = nullptr;
    if (json_is_object(error) || json_is_array(error))
        text = json_dumps(error, JSON_INDENT(3));
    applog(LOG_ERR, "JSON-RPC call failed: %s", text ? text : error ? "(null)" : "(unknown reason)");
    free(text);
    return false;
}

static json_t *decode_reply(const reply_body *db, const char *reject_reason, json_t **refusal)
{
    if (db->len == 0) {
        applog(LOG_ERR, "Empty data received in json_rpc_call.");
        return nullptr;
    }
    json_error_t err;
    json_t *val = json_loads(db->buf, 0, &err);
    if (!val) {
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, err.text);
        return nullptr;
    }
    if (opt_protocol) {
        char *text = json_dumps(val, JSON_INDENT(3));
        applog(LOG_DEBUG, "JSON protocol response:\n%s", text ? text : "(null)");
        free(text);
    }
    if (!is_rpc_success(val)) {
        const json_t *error = json_object_get(val, "error");
        if (refusal && error && !json_is_null(error))
            *refusal = val;
        else
            json_decref(val);
        return nullptr;
    }
    if (reject_reason) {
        json_t *reason = json_string(reject_reason);  // nullptr unless valid UTF-8
        if (reason)
            json_object_set_new(val, "reject-reason", reason);
    }
    return val;
}

json_t *json_rpc_decode_reply(const char *body, size_t len, const char *reject_reason, json_t **refusal)
{
    reply_body db = {(char *)body, len, len};
    return decode_reply(&db, reject_reason, refusal);
}

json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass, const char *request,
                      bool longpoll_scan, bool longpoll, int *curl_err, json_t **refusal)
{
    const bool lp_allowed = longpoll_scan && !have_longpoll;
    request_body ub = {request, strlen(request), 0};
    reply_body db = {};
    reply_headers hi = {};
    char errbuf[CURL_ERROR_SIZE] = "";
    json_t *val = nullptr;

    CURLcode rc = set_call_options(curl, url, userpass, longpoll, &ub, &db, &hi, errbuf);
    if (opt_protocol)
        applog(LOG_DEBUG, "JSON protocol request:\n%s\n", request);
    curl_slist *headers = request_headers(ub.len);
    if (rc == CURLE_OK && !headers)
        rc = CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (rc == CURLE_OK)
        rc = curl_easy_perform(curl);
    if (curl_err)
        *curl_err = (int)rc;

    if (rc != CURLE_OK) {
        if (!(longpoll && rc == CURLE_OPERATION_TIMEDOUT))
            applog(LOG_ERR, "HTTP request failed: %s", errbuf[0] ? errbuf : curl_easy_strerror(rc));
    } else {
        act_on_headers(&hi, lp_allowed);
        val = decode_reply(&db, hi.reason, refusal);
    }

    free(db.buf);
    free(hi.lp_path);
    free(hi.reason);
    free(hi.stratum_url);
    curl_slist_free_all(headers);
    curl_easy_reset(curl);
    return val;
}
