// Subscription and authorization against a scripted server on the other end
// of a socket pair: the requests the session sends, the values it keeps.

#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <vector>

#include "pool/state.h"
#include "pool/stratum.h"
#include "tests/pool/stderr_capture.h"
#include "tests/pool/stratum_peer.h"

namespace {

const char *FRESH = R"({"id": 1, "method": "mining.subscribe", "params": ["jansson/1.3"]})";
const char *EMPTY = R"({"id": 1, "method": "mining.subscribe", "params": []})";
const char *GOOD = R"({"id": 1, "result": [[["mining.set_difficulty", "d1"], ["mining.notify", "s1"]], "f0f1", 4], "error": null})";

// A valid notification of job `id`.
std::string notify(const std::string &id)
{
    return R"({"id": null, "method": "mining.notify", "params": [")" + id + R"(", ")" + std::string(64, '0') +
           R"(", "", "", [], "00000002", "1d00ffff", "504e86b9", true]})";
}
const std::string NOTIFY = notify("j1");

// One request the client is expected to send, and the lines sent back.
struct exchange {
    std::string request;  // "" to skip checking it
    std::vector<std::string> replies;
};

struct script_result {
    bool ok;
    std::vector<std::string> requests;
    std::string log;
};

// Runs `step` on the session while playing the script as the server.
template <class F> script_result play(session_peer &p, const std::vector<exchange> &script, F step)
{
    stderr_capture cap;
    auto client = std::async(std::launch::async, [&] { return step(&p.s); });
    script_result r{};
    for (const exchange &e : script) {
        std::string got = p.take_line(5);
        r.requests.push_back(got);
        if (got.empty())
            break;
        for (const std::string &reply : e.replies)
            p.send(reply + "\n");
    }
    // Whatever the client still waits for, it gets the end of the stream.
    p.close_server();
    r.ok = client.get();
    r.log = cap.finish();
    return r;
}

bool subscribe(stratum_session *s) { return stratum_subscribe(s); }

struct subscribe_case {
    const char *name;
    const char *session_id;  // held from an earlier subscription
    std::vector<exchange> script;  // one exchange per attempt
    bool ok;
    const char *sid_after;   // nullptr: none
    size_t xn1_size, xn2_size;
    std::vector<std::string> logged;
    const char *job_after = nullptr;  // a notification before the reply installed it
};

