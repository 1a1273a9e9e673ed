/*
 * Tests the stratum_server helper against the real child process, with a plain TCP client on the
 * Stratum port. Each test starts its own server, drives it from the client side or through control
 * calls, and compares what the client received with the server's counts and log. The client's
 * lines must be read in the order sent, since each check takes the next one.
 */
#include "tests/pool/stratum_test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A bare line client, enough to see what the server sends.
struct line_client {
    // A failed connect leaves fd at -1; send_line() then returns false and read_line() returns ""
    // once its wait is over.
    explicit line_client(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&addr, sizeof addr) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~line_client()
    {
        if (fd >= 0)
            close(fd);
    }
    bool send_line(const std::string &text)
    {
        std::string data = text + "\n";
        // MSG_NOSIGNAL makes a closed peer a failed send instead of a SIGPIPE that would end the
        // test program. A partial send counts as failure too.
        return fd >= 0 && send(fd, data.data(), data.size(), MSG_NOSIGNAL) == (ssize_t)data.size();
    }
    // The next line with its newline, or "" after 5 seconds or at the end.
    std::string read_line()
    {
        size_t end;
        // One read may bring several lines or part of one. Whatever follows the first newline
        // stays in buf for the next call, which may then need no socket at all.
        while ((end = buf.find('\n')) == std::string::npos) {
            pollfd p = {fd, POLLIN, 0};
            char chunk[4096];
            // The 5000 ms apply to each chunk, not to the whole line.
            ssize_t n = poll(&p, 1, 5000) == 1 ? recv(fd, chunk, sizeof chunk, 0) : -1;
            // Zero is the peer's close, -1 a timeout or an error. An unfinished line stays in buf.
            if (n <= 0)
                return "";
            buf.append(chunk, (size_t)n);
        }
        std::string line = buf.substr(0, end + 1);
        buf.erase(0, end + 1);
        return line;
    }
    // The "" of a failed read is not valid JSON, so it gives null like any malformed line.
    json_ptr read_json() { return json_ptr(json_loads(read_line().c_str(), 0, nullptr)); }

    int fd = -1;
    std::string buf;
};

// The session goes in unescaped, so it must hold no quote or backslash. An empty one is sent as ""
// and not left out.
std::string subscribe_text(const std::string &session)
{
    return R"({"id": 1, "method": "mining.subscribe", "params": ["jansson/1.3", ")" + session + "\"]}";
}

std::string session_id(json_t *subscribe_reply)
{
    // Follows result[0][1], then takes element 1 of that pair: a result of [[["a", "x"], ["b",
    // "s1"]], "00", 4] gives "s1". A missing step yields null all the way down, and so "".
    json_t *pair = json_array_get(json_array_get(json_object_get(subscribe_reply, "result"), 0), 1);
    const char *sid = json_string_value(json_array_get(pair, 1));
    return sid ? sid : "";
}

TEST(StratumTestServer, SubscriptionIsAnsweredCountedAndLogged)
{
    stratum_server server({"--extranonce2-size", "8"});
    ASSERT_TRUE(server.ok()) << server.log();
    EXPECT_EQ(server.url(), "stratum+tcp://127.0.0.1:" + std::to_string(server.port()));
    line_client client(server.port());
    const std::string request = R"({"id": 1, "method": "mining.subscribe", "params": ["jansson/1.3"]})";
    ASSERT_TRUE(client.send_line(request));
    json_ptr reply = client.read_json();
    ASSERT_TRUE(reply);
    // Element 2 of the result is the extranonce2 size, here the 8 given on the command line.
    EXPECT_EQ(json_integer_value(json_array_get(json_object_get(reply.get(), "result"), 2)), 8);
    EXPECT_NE(client.read_line().find("mining.set_difficulty"), std::string::npos);
    EXPECT_NE(client.read_line().find("mining.notify"), std::string::npos);

    EXPECT_EQ(server.count("subscribe"), 1);
    // The server's first connection has number 1; the query for number 2 below shows that the
    // filter is applied.
    EXPECT_EQ(server.texts("in", "mining.subscribe", 1), std::vector<std::string>{request});
    EXPECT_EQ(server.lines("out", "mining.notify").size(), 1u);
    EXPECT_TRUE(server.texts("in", "mining.subscribe", 2).empty());
    // The server turns down names it doesn't know, and the helper reports that as false.
    EXPECT_FALSE(server.fault(R"({"fault": "no_such_fault"})"));
    EXPECT_FALSE(server.config(R"({"no_such_setting": 1})"));
}

TEST(StratumTestServer, RestartKeepsThePortAndLogsTheOfferedSessionId)
{
    stratum_server server;
    ASSERT_TRUE(server.ok());
    std::string sid;
    {
        // The inner scope closes this client before the server is restarted.
        line_client client(server.port());
        client.send_line(subscribe_text(""));
        json_ptr reply = client.read_json();
        sid = session_id(reply.get());
    }
    // An empty id would make the second subscription offer no session, and the comparison after it
    // would prove nothing.
    ASSERT_FALSE(sid.empty());
    int port = server.port();
    ASSERT_TRUE(server.restart()) << server.log();
    EXPECT_EQ(server.port(), port);
    // A fresh run has counted nothing yet. The log check at the end finds only the second
    // subscription for the same reason.
    EXPECT_EQ(server.count("subscribe"), 0);

    line_client client(server.port());
    client.send_line(subscribe_text(sid));
    json_ptr reply = client.read_json();
    EXPECT_NE(session_id(reply.get()), sid);  // this run never issued it
    EXPECT_EQ(server.texts("in", "mining.subscribe"), std::vector<std::string>{subscribe_text(sid)});
}

TEST(StratumTestServer, JobsFaultsAndRawBytesReachTheConnection)
{
    stratum_server server;
    ASSERT_TRUE(server.ok());
    line_client client(server.port());
    client.send_line(subscribe_text(""));
    // Takes the subscribe reply, the difficulty and the first job, so that the next line read is
    // the job made below.
    for (int i = 0; i < 3; i++)
        client.read_line();

    // Set before the job is created, so that its notify line is the one to end in "\r\n".
    ASSERT_TRUE(server.fault(R"({"fault": "crlf", "on": "notify"})"));
    json_ptr job = server.newjob(R"({"job_id": "j7", "branches": 0})");
    ASSERT_TRUE(job);
    EXPECT_STREQ(json_string_value(json_object_get(job.get(), "job_id")), "j7");
    std::string line = client.read_line();
    EXPECT_NE(line.find("\"j7\""), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");

    // The length is needed, as a string built from the literal alone would stop at the NUL.
    const std::string bytes("a\0b", 3);
    ASSERT_TRUE(server.send_raw(bytes, 1));
    EXPECT_EQ(client.read_line(), bytes + "\n");
    std::vector<std::string> sent = server.texts("out");
    ASSERT_FALSE(sent.empty());
    // The log holds the bytes without the newline that the server added on the wire.
    EXPECT_EQ(sent.back(), bytes);

    json_ptr block = server.newblock();
    EXPECT_TRUE(json_is_true(json_object_get(block.get(), "clean")));
    EXPECT_NE(client.read_line().find("mining.notify"), std::string::npos);
}

}  // namespace
