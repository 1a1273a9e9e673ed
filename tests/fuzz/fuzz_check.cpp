#include "tests/fuzz/fuzz_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// libFuzzer may silence the targets' standard error (-close_fd_mask) once
// it has started, so a copy is taken before main runs.
static const int report_fd = dup(2);

void fuzz_fail(const char *file, int line, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    dprintf(report_fd >= 0 ? report_fd : 2, "%s:%d: fuzz check failed: %s\n", file, line, text);
    abort();
}

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool fuzz_unhex(const std::string &text, std::string *bytes)
{
    if (text.size() % 2)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = digit_value(text[i]), lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes->push_back((char)(hi * 16 + lo));
    }
    return true;
}

bool fuzz_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
