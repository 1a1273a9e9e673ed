#pragma once
// Checks of a korvald run's output: its rate lines, its verdict lines and
// their agreement with what the test server counted.

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/driver/program_run.h"

struct rate {
    int thread;
    unsigned long hashes;
    double khash;
    double at;
};

// The text of a log line after its time stamp.
inline const char *message(const output_line &l)
{
    size_t at = l.text.find("] ");
    return at == std::string::npos ? "" : l.text.c_str() + at + 2;
}

inline bool parse_rate(const output_line &l, rate *r)
{
    int end = 0;
    r->at = l.at;
    return sscanf(message(l), "thread %d: %lu hashes, %lf khash/s%n", &r->thread, &r->hashes,
                  &r->khash, &end) == 3 &&
           message(l)[end] == 0;
}

inline bool parse_total(const output_line &l, double *khash)
{
    int end = 0;
    return sscanf(message(l), "Total: %lf khash/s%n", khash, &end) == 1 && message(l)[end] == 0;
}

inline std::vector<rate> rates(const std::vector<output_line> &lines)
{
    std::vector<rate> out;
    rate r;
    for (const output_line &l : lines) {
        if (parse_rate(l, &r))
            out.push_back(r);
    }
    return out;
}

inline size_t verdict_count(const std::vector<output_line> &lines)
{
    return lines_with(lines, "accepted: ").size();
}

// The program ran until stopped, with no sanitizer report.
inline void check_ran_cleanly(const program_run &run, const std::vector<output_line> &lines)
{
    EXPECT_FALSE(run.ended_before_stop());
    EXPECT_TRUE(lines_with(lines, "Sanitizer").empty());
}

inline int tasks_with_policy(pid_t pid, int policy)
{
    int n = 0;
    for (const task_info &t : process_tasks(pid))
        n += t.policy == policy;
    return n;
}

// After the client was stopped: the server's verdicts are the client's
// verdict lines, apart from at most one submission that was on its way when
// the client stopped (the work-I/O thread sends one at a time).
inline void check_verdicts_match(int accepted, int rejected, int submitted, size_t client_accepted,
                                 size_t client_rejected)
{
    int in_flight = accepted + rejected - (int)(client_accepted + client_rejected);
    EXPECT_TRUE(in_flight == 0 || in_flight == 1)
        << "server " << accepted << "+" << rejected << ", client " << client_accepted << "+"
        << client_rejected;
    EXPECT_LE(accepted - (int)client_accepted, in_flight);
    EXPECT_LE(rejected - (int)client_rejected, in_flight);
    EXPECT_EQ(submitted, accepted + rejected);
}

// Every verdict line k (from 1) reads "accepted: a/k (p%), r khash/s" and
// "(yay!!!)" or "(booooo)", with the running counts.
inline void check_verdict_lines(const std::vector<output_line> &lines, size_t *accepted, size_t *rejected)
{
    size_t total = 0;
    *accepted = *rejected = 0;
    for (const output_line &l : lines_with(lines, "accepted: ")) {
        std::string text = message(l);
        bool yay = text.size() > 9 && text.compare(text.size() - 9, 9, " (yay!!!)") == 0;
        bool boo = text.size() > 9 && text.compare(text.size() - 9, 9, " (booooo)") == 0;
        ASSERT_TRUE(yay || boo) << text;
        total++;
        *accepted += yay;
        *rejected += boo;
        char head[96];
        snprintf(head, sizeof head, "accepted: %zu/%zu (%.2f%%), ", *accepted, total,
                 100.0 * *accepted / total);
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        double khash;
        char tail[16];
        EXPECT_EQ(sscanf(text.c_str() + strlen(head), "%lf khash/s %15s", &khash, tail), 2) << text;
    }
}

