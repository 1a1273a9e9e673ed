#include "tests/driver/program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char **environ;

static double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

program_run::program_run(const std::vector<std::string> &argv) : start_(monotonic_seconds())
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });
}

program_run::program_run(const std::function<int()> &child_main) : start_(monotonic_seconds())
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        _exit(child_main());
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });
}

program_run::~program_run() { stop(); }

double program_run::elapsed() const { return monotonic_seconds() - start_; }

void program_run::read_output(int fd)
{
    std::string partial;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        partial.append(buf, (size_t)n);
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.push_back({elapsed(), partial.substr(0, nl)});
            partial.erase(0, nl + 1);
        }
    }
    close(fd);
}

std::vector<output_line> program_run::lines()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

bool program_run::wait_for(const std::function<bool(const std::vector<output_line> &)> &done,
                           double seconds)
{
    double end = elapsed() + seconds;
    for (;;) {
        if (done(lines()))
            return true;
        if (elapsed() > end)
            return false;
        usleep(20 * 1000);
    }
}

void program_run::stop()
{
    if (pid_ > 0) {
        int status;
        ended_before_stop_ = waitpid(pid_, &status, WNOHANG) == pid_;
        bool reaped = ended_before_stop_;
        if (!reaped)
            kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && !reaped; i++) {
            reaped = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped)
                usleep(10 * 1000);
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (reader_.joinable())
        reader_.join();
}

std::vector<output_line> lines_with(const std::vector<output_line> &lines, const std::string &what)
{
    std::vector<output_line> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const output_line &l) { return l.text.find(what) != std::string::npos; });
    return out;
}

// Field 41 of /proc/PID/task/TID/stat is the policy; the command name in
// field 2 may hold spaces, so counting starts after its closing parenthesis.
static int task_policy(const std::string &dir)
{
    std::ifstream f(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(paren + 2));
    std::string field;
    for (int i = 3; i <= 41 && rest >> field; i++) {
        if (i == 41)
            return atoi(field.c_str());
    }
    return -1;
}

static std::string task_cpus(const std::string &dir)
{
    std::ifstream f(dir + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 18));
    }
    return "";
}

// A field of /proc/PID/status given in KiB ("VmRSS:"), or -1.
static long status_kib(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + field.size());
    return -1;
}

long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

long peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

std::vector<task_info> process_tasks(pid_t pid)
{
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    std::vector<int> tids;
    if (DIR *d = opendir(base.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.')
                tids.push_back(atoi(e->d_name));
        }
        closedir(d);
    }
    std::sort(tids.begin(), tids.end());
    std::vector<task_info> tasks;
    for (int tid : tids) {
        std::string dir = base + "/" + std::to_string(tid);
        tasks.push_back({task_policy(dir), task_cpus(dir)});
    }
    return tasks;
}
