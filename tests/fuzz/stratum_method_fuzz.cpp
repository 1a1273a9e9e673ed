// stratum_handle_method on an arbitrary line (the input up to its first
// NUL), in three sessions: extranonce sizes of 2 + 4, 0 + 32 and 8 + 1
// bytes; a current job "j0" of the current extranonce epoch, of an older
// one, and none. The session's socket is one end of a socket pair; the target reads
// what it sends on the other.
//
// Rules, by the line's "method" (any letter case):
// - "mining.notify" is handled exactly when its params hold a merkle array
//   at index 4 whose every element is a 64-character string, a job id of 1
//   to 127 characters, a 64-character previous hash, coinb1 and coinb2 as
//   strings, and 8-character version, nbits and ntime. Then the job is the
//   notification's: coinbase = coinb1, extranonce 1, extranonce 2, coinb2,
//   each part its digits' bytes; extranonce 2 zero for a new job id, and
//   for the same job id the old job's value, in any epoch; one branch per
//   element. Otherwise
//   the job stays as it was.
// - "mining.set_difficulty" is handled exactly when params[0] is a number
//   other than 0; it becomes the next difficulty only when it is a positive
//   normal number.
// - "client.reconnect" is handled exactly when params[0] is a host string
//   and params[1] a port of 1 to 65535 (a JSON integer, or a string read as
//   atoi does); the session then moves to that host and port, closed.
// - "client.get_version" is handled and answered exactly when it has a
//   non-null id; "client.show_message" is always handled, and answered when
//   it has a non-null id. An answer is one line: the request's id, the
//   result, a null error.
// - Nothing else is handled, and nothing else changes or is sent.

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <jansson.h>

#include <string>
#include <vector>

#include "pool/stratum.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct session_config {
    size_t extranonce1_size, extranonce2_size;
    uint64_t extranonce_epoch;
    bool has_job;
    uint64_t job_extranonce_epoch;
    double next_difficulty;
};

const session_config configs[] = {
    {2, 4, 1, true, 1, 1.0},
    {0, 32, 3, true, 2, 16.0},
    {8, 1, 1, false, 0, 0.5},
};

const char OLD_URL[] = "stratum+tcp://old:1";
const char PARTIAL[] = "partial";

// One socket pair and one easy handle for the whole run; a reconnect
// closes the handle, and the next session gets a new one.
struct peer {
    int client = -1, server = -1;
    CURL *conn = nullptr;
    peer()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            client = fds[0];
            server = fds[1];
            fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
            fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
        }
    }
    std::string take_sent()
    {
        std::string sent;
        char buf[4096];
        ssize_t n;
        while ((n = recv(server, buf, sizeof buf, 0)) > 0)
            sent.append(buf, (size_t)n);
        return sent;
    }
};

peer &the_peer()
{
    static peer p;
    return p;
}

void set_up(stratum_session *s, const session_config &c)
{
    peer &p = the_peer();
    if (!p.conn)
        p.conn = curl_easy_init();
    s->conn = p.conn;
    s->conn_socket = p.client;
    s->url = strdup(OLD_URL);
    s->recv_buf = (char *)calloc(1, STRATUM_BUFFER_STEP);
    s->recv_size = STRATUM_BUFFER_STEP;
    strcpy(s->recv_buf, PARTIAL);
    s->extranonce1_size = c.extranonce1_size;
    if (c.extranonce1_size) {
        s->extranonce1 = (unsigned char *)malloc(c.extranonce1_size);
        for (size_t i = 0; i < c.extranonce1_size; i++)
            s->extranonce1[i] = (unsigned char)(0xe0 + i);
    }
    s->extranonce2_size = c.extranonce2_size;
    s->extranonce_epoch = c.extranonce_epoch;
    s->next_difficulty = c.next_difficulty;
    if (!c.has_job)
        return;
    stratum_job_state *job = &s->job;
    job->job_id = strdup("j0");
    job->coinbase_size = 4 + c.extranonce1_size + c.extranonce2_size + 2;
    job->coinbase = (unsigned char *)malloc(job->coinbase_size);
    for (size_t i = 0; i < job->coinbase_size; i++)
        job->coinbase[i] = (unsigned char)(7 * i + 1);
    job->extranonce2_pos = 4 + c.extranonce1_size;
    job->extranonce2_size = c.extranonce2_size;
    job->merkle_count = 1;
    job->merkle_branches = (unsigned char **)malloc(sizeof *job->merkle_branches);
    job->merkle_branches[0] = (unsigned char *)malloc(32);
    memset(job->merkle_branches[0], 0x11, 32);
    memset(job->prev_hash, 0x22, 32);
    memset(job->version, 0x33, 4);
    memset(job->nbits, 0x44, 4);
    memset(job->ntime, 0x55, 4);
    job->clean = true;
    job->difficulty = 2.0;
    job->extranonce_epoch = c.job_extranonce_epoch;
}

