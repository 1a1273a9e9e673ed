#include "pool/target.h"

#include <stdio.h>

#include "pool/log.h"
#include "pool/state.h"

// The 256-bit value as 64 hexadecimal digits, most significant first.
static void format_u256(char out[65], const uint32_t *w)
{
    for (int i = 7; i >= 0; i--)
        snprintf(out + 8 * (7 - i), 9, "%08x", w[i]);
}

bool fulltest(const uint32_t *hash, const uint32_t *target)
{
    bool rc = true;
    for (int i = 7; i >= 0; i--) {
        if (hash[i] != target[i]) {
            rc = hash[i] < target[i];
            break;
        }
    }

    if (opt_debug || opt_hashdebug) {
        char hash_str[65], target_str[65];
        format_u256(hash_str, hash);
        format_u256(target_str, target);
        applog(LOG_DEBUG, "DEBUG: %s\nHash:   %s\nTarget: %s",
               rc ? "hash <= target" : "hash > target (false positive)", hash_str, target_str);
    }
    return rc;
}

void diff_to_target(uint32_t *target, double diff)
{
    int k;
    for (k = 6; k > 0 && diff > 1.0; k--)
        diff *= 1.0 / 4294967296.0;

    // Only the quotient's 53 significant bits are exact; the low bits of m
    // are those of the rounded double, as every peer computes them. A
    // quotient that does not fit (difficulty 0 included) and a negative or
    // NaN one, which callers never pass, give m = 0.
    double quotient = 4294901760.0 / diff;
    uint64_t m = 0;
    if (quotient >= 0.0 && quotient < 18446744073709551616.0)
        m = (uint64_t)quotient;

    if (m == 0 && k == 6) {
        for (int i = 0; i < 8; i++)
            target[i] = 0xffffffff;
        return;
    }
    for (int i = 0; i < 8; i++)
        target[i] = 0;
    target[k] = (uint32_t)m;
    target[k + 1] = (uint32_t)(m >> 32);
}
