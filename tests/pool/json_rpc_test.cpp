/*
 * Tests the HTTP JSON-RPC client at two levels. The libcurl callbacks are first called directly,
 * with hand-made buffers and state structs. After that json_rpc_call runs over real HTTP against a
 * getwork_server: a test sets up the next reply, makes the call, and checks the returned JSON, the
 * error code, the text captured from stderr or the requests the server recorded. The fixture gives
 * each test its own server, thread tables and easy handle. The header-switch cases also depend on
 * global flags and thread queues, which they set before the call and read after it.
 */
#include "pool/json_rpc.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "pool/queue.h"
#include "tests/pool/test_server.h"

namespace {

// ---- callbacks, fed directly ------------------------------------------

struct header_case {
    // A std::string and not a C string, so that a line can hold a NUL and still pass its full byte
    // count to the callback.
    std::string line;
    // Null means that the header must not be captured. EXPECT_STREQ takes two null pointers as
    // equal, but null and "" as different, so an empty capture fails the case.
    const char *lp_path, *reason, *stratum;
};

TEST(RespHdrCb, CapturesTheThreeHeadersAsTheServerWroteThem)
{
    // The explicit length 17 in the last case keeps the bytes behind the NUL: ten for the name and
    // its colon, then space, a, space, NUL, b, CR and LF.
    const header_case cases[] = {
        {"x-long-polling:   /LP  \r\n", "/LP", nullptr, nullptr},
        {"X-Reject-Reason: stale\r\n", nullptr, "stale", nullptr},
        {"X-STRATUM: stratum+tcp://pool:3333\r\n", nullptr, nullptr, "stratum+tcp://pool:3333"},
        {"X-Stratum:   \r\n", nullptr, nullptr, nullptr},        // only white space
        {"X-Stratum:", nullptr, nullptr, nullptr},               // colon is the last byte
        {": /LP\r\n", nullptr, nullptr, nullptr},                // empty name
        {"HTTP/1.1 200 OK\r\n", nullptr, nullptr, nullptr},      // no colon
        {"X-Long-Polling : /LP\r\n", nullptr, nullptr, nullptr}, // the name is not trimmed
        {"X-Long-Polling-Extra: /LP\r\n", nullptr, nullptr, nullptr},
        {std::string("X-Stratum: a \0b\r\n", 17), nullptr, nullptr, "a"},  // the value ends at a NUL
    };
    for (const auto &c : cases) {
        // Zeroed for each line, so a captured value can only come from the line under test.
        reply_headers hi = {};
        size_t n = c.line.size();
        EXPECT_EQ(resp_hdr_cb((void *)c.line.data(), 1, n, &hi), n) << c.line;
        EXPECT_STREQ(hi.lp_path, c.lp_path) << c.line;
        EXPECT_STREQ(hi.reason, c.reason) << c.line;
        EXPECT_STREQ(hi.stratum_url, c.stratum) << c.line;
        // Captured values are heap strings that belong to the caller; free accepts the null of a
        // header that was not captured.
        free(hi.lp_path);
        free(hi.reason);
        free(hi.stratum_url);
    }
}

TEST(RespHdrCb, LaterHeaderOfTheSameNameReplacesTheEarlier)
{
    reply_headers hi = {};
    const char *a = "X-Long-Polling: /one\r\n", *b = "X-Long-Polling: /two\r\n";
    resp_hdr_cb((void *)a, 1, strlen(a), &hi);
    // Both calls share one state struct, as the lines of one reply do, so this one finds lp_path
    // already set.
    resp_hdr_cb((void *)b, 1, strlen(b), &hi);
    EXPECT_STREQ(hi.lp_path, "/two");
    free(hi.lp_path);
}

TEST(UploadAndSeek, RewindRestartsTheBodyAndBadSeeksLeaveThePosition)
{
    const char text[] = "0123456789";
    // The body is the ten digits without their NUL, and reading starts at position 0.
    request_body ub = {text, 10, 0};
    char buf[16];
    // This read moves the position off 0, so the rewind has something to undo: without it the next
    // read would return the 6 bytes left and not 10.
    ASSERT_EQ(upload_data_cb(buf, 1, 4, &ub), 4u);
    EXPECT_EQ(seek_data_cb(&ub, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    ASSERT_EQ(upload_data_cb(buf, 1, 16, &ub), 10u);
    EXPECT_EQ(memcmp(buf, text, 10), 0);
    // A return of 0 at the end of the body is what tells libcurl that the upload is complete.
    EXPECT_EQ(upload_data_cb(buf, 1, 16, &ub), 0u);

    // Offsets are taken against the 10-byte body: -3 from the end gives 7, and 1 more from there
    // gives 8.
    EXPECT_EQ(seek_data_cb(&ub, -3, SEEK_END), CURL_SEEKFUNC_OK);
    EXPECT_EQ(ub.pos, 7u);
    EXPECT_EQ(seek_data_cb(&ub, 1, SEEK_CUR), CURL_SEEKFUNC_OK);
    EXPECT_EQ(ub.pos, 8u);
    // Three refusals: 3 is not one of the known origins, 11 lies past the end, and 8 - 9 would be
    // -1. The position is still 8 after them.
    EXPECT_EQ(seek_data_cb(&ub, 0, 3), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(seek_data_cb(&ub, 11, SEEK_SET), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(seek_data_cb(&ub, -9, SEEK_CUR), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(ub.pos, 8u);
}

TEST(AllDataCb, AppendsWithATrailingNulAndRefusesPastTheLimit)
{
    reply_body db = {};
    EXPECT_EQ(all_data_cb("ab", 1, 2, &db), 2u);
    EXPECT_EQ(all_data_cb("cde", 1, 3, &db), 3u);
    EXPECT_EQ(db.len, 5u);
    EXPECT_STREQ(db.buf, "abcde");
    db.len = JSON_RPC_MAX_BODY - 2;  // pretend the body is nearly at the limit
    // Three more bytes would make the limit plus 1. Returning less than the size of the piece
    // makes libcurl end the transfer with its write error, code 23, which the "huge" case below
    // sees over a real connection.
    EXPECT_EQ(all_data_cb("xyz", 1, 3, &db), 0u);
    free(db.buf);
}

TEST(SockoptKeepaliveCb, TurnsKeepAliveOnWithFiftySecondTimes)
{
    // These options can be set and read back on a socket that was never connected, so no peer is
    // needed.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sockopt_keepalive_cb(nullptr, fd, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_OK);
    int on = 0, idle = 0, interval = 0;
    socklen_t len = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 50);
    EXPECT_EQ(interval, 50);
    close(fd);
    // The options cannot be set on descriptor -1, and the callback has to report that;
    // CURL_SOCKOPT_ERROR makes libcurl give up the connection.
    EXPECT_EQ(sockopt_keepalive_cb(nullptr, -1, CURLSOCKTYPE_IPCXN), CURL_SOCKOPT_ERROR);
}

// ---- calls against the test server -------------------------------------

class JsonRpcCall : public ::testing::Test {
protected:
    // The members are built before this runs. A fatal failure here keeps gtest from running the
    // test body, so no test goes on without a server or a handle.
    void SetUp() override
    {
        ASSERT_TRUE(srv.ok()) << srv.log();
        curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
    }
    // gtest calls this even after SetUp failed; curl may then still be null, which
    // curl_easy_cleanup accepts.
    void TearDown() override { curl_easy_cleanup(curl); }

    // A fetch on the test server's root with the tables' defaults.
    json_t *fetch(int *err = nullptr, bool longpoll_scan = false, const char *path = "/")
    {
        // The caller owns the reply and must json_decref it; a failed call gives null, which
        // json_decref accepts. The two flags are different things: longpoll_scan lets the reply's
        // headers switch the client to long polling or Stratum, while the flag after it, false
        // here, makes the request itself a long poll.
        return json_rpc_call(curl, srv.url(path).c_str(), "user:pass", GETWORK_FETCH_REQUEST, longpoll_scan,
                             false, err);
    }

    getwork_server srv;
    client_tables tables{1};
    CURL *curl = nullptr;
};

// Turns the server's record, an array of [name, value] pairs, into copied strings. A vector keeps
// the order and any duplicates, both of which the check of the sent headers relies on.
static std::vector<std::pair<std::string, std::string>> headers_of(json_t *req)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t i;
    json_t *h;
    json_array_foreach(json_object_get(req, "headers"), i, h)
    {
        out.emplace_back(json_string_value(json_array_get(h, 0)), json_string_value(json_array_get(h, 1)));
    }
    return out;
}

TEST_F(JsonRpcCall, SendsTheExactRequestAndReturnsTheReply)
{
    // Starts at a value the call does not give on success, so the 0 below proves that it was
    // stored.
    int err = -1;
    json_t *val = fetch(&err);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(json_is_string(json_object_get(json_object_get(val, "result"), "data")));
    json_decref(val);

    auto reqs = srv.requests();
    // A single request also shows that the credentials go out at once and not only after a 401.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(reqs[0], "method")), "POST");
    EXPECT_STREQ(json_string_value(json_object_get(reqs[0], "auth")), "user:pass");
    EXPECT_STREQ(json_string_value(json_object_get(reqs[0], "body")), GETWORK_FETCH_REQUEST);

    // Ours in this order; libcurl adds Host, Authorization and
    // Accept-Encoding; no Accept, Expect or chunked body.
    std::vector<std::string> ours;
    // Headers that must be absent are compared without regard to case, so no spelling slips
    // through; the wanted ones are compared exactly, because their spelling is part of the check.
    for (const auto &[name, value] : headers_of(reqs[0])) {
        EXPECT_NE(strcasecmp(name.c_str(), "Accept"), 0);
        EXPECT_NE(strcasecmp(name.c_str(), "Expect"), 0);
        EXPECT_NE(strcasecmp(name.c_str(), "Transfer-Encoding"), 0);
        if (name == "Content-Type" || name == "Content-Length" || name == "User-Agent" ||
            name == "X-Mining-Extensions")
            ours.push_back(name + ": " + value);
    }
    std::string length = "Content-Length: " + std::to_string(strlen(GETWORK_FETCH_REQUEST));
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", length, "User-Agent: jansson/1.3",
                                              "X-Mining-Extensions: midstate"}));
    release(reqs);
}

TEST_F(JsonRpcCall, ResetsTheHandleSoNoOptionCarriesOver)
{
    json_decref(fetch());
    // Same handle, but null credentials. If those of the first call were still set on it, the
    // server would accept this request and record them.
    json_t *val = json_rpc_call(curl, srv.url().c_str(), nullptr, GETWORK_FETCH_REQUEST, false, false, nullptr);
    EXPECT_EQ(val, nullptr);  // no credentials: 401
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(json_is_null(json_object_get(reqs[1], "auth")));
    release(reqs);
}

struct failure_case {
    const char *name;
    const char *fault;  // test-server fault on the next request
    const char *log;    // the whole message after the time stamp
    // The value expected in err: libcurl's code when the transfer failed, or 0 when the reply
    // arrived and was then refused for its content.
    int curl_code;
};

// gtest finds this through the argument's namespace and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

// gtest accepts only letters, digits and underscores in a case name, so "no long-poll thread"
// becomes "no_long_poll_thread". Two names in one table must therefore still differ after this
// replacement. The cast is needed because isalnum is undefined for negative char values.
template <class T> std::string case_name(const ::testing::TestParamInfo<T> &info)
{
    std::string name = info.param.name;
    for (char &ch : name)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return name;
}

class JsonRpcFailure : public JsonRpcCall, public ::testing::WithParamInterface<failure_case> {};

TEST_P(JsonRpcFailure, LogsItsMessageAndFails)
{
    const failure_case &c = GetParam();
    ASSERT_TRUE(srv.fault(c.fault));
    int err = -1;
    json_t *val;
    std::string log;
    {
        stderr_capture cap;
        val = fetch(&err);
        // The text has to be read while the capture object still exists, hence inside the block.
        log = cap.text();
    }
    EXPECT_EQ(val, nullptr);
    EXPECT_EQ(err, c.curl_code);
    // The first 22 characters are the time stamp, which changes from run to run. The length is
    // checked first because substr throws when its start lies past the end.
    ASSERT_GT(log.size(), 22u);
    // Comparing all the rest, final newline included, also proves that the call logged nothing
    // else.
    EXPECT_EQ(log.substr(22), std::string(c.log) + "\n") << log;
    json_decref(val);
}

// Codes 22, 52 and 23 are libcurl's for an HTTP error status, an empty reply and a failed write,
// the last one here from a body over the limit. The rows with 0 fail after the transfer. A bare
// JSON string already fails to decode, while [1, 2] decodes and fails for having no result. The
// error_array row has a result of 1 and still fails, so a non-null error outweighs a result.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, JsonRpcFailure,
    ::testing::Values(
        failure_case{"http500", R"({"fault": "http500"})", "HTTP request failed: The requested URL returned error: 500", 22},
        failure_case{"closed", R"({"fault": "close"})", "HTTP request failed: Empty reply from server", 52},
        failure_case{"huge", R"({"fault": "huge", "size": 17000000})",
                     "HTTP request failed: Failure writing output to destination", 23},
        failure_case{"empty", R"({"fault": "empty"})", "Empty data received in json_rpc_call.", 0},
        failure_case{"notjson", R"({"fault": "notjson"})", "JSON decode failed(1): '[' or '{' expected near 'this'", 0},
        failure_case{"string", R"({"fault": "raw", "body": "\"just a string\""})",
                     "JSON decode failed(1): '[' or '{' expected near '\"just a string\"'", 0},
        failure_case{"truncated", R"({"fault": "raw", "body": "{\"result\": "})",
                     "JSON decode failed(1): unexpected token near end of file", 0},
        failure_case{"result_null", R"({"fault": "result_null"})", "JSON-RPC call failed: (null)", 0},
        failure_case{"error_string", R"({"fault": "error_string"})", "JSON-RPC call failed: (null)", 0},
        failure_case{"empty_object", R"({"fault": "empty_object"})", "JSON-RPC call failed: (unknown reason)", 0},
        failure_case{"array", R"({"fault": "raw", "body": "[1, 2]"})", "JSON-RPC call failed: (unknown reason)", 0},
        failure_case{"error_object", R"({"fault": "error_object"})",
                     "JSON-RPC call failed: {\n   \"code\": -1,\n   \"message\": \"test error\"\n}", 0},
        failure_case{"error_array", R"({"fault": "raw", "body": "{\"result\": 1, \"error\": [1, 2]}"})",
                     "JSON-RPC call failed: [\n   1,\n   2\n]", 0}),
    case_name<failure_case>);

