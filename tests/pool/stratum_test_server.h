#pragma once
// tools/stratum_server.py as a child process on 127.0.0.1, and its control
// interface (see the script's docstring for the calls, faults and log).

#include <memory>
#include <string>
#include <vector>

#include <jansson.h>

#include "tests/pool/test_server.h"

struct json_release {
    void operator()(json_t *value) const { json_decref(value); }
};
// A jansson value released when it goes out of scope.
using json_ptr = std::unique_ptr<json_t, json_release>;

class stratum_server {
public:
    explicit stratum_server(const std::vector<std::string> &args = {});
    ~stratum_server();
    stratum_server(const stratum_server &) = delete;
    stratum_server &operator=(const stratum_server &) = delete;

    bool ok() const { return port_ > 0 && control_port_ > 0; }
    int port() const { return port_; }
    int control_port() const { return control_port_; }
    std::string url() const;  // "stratum+tcp://127.0.0.1:PORT"
    std::string log() const;  // the server's own output, of every run
    void stop() { proc_.stop(); }
    // Starts the server again with the same arguments on the same Stratum
    // port; everything it held (jobs, sessions, counts, log) starts afresh.
    bool restart();

    // Control calls; each result is null when the call failed.
    json_ptr get(const std::string &path);
    json_ptr post(const std::string &path, const std::string &body = "{}");
    bool fault(const std::string &json) { return post("/control/fault", json) != nullptr; }
    bool config(const std::string &json) { return post("/control/config", json) != nullptr; }
    json_ptr state() { return get("/control/state"); }
    int count(const char *name);  // a member of the state's counts
    json_ptr newjob(const std::string &json = "{}") { return post("/control/newjob", json); }
    json_ptr newblock() { return post("/control/newblock"); }
    // Bytes sent as given, then a newline, to connection `conn` or, with 0,
    // to every open connection.
    bool send_raw(const std::string &bytes, int conn = 0, bool newline = true);

    // Log records: "dir" is "in", "out" or "event", "" for all; "method" as
    // the log names it ("mining.submit", "reply", ...); conn 0 for all.
    std::vector<json_ptr> lines(const std::string &dir = "", const std::string &method = "", int conn = 0);
    // The "line" texts of the same records.
    std::vector<std::string> texts(const std::string &dir = "", const std::string &method = "", int conn = 0);
    // On connection `conn`: a "mining.submit" came in before the reply to
    // "mining.authorize" went out.
    bool share_before_authorization(int conn);

private:
    bool launch(const std::vector<std::string> &extra);

    std::string dir_;
    std::vector<std::string> args_;
    child_process proc_;
    int port_ = 0;
    int control_port_ = 0;
};
