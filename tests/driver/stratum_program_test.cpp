// korvald mining over Stratum as a user runs it, against the Stratum test
// server of tools/, which rebuilds and checks every share itself.

#include <gtest/gtest.h>
#include <jansson.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/driver/program_checks.h"
#include "tests/driver/program_run.h"
#include "tests/pool/stratum_test_server.h"
#include "tests/pool/test_server.h"

namespace {

const std::string korvald = KORVALD_PROGRAM;

// Difficulties that give a few shares a second on four threads, also in the
// sanitizer builds: about one sha256d hash in 2^22 and one scrypt hash in
// 2^11 (scrypt difficulty counts 65536 times higher).
const std::string sha256d_difficulty = "0.001";
const std::string scrypt_difficulty = "0.03125";

std::vector<std::string> stratum_args(const std::string &url, std::vector<std::string> extra)
{
    std::vector<std::string> args = {korvald, "-o", url, "-u", "user", "-p", "pass", "-t", "4", "-R", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool has_line(const std::vector<output_line> &lines, const std::string &what)
{
    return !lines_with(lines, what).empty();
}

// Stops the shares: a clean job at a difficulty no hash meets. Then waits
// until the client has logged a verdict for every share the server got.
void quiesce(stratum_server &srv, program_run &run)
{
    ASSERT_TRUE(srv.config(R"({"difficulty": 1e15})"));
    ASSERT_TRUE(srv.newjob(R"({"clean": true})"));
    ASSERT_TRUE(run.wait_for(
        [&](const auto &lines) {
            json_ptr state = srv.state();
            int submitted = (int)json_integer_value(json_object_get(json_object_get(state.get(), "counts"), "submit"));
            return (int)verdict_count(lines) == submitted;
        },
        30));
}

// Verdict lines against the server's counts, after quiesce. The only
// rejections are of shares on their way when quiesce made its clean job.
void check_ledger(stratum_server &srv, const std::vector<output_line> &lines, size_t *accepted, size_t *rejected)
{
    check_verdict_lines(lines, accepted, rejected);
    EXPECT_EQ((int)*accepted, srv.count("accepted"));
    EXPECT_EQ((int)*rejected, srv.count("rejected"));
    EXPECT_EQ(srv.count("submit"), srv.count("accepted") + srv.count("rejected"));
    EXPECT_EQ(srv.count("rejected"), srv.count("stale"));
    EXPECT_EQ(srv.count("duplicate"), 0);
    EXPECT_EQ(srv.count("high-hash"), 0);
    EXPECT_EQ(srv.count("malformed"), 0);
    EXPECT_EQ(srv.count("unknown-job"), 0);
    EXPECT_EQ(srv.count("bad-extranonce2"), 0);
    EXPECT_EQ(srv.count("bad-ntime"), 0);
    EXPECT_EQ(srv.count("unauthorized"), 0);
}

struct algo_case {
    const char *algo;
    std::string difficulty;
    size_t shares;
};

void PrintTo(const algo_case &c, std::ostream *os) { *os << c.algo; }

class StratumMining : public ::testing::TestWithParam<algo_case> {};

TEST_P(StratumMining, EverySharePassesTheServersOwnCheck)
{
    const algo_case &c = GetParam();
    stratum_server srv({"--algo", c.algo, "--difficulty", c.difficulty, "--branches", "3"});
    ASSERT_TRUE(srv.ok()) << srv.log();
    program_run run(stratum_args(srv.url(), {"-a", c.algo}));
    ASSERT_TRUE(run.wait_for([&](const auto &lines) { return verdict_count(lines) >= c.shares; }, 90))
        << srv.log();
    quiesce(srv, run);
    EXPECT_EQ(tasks_with_policy(run.pid(), SCHED_IDLE), 4) << "miner threads at idle priority";
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_TRUE(has_line(lines, "Starting Stratum on " + srv.url()));
    EXPECT_TRUE(has_line(lines, std::string("4 miner threads started, using '") + c.algo + "' algorithm."));
    size_t accepted, rejected;
    check_ledger(srv, lines, &accepted, &rejected);
    EXPECT_LE(rejected, 1u) << "at most a share on its way when quiesce made its clean job";
    EXPECT_GE(accepted, c.shares);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, StratumMining,
                         ::testing::Values(algo_case{"sha256d", sha256d_difficulty, 12},
                                           algo_case{"scrypt", scrypt_difficulty, 8}),
                         [](const auto &info) { return std::string(info.param.algo); });

// A clean job stops every running scan at once; shares of the old block are
// either dropped by the client or refused as stale, never counted accepted.
TEST(StratumBlock, CleanJobRestartsEveryThreadAndNoOldShareIsAccepted)
{
    stratum_server srv({"--algo", "sha256d", "--difficulty", sha256d_difficulty});
    ASSERT_TRUE(srv.ok()) << srv.log();
    program_run run(stratum_args(srv.url(), {"-a", "sha256d"}));
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) >= 4; }, 60));
    size_t blocks_before = lines_with(run.lines(), "Stratum detected new block").size();

    ASSERT_TRUE(srv.newblock());
    ASSERT_TRUE(run.wait_for(
        [&](const auto &lines) { return lines_with(lines, "Stratum detected new block").size() > blocks_before; },
        10));
    double block_at = lines_with(run.lines(), "Stratum detected new block").back().at;
    bool all_restarted =
        run.wait_for([block_at](const auto &lines) { return all_restarted_after(lines, block_at, 4); }, 10);
    size_t before = verdict_count(run.lines());
    ASSERT_TRUE(run.wait_for([&](const auto &lines) { return verdict_count(lines) >= before + 4; }, 60));
    quiesce(srv, run);
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_TRUE(all_restarted);
    check_restarted_promptly(lines, block_at, 4);
    size_t accepted, rejected;
    check_ledger(srv, lines, &accepted, &rejected);
    EXPECT_EQ(srv.count("stale"), srv.count("rejected")) << "only shares already on their way";
    // The server refuses shares of a job from before its latest clean job;
    // the client counted each of those as rejected, none as accepted.
    json_ptr shares = srv.get("/control/shares");
    size_t i;
    json_t *share;
    size_t stale = 0;
    json_array_foreach(shares.get(), i, share)
    {
        const char *reason = json_string_value(json_object_get(share, "reason"));
        stale += reason && strcmp(reason, "stale") == 0;
    }
    EXPECT_EQ((int)stale, srv.count("stale"));
}

