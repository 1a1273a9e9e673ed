#pragma once
// Thread queue: a FIFO of opaque pointers with one consumer.

struct task_queue;

task_queue *tq_new();
bool tq_push(task_queue *tq, void *item);
void *tq_pop(task_queue *tq);
void tq_freeze(task_queue *tq);
