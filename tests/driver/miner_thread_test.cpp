// The miner thread in-process, against a stand-in for the work-I/O thread
// that answers every fetch with the same header, until the test changes it.

#include "driver/miner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/scan_plan.h"
#include "driver/stratum_work.h"
#include "pool/lock.h"
#include "pool/queue.h"
#include "pool/state.h"
#include "pool/target.h"
#include "sha256/sha256.h"

namespace {

// Sends fd 2 to a temporary file that the test can read while threads log.
class log_capture {
public:
    log_capture() : file_(tmpfile()), saved_(dup(2))
    {
        fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~log_capture()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    std::string text() const
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        for (off_t off = 0; (n = pread(fileno(file_), buf, sizeof buf, off)) > 0; off += n)
            s.append(buf, (size_t)n);
        return s;
    }

private:
    FILE *file_;
    int saved_;
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Queues live as long as the program, as they do in korvald.
task_queue *kept_queues[64];
int n_kept_queues;

task_queue *keep_queue(task_queue *q)
{
    if (n_kept_queues < 64)
        kept_queues[n_kept_queues++] = q;
    return q;
}

// Stands in for the work-I/O thread: serves `work` to every fetch (or the
// end of work once `stop` is set) and keeps every submitted share.
struct fake_workio {
    std::mutex mutex;
    work_item work{};
    bool stop = false;
    bool moves_to_stratum = false;  // the next fetch reply names a Stratum server, 300 ms late
    int fetches = 0;
    std::vector<work_item> shares;
    task_queue *queue = nullptr;
    std::thread thread;

    void start()
    {
        queue = keep_queue(tq_new());
        thread = std::thread([this] { serve(); });
    }
    void serve()
    {
        while (io_command *cmd = (io_command *)tq_pop(queue)) {
            std::lock_guard<std::mutex> hold(mutex);
            if (cmd->kind == IO_FETCH_WORK) {
                fetches++;
                work_item *w = nullptr;
                if (moves_to_stratum) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    moves_to_stratum = false;
                    have_stratum = true;
                    w = (work_item *)calloc(1, sizeof *w);
                } else if (!stop) {
                    w = (work_item *)malloc(sizeof *w);
                    *w = work;
                }
                if (!tq_push(cmd->thread->queue, w))
                    free(w);
            } else {
                shares.push_back(*cmd->work);
                free(cmd->work);
            }
            free(cmd);
        }
    }
    int fetch_count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return fetches;
    }
    void serve_work(const work_item &w)
    {
        std::lock_guard<std::mutex> hold(mutex);
        work = w;
    }
};

work_item getwork_header(uint32_t seed)
{
    work_item w{};
    for (int i = 0; i < 19; i++)
        w.data[i] = seed * 0x9e3779b9u + (uint32_t)i * 0x85ebca6bu;
    w.data[20] = 0x80000000;
    w.data[31] = 0x00000280;
    // About one hash in 16,384 meets it: a few dozen shares per range.
    for (int i = 0; i < 7; i++)
        w.target[i] = 0xffffffff;
    w.target[7] = 0x0003ffff;
    return w;
}

bool share_is_valid(const work_item &share)
{
    unsigned char header[80];
    for (int i = 0; i < 20; i++) {
        uint32_t v = share.data[i];
        header[4 * i] = (unsigned char)(v >> 24);
        header[4 * i + 1] = (unsigned char)(v >> 16);
        header[4 * i + 2] = (unsigned char)(v >> 8);
        header[4 * i + 3] = (unsigned char)v;
    }
    uint32_t hash[8];
    sha256d((unsigned char *)hash, header, 80);
    return fulltest(hash, share.target);
}

class MinerThread : public ::testing::Test {
protected:
    // The last of 9999 threads: a range of 429,507 nonces that one scan uses
    // up, ending 32 nonces short of 0xffffffff's neighbourhood.
    static constexpr int n_threads = 9999;
    static constexpr int thr_id = n_threads - 1;

    void SetUp() override
    {
        opt_n_threads = n_threads;
        num_processors = 1;
        opt_algo = ALGO_SHA256D;
        opt_benchmark = false;
        opt_quiet = false;
        opt_debug = true;
        opt_scantime = 5;
        have_longpoll = false;
        have_stratum = false;
        work_restart = new restart_slot[n_threads]();
        thr_info = (thread_slot *)calloc(n_threads + 3, sizeof(thread_slot));
        thr_hashrates = (double *)calloc(n_threads, sizeof(double));
        {
            mutex_hold hold(g_work_lock);
            work_item zero{};
            store_shared_work(&zero);
            g_work_time = 0;
        }
        work_thr_id = n_threads;
        io.start();
        thr_info[work_thr_id].id = work_thr_id;
        thr_info[work_thr_id].queue = io.queue;
        thr_info[thr_id].id = thr_id;
        thr_info[thr_id].queue = keep_queue(tq_new());
    }
    void TearDown() override
    {
        tq_push(io.queue, nullptr);
        io.thread.join();
        delete[] work_restart;
        free(thr_info);
        free(thr_hashrates);
        opt_debug = false;
    }

