// The Stratum line transport on a local socket pair: line splitting and the
// receive buffer, the waits, sends, and the proxy choice of the connection.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/socket_io.h"
#include "pool/json_text.h"
#include "pool/state.h"
#include "pool/stratum.h"
#include "tests/pool/stderr_capture.h"
#include "tests/pool/stratum_peer.h"

namespace {

// Lines returned by successive calls until one returns none.
std::vector<std::string> all_lines(stratum_session *s, std::string *log)
{
    std::vector<std::string> lines;
    stderr_capture cap;
    while (char *line = stratum_recv_line(s)) {
        lines.push_back(line);
        free(line);
    }
    *log = cap.finish();
    return lines;
}

struct split_case {
    const char *name;
    std::string bytes;  // all sent at once, then the server closes
    std::vector<std::string> lines;
    const char *last_message;  // of the call that returned none
};

TEST(StratumRecvLine, SplitsWhatArrivesIntoLines)
{
    const std::string long_line(10000, 'x');
    // Reads of 2044 bytes: the second loses its bytes after the NUL at 2500,
    // the third brings the newline at 4500.
    std::string nul_in_second_read(5000, 'x');
    nul_in_second_read[2500] = '\0';
    nul_in_second_read[4500] = '\n';
    const split_case cases[] = {
        {"two lines in one read", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, "stratum_recv_line failed"},
        {"empty lines are skipped", "A\n\nB\nC\n", {"A", "B", "C"}, "stratum_recv_line failed"},
        {"carriage return stays", "A\r\nB\r\n", {"A\r", "B\r"}, "stratum_recv_line failed"},
        {"a NUL drops the rest of its chunk, newline included", std::string("AB\0CD\nE\n", 8), {},
         "stratum_recv_line failed"},
        {"a long line over many reads", long_line + "\nshort\n", {long_line, "short"}, "stratum_recv_line failed"},
        {"empty lines, then a long line over many reads", "\n\n" + long_line + "\n", {long_line},
         "stratum_recv_line failed"},
        {"a NUL in a later read drops the rest of that read", nul_in_second_read, {std::string(2500 + 412, 'x')},
         "stratum_recv_line failed"},
        {"closed mid-line", "A\nhalf a li", {"A"}, "stratum_recv_line failed"},
        {"closed mid-line after an empty line", "A\n\nhalf a li", {"A"}, "stratum_recv_line failed"},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.name);
        session_peer p;
        ASSERT_TRUE(p.ok());
        p.send(c.bytes);
        p.close_server();
        std::string log;
        EXPECT_EQ(all_lines(&p.s, &log), c.lines);
        EXPECT_NE(log.find(c.last_message), std::string::npos) << log;
        EXPECT_GE(p.s.recv_size, strlen(p.s.recv_buf) + 2);
        EXPECT_EQ(p.s.recv_size % STRATUM_BUFFER_STEP, 0u);
    }
}

TEST(StratumRecvLine, SecondBufferedLineNeedsNoSocket)
{
    session_peer p;
    p.send("first\nsecond\n");
    char *first = stratum_recv_line(&p.s);
    ASSERT_STREQ(first, "first");
    free(first);
    // The socket is gone; the buffered line still comes back.
    close(p.client);
    p.s.conn_socket = p.client = -1;
    EXPECT_TRUE(stratum_socket_full(&p.s, 0));
    char *second = stratum_recv_line(&p.s);
    EXPECT_STREQ(second, "second");
    free(second);
    EXPECT_STREQ(p.s.recv_buf, "");
}

TEST(StratumRecvLine, BufferOfOnlyNewlinesHasNoLine)
{
    session_peer p;
    strcpy(p.s.recv_buf, "\n\n");
    stderr_capture cap;
    EXPECT_EQ(stratum_recv_line(&p.s), nullptr);
    EXPECT_NE(cap.finish().find("stratum_recv_line failed to parse a newline-terminated string"),
              std::string::npos);
    EXPECT_STREQ(p.s.recv_buf, "\n\n") << "the buffer keeps its content";
}

// The server sends pieces with a pause before each.
void send_pieces(session_peer *p, const std::vector<std::string> &pieces, int gap_ms)
{
    for (const std::string &piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        p->send(piece);
    }
}

TEST(StratumRecvLine, SplitLineComesBackWholeAfterShortGaps)
{
    session_peer p;
    std::thread server(send_pieces, &p, std::vector<std::string>{"{\"id\": ", "4, \"result\"", ": true}\n"}, 300);
    char *line = stratum_recv_line(&p.s);
    server.join();
    EXPECT_STREQ(line, "{\"id\": 4, \"result\": true}");
    free(line);
}

TEST(StratumRecvLine, GapOfMoreThanASecondFailsTheRead)
{
    session_peer p;
    std::thread server(send_pieces, &p, std::vector<std::string>{"{\"id\": ", "4}\n"}, 1500);
    stderr_capture cap;
    double start = monotonic_seconds();
    EXPECT_EQ(stratum_recv_line(&p.s), nullptr);
    double took = monotonic_seconds() - start;
    server.join();
    EXPECT_NE(cap.finish().find("stratum_recv_line failed"), std::string::npos);
    EXPECT_LT(took, 2.9) << "the first piece after 1.5 s, then a second of waiting";
    EXPECT_STREQ(p.s.recv_buf, "{\"id\": ") << "received bytes stay until the disconnect";
}

