#pragma once
// Test support for the network tests: the getwork test server of tools/ as
// a child process, other helper daemons, standard-error capture and the
// client's thread tables.

#include <ctype.h>
#include <pthread.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <jansson.h>

#include "pool/state.h"

// A child process, killed and reaped by the destructor.
class child_process {
public:
    child_process() = default;
    explicit child_process(const std::vector<std::string> &argv, const std::string &log_file = "");
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    void start(const std::vector<std::string> &argv, const std::string &log_file = "");
    bool started() const { return pid_ > 0; }
    void stop();

private:
    friend int run_program(const std::vector<std::string> &, const std::string &);
    pid_t pid_ = -1;
};

// tools/getwork_server.py on 127.0.0.1 and a free port.
class getwork_server {
public:
    explicit getwork_server(const std::vector<std::string> &args = {});
    ~getwork_server();
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string &path = "/") const;
    std::string log() const;  // the server's own output
    void stop() { proc_.stop(); }

    // The control interface; the JSON results belong to the caller.
    json_t *get(const std::string &path);
    bool post(const std::string &path, const std::string &body = "");
    bool fault(const std::string &json) { return post("/control/fault", json); }
    bool config(const std::string &json) { return post("/control/config", json); }
    int count(const char *name);
    int waiting_longpolls();
    std::vector<json_t *> requests(const char *kind = nullptr);  // decref each
    size_t request_count(const char *kind = nullptr);

private:
    std::string dir_;
    child_process proc_;
    int port_ = 0;
};

void release(std::vector<json_t *> &values);

// One HTTP request to a test server's control interface (a POST of body,
// or a GET when body is null), straight to it whatever proxy is set; true
// when it succeeded, with the reply body in *reply.
bool control_call(const std::string &url, const std::string *body, std::string *reply);

// A test-case name made of a row's description: letters and digits kept,
// everything else '_'.
inline std::string case_name_of(std::string text)
{
    for (char &ch : text)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return text;
}

// stunnel on 127.0.0.1 in front of a local port, with a certificate for
// 127.0.0.1 issued by a test CA; a second CA that did not issue it is made
// too. ok() is false (the test then skips) when openssl or stunnel is
// missing.
class tls_front {
public:
    explicit tls_front(int backend_port);
    ~tls_front();
    bool ok() const { return port_ > 0; }
    std::string why_not() const { return why_not_; }
    std::string url(const std::string &path = "/") const;  // https://127.0.0.1:PORT/path
    std::string ca_file() const { return dir_ + "/ca.pem"; }
    std::string other_ca_file() const { return dir_ + "/other.pem"; }

private:
    bool ssl(std::vector<std::string> args);
    bool make_ca(const std::string &name);
    bool make_server_cert();

    std::string dir_, openssl_, why_not_;
    child_process tunnel_;
    int port_ = 0;
};

// Runs a program to its end; its exit status, or -1.
int run_program(const std::vector<std::string> &argv, const std::string &log_file = "");

// A free TCP port on 127.0.0.1 (bound once and released).
int free_tcp_port();
// Waits until something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port, double seconds);
// A fresh temporary directory, and removing one with all it holds.
std::string make_temp_dir();
void remove_tree(const std::string &dir);
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text);
// Full path of a program on PATH, or "".
std::string find_program(const char *name);

// Everything written to file descriptor 2 while it lives.
class stderr_capture {
public:
    stderr_capture();
    ~stderr_capture();
    std::string text();  // what was written so far

private:
    int saved_ = -1;
    std::string path_;
};

// Same for standard output (file descriptor 1 and stdout).
class stdout_capture {
public:
    stdout_capture();
    ~stdout_capture();
    std::string text();

private:
    int saved_ = -1;
    std::string path_;
};

// Polls cond every 10 ms for up to `seconds`.
template <class F> bool eventually(F cond, double seconds = 5.0);
bool eventually_impl(bool (*cond)(void *), void *ctx, double seconds);
template <class F> bool eventually(F cond, double seconds)
{
    return eventually_impl([](void *c) { return (*(F *)c)(); }, &cond, seconds);
}

// The client's globals for n miner threads, reset to their defaults, with
// queues for the miner slots and the work-I/O slot. Restores nothing: each
// test builds its own.
struct client_tables {
    explicit client_tables(int n = 1, const std::string &url = "http://127.0.0.1:9/");
    ~client_tables();

    void start_workio();
    void start_longpoll();
    // Give the long-poll or Stratum slot a queue as if its thread had been
    // started.
    void pretend_longpoll_thread();
    void pretend_stratum_thread();
    // Pushes a null item (the stop request) and joins within `seconds`.
    bool stop_workio(double seconds = 10);
    bool stop_longpoll(double seconds = 10);
    bool join_workio(double seconds);
    bool join_longpoll(double seconds);

    task_queue *queue(int slot) { return thr_info[slot].queue; }
    // Miner slot 0 asks for work / submits a share.
    void push_fetch(int miner = 0);
    void push_submit(const work_item &w, int miner = 0);
    // Pops an item from a slot's queue, or nullptr after `seconds`.
    void *pop(int slot, double seconds = 10);

    int n;
    bool workio_running = false;
    bool longpoll_running = false;
};

// Number of items waiting in a queue.
int queued(task_queue *q);
