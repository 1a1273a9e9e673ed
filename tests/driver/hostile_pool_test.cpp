// What a hostile or broken pool can present, one row a scenario: korvald
// (forked from this process, so that a row can shorten the Stratum time-outs
// the command line cannot; or run under libfiu's fiu-run, for a row that
// makes the client's sends fail) mines against the Stratum or getwork test
// server while the server misbehaves. For every row the client logs what it should,
// keeps running or reconnects, and every share it found is judged by the
// server or dropped by the client as stale.

#include <gtest/gtest.h>
#include <jansson.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/startup.h"
#include "driver/stratum_thread.h"
#include "pool/stratum.h"
#include "tests/driver/program_checks.h"
#include "tests/driver/program_run.h"
#include "tests/pool/stratum_test_server.h"
#include "tests/pool/test_server.h"

namespace {

enum pool_kind { STRATUM, GETWORK, GETWORK_TLS };

struct servers {
    stratum_server *stratum;
    getwork_server *getwork;
    program_run *client;
    // Makes every send of the client fail (true) or work again (false); for
    // a row whose client runs under fiu-run.
    std::function<bool(bool)> fail_sends;
};

struct hostile_row {
    const char *name;
    pool_kind kind;
    std::string faults;                          // queued before the client starts
    std::function<void(servers &)> act;         // once the first verdict is in, or nullptr
    std::vector<std::string> client_args;       // added to the command line ("@CLOSED": a closed port)
    std::vector<std::string> logged;            // pieces the client's output must come to hold
    bool mines_after;                           // a verdict comes after the fault
    int connections;                            // Stratum: subscriptions the server must have seen
    bool send_faults = false;                   // the client runs under fiu-run (not in sanitizer builds)
    std::function<void(servers &, const std::vector<output_line> &)> check = nullptr;  // more checks at the end
};

void PrintTo(const hostile_row &r, std::ostream *os) { *os << r.name; }

const std::string sha256d_target = std::string(58, 'f') + "030000";  // one hash in 2^22


bool holds_all(const std::vector<output_line> &lines, const std::vector<std::string> &pieces)
{
    for (const std::string &p : pieces)
        if (lines_with(lines, p).empty())
            return false;
    return true;
}



class HostilePool : public ::testing::TestWithParam<hostile_row> {};

TEST_P(HostilePool, ClientCarriesOnAndLosesNoShare)
{
    const hostile_row &row = GetParam();
    std::string fiu_run, fiu_ctrl;
    if (row.send_faults) {
        std::string why_not = find_fiu(&fiu_run, &fiu_ctrl);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }
    stratum_server stratum_srv({"--algo", "sha256d", "--difficulty", "0.001"});
    getwork_server getwork_srv({"--target", sha256d_target});
    servers srv{&stratum_srv, &getwork_srv, nullptr, nullptr};
    ASSERT_TRUE(stratum_srv.ok() && getwork_srv.ok());
    std::unique_ptr<tls_front> tls;
    std::string url = row.kind == STRATUM ? stratum_srv.url() : getwork_srv.url();
    std::vector<std::string> tls_args;
    if (row.kind == GETWORK_TLS) {
        tls = std::make_unique<tls_front>(getwork_srv.port());
        if (!tls->ok())
            GTEST_SKIP() << tls->why_not();
        url = tls->url();
        tls_args = {"--cert", tls->other_ca_file()};
    }
    if (!row.faults.empty()) {
        ASSERT_TRUE(row.kind == STRATUM ? stratum_srv.fault(row.faults) : getwork_srv.fault(row.faults));
    }

    std::vector<std::string> args = {"korvald", "-a", "sha256d", "-t", "2", "-D", "-R", "1", "-u", "user", "-p",
                                     "pass", "-o", url};
    args.insert(args.end(), tls_args.begin(), tls_args.end());
    std::string closed = std::to_string(free_tcp_port());
    for (std::string a : row.client_args) {
        size_t at = a.find("@CLOSED");
        if (at != std::string::npos)
            a.replace(at, 7, closed);
        args.push_back(a);
    }
    std::unique_ptr<program_run> client;
    std::string fiu_dir;
    if (row.send_faults) {
        fiu_dir = make_temp_dir();
        std::vector<std::string> argv = {fiu_run, "-x", "-f", fiu_dir + "/fiu", KORVALD_PROGRAM};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        client = std::make_unique<program_run>(argv);
        srv.fail_sends = [&](bool on) {
            const char *command = on ? "enable name=posix/io/net/send,failinfo=32" : "disable name=posix/io/net/send";
            return run_program({fiu_ctrl, "-f", fiu_dir + "/fiu", "-c", command, std::to_string(client->pid())}) == 0;
        };
    } else {
        client = std::make_unique<program_run>([&] {
            stratum_idle_wait = 3;  // the shipped 120 and 60 seconds, shortened
            stratum_line_wait = 3;
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            return korvald_main((int)argv.size() - 1, argv.data());
        });
    }
    program_run &run = *client;
    srv.client = client.get();
    ASSERT_TRUE(run.started());

    size_t verdicts_before = 0;
    if (row.act) {
        ASSERT_TRUE(run.wait_for([](const auto &lines) { return verdict_count(lines) > 0; }, 60));
        verdicts_before = verdict_count(run.lines());
        row.act(srv);
    }
    EXPECT_TRUE(run.wait_for([&](const auto &lines) { return holds_all(lines, row.logged); }, 60));
    if (row.mines_after) {
        EXPECT_TRUE(run.wait_for([&](const auto &lines) { return verdict_count(lines) > verdicts_before; }, 60))
            << "mining goes on";
    }
    if (row.kind == STRATUM) {
        EXPECT_TRUE(eventually([&] { return stratum_srv.count("subscribe") >= row.connections; }, 30));
    }

    // No more shares from either server (a getwork server may have moved the
    // client to Stratum); let those on their way arrive.
    stratum_srv.config(R"({"difficulty": 1e15})");
    stratum_srv.newjob(R"({"clean": true})");
    getwork_srv.config(R"({"target": ")" + std::string(64, '0') + "\"}");
    EXPECT_TRUE(settled(run, 4));
    run.stop();

