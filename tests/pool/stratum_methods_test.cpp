// The server methods: each line handed to stratum_handle_method, the job it
// installs, and the replies the session sends back on its socket pair.

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pool/lock.h"
#include "pool/log.h"
#include "pool/state.h"
#include "pool/stratum.h"
#include "tests/pool/stderr_capture.h"
#include "tests/pool/stratum_peer.h"

namespace {

const std::string PREV = "00000000000000000000000000000000000000000000000000000000deadbeef";
const std::string BRANCH1 = std::string(62, '1') + "ab";
const std::string BRANCH2 = std::string(64, '2');

std::string notify(const std::string &job_id, const std::string &merkle = "[]", const std::string &tail = ", true",
                   const std::string &prev = PREV, const std::string &version = "00000002")
{
    return R"({"id": null, "method": "mining.notify", "params": [")" + job_id + R"(", ")" + prev +
           R"(", "01020304", "0a0b", )" + merkle + R"(, ")" + version + R"(", "1d00ffff", "504e86b9")" + tail +
           "]}";
}

class Methods : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(p.ok());
        // A subscription: extranonce 1 f0 f1, four bytes of extranonce 2.
        p.s.extranonce1 = (unsigned char *)malloc(2);
        p.s.extranonce1[0] = 0xf0;
        p.s.extranonce1[1] = 0xf1;
        p.s.extranonce1_size = 2;
        p.s.extranonce2_size = 4;
        p.s.next_difficulty = 1.0;
        p.s.extranonce_epoch = 1;
    }

    bool handle(const std::string &line, std::string *log = nullptr)
    {
        stderr_capture cap;
        bool handled = stratum_handle_method(&p.s, line.c_str());
        std::string text = cap.finish();
        if (log)
            *log = text;
        return handled;
    }

    std::string coinbase_hex()
    {
        char *hex = bin2hex(p.s.job.coinbase, p.s.job.coinbase_size);
        std::string s = hex;
        free(hex);
        return s;
    }

    session_peer p;
};

TEST_F(Methods, NotifyInstallsTheJob)
{
    std::string log;
    ASSERT_TRUE(handle(notify("4f", "[\"" + BRANCH1 + "\", \"" + BRANCH2 + "\"]"), &log));
    EXPECT_EQ(log, "");
    const stratum_job_state &job = p.s.job;
    EXPECT_STREQ(job.job_id, "4f");
    EXPECT_EQ(coinbase_hex(), "01020304" "f0f1" "00000000" "0a0b");
    EXPECT_EQ(job.extranonce2_pos, 6u);
    EXPECT_EQ(job.prev_hash[28], 0xde);
    EXPECT_EQ(job.prev_hash[31], 0xef);
    ASSERT_EQ(job.merkle_count, 2);
    EXPECT_EQ(job.merkle_branches[0][31], 0xab);
    EXPECT_EQ(job.merkle_branches[1][0], 0x22);
    const unsigned char version[4] = {0, 0, 0, 2}, nbits[4] = {0x1d, 0, 0xff, 0xff}, ntime[4] = {0x50, 0x4e, 0x86, 0xb9};
    EXPECT_EQ(memcmp(job.version, version, 4), 0);
    EXPECT_EQ(memcmp(job.nbits, nbits, 4), 0);
    EXPECT_EQ(memcmp(job.ntime, ntime, 4), 0);
    EXPECT_TRUE(job.clean);
    EXPECT_EQ(job.difficulty, 1.0);
    EXPECT_EQ(job.extranonce_epoch, 1u);
}

TEST_F(Methods, MethodNamesIgnoreCase)
{
    std::string line = notify("1");
    line.replace(line.find("mining.notify"), 13, "Mining.Notify");
    EXPECT_TRUE(handle(line));
    EXPECT_STREQ(p.s.job.job_id, "1");
}

