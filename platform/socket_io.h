#pragma once
// The socket calls of the Stratum connection: waiting for a socket to become
// readable or writable, sending, receiving, and the error of the last call.
// Waits use poll, so any descriptor number works; sends never raise SIGPIPE
// when the peer has closed the connection.

#include <stddef.h>
#include <sys/types.h>

enum { SOCKET_INVALID = -1 };

// A new socket of the given family, type and protocol, or SOCKET_INVALID.
int socket_open(int family, int type, int protocol);

// True when the socket becomes readable (data, end of stream or an error to
// report) within the given whole seconds; false on time-out or failure.
bool socket_wait_readable(int sock, int seconds);

// True when the socket can take more bytes at once, without waiting.
bool socket_writable_now(int sock);

// One send or receive call: the byte count, or -1 with the reason kept for
// socket_last_error. A receive of 0 means the peer closed the connection.
ssize_t socket_send(int sock, const void *buf, size_t len);
ssize_t socket_recv(int sock, void *buf, size_t len);

// The reason of the calling thread's last failed call, and whether it only
// means that the call would have had to wait.
int socket_last_error();
bool socket_would_block(int err);
