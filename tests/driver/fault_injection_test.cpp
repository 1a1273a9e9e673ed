// korvald mining while its socket calls fail at random (libfiu's fiu-run
// preloads failing stand-ins for send, recv, poll, connect and socket):
// it must not crash or hang, and every share it finds must end up accepted,
// rejected by the server, or dropped as stale with its debug line.

#include <gtest/gtest.h>
#include <jansson.h>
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
const char *FAULTS = "enable_random name=posix/io/net/*,probability=0.03";

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why_not = find_fiu(&fiu_run, &fiu_ctrl);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }
    void TearDown() override { remove_tree(dir); }

    std::vector<std::string> under_faults(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {fiu_run, "-x", "-f", dir + "/fiu", "-c", FAULTS, korvald};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    void stop_faults(program_run &run)
    {
        EXPECT_EQ(run_program({fiu_ctrl, "-f", dir + "/fiu", "-c", "disable name=posix/io/net/*",
                               std::to_string(run.pid())}),
                  0);
    }



    std::string fiu_run, fiu_ctrl;
    std::string dir = make_temp_dir();
};

TEST_F(FaultInjection, GetworkSharesAreAllAccountedFor)
{
    getwork_server srv({"--target", std::string(58, 'f') + "030000"});
    ASSERT_TRUE(srv.ok());
    program_run run(under_faults({"-a", "sha256d", "-t", "4", "-D", "-R", "1", "-o", srv.url(), "-u", "user", "-p",
                                  "pass"}));
    sleep(20);
    size_t verdicts_under_faults = verdict_count(run.lines());
    stop_faults(run);
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, '0') + "\"}"));
    EXPECT_TRUE(settled(run, 4));
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_GT(verdicts_under_faults, 0u) << "mining went on under the faults";
    EXPECT_FALSE(lines_with(lines, "HTTP request failed").empty()) << "the faults reached the client";
    size_t found = found_hashes(lines).size();
    size_t verdicts = verdict_count(lines), stale = stale_drops(lines);
    EXPECT_EQ(found, verdicts + stale) << found << " found, " << verdicts << " verdicts, " << stale << " stale";
    // A reply lost on the way makes the client send the share again: the
    // server may count more submissions than the client has verdicts.
    EXPECT_GE(srv.count("submit"), (int)verdicts);
    EXPECT_EQ(srv.count("high-hash"), 0);
}

TEST_F(FaultInjection, StratumSharesAreAllAccountedFor)
{
    stratum_server srv({"--algo", "sha256d", "--difficulty", "0.001"});
    ASSERT_TRUE(srv.ok());
    program_run run(under_faults({"-a", "sha256d", "-t", "4", "-D", "-R", "1", "-o", srv.url(), "-u", "user", "-p",
                                  "pass"}));
    sleep(20);
    size_t verdicts_under_faults = verdict_count(run.lines());
    stop_faults(run);
    ASSERT_TRUE(srv.config(R"({"difficulty": 1e15})"));
    ASSERT_TRUE(srv.newjob(R"({"clean": true})"));
    EXPECT_TRUE(settled(run, 4));
    run.stop();

    std::vector<output_line> lines = run.lines();
    check_ran_cleanly(run, lines);
    EXPECT_GT(verdicts_under_faults, 0u) << "mining went on under the faults";
    EXPECT_FALSE(lines_with(lines, "Stratum connection").empty()) << "the faults reached the client";

    check_stratum_ledger(srv, lines);
    EXPECT_EQ(srv.count("high-hash"), 0);
}

}  // namespace
