// Settings that the running program does not show in its output, checked
// in-process through parse_cmdline and the globals.

#include "driver/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "pool/state.h"

namespace {

void clear_text(char *&setting)
{
    free(setting);
    setting = nullptr;
}

// Every setting back at its static value, then start-up's defaults.
void reset_settings()
{
    clear_text(rpc_url);
    clear_text(rpc_user);
    clear_text(rpc_pass);
    clear_text(rpc_userpass);
    clear_text(opt_proxy);
    clear_text(opt_cert);
    if (opt_config)
        json_decref(opt_config);
    opt_config = nullptr;
    opt_algo = ALGO_SCRYPT;
    opt_n_threads = 0;
    opt_scantime = 5;
    opt_timeout = 270;
    opt_retries = -1;
    opt_fail_pause = 30;
    want_longpoll = want_stratum = true;
    opt_benchmark = opt_debug = opt_hashdebug = opt_protocol = opt_quiet = false;
    opt_proxy_type = 0;
    have_stratum = false;
    init_default_settings();
}

class options_test : public testing::Test {
protected:
    void SetUp() override { reset_settings(); }
    void TearDown() override
    {
        reset_settings();
        for (const std::string &path : files_)
            std::filesystem::remove(path);
    }

    void parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "korvald");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        parse_cmdline((int)args.size(), argv.data());
    }

    std::string config_file(const std::string &text)
    {
        std::string path = testing::TempDir() + "korvald_options_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }

    std::vector<std::string> files_;
};

std::string text(const char *s) { return s ? s : "(none)"; }

TEST_F(options_test, defaults)
{
    parse({});
    EXPECT_STREQ(rpc_url, "http://127.0.0.1:9332/");
    EXPECT_STREQ(rpc_user, "");
    EXPECT_STREQ(rpc_pass, "");
    EXPECT_EQ(rpc_userpass, nullptr);
    EXPECT_EQ(opt_n_threads, 0);
    EXPECT_TRUE(want_longpoll);
    EXPECT_TRUE(want_stratum);
    EXPECT_FALSE(have_stratum);
}