    std::vector<output_line> lines = run.lines();
    EXPECT_FALSE(run.ended_before_stop()) << "the client kept running";
    EXPECT_TRUE(lines_with(lines, "Sanitizer").empty());
    for (const std::string &p : row.logged)
        EXPECT_FALSE(lines_with(lines, p).empty()) << "missing: " << p;

    if (row.kind == STRATUM)
        check_stratum_ledger(stratum_srv, lines);
    else
        EXPECT_EQ(found_hashes(lines).size(), verdict_count(lines) + stale_drops(lines)) << log_text(lines);
    if (row.check)
        row.check(srv, lines);
    if (!fiu_dir.empty())
        remove_tree(fiu_dir);
}

void stratum_fault_then_job(servers &s, const std::string &fault)
{
    s.stratum->fault(fault);
    s.stratum->newjob();
}

void difficulty_then_job(servers &s, const std::string &fault)
{
    s.stratum->fault(fault);
    s.stratum->config(R"({"difficulty": 0.002})");  // a change, so set_difficulty goes out
    s.stratum->newjob();
}

const std::string lost = "Stratum connection interrupted";

#ifdef KORVALD_SANITIZED
const long line_growth_allowed_kib = 400 << 10;  // shadow memory, and freed blocks the sanitizers keep
#else
const long line_growth_allowed_kib = (STRATUM_MAX_LINE >> 10) + (16 << 10);  // the buffer and 16 MiB
#endif

