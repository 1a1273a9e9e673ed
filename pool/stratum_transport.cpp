// The Stratum connection: opened by libcurl in connect-only mode (name
// resolution, SOCKS proxies, the connect time-out and keep-alive come from
// it), then read and written with plain socket calls, one line at a time.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/socket_io.h"
#include "pool/json_rpc.h"
#include "pool/lock.h"
#include "pool/log.h"
#include "pool/state.h"
#include "pool/stratum.h"

int stratum_line_wait = STRATUM_LINE_WAIT;

// Under socket_lock: close the connection and forget its socket, whose
// number the system may hand out again at once.
static void close_connection(stratum_session *sctx)
{
    if (sctx->conn)
        curl_easy_cleanup(sctx->conn);
    sctx->conn = nullptr;
    sctx->conn_socket = CURL_SOCKET_BAD;
    sctx->ready = false;
    if (sctx->recv_buf)
        sctx->recv_buf[0] = '\0';
}

bool stratum_proxy_for(const char **proxy, long *type)
{
    *type = -1;
    if (opt_proxy && opt_proxy_type != CURLPROXY_HTTP) {
        *proxy = opt_proxy;
        *type = opt_proxy_type;
        return true;
    }
    if (!getenv("http_proxy"))
        return false;
    // An "http_proxy" setting never reaches the Stratum connection; the
    // empty text tells libcurl to use no proxy at all.
    const char *all = getenv("all_proxy");
    if (!all)
        all = getenv("ALL_PROXY");
    *proxy = all ? all : "";
    return true;
}

#define SET_OPTION(opt, value)                                \
    do {                                                      \
        if (rc == CURLE_OK)                                   \
            rc = curl_easy_setopt(sctx->conn, opt, value);    \
    } while (0)

static CURLcode set_connect_options(stratum_session *sctx)
{
    CURLcode rc = CURLE_OK;
    if (opt_protocol)
        SET_OPTION(CURLOPT_VERBOSE, 1L);
    SET_OPTION(CURLOPT_URL, sctx->conn_url);
    SET_OPTION(CURLOPT_FRESH_CONNECT, 1L);
    SET_OPTION(CURLOPT_CONNECTTIMEOUT, (long)STRATUM_CONNECT_TIMEOUT);
    SET_OPTION(CURLOPT_ERRORBUFFER, sctx->conn_error);
    SET_OPTION(CURLOPT_NOSIGNAL, 1L);
    SET_OPTION(CURLOPT_TCP_NODELAY, 1L);
    const char *proxy;
    long type;
    if (stratum_proxy_for(&proxy, &type)) {
        SET_OPTION(CURLOPT_PROXY, proxy);
        if (type >= 0)
            SET_OPTION(CURLOPT_PROXYTYPE, type);
    }
    // An HTTP proxy, whether set here or found by libcurl in "all_proxy",
    // must tunnel, or connect-only mode would leave us talking Stratum to
    // the proxy itself; SOCKS proxies ignore this.
    SET_OPTION(CURLOPT_HTTPPROXYTUNNEL, 1L);
    SET_OPTION(CURLOPT_SOCKOPTFUNCTION, sockopt_keepalive_cb);
    SET_OPTION(CURLOPT_OPENSOCKETFUNCTION, opensocket_grab_cb);
    SET_OPTION(CURLOPT_OPENSOCKETDATA, sctx);
    SET_OPTION(CURLOPT_CONNECT_ONLY, 1L);
    return rc;
}

#undef SET_OPTION

static bool replace_text(char **slot, const char *value)
{
    char *copy = strdup(value);
    if (!copy)
        return false;
    free(*slot);
    *slot = copy;
    return true;
}

static bool set_urls(stratum_session *sctx, const char *url)
{
    if (url != sctx->url && !replace_text(&sctx->url, url))
        return false;
    const char *rest = strstr(sctx->url, "://");
    if (!rest)
        return false;
    size_t len = strlen(rest) + 5;
    char *conn_url = (char *)malloc(len);
    if (!conn_url)
        return false;
    snprintf(conn_url, len, "http%s", rest);
    free(sctx->conn_url);
    sctx->conn_url = conn_url;
    return true;
}

