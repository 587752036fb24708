/*
 * lock_fast.cpp - the lock manager's shard-only paths: a lock call whose
 * requests the grant pass would all grant at once, and a free of a table
 * nobody waits for, under the mutexes of the tables' shards alone, so that
 * users of tables in different shards take no common mutex.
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
 * A borrow (TABLE_REC.lent) is served here too: it takes the place of a
 * grant whose call has not taken it up, which the grant pass made already,
 * and its free gives that grant back, which leaves the queue as it was.
 *
 * Lock order: shard mutexes in address order, then the database tag's
 * mutex (a lock record when the shard has no spare one). Nothing here
 * waits.
 */
#include <array>

#include "tfs/embed/lock/lock_internal.h"
#include "psp/psp_lock.h"

namespace {

using kiv::tfs::ShardLock;

// The user's granted lock on t, or NULL.
LOCK_REC *heldBy(TABLE_REC *t, USER_REC *user) {
    LOCK_REC probe{};
    probe.user = user;
    probe.table = t;
    return static_cast<LOCK_REC *>(b_btFind(t->btLocksActive, &probe));
}

// The most tables a lock call may name to be served here.
constexpr uint32_t kFastTables = 8;

// The requests of a lock call, granted at once if every one of them would
// be and nothing else: each table has a record and an empty queue, no
// request upgrades or downgrades (a held lock of the asked type, or a write
// asked for a second time, answers it), and the rest find no lock held or
// reads among reads (a write is the only lock of its table, and it is not
// this user's). The grant pass would grant exactly these, at once, and
// nothing else because of them: nobody waits for these tables. The caller
// holds the shard mutexes of every table named.
bool grantAtOnce(DB_REC *db, USER_DB_XSEC *x, uint32_t n, const KIV_LOCK_REQ *reqs) {
    std::array<TABLE_REC *, kFastTables> tables{};
    std::array<bool, kFastTables> held{};        // the user holds a lock of the type asked already
    std::array<LOCK_REC *, kFastTables> fresh{}; // the new locks
    for (uint32_t i = 0; i < n; ++i) {
        const KIV_LOCK_REQ &req = reqs[i];
        TABLE_REC *t = lmShardTable(&kiv::tfs::lmShardOf(db, req.tableId), req.tableId);
        // A first lock of the table makes its record (under LmLock); a queued
        // request goes first.
        if (t == nullptr || b_llGetHead(t->lockRequestQueue) != nullptr) return false;
        tables[i] = t;
        if (const LOCK_REC *h = heldBy(t, x->user); h != nullptr) {
            KIV_ASSERT(h->type == KIV_LOCK_TYPE_READ || h->type == KIV_LOCK_TYPE_WRITE);
            if (h->type != req.type) return false;
            held[i] = true;
            continue;
        }
        if (const auto *first = static_cast<const LOCK_REC *>(b_btFirst(t->btLocksActive)); first != nullptr) {
            KIV_ASSERT(first->user != x->user);
            if (first->type != KIV_LOCK_TYPE_READ || req.type != KIV_LOCK_TYPE_READ) return false;
        }
    }
    // What can fail first, then the grants, undone on a failure.
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        if (held[i]) continue;
        fresh[i] = lmNewShardLock(db, &kiv::tfs::lmShardOf(db, reqs[i].tableId));
        ok = fresh[i] != nullptr;
    }
    uint32_t added = 0;
    for (; ok && added < n; ++added) {
        LOCK_REC *l = fresh[added];
        if (l == nullptr) continue;
        l->user = x->user;
        l->table = tables[added];
        l->type = reqs[added].type;
        l->handle = x;
        ok = b_btAdd(tables[added]->btLocksActive, l) == sOKAY;
        if (!ok) break;
    }
    if (!ok) {
        for (uint32_t i = 0; i < added; ++i)
            if (fresh[i] != nullptr) (void)b_btDelete(tables[i]->btLocksActive, fresh[i]);
        for (uint32_t i = 0; i < n; ++i)
            if (fresh[i] != nullptr) lmFreeShardLock(db, &kiv::tfs::lmShardOf(db, reqs[i].tableId), fresh[i]);
        return false; // the full path reports eNOMEMORY if it runs short too
    }
    for (uint32_t i = 0; i < n; ++i) ++kiv::tfs::lmShardOf(db, reqs[i].tableId).granted;
    return true;
}

