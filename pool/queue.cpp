#include "pool/queue.h"

#include <stdlib.h>

#include "pool/lock.h"

task_queue *tq_new()
{
    task_queue *tq = (task_queue *)calloc(1, sizeof(*tq));
    if (!tq)
        return nullptr;
    pthread_mutex_init(&tq->mutex, nullptr);
    pthread_cond_init(&tq->cond, nullptr);
    return tq;
}

bool tq_push(task_queue *tq, void *item)
{
    task_queue_entry *ent = (task_queue_entry *)calloc(1, sizeof(*ent));
    if (!ent)
        return false;
    ent->item = item;

    bool queued;
    {
        mutex_hold hold(tq->mutex);
        if (tq->frozen) {
            free(ent);
            queued = false;
        } else {
            if (tq->entries.tail)
                tq->entries.tail->next = ent;
            else
                tq->entries.head = ent;
            tq->entries.tail = ent;
            queued = true;
        }
        // A refused push wakes the consumer too: it then finds the queue
        // frozen and empty and ends.
        pthread_cond_signal(&tq->cond);
    }
    return queued;
}

void *tq_pop(task_queue *tq)
{
    mutex_hold hold(tq->mutex);
    // Loop: a wake-up that finds nothing on an open queue, a spurious one
    // included, must not end the consumer.
    while (!tq->entries.head) {
        if (tq->frozen)
            return nullptr;
        if (pthread_cond_wait(&tq->cond, &tq->mutex) != 0)
            return nullptr;
    }
    task_queue_entry *ent = tq->entries.head;
    tq->entries.head = ent->next;
    if (!tq->entries.head)
        tq->entries.tail = nullptr;
    void *item = ent->item;
    free(ent);
    return item;
}

void tq_freeze(task_queue *tq)
{
    mutex_hold hold(tq->mutex);
    tq->frozen = true;
    pthread_cond_signal(&tq->cond);
}