void tear_down(stratum_session *s)
{
    if (s->conn != the_peer().conn)
        the_peer().conn = nullptr;  // closed by a reconnect
    free(s->url);
    free(s->recv_buf);
    free(s->extranonce1);
    free(s->job.job_id);
    free(s->job.coinbase);
    for (int i = 0; i < s->job.merkle_count; i++)
        free(s->job.merkle_branches[i]);
    free(s->job.merkle_branches);
}

std::string bytes_of(const unsigned char *p, size_t n)
{
    return p ? std::string((const char *)p, n) : std::string();
}

struct job_snapshot {
    bool has_id;
    std::string id, coinbase, prev_hash, version, nbits, ntime;
    size_t extranonce2_pos;
    std::vector<std::string> branches;
    bool clean;
    double difficulty;
    uint64_t extranonce_epoch;

    bool operator==(const job_snapshot &) const = default;
};

job_snapshot snapshot(const stratum_job_state &job)
{
    job_snapshot j{job.job_id != nullptr, job.job_id ? job.job_id : "", bytes_of(job.coinbase, job.coinbase_size),
                   bytes_of(job.prev_hash, 32), bytes_of(job.version, 4), bytes_of(job.nbits, 4),
                   bytes_of(job.ntime, 4), job.extranonce2_pos, {}, job.clean, job.difficulty, job.extranonce_epoch};
    for (int i = 0; i < job.merkle_count; i++)
        j.branches.push_back(bytes_of(job.merkle_branches[i], 32));
    return j;
}

const char *string_param(const json_t *params, size_t i, size_t len = 0)
{
    const char *s = json_string_value(json_array_get(params, i));
    return s && (!len || strlen(s) == len) ? s : nullptr;
}

bool valid_notification(const json_t *params)
{
    const json_t *merkle = json_array_get(params, 4);
    if (!json_is_array(merkle))
        return false;
    for (size_t i = 0; i < json_array_size(merkle); i++)
        if (!string_param(merkle, i, 64))
            return false;
    const char *job_id = string_param(params, 0);
    return job_id && strlen(job_id) >= 1 && strlen(job_id) <= STRATUM_MAX_JOB_ID && string_param(params, 1, 64) &&
           string_param(params, 2) && string_param(params, 3) && string_param(params, 5, 8) &&
           string_param(params, 6, 8) && string_param(params, 7, 8);
}

// Compares decoded bytes with the digits they came from, when the digits
// (an odd last one left out) are hexadecimal at all.
void check_digits(const std::string &bytes, const char *digits, const char *what)
{
    std::string text = digits, want;
    if (fuzz_unhex(text.substr(0, text.size() / 2 * 2), &want))
        FUZZ_CHECK(bytes == want, "%s bytes differ from \"%s\"", what, digits);
}

void check_installed(const stratum_session &s, const job_snapshot &before, const json_t *params)
{
    const stratum_job_state &job = s.job;
    const job_snapshot after = snapshot(job);
    const char *job_id = string_param(params, 0), *coinb1 = string_param(params, 2), *coinb2 = string_param(params, 3);
    const size_t b1 = strlen(coinb1) / 2, b2 = strlen(coinb2) / 2;
    const size_t x1 = s.extranonce1_size, x2 = s.extranonce2_size;
    FUZZ_CHECK(after.has_id && after.id == job_id, "job id \"%s\", want \"%s\"", after.id.c_str(), job_id);
    FUZZ_CHECK(job.coinbase_size == b1 + x1 + x2 + b2, "coinbase of %zu bytes, want %zu", job.coinbase_size,
               b1 + x1 + x2 + b2);
    FUZZ_CHECK(job.extranonce2_pos == b1 + x1, "extranonce-2 position %zu, want %zu", job.extranonce2_pos, b1 + x1);
    check_digits(after.coinbase.substr(0, b1), coinb1, "coinb1");
    FUZZ_CHECK(after.coinbase.substr(b1, x1) == bytes_of(s.extranonce1, x1), "extranonce 1 in the coinbase");
    check_digits(after.coinbase.substr(b1 + x1 + x2), coinb2, "coinb2");

    const std::string xn2 = after.coinbase.substr(b1 + x1, x2);
    const bool same_job = before.has_id && before.id == job_id;
    if (!same_job)
        FUZZ_CHECK(xn2 == std::string(x2, '\0'), "extranonce 2 of a new job is not zero");
    else
        FUZZ_CHECK(xn2 == before.coinbase.substr(before.extranonce2_pos, x2), "extranonce 2 of the same job reset");

    const json_t *merkle = json_array_get(params, 4);
    FUZZ_CHECK(after.branches.size() == json_array_size(merkle), "%zu branches for %zu", after.branches.size(),
               json_array_size(merkle));
    for (size_t i = 0; i < after.branches.size(); i++)
        check_digits(after.branches[i], string_param(merkle, i), "branch");
    check_digits(after.prev_hash, string_param(params, 1), "previous hash");
    check_digits(after.version, string_param(params, 5), "version");
    check_digits(after.nbits, string_param(params, 6), "nbits");
    check_digits(after.ntime, string_param(params, 7), "ntime");
    FUZZ_CHECK(job.clean == json_is_true(json_array_get(params, 8)), "clean flag");
    FUZZ_CHECK(job.difficulty == s.next_difficulty, "job difficulty %g", job.difficulty);
    FUZZ_CHECK(job.extranonce_epoch == s.extranonce_epoch, "job extranonce epoch");
}