// A write of one table borrowed from a grant that its waiting call has not
// taken up yet (TABLE_REC.lent): true when x holds the table now. The grant
// must be a write, the table's only lock, another user's, and younger than
// LM_LEND_NS. The waiter is woken by its grant, which takes a while; a
// writer that runs meanwhile takes the table for that while instead of
// waiting behind the sleeper, and gives it back when it frees it. The
// queue behind the waiter waits for the waiter either way. The caller holds
// the table's shard mutex.
bool borrow(DB_REC *db, USER_DB_XSEC *x, const KIV_LOCK_REQ &req) {
    if (req.type != KIV_LOCK_TYPE_WRITE) return false;
    LM_SHARD &shard = kiv::tfs::lmShardOf(db, req.tableId);
    TABLE_REC *t = lmShardTable(&shard, req.tableId);
    if (t == nullptr || t->lent != nullptr || b_btCount(t->btLocksActive) != 1) return false;
    auto *w = static_cast<LOCK_REC *>(b_btFirst(t->btLocksActive));
    // A read lent out would come back beside reads queued behind it, which
    // only the grant pass grants: writes alone are lent.
    if (!w->lendable || w->type != KIV_LOCK_TYPE_WRITE || w->user == x->user) return false;
    if (kiv::tfs::lmClockNs() - w->grantedAt >= LM_LEND_NS) return false;
    LOCK_REC *mine = lmNewShardLock(db, &shard);
    if (mine == nullptr) return false;
    mine->user = x->user;
    mine->table = t;
    mine->type = KIV_LOCK_TYPE_WRITE;
    mine->handle = x;
    (void)b_btDelete(t->btLocksActive, w);
    // The tree had one lock: its root has room for the other.
    const KIV_RETCODE rc = b_btAdd(t->btLocksActive, mine);
    KIV_ASSERT(rc == sOKAY);
    (void)rc;
    t->lent = w;
    ++shard.granted;
    return true;
}

} // namespace

bool lmFastLock(DB_REC *db, USER_DB_XSEC *x, uint32_t n, const KIV_LOCK_REQ *reqs) {
    if (n == 0 || n > kFastTables) return false;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Other types and a table named twice are refused by the full path.
        if (reqs[i].type != KIV_LOCK_TYPE_READ && reqs[i].type != KIV_LOCK_TYPE_WRITE) return false;
        for (uint32_t j = 0; j < i; ++j)
            if (reqs[j].tableId == reqs[i].tableId) return false;
        mask |= 1u << (reqs[i].tableId & (LM_SHARDS - 1));
    }
    if (n == 1) {
        const ShardLock lock(&kiv::tfs::lmShardOf(db, reqs[0].tableId).mutex, kiv::psp::LockRank::TfsLockShard);
        return grantAtOnce(db, x, n, reqs) || borrow(db, x, reqs[0]);
    }
    const kiv::tfs::ShardSet lock(db, mask);
    return grantAtOnce(db, x, n, reqs);
}

bool lmFastFree(DB_REC *db, USER_REC *user, KIV_TABLE_ID tableId) {
    LM_SHARD &shard = kiv::tfs::lmShardOf(db, tableId);
    const ShardLock lock(&shard.mutex, kiv::psp::LockRank::TfsLockShard);
    TABLE_REC *t = lmShardTable(&shard, tableId);
    if (t == nullptr) return true; // never locked: nothing held
    // A table with a grant lent out goes back to the grant, ahead of the
    // queue: nothing else is granted there.
    if (b_llGetHead(t->lockRequestQueue) != nullptr && t->lent == nullptr) return false;
    LOCK_REC probe{};
    probe.user = user;
    probe.table = t;
    if (auto *held = static_cast<LOCK_REC *>(b_btDelete(t->btLocksActive, &probe)); held != nullptr) {
        lmFreeShardLock(db, &shard, held);
        lmGiveBack(t);
    }
    return true;
}