bool stratum_connect(stratum_session *sctx, const char *url)
{
    {
        mutex_hold hold(sctx->socket_lock);
        close_connection(sctx);
        sctx->conn = curl_easy_init();
        if (!sctx->conn) {
            applog(LOG_ERR, "CURL initialization failed");
            return false;
        }
        if (!sctx->recv_buf) {
            sctx->recv_buf = (char *)calloc(1, STRATUM_BUFFER_STEP);
            if (!sctx->recv_buf) {
                close_connection(sctx);
                return false;
            }
            sctx->recv_size = STRATUM_BUFFER_STEP;
        }
        sctx->recv_buf[0] = '\0';
    }

    sctx->conn_error[0] = '\0';
    CURLcode rc = set_urls(sctx, url) ? set_connect_options(sctx) : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK)
        rc = curl_easy_perform(sctx->conn);
    if (rc == CURLE_OK) {
        // With several addresses libcurl may open more than one socket; the
        // one it kept is the connection.
        curl_socket_t active = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(sctx->conn, CURLINFO_ACTIVESOCKET, &active) == CURLE_OK &&
            active != CURL_SOCKET_BAD) {
            mutex_hold hold(sctx->socket_lock);
            sctx->conn_socket = active;
        }
        return true;
    }
    applog(LOG_ERR, "Stratum connection failed: %s",
           sctx->conn_error[0] ? sctx->conn_error : curl_easy_strerror(rc));
    mutex_hold hold(sctx->socket_lock);
    close_connection(sctx);
    return false;
}

void stratum_disconnect(stratum_session *sctx)
{
    mutex_hold hold(sctx->socket_lock);
    if (sctx->conn)
        close_connection(sctx);
}

curl_socket_t opensocket_grab_cb(void *clientp, curlsocktype, struct curl_sockaddr *addr)
{
    stratum_session *sctx = (stratum_session *)clientp;
    int fd = socket_open(addr->family, addr->socktype, addr->protocol);
    curl_socket_t sock = fd == SOCKET_INVALID ? CURL_SOCKET_BAD : fd;
    mutex_hold hold(sctx->socket_lock);
    sctx->conn_socket = sock;
    return sock;
}

bool send_line(curl_socket_t sock, const char *s)
{
    size_t len = strlen(s);
    char *line = (char *)malloc(len + 1);
    if (!line)
        return false;
    memcpy(line, s, len);
    line[len] = '\n';
    size_t sent = 0;
    bool ok = true;
    while (ok && sent < len + 1) {
        if (!socket_writable_now(sock)) {
            ok = false;
            break;
        }
        ssize_t n = socket_send(sock, line + sent, len + 1 - sent);
        if (n >= 0)
            sent += (size_t)n;
        else
            ok = socket_would_block(socket_last_error());
    }
    free(line);
    return ok;
}

bool stratum_send_line(stratum_session *sctx, const char *s)
{
    if (opt_protocol)
        applog(LOG_DEBUG, "> %s", s);
    mutex_hold hold(sctx->socket_lock);
    return sctx->conn && send_line(sctx->conn_socket, s);
}

share_send stratum_send_share_line(stratum_session *sctx, const char *s, uint64_t extranonce_key)
{
    if (opt_protocol)
        applog(LOG_DEBUG, "> %s", s);
    mutex_hold hold(sctx->socket_lock);
    if (!sctx->conn || !sctx->ready)
        return SHARE_NOT_SENT;
    if (sctx->ready_key != extranonce_key)
        return SHARE_OTHER_SESSION;
    return send_line(sctx->conn_socket, s) ? SHARE_SENT : SHARE_NOT_SENT;
}

void stratum_mark_ready(stratum_session *sctx, uint64_t extranonce_key)
{
    mutex_hold hold(sctx->socket_lock);
    sctx->ready = sctx->conn != nullptr;
    sctx->ready_key = extranonce_key;
}

bool socket_full(curl_socket_t sock, int timeout)
{
    return socket_wait_readable(sock, timeout);
}

bool stratum_socket_full(stratum_session *sctx, int timeout)
{
    if (sctx->recv_buf && sctx->recv_buf[0])
        return true;
    return socket_full(sctx->conn_socket, timeout);
}

// The most the receive buffer needs: the longest line, and the rest of the
// chunk that ends it.
static const size_t recv_buf_limit = STRATUM_MAX_LINE + 2 * STRATUM_BUFFER_STEP;