// The pool streams a line without end until the client goes away. The
// client refuses the line once it has passed the bound, reconnects, and
// its memory grew by little more than the bound.
void endless_line(servers &s)
{
    long before = resident_kib(s.client->pid());
    ASSERT_TRUE(s.stratum->fault(
        R"({"fault": "stream", "on": "notify", "seconds": 60, "size": 65536, "gap": 0, "then": "drop"})"));
    s.stratum->newjob();
    ASSERT_TRUE(s.client->wait_for([](const auto &lines) { return !lines_with(lines, lost).empty(); }, 60));
    long peak = peak_resident_kib(s.client->pid());
    printf("resident size %ld KiB before the line, at most %ld KiB\n", before, peak);
    EXPECT_GT(before, 0);
    EXPECT_LT(peak - before, line_growth_allowed_kib);
}

// The pool holds its authorization reply for 3 seconds after it dropped the
// connection, while a share whose send failed waits for its retry.
void drop_while_a_share_waits(servers &s)
{
    ASSERT_TRUE(s.stratum->fault(R"({"fault": "delay_reply", "on": "authorize", "seconds": 3})"));
    ASSERT_TRUE(s.fail_sends(true));
    ASSERT_TRUE(s.client->wait_for(
        [](const auto &lines) { return !lines_with(lines, "submit_upstream_work stratum_send_line failed").empty(); },
        30));
    ASSERT_TRUE(s.stratum->post("/control/close"));
    // Sends work again once the client knows the connection is gone, so the
    // share cannot go into the closed one.
    ASSERT_TRUE(s.client->wait_for([](const auto &lines) { return !lines_with(lines, lost).empty(); }, 30));
    ASSERT_TRUE(s.fail_sends(false));
}

// The pool forgets the session (a restart) while a share whose send failed
// waits for its retry: the next subscription brings other extranonces
// (`config`), and the share's coinbase no longer exists.
void forget_session_while_a_share_waits(servers &s, const std::string &config)
{
    ASSERT_TRUE(s.fail_sends(true));
    ASSERT_TRUE(s.client->wait_for(
        [](const auto &lines) { return !lines_with(lines, "submit_upstream_work stratum_send_line failed").empty(); },
        30));
    ASSERT_TRUE(s.stratum->config(config));
    ASSERT_TRUE(s.stratum->post("/control/close"));
    ASSERT_TRUE(s.client->wait_for([](const auto &lines) { return !lines_with(lines, lost).empty(); }, 30));
    ASSERT_TRUE(s.fail_sends(false));
}

// The waiting share was dropped as stale, not sent on the new session, where
// the pool would count it invalid.
void no_share_of_the_forgotten_session(servers &s, const std::vector<output_line> &lines)
{
    EXPECT_GE(stale_drops(lines), 1u) << log_text(lines);
    for (const char *invalid : {"high-hash", "bad-extranonce2", "unknown-job", "duplicate", "malformed"})
        EXPECT_EQ(s.stratum->count(invalid), 0) << invalid;
}

// A getwork server names a Stratum server while the miner threads find a
// share in every hash, so shares wait to be posted when the client moves.
// With long polling the threads scan on without a fetch for each pass.
void move_to_stratum_while_shares_wait(servers &s)
{
    ASSERT_TRUE(s.getwork->config(R"({"target": ")" + std::string(64, 'f') +
                                  R"(", "longpoll_path": "/LP", "longpoll_header": "/LP"})"));
    ASSERT_TRUE(s.client->wait_for(
        [](const auto &lines) { return !lines_with(lines, "shares wait to be submitted").empty(); }, 30));
    ASSERT_TRUE(s.getwork->config(R"({"stratum": ")" + s.stratum->url() + "\"}"));
    ASSERT_TRUE(eventually([&] { return s.stratum->count("accepted") > 0; }, 60)) << "mining goes on over Stratum";
}

