#include "driver/stratum_work.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pool/lock.h"
#include "pool/byte_order.h"
#include "pool/log.h"
#include "pool/target.h"
#include "sha256/sha256.h"

static void merkle_root(const stratum_job_state *job, unsigned char root[32])
{
    sha256d(root, job->coinbase, (int)job->coinbase_size);
    for (int i = 0; i < job->merkle_count; i++) {
        unsigned char pair[64];
        memcpy(pair, root, 32);
        memcpy(pair + 32, job->merkle_branches[i], 32);
        sha256d(root, pair, 64);
    }
}

// Adds one to the extranonce 2 as a little-endian number; all 0xff wraps to 0.
static void advance_extranonce2(unsigned char *xn2, size_t size)
{
    for (size_t i = 0; i < size && ++xn2[i] == 0; i++) {
    }
}

static void write_header(const stratum_job_state *job, const unsigned char root[32], uint32_t *data)
{
    memset(data, 0, 32 * sizeof *data);
    data[0] = le32dec(job->version);
    for (int i = 0; i < 8; i++)
        data[1 + i] = le32dec(job->prev_hash + 4 * i);
    for (int i = 0; i < 8; i++)
        data[9 + i] = be32dec(root + 4 * i);
    data[17] = le32dec(job->ntime);
    data[18] = le32dec(job->nbits);
    data[20] = 0x80000000;
    data[31] = 0x00000280;
}

uint64_t stratum_extranonce_key(const stratum_session *sctx)
{
    size_t len = 8 + sctx->extranonce1_size;
    unsigned char *bytes = (unsigned char *)malloc(len);
    if (!bytes)
        return 0;
    le32enc(bytes, (uint32_t)sctx->extranonce2_size);
    le32enc(bytes + 4, (uint32_t)((uint64_t)sctx->extranonce2_size >> 32));
    if (sctx->extranonce1_size)
        memcpy(bytes + 8, sctx->extranonce1, sctx->extranonce1_size);
    unsigned char hash[32];
    sha256d(hash, bytes, (int)len);
    free(bytes);
    uint64_t key;
    memcpy(&key, hash, sizeof key);
    return key;
}

bool stratum_gen_work(stratum_session *sctx, work_item *work)
{
    double difficulty;
    {
        mutex_hold hold(sctx->work_lock);
        stratum_job_state *job = &sctx->job;
        if (!job->job_id || job->extranonce_epoch != sctx->extranonce_epoch)
            return false;
        snprintf(work->job_id, sizeof work->job_id, "%s", job->job_id);
        work->extranonce2_size = sctx->extranonce2_size;
        memcpy(work->extranonce2, job->coinbase + job->extranonce2_pos, sctx->extranonce2_size);
        unsigned char root[32];
        merkle_root(job, root);
        advance_extranonce2(job->coinbase + job->extranonce2_pos, sctx->extranonce2_size);
        write_header(job, root, work->data);
        work->origin = WORK_STRATUM;
        work->extranonce_key = stratum_extranonce_key(sctx);
        difficulty = job->difficulty;
    }
    if (opt_debug) {
        char *xn2 = bin2hex(work->extranonce2, work->extranonce2_size);
        applog(LOG_DEBUG, "DEBUG: job_id='%s' extranonce2=%s ntime=%08x", work->job_id, xn2 ? xn2 : "",
               __builtin_bswap32(work->data[17]));
        free(xn2);
    }
    diff_to_target(work->target, opt_algo == ALGO_SCRYPT ? difficulty / 65536.0 : difficulty);
    return true;
}

bool rebuild_shared_work_from_job()
{
    if (!stratum_gen_work(&stratum, &g_work))
        return false;
    store_shared_work(&g_work);
    return true;
}