    void start_miner() { ASSERT_EQ(pthread_create(&miner, nullptr, miner_thread, &thr_info[thr_id]), 0); }

    // Ends the miner through a fetch that yields no work.
    void stop_miner()
    {
        {
            std::lock_guard<std::mutex> hold(io.mutex);
            io.stop = true;
        }
        work_restart[thr_id].restart.store(1);
        pthread_join(miner, nullptr);
    }

    // Waits, up to a minute, until the log holds `count` copies of `what`.
    bool wait_for_log(const log_capture &log, const std::string &what, size_t count = 1)
    {
        for (int i = 0; i < 600; i++) {
            if (count_of(log.text(), what) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Shares for `header`: all valid, none twice, all inside the range or
    // its spare nonces.
    void check_shares(const work_item &header, nonce_range r, size_t *count)
    {
        std::lock_guard<std::mutex> hold(io.mutex);
        std::set<uint32_t> nonces;
        *count = 0;
        for (const work_item &s : io.shares) {
            if (memcmp(s.data, header.data, 76) != 0)
                continue;
            (*count)++;
            uint32_t nonce = s.data[19];
            EXPECT_TRUE(nonces.insert(nonce).second) << "duplicate share " << nonce;
            EXPECT_GE(nonce, r.start);
            EXPECT_LT((uint64_t)nonce, (uint64_t)r.end + 32);
            EXPECT_TRUE(share_is_valid(s)) << nonce;
        }
    }

    // Sum of the hashes of the thread's rate lines.
    static uint64_t hashes_logged(const std::string &text)
    {
        uint64_t sum = 0;
        for (size_t at = text.find("thread 9998: "); at != std::string::npos;
             at = text.find("thread 9998: ", at + 1)) {
            unsigned long long n;
            if (sscanf(text.c_str() + at, "thread 9998: %llu hashes", &n) == 1)
                sum += n;
        }
        return sum;
    }

    fake_workio io;
    pthread_t miner{};
    const nonce_range range = thread_nonce_range(thr_id, n_threads);
    const char *used_up = "thread 9998: nonce range used up";
};

// A server that repeats the header after the range is used up: the thread
// stops scanning (no batch beyond the range's spare nonces, no wrap), and
// without long polling fetches again about once a second.
TEST_F(MinerThread, UsedUpRangeFetchesAgainWithoutScanning)
{
    work_item header = getwork_header(1);
    io.serve_work(header);
    log_capture log;
    start_miner();
    ASSERT_TRUE(wait_for_log(log, used_up, 2));
    std::string at_used_up = log.text();
    int fetches = io.fetch_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int more = io.fetch_count() - fetches;
    stop_miner();
    std::string text = log.text();

    EXPECT_GE(more, 1) << "the thread keeps asking for new work";
    EXPECT_LE(more, 5) << "at most about one fetch a second";
    EXPECT_EQ(count_of(text, " hashes, "), count_of(at_used_up, " hashes, "))
        << "no scan after the range was used up";
    size_t shares;
    check_shares(header, range, &shares);
    EXPECT_GT(shares, 0u);
    uint64_t range_size = (uint64_t)range.end - range.start + 1;
    uint64_t hashes = hashes_logged(text);
    EXPECT_GE(hashes, range_size);
    // Each scan overruns by less than a batch of 8; each share's scan is
    // counted whole and resumed after the share.
    EXPECT_LE(hashes, range_size + 7 * (shares + 1));
    EXPECT_NE(text.find("work retrieval failed, exiting mining thread 9998"), std::string::npos);
}

// With long polling the thread waits for new work instead of fetching, and
// a new block (shared work replaced, restart flags raised) sets it going.
TEST_F(MinerThread, UsedUpRangeWaitsForNewWorkWithLongPolling)
{
    have_longpoll = true;
    work_item header = getwork_header(2);
    io.serve_work(header);
    log_capture log;
    start_miner();
    ASSERT_TRUE(wait_for_log(log, used_up));
    int fetches = io.fetch_count();
    size_t scans = count_of(log.text(), " hashes, ");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(io.fetch_count(), fetches) << "no fetch while waiting";
    EXPECT_EQ(count_of(log.text(), " hashes, "), scans) << "no scan while waiting";

    work_item block = getwork_header(3);
    io.serve_work(block);
    {
        mutex_hold hold(g_work_lock);
        store_shared_work(&block);
        g_work_time = time(nullptr);
    }
    raise_restart_flags();
    ASSERT_TRUE(wait_for_log(log, used_up, 2)) << "the new block's range is scanned";
    stop_miner();

    size_t shares;
    check_shares(block, range, &shares);
    EXPECT_GT(shares, 0u);
}

// A Stratum job "j" of a few shares per range, built into the shared work.
void install_stratum_job()
{
    {
        mutex_hold hold(stratum.work_lock);
        stratum.extranonce1_size = 0;
        stratum.extranonce2_size = 4;
        stratum.next_difficulty = 1.0 / (1 << 18);
        stratum.extranonce_epoch++;
    }
    std::string job = "{\"method\": \"mining.notify\", \"params\": [\"j\", \"" + std::string(64, '0') +
                      "\", \"0100\", \"ff00\", [], \"00000002\", \"1d00ffff\", \"504e86b9\", true]}";
    ASSERT_TRUE(stratum_handle_method(&stratum, job.c_str()));
    mutex_hold hold(g_work_lock);
    ASSERT_TRUE(rebuild_shared_work_from_job());
    g_work_time = time(nullptr);
}

// A fetch reply that moves the client to Stratum: a thread that waited for
// g_work_lock meanwhile fetches nothing, for its fetch would store another
// empty record over the work the Stratum thread builds. Both wait for a job.
TEST_F(MinerThread, NoFetchAfterTheReplyThatMovesToStratum)
{
    {
        std::lock_guard<std::mutex> hold(io.mutex);
        io.moves_to_stratum = true;
    }
    const int other = thr_id - 1;
    thr_info[other].id = other;
    thr_info[other].queue = keep_queue(tq_new());
    log_capture log;
    start_miner();
    pthread_t second;
    ASSERT_EQ(pthread_create(&second, nullptr, miner_thread, &thr_info[other]), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(io.fetch_count(), 1);
    {
        mutex_hold hold(g_work_lock);
        EXPECT_EQ(g_work.origin, WORK_NONE) << "the switching fetch's empty record";
    }
    EXPECT_EQ(count_of(log.text(), " hashes, "), 0u) << "no scan without a Stratum job";

    install_stratum_job();  // both scan; then a fetch for each ends it
    {
        std::lock_guard<std::mutex> hold(io.mutex);
        io.stop = true;
    }
    have_stratum = false;
    work_restart[other].restart.store(1);
    stop_miner();
    pthread_join(second, nullptr);
}

// Over Stratum a thread whose range is used up rebuilds the shared work from
// the job with the next extranonce 2, and goes on mining the new header.
TEST_F(MinerThread, UsedUpRangeOverStratumTakesTheNextExtranonce2)
{
    install_stratum_job();
    have_stratum = true;
    log_capture log;
    start_miner();
    auto extranonce2_built = [] {
        mutex_hold hold(stratum.work_lock);
        const unsigned char *x = stratum.job.coinbase + stratum.job.extranonce2_pos;
        return (uint32_t)x[0] | (uint32_t)x[1] << 8;
    };
    for (int i = 0; i < 200 && extranonce2_built() < 4; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(extranonce2_built(), 4u) << "the thread rebuilt the work three times";
    {
        std::lock_guard<std::mutex> hold(io.mutex);
        io.stop = true;
    }
    have_stratum = false;  // the next pass fetches, and the fetch ends the thread
    work_restart[thr_id].restart.store(1);
    pthread_join(miner, nullptr);

    std::set<uint32_t> extranonces;
    std::lock_guard<std::mutex> hold(io.mutex);
    for (const work_item &s : io.shares) {
        EXPECT_STREQ(s.job_id, "j");
        EXPECT_TRUE(share_is_valid(s));
        EXPECT_GE(s.data[19], range.start);
        extranonces.insert((uint32_t)s.extranonce2[0] | (uint32_t)s.extranonce2[1] << 8);
    }
    EXPECT_GE(extranonces.size(), 2u) << "shares of several extranonce-2 values";
    EXPECT_EQ(io.fetches, 1) << "no fetch over Stratum, only the one that ended the thread";
    EXPECT_EQ(count_of(log.text(), used_up), 0u) << "no wait for work";
}

}  // namespace