struct line_wait_override {
    explicit line_wait_override(int seconds) : saved(stratum_line_wait) { stratum_line_wait = seconds; }
    ~line_wait_override() { stratum_line_wait = saved; }
    int saved;
};

TEST(StratumRecvLine, SilenceTimesOut)
{
    line_wait_override wait(1);
    session_peer p;
    stderr_capture cap;
    EXPECT_EQ(stratum_recv_line(&p.s), nullptr);
    EXPECT_NE(cap.finish().find("stratum_recv_line timed out"), std::string::npos);
}

// Bytes keep coming, never a newline: after the line wait the partial text
// is the line, and the buffer is empty. The wait counts calendar seconds, so
// it ends up to a second early.
TEST(StratumRecvLine, EndlessLineIsCutAfterTheLineWait)
{
    line_wait_override wait(2);
    session_peer p;
    std::thread server(send_pieces, &p, std::vector<std::string>(14, "abc"), 200);
    double start = monotonic_seconds();
    char *line = stratum_recv_line(&p.s);
    double took = monotonic_seconds() - start;
    server.join();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(strspn(line, "abc"), strlen(line));
    EXPECT_GE(strlen(line), 3u * 4);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 2.9);
    free(line);
    EXPECT_STREQ(p.s.recv_buf, "") << p.s.recv_buf;
}

struct bounded_line_case {
    const char *name;
    std::string bytes;               // sent while the connection stays open
    std::vector<size_t> line_sizes;  // of the lines returned, in order
    bool refused;                    // the next call then fails at once
};

// The bound is on the bytes of one line before its newline: not on empty
// lines in front of it, nor on the start of the next line that came in the
// same chunk. A longer line fails the read as soon as it has passed the
// bound, and the buffer grows no further.
TEST(StratumRecvLine, LineOfMoreThanTheBoundIsRefused)
{
    const std::string most(STRATUM_MAX_LINE, 'x');
    const bounded_line_case cases[] = {
        {"the longest line, then the start of the next in one chunk", most + "\nnext\n", {most.size(), 4}, false},
        {"empty lines in front are not counted", "\n\n\n" + most + "\n", {most.size()}, false},
        {"two of the longest lines", most + "\n" + most + "\n", {most.size(), most.size()}, false},
        {"one byte more", most + "x\n", {}, true},
        {"one byte more after a short line", "short\n" + most + "x\n", {5}, true},
    };
    for (const bounded_line_case &c : cases) {
        SCOPED_TRACE(c.name);
        session_peer p;
        ASSERT_TRUE(p.ok());
        std::thread server([&] { p.send(c.bytes); });
        std::vector<size_t> sizes;
        for (size_t i = 0; i < c.line_sizes.size(); i++) {
            char *line = stratum_recv_line(&p.s);
            sizes.push_back(line ? strlen(line) : 0);
            free(line);
        }
        EXPECT_EQ(sizes, c.line_sizes);
        if (c.refused) {
            stderr_capture cap;
            EXPECT_EQ(stratum_recv_line(&p.s), nullptr);
            EXPECT_NE(cap.finish().find("stratum_recv_line failed"), std::string::npos);
        }
        EXPECT_LE(p.s.recv_size, (size_t)STRATUM_MAX_LINE + 2 * STRATUM_BUFFER_STEP);
        server.join();
    }
}

TEST(StratumSendLine, SendsTheLineWithANewline)
{
    session_peer p;
    EXPECT_TRUE(stratum_send_line(&p.s, "{\"id\": 1}"));
    EXPECT_EQ(p.take_line(), "{\"id\": 1}");
    EXPECT_EQ(p.pending(), "");
}

TEST(StratumSendLine, FullSendBufferFailsAtOnce)
{
    session_peer p;
    std::string block(65536, 'x');
    while (socket_send(p.client, block.data(), block.size()) > 0) {
    }
    double start = monotonic_seconds();
    EXPECT_FALSE(stratum_send_line(&p.s, "{\"id\": 4}"));
    EXPECT_LT(monotonic_seconds() - start, 0.5);
}

TEST(StratumSendLine, ClosedPeerFailsWithoutASignal)
{
    // Were SIGPIPE raised, its default action would end this test program.
    session_peer p;
    p.close_server();
    EXPECT_FALSE(stratum_send_line(&p.s, "{\"id\": 4}"));
    EXPECT_FALSE(stratum_send_line(&p.s, "{\"id\": 4}"));
}