// Appends a received chunk's text (up to its first NUL) to the buffer's
// text of *len bytes, growing the buffer in whole steps. Only the new text is
// looked at, so a long line costs time in proportion to its length; true in
// *newline when the chunk brought a newline. The buffer holds no newline
// before the chunk, so all of its text is the line being read: false when
// that line has grown past STRATUM_MAX_LINE bytes without its newline.
static bool append_chunk(stratum_session *sctx, size_t *len, const char *chunk, bool *newline)
{
    size_t add = strlen(chunk);
    const char *end = (const char *)memchr(chunk, '\n', add);
    if (*len + (size_t)(end ? end - chunk : add) > STRATUM_MAX_LINE)
        return false;
    size_t sum = *len + add + 1;
    if (sum >= sctx->recv_size) {
        // At least double (up to the limit): where realloc copies the whole
        // block every time, as under AddressSanitizer, growth by one step
        // would cost time in the square of the line's length.
        size_t size = sum / STRATUM_BUFFER_STEP * STRATUM_BUFFER_STEP + STRATUM_BUFFER_STEP;
        size_t doubled = sctx->recv_size * 2 < recv_buf_limit ? sctx->recv_size * 2 : recv_buf_limit;
        if (size < doubled)
            size = doubled;
        char *grown = (char *)realloc(sctx->recv_buf, size);
        if (!grown)
            return false;
        sctx->recv_buf = grown;
        sctx->recv_size = size;
    }
    memcpy(sctx->recv_buf + *len, chunk, add + 1);
    *len += add;
    *newline = end != nullptr;
    return true;
}

// Reads until a newline arrives (true in *newline), or until the line wait
// has passed while bytes keep coming; *len follows the buffer's text length.
// False, with the reason logged, when nothing arrives, the server closes or a
// receive fails.
static bool receive_until_newline(stratum_session *sctx, size_t *len, bool *newline)
{
    time_t start = time(nullptr);
    curl_socket_t sock = sctx->conn_socket;
    if (!socket_full(sock, stratum_line_wait)) {
        applog(LOG_ERR, "stratum_recv_line timed out");
        return false;
    }
    *newline = false;
    for (;;) {
        char chunk[STRATUM_BUFFER_STEP] = {};
        ssize_t n = socket_recv(sock, chunk, STRATUM_RECV_CHUNK);
        bool ok = n > 0 ? append_chunk(sctx, len, chunk, newline)
                        : n < 0 && socket_would_block(socket_last_error()) && socket_full(sock, STRATUM_GAP_WAIT);
        if (!ok) {
            applog(LOG_ERR, "stratum_recv_line failed");
            return false;
        }
        if (*newline || time(nullptr) - start >= stratum_line_wait)
            return true;
    }
}

// The first newline in the buffer's text of *len bytes, or nullptr. Empty
// lines in front of a line whose newline has not arrived yet are dropped
// first, so that the line is read on instead of being cut in two there.
static char *find_line_end(char *buf, size_t *len)
{
    size_t skip = strspn(buf, "\n");
    char *newline = (char *)memchr(buf + skip, '\n', *len - skip);
    if (skip && skip < *len && !newline) {
        *len -= skip;
        memmove(buf, buf + skip, *len + 1);
        return nullptr;
    }
    return skip ? buf : newline;
}

char *stratum_recv_line(stratum_session *sctx)
{
    if (!sctx->recv_buf)
        return nullptr;
    size_t len = strlen(sctx->recv_buf);
    while (!find_line_end(sctx->recv_buf, &len)) {
        bool newline;
        if (!receive_until_newline(sctx, &len, &newline))
            return nullptr;
        if (!newline)
            break;  // the line wait is over: what came is the line
    }

    char *buf = sctx->recv_buf;
    char *line = buf + strspn(buf, "\n");
    if (!*line) {
        applog(LOG_ERR, "stratum_recv_line failed to parse a newline-terminated string");
        return nullptr;
    }
    size_t rest_len = len - (size_t)(line - buf);
    char *end = (char *)memchr(line, '\n', rest_len);
    size_t line_len = end ? (size_t)(end - line) : rest_len;
    char *copy = strndup(line, line_len);
    if (!copy)
        return nullptr;
    char *rest = end ? end + 1 : line + line_len;
    memmove(buf, rest, len - (size_t)(rest - buf) + 1);
    if (opt_protocol)
        applog(LOG_DEBUG, "< %s", copy);
    return copy;
}
