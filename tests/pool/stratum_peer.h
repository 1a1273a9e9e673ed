#pragma once
// A Stratum session whose connection is one end of a local socket pair: the
// test plays the server on the other end, byte by byte, without libcurl.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "pool/stratum.h"

// Frees what the protocol steps allocated in a session.
inline void release_session(stratum_session *s)
{
    stratum_disconnect(s);
    free(s->url);
    free(s->conn_url);
    free(s->recv_buf);
    free(s->session_id);
    free(s->extranonce1);
    free(s->job.job_id);
    free(s->job.coinbase);
    for (int i = 0; i < s->job.merkle_count; i++)
        free(s->job.merkle_branches[i]);
    free(s->job.merkle_branches);
}

struct session_peer {
    stratum_session s;
    int client = -1;  // the session's end
    int server = -1;  // the test's end

    session_peer()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        client = fds[0];
        server = fds[1];
        // libcurl leaves its sockets non-blocking; so does this one.
        fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
        s.conn = curl_easy_init();
        s.conn_socket = client;
        s.recv_buf = (char *)calloc(1, STRATUM_BUFFER_STEP);
        s.recv_size = STRATUM_BUFFER_STEP;
    }
    ~session_peer()
    {
        release_session(&s);
        close_server();
        if (client >= 0)
            close(client);
    }
    session_peer(const session_peer &) = delete;
    session_peer &operator=(const session_peer &) = delete;

    bool ok() const { return client >= 0 && s.conn && s.recv_buf; }

    void send(const std::string &bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(server, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return;
            at += (size_t)n;
        }
    }

    void close_server()
    {
        if (server >= 0)
            close(server);
        server = -1;
    }

    // The next line the session sent, without its newline; "" when none
    // arrives within `seconds`.
    std::string take_line(double seconds = 5)
    {
        for (;;) {
            size_t nl = sent_.find('\n');
            if (nl != std::string::npos) {
                std::string line = sent_.substr(0, nl);
                sent_.erase(0, nl + 1);
                return line;
            }
            struct pollfd p = {server, POLLIN, 0};
            if (poll(&p, 1, (int)(seconds * 1000)) != 1)
                return "";
            char buf[4096];
            ssize_t n = read(server, buf, sizeof buf);
            if (n <= 0)
                return "";
            sent_.append(buf, (size_t)n);
        }
    }

    // Bytes sent and not yet taken as lines.
    const std::string &pending() const { return sent_; }

private:
    std::string sent_;
};

inline double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
