// Start-up: settings, HTTP library, tables, then the threads. The program
// then only waits for the work-I/O thread; when it ends, the program ends.

#include "driver/startup.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <curl/curl.h>

#include "driver/longpoll.h"
#include "driver/miner.h"
#include "driver/options.h"
#include "driver/stratum_thread.h"
#include "driver/workio.h"
#include "platform/processors.h"
#include "pool/log.h"
#include "pool/queue.h"
#include "pool/state.h"

static bool init_http_library()
{
    // TLS only for an "https:" URL, letter case included.
    long flags = strncmp(rpc_url, "https:", 6) == 0 ? CURL_GLOBAL_ALL : CURL_GLOBAL_WIN32;
    if (curl_global_init(flags) != CURLE_OK) {
        applog(LOG_ERR, "CURL initialization failed");
        return false;
    }
    return true;
}

// Reads the processor mask the process started with, before any thread
// exists, so the miner threads' own bindings never narrow it.
static void count_processors()
{
    num_processors = processor_count();
    if (num_processors < 1)
        num_processors = 1;
    if (!opt_n_threads)
        opt_n_threads = num_processors;
}

static bool build_userpass()
{
    if (rpc_userpass)
        return true;
    size_t len = strlen(rpc_user) + strlen(rpc_pass) + 2;
    rpc_userpass = (char *)malloc(len);
    if (!rpc_userpass)
        return false;
    snprintf(rpc_userpass, len, "%s:%s", rpc_user, rpc_pass);
    return true;
}

static bool alloc_tables(int n)
{
    // restart_slot is 128-byte aligned; value-initialised means all flags 0.
    work_restart = new (std::nothrow) restart_slot[n]();
    thr_info = (thread_slot *)calloc(n + 3, sizeof(thread_slot));
    thr_hashrates = (double *)calloc(n, sizeof(double));
    return work_restart && thr_info && thr_hashrates;
}

enum start_result { STARTED, NO_QUEUE, NO_THREAD };

// Give slot i its id and queue, then start body on it. Only the work-I/O
// thread is ever joined; every other thread may end on its own (a miner
// without work, the long-poll thread on a move to Stratum, the Stratum
// thread past its retry limit) and is detached so that its end frees it.
static start_result start_thread(int i, void *(*body)(void *))
{
    thread_slot *thr = &thr_info[i];
    thr->id = i;
    thr->queue = tq_new();
    if (!thr->queue)
        return NO_QUEUE;
    if (pthread_create(&thr->handle, nullptr, body, thr) != 0)
        return NO_THREAD;
    if (i != work_thr_id)
        pthread_detach(thr->handle);
    return STARTED;
}

static bool start_workio_thread(int n)
{
    work_thr_id = n;
    start_result r = start_thread(work_thr_id, workio_thread);
    if (r == NO_THREAD)
        applog(LOG_ERR, "workio thread create failed");
    return r == STARTED;
}

static bool start_longpoll_thread(int n)
{
    if (!want_longpoll || have_stratum)
        return true;
    longpoll_thr_id = n + 1;
    start_result r = start_thread(longpoll_thr_id, longpoll_thread);
    if (r == NO_THREAD)
        applog(LOG_ERR, "longpoll thread create failed");
    return r == STARTED;
}

// The Stratum thread waits on its queue for the URL: the server URL now, or
// one that a getwork server names later.
static bool start_stratum_thread(int n)
{
    if (!want_stratum)
        return true;
    stratum_thr_id = n + 2;
    start_result r = start_thread(stratum_thr_id, stratum_thread);
    if (r == NO_THREAD)
        applog(LOG_ERR, "stratum thread create failed");
    if (r != STARTED)
        return false;
    if (have_stratum) {
        char *url = strdup(rpc_url);
        if (url && !tq_push(thr_info[stratum_thr_id].queue, url))
            free(url);
    }
    return true;
}

static bool start_miner_threads(int n)
{
    for (int i = 0; i < n; i++) {
        start_result r = start_thread(i, miner_thread);
        if (r == NO_THREAD)
            applog(LOG_ERR, "thread %d create failed", i);
        if (r != STARTED)
            return false;
    }
    return true;
}

int korvald_main(int argc, char *argv[])
{
    init_default_settings();
    parse_cmdline(argc, argv);
    // Without the Stratum thread nothing would ever give the miner threads
    // work from a Stratum server.
    if (have_stratum && !want_stratum) {
        applog(LOG_ERR, "A Stratum server URL cannot be used with --no-stratum");
        return 1;
    }
    if (!init_http_library())
        return 1;
    count_processors();
    int n = opt_n_threads;
    if (!build_userpass() || !alloc_tables(n))
        return 1;

    if (!start_workio_thread(n) || !start_longpoll_thread(n) || !start_stratum_thread(n) ||
        !start_miner_threads(n))
        return 1;
    applog(LOG_INFO, "%d miner threads started, using '%s' algorithm.", n, algo_names[opt_algo]);

    // The work-I/O thread ends only when something failed (a retry limit, a
    // handle or record that could not be made): the exit status says so.
    pthread_join(thr_info[work_thr_id].handle, nullptr);
    applog(LOG_INFO, "workio thread dead, exiting.");
    return 1;
}
