// The bound on shares waiting for the work-I/O thread.

#include "driver/share_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/pool/stderr_capture.h"

namespace {

TEST(ShareQueue, FullQueueHoldsTheFinderUntilThereIsRoom)
{
    stderr_capture cap;
    for (int i = 0; i < SHARE_QUEUE_BOUND; i++)
        share_queue_enter(0);
    EXPECT_EQ(share_queue_length(), SHARE_QUEUE_BOUND);

    std::atomic<int> entered{0};
    std::thread finders[2];
    for (int t = 0; t < 2; t++)
        finders[t] = std::thread([&, t] {
            share_queue_enter(t + 1);
            entered++;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(entered.load(), 0) << "both wait while the queue is full";

    share_queue_leave();
    for (int i = 0; i < 100 && entered.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(entered.load(), 1) << "one share done with makes room for one";
    share_queue_leave();
    for (std::thread &f : finders)
        f.join();
    EXPECT_EQ(entered.load(), 2);
    EXPECT_EQ(share_queue_length(), SHARE_QUEUE_BOUND);
    while (share_queue_length() > 0)
        share_queue_leave();
    share_queue_leave();  // nothing counted: stays at zero
    EXPECT_EQ(share_queue_length(), 0);

    std::string log = cap.finish();
    size_t first = log.find("shares wait to be submitted");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("shares wait to be submitted", first + 1), std::string::npos) << "logged once";
}

}  // namespace
