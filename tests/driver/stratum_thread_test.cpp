// The Stratum thread in-process against the Stratum test server on a real
// loopback connection: what the server sends, however it is cut up or
// misshapen, and how the thread carries on.

#include "driver/stratum_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/stratum_work.h"
#include "driver/submit.h"
#include "pool/lock.h"
#include "pool/queue.h"
#include "pool/state.h"
#include "pool/stratum.h"
#include "tests/pool/stratum_test_server.h"
#include "tests/pool/test_server.h"

namespace {

struct thread_case {
    const char *name;
    std::vector<std::string> server_args;
    std::string faults;  // queued before the client connects; "" for none
    std::function<void(stratum_server &)> act;  // once the first job is in, or nullptr
    std::vector<std::string> logged;  // pieces the log must come to hold
    int subscriptions;                // at least this many connections got as far as subscribing
    const char *job_id;               // the session's job at the end, nullptr: none
    std::vector<std::string> replies;  // the client's replies the server must have seen
    int line_wait, idle_wait;
};

void PrintTo(const thread_case &c, std::ostream *os) { *os << c.name; }

class StratumThreadRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        free(rpc_user);
        free(rpc_pass);
        rpc_user = strdup("user");
        rpc_pass = strdup("pass");
        opt_fail_pause = 1;
        opt_retries = 3;
    }

    std::string session_job()
    {
        mutex_hold hold(stratum.work_lock);
        return stratum.job.job_id ? stratum.job.job_id : "";
    }

    // Starts the Stratum thread and hands it the server's URL.
    void start(stratum_server &srv)
    {
        tables.pretend_stratum_thread();
        ASSERT_EQ(pthread_create(&thread, nullptr, stratum_thread, &thr_info[stratum_thr_id]), 0);
        ASSERT_TRUE(tq_push(thr_info[stratum_thr_id].queue, strdup(srv.url().c_str())));
    }

    // Without its server the thread passes its retry limit and ends.
    void finish(stratum_server &srv)
    {
        srv.stop();
        EXPECT_TRUE(eventually([&] { return queued(tables.queue(tables.n)) > 0; }, 30)) << "the thread gave up";
        pthread_join(thread, nullptr);
    }

    client_tables tables{1};
    pthread_t thread;
};

class StratumThread : public StratumThreadRun, public ::testing::WithParamInterface<thread_case> {};

TEST_P(StratumThread, CarriesOn)
{
    const thread_case &c = GetParam();
    std::vector<std::string> args = {"--algo", "sha256d", "--difficulty", "1e9"};
    args.insert(args.end(), c.server_args.begin(), c.server_args.end());
    stratum_server srv(args);
    ASSERT_TRUE(srv.ok()) << srv.log();
    if (!c.faults.empty()) {
        ASSERT_TRUE(srv.fault(c.faults));
    }
    int saved_line_wait = stratum_line_wait, saved_idle_wait = stratum_idle_wait;
    if (c.line_wait)
        stratum_line_wait = c.line_wait;
    if (c.idle_wait)
        stratum_idle_wait = c.idle_wait;

    stderr_capture cap;
    start(srv);
    if (c.act) {
        ASSERT_TRUE(eventually([&] { return !session_job().empty(); }, 20)) << cap.text();
        c.act(srv);
    }
    bool all_logged = eventually(
        [&] {
            std::string log = cap.text();
            for (const std::string &piece : c.logged)
                if (log.find(piece) == std::string::npos)
                    return false;
            return srv.count("subscribe") >= c.subscriptions;
        },
        30);
    if (c.job_id) {
        EXPECT_TRUE(eventually([&] { return session_job() == c.job_id; }, 10)) << session_job();
    }
    std::vector<std::string> replies = srv.texts("in", "reply");
    finish(srv);
    stratum_line_wait = saved_line_wait;
    stratum_idle_wait = saved_idle_wait;

    std::string log = cap.text();
    EXPECT_TRUE(all_logged) << log;
    for (const std::string &piece : c.logged)
        EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
    for (const std::string &reply : c.replies) {
        bool seen = false;
        for (const std::string &r : replies)
            seen |= r == reply;
        EXPECT_TRUE(seen) << reply;
    }
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos);
}

const std::string started = "Starting Stratum on stratum+tcp://127.0.0.1:";
const std::string lost = "Stratum connection interrupted";

