// A server whose target every hash meets, mined on every processor for 20
// seconds: the shares wait in a bounded queue, so memory stays flat, every
// share is posted, and a new block still gets through.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/driver/program_checks.h"
#include "tests/driver/program_run.h"
#include "tests/pool/stratum_test_server.h"
#include "tests/pool/test_server.h"

namespace {

const std::string korvald = KORVALD_PROGRAM;
const std::string processors = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));

#ifdef KORVALD_SANITIZED
const long growth_allowed_kib = 400 << 10;  // the sanitizers keep freed memory for a while
#else
const long growth_allowed_kib = 64 << 10;
#endif

// Resident sizes once a second for `seconds`, from the fifth second on.
std::vector<long> sample_resident(program_run &run, int seconds)
{
    std::vector<long> sizes;
    for (int s = 0; s < seconds; s++) {
        sleep(1);
        if (s >= 4)
            sizes.push_back(resident_kib(run.pid()));
    }
    return sizes;
}

void expect_flat(const std::vector<long> &sizes)
{
    ASSERT_FALSE(sizes.empty());
    long low = sizes[0], high = sizes[0];
    for (long k : sizes) {
        EXPECT_GT(k, 0);
        low = std::min(low, k);
        high = std::max(high, k);
    }
    EXPECT_LT(high - low, growth_allowed_kib) << "resident size grew from " << low << " to " << high << " KiB";
    printf("resident size %ld to %ld KiB\n", low, high);
}

// Every share the server got has its verdict line, and nothing has come for
// two seconds: the queue is empty.
template <class Server> bool drained(program_run &run, Server &srv)
{
    size_t last = 0;
    double since = run.elapsed();
    return run.wait_for(
        [&](const auto &lines) {
            size_t n = verdict_count(lines);
            if (n != last) {
                last = n;
                since = run.elapsed();
            }
            return (int)n == srv.count("submit") && run.elapsed() - since > 2;
        },
        60);
}

size_t queue_waits(const std::vector<output_line> &lines)
{
    return lines_with(lines, "shares wait to be submitted; miner threads pause until they are").size();
}

TEST(ShareFlood, GetworkWithLongPolling)
{
    getwork_server srv({"--longpoll", "/LP", "--target", std::string(64, 'f'), "--submitold"});
    ASSERT_TRUE(srv.ok());
    program_run run({korvald, "-a", "sha256d", "-t", processors, "-q", "-o", srv.url(), "-u", "user", "-p", "pass"});
    std::vector<long> sizes = sample_resident(run, 20);

    // A new block with a target no hash meets: it must get through, and then
    // every share found before it is posted.
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, '0') + "\"}"));
    ASSERT_TRUE(srv.post("/control/newblock"));
    EXPECT_TRUE(run.wait_for([](const auto &lines) { return !lines_with(lines, "LONGPOLL detected new block").empty(); },
                             20));
    EXPECT_TRUE(drained(run, srv)) << verdict_count(run.lines()) << " verdicts, " << srv.count("submit")
                                   << " submissions";
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    expect_flat(sizes);
    EXPECT_EQ(queue_waits(lines), 1u) << "the first wait is logged, once";
    size_t accepted, rejected;
    check_verdict_lines(lines, &accepted, &rejected);
    EXPECT_EQ(rejected, 0u);
    EXPECT_GT(accepted, (size_t)100);
    EXPECT_EQ((int)accepted, srv.count("accepted"));
}

TEST(ShareFlood, Stratum)
{
    stratum_server srv({"--algo", "sha256d", "--difficulty", "1e-12"});
    ASSERT_TRUE(srv.ok());
    program_run run({korvald, "-a", "sha256d", "-t", processors, "-q", "-o", srv.url(), "-u", "user", "-p", "pass"});
    std::vector<long> sizes = sample_resident(run, 20);

    size_t blocks = lines_with(run.lines(), "Stratum detected new block").size();
    ASSERT_TRUE(srv.config(R"({"difficulty": 1e15})"));
    ASSERT_TRUE(srv.newblock());
    EXPECT_TRUE(run.wait_for(
        [&](const auto &lines) { return lines_with(lines, "Stratum detected new block").size() > blocks; }, 20));
    EXPECT_TRUE(drained(run, srv)) << verdict_count(run.lines()) << " verdicts, " << srv.count("submit")
                                   << " submissions";
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    expect_flat(sizes);
    EXPECT_EQ(queue_waits(lines), 1u);
    size_t accepted, rejected;
    check_verdict_lines(lines, &accepted, &rejected);
    EXPECT_EQ((int)accepted, srv.count("accepted"));
    EXPECT_EQ((int)rejected, srv.count("rejected"));
    EXPECT_EQ(srv.count("rejected"), srv.count("stale")) << "only shares of the old block, already on their way";
    EXPECT_GT(accepted, (size_t)100);
}

}  // namespace