TEST_F(JsonRpcCall, WrongCredentialsAndNoServerAreHttpFailures)
{
    std::string log;
    int err = -1;
    {
        stderr_capture cap;
        EXPECT_EQ(json_rpc_call(curl, srv.url().c_str(), "user:wrong", GETWORK_FETCH_REQUEST, false, false, &err),
                  nullptr);
        EXPECT_EQ(err, 22);
        // Stopped only now, because the 401 above needs a live server, while code 7, libcurl's
        // failure to connect, needs one that no longer listens.
        srv.stop();
        EXPECT_EQ(fetch(&err), nullptr);
        EXPECT_EQ(err, 7);
        log = cap.text();
    }
    EXPECT_NE(log.find("HTTP request failed: The requested URL returned error: 401\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HTTP request failed: Failed to connect to 127.0.0.1 port"), std::string::npos) << log;
}

TEST_F(JsonRpcCall, SuccessVerdictsAndTheRejectReason)
{
    struct {
        const char *body, *reason_header;
        const char *result;  // the reply's "result" as JSON
        const char *reject_reason;
    } cases[] = {
        {R"({"result": true, "error": null})", nullptr, "true", nullptr},
        {R"({"result": false, "error": null})", "stale", "false", "stale"},
        {R"({"result": false})", "high-hash", "false", "high-hash"},
        {R"({"result": false})", "\\u00ff\\u00fe", "false", nullptr},  // bytes ff fe, not UTF-8: left out
    };
    for (const auto &c : cases) {
        std::string headers = c.reason_header ? std::string(R"({"X-Reject-Reason": ")") + c.reason_header + "\"}"
                                              : "{}";
        json_t *body = json_string(c.body);
        // The body is JSON text that has to travel as a string inside the fault's JSON. Dumping it
        // as a JSON string adds the quotes and escapes: {"result": true} becomes "{\"result\":
        // true}". Without JSON_ENCODE_ANY json_dumps refuses a value that is neither an array nor
        // an object.
        char *quoted = json_dumps(body, JSON_ENCODE_ANY);
        json_decref(body);
        ASSERT_TRUE(srv.fault(std::string(R"({"fault": "raw", "body": )") + quoted + R"(, "headers": )" +
                              headers + "}"));
        free(quoted);
        // A result of false is the server's verdict and not a failed call, so a reply comes back
        // for it as well.
        json_t *val = fetch();
        ASSERT_NE(val, nullptr) << c.body;
        char *result = json_dumps(json_object_get(val, "result"), JSON_ENCODE_ANY);
        EXPECT_STREQ(result, c.result);
        free(result);
        // The header's text is found in the reply as an extra member. This is a borrowed reference
        // that lives no longer than val, and json_string_value gives null when the member is
        // absent.
        json_t *reason = json_object_get(val, "reject-reason");
        EXPECT_STREQ(json_string_value(reason), c.reject_reason);
        json_decref(val);
    }
}

