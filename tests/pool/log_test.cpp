#include "pool/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/pool/stderr_capture.h"

static std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(applog, stamps_local_time_and_keeps_the_callers_conversions)
{
    stderr_capture cap;
    time_t before = time(nullptr);
    applog(LOG_INFO, "rate %d%% of %s\nsecond line", 50, "x");
    time_t after = time(nullptr);
    std::string out = cap.finish();

    size_t stamp = stamp_length(out);
    ASSERT_GT(stamp, 0u) << out;
    struct tm tm = {};
    ASSERT_EQ(sscanf(out.c_str(), "[%d-%d-%d %d:%d:%d]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                     &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
              6);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    time_t stamped = mktime(&tm);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    // One stamp, then the whole message and one newline.
    EXPECT_EQ(out.substr(stamp), "rate 50% of x\nsecond line\n");
}

TEST(applog, lines_of_concurrent_threads_never_mix)
{
    constexpr int threads = 8, lines_each = 300;
    const std::string payload(500, 'x');

    stderr_capture cap;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &payload] {
            for (int n = 0; n < lines_each; n++)
                applog(LOG_INFO, "t%d n%d %s\ncontinued t%d n%d", t, n, payload.c_str(), t, n);
        });
    }
    for (auto &th : pool)
        th.join();
    std::vector<std::string> lines = split_lines(cap.finish());

    ASSERT_EQ(lines.size(), 2u * threads * lines_each);
    std::vector<int> next(threads, 0);
    for (size_t i = 0; i < lines.size(); i += 2) {
        size_t stamp = stamp_length(lines[i]);
        ASSERT_GT(stamp, 0u) << lines[i];
        int t, n;
        char rest[600];
        ASSERT_EQ(sscanf(lines[i].c_str() + stamp, "t%d n%d %599s", &t, &n, rest), 3);
        ASSERT_EQ(rest, payload) << lines[i];
        ASSERT_TRUE(t >= 0 && t < threads);
        ASSERT_EQ(n, next[t]++) << "thread " << t;
        ASSERT_EQ(lines[i + 1], "continued t" + std::to_string(t) + " n" + std::to_string(n));
    }
}

TEST(hex, bin2hex_writes_lower_case_digits)
{
    const unsigned char bytes[] = {0x00, 0xab, 0x10};
    char *s = bin2hex(bytes, 3);
    EXPECT_STREQ(s, "00ab10");
    free(s);
    s = bin2hex(bytes, 0);
    EXPECT_STREQ(s, "");
    free(s);
}

TEST(hex, hex2bin_cases)
{
    struct hex_case {
        const char *text;
        size_t count;
        bool ok;
        const char *logged;  // the message after the stamp, or "" for none
    } cases[] = {
        {"00AB10", 3, true, ""},
        {"00ab10", 3, true, ""},
        {"", 0, true, ""},
        {"00ab1", 3, false, "hex2bin str truncated\n"},
        {"00zb10", 3, false, "hex2bin failed on 'zb'\n"},
        {"00a 10", 3, false, "hex2bin failed on 'a '\n"},
        {"+1ab10", 3, false, "hex2bin failed on '+1'\n"},
        {"00ab", 3, false, ""},      // too short
        {"00ab10ff", 3, false, ""},  // too long
        {"0", 0, false, ""},
    };
    for (const hex_case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[8] = {};
        stderr_capture cap;
        bool ok = hex2bin(out, c.text, c.count);
        std::string logged = cap.finish();
        EXPECT_EQ(ok, c.ok);
        if (*c.logged) {
            size_t stamp = stamp_length(logged);
            ASSERT_GT(stamp, 0u) << logged;
            EXPECT_EQ(logged.substr(stamp), c.logged);
        } else {
            EXPECT_EQ(logged, "");
        }
        if (c.ok && c.count == 3) {
            const unsigned char want[] = {0x00, 0xab, 0x10};
            EXPECT_EQ(memcmp(out, want, 3), 0);
        }
    }
}

TEST(timeval, subtract_cases)
{
    struct tv_case {
        timeval x, y;
        timeval result;
        timeval y_after;  // y is normalised in place
        int earlier;
    } cases[] = {
        {{5, 700}, {3, 200}, {2, 500}, {3, 200}, 0},
        {{5, 200}, {3, 500}, {1, 999700}, {4, -999500}, 0},     // borrow
        {{3, 0}, {5, 0}, {-2, 0}, {5, 0}, 1},                   // x earlier
        {{3, 100}, {3, 200}, {-1, 999900}, {4, -999800}, 1},    // earlier by borrow
        {{5, 1000000}, {3, 0}, {2, 1000000}, {3, 0}, 0},        // exactly 1e6 stays
        {{5, 2500000}, {3, 0}, {4, 500000}, {1, 2000000}, 0},   // carry
        {{1, 0}, {1, 2500000}, {-3, 500000}, {4, -500000}, 1},  // borrow of several
    };
    for (tv_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x.tv_sec << "." << c.x.tv_usec << " - "
                                        << c.y.tv_sec << "." << c.y.tv_usec);
        timeval r;
        EXPECT_EQ(timeval_subtract(&r, &c.x, &c.y), c.earlier);
        EXPECT_EQ(r.tv_sec, c.result.tv_sec);
        EXPECT_EQ(r.tv_usec, c.result.tv_usec);
        EXPECT_EQ(c.y.tv_sec, c.y_after.tv_sec);
        EXPECT_EQ(c.y.tv_usec, c.y_after.tv_usec);
    }
}