TEST(StratumBlock, ServerRestartIsSurvivedWithTheSessionIdOffered)
{
    stratum_server srv({"--algo", "sha256d", "--difficulty", sha256d_difficulty});
    ASSERT_TRUE(srv.ok()) << srv.log();
    program_run run(stratum_args(srv.url(), {"-a", "sha256d", "-D"}));
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) >= 2; }, 60));
    std::vector<output_line> sid_lines = lines_with(run.lines(), "Stratum session id: ");
    ASSERT_EQ(sid_lines.size(), 1u);
    std::string sid = sid_lines[0].text.substr(sid_lines[0].text.find("id: ") + 4);

    srv.stop();
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return has_line(lines, "Stratum connection interrupted"); }, 130));
    ASSERT_TRUE(srv.restart()) << srv.log();
    size_t before = verdict_count(run.lines());
    ASSERT_TRUE(run.wait_for([&](const auto &lines) { return verdict_count(lines) >= before + 2; }, 60))
        << srv.log();
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    std::vector<std::string> subscribes = srv.texts("in", "mining.subscribe");
    ASSERT_FALSE(subscribes.empty());
    EXPECT_EQ(subscribes[0], R"({"id": 1, "method": "mining.subscribe", "params": ["jansson/1.3", ")" + sid + "\"]}");
    EXPECT_GE(srv.count("accepted"), 2);
}

// Shares judged on connection `conn` of the server.
size_t shares_on(stratum_server &srv, int conn)
{
    json_ptr shares = srv.get("/control/shares");
    size_t i, n = 0;
    json_t *share;
    json_array_foreach(shares.get(), i, share) n += json_integer_value(json_object_get(share, "conn")) == conn;
    return n;
}

