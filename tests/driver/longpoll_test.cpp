#include "driver/longpoll.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "pool/json_rpc.h"
#include "pool/queue.h"
#include "tests/pool/test_server.h"

namespace {

TEST(LongpollUrl, JoinsPathAndServerUrlWithOneSlash)
{
    struct {
        const char *base, *path, *url;
    } cases[] = {
        {"http://127.0.0.1:9332/", "/LP", "http://127.0.0.1:9332/LP"},
        {"http://127.0.0.1:9332", "/LP", "http://127.0.0.1:9332/LP"},
        {"http://127.0.0.1:9332", "LP", "http://127.0.0.1:9332/LP"},
        {"http://127.0.0.1:9332/", "LP", "http://127.0.0.1:9332/LP"},
        {"http://127.0.0.1:9332/", "//LP", "http://127.0.0.1:9332//LP"},
        {"http://pool/rpc", "/LP", "http://pool/rpc/LP"},
        {"http://127.0.0.1:9332/", "http://10.1.2.3:8080/lp", "http://10.1.2.3:8080/lp"},
    };
    for (const auto &c : cases) {
        char *url = longpoll_url(c.base, c.path);
        EXPECT_STREQ(url, c.url) << c.base << " + " << c.path;
        free(url);
    }
}

int64_t shared_work_time()
{
    pthread_mutex_lock(&g_work_lock);
    int64_t t = g_work_time;
    pthread_mutex_unlock(&g_work_lock);
    return t;
}

work_item shared_work()
{
    pthread_mutex_lock(&g_work_lock);
    work_item w = g_work;
    pthread_mutex_unlock(&g_work_lock);
    return w;
}

class Longpoll : public ::testing::Test {
protected:
    static constexpr int64_t T0 = 1000000;

    void SetUp() override
    {
        ASSERT_TRUE(srv.ok()) << srv.log();
        free(rpc_url);
        rpc_url = strdup(srv.url().c_str());
        pthread_mutex_lock(&g_work_lock);
        g_work = work_item{};
        strcpy(g_work.job_id, "kept");
        g_work.extranonce2_size = 4;
        store_shared_work(&g_work);
        g_work_time = T0;
        pthread_mutex_unlock(&g_work_lock);
    }

    // Starts both threads and has a fetch name the long-poll path.
    void activate()
    {
        tables.start_workio();
        tables.start_longpoll();
        tables.push_fetch();
        free(tables.pop(0));
        ASSERT_TRUE(eventually([&] { return srv.waiting_longpolls() == 1; }));
    }

    bool restarted() { return work_restart[0].restart.load() == 1; }

    client_tables tables{1};
    getwork_server srv{{"--longpoll", "/LP"}};  // stopped first: a poll then fails at once
};

TEST_F(Longpoll, NewBlockReplacesHeaderAndTargetAndRaisesTheFlags)
{
    stderr_capture cap;
    activate();
    EXPECT_TRUE(have_longpoll);
    ASSERT_TRUE(srv.post("/control/newblock"));
    ASSERT_TRUE(eventually([&] { return restarted(); }));

    work_item w = shared_work();
    EXPECT_EQ(w.data[0], 2u);
    EXPECT_EQ(w.target[7], 0x0000ffffu);
    EXPECT_STREQ(w.job_id, "kept");
    EXPECT_EQ(w.extranonce2_size, 4u);
    uint32_t prevhash[8];
    read_shared_prevhash(WORK_GETWORK, prevhash);
    EXPECT_EQ(memcmp(prevhash, &w.data[1], sizeof prevhash), 0);
    EXPECT_LE(llabs(shared_work_time() - (int64_t)time(nullptr)), 2);
    EXPECT_FALSE(submit_old);

    // The next long poll follows and carries the fetch request.
    ASSERT_TRUE(eventually([&] { return srv.waiting_longpolls() == 1; }));
    auto polls = srv.requests("longpoll");
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(polls[1], "body")), GETWORK_FETCH_REQUEST);
    EXPECT_STREQ(json_string_value(json_object_get(polls[1], "auth")), "user:pass");
    release(polls);

    std::string log = cap.text();
    EXPECT_NE(log.find("] Long-polling activated for " + srv.url("/LP") + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] LONGPOLL detected new block\n"), std::string::npos) << log;
}

