// Work built from Stratum jobs, the "mining.submit" line, the stale test over
// Stratum and the verdict rules, on the global session with a socket pair as
// its connection.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "driver/stratum_thread.h"
#include "driver/stratum_work.h"
#include "driver/submit.h"
#include "pool/lock.h"
#include "pool/log.h"
#include "pool/state.h"
#include "pool/stratum.h"
#include "tests/pool/stderr_capture.h"
#include "tests/pool/stratum_peer.h"

namespace {

std::vector<unsigned char> bytes(const std::string &hex)
{
    std::vector<unsigned char> out(hex.size() / 2);
    hex2bin(out.data(), hex.c_str(), out.size());
    return out;
}

// Double SHA-256 by OpenSSL, independent of the code under test.
std::vector<unsigned char> dsha(const std::vector<unsigned char> &data)
{
    unsigned char once[32];
    std::vector<unsigned char> twice(32);
    SHA256(data.data(), data.size(), once);
    SHA256(once, 32, twice.data());
    return twice;
}

const std::string PREV1 = "4d5e6f7a" + std::string(48, '0') + "01020304";
const std::string PREV2 = "99999999" + std::string(56, '0');
const std::string COINB1 = "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff20020862062f503253482f04b8864e5008";
const std::string COINB2 = "072f736c7573682f000000000100f2052a010000001976a914d23fcdf86f7e756a64a7a9688ef9903327048ed988ac00000000";
const std::string BRANCH_A = "aa" + std::string(62, '1');
const std::string BRANCH_B = "bb" + std::string(62, '2');

std::string notify(const std::string &job_id, const std::string &prev, const std::string &merkle, bool clean)
{
    return R"({"id": null, "method": "mining.notify", "params": [")" + job_id + R"(", ")" + prev + R"(", ")" +
           COINB1 + R"(", ")" + COINB2 + R"(", )" + merkle + R"(, "00000002", "1c2ac4af", "504e86b9", )" +
           (clean ? "true" : "false") + "]}";
}

// The global session, subscribed (extranonce 1 f8002c90, four bytes of
// extranonce 2) and connected to a socket pair.
class StratumWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        {
            mutex_hold hold(stratum.work_lock);
            free(stratum.extranonce1);
            stratum.extranonce1 = (unsigned char *)malloc(4);
            memcpy(stratum.extranonce1, "\xf8\x00\x2c\x90", 4);
            stratum.extranonce1_size = 4;
            stratum.extranonce2_size = 4;
            stratum.next_difficulty = 1.0;
            stratum.extranonce_epoch++;
        }
        {
            mutex_hold hold(stratum.socket_lock);
            stratum.conn = peer.s.conn;
            stratum.conn_socket = peer.client;
            stratum.ready = true;  // subscribed and authorized
            stratum.ready_key = stratum_extranonce_key(&stratum);
            peer.s.conn = nullptr;
        }
        opt_algo = ALGO_SHA256D;
        opt_debug = false;
        have_stratum = true;
        submit_old = false;
        free(rpc_user);
        rpc_user = strdup("worker1");
        mutex_hold hold(g_work_lock);
        g_work = work_item{};
        store_shared_work(&g_work);
    }
    void TearDown() override
    {
        stratum_disconnect(&stratum);
        have_stratum = false;
    }

    void notify_job(const std::string &line)
    {
        ASSERT_TRUE(stratum_handle_method(&stratum, line.c_str()));
    }

    work_item build()
    {
        work_item w{};
        mutex_hold hold(g_work_lock);
        EXPECT_TRUE(stratum_gen_work(&stratum, &w));
        return w;
    }

    std::vector<unsigned char> coinbase(const std::string &xn2) { return bytes(COINB1 + "f8002c90" + xn2 + COINB2); }

    // A share of Stratum work built under the session's extranonces.
    work_item stratum_share()
    {
        work_item w{};
        w.origin = WORK_STRATUM;
        w.extranonce_key = stratum_extranonce_key(&stratum);
        w.extranonce2_size = 4;
        return w;
    }

    // Replaces the subscription's values, as a new subscription does.
    void resubscribe(const char *xn1, size_t xn2_size)
    {
        mutex_hold hold(stratum.work_lock);
        stratum.extranonce1_size = strlen(xn1) / 2;
        hex2bin(stratum.extranonce1, xn1, stratum.extranonce1_size);
        stratum.extranonce2_size = xn2_size;
    }

    session_peer peer;
};

