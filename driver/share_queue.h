#pragma once
// The bound on shares waiting for the work-I/O thread. Against a target that
// every hash meets, miner threads find shares far faster than they can be
// posted; a thread that finds the bound reached waits, its share kept, until
// the work-I/O thread has done with one, so memory stays bounded and no
// share is dropped.

enum { SHARE_QUEUE_BOUND = 256 };

// Counts one more share, first waiting while SHARE_QUEUE_BOUND are waiting.
// The first wait of the process is logged.
void share_queue_enter(int thr_id);

// One share is done with: posted, dropped as stale, or never queued.
void share_queue_leave();

// Shares counted now.
int share_queue_length();
