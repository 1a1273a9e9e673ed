// The configuration file through its loader: the input is the file, loaded
// as "-c FILE" and applied as after the command line. The loader ends the
// program with exit() for a bad file or value and for help and version; the
// target is linked with -Wl,--wrap=exit, so while the loader runs an exit
// jumps back here with its status.
//
// Rules: a file that is not a JSON object ends with status 1 and changes
// nothing. Otherwise the members named like the options are applied in the
// order of the option table ("config" never): a value option takes only a
// JSON string, a switch only true, anything else is skipped. The first
// value that an option refuses (an unknown algorithm, a number outside its
// range, a bad server URL, a user:password pair without a colon) ends with
// status 1; "help" or "version" true ends with status 0. The settings are
// then exactly what the options make of the applied values.

#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <jansson.h>

#include <optional>
#include <string>

#include "driver/options.h"
#include "pool/state.h"
#include "tests/fuzz/fuzz_check.h"

static jmp_buf exit_jump;
static bool exit_armed;
static int exit_status;

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (exit_armed) {
        exit_armed = false;
        exit_status = status;
        longjmp(exit_jump, 1);
    }
    __real_exit(status);
}

// The copy of the value being applied belongs to the loader's frame, which
// frees it after parse_arg returns; a jump out of parse_arg leaves it
// behind. The target also takes the program's strdup and free calls
// (-Wl,--wrap=strdup,--wrap=free), so that after a jump it frees the copies
// made while the file was applied that are still live and no setting.
extern "C" char *__real_strdup(const char *s);
extern "C" void __real_free(void *p);

static bool applying;
static char *copies[64];
static size_t copy_count;

extern "C" char *__wrap_strdup(const char *s)
{
    char *p = __real_strdup(s);
    if (applying && p && copy_count < sizeof copies / sizeof copies[0])
        copies[copy_count++] = p;
    return p;
}

extern "C" void __wrap_free(void *p)
{
    for (size_t i = 0; applying && i < copy_count; i++)
        if (copies[i] == p) {
            copies[i] = copies[--copy_count];
            break;
        }
    __real_free(p);
}

static bool is_setting(const char *p)
{
    return p == rpc_url || p == rpc_user || p == rpc_pass || p == rpc_userpass || p == opt_proxy || p == opt_cert;
}

static void track_copies(bool on, bool jumped)
{
    applying = false;
    for (size_t i = 0; jumped && i < copy_count; i++)
        if (!is_setting(copies[i]))
            __real_free(copies[i]);
    copy_count = 0;
    applying = on;
}

namespace {

// -1 when the loader returned, else the status it exited with.
int run_loader(const char *path)
{
    exit_armed = true;
    if (setjmp(exit_jump)) {
        track_copies(false, true);
        return exit_status;
    }
    parse_arg('c', path);
    track_copies(true, false);
    apply_config_file();
    track_copies(false, false);
    exit_armed = false;
    return -1;
}

struct settings {
    std::string url = DEFAULT_RPC_URL, user, pass;
    std::optional<std::string> userpass, proxy, cert;
    int algo = ALGO_SCRYPT, threads = 0, scantime = 5, timeout = 270, retries = -1, fail_pause = 30, proxy_type = 0;
    bool want_longpoll = true, want_stratum = true, benchmark = false, debug = false, hashdebug = false,
         protocol = false, quiet = false, have_stratum = false;

