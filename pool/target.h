#pragma once
// Full share-target test and difficulty-to-target conversion.

#include <stdint.h>

bool fulltest(const uint32_t *hash, const uint32_t *target);
void diff_to_target(uint32_t *target, double diff);