TEST(StratumSubscribe, Table)
{
    const std::string no_sid = R"({"id": 1, "result": [[], "", 4], "error": null})";
    const subscribe_case cases[] = {
        {"fresh subscription", nullptr, {{FRESH, {GOOD}}}, true, "s1", 2, 4, {}},
        {"offers the earlier session id, escaped", "a\"b",
         {{R"({"id": 1, "method": "mining.subscribe", "params": ["jansson/1.3", "a\"b"]})", {GOOD}}}, true, "s1",
         2, 4, {}},
        {"error reply earns a second attempt", "old",
         {{"", {R"({"id": 1, "result": null, "error": [20, "stale session", null]})"}}, {EMPTY, {GOOD}}}, true,
         "s1", 2, 4, {}},
        {"second error is logged without debug", nullptr,
         {{FRESH, {R"({"id": 1, "result": null, "error": [20, "no", null]})"}},
          {EMPTY, {R"({"id": 1, "result": null, "error": [21, "still no", null]})"}}},
         false, nullptr, 0, 0, {"JSON-RPC call failed: [\n   21,\n   \"still no\",\n   null\n]"}},
        {"server methods before the reply are carried out, then the reply is read", nullptr,
         {{FRESH, {R"({"id": null, "method": "mining.set_difficulty", "params": [0]})", R"({"method": "mining.ping"})",
                   NOTIFY, GOOD}}},
         true, "s1", 2, 4, {}, "j1"},
        {"a line that is not JSON after a server method fails the attempt", nullptr,
         {{FRESH, {R"({"id": null, "method": "mining.notify", "params": []})", "{result"}}, {EMPTY, {GOOD}}}, true,
         "s1", 2, 4, {"JSON decode failed(1): "}},
        {"only server methods, then the server closes", nullptr,
         {{FRESH, {R"({"id": 5, "method": "mining.ping"})"}}}, false, nullptr, 0, 0, {"stratum_recv_line failed"}},
        {"method name in capitals still gives the id", nullptr,
         {{FRESH, {R"({"id": 1, "result": [[["MINING.NOTIFY", "S9"]], "00", 2], "error": null})"}}}, true, "S9", 1,
         2, {}},
        {"no session id", "earlier", {{"", {no_sid}}}, true, nullptr, 0, 4, {}},
        {"extranonce 1 missing", nullptr, {{FRESH, {R"({"id": 1, "result": [[], 5, 4], "error": null})"}}, {EMPTY, {}}},
         false, nullptr, 0, 0, {"Failed to get extranonce1"}},
        {"extranonce-2 size 0", nullptr, {{FRESH, {R"({"result": [[], "00", 0]})"}}, {EMPTY, {}}}, false, nullptr, 0,
         0, {"Failed to get extranonce2_size"}},
        {"extranonce-2 size as a real", nullptr, {{FRESH, {R"({"result": [[], "00", 4.0]})"}}, {EMPTY, {}}}, false,
         nullptr, 0, 0, {"Failed to get extranonce2_size"}},
        {"extranonce-2 size 33", nullptr, {{FRESH, {R"({"result": [[], "00", 33]})"}}, {EMPTY, {}}}, false, nullptr,
         0, 0, {"Stratum extranonce2_size 33 not supported (1 to 32 bytes)"}},
        {"extranonce-2 size 1000000", nullptr, {{FRESH, {R"({"result": [[], "00", 1000000]})"}}, {EMPTY, {}}}, false,
         nullptr, 0, 0, {"Stratum extranonce2_size 1000000 not supported"}},
        {"extranonce-2 size -1", nullptr, {{FRESH, {R"({"result": [[], "00", -1]})"}}, {EMPTY, {}}}, false, nullptr,
         0, 0, {"Stratum extranonce2_size -1 not supported"}},
        {"reply is not JSON", nullptr, {{FRESH, {"{result"}}, {EMPTY, {}}}, false, nullptr, 0, 0,
         {"JSON decode failed(1): "}},
    };
    for (const subscribe_case &c : cases) {
        SCOPED_TRACE(c.name);
        session_peer p;
        if (c.session_id)
            p.s.session_id = strdup(c.session_id);
        p.s.next_difficulty = 8;
        uint64_t before = p.s.extranonce_epoch;
        script_result r = play(p, c.script, subscribe);
        ASSERT_EQ(r.requests.size(), c.script.size()) << "one request per attempt";
        for (size_t i = 0; i < c.script.size(); i++)
            if (!c.script[i].request.empty()) {
                EXPECT_EQ(r.requests[i], c.script[i].request);
            }
        EXPECT_EQ(r.ok, c.ok) << r.log;
        for (const std::string &piece : c.logged)
            EXPECT_NE(r.log.find(piece), std::string::npos) << r.log;
        if (c.ok) {
            EXPECT_EQ(p.s.extranonce_epoch, before + 1) << "extranonces where there were none";
            EXPECT_STREQ(p.s.session_id, c.sid_after);
            EXPECT_EQ(p.s.extranonce1_size, c.xn1_size);
            EXPECT_EQ(p.s.extranonce2_size, c.xn2_size);
            EXPECT_EQ(p.s.next_difficulty, 1.0);
            EXPECT_STREQ(p.s.job.job_id, c.job_after);
        } else {
            EXPECT_EQ(p.s.extranonce_epoch, before) << "a failed subscription keeps the earlier values";
            EXPECT_EQ(p.s.next_difficulty, 8);
        }
    }
}

TEST(StratumSubscribe, RequestTextsHaveTheirLengths)
{
    EXPECT_EQ(strlen(FRESH), 66u);
    EXPECT_EQ(strlen(EMPTY), 53u);
}

struct authorize_case {
    const char *name;
    const char *user, *pass;
    std::vector<std::string> replies;  // to the request, in order
    bool ok;
    const char *request;  // nullptr: not checked
    const char *job_after;
    const char *failure = "Stratum authentication failed";  // logged when it fails
};

