// korvald as a user runs it: the benchmark mode, and mining against the
// getwork test server of tools/ with every share checked by the server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/program_checks.h"
#include "tests/driver/program_run.h"
#include "tests/platform/allowed_processors.h"
#include "tests/pool/test_server.h"

namespace {

const std::string korvald = KORVALD_PROGRAM;

// Targets as the server takes them: 64 hex digits, least significant byte
// first. About one sha256d hash in 2^22 and one scrypt hash in 2^11 meets
// them: shares every second or so even in the sanitizer builds.
const std::string sha256d_target = std::string(58, 'f') + "03" + "0000";
const std::string scrypt_target = std::string(60, 'f') + "1f" + "00";

// A listening socket on a free loopback port that nothing should connect to.
int listen_on_free_port(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// The processors of a Cpus_allowed_list text such as "0-3,8".
std::set<int> cpu_list(const std::string &text)
{
    std::set<int> cpus;
    std::stringstream in(text);
    std::string range;
    while (std::getline(in, range, ',')) {
        int first = 0, last = 0;
        int fields = sscanf(range.c_str(), "%d-%d", &first, &last);
        for (int cpu = first; fields >= 1 && cpu <= (fields == 2 ? last : first); cpu++)
            cpus.insert(cpu);
    }
    return cpus;
}

TEST(Benchmark, Sha256dTwoThreadsRatesAndTotal)
{
    int port = 0;
    int listener = listen_on_free_port(&port);
    ASSERT_GE(listener, 0);
    program_run run({korvald, "--benchmark", "-a", "sha256d", "-t", "2", "-o",
                     "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_TRUE(run.started());
    bool seen = run.wait_for(
        [](const std::vector<output_line> &lines) {
            std::set<int> threads;
            for (const rate &r : rates(lines))
                threads.insert(r.thread);
            return threads.size() == 2 && !lines_with(lines, "Total: ").empty();
        },
        30);
    EXPECT_EQ(tasks_with_policy(run.pid(), SCHED_IDLE), 0) << "no idle class in benchmark mode";
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    ASSERT_TRUE(seen) << "per-thread and Total lines";

    EXPECT_EQ(lines_with(lines, "2 miner threads started, using 'sha256d' algorithm.").size(), 1u);
    bool first_of[2] = {true, true};
    for (const rate &r : rates(lines)) {
        ASSERT_TRUE(r.thread == 0 || r.thread == 1) << r.thread;
        if (first_of[r.thread]) {
            EXPECT_EQ(r.hashes, 0x200000u) << "first scan: the fixed length, 0x1fffff past the start";
        }
        first_of[r.thread] = false;
        EXPECT_GT(r.khash, 1.0);
        EXPECT_LT(r.khash, 1e8);
    }
    // Each Total is logged by thread 1 right after its own rate line, and
    // adds thread 0's rate to it.
    double last_thread1 = -1;
    for (const output_line &l : lines) {
        rate r;
        double total;
        if (parse_rate(l, &r) && r.thread == 1)
            last_thread1 = r.khash;
        if (parse_total(l, &total)) {
            ASSERT_GT(last_thread1, 0) << "Total after thread 1's first rate";
            EXPECT_GT(total, last_thread1);
            EXPECT_LT(total, 1e8);
        }
    }
    EXPECT_TRUE(lines_with(lines, "accepted").empty());
    if (allowed_processors().size() != 2) {
        EXPECT_TRUE(lines_with(lines, "Binding thread").empty());
    }
    pollfd pfd = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0) << "benchmark mode connected to the server";
    close(listener);
}

TEST(Benchmark, QuietHasTotalsButNoThreadLines)
{
    program_run run({korvald, "--benchmark", "-a", "sha256d", "-t", "2", "-q"});
    bool total = run.wait_for(
        [](const std::vector<output_line> &lines) { return !lines_with(lines, "Total: ").empty(); },
        30);
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_TRUE(total);
    EXPECT_TRUE(rates(lines).empty());
    EXPECT_TRUE(lines_with(lines, "hashes").empty());
}

// The thread count of the "miner threads started" line, 0 before it.
int threads_started(const std::vector<output_line> &lines)
{
    int n = 0;
    for (const output_line &l : lines) {
        if (sscanf(message(l), "%d miner threads started", &n) == 1)
            return n;
    }
    return 0;
}

// The benchmark with its default thread count, run as `prefix` + korvald
// inside the processor mask `mask`: one miner thread per processor of the
// mask, thread k bound to the k-th of them alone, and no thread of the
// process allowed to leave the mask.
void check_one_thread_bound_to_each_processor(const std::vector<std::string> &prefix, const std::vector<int> &mask)
{
    int n = (int)mask.size();
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {korvald, "--benchmark", "-a", "sha256d"});
    program_run run(argv);
    // Until the threads are started and, when their number is right, all bound.
    bool started = run.wait_for(
        [n](const std::vector<output_line> &lines) {
            int threads = threads_started(lines);
            return threads > 0 && (threads != n || (int)lines_with(lines, "Binding thread").size() == n);
        },
        20);
    std::vector<task_info> tasks = process_tasks(run.pid());
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    ASSERT_TRUE(started) << "a binding line for each of " << n << " threads";
    ASSERT_EQ(threads_started(lines), n) << "one thread per processor of the mask";

    EXPECT_EQ(lines_with(lines, std::to_string(n) + " miner threads started, using 'sha256d' algorithm.").size(), 1u);
    EXPECT_TRUE(lines_with(lines, "could not be bound").empty());
    std::set<int> inside(mask.begin(), mask.end());
    std::multiset<int> single_cpus;
    for (const task_info &t : tasks) {
        std::set<int> cpus = cpu_list(t.cpus);
        EXPECT_TRUE(std::includes(inside.begin(), inside.end(), cpus.begin(), cpus.end()))
            << "a thread allowed on " << t.cpus;
        if (cpus.size() == 1)
            single_cpus.insert(*cpus.begin());
    }
    for (int k = 0; k < n; k++) {
        std::string line = "Binding thread " + std::to_string(k) + " to cpu " + std::to_string(mask[k]);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const output_line &l) { return message(l) == line; }),
                  1)
            << line;
        EXPECT_EQ(single_cpus.count(mask[k]), 1u) << "one thread bound to cpu " << mask[k];
    }
}