// The pool drops the connection and resumes the session that the client
// offers on its return: the same session id and extranonce 1, and the same
// job sent again. Before the drop every miner thread used up its range of
// the job's first header and rebuilt the work with the next extranonce 2;
// after it, the client goes on from there and sends no share a second
// time. This needs a whole round of 2^32 hashes of one header, so it runs
// on every processor and only in the optimised build.
TEST(StratumBlock, ResumedSessionSendsNoShareTwice)
{
#ifdef KORVALD_SANITIZED
    GTEST_SKIP() << "a round of 2^32 hashes takes minutes under a sanitizer; the Stratum thread test covers the "
                    "resumed session there";
#endif
    const std::string threads = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    stratum_server srv({"--algo", "sha256d", "--difficulty", "0.02"});  // about 50 shares a round
    ASSERT_TRUE(srv.ok()) << srv.log();
    program_run run(stratum_args(srv.url(), {"-a", "sha256d", "-D", "-q", "-t", threads}));
    // One build by the Stratum thread, then one by each miner thread whose
    // range is used up.
    auto all_used_up = [&](const std::vector<output_line> &lines) {
        return lines_with(lines, "DEBUG: job_id='1' extranonce2=").size() >= (size_t)std::stoi(threads) + 1;
    };
    ASSERT_TRUE(run.wait_for(all_used_up, 300)) << "every miner thread used up its range";

    ASSERT_TRUE(srv.post("/control/close"));
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return has_line(lines, "Stratum connection interrupted"); }, 30));
    ASSERT_TRUE(eventually([&] { return shares_on(srv, 2) >= 8; }, 120)) << srv.log();
    quiesce(srv, run);
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    json_ptr state = srv.state();
    const json_t *conns = json_object_get(state.get(), "connections");
    ASSERT_EQ(json_array_size(conns), 2u);
    const json_t *first = json_array_get(conns, 0), *second = json_array_get(conns, 1);
    EXPECT_TRUE(json_equal(json_object_get(first, "sid"), json_object_get(second, "sid"))) << "session resumed";
    EXPECT_TRUE(json_equal(json_object_get(first, "extranonce1"), json_object_get(second, "extranonce1")));
    size_t accepted, rejected;
    check_ledger(srv, lines, &accepted, &rejected);
    EXPECT_GE(accepted, 8u);
}

TEST(StratumBlock, ReconnectRequestMovesTheClientToAnotherServer)
{
    stratum_server first({"--algo", "sha256d", "--difficulty", sha256d_difficulty});
    stratum_server second({"--algo", "sha256d", "--difficulty", sha256d_difficulty});
    ASSERT_TRUE(first.ok() && second.ok());
    program_run run(stratum_args(first.url(), {"-a", "sha256d"}));
    ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) >= 1; }, 60));
    ASSERT_TRUE(first.post("/control/reconnect",
                           R"({"host": "127.0.0.1", "port": )" + std::to_string(second.port()) + ", \"port_string\": true}"));
    ASSERT_TRUE(run.wait_for([&](const auto &) { return second.count("accepted") >= 2; }, 60)) << second.log();
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_TRUE(has_line(lines, "Server requested reconnection to " + second.url()));
    EXPECT_EQ(second.count("subscribe"), 1);
}

TEST(StratumSwitch, GetworkServerOfferMovesTheClientToStratum)
{
    stratum_server srv({"--algo", "sha256d", "--difficulty", sha256d_difficulty});
    ASSERT_TRUE(srv.ok());
    getwork_server gw({"--stratum", srv.url()});
    ASSERT_TRUE(gw.ok());
    program_run run(stratum_args(gw.url(), {"-a", "sha256d"}));
    ASSERT_TRUE(run.wait_for([&](const auto &lines) { return verdict_count(lines) >= 3; }, 60));
    quiesce(srv, run);
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_TRUE(has_line(lines, "Starting Stratum on " + srv.url()));
    size_t accepted, rejected;
    check_ledger(srv, lines, &accepted, &rejected);
    EXPECT_EQ(gw.count("submit"), 0) << "shares go to the Stratum server";
    EXPECT_LE(gw.count("fetch"), 4) << "no getwork fetches once on Stratum";
}

