#include "platform/sleep.h"

#include <gtest/gtest.h>

namespace {

TEST(StartPacer, WaitsOnlyTheRestOfTheGapSinceTheLastStart)
{
    const uint64_t start = 5000000000ull;  // the clock's origin is arbitrary
    start_pacer before_first;
    start_pacer last{true, start};
    struct {
        const start_pacer *pacer;
        uint64_t now;
        unsigned wait;
    } cases[] = {
        {&before_first, 0, 0},            // the first run starts at once
        {&before_first, start, 0},
        {&last, start, 1000},             // a run that ended at once
        {&last, start + 300, 700},        // the rest of the second, not a whole one
        {&last, start + 999, 1},
        {&last, start + 1000, 0},
        {&last, start + 60000, 0},        // a run that lasted longer goes on at once
    };
    for (const auto &c : cases)
        EXPECT_EQ(pacer_wait_ms(c.pacer, c.now, 1000), c.wait) << "now " << c.now - start;
}

TEST(StartPacer, RecordsEachStartAfterItsWait)
{
    start_pacer pacer;
    pace_start(&pacer, 50);
    EXPECT_TRUE(pacer.started);
    uint64_t first = pacer.last_start_ms;
    pace_start(&pacer, 50);
    EXPECT_GE(pacer.last_start_ms - first, 50u);
    EXPECT_LE(pacer.last_start_ms, monotonic_ms());
}

}  // namespace
