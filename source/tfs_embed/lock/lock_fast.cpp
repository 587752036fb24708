/*
 * lock_fast.cpp - the lock manager's shard-only paths: a lock of one table
 * that the grant pass would grant at once, and a free of a table nobody
 * waits for, each under the mutex of the table's shard alone, so that users
 * of tables in different shards take no common mutex.
 *
 * Why that is safe: every waiting request is in its table's queue, and a
 * request joins a queue only under LmLock, which holds every shard mutex.
 * A table whose queue is empty (seen under its shard mutex) therefore has
 * no request waiting for it, and nothing else waits for what happens to it:
 * the grant pass grants a request by its own table's queue and granted
 * locks only. So a grant there passes nobody, and a free there leaves
 * nobody to grant. Anything else is left to the full path, before anything
 * is changed.
 *
 * Lock order: one shard mutex, then the database tag's mutex (a lock record
 * when the shard has no spare one). Nothing here waits.
 */
#include "lock/lock_internal.h"
#include "psp_lock.h"

namespace {

using kiv::tfs::ShardLock;

// The user's granted lock on t, or NULL.
LOCK_REC *heldBy(TABLE_REC *t, USER_REC *user) {
    LOCK_REC probe{};
    probe.user = user;
    probe.table = t;
    return static_cast<LOCK_REC *>(b_btFind(t->btLocksActive, &probe));
}

} // namespace

bool lmFastLock(DB_REC *db, USER_DB_XSEC *x, const KIV_LOCK_REQ &req) {
    KIV_ASSERT(req.type == KIV_LOCK_TYPE_READ || req.type == KIV_LOCK_TYPE_WRITE);
    LM_SHARD &shard = kiv::tfs::lmShardOf(db, req.tableId);
    const ShardLock lock(&shard.mutex, kiv::psp::LockRank::TfsLockShard);
    TABLE_REC *t = lmShardTable(&shard, req.tableId);
    // A first lock of the table makes its record (under LmLock); a queued
    // request goes first.
    if (t == nullptr || b_llGetHead(t->lockRequestQueue) != nullptr) return false;
    if (const LOCK_REC *held = heldBy(t, x->user); held != nullptr) {
        // The lock the user holds already answers a request of its own type
        // or a read under its write; an upgrade or a downgrade changes it.
        KIV_ASSERT(held->type == KIV_LOCK_TYPE_READ || held->type == KIV_LOCK_TYPE_WRITE);
        if (held->type != req.type) return false;
        ++shard.granted;
        return true;
    }
    // Granted at once only with no lock held, or reads among reads (a write
    // is the only lock of its table, and it is not this user's).
    if (const auto *first = static_cast<const LOCK_REC *>(b_btFirst(t->btLocksActive)); first != nullptr) {
        KIV_ASSERT(first->user != x->user);
        if (first->type != KIV_LOCK_TYPE_READ || req.type != KIV_LOCK_TYPE_READ) return false;
    }
    LOCK_REC *l = lmNewShardLock(db, &shard);
    if (l == nullptr) return false; // the full path reports eNOMEMORY if it runs short too
    l->user = x->user;
    l->table = t;
    l->type = req.type;
    l->handle = x;
    if (b_btAdd(t->btLocksActive, l) != sOKAY) {
        lmFreeShardLock(db, &shard, l);
        return false;
    }
    ++shard.granted;
    return true;
}

bool lmFastFree(DB_REC *db, USER_REC *user, KIV_TABLE_ID tableId) {
    LM_SHARD &shard = kiv::tfs::lmShardOf(db, tableId);
    const ShardLock lock(&shard.mutex, kiv::psp::LockRank::TfsLockShard);
    TABLE_REC *t = lmShardTable(&shard, tableId);
    if (t == nullptr) return true; // never locked: nothing held
    if (b_llGetHead(t->lockRequestQueue) != nullptr) return false;
    LOCK_REC probe{};
    probe.user = user;
    probe.table = t;
    if (auto *held = static_cast<LOCK_REC *>(b_btDelete(t->btLocksActive, &probe)); held != nullptr)
        lmFreeShardLock(db, &shard, held);
    return true;
}