long port_of(const json_t *p)
{
    if (json_is_string(p))
        return strtol(json_string_value(p), nullptr, 10);
    return json_is_integer(p) ? (long)json_integer_value(p) : 0;
}

void check_reply(const std::string &sent, const json_t *id, json_t *result)
{
    FUZZ_CHECK(!sent.empty() && sent.find('\n') == sent.size() - 1, "reply is not one line: \"%s\"", sent.c_str());
    json_t *want = json_pack("{sOsosn}", "id", id, "result", result, "error");
    json_t *got = json_loads(sent.c_str(), 0, nullptr);
    FUZZ_CHECK(json_equal(got, want), "reply \"%s\"", sent.c_str());
    FUZZ_CHECK(sent.compare(0, 7, "{\"id\": ") == 0, "reply does not start with the id: \"%s\"", sent.c_str());
    json_decref(got);
    json_decref(want);
}

enum method_kind { OTHER, NOTIFY, SET_DIFFICULTY, RECONNECT, GET_VERSION, SHOW_MESSAGE };

method_kind kind_of(const char *method)
{
    static const char *names[] = {"mining.notify", "mining.set_difficulty", "client.reconnect", "client.get_version",
                                  "client.show_message"};
    for (int i = 0; method && i < 5; i++)
        if (strcasecmp(method, names[i]) == 0)
            return (method_kind)(i + 1);
    return OTHER;
}

void check_line(const char *line, const session_config &c)
{
    stratum_session s;
    set_up(&s, c);
    const job_snapshot before = snapshot(s.job);
    const bool handled = stratum_handle_method(&s, line);
    const std::string sent = the_peer().take_sent();

    json_t *val = json_loads(line, 0, nullptr);
    const json_t *id = json_object_get(val, "id");
    const json_t *params = json_object_get(val, "params");
    const method_kind kind = kind_of(json_string_value(json_object_get(val, "method")));
    const bool has_id = id && !json_is_null(id);
    const double diff = json_number_value(json_array_get(params, 0));
    const char *host = string_param(params, 0);
    const long port = port_of(json_array_get(params, 1));
    const bool installs_difficulty = kind == SET_DIFFICULTY && diff > 0 && isnormal(diff);
    bool valid = false;
    switch (kind) {
    case OTHER: break;
    case NOTIFY: valid = valid_notification(params); break;
    case SET_DIFFICULTY: valid = diff != 0; break;
    case RECONNECT: valid = host && port >= 1 && port <= 65535; break;
    case GET_VERSION: valid = has_id; break;
    case SHOW_MESSAGE: valid = true; break;
    }
    FUZZ_CHECK(handled == valid, "method %d handled: %d", (int)kind, handled);

    if (kind == NOTIFY && valid)
        check_installed(s, before, params);
    else
        FUZZ_CHECK(snapshot(s.job) == before, "the job changed");
    FUZZ_CHECK(s.next_difficulty == (installs_difficulty ? diff : c.next_difficulty), "next difficulty %g",
               s.next_difficulty);
    if (kind == RECONNECT && valid) {
        const std::string url = std::string("stratum+tcp://") + host + ":" + std::to_string(port);
        FUZZ_CHECK(url == s.url, "reconnect to \"%s\", want \"%s\"", s.url, url.c_str());
        FUZZ_CHECK(!s.conn && !s.recv_buf[0], "still connected after a reconnect");
    } else {
        FUZZ_CHECK(!strcmp(s.url, OLD_URL) && s.conn && !strcmp(s.recv_buf, PARTIAL), "the connection changed");
    }
    if ((kind == GET_VERSION || kind == SHOW_MESSAGE) && has_id)
        check_reply(sent, id, kind == GET_VERSION ? json_string("jansson/1.3") : json_true());
    else
        FUZZ_CHECK(sent.empty(), "sent \"%s\" without a request id", sent.c_str());
    FUZZ_CHECK(s.extranonce1_size == c.extranonce1_size && s.extranonce2_size == c.extranonce2_size &&
                   s.extranonce_epoch == c.extranonce_epoch && !s.session_id,
               "the subscription changed");
    json_decref(val);
    tear_down(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(the_peer().client >= 0, "socketpair");
    const std::string line((const char *)data, strnlen((const char *)data, size));
    for (const session_config &c : configs)
        check_line(line.c_str(), c);
    return 0;
}