// Every share of getwork work went to the getwork server and was accepted
// there, none dropped; every share over Stratum carried its job id.
void getwork_shares_stay_with_getwork(servers &s, const std::vector<output_line> &lines)
{
    EXPECT_EQ(stale_drops(lines), 0u) << "the getwork server's block never changed";
    EXPECT_GT(s.getwork->count("submit"), 0);
    EXPECT_EQ(s.getwork->count("accepted"), s.getwork->count("submit")) << log_text(lines);
    EXPECT_GT(s.stratum->count("accepted"), 0);
    for (const json_ptr &line : s.stratum->lines("in", "mining.submit")) {
        const char *text = json_string_value(json_object_get(line.get(), "line"));
        json_t *msg = json_loads(text ? text : "", 0, nullptr);
        const char *job_id = json_string_value(json_array_get(json_object_get(msg, "params"), 1));
        EXPECT_TRUE(job_id && *job_id) << "a share without a job id: " << (text ? text : "");
        json_decref(msg);
    }
    EXPECT_EQ((int)verdict_count(lines), s.getwork->count("submit") + s.stratum->count("accepted") +
                                             s.stratum->count("rejected"));
}

// No share reached the server before its authorization reply, on any
// connection, and every share sent has its verdict.
void shares_only_after_authorization(servers &s, const std::vector<output_line> &lines)
{
    for (int conn = 1; conn <= s.stratum->count("connections"); conn++)
        EXPECT_FALSE(s.stratum->share_before_authorization(conn)) << "connection " << conn;
    EXPECT_TRUE(lines_with(lines, "Stratum authentication failed").empty()) << log_text(lines);
    EXPECT_EQ(s.stratum->count("unauthorized"), 0);
    EXPECT_EQ((int)verdict_count(lines), s.stratum->count("accepted") + s.stratum->count("rejected"));
}

// The pool serves its long-poll path like its getwork path: every long poll
// is answered at once. Returns once the client has long-polled for a while.
void longpolls_answered_at_once(servers &s)
{
    ASSERT_TRUE(s.getwork->config(R"({"longpoll_path": "/LP", "longpoll_header": "/LP", "lp_hold_max": 0})"));
    EXPECT_TRUE(eventually([&] { return s.getwork->request_count("longpoll") >= 7; }, 30));
}

// The most of the ascending `times` that fall within any `window` seconds.
size_t most_within(const std::vector<double> &times, double window)
{
    size_t most = 0;
    for (size_t first = 0, last = 0; last < times.size(); last++) {
        while (times[last] - times[first] > window)
            first++;
        most = std::max(most, last - first + 1);
    }
    return most;
}

// Requests that the client repeats however fast the server ends them, at
// the times the server took them: they went on for several seconds, at
// most one a second (plus one for where the window falls).
void check_paced(const std::vector<double> &times, const char *what)
{
    const double window = 5;
    ASSERT_FALSE(times.empty()) << "no " << what;
    double span = times.back() - times.front();
    EXPECT_GE(span, window) << what << " went on";
    EXPECT_LE(most_within(times, window), window + 1) << times.size() << " " << what << " in " << span << " s";
}

void connections_paced(servers &s, const std::vector<output_line> &)
{
    std::vector<double> times;
    for (const json_ptr &rec : s.stratum->lines("event")) {
        const char *event = json_string_value(json_object_get(rec.get(), "line"));
        if (event && strcmp(event, "connect") == 0)
            times.push_back(json_number_value(json_object_get(rec.get(), "time")));
    }
    check_paced(times, "connections");
}

void longpolls_paced(servers &s, const std::vector<output_line> &)
{
    std::vector<json_t *> polls = s.getwork->requests("longpoll");
    std::vector<double> times;
    for (json_t *poll : polls)
        times.push_back(json_number_value(json_object_get(poll, "time")));
    release(polls);
    check_paced(times, "long polls");
}

