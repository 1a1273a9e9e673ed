#include "platform/socket_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

int socket_open(int family, int type, int protocol)
{
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? SOCKET_INVALID : fd;
}

// The events that poll reports for one socket within the time-out (0 on
// time-out), or -1. An interrupted poll is started again; the Windows calls
// this stands in for are not interrupted by signals.
static int poll_events(int sock, short events, int timeout_ms)
{
    if (sock < 0)
        return -1;
    struct pollfd p = {sock, events, 0};
    int rc;
    do
        rc = poll(&p, 1, timeout_ms);
    while (rc < 0 && errno == EINTR);
    return rc <= 0 ? rc : p.revents;
}

bool socket_wait_readable(int sock, int seconds)
{
    // End of stream and errors count as readable: the receive reports them.
    int ev = poll_events(sock, POLLIN, seconds < 0 ? 0 : seconds * 1000);
    return ev > 0;
}

bool socket_writable_now(int sock)
{
    int ev = poll_events(sock, POLLOUT, 0);
    return ev > 0 && (ev & POLLOUT) && !(ev & (POLLERR | POLLHUP | POLLNVAL));
}

ssize_t socket_send(int sock, const void *buf, size_t len)
{
    ssize_t n;
    do
        n = send(sock, buf, len, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t socket_recv(int sock, void *buf, size_t len)
{
    ssize_t n;
    do
        n = recv(sock, buf, len, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

int socket_last_error()
{
    return errno;
}

bool socket_would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}
