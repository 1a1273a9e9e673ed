#pragma once
// Checks of a korvald run's output: its rate lines, its verdict lines and
// their agreement with what the test server counted.

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tests/driver/program_run.h"
#include "tests/pool/stratum_test_server.h"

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
// libfiu's fiu-run and fiu-ctrl for a test that makes the program's socket
// calls fail: "" with both found, else the reason the test must skip.
inline std::string find_fiu(std::string *fiu_run, std::string *fiu_ctrl)
{
#ifdef KORVALD_SANITIZED
    (void)fiu_run;
    (void)fiu_ctrl;
    return "fiu-run preloads its failing stand-ins, which the sanitizer runtimes do not allow";
#else
    *fiu_run = find_program("fiu-run");
    *fiu_ctrl = find_program("fiu-ctrl");
    return fiu_run->empty() || fiu_ctrl->empty() ? "fiu-utils is not installed" : "";
#endif
}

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

// Every one of `threads` threads logged a rate line after `at`: each running
// scan ended at once for the new work.
inline bool all_restarted_after(const std::vector<output_line> &lines, double at, int threads)
{
    std::vector<bool> seen(threads);
    int n = 0;
    for (const rate &r : rates(lines))
        if (r.at > at && r.thread >= 0 && r.thread < threads && !seen[r.thread]) {
            seen[r.thread] = true;
            n++;
        }
    return n == threads;
}

// The first rate line of each thread after `at` came within a second.
inline void check_restarted_promptly(const std::vector<output_line> &lines, double at, int threads)
{
    for (int t = 0; t < threads; t++) {
        for (const rate &r : rates(lines)) {
            if (r.thread == t && r.at > at) {
                EXPECT_LT(r.at - at, 1.0) << "thread " << t << " restarted late";
                break;
            }
        }
    }
}

// The hashes of the shares the client found, from its debug lines (-D).
inline std::vector<std::string> found_hashes(const std::vector<output_line> &lines)
{
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].text.find("DEBUG: hash <= target") != std::string::npos &&
            lines[i + 1].text.rfind("Hash:   ", 0) == 0)
            out.push_back(lines[i + 1].text.substr(8));
    return out;
}

// No share line (found, verdict or stale drop) for `quiet` seconds.
inline bool settled(program_run &run, double quiet, double seconds = 90)
{
    size_t last = (size_t)-1;
    double since = run.elapsed();
    return run.wait_for(
        [&](const std::vector<output_line> &lines) {
            size_t n = verdict_count(lines) + lines_with(lines, "hash <= target").size() +
                       lines_with(lines, "stale work detected").size();
            if (n != last) {
                last = n;
                since = run.elapsed();
            }
            return run.elapsed() - since > quiet;
        },
        seconds);
}

inline size_t stale_drops(const std::vector<output_line> &lines)
{
    return lines_with(lines, "stale work detected, discarding").size();
}

// The client's log without its share and rate lines, for failure messages.
inline std::string log_text(const std::vector<output_line> &lines)
{
    std::string out;
    for (const output_line &l : lines)
        if (l.text.find("hash <= target") == std::string::npos && l.text.rfind("Hash:", 0) != 0 &&
            l.text.rfind("Target:", 0) != 0 && l.text.find("khash/s") == std::string::npos)
            out += l.text + "\n";
    return out;
}

// Every share the client found (its -D lines) reached the Stratum server or
// was dropped by the client as stale. The server judged it, known by its
// hash; or refused it before it could build its header (on a connection not
// yet subscribed, say); or took it unjudged (a silent connection, a fault).
inline void check_stratum_ledger(stratum_server &srv, const std::vector<output_line> &lines)
{
    std::set<std::string> judged;
    size_t unhashed = 0, ignored = 0, unjudged = 0;
    json_ptr shares = srv.get("/control/shares");
    size_t i;
    json_t *share;
    json_array_foreach(shares.get(), i, share)
    {
        if (const char *hash = json_string_value(json_object_get(share, "hash")))
            judged.insert(hash);
        else
            unhashed++;
    }
    for (const json_ptr &line : srv.lines("in", "mining.submit"))
        ignored += json_is_true(json_object_get(line.get(), "dropped"));
    for (const std::string &hash : found_hashes(lines))
        unjudged += judged.count(hash) == 0;
    size_t stale = stale_drops(lines);
    EXPECT_EQ(unjudged, stale + unhashed + ignored)
        << unjudged << " found shares not judged; " << stale << " dropped as stale, " << unhashed
        << " refused unhashed, " << ignored << " taken unjudged\n"
        << log_text(lines);
}