TEST_F(Longpoll, SubmitoldOfEachReplySetsOrClearsOldSubmissions)
{
    activate();
    struct {
        const char *config;
        bool submit_old;
    } cases[] = {{R"({"submitold": true})", true}, {R"({"submitold": null})", false},
                 {R"({"submitold": true})", true}, {R"({"submitold": 1})", false}};
    for (const auto &c : cases) {
        ASSERT_TRUE(srv.config(c.config));
        work_restart[0].restart = 0;
        // A new block is seen by a long poll that is already held.
        ASSERT_TRUE(eventually([&] { return srv.waiting_longpolls() == 1; }));
        ASSERT_TRUE(srv.post("/control/newblock"));
        ASSERT_TRUE(eventually([&] { return restarted(); }));
        EXPECT_EQ(submit_old.load(), c.submit_old) << c.config;
    }
}

TEST_F(Longpoll, ReplyThatDoesNotDecodeLeavesTheWorkAndPollsAgain)
{
    stderr_capture cap;
    activate();
    work_item before = shared_work();
    ASSERT_TRUE(srv.fault(R"({"fault": "data254", "on": "longpoll"})"));
    ASSERT_TRUE(srv.post("/control/newblock"));
    ASSERT_TRUE(eventually([&] { return srv.request_count("longpoll") == 2 && srv.waiting_longpolls() == 1; }));
    work_item after = shared_work();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(shared_work_time(), T0);
    EXPECT_FALSE(restarted());
    std::string log = cap.text();
    EXPECT_NE(log.find("] LONGPOLL detected new block\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] JSON inval data\n"), std::string::npos) << log;
}

TEST_F(Longpoll, ThreeTimeOutsAgeTheWorkByThreeMinutesWithoutALogLine)
{
    opt_timeout = 1;
    stderr_capture cap;
    activate();
    // When the fourth poll arrives, three have timed out.
    ASSERT_TRUE(eventually([&] { return srv.request_count("longpoll") >= 4; }, 10));
    EXPECT_EQ(shared_work_time(), T0 - 180);
    EXPECT_TRUE(restarted());
    EXPECT_TRUE(have_longpoll);
    std::string log = cap.text();
    EXPECT_EQ(log.substr(22), "Long-polling activated for " + srv.url("/LP") + "\n");
}

TEST_F(Longpoll, HttpFailureSwitchesLongPollingOffUntilAFetchNamesAPathAgain)
{
    stderr_capture cap;
    ASSERT_TRUE(srv.fault(R"({"fault": "http500", "on": "longpoll"})"));
    tables.start_workio();
    tables.start_longpoll();
    tables.push_fetch();
    free(tables.pop(0));
    ASSERT_TRUE(eventually([&] { return !have_longpoll && restarted(); }));
    EXPECT_EQ(shared_work_time(), T0 - 60);
    EXPECT_EQ(srv.waiting_longpolls(), 0);

    tables.push_fetch();
    free(tables.pop(0));
    EXPECT_TRUE(have_longpoll);
    ASSERT_TRUE(eventually([&] { return srv.waiting_longpolls() == 1; }));

    std::string log = cap.text();
    std::string activated = "] Long-polling activated for " + srv.url("/LP") + "\n";
    size_t first = log.find(activated);
    size_t failure = log.find("] HTTP request failed: The requested URL returned error: 500\n");
    size_t second = log.rfind(activated);
    EXPECT_LT(first, failure) << log;
    EXPECT_LT(failure, second) << log;
    EXPECT_NE(second, std::string::npos);
}

TEST_F(Longpoll, ReplyNamingAStratumServerEndsTheThread)
{
    tables.pretend_stratum_thread();
    activate();
    ASSERT_TRUE(srv.config(R"({"stratum": "stratum+tcp://127.0.0.1:3333"})"));
    ASSERT_TRUE(srv.post("/control/newblock"));
    EXPECT_TRUE(tables.join_longpoll(10));
    EXPECT_TRUE(have_stratum);
    char *url = (char *)tables.pop(stratum_thr_id, 1);
    EXPECT_STREQ(url, "stratum+tcp://127.0.0.1:3333");
    free(url);
    EXPECT_FALSE(restarted());
}

}  // namespace