TEST(StratumAuthorize, Table)
{
    const authorize_case cases[] = {
        {"accepted", "worker1", "x", {R"({"id": 2, "result": true, "error": null})"}, true,
         R"({"id": 2, "method": "mining.authorize", "params": ["worker1", "x"]})", nullptr},
        {"empty user and password", "", "", {R"({"id": 2, "result": true, "error": null})"}, true,
         R"({"id": 2, "method": "mining.authorize", "params": ["", ""]})", nullptr},
        {"password with a quotation mark stays JSON", "w", "p\"w\\d", {R"({"result": true})"}, true,
         R"({"id": 2, "method": "mining.authorize", "params": ["w", "p\"w\\d"]})", nullptr},
        {"result and error both null", "w", "x", {R"({"id": 2, "result": null, "error": null})"}, true, nullptr,
         nullptr},
        {"refused", "w", "x", {R"({"id": 2, "result": false, "error": null})"}, false, nullptr, nullptr},
        {"error set", "w", "x", {R"({"id": 2, "result": true, "error": [24, "no", null]})"}, false, nullptr,
         nullptr},
        {"no result", "w", "x", {R"({"id": 2, "error": null})"}, false, nullptr, nullptr},
        {"methods before the reply are handled", "w", "x",
         {R"({"id": null, "method": "mining.set_difficulty", "params": [2]})", NOTIFY,
          R"({"id": 2, "result": true, "error": null})"},
         true, nullptr, "j1"},
        {"a difficulty that is not installed is still no reply", "w", "x",
         {R"({"id": null, "method": "mining.set_difficulty", "params": [-1]})",
          R"({"id": null, "method": "mining.set_difficulty", "params": [1e-310]})",
          R"({"id": 2, "result": true, "error": null})"},
         true, nullptr, nullptr},
        {"an unknown method is no reply", "w", "x",
         {R"({"id": 9, "method": "mining.bogus"})", R"({"id": 2, "result": true})"}, true, nullptr, nullptr},
        {"a ping is no reply", "w", "x", {R"({"id": null, "method": "mining.ping", "params": []})",
                                          R"({"id": 2, "result": true, "error": null})"},
         true, nullptr, nullptr},
        {"a notification that is not installed is no reply", "w", "x",
         {notify(std::string(STRATUM_MAX_JOB_ID + 1, 'j')), R"({"id": 2, "result": true, "error": null})"}, true,
         nullptr, nullptr},
        {"difficulty 0 is no reply", "w", "x",
         {R"({"id": null, "method": "mining.set_difficulty", "params": [0]})",
          R"({"id": 2, "result": true, "error": null})"},
         true, nullptr, nullptr},
        {"a version request without an id is no reply", "w", "x",
         {R"({"method": "client.get_version"})", R"({"id": 2, "result": true, "error": null})"}, true, nullptr,
         nullptr},
        {"only server methods, then the server closes", "w", "x", {R"({"id": 9, "method": "mining.bogus"})"}, false,
         nullptr, nullptr, "stratum_recv_line failed"},
        {"reply not JSON", "w", "x", {"{"}, false, nullptr, nullptr, "JSON decode failed(1): "},
    };
    for (const authorize_case &c : cases) {
        SCOPED_TRACE(c.name);
        session_peer p;
        p.s.extranonce2_size = 4;
        script_result r = play(p, {{"", c.replies}},
                               [&](stratum_session *s) { return stratum_authorize(s, c.user, c.pass); });
        EXPECT_EQ(r.ok, c.ok) << r.log;
        if (c.request) {
            EXPECT_EQ(r.requests[0], c.request);
            json_t *v = json_loads(r.requests[0].c_str(), 0, nullptr);
            EXPECT_NE(v, nullptr) << "valid JSON";
            EXPECT_STREQ(json_string_value(json_array_get(json_object_get(v, "params"), 1)), c.pass);
            json_decref(v);
        }
        if (!c.ok) {
            EXPECT_NE(r.log.find(c.failure), std::string::npos) << r.log;
        }
        if (c.job_after) {
            EXPECT_STREQ(p.s.job.job_id, c.job_after);
            EXPECT_EQ(p.s.next_difficulty, 2.0);
        }
    }
}

}  // namespace
