#pragma once
// Thread queue: a FIFO of opaque pointers with one consumer, its owner.
// Any thread may push; an item belongs to the consumer once tq_push has
// returned true, and stays with the pusher otherwise.

#include <pthread.h>

struct task_queue_entry {
    void *item;
    task_queue_entry *next;
};

struct task_queue {
    struct {
        task_queue_entry *head;
        task_queue_entry *tail;
    } entries;
    bool frozen;
    pthread_mutex_t mutex;  // guards entries and frozen
    pthread_cond_t cond;    // the consumer waits here
};

task_queue *tq_new();
bool tq_push(task_queue *tq, void *item);
// The oldest item, waiting while the queue is open and empty. nullptr when
// a null item was taken, when the queue is frozen and empty, or when the
// wait fails: every consumer ends its work on nullptr.
void *tq_pop(task_queue *tq);
void tq_freeze(task_queue *tq);