struct retry_case {
    const char *scheme;
    const char *retries;
    int attempts;
    const char *failure, *retry, *end;  // the log line of each attempt, each retry and the last
};

// Giving up is a failure: a service manager or a shell loop restarts on it.
TEST(StratumRetries, RetryLimitEndsTheProgramWithStatusOne)
{
    const retry_case cases[] = {
        {"stratum+tcp", "0", 1, "Stratum connection failed: ", "...retry after 1 seconds",
         "...terminating workio thread"},
        {"stratum+tcp", "2", 3, "Stratum connection failed: ", "...retry after 1 seconds",
         "...terminating workio thread"},
        {"http", "0", 1, "HTTP request failed: ", "json_rpc_call failed, retry after 1 seconds",
         "json_rpc_call failed, terminating workio thread"},
    };
    for (const retry_case &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " -r " + c.retries);
        std::string dir = make_temp_dir();
        std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(free_tcp_port());
        if (!strcmp(c.scheme, "http"))
            url += "/";
        int status = run_program(stratum_args(url, {"-a", "sha256d", "-r", c.retries}), dir + "/out");
        std::string out = read_file(dir + "/out");
        remove_tree(dir);
        EXPECT_EQ(status, 1) << out;
        auto count = [&](const std::string &what) {
            size_t n = 0;
            for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
                n++;
            return n;
        };
        EXPECT_EQ(count(c.failure), (size_t)c.attempts) << out;
        EXPECT_EQ(count(c.retry), (size_t)c.attempts - 1) << out;
        EXPECT_EQ(count(c.end), 1u) << out;
        EXPECT_EQ(count("workio thread dead, exiting."), 1u) << out;
    }
}

// Three coinbase endings that, with extranonce 1 f000000f and the first
// extranonce 2 (0), give a header with a nonce below 290,000 whose quark
// hash has word 7 at most 0xff (found by search, checked with the test
// servers' own chain); difficulty 1/256 is the target with word 7 0xff.
// Each job in turn is mined by a single thread from nonce 0, so each yields
// a share within seconds.
TEST(StratumQuark, SharesOfEachJobAreAccepted)
{
    const std::string coinb2 =
        "072f736c7573682f000000000100f2052a010000001976a914d23fcdf86f7e756a64a7a9688ef9903327048ed988ac";
    const char *endings[] = {"00000032", "00000090", "00000030"};
    auto job = [&](int i) {
        return std::string(R"({"clean": true, "branches": 0, "job_id": "q)") + std::to_string(i) +
               R"(", "prevhash": ")" + std::string(62, '0') + R"(aa", "coinb1": ")" +
               "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff20020862062f"
               "503253482f04b8864e5008" +
               R"(", "coinb2": ")" + coinb2 + endings[i] +
               R"(", "merkle": [], "version": "00000002", "nbits": "1d00ffff", "ntime": "5f5e1000"})";
    };
    stratum_server srv({"--algo", "quark", "--difficulty", "0.00390625", "--extranonce2-size", "4",
                        "--ntime-window", "2000000000"});
    ASSERT_TRUE(srv.ok()) << srv.log();
    ASSERT_TRUE(srv.config(R"({"extranonce1": "f000000f"})"));
    ASSERT_TRUE(srv.newjob(job(0)));
    program_run run(stratum_args(srv.url(), {"-a", "quark", "-t", "1"}));
    for (size_t i = 1; i <= 3; i++) {
        ASSERT_TRUE(run.wait_for([&](const auto &lines) { return verdict_count(lines) >= i; }, 120)) << srv.log();
        if (i < 3) {
            ASSERT_TRUE(srv.newjob(job((int)i)));
        }
    }
    quiesce(srv, run);
    run.stop();
    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    size_t accepted, rejected;
    check_ledger(srv, lines, &accepted, &rejected);
    EXPECT_EQ(rejected, 0u);
    EXPECT_EQ(accepted, 3u);
}

}  // namespace
