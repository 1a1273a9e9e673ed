/*
 * Runs the Python Stratum server as a child process and turns its HTTP control interface into C++
 * calls. Each launch gives the child a port file in a temporary directory, waits for it and reads
 * the two ports from it; until both are known, ok() is false. Control calls go through get() or
 * post() to control_request(), which parses the reply, and the log helpers build on get(). A
 * control call that fails gives null, which the counting and log helpers turn into 0 or an empty
 * list.
 */
#include "tests/pool/stratum_test_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <curl/curl.h>

// The result of the launch is not kept here, so a caller learns of a failed start from ok(). The
// arguments are stored because restart() passes them again.
stratum_server::stratum_server(const std::vector<std::string> &args) : dir_(make_temp_dir()), args_(args)
{
    launch({});
}

stratum_server::~stratum_server()
{
    // The child goes first, since its log is in the directory removed next.
    proc_.stop();
    remove_tree(dir_);
}

bool stratum_server::launch(const std::vector<std::string> &extra)
{
    std::string port_file = dir_ + "/port";
    // On a restart the file of the previous run would end the wait below at once and give that
    // run's control port.
    unlink(port_file.c_str());
    std::vector<std::string> argv = {find_program("python3"), KORVALD_SOURCE_DIR "/tools/stratum_server.py",
                                     "--port-file", port_file};
    argv.insert(argv.end(), args_.begin(), args_.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Zeroed before the start, so that ok() is false on every path that doesn't read both ports.
    port_ = control_port_ = 0;
    proc_.start(argv, dir_ + "/server.log");
    if (!proc_.started())
        return false;
    // The file is written whole under its final name, both ports at once.
    eventually([&] { return !read_file(port_file).empty(); }, 10);
    // How the wait ended is not looked at: with a missing or half-filled file sscanf finds fewer
    // than two numbers and both ports stay 0.
    int port = 0, control = 0;
    if (sscanf(read_file(port_file).c_str(), "%d %d", &port, &control) == 2) {
        port_ = port;
        control_port_ = control;
    }
    return ok();
}

bool stratum_server::restart()
{
    // Copied first because launch() zeroes port_. stop() leaves port_ alone, so a restart after an
    // explicit stop() still asks for the same port. If no launch ever succeeded, the copy is 0,
    // which a working port can't equal, and the result is false.
    int port = port_;
    proc_.stop();
    return launch({"--port", std::to_string(port)}) && port_ == port;
}

std::string stratum_server::url() const { return "stratum+tcp://127.0.0.1:" + std::to_string(port_); }

std::string stratum_server::log() const { return read_file(dir_ + "/server.log"); }

// One control request; the decoded reply, or null.
static json_t *control_request(int port, const std::string &path, const std::string *body)
{
    std::string reply;
    if (!control_call("http://127.0.0.1:" + std::to_string(port) + path, body, &reply))
        return nullptr;
    // The log holds whatever bytes went over the wire, NUL among them.
    return json_loadb(reply.data(), reply.size(), JSON_ALLOW_NUL, nullptr);
}

json_ptr stratum_server::get(const std::string &path)
{
    // json_loadb returns a new reference, which the json_ptr takes over.
    return json_ptr(control_request(control_port_, path, nullptr));
}

json_ptr stratum_server::post(const std::string &path, const std::string &body)
{
    return json_ptr(control_request(control_port_, path, &body));
}

int stratum_server::count(const char *name)
{
    // Held in a variable because json_object_get only lends its results. Jansson's getters accept
    // null, so a failed call or an unknown name also counts as 0.
    json_ptr s = state();
    return (int)json_integer_value(json_object_get(json_object_get(s.get(), "counts"), name));
}

bool stratum_server::send_raw(const std::string &bytes, int conn, bool newline)
{
    // As hex, so that any byte, NUL included, goes through the JSON body.
    std::string hex;
    // Two hex digits and the terminating NUL.
    char digits[3];
    // Unsigned matters: 0xc3 as a negative char would print as ffffffc3 and be cut to "ff". The
    // bytes a, NUL, b become "610062".
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    json_ptr body(json_pack("{s:s, s:b}", "hex", hex.c_str(), "newline", newline));
    // Without a "conn" member the bytes go to every open connection.
    if (conn > 0)
        json_object_set_new(body.get(), "conn", json_integer(conn));
    char *text = json_dumps(body.get(), JSON_COMPACT);
    json_ptr reply = post("/control/send", text);
    free(text);
    return reply != nullptr;
}

std::vector<json_ptr> stratum_server::lines(const std::string &dir, const std::string &method, int conn)
{
    std::string query;
    auto add = [&](const char *name, const std::string &value) {
        // Escaped so that a character such as & or a space can't end the value early. The string
        // belongs to curl and goes back through curl_free.
        char *escaped = curl_easy_escape(nullptr, value.c_str(), (int)value.size());
        // For "in", "mining.submit" and 1 the query becomes "?dir=in&method=mining.submit&conn=1";
        // with no filters it stays empty.
        query += query.empty() ? '?' : '&';
        query.append(name).append("=").append(escaped);
        curl_free(escaped);
    };
    if (!dir.empty())
        add("dir", dir);
    if (!method.empty())
        add("method", method);
    if (conn > 0)
        add("conn", std::to_string(conn));
    json_ptr all = get("/control/log" + query);
    std::vector<json_ptr> out;
    size_t i;
    json_t *rec;
    // The array only lends its records, so each gets a reference of its own and outlives the
    // array. A null array has size 0, so a failed call looks like an empty log.
    json_array_foreach(all.get(), i, rec) out.push_back(json_ptr(json_incref(rec)));
    return out;
}

bool stratum_server::share_before_authorization(int conn)
{
    // Goes through the records in log order, and the first of the two messages decides. With
    // neither in the log the answer is false.
    for (const json_ptr &rec : lines("", "", conn)) {
        const char *dir = json_string_value(json_object_get(rec.get(), "dir"));
        const char *method = json_string_value(json_object_get(rec.get(), "method"));
        // strcmp can't take null, so records lacking either string are passed over.
        if (!dir || !method)
            continue;
        if (!strcmp(dir, "out") && !strcmp(method, "mining.authorize"))
            return false;
        if (!strcmp(dir, "in") && !strcmp(method, "mining.submit"))
            return true;
    }
    return false;
}

std::vector<std::string> stratum_server::texts(const std::string &dir, const std::string &method, int conn)
{
    std::vector<std::string> out;
    for (const json_ptr &rec : lines(dir, method, conn)) {
        json_t *line = json_object_get(rec.get(), "line");
        // The explicit length keeps NUL bytes inside the text. A record without a "line" string
        // still adds "", so the result has as many entries as lines() returned.
        out.emplace_back(json_string_value(line) ? json_string_value(line) : "", json_string_length(line));
    }
    return out;
}
