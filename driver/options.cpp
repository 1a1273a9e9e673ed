#include "driver/options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <curl/curl.h>

#include "pool/log.h"
#include "pool/state.h"

enum {
    KEY_CERT = 1001,
    KEY_NO_LONGPOLL = 1003,
    KEY_BENCHMARK = 1005,
    KEY_NO_STRATUM = 1007,
};

const char short_options[] = "a:c:DHhp:Px:qr:R:s:t:T:o:u:O:V";

// Configuration members are applied in this order.
const struct option options[] = {
    {"algo", required_argument, nullptr, 'a'},
    {"benchmark", no_argument, nullptr, KEY_BENCHMARK},
    {"cert", required_argument, nullptr, KEY_CERT},
    {"config", required_argument, nullptr, 'c'},
    {"debug", no_argument, nullptr, 'D'},
    {"hashdebug", no_argument, nullptr, 'H'},
    {"help", no_argument, nullptr, 'h'},
    {"no-longpoll", no_argument, nullptr, KEY_NO_LONGPOLL},
    {"no-stratum", no_argument, nullptr, KEY_NO_STRATUM},
    {"pass", required_argument, nullptr, 'p'},
    {"protocol-dump", no_argument, nullptr, 'P'},
    {"proxy", required_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},
    {"retries", required_argument, nullptr, 'r'},
    {"retry-pause", required_argument, nullptr, 'R'},
    {"scantime", required_argument, nullptr, 's'},
    {"threads", required_argument, nullptr, 't'},
    {"timeout", required_argument, nullptr, 'T'},
    {"url", required_argument, nullptr, 'o'},
    {"user", required_argument, nullptr, 'u'},
    {"userpass", required_argument, nullptr, 'O'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

static const char usage[] =
    "Usage: korvald [OPTIONS]\n"
    "Options:\n"
    "  -a, --algo=ALGO       specify the algorithm to use\n"
    "                          scrypt    scrypt(1024, 1, 1) (default)\n"
    "                          sha256d   SHA-256d\n"
    "                          quark     Ostrafel\n"
    "  -o, --url=URL         URL of mining server (default: " DEFAULT_RPC_URL ")\n"
    "  -O, --userpass=U:P    username:password pair for mining server\n"
    "  -u, --user=USERNAME   username for mining server\n"
    "  -p, --pass=PASSWORD   password for mining server\n"
    "      --cert=FILE       certificate for mining server using SSL\n"
    "  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy\n"
    "  -t, --threads=N       number of miner threads (default: number of processors)\n"
    "  -r, --retries=N       number of times to retry if a network call fails\n"
    "                          (default: retry indefinitely)\n"
    "  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)\n"
    "  -T, --timeout=N       network timeout, in seconds (default: 270)\n"
    "  -s, --scantime=N      upper bound on time spent scanning current work when\n"
    "                          long polling is unavailable, in seconds (default: 5)\n"
    "      --no-longpoll     disable X-Long-Polling support\n"
    "      --no-stratum      disable X-Stratum support\n"
    "  -q, --quiet           disable per-thread hashmeter output\n"
    "  -D, --debug           enable debug output\n"
    "  -H, --hashdebug       enable hash debug output\n"
    "  -P, --protocol-dump   verbose dump of protocol-level activities\n"
    "      --benchmark       run in offline benchmark mode\n"
    "  -c, --config=FILE     load a JSON-format configuration file\n"
    "  -V, --version         display version information and exit\n"
    "  -h, --help            display this help text and exit";

void show_usage_and_exit(int status)
{
    if (status)
        fprintf(stderr, "Try `korvald --help' for more information.\n");
    else
        printf("%s\n", usage);
    exit(status);
}

[[noreturn]] static void show_version_and_exit()
{
    printf("%s\n%s\n", "jansson 1.3", curl_version());
    exit(0);
}

static char *copy_text(const char *s, size_t len)
{
    char *copy = strndup(s, len);
    if (!copy)
        exit(1);  // start-up ends without a message when memory runs out
    return copy;
}

// Replace a text setting with its own copy of the first len bytes of value.
static void set_text(char **setting, const char *value, size_t len)
{
    char *copy = copy_text(value, len);
    free(*setting);
    *setting = copy;
}

static void set_text(char **setting, const char *value)
{
    set_text(setting, value, strlen(value));
}

// Decimal the way atoi reads it (white space, sign, digits, then anything);
// no digits reads as 0. Values beyond a long saturate, so they fail the
// range test instead of wrapping into it.
static int read_number(const char *arg, long lo, long hi)
{
    long v = strtol(arg, nullptr, 10);
    if (v < lo || v > hi)
        show_usage_and_exit(1);
    return (int)v;
}

static void set_algo(const char *arg)
{
    for (int i = 0; algo_names[i]; i++) {
        if (strcmp(arg, algo_names[i]) == 0) {
            opt_algo = (algo_kind)i;
            return;
        }
    }
    show_usage_and_exit(1);
}

// user[:password] text: with a colon it also becomes the HTTP
// authentication pair, and the password may hold further colons.
static void set_credentials(const char *cred, size_t len, bool need_colon)
{
    const char *colon = (const char *)memchr(cred, ':', len);
    if (!colon) {
        if (need_colon)
            show_usage_and_exit(1);
        set_text(&rpc_user, cred, len);
        return;
    }
    set_text(&rpc_userpass, cred, len);
    set_text(&rpc_user, cred, colon - cred);
    set_text(&rpc_pass, colon + 1, len - (colon + 1 - cred));
}

static void set_url(const char *arg)
{
    if (strstr(arg, "://")) {
        if (strncasecmp(arg, "http://", 7) && strncasecmp(arg, "https://", 8) &&
            strncasecmp(arg, "stratum+tcp://", 14))
            show_usage_and_exit(1);
        set_text(&rpc_url, arg);
    } else {
        if (!*arg || *arg == '/')
            show_usage_and_exit(1);
        size_t len = strlen(arg) + 8;
        char *url = (char *)malloc(len);
        if (!url)
            exit(1);
        snprintf(url, len, "http://%s", arg);
        free(rpc_url);
        rpc_url = url;
    }

    // Credentials run from the scheme to the last "@", so a password may
    // hold "@"; they are cut out of the URL.
    char *at = strrchr(rpc_url, '@');
    if (at) {
        char *cred = strstr(rpc_url, "://") + 3;
        set_credentials(cred, at - cred, false);
        memmove(cred, at + 1, strlen(at + 1) + 1);
    }

    have_stratum = !opt_benchmark && strncasecmp(rpc_url, "stratum", 7) == 0;
}

static int proxy_kind(const char *arg)
{
    if (!strncasecmp(arg, "socks4://", 9))
        return CURLPROXY_SOCKS4;
    if (!strncasecmp(arg, "socks5://", 9))
        return CURLPROXY_SOCKS5;
    if (!strncasecmp(arg, "socks4a://", 10))
        return CURLPROXY_SOCKS4A;
    if (!strncasecmp(arg, "socks5h://", 10))
        return CURLPROXY_SOCKS5_HOSTNAME;
    return CURLPROXY_HTTP;
}

// The file is only loaded here; apply_config_file applies it after the
// command line.
static void load_config_file(const char *path)
{
    if (opt_config)
        json_decref(opt_config);
    json_error_t err;
    opt_config = json_load_file(path, 0, &err);
    if (!json_is_object(opt_config)) {
        applog(LOG_ERR, "JSON decode of %s failed", path);
        exit(1);
    }
}

void parse_arg(int key, const char *arg)
{
    switch (key) {
    case 'a': set_algo(arg); break;
    case 'c': load_config_file(arg); break;
    case 'D': opt_debug = true; break;
    case 'H': opt_hashdebug = true; break;
    case 'h': show_usage_and_exit(0);
    case 'p': set_text(&rpc_pass, arg); break;
    case 'P': opt_protocol = true; break;
    case 'q': opt_quiet = true; break;
    case 'r': opt_retries = read_number(arg, -1, 9999); break;
    case 'R': opt_fail_pause = read_number(arg, 1, 9999); break;
    case 's': opt_scantime = read_number(arg, 1, 9999); break;
    case 't': opt_n_threads = read_number(arg, 1, 9999); break;
    case 'T': opt_timeout = read_number(arg, 1, 99999); break;
    case 'o': set_url(arg); break;
    case 'O': set_credentials(arg, strlen(arg), true); break;
    case 'u': set_text(&rpc_user, arg); break;
    case 'V': show_version_and_exit();
    case 'x':
        set_text(&opt_proxy, arg);
        opt_proxy_type = proxy_kind(arg);
        break;
    case KEY_CERT: set_text(&opt_cert, arg); break;
    case KEY_NO_LONGPOLL: want_longpoll = false; break;
    case KEY_NO_STRATUM: want_stratum = false; break;
    case KEY_BENCHMARK:
        opt_benchmark = true;
        want_longpoll = false;
        want_stratum = false;
        have_stratum = false;
        break;
    default: show_usage_and_exit(1);
    }
}

void apply_config_file()
{
    if (!opt_config)
        return;
    for (const struct option *opt = options; opt->name; opt++) {
        if (!strcmp(opt->name, "config"))
            continue;  // files are never nested
        json_t *val = json_object_get(opt_config, opt->name);
        if (!val)
            continue;
        if (opt->has_arg && json_is_string(val)) {
            char *s = strdup(json_string_value(val));
            if (!s)
                break;
            parse_arg(opt->val, s);
            free(s);
        } else if (!opt->has_arg && json_is_true(val)) {
            parse_arg(opt->val, "");
        } else {
            applog(LOG_ERR, "JSON option %s invalid", opt->name);
        }
    }
}

void init_default_settings()
{
    set_text(&rpc_url, DEFAULT_RPC_URL);
    set_text(&rpc_user, "");
    set_text(&rpc_pass, "");
}

void parse_cmdline(int argc, char *argv[])
{
    // 0 makes the parser start over, so that it can run again in-process.
    optind = 0;
    int key;
    while ((key = getopt_long(argc, argv, short_options, options, nullptr)) != -1)
        parse_arg(key, optarg);

    if (optind < argc) {
        fprintf(stderr, "%s: unsupported non-option argument '%s'\n", argv[0], argv[optind]);
        show_usage_and_exit(1);
    }

    apply_config_file();
}
