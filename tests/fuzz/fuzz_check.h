#pragma once
// What every fuzz target shares: the check that ends the run on a broken
// rule, and a hex decoder of its own to compare the parsers' bytes with.

#include <stddef.h>
#include <stdint.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Writes the message where the fuzzer's reports go, then aborts, so that
// the fuzzer keeps the input as a finding.
[[noreturn]] void fuzz_fail(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define FUZZ_CHECK(cond, ...)                                      \
    do {                                                           \
        if (!(cond))                                               \
            fuzz_fail(__FILE__, __LINE__, "" __VA_ARGS__);         \
    } while (0)

// The text's bytes when it is an even number of hexadecimal digits of
// either letter case; false otherwise.
bool fuzz_unhex(const std::string &text, std::string *bytes);

bool fuzz_is_space(char c);  // white space of the C locale
