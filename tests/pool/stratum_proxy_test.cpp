// The Stratum connection through real proxies started here on loopback:
// SOCKS5 and SOCKS5h (microsocks), SOCKS4 (dante), SOCKS4A (ssh -D against a
// local sshd), an HTTP proxy from "all_proxy" (tinyproxy), and an HTTP proxy
// option, which Stratum does not use.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/sleep.h"
#include "pool/state.h"
#include "pool/stratum.h"
#include "tests/pool/stratum_peer.h"
#include "tests/pool/test_server.h"

namespace {

// A server on 127.0.0.1 that takes one connection, answers its first line
// with "pong", and notes what it received.
class line_server {
public:
    line_server()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, (sockaddr *)&addr, sizeof addr) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, (sockaddr *)&addr, &len) == 0)
            port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~line_server()
    {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string received() const { return received_; }

private:
    void serve()
    {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[256];
        ssize_t n;
        while (received_.find('\n') == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
            received_.append(buf, (size_t)n);
        (void)!write(c, "pong\n", 5);
        sleep_ms(200);
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string received_;
};

std::string system_program(const char *name)
{
    std::string p = find_program(name);
    if (p.empty() && access((std::string("/usr/sbin/") + name).c_str(), X_OK) == 0)
        p = std::string("/usr/sbin/") + name;
    return p;
}

class StratumProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *var : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(var);
        ASSERT_GT(srv.port(), 0);
    }
    void TearDown() override
    {
        free(opt_proxy);
        opt_proxy = nullptr;
        opt_proxy_type = 0;
        for (const char *var : {"http_proxy", "all_proxy", "ALL_PROXY"})
            unsetenv(var);
        proxy.stop();
        sshd.stop();
        remove_tree(dir);
    }

    void use_proxy(const std::string &value, int type)
    {
        opt_proxy = strdup(value.c_str());
        opt_proxy_type = type;
    }

    // Connects to the line server by `host`, sends a line and reads the
    // answer.
    void expect_round_trip(const std::string &host)
    {
        stratum_session s;
        std::string url = "stratum+tcp://" + host + ":" + std::to_string(srv.port());
        ASSERT_TRUE(stratum_connect(&s, url.c_str())) << s.conn_error;
        EXPECT_STREQ(s.conn_url, ("http://" + host + ":" + std::to_string(srv.port())).c_str());
        EXPECT_TRUE(stratum_send_line(&s, "ping"));
        char *line = stratum_recv_line(&s);
        EXPECT_STREQ(line, "pong");
        free(line);
        EXPECT_TRUE(eventually([&] { return srv.received() == "ping\n"; }, 5)) << srv.received();
        release_session(&s);
    }

    int start(const std::vector<std::string> &argv, const char *log)
    {
        proxy.start(argv, dir + "/" + log);
        return wait_for_port(port, 10) ? port : 0;
    }

    std::string log(const char *name) { return read_file(dir + "/" + name); }
    std::string at(int p) const { return "127.0.0.1:" + std::to_string(p); }

    line_server srv;
    std::string dir = make_temp_dir();
    int port = free_tcp_port();
    child_process proxy, sshd;
};

TEST_F(StratumProxy, Socks5ResolvesHereAndSocks5hAtTheProxy)
{
    std::string prog = system_program("microsocks");
    if (prog.empty())
        GTEST_SKIP() << "microsocks is not installed";
    ASSERT_TRUE(start({prog, "-i", "127.0.0.1", "-p", std::to_string(port)}, "proxy.log"));
    use_proxy("socks5h://" + at(port), 7);
    expect_round_trip("localhost");
    EXPECT_TRUE(eventually([&] { return log("proxy.log").find("connected to localhost:") != std::string::npos; }))
        << log("proxy.log");
}

TEST_F(StratumProxy, Socks5WithAddress)
{
    std::string prog = system_program("microsocks");
    if (prog.empty())
        GTEST_SKIP() << "microsocks is not installed";
    ASSERT_TRUE(start({prog, "-i", "127.0.0.1", "-p", std::to_string(port)}, "proxy.log"));
    use_proxy("socks5://" + at(port), 5);
    expect_round_trip("localhost");
    EXPECT_TRUE(eventually([&] {
        return log("proxy.log").find("connected to 127.0.0.1:" + std::to_string(srv.port())) != std::string::npos;
    })) << log("proxy.log");
}