TEST_F(StratumWork, MerkleRootWithoutAndWithBranches)
{
    notify_job(notify("n0", PREV1, "[]", true));
    work_item w0 = build();
    std::vector<unsigned char> root = dsha(coinbase("00000000"));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(w0.data[9 + i], (uint32_t)root[4 * i] << 24 | root[4 * i + 1] << 16 | root[4 * i + 2] << 8 | root[4 * i + 3]);

    notify_job(notify("n2", PREV1, "[\"" + BRANCH_A + "\", \"" + BRANCH_B + "\"]", true));
    work_item w2 = build();
    root = dsha(coinbase("00000000"));
    for (const std::string &b : {BRANCH_A, BRANCH_B}) {
        std::vector<unsigned char> pair = root, branch = bytes(b);
        pair.insert(pair.end(), branch.begin(), branch.end());
        root = dsha(pair);
    }
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(w2.data[9 + i], (uint32_t)root[4 * i] << 24 | root[4 * i + 1] << 16 | root[4 * i + 2] << 8 | root[4 * i + 3]);
}

TEST_F(StratumWork, HeaderWordsAndWorkFields)
{
    notify_job(notify("4f", PREV1, "[]", true));
    work_item w = build();
    EXPECT_STREQ(w.job_id, "4f");
    EXPECT_EQ(w.extranonce2_size, 4u);
    EXPECT_EQ(w.data[0], 0x02000000u) << "version bytes read least significant first";
    EXPECT_EQ(w.data[1], 0x7a6f5e4du);
    EXPECT_EQ(w.data[8], 0x04030201u);
    EXPECT_EQ(w.data[17], 0xb9864e50u);
    EXPECT_EQ(w.data[18], 0xafc42a1cu);
    EXPECT_EQ(w.data[19], 0u);
    EXPECT_EQ(w.data[20], 0x80000000u);
    for (int i = 21; i < 31; i++)
        EXPECT_EQ(w.data[i], 0u);
    EXPECT_EQ(w.data[31], 0x00000280u);
}