    bool operator==(const settings &) const = default;
};

std::string describe(const settings &s)
{
    auto opt = [](const std::optional<std::string> &t) { return t ? "\"" + *t + "\"" : std::string("none"); };
    char numbers[160];
    snprintf(numbers, sizeof numbers, "algo %d threads %d scantime %d timeout %d retries %d pause %d proxy kind %d",
             s.algo, s.threads, s.scantime, s.timeout, s.retries, s.fail_pause, s.proxy_type);
    char flags[9] = {s.want_longpoll ? 'L' : '-', s.want_stratum ? 'S' : '-', s.benchmark ? 'B' : '-',
                     s.debug ? 'D' : '-', s.hashdebug ? 'H' : '-', s.protocol ? 'P' : '-', s.quiet ? 'q' : '-',
                     s.have_stratum ? 's' : '-', '\0'};
    return "url \"" + s.url + "\" user \"" + s.user + "\" pass \"" + s.pass + "\" userpass " + opt(s.userpass) +
           " proxy " + opt(s.proxy) + " cert " + opt(s.cert) + " " + numbers + " flags " + flags;
}

std::optional<std::string> text_of(const char *s)
{
    return s ? std::optional<std::string>(s) : std::nullopt;
}

settings current_settings()
{
    settings s;
    s.url = rpc_url ? rpc_url : "(none)";
    s.user = rpc_user ? rpc_user : "(none)";
    s.pass = rpc_pass ? rpc_pass : "(none)";
    s.userpass = text_of(rpc_userpass);
    s.proxy = text_of(opt_proxy);
    s.cert = text_of(opt_cert);
    s.algo = opt_algo;
    s.threads = opt_n_threads;
    s.scantime = opt_scantime;
    s.timeout = opt_timeout;
    s.retries = opt_retries;
    s.fail_pause = opt_fail_pause;
    s.proxy_type = opt_proxy_type;
    s.want_longpoll = want_longpoll;
    s.want_stratum = want_stratum;
    s.benchmark = opt_benchmark;
    s.debug = opt_debug;
    s.hashdebug = opt_hashdebug;
    s.protocol = opt_protocol;
    s.quiet = opt_quiet;
    s.have_stratum = have_stratum;
    return s;
}

void reset_settings()
{
    char **texts[] = {&rpc_url, &rpc_user, &rpc_pass, &rpc_userpass, &opt_proxy, &opt_cert};
    for (char **t : texts) {
        free(*t);
        *t = nullptr;
    }
    json_decref(opt_config);
    opt_config = nullptr;
    const settings d;
    opt_algo = (algo_kind)d.algo;
    opt_n_threads = d.threads;
    opt_scantime = d.scantime;
    opt_timeout = d.timeout;
    opt_retries = d.retries;
    opt_fail_pause = d.fail_pause;
    opt_proxy_type = d.proxy_type;
    want_longpoll = want_stratum = true;
    opt_benchmark = opt_debug = opt_hashdebug = opt_protocol = opt_quiet = false;
    have_stratum = false;
    init_default_settings();
}

bool starts_with(const std::string &s, const char *prefix)
{
    return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// A number option: the value as atoi reads it (beyond a long it saturates),
// refused outside [lo, hi].
std::optional<int> number(const std::string &v, long lo, long hi)
{
    long n = strtol(v.c_str(), nullptr, 10);
    return n >= lo && n <= hi ? std::optional<int>((int)n) : std::nullopt;
}

void set_pair(settings *m, const std::string &pair, size_t colon)
{
    m->userpass = pair;
    m->user = pair.substr(0, colon);
    m->pass = pair.substr(colon + 1);
}

bool apply_url(settings *m, const std::string &v)
{
    std::string url;
    if (v.find("://") != std::string::npos) {
        if (!starts_with(v, "http://") && !starts_with(v, "https://") && !starts_with(v, "stratum+tcp://"))
            return false;
        url = v;
    } else {
        if (v.empty() || v[0] == '/')
            return false;
        url = "http://" + v;
    }
    size_t at = url.rfind('@');
    if (at != std::string::npos) {
        size_t from = url.find("://") + 3;
        std::string cred = url.substr(from, at - from);
        size_t colon = cred.find(':');
        if (colon != std::string::npos)
            set_pair(m, cred, colon);
        else
            m->user = cred;
        url.erase(from, at + 1 - from);
    }
    m->url = url;
    m->have_stratum = !m->benchmark && starts_with(url, "stratum");
    return true;
}

int proxy_kind(const std::string &v)
{
    const struct {
        const char *prefix;
        int kind;
    } kinds[] = {{"socks4://", 4}, {"socks5://", 5}, {"socks4a://", 6}, {"socks5h://", 7}};
    for (const auto &k : kinds)
        if (starts_with(v, k.prefix))
            return k.kind;
    return 0;
}

bool apply_number(int *setting, const std::string &v, long lo, long hi)
{
    std::optional<int> n = number(v, lo, hi);
    if (n)
        *setting = *n;
    return n.has_value();
}

// One applied member; -1 when the program goes on, else its exit status.
int apply_member(settings *m, const std::string &name, const std::string &v)
{
    if (name == "algo") {
        const char *algos[] = {"scrypt", "sha256d", "quark"};
        for (int i = 0; i < 3; i++)
            if (v == algos[i]) {
                m->algo = i;
                return -1;
            }
        return 1;
    }
    if (name == "benchmark") {
        m->benchmark = true;
        m->want_longpoll = m->want_stratum = m->have_stratum = false;
    } else if (name == "cert") {
        m->cert = v;
    } else if (name == "debug") {
        m->debug = true;
    } else if (name == "hashdebug") {
        m->hashdebug = true;
    } else if (name == "help" || name == "version") {
        return 0;
    } else if (name == "no-longpoll") {
        m->want_longpoll = false;
    } else if (name == "no-stratum") {
        m->want_stratum = false;
    } else if (name == "pass") {
        m->pass = v;
    } else if (name == "protocol-dump") {
        m->protocol = true;
    } else if (name == "proxy") {
        m->proxy = v;
        m->proxy_type = proxy_kind(v);
    } else if (name == "quiet") {
        m->quiet = true;
    } else if (name == "retries") {
        return apply_number(&m->retries, v, -1, 9999) ? -1 : 1;
    } else if (name == "retry-pause") {
        return apply_number(&m->fail_pause, v, 1, 9999) ? -1 : 1;
    } else if (name == "scantime") {
        return apply_number(&m->scantime, v, 1, 9999) ? -1 : 1;
    } else if (name == "threads") {
        return apply_number(&m->threads, v, 1, 9999) ? -1 : 1;
    } else if (name == "timeout") {
        return apply_number(&m->timeout, v, 1, 99999) ? -1 : 1;
    } else if (name == "url") {
        return apply_url(m, v) ? -1 : 1;
    } else if (name == "user") {
        m->user = v;
    } else if (name == "userpass") {
        size_t colon = v.find(':');
        if (colon == std::string::npos)
            return 1;
        set_pair(m, v, colon);
    }
    return -1;
}

// The settings and exit status that the file should give.
int expected_load(const uint8_t *data, size_t size, settings *m, bool *is_object)
{
    json_t *file = json_loadb((const char *)data, size, 0, nullptr);
    *is_object = json_is_object(file);
    if (!*is_object) {
        json_decref(file);
        return 1;
    }
    static const struct {
        const char *name;
        bool takes_value;
    } table[] = {
        {"algo", true},       {"benchmark", false}, {"cert", true},      {"config", true},      {"debug", false},
        {"hashdebug", false}, {"help", false},      {"no-longpoll", false}, {"no-stratum", false}, {"pass", true},
        {"protocol-dump", false}, {"proxy", true},  {"quiet", false},    {"retries", true},     {"retry-pause", true},
        {"scantime", true},   {"threads", true},    {"timeout", true},   {"url", true},         {"user", true},
        {"userpass", true},   {"version", false},
    };
    int status = -1;
    for (const auto &option : table) {
        const json_t *member = json_object_get(file, option.name);
        if (!member || !strcmp(option.name, "config"))
            continue;
        if (option.takes_value ? !json_is_string(member) : !json_is_true(member))
            continue;
        status = apply_member(m, option.name, option.takes_value ? json_string_value(member) : "");
        if (status >= 0)
            break;
    }
    json_decref(file);
    return status;
}

int config_fd()
{
    static int fd = memfd_create("korvald-config", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = config_fd();
    FUZZ_CHECK(fd >= 0, "memfd_create");
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == (ssize_t)size, "writing the file");
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    reset_settings();
    settings want;
    bool want_object;
    const int want_status = expected_load(data, size, &want, &want_object);
    const int status = run_loader(path);
    FUZZ_CHECK(status == want_status, "loader status %d, want %d", status, want_status);
    const settings got = current_settings();
    FUZZ_CHECK(got == want, "settings\n  %s\nwant\n  %s", describe(got).c_str(), describe(want).c_str());
    FUZZ_CHECK(json_is_object(opt_config) == want_object, "the loaded file is kept: %d", json_is_object(opt_config));
    reset_settings();
    return 0;
}
