#pragma once
// The work-I/O thread: serves the miner threads' fetch and submit commands
// one at a time on its own HTTP handle.

#include <jansson.h>

#include "pool/state.h"

// Thread body; arg is the thread's own thread_slot.
void *workio_thread(void *arg);

// Decodes "data" and "target" of a getwork reply's "result" into work and
// marks it getwork work. False, with the reason logged, when either is
// missing or malformed; work may then be partly written.
bool decode_work_reply(const json_t *val, work_item *work);
