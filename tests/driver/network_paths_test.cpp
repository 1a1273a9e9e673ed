// The work-I/O thread's fetch over HTTPS (stunnel in front of the test
// server) and through HTTP and SOCKS proxies (tinyproxy, microsocks), and
// the program mining over Stratum through an HTTP proxy, each daemon started
// here on loopback with its own configuration.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "pool/json_rpc.h"
#include "tests/driver/program_checks.h"
#include "tests/driver/program_run.h"
#include "tests/pool/stratum_test_server.h"
#include "tests/pool/test_server.h"

namespace {

class NetworkPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                "NO_PROXY"})
            unsetenv(var);
        ASSERT_TRUE(srv.ok()) << srv.log();
    }

    // One fetch through the work-I/O thread with `-r 1`: the work record,
    // or nullptr after both attempts failed and the thread ended.
    work_item *fetch(const std::string &url, std::vector<std::string> *log)
    {
        free(rpc_url);
        rpc_url = strdup(url.c_str());
        opt_retries = 1;
        stderr_capture cap;
        tables.start_workio();
        tables.push_fetch();
        EXPECT_TRUE(eventually([&] { return queued(tables.queue(0)) > 0 || tables.join_workio(0); }, 20));
        work_item *w = queued(tables.queue(0)) ? (work_item *)tables.pop(0) : nullptr;
        std::string text = cap.text();
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            log->push_back(text.substr(pos + 22, end - pos - 22));
            pos = end + 1;
        }
        return w;
    }

    // libcurl's failure text carries the elapsed time ("after 3 ms"), which
    // differs between two attempts that failed the same way.
    static std::string without_elapsed(std::string s)
    {
        size_t at = s.find(" after ");
        size_t ms = s.find(" ms", at);
        if (at != std::string::npos && ms != std::string::npos)
            s.erase(at, ms + 3 - at);
        return s;
    }

    void expect_two_failures(const std::vector<std::string> &log, const std::string &reason)
    {
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[0].rfind("HTTP request failed: " + reason, 0), 0u) << log[0];
        EXPECT_EQ(log[1], "json_rpc_call failed, retry after 0 seconds");
        EXPECT_EQ(without_elapsed(log[2]), without_elapsed(log[0]));
        EXPECT_EQ(log[3], "json_rpc_call failed, terminating workio thread");
        EXPECT_EQ(srv.request_count(), 0u);
    }

    void TearDown() override { remove_tree(dir); }

    std::string dir = make_temp_dir();
    client_tables tables{1};
    getwork_server srv;
};

// ---- HTTPS ---------------------------------------------------------------

class Https : public NetworkPath {
protected:
    void SetUp() override
    {
        NetworkPath::SetUp();
        if (!tls.ok())
            GTEST_SKIP() << tls.why_not();
    }

    tls_front tls{srv.port()};
};

TEST_F(Https, CertificateOfTheTestCaVerifiesTheServer)
{
    opt_cert = strdup(tls.ca_file().c_str());
    std::vector<std::string> log;
    work_item *w = fetch(tls.url(), &log);
    ASSERT_NE(w, nullptr) << (log.empty() ? "" : log[0]);
    EXPECT_EQ(w->data[31], 0x280u);
    free(w);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(srv.request_count("fetch"), 1u);
}

TEST_F(Https, AnotherCaFailsAndIsRetriedWithoutReachingTheServer)
{
    opt_cert = strdup(tls.other_ca_file().c_str());
    std::vector<std::string> log;
    EXPECT_EQ(fetch(tls.url(), &log), nullptr);
    expect_two_failures(log, "SSL certificate problem: ");
}

// ---- proxies ---------------------------------------------------------------