TEST_F(StratumWork, ExtranonceTwoAdvancesAsALittleEndianNumber)
{
    notify_job(notify("x", PREV1, "[]", true));
    const struct {
        const char *before, *handed_out, *after;
    } cases[] = {
        {"ffff0000", "ffff0000", "00000100"},
        {"00000000", "00000000", "01000000"},
        {"ffffffff", "ffffffff", "00000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        hex2bin(stratum.job.coinbase + stratum.job.extranonce2_pos, c.before, 4);
        work_item w = build();
        char *out = bin2hex(w.extranonce2, 4);
        char *left = bin2hex(stratum.job.coinbase + stratum.job.extranonce2_pos, 4);
        EXPECT_STREQ(out, c.handed_out);
        EXPECT_STREQ(left, c.after);
        free(out);
        free(left);
        // The root was built with what was handed out.
        std::vector<unsigned char> root = dsha(coinbase(c.handed_out));
        EXPECT_EQ(w.data[9], (uint32_t)root[0] << 24 | root[1] << 16 | root[2] << 8 | root[3]);
    }
}

TEST_F(StratumWork, TargetOfTheJobsDifficulty)
{
    notify_job(notify("d", PREV1, "[]", true));
    const struct {
        algo_kind algo;
        uint32_t word7, word6;
    } cases[] = {{ALGO_SHA256D, 0, 0xffff0000}, {ALGO_QUARK, 0, 0xffff0000}, {ALGO_SCRYPT, 0x0000ffff, 0}};
    for (const auto &c : cases) {
        opt_algo = c.algo;
        work_item w = build();
        EXPECT_EQ(w.target[7], c.word7);
        EXPECT_EQ(w.target[6], c.word6);
    }
}

TEST_F(StratumWork, DebugLineShowsTheTimeAsSent)
{
    notify_job(notify("4f", PREV1, "[]", true));
    opt_debug = true;
    stderr_capture cap;
    build();
    opt_debug = false;
    EXPECT_NE(cap.finish().find("DEBUG: job_id='4f' extranonce2=00000000 ntime=504e86b9"), std::string::npos);
}

TEST_F(StratumWork, JobOfAnEarlierExtranonceEpochBuildsNothing)
{
    notify_job(notify("old", PREV1, "[]", true));
    stratum.extranonce_epoch++;  // a subscription with other extranonces
    work_item w{};
    w.data[0] = 42;
    mutex_hold hold(g_work_lock);
    EXPECT_FALSE(stratum_gen_work(&stratum, &w));
    EXPECT_EQ(w.data[0], 42u);
}

TEST_F(StratumWork, SubmitLineCarriesTheFiveTexts)
{
    work_item w = stratum_share();
    strcpy(w.job_id, "4f");
    w.extranonce2[3] = 1;
    w.data[17] = 0x100;
    w.data[19] = 1;
    ASSERT_TRUE(submit_upstream_work(nullptr, &w));
    EXPECT_EQ(peer.take_line(),
              R"({"method": "mining.submit", "params": ["worker1", "4f", "00000001", "00010000", "01000000"], "id":4})");

    free(rpc_user);
    rpc_user = strdup("we\"ird\\");
    strcpy(w.job_id, "a\"b");
    ASSERT_TRUE(submit_upstream_work(nullptr, &w));
    EXPECT_EQ(peer.take_line(),
              R"({"method": "mining.submit", "params": ["we\"ird\\", "a\"b", "00000001", "00010000", "01000000"], "id":4})");
}

// While the Stratum thread subscribes and authorizes, and from every
// disconnect, a share is not sent but handed back for the retry.
TEST_F(StratumWork, SubmitBeforeTheConnectionIsReadyIsToBeRetried)
{
    work_item w = stratum_share();
    for (const char *state : {"connected, not yet authorized", "disconnected"}) {
        SCOPED_TRACE(state);
        {
            mutex_hold hold(stratum.socket_lock);
            stratum.ready = false;
        }
        if (!strcmp(state, "disconnected"))
            stratum_disconnect(&stratum);
        stderr_capture cap;
        EXPECT_FALSE(submit_upstream_work(nullptr, &w));
        EXPECT_NE(cap.finish().find("submit_upstream_work stratum_send_line failed"), std::string::npos);
        EXPECT_EQ(peer.take_line(0.1), "") << "nothing reached the server";
    }
}

// A share goes out only on a connection subscribed with the extranonces its
// coinbase was built with. On another one the pool would rebuild another
// coinbase and count the share invalid: it is dropped as stale, not retried.
// The same values again, after any other subscription, are the same
// coinbase.
TEST_F(StratumWork, ShareOfOtherExtranoncesIsStale)
{
    const work_item share = stratum_share();  // f8002c90, 4 bytes
    const struct {
        const char *extranonce1;
        size_t extranonce2_size;
        bool sent;
    } connections[] = {
        {"f8002c91", 4, false},
        {"f8002c90", 8, false},
        {"f800", 4, false},
        {"f8002c90", 4, true},
    };
    opt_debug = true;
    for (const auto &c : connections) {
        SCOPED_TRACE(std::string(c.extranonce1) + "/" + std::to_string(c.extranonce2_size));
        resubscribe(c.extranonce1, c.extranonce2_size);
        stratum_mark_ready(&stratum, stratum_extranonce_key(&stratum));
        stderr_capture cap;
        EXPECT_TRUE(submit_upstream_work(nullptr, &share)) << "done with, never retried";
        std::string log = cap.finish();
        EXPECT_EQ(!peer.take_line(0.2).empty(), c.sent);
        EXPECT_EQ(log.find("DEBUG: stale work detected, discarding") != std::string::npos, !c.sent) << log;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    }
    opt_debug = false;
    EXPECT_EQ(accepted_count + rejected_count, 0u) << "counted nowhere";
}