// Every connection gets a difficulty no share can meet: a share found in
// its few milliseconds would wait for a connection that lasts.
const std::string no_shares = R"({"fault": "difficulty_raw", "value": "1e15", "count": -1})";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HostilePool,
    ::testing::Values(
        hostile_row{"closes mid-line", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "close_mid_line", "on": "notify"})"); },
                    {}, {"stratum_recv_line failed", lost}, true, 2},
        hostile_row{"many small pieces with short gaps", STRATUM,
                    R"({"fault": "split", "on": "any", "size": 3, "gap": 0.01, "count": 8})", nullptr, {},
                    {"Stratum detected new block"}, true, 1},
        hostile_row{"1 MiB line without a newline", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "huge_line", "on": "notify"})"); },
                    {}, {"JSON decode failed"}, true, 1},
        hostile_row{"line without end", STRATUM, "", endless_line, {}, {"stratum_recv_line failed", lost}, true, 2},
        hostile_row{"invalid JSON", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "invalid_json", "on": "notify"})"); },
                    {}, {"JSON decode failed(1): "}, true, 1},
        hostile_row{"notification with invalid hex", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "notify_bad_hex", "on": "notify"})"); },
                    {}, {"hex2bin failed on "}, true, 1},
        hostile_row{"previous hash of the wrong length", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "notify_prevhash_65", "on": "notify"})"); },
                    {}, {"Stratum notify: invalid parameters"}, true, 1},
        hostile_row{"malformed merkle branch", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "notify_merkle_bad", "on": "notify"})"); },
                    {}, {"Stratum notify: invalid Merkle branch"}, true, 1},
        hostile_row{"10,000-character job id", STRATUM, "",
                    [](servers &s) { stratum_fault_then_job(s, R"({"fault": "notify_long_job_id", "on": "notify"})"); },
                    {}, {"job id longer than 127 characters"}, true, 1},
        hostile_row{"extranonce-2 size 0", STRATUM, R"({"fault": "extranonce2_size", "value": "0"})", nullptr, {},
                    {"Failed to get extranonce2_size"}, true, 1},
        hostile_row{"extranonce-2 size 33", STRATUM, R"({"fault": "extranonce2_size", "value": "33"})", nullptr, {},
                    {"Stratum extranonce2_size 33 not supported"}, true, 1},
        hostile_row{"extranonce-2 size 1000000", STRATUM, R"({"fault": "extranonce2_size", "value": "1000000"})",
                    nullptr, {}, {"Stratum extranonce2_size 1000000 not supported"}, true, 1},
        hostile_row{"difficulty 0", STRATUM, "",
                    [](servers &s) { difficulty_then_job(s, R"({"fault": "difficulty_zero"})"); }, {}, {}, true, 1},
        hostile_row{"negative difficulty", STRATUM, "",
                    [](servers &s) { difficulty_then_job(s, R"({"fault": "difficulty_negative"})"); }, {},
                    {"Stratum difficulty -1 ignored: not a positive number"}, true, 1},
        hostile_row{"difficulty NaN", STRATUM, "",
                    [](servers &s) { difficulty_then_job(s, R"({"fault": "difficulty_nan"})"); }, {},
                    {"JSON decode failed"}, true, 1},
        hostile_row{"difficulty 1e-400", STRATUM, "",
                    [](servers &s) { difficulty_then_job(s, R"({"fault": "difficulty_tiny"})"); }, {}, {}, true, 1},
        hostile_row{"difficulty 1e300", STRATUM, "",
                    [](servers &s) { difficulty_then_job(s, R"({"fault": "difficulty_huge"})"); }, {},
                    {"Stratum difficulty set to 1e+300"}, false, 1},
        hostile_row{"difficulty as a string", STRATUM, "",
                    [](servers &s) { difficulty_then_job(s, R"({"fault": "difficulty_string"})"); }, {}, {}, true, 1},
        hostile_row{"long silence", STRATUM, "",
                    [](servers &s) {
                        s.stratum->fault(R"({"fault": "silence", "seconds": 6})");
                        s.stratum->newjob();
                    },
                    {}, {"Stratum connection timed out", lost}, true, 2},
        hostile_row{"reconnect to a closed port", STRATUM, "",
                    [](servers &s) {
                        s.stratum->post("/control/reconnect",
                                        R"({"host": "127.0.0.1", "port": )" + std::to_string(free_tcp_port()) + "}");
                    },
                    {}, {"Server requested reconnection to ", "Stratum connection failed: ", "...retry after 1 seconds"},
                    false, 1},
        hostile_row{"reset right after mining.submit", STRATUM,
                    R"({"fault": "reset", "on": "submit", "handled": true})", nullptr, {},
                    {"stratum_recv_line failed", lost}, true, 2},
        hostile_row{"late authorization reply while a share waits for its retry", STRATUM, "", drop_while_a_share_waits,
                    {}, {"...retry after 1 seconds", lost}, true, 2, true, shares_only_after_authorization},
        hostile_row{"pool forgets the session: new extranonce 1", STRATUM, "",
                    [](servers &s) { forget_session_while_a_share_waits(s, R"({"resume_sessions": false})"); },
                    {}, {"...retry after 1 seconds", lost}, true, 2, true, no_share_of_the_forgotten_session},
        hostile_row{"pool forgets the session: new extranonce-2 size", STRATUM, "",
                    [](servers &s) { forget_session_while_a_share_waits(s, R"({"extranonce2_size": 8})"); },
                    {}, {"...retry after 1 seconds", lost}, true, 2, true, no_share_of_the_forgotten_session},
        hostile_row{"proxy that refuses, Stratum", STRATUM, "", nullptr, {"-x", "socks5://127.0.0.1:@CLOSED"},
                    {"Stratum connection failed: ", "...retry after 1 seconds"}, false, 0},
        hostile_row{"move to Stratum while shares wait", GETWORK, "", move_to_stratum_while_shares_wait, {},
                    {"Starting Stratum on "}, true, 0, false, getwork_shares_stay_with_getwork},
        hostile_row{"authorizes, sends a job and closes", STRATUM,
                    R"([{"fault": "close", "on": "authorize", "reply": true, "count": -1}, )" + no_shares + "]",
                    nullptr, {}, {"Stratum detected new block", lost}, false, 7, false, connections_paced},
        hostile_row{"client.reconnect after every authorization", STRATUM,
                    R"([{"fault": "reconnect", "on": "authorize", "count": -1}, )" + no_shares + "]", nullptr, {},
                    {"Server requested reconnection to "}, false, 7, false, connections_paced},
        hostile_row{"HTTP 500", GETWORK, R"({"fault": "http500", "on": "fetch", "count": 2})", nullptr, {},
                    {"HTTP request failed: The requested URL returned error: 500", "json_rpc_call failed, retry after 1 seconds"},
                    true, 0},
        hostile_row{"empty body", GETWORK, R"({"fault": "empty", "on": "fetch", "count": 2})", nullptr, {},
                    {"Empty data received in json_rpc_call."}, true, 0},
        hostile_row{"reply of 2 MiB", GETWORK, R"({"fault": "huge", "on": "fetch", "size": 2097152})", nullptr, {},
                    {}, true, 0},
        hostile_row{"reply of 20 MiB", GETWORK, R"({"fault": "huge", "on": "fetch", "size": 20971520})", nullptr, {},
                    {"HTTP request failed: "}, true, 0},
        hostile_row{"closes without a reply", GETWORK, R"({"fault": "close", "on": "fetch"})", nullptr, {},
                    {"HTTP request failed: "}, true, 0},
        hostile_row{"TLS server with the wrong CA", GETWORK_TLS, "", nullptr, {},
                    {"HTTP request failed: SSL certificate problem", "json_rpc_call failed, retry after 1 seconds"},
                    false, 0},
        hostile_row{"proxy that refuses, getwork", GETWORK, "", nullptr, {"-x", "socks5://127.0.0.1:@CLOSED"},
                    {"HTTP request failed: ", "json_rpc_call failed, retry after 1 seconds"}, false, 0},
        hostile_row{"long polls answered at once", GETWORK, "", longpolls_answered_at_once, {},
                    {"Long-polling activated for ", "LONGPOLL detected new block"}, true, 0, false, longpolls_paced}),
    [](const auto &info) { return case_name_of(info.param.name); });

}  // namespace
