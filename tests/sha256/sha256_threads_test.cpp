#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sha256/sha256_lanes.h"
#include "tests/sha256/test_util.h"

// Miner threads run the chooser at the start of every scan while other
// threads run 4-lane kernels through the pointers it stores.
TEST(Sha256Threads, ChooserRunsWhileOthersCompress)
{
    sha256_use_4way();
    const sha256_core_fn core = sha256_transform_4way_core_addr.load();
    uint32_t block[64], want[32];
    word_rng rng(3);
    rng.fill(block, 64);
    sha256_init_4way(want);
    sha256_transform_4way(want, block, 1);

    std::vector<std::thread> threads;
    std::vector<int> ok(6, 1);
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                sha256_use_4way();
                uint32_t state[32];
                sha256_init_4way(state);
                sha256_transform_4way(state, block, 1);
                if (memcmp(state, want, sizeof want) != 0)
                    ok[t] = 0;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 6; t++)
        EXPECT_TRUE(ok[t]) << "thread " << t;
    EXPECT_EQ(sha256_transform_4way_core_addr.load(), core);
}
