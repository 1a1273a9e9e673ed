#include "pool/queue.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

static void *as_item(uintptr_t v) { return (void *)v; }

// The program never destroys a queue; tests release theirs.
struct test_queue {
    task_queue *tq = tq_new();
    ~test_queue()
    {
        for (task_queue_entry *e = tq->entries.head, *next; e; e = next) {
            next = e->next;
            free(e);
        }
        pthread_cond_destroy(&tq->cond);
        pthread_mutex_destroy(&tq->mutex);
        free(tq);
    }
};

TEST(queue, keeps_order_and_passes_null_items)
{
    test_queue q;
    task_queue *tq = q.tq;
    ASSERT_NE(tq, nullptr);
    EXPECT_TRUE(tq_push(tq, as_item(1)));
    EXPECT_TRUE(tq_push(tq, nullptr));
    EXPECT_TRUE(tq_push(tq, as_item(2)));
    EXPECT_EQ(tq_pop(tq), as_item(1));
    EXPECT_EQ(tq_pop(tq), nullptr);  // the null item comes out as null
    EXPECT_EQ(tq_pop(tq), as_item(2));
}

TEST(queue, frozen_queue_refuses_pushes_and_drains)
{
    test_queue q;
    task_queue *tq = q.tq;
    ASSERT_TRUE(tq_push(tq, as_item(1)));
    ASSERT_TRUE(tq_push(tq, as_item(2)));
    tq_freeze(tq);
    EXPECT_FALSE(tq_push(tq, as_item(3)));
    EXPECT_EQ(tq_pop(tq), as_item(1));
    EXPECT_EQ(tq_pop(tq), as_item(2));
    // Frozen and empty: none at once instead of waiting for ever.
    EXPECT_EQ(tq_pop(tq), nullptr);
    EXPECT_EQ(tq_pop(tq), nullptr);
}

TEST(queue, several_producers_lose_nothing_and_keep_their_order)
{
    constexpr int producers = 4;
    constexpr uintptr_t per_producer = 20000;
    test_queue q;
    task_queue *tq = q.tq;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([tq, p] {
            for (uintptr_t seq = 1; seq <= per_producer; seq++)
                ASSERT_TRUE(tq_push(tq, as_item((uintptr_t)p << 32 | seq)));
        });
    }

    uintptr_t last_seq[producers] = {};
    for (uintptr_t n = 0; n < producers * per_producer; n++) {
        uintptr_t v = (uintptr_t)tq_pop(tq);
        ASSERT_NE(v, 0u);
        int p = (int)(v >> 32);
        ASSERT_LT(p, producers);
        ASSERT_EQ(v & 0xffffffff, last_seq[p] + 1) << "producer " << p;
        last_seq[p]++;
    }
    for (auto &t : threads)
        t.join();
    for (int p = 0; p < producers; p++)
        EXPECT_EQ(last_seq[p], per_producer);
}

// A consumer blocked in tq_pop on an empty open queue, reporting what it got.
struct waiting_consumer {
    task_queue *tq;
    std::atomic<bool> returned{false};
    void *item = as_item(0xdead);
    std::thread thread;

    explicit waiting_consumer(task_queue *q) : tq(q)
    {
        thread = std::thread([this] {
            item = tq_pop(tq);
            returned = true;
        });
        usleep(50 * 1000);  // let it reach the wait
    }
    void *join()
    {
        thread.join();
        return item;
    }
};

TEST(queue, wake_up_without_an_item_keeps_the_consumer_waiting)
{
    test_queue q;
    task_queue *tq = q.tq;
    waiting_consumer consumer(tq);
    // Bare signals, as a spurious wake-up of the condition variable looks.
    for (int i = 0; i < 20; i++) {
        pthread_mutex_lock(&tq->mutex);
        pthread_cond_signal(&tq->cond);
        pthread_mutex_unlock(&tq->mutex);
        usleep(5 * 1000);
    }
    EXPECT_FALSE(consumer.returned);
    ASSERT_TRUE(tq_push(tq, as_item(7)));
    EXPECT_EQ(consumer.join(), as_item(7));
}

TEST(queue, freeze_ends_a_waiting_consumer)
{
    test_queue q;
    task_queue *tq = q.tq;
    waiting_consumer consumer(tq);
    EXPECT_FALSE(consumer.returned);
    tq_freeze(tq);
    EXPECT_EQ(consumer.join(), nullptr);
    EXPECT_FALSE(tq_push(tq, as_item(1)));
}

TEST(queue, null_item_ends_a_waiting_consumer)
{
    test_queue q;
    task_queue *tq = q.tq;
    waiting_consumer consumer(tq);
    EXPECT_TRUE(tq_push(tq, nullptr));
    EXPECT_EQ(consumer.join(), nullptr);
}