// Default thread count = the processors this process may use.
TEST(Benchmark, BindsEachThreadToOneProcessor)
{
    std::vector<int> allowed = allowed_processors();
    if (allowed.size() < 2)
        GTEST_SKIP() << "binding needs more than one processor";
    check_one_thread_bound_to_each_processor({}, allowed);
}

// Started under a mask of two processors (the last two this process may
// use, so not processors 0 and 1): two threads, bound inside the mask.
TEST(Benchmark, StaysInsideTheProcessorMaskItStartedWith)
{
    std::vector<int> allowed = allowed_processors();
    if (allowed.size() < 2)
        GTEST_SKIP() << "this process may use fewer than two processors";
    std::string taskset = find_program("taskset");
    if (taskset.empty())
        GTEST_SKIP() << "taskset (util-linux) is not installed";
    std::vector<int> mask(allowed.end() - 2, allowed.end());
    check_one_thread_bound_to_each_processor(
        {taskset, "-c", std::to_string(mask[0]) + "," + std::to_string(mask[1])}, mask);
}

// After the client was stopped: the server's verdicts are the client's.
void check_counts_match(getwork_server &srv, size_t client_accepted, size_t client_rejected)
{
    check_verdicts_match(srv.count("accepted"), srv.count("rejected"), srv.count("submit"), client_accepted,
                         client_rejected);
}

