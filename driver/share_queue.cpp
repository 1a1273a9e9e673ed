#include "driver/share_queue.h"

#include <pthread.h>

#include <atomic>

#include "pool/lock.h"
#include "pool/log.h"

static pthread_mutex_t share_queue_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t share_queue_room = PTHREAD_COND_INITIALIZER;
static int shares_waiting;
static std::atomic<bool> wait_logged;

void share_queue_enter(int thr_id)
{
    bool waited = false;
    {
        mutex_hold hold(share_queue_lock);
        while (shares_waiting >= SHARE_QUEUE_BOUND) {
            waited = true;
            pthread_cond_wait(&share_queue_room, &share_queue_lock);
        }
        shares_waiting++;
    }
    if (waited && !wait_logged.exchange(true))
        applog(LOG_NOTICE, "thread %d: %d shares wait to be submitted; miner threads pause until they are",
               thr_id, (int)SHARE_QUEUE_BOUND);
}

void share_queue_leave()
{
    mutex_hold hold(share_queue_lock);
    if (shares_waiting > 0)
        shares_waiting--;
    pthread_cond_signal(&share_queue_room);
}

int share_queue_length()
{
    mutex_hold hold(share_queue_lock);
    return shares_waiting;
}
