#include "pool/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "pool/lock.h"
#include "pool/state.h"

void applog(int prio, const char *fmt, ...)
{
    (void)prio;  // every level is written; callers decide what to log
    time_t now = time(nullptr);
    struct tm tm;
    {
        // localtime's result area is shared by all threads.
        mutex_hold hold(applog_lock);
        tm = *localtime(&now);
    }

    // The caller's format goes in as plain text, its conversions intact.
    size_t len = strlen(fmt) + 64;
    char *line_fmt = (char *)malloc(len);
    if (!line_fmt)
        return;
    snprintf(line_fmt, len, "[%d-%02d-%02d %02d:%02d:%02d] %s\n", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fmt);

    va_list ap;
    va_start(ap, fmt);
    {
        mutex_hold hold(applog_lock);
        vfprintf(stderr, line_fmt, ap);
        fflush(stderr);
    }
    va_end(ap);
    free(line_fmt);
}

char *bin2hex(const unsigned char *p, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    char *s = (char *)malloc(len * 2 + 1);
    if (!s)
        return nullptr;
    for (size_t i = 0; i < len; i++) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 0xf];
    }
    s[len * 2] = '\0';
    return s;
}

static int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hex2bin(unsigned char *p, const char *hexstr, size_t len)
{
    size_t written = 0;
    for (; *hexstr; hexstr += 2) {
        if (written == len)
            return false;
        if (!hexstr[1]) {
            applog(LOG_ERR, "hex2bin str truncated");
            return false;
        }
        int hi = hex_digit_value(hexstr[0]);
        int lo = hex_digit_value(hexstr[1]);
        if (hi < 0 || lo < 0) {
            char pair[3] = {hexstr[0], hexstr[1], '\0'};
            applog(LOG_ERR, "hex2bin failed on '%s'", pair);
            return false;
        }
        p[written++] = (unsigned char)(hi << 4 | lo);
    }
    return written == len;
}

int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y)
{
    // Borrow whole seconds from y so that the microseconds never go negative.
    if (x->tv_usec < y->tv_usec) {
        long n = (y->tv_usec - x->tv_usec) / 1000000 + 1;
        y->tv_usec -= 1000000 * n;
        y->tv_sec += n;
    }
    if (x->tv_usec - y->tv_usec > 1000000) {
        long n = (x->tv_usec - y->tv_usec) / 1000000;
        y->tv_usec += 1000000 * n;
        y->tv_sec -= n;
    }
    result->tv_sec = x->tv_sec - y->tv_sec;
    result->tv_usec = x->tv_usec - y->tv_usec;
    return x->tv_sec < y->tv_sec;
}
