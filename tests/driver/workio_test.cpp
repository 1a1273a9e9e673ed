#include "driver/workio.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "driver/submit.h"
#include "pool/queue.h"
#include "tests/pool/test_server.h"

namespace {

// The messages of a captured log, without their time stamps.
std::vector<std::string> messages(const std::string &log)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find("\n[", pos);
        if (end == std::string::npos)
            end = log.size() - 1;  // the final line feed
        std::string line = log.substr(pos, end - pos);
        out.push_back(line.size() > 22 ? line.substr(22) : line);
        pos = end + 1;
    }
    return out;
}

class WorkIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(srv.ok()) << srv.log();
        free(rpc_url);
        rpc_url = strdup(srv.url().c_str());
    }

    // Starts the work-I/O thread, lets `body` push commands, and returns
    // the log lines written meanwhile.
    template <class F> std::vector<std::string> run(F body)
    {
        stderr_capture cap;
        tables.start_workio();
        body();
        return messages(cap.text());
    }

    work_item *fetched(double seconds = 10) { return (work_item *)tables.pop(0, seconds); }

    getwork_server srv;
    client_tables tables{1};
};

TEST_F(WorkIo, FetchDecodesTheReplyIntoTheRequestersQueue)
{
    work_item *w = nullptr;
    auto log = run([&] {
        tables.push_fetch();
        w = fetched();
    });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->data[0], 2u);              // version 2, as the server's header has it
    EXPECT_EQ(w->data[18], 0x1d00ffffu);    // bits
    EXPECT_EQ(w->data[20], 0x80000000u);    // padding taken as sent
    EXPECT_EQ(w->data[31], 0x00000280u);
    EXPECT_EQ(w->target[7], 0x0000ffffu);   // "...ffff0000": word 7 little-endian
    EXPECT_EQ(w->target[0], 0xffffffffu);
    EXPECT_EQ(w->job_id[0], '\0');
    EXPECT_EQ(w->extranonce2_size, 0u);
    EXPECT_TRUE(log.empty());
    free(w);
}

struct fetch_failure {
    const char *name;
    const char *fault;
    std::vector<std::string> log;  // before the retry line
};

void PrintTo(const fetch_failure &c, std::ostream *os) { *os << c.name; }

class WorkIoFetchFailure : public WorkIo, public ::testing::WithParamInterface<fetch_failure> {};