TEST_F(Methods, CleanFlagIsOnlyJsonTrue)
{
    const struct {
        const char *tail;
        bool clean;
    } cases[] = {{", true", true}, {"", false}, {", \"true\"", false}, {", 1", false}, {", false", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        ASSERT_TRUE(handle(notify("c", "[]", c.tail)));
        EXPECT_EQ(p.s.job.clean, c.clean);
    }
}

// Each of these leaves the current job as it was.
TEST_F(Methods, InvalidNotificationsAreRefused)
{
    ASSERT_TRUE(handle(notify("keep", "[\"" + BRANCH1 + "\"]")));
    const std::string invalid = "Stratum notify: invalid parameters";
    const struct {
        const char *name;
        std::string line;
        std::string message;  // "" for none
    } cases[] = {
        {"previous hash of 63", notify("x", "[]", "", PREV.substr(1)), invalid},
        {"previous hash of 65", notify("x", "[]", "", PREV + "0"), invalid},
        {"version of 7", notify("x", "[]", "", PREV, "0000002"), invalid},
        {"job id not a string", R"({"method": "mining.notify", "params": [7, ")" + PREV +
                                    R"(", "", "", [], "00000002", "1d00ffff", "504e86b9"]})",
         invalid},
        {"job id of 128 characters", notify(std::string(128, 'j')), invalid},
        {"empty job id", notify(""), invalid},
        {"merkle list missing", R"({"method": "mining.notify", "params": ["x"]})", ""},
        {"merkle list not an array", notify("x", "\"" + BRANCH1 + "\""), ""},
        {"merkle branch of 63", notify("x", "[\"" + BRANCH1 + "\", \"" + BRANCH2.substr(1) + "\"]"),
         "Stratum notify: invalid Merkle branch"},
        {"merkle branch not a string", notify("x", "[5]"), "Stratum notify: invalid Merkle branch"},
        {"params not an array", R"({"method": "mining.notify", "params": {}})", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_FALSE(handle(c.line, &log));
        if (c.message.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        EXPECT_STREQ(p.s.job.job_id, "keep");
        EXPECT_EQ(p.s.job.merkle_count, 1);
    }
    EXPECT_TRUE(handle(notify(std::string(127, 'j')))) << "127 characters fit a work record";
}

TEST_F(Methods, HexThatDoesNotDecodeIsLoggedAndTheJobStillInstalled)
{
    std::string line = notify("h", "[\"" + std::string(63, '1') + "z\"]");
    std::string log;
    EXPECT_TRUE(handle(line, &log));
    EXPECT_NE(log.find("hex2bin failed on '1z'"), std::string::npos) << log;
    EXPECT_STREQ(p.s.job.job_id, "h");
}

TEST_F(Methods, RepeatedJobKeepsItsExtranonce2)
{
    ASSERT_TRUE(handle(notify("a")));
    unsigned char *xn2 = p.s.job.coinbase + p.s.job.extranonce2_pos;
    xn2[0] = 7;  // as three builds of work would have left it
    ASSERT_TRUE(handle(notify("a")));
    xn2 = p.s.job.coinbase + p.s.job.extranonce2_pos;
    EXPECT_EQ(xn2[0], 7) << "same job id: the sequence goes on";
    ASSERT_TRUE(handle(notify("b")));
    xn2 = p.s.job.coinbase + p.s.job.extranonce2_pos;
    EXPECT_EQ(xn2[0], 0) << "new job id: starts at zero";
}

