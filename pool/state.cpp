#include "pool/state.h"

#include <string.h>

const char *algo_names[] = {"scrypt", "sha256d", "quark", nullptr};

char *rpc_url;
char *rpc_user;
char *rpc_pass;
char *rpc_userpass;
enum algo_kind opt_algo = ALGO_SCRYPT;
int opt_n_threads;
int opt_scantime = 5;
int opt_timeout = 270;
int opt_retries = -1;
int opt_fail_pause = 30;
bool want_longpoll = true;
bool want_stratum = true;
bool opt_benchmark;
bool opt_debug;
bool opt_hashdebug;
bool opt_protocol;
bool opt_quiet;
char *opt_proxy;
int opt_proxy_type;
char *opt_cert;
json_t *opt_config;

int num_processors;
int work_thr_id;
int longpoll_thr_id = -1;
int stratum_thr_id = -1;

std::atomic<bool> have_stratum;
std::atomic<bool> have_longpoll;
std::atomic<bool> submit_old;

work_item g_work;
int64_t g_work_time;
pthread_mutex_t g_work_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t g_prevhash[WORK_ORIGINS][8];
pthread_mutex_t g_prevhash_lock = PTHREAD_MUTEX_INITIALIZER;

restart_slot *work_restart;
thread_slot *thr_info;

double *thr_hashrates;
uint32_t accepted_count;
uint32_t rejected_count;

pthread_mutex_t applog_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t stats_lock = PTHREAD_MUTEX_INITIALIZER;

stratum_session stratum;

void raise_restart_flags()
{
    for (int i = 0; i < opt_n_threads; i++)
        work_restart[i].restart.store(1);
}

void store_shared_work(const work_item *work)
{
    if (work != &g_work)
        g_work = *work;
    pthread_mutex_lock(&g_prevhash_lock);
    memcpy(g_prevhash[g_work.origin], &g_work.data[1], sizeof g_prevhash[g_work.origin]);
    pthread_mutex_unlock(&g_prevhash_lock);
}

void read_shared_prevhash(work_origin origin, uint32_t prevhash[8])
{
    pthread_mutex_lock(&g_prevhash_lock);
    memcpy(prevhash, g_prevhash[origin], sizeof g_prevhash[origin]);
    pthread_mutex_unlock(&g_prevhash_lock);
}