TEST_F(JsonRpcCall, DecodesAGzipReply)
{
    ASSERT_TRUE(srv.fault(R"({"fault": "gzip"})"));
    json_t *val = fetch();
    // Without decompression the JSON parser would get the compressed bytes and the call would
    // return null.
    EXPECT_NE(val, nullptr);
    json_decref(val);
}

// Every redirect keeps the method and the body: libcurl would otherwise turn
// a POST into a bodiless GET after 301, 302 and 303, which a getwork server
// cannot answer.
TEST_F(JsonRpcCall, RedirectsKeepThePostAndItsBody)
{
    // 307 itself demands that the method and body be kept, so it shows the behaviour the other
    // three have to match.
    for (int status : {301, 302, 303, 307}) {
        for (bool longpoll : {false, true}) {
            SCOPED_TRACE(std::to_string(status) + (longpoll ? " long poll" : " fetch"));
            // Drops what the earlier rounds recorded, so the count below is 2 in every round: the
            // redirected request and the one that follows it.
            srv.post("/control/reset");
            ASSERT_TRUE(srv.fault(R"({"fault": "redirect", "status": )" + std::to_string(status) +
                                  R"(, "location": "/moved"})"));
            json_t *val = json_rpc_call(curl, srv.url("/").c_str(), "user:pass", GETWORK_FETCH_REQUEST, false,
                                        longpoll, nullptr);
            EXPECT_NE(val, nullptr);
            json_decref(val);
            auto reqs = srv.requests();
            ASSERT_EQ(reqs.size(), 2u);
            EXPECT_STREQ(json_string_value(json_object_get(reqs[1], "path")), "/moved");
            EXPECT_STREQ(json_string_value(json_object_get(reqs[1], "method")), "POST");
            EXPECT_STREQ(json_string_value(json_object_get(reqs[1], "body")), GETWORK_FETCH_REQUEST);
            release(reqs);
        }
    }
}