// A server that resumes the session sends the job again after the new
// subscription: with the same extranonces it is the same coinbase, and its
// extranonce-2 sequence goes on, or the shares would repeat. It goes on
// after any other subscription too: an extranonce 1 may come back later (an
// allocator that reuses freed slots), and a restart at zero would then
// repeat the headers of its first connection. The value moves to where the
// new coinbase holds it. Only the epoch says a new coinbase began.
TEST_F(Methods, RepeatedJobGoesOnCountingItsExtranonceTwoAfterAnyResubscription)
{
    const char *same = R"({"id": 1, "result": [[["mining.notify", "s1"]], "f0f1", 4], "error": null})";
    const char *other = R"({"id": 1, "result": [[["mining.notify", "s2"]], "f0f2", 4], "error": null})";
    const struct {
        const char *name;
        std::vector<const char *> replies;  // subscriptions after the first, the job sent again after each
        bool epoch_kept;
        const char *extranonce2;  // at the job's position after the last one
    } cases[] = {
        {"resumed session", {same}, true, "07000001"},
        {"new session with the same extranonces", {R"({"id": 1, "result": [[], "f0f1", 4], "error": null})"}, true,
         "07000001"},
        {"other extranonce 1", {other}, false, "07000001"},
        {"longer extranonce 1", {R"({"id": 1, "result": [[], "f0f1f2", 4], "error": null})"}, false, "07000001"},
        {"larger extranonce-2 size", {R"({"id": 1, "result": [[], "f0f1", 8], "error": null})"}, false,
         "0700000100000000"},
        {"smaller extranonce-2 size", {R"({"id": 1, "result": [[], "f0f1", 2], "error": null})"}, false, "0700"},
        {"extranonce 1 that comes back", {other, same}, false, "07000001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(stratum_take_subscribe_reply(&p.s, same, 1));
        ASSERT_TRUE(handle(notify("a")));
        hex2bin(p.s.job.coinbase + p.s.job.extranonce2_pos, "07000001", 4);  // as builds of work leave it
        uint64_t epoch = p.s.extranonce_epoch;
        for (const char *reply : c.replies) {
            ASSERT_TRUE(stratum_take_subscribe_reply(&p.s, reply, 1));
            ASSERT_TRUE(handle(notify("a")));
        }
        EXPECT_EQ(p.s.extranonce_epoch == epoch, c.epoch_kept);
        EXPECT_EQ(p.s.job.extranonce_epoch, p.s.extranonce_epoch);
        size_t size = strlen(c.extranonce2) / 2;
        ASSERT_EQ(p.s.job.extranonce2_size, size);
        ASSERT_EQ(p.s.job.coinbase_size, 4 + p.s.extranonce1_size + size + 2);
        char *xn2 = bin2hex(p.s.job.coinbase + p.s.job.extranonce2_pos, size);
        EXPECT_STREQ(xn2, c.extranonce2);
        free(xn2);
        ASSERT_TRUE(handle(notify("b")));
        EXPECT_EQ(p.s.job.coinbase[p.s.job.extranonce2_pos], 0) << "a new job id starts at zero";
    }
}

TEST_F(Methods, DifficultyReachesOnlyLaterJobs)
{
    ASSERT_TRUE(handle(notify("before")));
    ASSERT_TRUE(handle(R"({"id": null, "method": "mining.set_difficulty", "params": [16]})"));
    EXPECT_EQ(p.s.next_difficulty, 16.0);
    EXPECT_EQ(p.s.job.difficulty, 1.0);
    ASSERT_TRUE(handle(notify("after")));
    EXPECT_EQ(p.s.job.difficulty, 16.0);
}

// A number that makes no target is logged and not installed, but the line
// is handled: it is no reply to anything.
TEST_F(Methods, OnlyPositiveNumbersBecomeDifficulties)
{
    const struct {
        const char *param;
        bool handled, taken;
        double diff;
        bool logged;
    } cases[] = {
        {"0.5", true, true, 0.5, false},    {"1e300", true, true, 1e300, false},
        {"\"16\"", false, false, 0, false}, {"0", false, false, 0, false},
        {"null", false, false, 0, false},   {"-2", true, false, 0, true},
        {"1e-310", true, false, 0, true},   {"1e-400", false, false, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.param);
        p.s.next_difficulty = 3.0;
        std::string log;
        EXPECT_EQ(handle(std::string(R"({"method": "mining.set_difficulty", "params": [)") + c.param + "]}", &log),
                  c.handled);
        EXPECT_EQ(p.s.next_difficulty, c.taken ? c.diff : 3.0);
        EXPECT_EQ(log.find("ignored: not a positive number") != std::string::npos, c.logged) << log;
    }
    // The debug line when it is taken.
    opt_debug = true;
    std::string log;
    EXPECT_TRUE(handle(R"({"method": "mining.set_difficulty", "params": [2]})", &log));
    opt_debug = false;
    EXPECT_NE(log.find("Stratum difficulty set to 2"), std::string::npos);
}

TEST_F(Methods, ReconnectMovesTheSessionAndCloses)
{
    const struct {
        const char *params;
        bool handled;
        const char *url;
    } cases[] = {
        {R"(["pool.example", "3333"])", true, "stratum+tcp://pool.example:3333"},
        {R"(["pool.example", 3333])", true, "stratum+tcp://pool.example:3333"},
        {R"(["h", "80abc"])", true, "stratum+tcp://h:80"},
        {R"(["h", 0])", false, nullptr},
        {R"(["h", "x"])", false, nullptr},
        {R"([5, 3333])", false, nullptr},
        {R"(["h", 70000])", false, nullptr},
        {R"(["h"])", false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        session_peer q;
        q.s.url = strdup("stratum+tcp://old:1");
        strcpy(q.s.recv_buf, "partial");
        stderr_capture cap;
        bool handled = stratum_handle_method(
            &q.s, (std::string(R"({"id": null, "method": "client.reconnect", "params": )") + c.params + "}").c_str());
        std::string log = cap.finish();
        EXPECT_EQ(handled, c.handled);
        if (c.handled) {
            EXPECT_STREQ(q.s.url, c.url);
            EXPECT_EQ(q.s.conn, nullptr);
            EXPECT_STREQ(q.s.recv_buf, "");
            EXPECT_NE(log.find(std::string("Server requested reconnection to ") + c.url), std::string::npos);
            EXPECT_EQ(q.take_line(0.1), "") << "no reply";
        } else {
            EXPECT_STREQ(q.s.url, "stratum+tcp://old:1");
            EXPECT_NE(q.s.conn, nullptr);
        }
    }
}

TEST_F(Methods, VersionAndMessageRequestsAreAnswered)
{
    const struct {
        const char *line;
        bool handled;
        const char *reply;  // nullptr: none
        const char *logged;
    } cases[] = {
        {R"({"id": 7, "method": "client.get_version", "params": []})", true,
         R"({"id": 7, "result": "jansson/1.3", "error": null})", nullptr},
        {R"({"id": "v1", "method": "client.get_version"})", true,
         R"({"id": "v1", "result": "jansson/1.3", "error": null})", nullptr},
        {R"({"method": "client.get_version"})", false, nullptr, nullptr},
        {R"({"id": null, "method": "client.get_version"})", false, nullptr, nullptr},
        {R"({"id": 7, "method": "client.show_message", "params": ["hello miners"]})", true,
         R"({"id": 7, "result": true, "error": null})", "MESSAGE FROM SERVER: hello miners"},
        {R"({"id": null, "method": "client.show_message", "params": [12]})", true, nullptr,
         "MESSAGE FROM SERVER: (null)"},
        {R"({"id": 8, "method": "client.show_message"})", true, R"({"id": 8, "result": true, "error": null})",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string log;
        EXPECT_EQ(handle(c.line, &log), c.handled);
        EXPECT_EQ(p.take_line(0.1), c.reply ? c.reply : "");
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("MESSAGE FROM SERVER"), std::string::npos) << log;
        }
    }
    EXPECT_EQ(strlen(R"({"id": 7, "result": "jansson/1.3", "error": null})"), 49u);
    EXPECT_EQ(strlen(R"({"id": 7, "result": true, "error": null})"), 40u);
}

TEST_F(Methods, RepliesAndOtherLinesAreLeftToTheCaller)
{
    const struct {
        const char *line;
        const char *logged;
    } cases[] = {
        {R"({"id": 4, "result": true, "error": null})", nullptr},
        {R"({"id": 1, "method": "mining.bogus", "params": []})", nullptr},
        {R"({"method": 5})", nullptr},
        {"[1, 2]", nullptr},
        {"{\"id\": 4, ", "JSON decode failed(1): "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string log;
        EXPECT_FALSE(handle(c.line, &log));
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

}  // namespace