TEST_P(WorkIoFetchFailure, LogsTheReasonRetriesAndThenDelivers)
{
    ASSERT_TRUE(srv.fault(GetParam().fault));
    work_item *w = nullptr;
    auto log = run([&] {
        tables.push_fetch();
        w = fetched();
    });
    EXPECT_NE(w, nullptr);
    auto want = GetParam().log;
    want.push_back("json_rpc_call failed, retry after 0 seconds");
    EXPECT_EQ(log, want);
    free(w);
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, WorkIoFetchFailure,
    ::testing::Values(
        fetch_failure{"http500", R"({"fault": "http500"})", {"HTTP request failed: The requested URL returned error: 500"}},
        fetch_failure{"empty", R"({"fault": "empty"})", {"Empty data received in json_rpc_call."}},
        fetch_failure{"result_null", R"({"fault": "result_null"})", {"JSON-RPC call failed: (null)"}},
        fetch_failure{"no_data", R"({"fault": "no_data"})", {"JSON key 'data' not found", "JSON inval data"}},
        fetch_failure{"result_not_object", R"({"fault": "raw", "body": "{\"result\": 7}"})",
                      {"JSON key 'data' not found", "JSON inval data"}},
        fetch_failure{"data_not_string", R"({"fault": "data_not_string"})", {"JSON key 'data' is not a string", "JSON inval data"}},
        fetch_failure{"data254", R"({"fault": "data254"})", {"JSON inval data"}},
        fetch_failure{"data255", R"({"fault": "data255"})", {"hex2bin str truncated", "JSON inval data"}},
        fetch_failure{"target_nonhex", R"({"fault": "target_nonhex"})", {"hex2bin failed on 'zz'", "JSON inval target"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkIo, RetriesZeroEndsTheThreadOnTheFirstFailure)
{
    opt_retries = 0;
    ASSERT_TRUE(srv.fault(R"({"fault": "http500"})"));
    auto log = run([&] {
        tables.push_fetch();
        EXPECT_TRUE(tables.join_workio(10));
    });
    EXPECT_EQ(log, (std::vector<std::string>{"HTTP request failed: The requested URL returned error: 500",
                                              "json_rpc_call failed, terminating workio thread"}));
    EXPECT_EQ(queued(tables.queue(0)), 0);
    io_command cmd = {};
    EXPECT_FALSE(tq_push(tables.queue(work_thr_id), &cmd));  // frozen
}

TEST_F(WorkIo, EveryCommandStartsItsFailureCountAtZero)
{
    opt_retries = 2;
    // Two failures then success, twice; the third command fails three times.
    ASSERT_TRUE(srv.fault(R"([{"fault": "http500", "count": 2}])"));
    auto log = run([&] {
        tables.push_fetch();
        free(fetched());
        ASSERT_TRUE(srv.fault(R"({"fault": "notjson", "count": 2})"));
        tables.push_fetch();
        free(fetched());
        ASSERT_TRUE(srv.fault(R"({"fault": "empty", "count": 3})"));
        tables.push_fetch();
        EXPECT_TRUE(tables.join_workio(10));
    });
    EXPECT_EQ(srv.count("fetch"), 2);  // the faulty replies are not counted
    EXPECT_EQ(std::count(log.begin(), log.end(), "json_rpc_call failed, retry after 0 seconds"), 6);
    EXPECT_EQ(log.back(), "json_rpc_call failed, terminating workio thread");
}

TEST_F(WorkIo, RetryPausesForTheConfiguredSeconds)
{
    opt_fail_pause = 1;
    ASSERT_TRUE(srv.fault(R"({"fault": "http500"})"));
    run([&] {
        tables.push_fetch();
        EXPECT_EQ(fetched(0.5), nullptr);  // still pausing
        work_item *w = fetched(5);
        EXPECT_NE(w, nullptr);
        free(w);
    });
}

TEST_F(WorkIo, OverStratumTheRequesterGetsAnEmptyRecord)
{
    have_stratum = true;  // as a reply naming a Stratum server would have set it
    work_item *w = nullptr;
    run([&] {
        tables.push_fetch();
        w = fetched();
    });
    ASSERT_NE(w, nullptr);
    work_item zero = {};
    EXPECT_EQ(memcmp(w, &zero, sizeof zero), 0);
    free(w);
}

TEST_F(WorkIo, EndsOnANullItemAndOnAnUnknownCommand)
{
    run([&] { EXPECT_TRUE(tables.stop_workio(5)); });
    tables.start_workio();
    io_command *cmd = (io_command *)calloc(1, sizeof *cmd);
    cmd->kind = 7;
    ASSERT_TRUE(tq_push(tables.queue(work_thr_id), cmd));
    EXPECT_TRUE(tables.join_workio(5));
}

TEST_F(WorkIo, DebugLineGivesTheFetchTime)
{
    opt_debug = true;
    auto log = run([&] {
        tables.push_fetch();
        free(fetched());
    });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("DEBUG: got new work in ", 0), 0u) << log[0];
    EXPECT_EQ(log[0].substr(log[0].size() - 3), " ms");
}

// ---- share submission -----------------------------------------------------

class Submit : public WorkIo {
protected:
    // Fetches work through the thread and makes it the shared work.
    work_item get_work()
    {
        tables.push_fetch();
        work_item *w = fetched();
        work_item copy = {};
        EXPECT_NE(w, nullptr);
        if (w) {
            copy = *w;
            free(w);
        }
        pthread_mutex_lock(&g_work_lock);
        store_shared_work(&copy);
        pthread_mutex_unlock(&g_work_lock);
        return copy;
    }

    void submit_and_wait(const work_item &w, int submits_before)
    {
        tables.push_submit(w);
        EXPECT_TRUE(eventually([&] { return srv.count("submit") > submits_before; }));
        // The verdict line follows the reply; a fetch behind it marks the end.
        tables.push_fetch();
        free(fetched());
    }
};

TEST_F(Submit, SendsTheHeaderAsFetchedWithTheNonceAndLogsTheVerdict)
{
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, 'f') + "\"}"));  // every hash meets it
    std::vector<std::string> log;
    log = run([&] {
        work_item w = get_work();
        w.data[19] = 0x12345678;
        submit_and_wait(w, 0);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)"}));
    EXPECT_EQ(srv.count("accepted"), 1);

    auto fetches = srv.requests("fetch");
    auto submits = srv.requests("submit");
    ASSERT_EQ(submits.size(), 1u);
    json_t *reply = json_loads(json_string_value(json_object_get(fetches[0], "reply")), 0, nullptr);
    std::string data = json_string_value(json_object_get(json_object_get(reply, "result"), "data"));
    json_decref(reply);
    data.replace(19 * 8, 8, "78563412");
    EXPECT_EQ(json_string_value(json_object_get(submits[0], "body")),
              "{\"method\": \"getwork\", \"params\": [ \"" + data + "\" ], \"id\":1}\r\n");
    release(fetches);
    release(submits);
}

