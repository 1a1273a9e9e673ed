#pragma once
// Settings and the state that the threads share. Settings are final before
// the first thread starts and are read without locks afterwards.

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include <jansson.h>

#include "pool/stratum.h"

struct task_queue;

enum algo_kind { ALGO_SCRYPT = 0, ALGO_SHA256D = 1, ALGO_QUARK = 2 };
extern const char *algo_names[];  // "scrypt", "sha256d", "quark", nullptr

#define DEFAULT_RPC_URL "http://127.0.0.1:9332/"

// Settings.
extern char *rpc_url;
extern char *rpc_user;
extern char *rpc_pass;
extern char *rpc_userpass;  // user:password for HTTP Basic, or nullptr
extern enum algo_kind opt_algo;
extern int opt_n_threads;
extern int opt_scantime;
extern int opt_timeout;
extern int opt_retries;
extern int opt_fail_pause;
extern bool want_longpoll;
extern bool want_stratum;
extern bool opt_benchmark;
extern bool opt_debug;
extern bool opt_hashdebug;
extern bool opt_protocol;
extern bool opt_quiet;
extern char *opt_proxy;
extern int opt_proxy_type;  // libcurl numbering: 0 HTTP, 4 SOCKS4, 5 SOCKS5, 6 SOCKS4A, 7 SOCKS5 by host name
extern char *opt_cert;
extern json_t *opt_config;

// Machine and thread numbers.
extern int num_processors;
extern int work_thr_id;
extern int longpoll_thr_id;
extern int stratum_thr_id;

// State flags, written and read without a lock.
extern std::atomic<bool> have_stratum;
extern std::atomic<bool> have_longpoll;
extern std::atomic<bool> submit_old;

// Where a work record came from. A share goes back to the same server by
// the same protocol, also after the client has moved from getwork to
// Stratum. A zero-filled record is none.
enum work_origin : uint32_t { WORK_NONE = 0, WORK_GETWORK = 1, WORK_STRATUM = 2, WORK_ORIGINS = 3 };

struct work_item {
    uint32_t data[32];
    uint32_t target[8];
    char job_id[128];
    uint64_t extranonce2_size;
    unsigned char extranonce2[32];
    work_origin origin;
    // Stratum work: the extranonce 1 and extranonce-2 size its coinbase was
    // built with, as stratum_extranonce_key gives them. Its shares go out
    // only on a connection subscribed with the same values.
    uint64_t extranonce_key;
};

// Shared current work, under g_work_lock. Every lock of the program is
// statically initialised, so it is usable before main runs.
extern work_item g_work;
extern int64_t g_work_time;
extern pthread_mutex_t g_work_lock;

// For each origin, a copy of the previous-block hash (header words 1 to 8)
// of the latest shared work of that origin, for the stale-share test of the
// work-I/O thread, which must never wait for g_work_lock. A getwork share is
// judged by the getwork server's latest block, also after a move to
// Stratum, and a Stratum share by the latest Stratum job's. Guarded by
// g_prevhash_lock, a leaf lock that the writers of g_work take inside
// g_work_lock.
extern uint32_t g_prevhash[WORK_ORIGINS][8];
extern pthread_mutex_t g_prevhash_lock;

// Every writer of g_work goes through this, with g_work_lock held: copies
// *work into g_work (work may be &g_work itself after an in-place change)
// and refreshes the g_prevhash entry of its origin.
void store_shared_work(const work_item *work);
// Reads the g_prevhash entry of an origin under its own lock; needs no
// other lock.
void read_shared_prevhash(work_origin origin, uint32_t prevhash[8]);

struct alignas(128) restart_slot {
    std::atomic<uint32_t> restart;
};
extern restart_slot *work_restart;

struct thread_slot {
    int id;
    pthread_t handle;
    task_queue *queue;
};
extern thread_slot *thr_info;

enum { IO_FETCH_WORK = 0, IO_SUBMIT_SHARE = 1 };
struct io_command {
    int kind;
    thread_slot *thread;
    work_item *work;
};

// Statistics, under stats_lock.
extern double *thr_hashrates;
extern uint32_t accepted_count;
extern uint32_t rejected_count;

extern pthread_mutex_t applog_lock;
extern pthread_mutex_t stats_lock;


// Store 1 into every miner thread's restart flag.
void raise_restart_flags();
