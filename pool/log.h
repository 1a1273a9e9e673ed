#pragma once
// Time-stamped log lines and the hex and time helpers.

#include <stddef.h>
#include <sys/time.h>

enum { LOG_ERR = 0, LOG_NOTICE = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

void applog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

char *bin2hex(const unsigned char *p, size_t len);
bool hex2bin(unsigned char *p, const char *hexstr, size_t len);
int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y);