TEST_F(Submit, RejectionsCountAndShowTheReasonUnderDebug)
{
    opt_debug = true;
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, '0') + "\"}"));  // no hash meets it
    auto log = run([&] {
        work_item w = get_work();
        submit_and_wait(w, 0);
        submit_and_wait(w, 1);
    });
    std::vector<std::string> verdicts;
    for (const auto &line : log)
        if (line.rfind("DEBUG: got new work", 0) != 0)
            verdicts.push_back(line);
    EXPECT_EQ(verdicts, (std::vector<std::string>{"accepted: 0/1 (0.00%), 0.00 khash/s (booooo)",
                                                  "DEBUG: reject reason: high-hash",
                                                  "accepted: 0/2 (0.00%), 0.00 khash/s (booooo)",
                                                  "DEBUG: reject reason: duplicate"}));
    EXPECT_EQ(rejected_count, 2u);
    EXPECT_EQ(accepted_count, 0u);
}

// A reply whose "error" is not null is the server's verdict: the share is
// rejected with the error's message and never posted again. A transfer that
// failed, a body that is not JSON and a reply without any error are still
// tried again.
TEST_F(Submit, JsonRpcErrorIsARejectionAndOtherFailuresAreRetried)
{
    const std::string failed = "submit_upstream_work json_rpc_call failed";
    const std::string retry = "...retry after 0 seconds";
    const std::string yay = "accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)";
    const std::string boo = "accepted: 0/1 (0.00%), 0.00 khash/s (booooo)";
    const struct {
        const char *name;
        std::string fault;
        std::vector<std::string> log;
        size_t posts;
    } cases[] = {
        {"error object",
         R"({"fault": "error_object", "on": "submit"})",
         {"JSON-RPC call failed: {\n   \"code\": -1,\n   \"message\": \"test error\"\n}", boo,
          "DEBUG: reject reason: test error"},
         1},
        {"error string beside a result", R"({"fault": "error_string", "on": "submit"})",
         {"JSON-RPC call failed: (null)", boo, "DEBUG: reject reason: test error"}, 1},
        {"error without a message", R"({"fault": "raw", "on": "submit", "body": "{\"result\": null, \"error\": [5]}"})",
         {"JSON-RPC call failed: [\n   5\n]", boo}, 1},
        {"null result, null error", R"({"fault": "result_null", "on": "submit"})",
         {"JSON-RPC call failed: (null)", failed, retry, yay}, 2},
        {"not JSON", R"({"fault": "notjson", "on": "submit"})",
         {"JSON decode failed(1): '[' or '{' expected near 'this'", failed, retry, yay}, 2},
        {"HTTP 500", R"({"fault": "http500", "on": "submit"})",
         {"HTTP request failed: The requested URL returned error: 500", failed, retry, yay}, 2},
    };
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, 'f') + "\"}"));  // every hash meets it
    opt_debug = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        accepted_count = rejected_count = 0;
        ASSERT_TRUE(srv.post("/control/reset"));
        ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, 'f') + "\"}"));
        std::vector<std::string> log = run([&] {
            work_item w = get_work();
            ASSERT_TRUE(srv.fault(c.fault));
            tables.push_submit(w);
            tables.push_fetch();  // served once the submission is done with
            free(fetched());
        });
        tables.stop_workio();
        std::vector<std::string> verdicts;
        for (const auto &line : log)
            if (line.rfind("DEBUG: got new work", 0) != 0)
                verdicts.push_back(line);
        EXPECT_EQ(verdicts, c.log);
        auto posts = srv.requests("submit");
        EXPECT_EQ(posts.size(), c.posts);
        release(posts);
    }
}

// After a move to Stratum the Stratum thread builds the shared work, but a
// share of getwork work still goes to the getwork server, as a getwork
// call, and is judged by that server's block, not by the Stratum job's.
TEST_F(Submit, GetworkShareGoesToTheGetworkServerAfterAMoveToStratum)
{
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, 'f') + "\"}"));
    auto log = run([&] {
        work_item w = get_work();
        have_stratum = true;
        work_item job = {};
        job.origin = WORK_STRATUM;
        job.data[1] = ~w.data[1];  // the Stratum pool's block
        strcpy(job.job_id, "1");
        pthread_mutex_lock(&g_work_lock);
        store_shared_work(&job);
        pthread_mutex_unlock(&g_work_lock);
        submit_and_wait(w, 0);
    });
    EXPECT_EQ(log.back(), "accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)");
    EXPECT_EQ(srv.count("accepted"), 1);
}