TEST_F(StratumProxy, Socks4ThroughDante)
{
    std::string prog = system_program("danted");
    if (prog.empty())
        GTEST_SKIP() << "dante-server is not installed";
    // As root dante must be told which user to drop to.
    std::string users = geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
    write_file(dir + "/danted.conf", "logoutput: " + dir + "/danted.log\ninternal: 127.0.0.1 port = " +
                                         std::to_string(port) + "\nexternal: 127.0.0.1\nsocksmethod: none\n"
                                         "clientmethod: none\n" + users +
                                         "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                                         "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n protocol: tcp\n"
                                         " log: connect\n}\n");
    ASSERT_TRUE(start({prog, "-f", dir + "/danted.conf", "-p", dir + "/danted.pid"}, "danted.out"))
        << log("danted.out") << log("danted.log");
    use_proxy("socks4://" + at(port), 4);
    expect_round_trip("127.0.0.1");
    EXPECT_TRUE(eventually([&] { return log("danted.log").find("tcp/connect") != std::string::npos; }))
        << log("danted.log");
}

TEST_F(StratumProxy, Socks4aThroughSshDynamicForwarding)
{
    std::string sshd_prog = system_program("sshd"), ssh = find_program("ssh"), keygen = find_program("ssh-keygen");
    if (sshd_prog.empty() || ssh.empty() || keygen.empty())
        GTEST_SKIP() << "openssh-server or openssh-client is not installed";
    if (geteuid() == 0 && access("/run/sshd", F_OK) != 0)
        GTEST_SKIP() << "sshd needs /run/sshd (make test-deps creates it)";
    ASSERT_EQ(run_program({keygen, "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}), 0);
    ASSERT_EQ(run_program({keygen, "-q", "-t", "ed25519", "-N", "", "-f", dir + "/id"}), 0);
    write_file(dir + "/authorized_keys", read_file(dir + "/id.pub"));
    int ssh_port = free_tcp_port();
    write_file(dir + "/sshd_config", "Port " + std::to_string(ssh_port) + "\nListenAddress 127.0.0.1\nHostKey " +
                                         dir + "/host_key\nPidFile " + dir + "/sshd.pid\nAuthorizedKeysFile " + dir +
                                         "/authorized_keys\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                         "AllowTcpForwarding yes\n");
    sshd.start({sshd_prog, "-D", "-e", "-f", dir + "/sshd_config"}, dir + "/sshd.log");
    ASSERT_TRUE(wait_for_port(ssh_port, 10)) << log("sshd.log");
    const passwd *me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(start({ssh, "-N", "-D", at(port), "-i", dir + "/id", "-o", "StrictHostKeyChecking=no", "-o",
                       "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
                       "-p", std::to_string(ssh_port), std::string(me->pw_name) + "@127.0.0.1"},
                      "ssh.log"))
        << log("ssh.log") << log("sshd.log");
    use_proxy("socks4a://" + at(port), 6);
    expect_round_trip("localhost");
}

TEST_F(StratumProxy, HttpProxyFromAllProxyTunnels)
{
    std::string prog = system_program("tinyproxy");
    if (prog.empty())
        GTEST_SKIP() << "tinyproxy is not installed";
    write_file(dir + "/tinyproxy.conf", "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                            dir + "/proxy.log\"\nLogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\n");
    ASSERT_TRUE(start({prog, "-d", "-c", dir + "/tinyproxy.conf"}, "proxy.out"));
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("all_proxy", ("http://" + at(port)).c_str(), 1);
    expect_round_trip("127.0.0.1");
    EXPECT_NE(log("proxy.log").find("CONNECT"), std::string::npos) << log("proxy.log");
}

// An HTTP proxy option is left to getwork: with one that would refuse, the
// connection still goes straight to the server.
TEST_F(StratumProxy, HttpProxyOptionIsNotUsed)
{
    use_proxy("http://" + at(port), 0);
    expect_round_trip("127.0.0.1");
    setenv("http_proxy", ("http://" + at(port)).c_str(), 1);  // and no all_proxy: no proxy at all
    line_server second;
    stratum_session s;
    ASSERT_TRUE(stratum_connect(&s, ("stratum+tcp://127.0.0.1:" + std::to_string(second.port())).c_str()))
        << s.conn_error;
    release_session(&s);
}

TEST_F(StratumProxy, RefusingProxyFailsTheConnect)
{
    use_proxy("socks5://" + at(port), 5);  // nothing listens there
    stratum_session s;
    stderr_capture cap;
    EXPECT_FALSE(stratum_connect(&s, ("stratum+tcp://127.0.0.1:" + std::to_string(srv.port())).c_str()));
    EXPECT_EQ(s.conn, nullptr);
    EXPECT_NE(cap.text().find("Stratum connection failed: "), std::string::npos) << cap.text();
    EXPECT_EQ(srv.received(), "");
    release_session(&s);
}

}  // namespace