class Proxy : public NetworkPath {
protected:
    // Starts the proxy program on a free port; false (and a skip) when it
    // is not installed.
    bool start_tinyproxy()
    {
        std::string prog = find_program("tinyproxy");
        if (prog.empty())
            return false;
        port = free_tcp_port();
        write_file(dir + "/tinyproxy.conf", "Port " + std::to_string(port) +
                                                "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + dir +
                                                "/proxy.log\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\n"
                                                "ViaProxyName \"korvald-test-proxy\"\n");
        proxy.start({prog, "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/proxy.out");
        return true;
    }

    bool start_microsocks()
    {
        std::string prog = find_program("microsocks");
        if (prog.empty())
            return false;
        port = free_tcp_port();
        proxy.start({prog, "-i", "127.0.0.1", "-p", std::to_string(port)}, dir + "/proxy.log");
        return true;
    }

    void use_proxy(const std::string &value, int type)
    {
        opt_proxy = strdup(value.c_str());
        opt_proxy_type = type;
    }

    std::string proxy_address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string proxy_log() const { return read_file(dir + "/proxy.log"); }

    int port = 0;
    child_process proxy;
};

TEST_F(Proxy, HttpProxyCarriesTheRequest)
{
    if (!start_tinyproxy())
        GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(wait_for_port(port, 10)) << read_file(dir + "/proxy.out");
    for (const std::string &value : {proxy_address(), "http://" + proxy_address()}) {
        use_proxy(value, 0);
        std::vector<std::string> log;
        work_item *w = fetch(srv.url(), &log);
        EXPECT_NE(w, nullptr) << value;
        free(w);
        tables.stop_workio();
        free(opt_proxy);
        opt_proxy = nullptr;
    }
    auto reqs = srv.requests("fetch");
    ASSERT_EQ(reqs.size(), 2u);
    for (json_t *req : reqs) {
        bool via = false;
        size_t i;
        json_t *h;
        json_array_foreach(json_object_get(req, "headers"), i, h)
        {
            via |= strcmp(json_string_value(json_array_get(h, 0)), "Via") == 0 &&
                   strstr(json_string_value(json_array_get(h, 1)), "korvald-test-proxy");
        }
        EXPECT_TRUE(via);
        EXPECT_STREQ(json_string_value(json_object_get(req, "auth")), "user:pass");
    }
    release(reqs);
}

TEST_F(Proxy, Socks5ResolvesHereAndSocks5hAtTheProxy)
{
    if (!start_microsocks())
        GTEST_SKIP() << "microsocks is not installed";
    ASSERT_TRUE(wait_for_port(port, 10));
    std::string url = "http://localhost:" + std::to_string(srv.port()) + "/";
    struct {
        std::string value;
        int type;
        std::string proxy_saw;
    } cases[] = {
        {"socks5://" + proxy_address(), 5, ": connected to 127.0.0.1:" + std::to_string(srv.port())},
        {"socks5h://" + proxy_address(), 7, ": connected to localhost:" + std::to_string(srv.port())},
    };
    for (const auto &c : cases) {
        use_proxy(c.value, c.type);
        std::vector<std::string> log;
        work_item *w = fetch(url, &log);
        EXPECT_NE(w, nullptr) << c.value;
        free(w);
        tables.stop_workio();
        free(opt_proxy);
        opt_proxy = nullptr;
        EXPECT_TRUE(eventually([&] { return proxy_log().find(c.proxy_saw) != std::string::npos; }, 5))
            << c.value << "\n" << proxy_log();
    }
    EXPECT_EQ(srv.request_count("fetch"), 2u);
}

// With "all_proxy" naming an HTTP proxy and "http_proxy" unset, libcurl
// finds the proxy itself; the Stratum connection still asks it for a tunnel
// to the pool instead of talking Stratum to the proxy.
TEST_F(Proxy, StratumThroughAnHttpProxyFromAllProxyAlone)
{
    if (!start_tinyproxy())
        GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(wait_for_port(port, 10)) << read_file(dir + "/proxy.out");
    stratum_server pool({"--algo", "sha256d", "--difficulty", "0.001"});
    ASSERT_TRUE(pool.ok()) << pool.log();
    setenv("all_proxy", ("http://" + proxy_address()).c_str(), 1);
    program_run run({KORVALD_PROGRAM, "-a", "sha256d", "-t", "2", "-R", "1", "-o", pool.url(), "-u", "user", "-p",
                     "pass"});
    unsetenv("all_proxy");
    EXPECT_TRUE(run.wait_for([](const auto &lines) { return !lines_with(lines, "(yay!!!)").empty(); }, 60))
        << log_text(run.lines());
    run.stop();
    EXPECT_GE(pool.count("accepted"), 1);
    EXPECT_NE(proxy_log().find("CONNECT 127.0.0.1:" + std::to_string(pool.port()) + " "), std::string::npos)
        << proxy_log();
}

struct refused_case {
    const char *name;
    const char *scheme;
    int type;
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class RefusedProxy : public NetworkPath, public ::testing::WithParamInterface<refused_case> {};

TEST_P(RefusedProxy, FailsAndRetriesWithoutGoingDirect)
{
    opt_proxy = strdup((std::string(GetParam().scheme) + "127.0.0.1:" + std::to_string(free_tcp_port())).c_str());
    opt_proxy_type = GetParam().type;
    std::vector<std::string> log;
    EXPECT_EQ(fetch(srv.url(), &log), nullptr);
    expect_two_failures(log, "");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("127.0.0.1"), std::string::npos) << log[0];
}

INSTANTIATE_TEST_SUITE_P(EachKind, RefusedProxy,
                         ::testing::Values(refused_case{"http", "", 0}, refused_case{"socks5", "socks5://", 5},
                                           refused_case{"socks5h", "socks5h://", 7}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
