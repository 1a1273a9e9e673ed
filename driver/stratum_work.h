#pragma once
// Work from the current Stratum job: coinbase with the next extranonce 2,
// merkle root, header and share target.

#include "pool/state.h"

// The session's extranonce 1 and extranonce-2 size as one number: the first
// eight bytes of sha256d over the size (eight bytes, least significant
// first) and the extranonce-1 bytes. Subscriptions with the same values give
// the same key, whatever came between them. Read under work_lock, or on the
// Stratum thread, the only writer of those values.
uint64_t stratum_extranonce_key(const stratum_session *sctx);

// Builds work from the session's current job and advances the job's
// extranonce 2, under the session's work lock; the caller holds
// g_work_lock. False, leaving work as it was, when the job has no id or was
// notified under an earlier extranonce epoch: its coinbase holds another
// extranonce 1, or another extranonce-2 size, than the current subscription.
bool stratum_gen_work(stratum_session *sctx, work_item *work);

// Rebuilds g_work from the current job through store_shared_work, so that
// the stale-share test sees the new previous-block hash; g_work_lock held.
// Neither stamps g_work_time nor raises a restart flag.
bool rebuild_shared_work_from_job();
