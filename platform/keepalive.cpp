#include "platform/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Linux takes the two times in whole seconds; round up so that a short
// positive time never becomes 0, which the system refuses.
static int ms_to_seconds(uint32_t ms)
{
    uint32_t s = ms / 1000 + (ms % 1000 != 0);
    return s == 0 ? 1 : (int)s;
}

int socket_keepalive_vals(int sock, uint32_t onoff, uint32_t idle_ms, uint32_t interval_ms)
{
    int on = onoff != 0;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        return -1;
    if (!on)
        return 0;
    int idle = ms_to_seconds(idle_ms);
    int interval = ms_to_seconds(interval_ms);
    if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0)
        return -1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
        return -1;
    return 0;
}
