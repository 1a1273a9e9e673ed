#pragma once
// The Stratum client's session and protocol steps: the connection and its
// line transport, the subscription and authorization, and the server
// methods. Only the Stratum thread connects, disconnects and reads; the
// work-I/O thread also sends ("mining.submit"), always through
// stratum_send_share_line, which refuses shares until the connection is
// ready.
//
// Locks: socket_lock covers replacing and closing the connection handle,
// emptying the receive buffer, storing the socket, the ready flag and each
// whole line sent; it is never held together with work_lock or g_work_lock,
// and only the log lock is taken inside it. work_lock covers the
// subscription values, the next difficulty and the current job; it is taken
// after g_work_lock.

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <curl/curl.h>

enum {
    STRATUM_BUFFER_STEP = 2048,  // first size of recv_buf and its growth step
    STRATUM_RECV_CHUNK = 2044,   // most bytes asked of one receive
    // Most bytes of one line before its newline; a longer line fails the
    // read, so a server cannot make the buffer grow without end.
    STRATUM_MAX_LINE = 64 << 20,
    STRATUM_CONNECT_TIMEOUT = 30,
    STRATUM_LINE_WAIT = 60,      // first wait, and the limit on one stratum_recv_line
    STRATUM_GAP_WAIT = 1,        // wait after a receive that would block
    STRATUM_SUBSCRIBE_WAIT = 30,
    STRATUM_MAX_EXTRANONCE2 = 32,  // bytes a work record holds
    STRATUM_MAX_JOB_ID = 127,      // characters a work record holds
};

struct stratum_job_state {
    char *job_id{};  // nullptr until the first notification
    unsigned char prev_hash[32] = {};
    size_t coinbase_size{};
    unsigned char *coinbase{};  // coinb1, extranonce 1, extranonce 2, coinb2
    size_t extranonce2_pos{};
    size_t extranonce2_size{};  // bytes of extranonce 2 in coinbase
    int merkle_count{};
    unsigned char **merkle_branches{};  // merkle_count blocks of 32 bytes
    unsigned char version[4] = {};
    unsigned char nbits[4] = {};
    unsigned char ntime[4] = {};
    bool clean{};
    double difficulty{};
    // The extranonce epoch the job was notified under. Its coinbase holds
    // that epoch's extranonce 1 and extranonce-2 size, so work is built from
    // it only while the epoch is current.
    uint64_t extranonce_epoch{};
};

struct stratum_session {
    char *url{};  // "stratum+tcp://host:port"
    CURL *conn{};  // nullptr: disconnected
    char *conn_url{};  // "http://host:port" for the HTTP library
    char conn_error[CURL_ERROR_SIZE] = {};
    curl_socket_t conn_socket = CURL_SOCKET_BAD;
    size_t recv_size{};
    char *recv_buf{};  // always NUL-terminated
    // The connection is subscribed and authorized: only then may a share go
    // out on it, and only a share built for its subscription's extranonces
    // (ready_key). Under socket_lock; every close clears ready.
    bool ready{};
    uint64_t ready_key{};
    pthread_mutex_t socket_lock = PTHREAD_MUTEX_INITIALIZER;

    double next_difficulty{};
    char *session_id{};
    size_t extranonce1_size{};
    unsigned char *extranonce1{};
    size_t extranonce2_size{};
    // Counts the subscriptions that brought another extranonce 1 or
    // extranonce-2 size than the one before. A resumed session keeps its
    // epoch, and with it the jobs and extranonce-2 sequences it had.
    uint64_t extranonce_epoch{};
    stratum_job_state job;
    pthread_mutex_t work_lock = PTHREAD_MUTEX_INITIALIZER;
};

extern stratum_session stratum;

// Connection and line transport.
bool stratum_connect(stratum_session *sctx, const char *url);
void stratum_disconnect(stratum_session *sctx);
curl_socket_t opensocket_grab_cb(void *clientp, curlsocktype purpose, struct curl_sockaddr *addr);
bool send_line(curl_socket_t sock, const char *s);
bool stratum_send_line(stratum_session *sctx, const char *s);
// What became of a share line.
enum share_send {
    SHARE_SENT,
    SHARE_NOT_SENT,       // no ready connection, or the send failed: try again later
    SHARE_OTHER_SESSION,  // the ready connection's extranonces are not the share's
};
// A share line ("mining.submit"): sent like stratum_send_line, but only on a
// ready connection, so that no reply to it can be taken for the answer to
// the subscription or authorization, and only when the connection's
// subscription has the extranonces the share's coinbase was built with
// (extranonce_key): on another one its coinbase does not exist.
share_send stratum_send_share_line(stratum_session *sctx, const char *s, uint64_t extranonce_key);
// Marks the open connection ready, once subscription and authorization have
// succeeded on it, with the key of its subscription's extranonces.
void stratum_mark_ready(stratum_session *sctx, uint64_t extranonce_key);
bool socket_full(curl_socket_t sock, int timeout);
bool stratum_socket_full(stratum_session *sctx, int timeout);
char *stratum_recv_line(stratum_session *sctx);

// Subscription and authorization, right after every connect.
bool stratum_subscribe(stratum_session *sctx);
bool stratum_authorize(stratum_session *sctx, const char *user, const char *pass);
// One line taken as the reply to subscription attempt 1 or 2: true when it
// was accepted and its values stored.
bool stratum_take_subscribe_reply(stratum_session *sctx, const char *line, int attempt);

// Carries out a server method; false when the line is none that it carries
// out (the Stratum thread then takes it as a reply).
bool stratum_handle_method(stratum_session *sctx, const char *s);

// The proxy the connection uses: false when no proxy option is set at all,
// which leaves libcurl to read "all_proxy" and "ALL_PROXY" itself; else the
// proxy text (empty: none) and its type, -1 when none is set. In every case
// libcurl also applies "no_proxy", and an HTTP proxy is asked to tunnel.
bool stratum_proxy_for(const char **proxy, long *type);

// Seconds of the line wait; tests shorten it.
extern int stratum_line_wait;
