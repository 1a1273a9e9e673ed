#pragma once
// korvald run as a child process, its standard output and standard error
// read line by line as they arrive, each line with its arrival time.

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct output_line {
    double at;  // seconds since the program was started
    std::string text;
};

class program_run {
public:
    explicit program_run(const std::vector<std::string> &argv);
    // The program run in a forked copy of this process, for a test that sets
    // what the command line cannot (a shorter time-out) before it starts.
    explicit program_run(const std::function<int()> &child_main);
    ~program_run();  // stop()
    program_run(const program_run &) = delete;
    program_run &operator=(const program_run &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    double elapsed() const;
    std::vector<output_line> lines();
    // Polls `done` on the lines so far until it holds or `seconds` pass.
    bool wait_for(const std::function<bool(const std::vector<output_line> &)> &done, double seconds);
    // SIGTERM, then SIGKILL after two seconds; reaps the child and reads
    // the rest of its output.
    void stop();
    // The program had ended before stop() (a crash, a sanitizer report, an
    // exit of its own).
    bool ended_before_stop() const { return ended_before_stop_; }

private:
    void read_output(int fd);

    pid_t pid_ = -1;
    bool ended_before_stop_ = false;
    double start_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<output_line> lines_;
};

// Lines that contain `what`.
std::vector<output_line> lines_with(const std::vector<output_line> &lines, const std::string &what);

// Resident size of a process in KiB (VmRSS), and the most it has been
// (VmHWM); -1 when unknown.
long resident_kib(pid_t pid);
long peak_resident_kib(pid_t pid);

// Scheduling policy (SCHED_OTHER, SCHED_IDLE, ...) and allowed processors of
// each thread of a process; the main thread first.
struct task_info {
    int policy;
    std::string cpus;  // Cpus_allowed_list
};
std::vector<task_info> process_tasks(pid_t pid);