TEST_F(options_test, server_url_and_credentials)
{
    struct {
        std::vector<std::string> args;
        const char *url, *user, *pass, *userpass;
        bool stratum;
    } cases[] = {
        {{"-o", "host:3333"}, "http://host:3333", "", "", nullptr, false},
        {{"-o", "us:p@ss:w@host:3333"}, "http://host:3333", "us", "p@ss:w", "us:p@ss:w", false},
        {{"-o", "http://alice@host/"}, "http://host/", "alice", "", nullptr, false},
        {{"-u", "u", "-p", "p", "-o", "http://bob@h/"}, "http://h/", "bob", "p", nullptr, false},
        {{"-o", "https://a:b@h/p@q"}, "https://q", "a", "b@h/p", "a:b@h/p", false},
        {{"--url=HTTPS://h/"}, "HTTPS://h/", "", "", nullptr, false},
        {{"-o", "Stratum+TCP://w.1:x@h:3"}, "Stratum+TCP://h:3", "w.1", "x", "w.1:x", true},
        {{"-o", "stratum+tcp://h:3", "--benchmark"}, "stratum+tcp://h:3", "", "", nullptr, false},
        {{"--benchmark", "-o", "stratum+tcp://h:3"}, "stratum+tcp://h:3", "", "", nullptr, false},
        {{"-o", "stratum+tcp://h:3", "-o", "h:1"}, "http://h:1", "", "", nullptr, false},
        {{"-O", "u:p:q"}, "http://127.0.0.1:9332/", "u", "p:q", "u:p:q", false},
        {{"-O", "u:p", "-u", "v", "-p", "w"}, "http://127.0.0.1:9332/", "v", "w", "u:p", false},
        {{"--userp=:"}, "http://127.0.0.1:9332/", "", "", ":", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        reset_settings();
        parse(c.args);
        EXPECT_EQ(text(rpc_url), text(c.url));
        EXPECT_EQ(text(rpc_user), text(c.user));
        EXPECT_EQ(text(rpc_pass), text(c.pass));
        EXPECT_EQ(text(rpc_userpass), text(c.userpass));
        EXPECT_EQ(have_stratum, c.stratum);
    }
}

TEST_F(options_test, proxy_kind_by_prefix)
{
    struct {
        const char *value;
        int kind;
    } cases[] = {
        {"socks4://p:1080", CURLPROXY_SOCKS4},
        {"socks5://p:1080", CURLPROXY_SOCKS5},
        {"socks4a://p:1080", CURLPROXY_SOCKS4A},
        {"SOCKS5H://p:1080", CURLPROXY_SOCKS5_HOSTNAME},
        {"http://p:3128", CURLPROXY_HTTP},
        {"p:3128", CURLPROXY_HTTP},
    };
    for (auto &c : cases) {
        reset_settings();
        parse({"-x", c.value});
        EXPECT_STREQ(opt_proxy, c.value);
        EXPECT_EQ(opt_proxy_type, c.kind) << c.value;
    }
}

TEST_F(options_test, numbers_switches_and_texts)
{
    parse({"-r", "", "-R", "9999", "-s", "1", "-t9999", "-T", "99999", "-DHPq", "--no-longpoll",
           "--no-stratum", "--cert", "ca.pem", "--cert=other.pem", "-a", "quark"});
    EXPECT_EQ(opt_retries, 0);
    EXPECT_EQ(opt_fail_pause, 9999);
    EXPECT_EQ(opt_scantime, 1);
    EXPECT_EQ(opt_n_threads, 9999);
    EXPECT_EQ(opt_timeout, 99999);
    EXPECT_TRUE(opt_debug && opt_hashdebug && opt_protocol && opt_quiet);
    EXPECT_FALSE(want_longpoll);
    EXPECT_FALSE(want_stratum);
    EXPECT_STREQ(opt_cert, "other.pem");
    EXPECT_EQ(opt_algo, ALGO_QUARK);
    EXPECT_FALSE(opt_benchmark);

    reset_settings();
    parse({"--benchmark"});
    EXPECT_TRUE(opt_benchmark);
    EXPECT_FALSE(want_longpoll || want_stratum || have_stratum);
}

TEST_F(options_test, configuration_members_in_table_order)
{
    // "user" is applied before "userpass", "url" before "user", so the pair
    // wins; members of the wrong type leave the command line's values.
    std::string path = config_file(R"({
        "userpass": "pair:secret", "user": "solo", "url": "a:b@h:1",
        "threads": 4, "scantime": "7", "quiet": true, "debug": false,
        "proxy": "socks5h://p:1", "cert": "ca.pem"
    })");
    parse({"-t", "2", "-c", path});
    EXPECT_STREQ(rpc_url, "http://h:1");
    EXPECT_STREQ(rpc_user, "pair");
    EXPECT_STREQ(rpc_pass, "secret");
    EXPECT_STREQ(rpc_userpass, "pair:secret");
    EXPECT_EQ(opt_n_threads, 2);
    EXPECT_EQ(opt_scantime, 7);
    EXPECT_TRUE(opt_quiet);
    EXPECT_FALSE(opt_debug);
    EXPECT_EQ(opt_proxy_type, CURLPROXY_SOCKS5_HOSTNAME);
    EXPECT_STREQ(opt_cert, "ca.pem");
    EXPECT_TRUE(json_is_object(opt_config));
}

TEST_F(options_test, a_second_config_file_replaces_the_first)
{
    std::string first = config_file(R"({"threads": "3"})");
    std::string second = first + ".2";
    std::ofstream(second) << R"({"scantime": "9"})";
    parse({"-c", first, "-c", second});
    EXPECT_EQ(opt_n_threads, 0);
    EXPECT_EQ(opt_scantime, 9);
    std::filesystem::remove(second);
}

}  // namespace