TEST_F(Submit, StaleShareIsDroppedUnlessOldSubmissionsAreAllowed)
{
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, 'f') + "\", \"submitold\": true}"));
    std::string out;
    std::vector<std::string> log;
    {
        stdout_capture cap;
        log = run([&] {
            work_item w = get_work();
            work_item newer = w;
            newer.data[1] ^= 0x01020304;  // another previous block
            pthread_mutex_lock(&g_work_lock);
            store_shared_work(&newer);
            pthread_mutex_unlock(&g_work_lock);

            tables.push_submit(w);
            tables.push_fetch();
            free(fetched());
            EXPECT_EQ(srv.count("submit"), 0);
            opt_debug = true;
            tables.push_submit(w);
            tables.push_fetch();
            free(fetched());
            opt_debug = false;
            EXPECT_EQ(srv.count("submit"), 0);
            submit_old = true;
            submit_and_wait(w, 0);
        });
        out = cap.text();
    }
    EXPECT_EQ(accepted_count + rejected_count, 1u);
    EXPECT_EQ(srv.count("accepted"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "DEBUG: stale work detected, discarding"), 1);
    ASSERT_EQ(out.size(), 2u * 65);
    EXPECT_NE(out.substr(0, 64), out.substr(65, 64));
    EXPECT_EQ(out[64], '\n');
    EXPECT_EQ(out.find_first_not_of("0123456789abcdef\n"), std::string::npos);
}

TEST_F(Submit, FailedSubmissionIsRetriedAndEndsTheThreadAtTheLimit)
{
    opt_retries = 1;
    ASSERT_TRUE(srv.config(R"({"target": ")" + std::string(64, 'f') + "\"}"));
    auto log = run([&] {
        work_item w = get_work();
        ASSERT_TRUE(srv.fault(R"({"fault": "http500", "on": "submit"})"));
        submit_and_wait(w, 0);
        w.data[19] = 1;
        ASSERT_TRUE(srv.fault(R"({"fault": "empty", "on": "submit", "count": 2})"));
        tables.push_submit(w);
        EXPECT_TRUE(tables.join_workio(10));
    });
    EXPECT_EQ(log, (std::vector<std::string>{
                       "HTTP request failed: The requested URL returned error: 500",
                       "submit_upstream_work json_rpc_call failed",
                       "...retry after 0 seconds",
                       "accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)",
                       "Empty data received in json_rpc_call.",
                       "submit_upstream_work json_rpc_call failed",
                       "...retry after 0 seconds",
                       "Empty data received in json_rpc_call.",
                       "submit_upstream_work json_rpc_call failed",
                       "...terminating workio thread",
                   }));
}

// ---- the verdict line -------------------------------------------------------

TEST(ShareResult, VerdictLineFormats)
{
    client_tables tables{2};
    struct {
        double rate0, rate1;
        uint32_t accepted_before, rejected_before;
        int accepted;
        const char *line;
    } cases[] = {
        {12345.678, 0, 3, 0, 0, "accepted: 3/4 (75.00%), 12.35 khash/s (booooo)"},
        {600000, 400000, 0, 0, 1, "accepted: 1/1 (100.00%), 1000 khash/s (yay!!!)"},
        {999999, 0, 0, 0, 0, "accepted: 0/1 (0.00%), 1000.00 khash/s (booooo)"},
        {2.5e9, 0, 1, 2, 1, "accepted: 2/4 (50.00%), 2500000 khash/s (yay!!!)"},
    };
    for (const auto &c : cases) {
        thr_hashrates[0] = c.rate0;
        thr_hashrates[1] = c.rate1;
        accepted_count = c.accepted_before;
        rejected_count = c.rejected_before;
        std::string log;
        {
            stderr_capture cap;
            share_result(c.accepted, "reason");  // no reason line without debug
            log = cap.text();
        }
        EXPECT_EQ(messages(log), std::vector<std::string>{c.line});
    }
    opt_hashdebug = true;
    std::string log;
    {
        stderr_capture cap;
        share_result(1, "odd");
        share_result(1, nullptr);
        log = cap.text();
    }
    auto lines = messages(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "DEBUG: reject reason: odd");  // also for an accepted share
}

}  // namespace