// Shares of the current block go out after a new job and after a new block;
// only a share of the old block is dropped.
TEST_F(StratumWork, SharesAreStaleOnlyAfterANewBlock)
{
    auto share_of_shared_work = [] {
        mutex_hold hold(g_work_lock);
        return g_work;
    };
    auto submitted = [&](const work_item &share) {
        EXPECT_TRUE(submit_upstream_work(nullptr, &share));
        return !peer.take_line(0.2).empty();
    };
    auto rebuild = [] {
        mutex_hold hold(g_work_lock);
        return rebuild_shared_work_from_job();
    };

    notify_job(notify("a", PREV1, "[]", true));
    ASSERT_TRUE(rebuild());
    work_item share_a = share_of_shared_work();
    EXPECT_TRUE(submitted(share_a));

    notify_job(notify("b", PREV1, "[]", false));
    ASSERT_TRUE(rebuild());
    work_item share_b = share_of_shared_work();
    EXPECT_TRUE(submitted(share_b)) << "new job";
    EXPECT_TRUE(submitted(share_a)) << "older job of the same block";

    notify_job(notify("c", PREV2, "[]", true));
    ASSERT_TRUE(rebuild());
    work_item share_c = share_of_shared_work();
    EXPECT_TRUE(submitted(share_c)) << "new block";
    EXPECT_FALSE(submitted(share_b)) << "share of the old block";
}

struct verdict_case {
    const char *line;
    int accepted, rejected;
    const char *reason;  // logged under debug; nullptr: none
};

TEST(StratumVerdict, RepliesWithAnIdAndAResultAreVerdicts)
{
    const verdict_case cases[] = {
        {R"({"id": 4, "result": true, "error": null})", 1, 0, nullptr},
        {R"({"id": "x", "result": false, "error": [21, "Job not found", null]})", 0, 1, "Job not found"},
        {R"({"id": 4, "result": null, "error": [23, 5]})", 0, 1, nullptr},
        {R"({"id": 4, "result": 1, "error": {"message": "m"}})", 0, 1, nullptr},
        {R"({"id": null, "result": true})", 0, 0, nullptr},
        {R"({"id": 4, "error": null})", 0, 0, nullptr},
        {R"({"result": true})", 0, 0, nullptr},
    };
    opt_n_threads = 0;
    opt_debug = true;
    for (const verdict_case &c : cases) {
        SCOPED_TRACE(c.line);
        accepted_count = rejected_count = 0;
        stderr_capture cap;
        EXPECT_TRUE(take_share_verdict(c.line));
        std::string log = cap.finish();
        EXPECT_EQ(accepted_count, (uint32_t)c.accepted);
        EXPECT_EQ(rejected_count, (uint32_t)c.rejected);
        EXPECT_EQ(log.find("DEBUG: reject reason: ") != std::string::npos, c.reason != nullptr) << log;
        if (c.reason) {
            EXPECT_NE(log.find(std::string("DEBUG: reject reason: ") + c.reason), std::string::npos);
        }
    }
    stderr_capture cap;
    EXPECT_FALSE(take_share_verdict("{\"id\": 4,"));
    EXPECT_NE(cap.finish().find("JSON decode failed(1): "), std::string::npos);
    opt_debug = false;
}

}  // namespace