TEST_F(JsonRpcCall, FollowsNoRedirectToAnotherProtocol)
{
    ASSERT_TRUE(srv.fault(R"({"fault": "redirect307", "location": "file:///etc/hostname"})"));
    std::string log;
    int err = -1;
    {
        stderr_capture cap;
        EXPECT_EQ(fetch(&err), nullptr);
        log = cap.text();
    }
    // libcurl reports the refused target as an unsupported protocol, so the redirect ends the call
    // and no local file is read as a reply.
    EXPECT_EQ(err, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_NE(log.find("HTTP request failed: "), std::string::npos) << log;
}

TEST_F(JsonRpcCall, ProtocolDumpShowsRequestAndIndentedReply)
{
    opt_protocol = true;
    ASSERT_TRUE(srv.fault(R"({"fault": "raw", "body": "{\"result\": true, \"error\": null}"})"));
    std::string log;
    {
        stderr_capture cap;
        json_decref(fetch());
        log = cap.text();
    }
    // The option is a global. Left on, it would add the dump to the logs of later tests, and those
    // that compare the whole log would fail.
    opt_protocol = false;
    EXPECT_NE(log.find(std::string("] JSON protocol request:\n") + GETWORK_FETCH_REQUEST + "\n\n"),
              std::string::npos) << log;
    // The server sent this body on one line, so the three-space indentation shows that the dump is
    // written from the parsed reply and not from the raw bytes.
    EXPECT_NE(log.find("] JSON protocol response:\n{\n   \"result\": true,\n   \"error\": null\n}\n"),
              std::string::npos) << log;
}

TEST_F(JsonRpcCall, LongPollTimeOutReturnsCode28WithoutALogLine)
{
    ASSERT_TRUE(srv.config(R"({"longpoll_path": "/LP"})"));
    opt_timeout = 2;
    int err = -1;
    std::string log;
    {
        stderr_capture cap;
        EXPECT_EQ(json_rpc_call(curl, srv.url("/LP").c_str(), "user:pass", GETWORK_FETCH_REQUEST, false, true,
                                &err),
                  nullptr);
        log = cap.text();
    }
    // This is libcurl's time-out code, 28. A long poll that ends without news is ordinary, so the
    // code alone tells the caller and the log stays empty.
    EXPECT_EQ(err, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(log, "");
}

// ---- the header switches -----------------------------------------------

struct switch_case {
    const char *name;
    const char *headers;      // JSON object of reply headers
    const char *fault;        // the reply's fault ("raw" success if null)
    // Whether the call may act on the reply's long-poll and Stratum headers at all; the
    // "submission reply" row has it off.
    bool longpoll_scan;
    bool have_longpoll_before;
    bool want_stratum;
    // Whether the tables pretend that this thread runs. Nothing takes entries from its queue, so a
    // pushed text stays there for the test to find.
    bool longpoll_thread;
    bool stratum_thread;
    // Null means that nothing may be pushed.
    const char *to_longpoll;  // text pushed to the long-poll thread
    const char *to_stratum;
    bool have_longpoll_after;
    bool have_stratum_after;
    // Last and with a default, so the rows that leave it out start with Stratum off.
    bool have_stratum_before = false;
};

void PrintTo(const switch_case &c, std::ostream *os) { *os << c.name; }

class HeaderSwitch : public JsonRpcCall, public ::testing::WithParamInterface<switch_case> {};

TEST_P(HeaderSwitch, PushesOnlyToThreadsThatRun)
{
    const switch_case &c = GetParam();
    if (c.longpoll_thread)
        tables.pretend_longpoll_thread();
    if (c.stratum_thread)
        tables.pretend_stratum_thread();
    // These flags are globals that outlive a test, so each case sets all three to its own starting
    // state.
    have_longpoll = c.have_longpoll_before;
    have_stratum = c.have_stratum_before;
    want_stratum = c.want_stratum;
    // The body is for the "raw" fault. The row that names "empty" still sends its headers, and the
    // path in them counts although the call then fails for want of a body.
    std::string fault = std::string(R"({"fault": ")") + (c.fault ? c.fault : "raw") +
                        R"(", "body": "{\"result\": true}", "headers": )" + c.headers + "}";
    ASSERT_TRUE(srv.fault(fault));
    {
        stderr_capture quiet;
        json_decref(fetch(nullptr, c.longpoll_scan));
    }

    // Takes one text from the thread's queue. A negative slot means that the thread does not
    // exist; this and an empty queue both give "", which is also what a null expectation turns
    // into. The popped text is a heap string that now belongs to the test, so it is freed once
    // copied.
    auto popped = [](int slot) -> std::string {
        if (slot < 0 || queued(thr_info[slot].queue) == 0)
            return "";
        char *text = (char *)tq_pop(thr_info[slot].queue);
        std::string s = text;
        free(text);
        return s;
    };
    EXPECT_EQ(popped(longpoll_thr_id), c.to_longpoll ? c.to_longpoll : "");
    EXPECT_EQ(popped(stratum_thr_id), c.to_stratum ? c.to_stratum : "");
    EXPECT_EQ(have_longpoll.load(), c.have_longpoll_after);
    EXPECT_EQ(have_stratum.load(), c.have_stratum_after);
}

constexpr const char *LP = R"({"X-Long-Polling": "/LP"})";
constexpr const char *LP_AND_STRATUM = R"({"X-Long-Polling": "/LP", "X-Stratum": "stratum+tcp://127.0.0.1:3333"})";

// The rows fix an order of choice. Without longpoll_scan nothing happens. A Stratum URL wins when
// it is wanted, has the right scheme and its thread exists; otherwise the long-poll path is used,
// if long polling is off and its thread exists. So an offer of both without a Stratum thread
// pushes "/LP". Once Stratum is on, neither is pushed. In these rows a flag turns on only together
// with a pushed text.
INSTANTIATE_TEST_SUITE_P(
    Switches, HeaderSwitch,
    ::testing::Values(
        switch_case{"fetch names a path", LP, nullptr, true, false, true, true, false, "/LP", nullptr, true, false},
        switch_case{"path on a body that fails", LP, "empty", true, false, true, true, false, "/LP", nullptr, true,
                    false},
        switch_case{"submission reply", LP, nullptr, false, false, true, true, false, nullptr, nullptr, false,
                    false},
        switch_case{"long polling already on", LP, nullptr, true, true, true, true, false, nullptr, nullptr, true,
                    false},
        switch_case{"no long-poll thread", LP, nullptr, true, false, true, false, false, nullptr, nullptr, false,
                    false},
        switch_case{"Stratum wins over long polling", LP_AND_STRATUM, nullptr, true, false, true, true, true,
                    nullptr, "stratum+tcp://127.0.0.1:3333", false, true},
        switch_case{"Stratum offered, no Stratum thread", LP_AND_STRATUM, nullptr, true, false, true, true, false,
                    "/LP", nullptr, true, false},
        switch_case{"Stratum already on: the switch happens once", LP_AND_STRATUM, nullptr, true, false, true, true,
                    true, nullptr, nullptr, false, true, true},
        switch_case{"Stratum not wanted", LP_AND_STRATUM, nullptr, true, false, false, true, true, "/LP", nullptr,
                    true, false},
        switch_case{"X-Stratum of another scheme", R"({"X-Stratum": "http://127.0.0.1:3333"})", nullptr, true,
                    false, true, true, true, nullptr, nullptr, false, false}),
    case_name<switch_case>);

TEST_F(JsonRpcCall, PathWhoseThreadHasEndedLeavesLongPollingOff)
{
    tables.pretend_longpoll_thread();
    // The slot still has an id, but its frozen queue stands for a thread that has ended. The flag
    // may turn on only when the path was delivered, or the client would count on a long poll that
    // nobody makes.
    tq_freeze(thr_info[longpoll_thr_id].queue);
    ASSERT_TRUE(srv.config(R"({"longpoll_header": "/LP"})"));
    json_decref(fetch(nullptr, true));
    EXPECT_FALSE(have_longpoll);
}

}  // namespace