INSTANTIATE_TEST_SUITE_P(
    Server, StratumThread,
    ::testing::Values(
        thread_case{"plain", {}, "", nullptr, {started, "Stratum detected new block"}, 1, "1", {}, 0, 0},
        thread_case{"two lines in one write", {}, R"({"fault": "coalesce", "on": "set_difficulty", "lines": 2})",
                    nullptr, {"Stratum detected new block"}, 1, "1", {}, 0, 0},
        thread_case{"one byte at a time with short gaps", {}, R"({"fault": "split", "on": "notify", "size": 1, "gap": 0.005})",
                    nullptr, {"Stratum detected new block"}, 1, "1", {}, 0, 0},
        thread_case{"carriage returns and empty lines", {},
                    R"([{"fault": "crlf", "on": "any", "count": -1}, {"fault": "empty_lines", "on": "any", "count": -1}])",
                    nullptr, {"Stratum detected new block"}, 1, "1", {}, 0, 0},
        thread_case{"closed mid-line", {}, "",
                    [](stratum_server &s) {
                        s.fault(R"({"fault": "close_mid_line", "on": "notify"})");
                        s.newjob();
                    },
                    {"stratum_recv_line failed", lost}, 2, "2", {}, 0, 0},
        thread_case{"pause longer than a second inside a line", {}, "",
                    [](stratum_server &s) {
                        s.fault(R"({"fault": "split", "on": "notify", "size": 40, "gap": 1.5})");
                        s.newjob();
                    },
                    {"stratum_recv_line failed", lost}, 2, "2", {}, 0, 0},
        thread_case{"endless line cut after the line wait", {},
                    R"({"fault": "stream", "on": "notify", "seconds": 4, "gap": 0.2})", nullptr,
                    {"JSON decode failed", "Stratum detected new block"}, 1, "1", {}, 2, 0},
        thread_case{"silence", {}, "", [](stratum_server &s) { s.fault(R"({"fault": "silence", "on": "any", "seconds": 30})"); s.newjob(); },
                    {"Stratum connection timed out", lost}, 2, nullptr, {}, 0, 2},
        thread_case{"notify before the authorization reply", {"--job-after", "subscribe"},
                    R"({"fault": "delay_reply", "on": "authorize", "seconds": 0.5})", nullptr,
                    {"Stratum detected new block"}, 1, "1", {}, 0, 0},
        thread_case{"server methods before the authorization reply", {},
                    R"({"fault": "authorize_methods_first", "on": "authorize"})", nullptr,
                    {"MESSAGE FROM SERVER: "}, 1, "1", {R"({"id": 7, "result": "jansson/1.3", "error": null})"}, 0, 0},
        thread_case{"version and message requests", {}, "",
                    [](stratum_server &s) {
                        s.post("/control/get_version", R"({"id": "v"})");
                        s.post("/control/show_message", R"({"text": "maintenance at noon", "id": 9})");
                    },
                    {"MESSAGE FROM SERVER: maintenance at noon"}, 1, "1",
                    {R"({"id": "v", "result": "jansson/1.3", "error": null})", R"({"id": 9, "result": true, "error": null})"},
                    0, 0},
        thread_case{"invalid notifications leave the job", {}, "",
                    [](stratum_server &s) {
                        for (const char *f : {"notify_prevhash_63", "notify_version_7", "notify_merkle_bad",
                                              "notify_long_job_id", "notify_missing_params"}) {
                            s.fault(std::string(R"({"fault": ")") + f + R"(", "on": "notify"})");
                            s.newjob();
                        }
                    },
                    {"Stratum notify: invalid parameters", "Stratum notify: invalid Merkle branch",
                     "job id longer than 127 characters"},
                    1, "1", {}, 0, 0},
        thread_case{"hex that does not decode still makes a job", {}, "",
                    [](stratum_server &s) {
                        s.fault(R"({"fault": "notify_bad_hex", "on": "notify"})");
                        s.newjob();
                    },
                    {"hex2bin failed on "}, 1, "2", {}, 0, 0},
        thread_case{"refused first subscription", {}, R"({"fault": "subscribe_error", "on": "subscribe"})", nullptr,
                    {"Stratum detected new block"}, 2, "1", {}, 0, 0},
        thread_case{"difficulty that is no positive number", {}, "",
                    [](stratum_server &s) {
                        s.post("/control/set_difficulty", R"({"raw": "-1"})");
                        s.post("/control/set_difficulty", R"({"raw": "0"})");
                        s.post("/control/set_difficulty", R"({"raw": "1e-310"})");
                    },
                    {"Stratum difficulty -1 ignored", "Stratum difficulty 1e-310 ignored"}, 1, "1", {}, 0, 0}),
    [](const auto &info) { return case_name_of(info.param.name); });

// The extranonce 2 of the shared work, in hexadecimal; "" while the shared
// work has no job or is marked for renewal.
std::string shared_extranonce2()
{
    mutex_hold hold(g_work_lock);
    if (!g_work.job_id[0] || g_work_time == 0)
        return "";
    std::string hex;
    for (size_t i = 0; i < g_work.extranonce2_size; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", g_work.extranonce2[i]);
        hex += b;
    }
    return hex;
}

std::string connection_member(stratum_server &srv, size_t conn, const char *name)
{
    json_ptr state = srv.state();
    const json_t *c = json_array_get(json_object_get(state.get(), "connections"), conn);
    const char *value = json_string_value(json_object_get(c, name));
    return value ? value : "";
}

bool ready_after_authorizations(stratum_server &srv, int authorizations)
{
    if (srv.count("authorize") < authorizations)
        return false;
    mutex_hold hold(stratum.socket_lock);
    return stratum.ready;
}

struct resume_case {
    const char *name;
    bool resume_sessions;
};

void PrintTo(const resume_case &c, std::ostream *os) { *os << c.name; }

class StratumResume : public StratumThreadRun, public ::testing::WithParamInterface<resume_case> {};

// The server drops the connection, and the client comes back offering its
// session id. A server that resumes the session gives the same extranonce 1
// and sends the same job again: the work built after the reconnect takes
// the next extranonce 2, never one the miners already scanned. A server that
// starts a new session gives a new extranonce 1; the sequence goes on all
// the same, so that no header repeats should that extranonce 1 come back.
TEST_P(StratumResume, RepeatedJobAfterTheReconnect)
{
    const resume_case &c = GetParam();
    stratum_server srv({"--algo", "sha256d", "--difficulty", "1e9"});
    ASSERT_TRUE(srv.ok()) << srv.log();
    ASSERT_TRUE(srv.config(c.resume_sessions ? R"({"resume_sessions": true})" : R"({"resume_sessions": false})"));
    stderr_capture cap;
    start(srv);
    ASSERT_TRUE(eventually([] { return !shared_extranonce2().empty(); }, 20)) << cap.text();
    // Miner threads whose ranges are used up take the next values.
    const std::string first_built = shared_extranonce2();
    std::set<std::string> scanned = {first_built};
    for (int i = 0; i < 3; i++) {
        {
            mutex_hold hold(g_work_lock);
            ASSERT_TRUE(rebuild_shared_work_from_job());
        }
        scanned.insert(shared_extranonce2());
    }
    ASSERT_EQ(scanned.size(), 4u);

    ASSERT_TRUE(srv.post("/control/close"));
    ASSERT_TRUE(eventually([&] { return ready_after_authorizations(srv, 2) && !shared_extranonce2().empty(); }, 20))
        << cap.text();
    std::string after = shared_extranonce2();
    std::vector<std::string> subscribes = srv.texts("in", "mining.subscribe");
    std::vector<std::string> notified = srv.texts("out", "mining.notify", 2);
    std::string sid = connection_member(srv, 0, "sid"), xn1 = connection_member(srv, 0, "extranonce1");
    std::string sid2 = connection_member(srv, 1, "sid"), xn1_2 = connection_member(srv, 1, "extranonce1");
    finish(srv);

    ASSERT_EQ(subscribes.size(), 2u);
    EXPECT_NE(subscribes[1].find("\"" + sid + "\""), std::string::npos) << "the session id offered again";
    ASSERT_FALSE(notified.empty());
    EXPECT_NE(notified[0].find("[\"1\", "), std::string::npos) << "the same job sent again: " << notified[0];
    EXPECT_EQ(session_job(), "1");
    EXPECT_EQ(sid2 == sid && xn1_2 == xn1, c.resume_sessions);
    EXPECT_EQ(scanned.count(after), 0u) << after << " was scanned before the drop";
    EXPECT_EQ(cap.text().find("Sanitizer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Server, StratumResume,
                         ::testing::Values(resume_case{"resumed session", true},
                                           resume_case{"new session", false}),
                         [](const auto &info) { return case_name_of(info.param.name); });

// A share whose send failed at a drop is tried again while the new
// connection waits for a late authorization reply. It goes out only after
// that reply: sent before it, its verdict would be taken for the reply.
TEST_F(StratumThreadRun, ShareRetriedDuringALateAuthorizationWaitsForIt)
{
    stratum_server srv({"--algo", "sha256d", "--difficulty", "1e9"});
    ASSERT_TRUE(srv.ok()) << srv.log();
    stderr_capture cap;
    start(srv);
    ASSERT_TRUE(eventually([] { return !shared_extranonce2().empty(); }, 20)) << cap.text();
    work_item share;
    {
        mutex_hold hold(g_work_lock);
        share = g_work;
    }
    share.data[19] = 12345;
    have_stratum = true;

    ASSERT_TRUE(srv.fault(R"({"fault": "delay_reply", "on": "authorize", "seconds": 2})"));
    ASSERT_TRUE(srv.post("/control/close"));
    ASSERT_TRUE(eventually([&] { return srv.count("authorize") >= 2; }, 20));
    // The work-I/O thread's retries, a fifth of a second apart.
    int attempts = 1;
    while (!submit_upstream_work(nullptr, &share) && attempts < 50) {
        usleep(200 * 1000);
        attempts++;
    }
    auto verdicts = [] {
        mutex_hold hold(stats_lock);
        return accepted_count + rejected_count;
    };
    EXPECT_TRUE(eventually([&] { return verdicts() >= 1; }, 10)) << cap.text();
    bool early = srv.share_before_authorization(2);
    int unauthorized = srv.count("unauthorized"), submitted = srv.count("submit");
    finish(srv);
    have_stratum = false;

    EXPECT_GT(attempts, 1) << "the share waited for the authorization";
    EXPECT_LT(attempts, 50);
    EXPECT_FALSE(early) << "the share went out before the authorization reply";
    EXPECT_EQ(submitted, 1);
    std::string text = cap.text();
    EXPECT_EQ(text.find("Stratum authentication failed"), std::string::npos) << text;
    EXPECT_EQ(unauthorized, 0);
    EXPECT_EQ(verdicts(), 1u) << "one verdict, for the one share";
}

}  // namespace