std::vector<std::string> mining_args(const getwork_server &srv, std::vector<std::string> extra)
{
    std::vector<std::string> args = {korvald, "-o", srv.url(), "-u", "user", "-p", "pass", "-t", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(Getwork, Sha256dSharesAcceptedAndNewBlockRestartsEveryThread)
{
    getwork_server srv({"--longpoll", "/LP", "--target", sha256d_target});
    ASSERT_TRUE(srv.ok());
    program_run run(mining_args(srv, {"-a", "sha256d"}));
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) >= 8; }, 60));
    EXPECT_EQ(tasks_with_policy(run.pid(), SCHED_IDLE), 4) << "miner threads at idle priority";

    EXPECT_EQ(srv.count("rejected"), 0) << "every share verified and accepted";

    // A new block: the long poll returns, and every thread's running scan
    // ends at once and the next one is on the new work.
    ASSERT_TRUE(srv.post("/control/newblock"));
    ASSERT_TRUE(run.wait_for(
        [](const auto &lines) { return !lines_with(lines, "LONGPOLL detected new block").empty(); },
        10));
    double block_at = lines_with(run.lines(), "LONGPOLL detected new block")[0].at;
    bool all_restarted =
        run.wait_for([block_at](const auto &lines) { return all_restarted_after(lines, block_at, 4); }, 10);
    size_t before_block = verdict_count(run.lines());
    ASSERT_TRUE(run.wait_for(
        [before_block](const auto &lines) { return verdict_count(lines) >= before_block + 4; }, 60));
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_TRUE(all_restarted);
    check_restarted_promptly(lines, block_at, 4);
    size_t accepted, rejected;
    check_verdict_lines(lines, &accepted, &rejected);
    check_counts_match(srv, accepted, rejected);
    // The server took its new block before the client heard of it, so a
    // share already on its way may be refused as stale; nothing else is.
    EXPECT_EQ(srv.count("stale"), srv.count("rejected"));
    EXPECT_LE(rejected, 4u);
    EXPECT_EQ(srv.count("duplicate"), 0);
    EXPECT_EQ(srv.count("invalid"), 0);
}

TEST(Getwork, RejectedShareIsReportedWithItsReason)
{
    getwork_server srv({"--target", sha256d_target});
    ASSERT_TRUE(srv.ok());
    ASSERT_TRUE(srv.fault("{\"fault\": \"reject\", \"on\": \"submit\"}"));
    program_run run(mining_args(srv, {"-a", "sha256d", "-D"}));
    ASSERT_TRUE(run.wait_for(
        [](const auto &lines) { return !lines_with(lines, "DEBUG: reject reason: forced").empty(); },
        60));
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    std::vector<output_line> verdicts = lines_with(lines, "accepted: ");
    ASSERT_FALSE(verdicts.empty());
    EXPECT_NE(verdicts[0].text.find("accepted: 0/1 (0.00%), "), std::string::npos) << verdicts[0].text;
    EXPECT_NE(verdicts[0].text.find("(booooo)"), std::string::npos) << verdicts[0].text;
    size_t accepted, rejected;
    check_verdict_lines(lines, &accepted, &rejected);
    EXPECT_EQ(rejected, 1u);
    check_counts_match(srv, accepted, rejected);
    EXPECT_EQ(srv.count("forced"), 1);
}

TEST(Getwork, ScryptSharesAccepted)
{
    getwork_server srv({"--algo", "scrypt", "--longpoll", "/LP", "--target", scrypt_target});
    ASSERT_TRUE(srv.ok());
    program_run run(mining_args(srv, {}));
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) >= 6; }, 60));
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_EQ(lines_with(lines, "4 miner threads started, using 'scrypt' algorithm.").size(), 1u);
    size_t accepted, rejected;
    check_verdict_lines(lines, &accepted, &rejected);
    EXPECT_EQ(rejected, 0u);
    check_counts_match(srv, accepted, rejected);
    EXPECT_EQ(srv.count("rejected"), 0);
    EXPECT_EQ(srv.count("duplicate"), 0);
}

// Four headers of tests/data/quark_headers.json each have one nonce below
// 120,000 whose quark hash has word 7 at most 0xff (found by search, checked
// with the test servers' own chain), and so meets the target below, whose
// other words are all ones. The server hands them out in turn, and without
// long polling every pass fetches the next one, so a single thread finds a
// share in each within seconds.
TEST(Getwork, QuarkSharesAccepted)
{
    const std::string word7_ff = std::string(56, 'f') + "ff000000";
    getwork_server srv({"--algo", "quark", "--target", word7_ff, "--header-file",
                        KORVALD_SOURCE_DIR "/tests/data/quark_headers.json"});
    ASSERT_TRUE(srv.ok());
    program_run run({korvald, "-o", srv.url(), "-u", "user", "-p", "pass", "-t", "1", "-a", "quark"});
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) >= 4; }, 120));
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_EQ(lines_with(lines, "1 miner threads started, using 'quark' algorithm.").size(), 1u);
    size_t accepted, rejected;
    check_verdict_lines(lines, &accepted, &rejected);
    EXPECT_EQ(rejected, 0u);
    check_counts_match(srv, accepted, rejected);
    EXPECT_EQ(srv.count("duplicate"), 0);
    EXPECT_GE(srv.count("accepted"), 4);
}

}  // namespace
