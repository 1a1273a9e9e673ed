#pragma once
// TCP keep-alive with the three values of a SIO_KEEPALIVE_VALS request:
// switch, idle time before the first probe and interval between probes,
// both in milliseconds.

#include <stdint.h>

// Applies the values to an open TCP socket. Returns 0 on success, -1 when
// the system refused one of the settings (errno tells why).
int socket_keepalive_vals(int sock, uint32_t onoff, uint32_t idle_ms, uint32_t interval_ms);