// Share lines go out only once the connection is subscribed and authorized,
// and only when its subscription has the extranonces the share was built
// with; the Stratum thread's own requests and replies go out before that.
TEST(StratumSendLine, ShareLinesWaitForTheReadyConnectionOfTheirExtranonces)
{
    session_peer p;
    const char *share = R"({"method": "mining.submit", "params": [], "id":4})";
    EXPECT_EQ(stratum_send_share_line(&p.s, share, 7), SHARE_NOT_SENT) << "subscribing or authorizing";
    EXPECT_TRUE(stratum_send_line(&p.s, "{\"id\": 2}"));
    EXPECT_EQ(p.take_line(), "{\"id\": 2}");
    stratum_mark_ready(&p.s, 7);
    EXPECT_EQ(stratum_send_share_line(&p.s, share, 8), SHARE_OTHER_SESSION);
    EXPECT_EQ(stratum_send_share_line(&p.s, share, 7), SHARE_SENT);
    EXPECT_EQ(p.take_line(), share) << "only the share of the connection's extranonces";

    stratum_disconnect(&p.s);
    EXPECT_FALSE(p.s.ready) << "every close ends it";
    stratum_mark_ready(&p.s, 7);
    EXPECT_FALSE(p.s.ready) << "a closed connection is never ready";
    EXPECT_EQ(stratum_send_share_line(&p.s, share, 7), SHARE_NOT_SENT);
    EXPECT_EQ(p.take_line(0.1), "");
}

TEST(StratumSendLine, DisconnectedSessionFailsAndStaysDisconnected)
{
    session_peer p;
    stratum_disconnect(&p.s);
    EXPECT_EQ(p.s.conn, nullptr);
    EXPECT_FALSE(stratum_send_line(&p.s, "{\"id\": 4}"));
    strcpy(p.s.recv_buf, "kept");
    stratum_disconnect(&p.s);  // already disconnected: nothing changes
    EXPECT_STREQ(p.s.recv_buf, "kept");
}

TEST(SocketWait, WorksForDescriptorsAbove1023)
{
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 1600)
        GTEST_SKIP() << "descriptor limit " << lim.rlim_max << " is too low";
    rlim_t saved = lim.rlim_cur;
    lim.rlim_cur = 1600;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    session_peer p;
    int high = dup2(p.client, 1500);
    ASSERT_EQ(high, 1500);
    EXPECT_FALSE(socket_full(high, 0));
    p.send("x\n");
    EXPECT_TRUE(socket_full(high, 1));
    EXPECT_TRUE(send_line(high, "y"));
    EXPECT_EQ(p.take_line(), "y");
    close(high);
    lim.rlim_cur = saved;
    setrlimit(RLIMIT_NOFILE, &lim);
}

struct proxy_case {
    const char *name;
    const char *opt_proxy;
    int proxy_type;
    const char *http_proxy, *all_proxy, *ALL_PROXY;
    bool set;
    const char *proxy;
    long type;
};

TEST(StratumProxy, ChoiceFollowsTheOptionThenTheEnvironment)
{
    const proxy_case cases[] = {
        {"SOCKS5 option", "socks5://127.0.0.1:1080", 5, nullptr, nullptr, nullptr, true, "socks5://127.0.0.1:1080", 5},
        {"SOCKS option beats the environment", "socks4a://p:1", 6, "http://h:3128", "http://a:1", nullptr, true,
         "socks4a://p:1", 6},
        {"HTTP proxy option is not used", "http://p:3128", 0, nullptr, nullptr, nullptr, false, nullptr, -1},
        {"HTTP proxy option, then the environment", "p:3128", 0, "http://h:3128", nullptr, "socks5h://b:2", true,
         "socks5h://b:2", -1},
        {"http_proxy alone means no proxy", nullptr, 0, "http://h:3128", nullptr, nullptr, true, "", -1},
        {"all_proxy before ALL_PROXY", nullptr, 0, "http://h:3128", "http://a:1", "http://b:2", true, "http://a:1",
         -1},
        {"all_proxy without http_proxy is left to libcurl", nullptr, 0, nullptr, "http://a:1", nullptr, false, nullptr, -1},
    };
    for (const proxy_case &c : cases) {
        SCOPED_TRACE(c.name);
        opt_proxy = (char *)c.opt_proxy;
        opt_proxy_type = c.proxy_type;
        auto setenv_or_unset = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        setenv_or_unset("http_proxy", c.http_proxy);
        setenv_or_unset("all_proxy", c.all_proxy);
        setenv_or_unset("ALL_PROXY", c.ALL_PROXY);
        const char *proxy = nullptr;
        long type = 99;
        EXPECT_EQ(stratum_proxy_for(&proxy, &type), c.set);
        if (c.set) {
            EXPECT_STREQ(proxy, c.proxy);
            EXPECT_EQ(type, c.type);
        }
    }
    opt_proxy = nullptr;
    opt_proxy_type = 0;
    unsetenv("http_proxy");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
}

TEST(JsonStringContents, EscapesWhatJsonRequires)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"worker1", "worker1"},
        {"", ""},
        {"pa\"ss", "pa\\\"ss"},
        {"back\\slash", "back\\\\slash"},
        {"tab\tnl\n\x01", "tab\\u0009nl\\u000a\\u0001"},
        {"caf\xc3\xa9/\x7f", "caf\xc3\xa9/\x7f"},
    };
    for (const auto &c : cases) {
        char *out = json_string_contents(c.in);
        EXPECT_STREQ(out, c.out);
        free(out);
    }
}

}  // namespace
