/*
 * lock_tables.cpp - the table records of the lock manager, granting single
 * requests, the grant and wake passes over a database's users, releasing
 * locks, and what a closing handle and a freed database record need.
 *
 * Lock order: a database's lmSem, then its shard mutexes in address order,
 * then container mutexes only (see lock_internal.h). Everything here runs
 * under LmLock, but the shard forms of the spare records and the table
 * lookup, which run under their shard's mutex.
 */
#include <functional>
#include <new>
#include <utility>

#include "tfs/embed/lock/lock_internal.h"
#include "psp/psp_lock.h"
#include "tfs/embed/tfs_util.h"
#include "psp/tag_new.h"

using kiv::tfs::threeWay;

namespace {

// Freed lock records a database keeps for its next requests: each call
// makes and frees at least one, and the database's tag has one mutex for
// all its users.
constexpr uint32_t kSpareLocks = 64;
// A shard's: as many as its tables' users lock at once, about.
constexpr uint32_t kShardSpareLocks = 16;

// A lock record has an aligned pair of cache lines (which processors fetch
// together) to itself: users of different tables write their records on
// every call, and records from one tag would otherwise share lines with
// each other and with the table records. The pair lies within a block
// twice its size; the record keeps the block.
constexpr size_t kLine = 128;
static_assert(sizeof(LOCK_REC) <= kLine);

LOCK_REC *newLockRec(DB_REC *db) {
    void *block = kiv::tagNewArray<unsigned char>(db->tag, 2 * kLine);
    if (block == nullptr) return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + kLine - 1) & ~uintptr_t{kLine - 1};
    auto *l = new (reinterpret_cast<void *>(at)) LOCK_REC{};
    l->block = block;
    return l;
}

void deleteLockRec(DB_REC *db, LOCK_REC *l) { PSP_FREE_MEM(l->block, db->tag); }

// A spare record zero-filled again, its block kept.
void clearLockRec(LOCK_REC *l) {
    void *block = l->block;
    *l = LOCK_REC{};
    l->block = block;
}

// One sweep of the grant pass: how many requests it granted.
struct LmPass {
    uint32_t granted;
};

const LOCK_REC *lockOf(const void *p) { return static_cast<const LOCK_REC *>(p); }

KIV_BOOL_T isRead(const LOCK_REC *l) { return l->type == KIV_LOCK_TYPE_READ ? KIV_TRUE : KIV_FALSE; }

// Grants req, which heads its table's queue, and every read request that
// follows it at the head (of any user). False when a grant failed.
bool grantWithFollowingReads(LOCK_REC *req, uint32_t *granted) {
    if (grantLock(KIV_TRUE, req) != sOKAY) return false;
    ++*granted;
    B_LL queue = req->table->lockRequestQueue;
    for (auto *next = static_cast<LOCK_REC *>(b_llGetHead(queue)); next != nullptr && isRead(next);
         next = static_cast<LOCK_REC *>(b_llGetHead(queue))) {
        if (grantLock(KIV_TRUE, next) != sOKAY) return false;
        ++*granted;
    }
    return true;
}

} // namespace

KIV_COMPARE tableCompare(const void *a, const void *b, void *) {
    return threeWay(static_cast<const TABLE_REC *>(a)->id, static_cast<const TABLE_REC *>(b)->id);
}

KIV_COMPARE lockUserCompare(const void *a, const void *b, void *) {
    const USER_REC *x = lockOf(a)->user;
    const USER_REC *y = lockOf(b)->user;
    if (std::less<const USER_REC *>{}(x, y)) return KIV_LT;
    if (std::less<const USER_REC *>{}(y, x)) return KIV_GT;
    return KIV_EQ;
}

KIV_COMPARE lockTableCompare(const void *a, const void *b, void *) {
    return threeWay(lockOf(a)->table->id, lockOf(b)->table->id);
}

KIV_RETCODE findTable(DB_REC *db, KIV_TABLE_ID tableId, TABLE_REC **pTableRec) {
    KIV_ASSERT(kiv::tfs::lmHeld(db));
    TABLE_REC probe{};
    probe.id = tableId;
    if (auto *t = static_cast<TABLE_REC *>(b_btFind(db->lmData.btTables, &probe)); t != nullptr) {
        KIV_ASSERT(lmShardTable(&kiv::tfs::lmShardOf(db, tableId), tableId) == t);
        *pTableRec = t;
        return sOKAY;
    }
    auto *t = kiv::tagNew<TABLE_REC>(db->tag);
    if (t == nullptr) return eNOMEMORY;
    t->id = tableId;
    B_BT shardTables = kiv::tfs::lmShardOf(db, tableId).tables;
    KIV_RETCODE rc = b_llCreate(KIV_FALSE, db->tag, &t->lockRequestQueue);
    if (rc == sOKAY) rc = B_BT_CREATE("table locks", lockUserCompare, 32, 0, nullptr, &t->btLocksActive);
    if (rc == sOKAY) rc = b_btAdd(db->lmData.btTables, t);
    if (rc == sOKAY) {
        rc = b_btAdd(shardTables, t);
        if (rc != sOKAY) (void)b_btDelete(db->lmData.btTables, t);
    }
    if (rc != sOKAY) {
        b_btDestroy(t->btLocksActive);
        b_llDestroy(t->lockRequestQueue);
        PSP_FREE_MEM(t, db->tag);
        return rc == eDUPLICATE ? eSYS_ERROR : eNOMEMORY;
    }
    *pTableRec = t;
    return sOKAY;
}

TABLE_REC *lmShardTable(LM_SHARD *shard, KIV_TABLE_ID tableId) {
    KIV_ASSERT(kiv::psp::lockOrderHolds(kiv::psp::LockRank::TfsLockShard, &shard->mutex));
    TABLE_REC probe{};
    probe.id = tableId;
    return static_cast<TABLE_REC *>(b_btFind(shard->tables, &probe));
}

LOCK_REC *lmNewShardLock(DB_REC *db, LM_SHARD *shard) {
    LOCK_REC *l = shard->spareLocks;
    if (l == nullptr) return newLockRec(db);
    shard->spareLocks = l->next;
    --shard->spareCount;
    clearLockRec(l);
    return l;
}

void lmFreeShardLock(DB_REC *db, LM_SHARD *shard, LOCK_REC *lock) {
    if (shard->spareCount >= kShardSpareLocks) {
        deleteLockRec(db, lock);
        return;
    }
    lock->next = shard->spareLocks;
    shard->spareLocks = lock;
    ++shard->spareCount;
}

LOCK_REC *lmNewLock(DB_REC *db) {
    KIV_LM_DATA &lmd = db->lmData;
    LOCK_REC *l = lmd.spareLocks;
    if (l == nullptr) return newLockRec(db);
    lmd.spareLocks = l->next;
    --lmd.spareCount;
    clearLockRec(l);
    return l;
}

void lmDropLock(DB_REC *db, LOCK_REC *lock) { deleteLockRec(db, lock); }

void lmFreeLock(DB_REC *db, LOCK_REC *lock) {
    KIV_LM_DATA &lmd = db->lmData;
    if (lmd.spareCount >= kSpareLocks) {
        deleteLockRec(db, lock);
        return;
    }
    lock->next = lmd.spareLocks;
    lmd.spareLocks = lock;
    ++lmd.spareCount;
}

KIV_RETCODE grantLock(KIV_BOOL_T removeFromTableQueue, LOCK_REC *lockReq) {
    TABLE_REC *t = lockReq->table;
    USER_LOCK_DATA &ld = lockReq->handle->lockData;
    if (removeFromTableQueue && b_llGetHead(t->lockRequestQueue) != lockReq) return eSYS_ERROR;
    // What can fail first, so that a failure changes nothing.
    const bool added = b_btFind(t->btLocksActive, lockReq) == nullptr;
    if (added) KIV_TRY(b_btAdd(t->btLocksActive, lockReq));
    lockReq->next = ld.grantedLocks;
    ld.grantedLocks = lockReq;
    const void *was = b_btDelete(ld.pendingLocks, lockReq);
    KIV_ASSERT(was == lockReq);
    (void)was;
    if (lockReq->lendable) lockReq->grantedAt = kiv::tfs::lmClockNs();
    KIV_LM_DATA &lmd = lockReq->handle->db->lmData;
    KIV_ASSERT(lmd.waiting > 0);
    --lmd.waiting;
    if (removeFromTableQueue) (void)b_llDeleteHead(t->lockRequestQueue); // lockReq, checked above
    return sOKAY;
}

KIV_RETCODE lockAllFcn(void *ptr, void *ctx) {
    auto *x = static_cast<USER_DB_XSEC *>(ptr);
    USER_REC *u = x->user;
    auto *pass = static_cast<LmPass *>(ctx);
    for (;;) {
        auto *req = static_cast<LOCK_REC *>(b_btFirst(x->lockData.pendingLocks));
        if (req == nullptr) break;
        TABLE_REC *t = req->table;
        // Behind another user's request: this user's requests wait behind
        // the queue. That holds also when the user already holds a lock on
        // the table and the request ahead waits for that lock: the pass
        // ends rather than grant out of order (the call's time-out ends
        // such a wait).
        if (b_llGetHead(t->lockRequestQueue) != req) break;
        auto *first = static_cast<LOCK_REC *>(b_btFirst(t->btLocksActive));
        bool granted = false;
        if (first == nullptr || first->type == KIV_LOCK_TYPE_FREE) {
            if (req->type == KIV_LOCK_TYPE_READ) {
                granted = grantWithFollowingReads(req, &pass->granted);
            } else if (req->type == KIV_LOCK_TYPE_WRITE) {
                granted = grantLock(KIV_TRUE, req) == sOKAY;
                if (granted) ++pass->granted;
            }
        } else if (first->type == KIV_LOCK_TYPE_READ) {
            if (req->type == KIV_LOCK_TYPE_READ) {
                granted = grantWithFollowingReads(req, &pass->granted);
            } else if (req->type == KIV_LOCK_TYPE_WRITE && first->user == u && b_btCount(t->btLocksActive) == 1) {
                // The upgrade of the table's only reader: its held lock
                // becomes the write.
                granted = grantLock(KIV_TRUE, req) == sOKAY;
                if (granted) {
                    first->type = KIV_LOCK_TYPE_WRITE;
                    ++pass->granted;
                }
            }
        } else if (first->type == KIV_LOCK_TYPE_WRITE && first->user == u) {
            // The user holds the write already; it stays.
            granted = grantLock(KIV_TRUE, req) == sOKAY;
            if (granted) ++pass->granted;
        }
        if (!granted) break;
    }
    return sOKAY;
}

KIV_RETCODE lockReplyFcn(void *ptr, void *) {
    const auto *x = static_cast<USER_DB_XSEC *>(ptr);
    const USER_LOCK_DATA &ld = x->lockData;
    // A grant lent out is signalled when it comes back (lmGiveBack).
    if (b_btCount(ld.pendingLocks) == 0 && ld.grantedLocks != nullptr && !kiv::tfs::lmLentOut(x))
        psp_syncResume(ld.lmUserEvent);
    return sOKAY;
}

void releaseLock(DB_REC *db, LOCK_REC *lock) {
    auto *held = static_cast<LOCK_REC *>(b_btDelete(lock->table->btLocksActive, lock));
    if (held != nullptr && held != lock) lmFreeLock(db, held);
    lmFreeLock(db, lock);
}

void removeLock(DB_REC *db, const LOCK_REC *lockReq) {
    TABLE_REC *t = lockReq->table;
    auto *held = static_cast<LOCK_REC *>(b_btDelete(t->btLocksActive, lockReq));
    KIV_ASSERT(held != lockReq);
    if (held != nullptr) {
        lmFreeLock(db, held);
        lmGiveBack(t);
    }
}

void lmGiveBack(TABLE_REC *t) {
    LOCK_REC *w = t->lent;
    if (w == nullptr || b_btCount(t->btLocksActive) != 0) return;
    t->lent = nullptr;
    // The borrower's write was the table's only lock: the tree is empty,
    // and its root has room for one without an allocation.
    const KIV_RETCODE rc = b_btAdd(t->btLocksActive, w);
    KIV_ASSERT(rc == sOKAY);
    (void)rc;
    // A waiter whose grant may still be lent sleeps until the grant is too
    // old to be (waitForGrants): a signal for every return would wake it
    // for each borrow. Once it is that old, the return ends its wait.
    if (kiv::tfs::lmClockNs() - w->grantedAt >= LM_LEND_NS) psp_syncResume(w->handle->lockData.lmUserEvent);
}

KIV_RETCODE lmRequeueLent(DB_REC *db, TABLE_REC *t) {
    LOCK_REC *w = t->lent;
    if (w == nullptr) return sOKAY;
    USER_LOCK_DATA &ld = w->handle->lockData;
    KIV_ASSERT(ld.grantedLocks == w && w->next == nullptr && b_btCount(ld.pendingLocks) == 0);
    // A request of its own, not w again: the queue holds requests in the
    // order they were made, and this one is made now.
    LOCK_REC *r = lmNewLock(db);
    if (r == nullptr) return eNOMEMORY;
    r->user = w->user;
    r->table = t;
    r->type = w->type;
    r->handle = w->handle;
    r->lendable = KIV_TRUE;
    if (const KIV_RETCODE rc = b_llAddTail(t->lockRequestQueue, r); rc != sOKAY) {
        lmDropLock(db, r);
        return rc;
    }
    // The handle's waiting requests are empty: their root has room.
    const KIV_RETCODE rc = b_btAdd(ld.pendingLocks, r);
    KIV_ASSERT(rc == sOKAY);
    (void)rc;
    ++db->lmData.waiting;
    ld.grantedLocks = nullptr;
    t->lent = nullptr;
    lmFreeLock(db, w);
    return sOKAY;
}

void freeLock(DB_REC *db, USER_REC *user, TABLE_REC *table) {
    LOCK_REC probe{};
    probe.user = user;
    probe.table = table;
    removeLock(db, &probe);
}

namespace kiv::tfs {

void lmCheckTables(DB_REC *db) {
#if KIV_ASSERTIONS_ON
    KIV_ASSERT(lmHeld(db));
    KIV_LM_DATA &lmd = db->lmData;
    if (lmd.btTables == nullptr || lmd.shards == nullptr) return;
    struct Walk {
        DB_REC *db;
        uint32_t queued = 0;
        uint32_t pending = 0;
    } walk{db};
    b_btVisit(
        lmd.btTables,
        [](void *item, void *ctx) {
            auto *w = static_cast<Walk *>(ctx);
            auto *t = static_cast<TABLE_REC *>(item);
            KIV_ASSERT(lmShardTable(&lmShardOf(w->db, t->id), t->id) == t);
            b_btVisit(
                t->btLocksActive,
                [](void *lockItem, void *table) {
                    const auto *l = static_cast<const LOCK_REC *>(lockItem);
                    const auto *owner = static_cast<const TABLE_REC *>(table);
                    KIV_ASSERT(l->table == owner);
                    KIV_ASSERT(l->type == KIV_LOCK_TYPE_READ || l->type == KIV_LOCK_TYPE_WRITE);
                    // A write shares its table with no other lock.
                    KIV_ASSERT(l->type != KIV_LOCK_TYPE_WRITE || b_btCount(owner->btLocksActive) == 1);
                    (void)owner;
                    (void)l;
                },
                t);
            if (const LOCK_REC *lender = t->lent; lender != nullptr) {
                // Lent while its call waits, to the write that is the
                // table's only lock, of another user.
                const auto *borrower = static_cast<const LOCK_REC *>(b_btFirst(t->btLocksActive));
                KIV_ASSERT(b_btCount(t->btLocksActive) == 1 && borrower->type == KIV_LOCK_TYPE_WRITE);
                KIV_ASSERT(borrower->user != lender->user && lender->lendable && lender->table == t);
                KIV_ASSERT(lender->handle->lockData.grantedLocks == lender &&
                           b_btCount(lender->handle->lockData.pendingLocks) == 0);
                (void)borrower;
            }
            const void *head = b_llGetHead(t->lockRequestQueue);
            (void)head;
            std::pair<Walk *, const void *> at{w, head};
            (void)b_llIterate(
                t->lockRequestQueue,
                [](void *req, void *ctx2) {
                    auto *pair = static_cast<std::pair<Walk *, const void *> *>(ctx2);
                    auto *q = static_cast<LOCK_REC *>(req);
                    // Every queued request waits in its handle's requests;
                    // an upgrade only at the head.
                    KIV_ASSERT(b_btFind(q->handle->lockData.pendingLocks, q) == q);
                    KIV_ASSERT(q->modifier != KIV_LOCK_UPGRADE || req == pair->second);
                    ++pair->first->queued;
                    return sOKAY;
                },
                &at);
        },
        &walk);
    uint32_t tables = 0;
    for (uint32_t i = 0; i < LM_SHARDS; ++i) tables += b_btCount(lmd.shards[i].tables);
    KIV_ASSERT(tables == b_btCount(lmd.btTables));
    (void)b_llIterate(
        db->userList,
        [](void *x, void *ctx) {
            static_cast<Walk *>(ctx)->pending += b_btCount(static_cast<USER_DB_XSEC *>(x)->lockData.pendingLocks);
            return sOKAY;
        },
        &walk);
    // Every waiting request is in its table's queue, and counted.
    KIV_ASSERT(walk.queued == walk.pending && walk.pending == lmd.waiting);
#else
    (void)db;
#endif
}

bool lmGrantAll(DB_REC *db, USER_DB_XSEC *caller) {
    KIV_ASSERT(kiv::tfs::lmHeld(db));
    const uint32_t &waiting = db->lmData.waiting;
    LmPass pass{};
    // When every waiting request is the caller's, the other handles' share
    // of each sweep grants nothing: the sweeps need look at the caller's
    // alone, and grant nothing to another handle.
    if (caller != nullptr && waiting == b_btCount(caller->lockData.pendingLocks)) {
        do {
            pass.granted = 0;
            (void)lockAllFcn(caller, &pass);
        } while (pass.granted != 0 && waiting != 0);
        return false;
    }
    uint32_t granted = 0;
    // A sweep with no request waiting anywhere grants nothing.
    while (waiting != 0) {
        pass.granted = 0;
        (void)b_llIterate(db->userList, lockAllFcn, &pass); // the pass never stops the walk
        granted += pass.granted;
        if (pass.granted == 0) break;
    }
    return granted != 0;
}

void lmWakeAll(DB_REC *db) {
    KIV_ASSERT(kiv::tfs::lmHeld(db));
    (void)b_llIterate(db->userList, lockReplyFcn, nullptr); // the wake never stops the walk
}

} // namespace kiv::tfs

extern "C" {

void lm_releaseUser(DB_REC *db, USER_REC *user) {
    kiv::tfs::LmLock lm(db); // every shard too: it walks every table
    for (auto *t = static_cast<TABLE_REC *>(b_btFirst(db->lmData.btTables)); t != nullptr;
         t = static_cast<TABLE_REC *>(b_btNext(db->lmData.btTables)))
        freeLock(db, user, t);
    if (kiv::tfs::lmGrantAll(db, nullptr)) kiv::tfs::lmWakeAll(db);
}

KIV_RETCODE lm_initTables(DB_REC *db) {
    KIV_LM_DATA &lmd = db->lmData;
    KIV_ASSERT(lmd.btTables == nullptr && lmd.shards == nullptr);
    // The table trees change only when a table is first locked: their nodes
    // come from the record's tag (which has a mutex), so that opening and
    // freeing a record makes and frees no tag per tree.
    KIV_TRY(b_btCreateOnTag("tables", tableCompare, 32, 0, nullptr, db->tag, &lmd.btTables));
    // Aligned by hand: the tag's blocks are not aligned to a cache line.
    constexpr size_t kAlign = alignof(LM_SHARD);
    lmd.shardMemory = kiv::tagNewArray<unsigned char>(db->tag, sizeof(LM_SHARD) * LM_SHARDS + kAlign);
    if (lmd.shardMemory == nullptr) return eNOMEMORY;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(lmd.shardMemory) + kAlign - 1) & ~uintptr_t{kAlign - 1};
    auto *shards = reinterpret_cast<LM_SHARD *>(at);
    for (uint32_t i = 0; i < LM_SHARDS; ++i) {
        LM_SHARD &s = shards[i];
        (void)pthread_mutex_init(&s.mutex, nullptr); // cannot fail without attributes on Linux
        if (b_btCreateOnTag("shard tables", tableCompare, 32, 0, nullptr, db->tag, &s.tables) != sOKAY) {
            (void)pthread_mutex_destroy(&s.mutex);
            for (uint32_t j = 0; j < i; ++j) {
                b_btDestroy(shards[j].tables);
                (void)pthread_mutex_destroy(&shards[j].mutex);
            }
            PSP_FREE_MEM(lmd.shardMemory, db->tag);
            lmd.shardMemory = nullptr;
            return eNOMEMORY;
        }
    }
    lmd.shards = shards;
    return sOKAY;
}

uint32_t lm_locksGranted(DB_REC *db) {
    kiv::tfs::LmLock lm(db);
    uint32_t n = db->lmData.locksGranted;
    if (db->lmData.shards != nullptr)
        for (uint32_t i = 0; i < LM_SHARDS; ++i) n += db->lmData.shards[i].granted;
    return n;
}

KIV_RETCODE lm_initHandle(USER_DB_XSEC *udb) {
    USER_LOCK_DATA &ld = udb->lockData;
    ld.lmUserEvent = psp_syncCreate(PSP_SYNC_EVENT);
    KIV_RETCODE rc = ld.lmUserEvent == PSP_SEM_INVALID ? eNOMEMORY : sOKAY;
    // Both containers are read and changed only under the database's lmSem:
    // they need no mutex of their own (the grant and wake passes look at
    // every handle's, several times a call).
    if (rc == sOKAY) rc = B_BT_CREATE("lock info", lockTableCompare, 32, 0, nullptr, &ld.pendingLocks);
    if (rc != sOKAY) lm_freeHandle(udb);
    return rc;
}

void lm_freeHandle(USER_DB_XSEC *udb) {
    USER_LOCK_DATA &ld = udb->lockData;
    // Every lock call of the handle has ended: none of its requests is left.
    KIV_ASSERT(ld.pendingLocks == nullptr || b_btCount(ld.pendingLocks) == 0);
    KIV_ASSERT(ld.grantedLocks == nullptr);
    if (ld.lmUserEvent != nullptr && ld.lmUserEvent != PSP_SEM_INVALID) psp_syncDelete(ld.lmUserEvent);
    b_btDestroy(ld.pendingLocks);
    ld.lmUserEvent = PSP_SEM_INVALID;
    ld.pendingLocks = nullptr;
    ld.grantedLocks = nullptr;
}

void lm_destroyTables(DB_REC *db) {
    KIV_LM_DATA &lmd = db->lmData;
    while (LOCK_REC *l = lmd.spareLocks) {
        lmd.spareLocks = l->next;
        deleteLockRec(db, l);
    }
    lmd.spareCount = 0;
    if (lmd.shards != nullptr) {
        for (uint32_t i = 0; i < LM_SHARDS; ++i) {
            LM_SHARD &s = lmd.shards[i];
            while (LOCK_REC *l = s.spareLocks) {
                s.spareLocks = l->next;
                deleteLockRec(db, l);
            }
            b_btDestroy(s.tables); // its tables are btTables' too
            (void)pthread_mutex_destroy(&s.mutex);
        }
        PSP_FREE_MEM(lmd.shardMemory, db->tag);
        lmd.shards = nullptr;
        lmd.shardMemory = nullptr;
    }
    B_BT tables = lmd.btTables;
    if (tables == nullptr) return;
    while (auto *t = static_cast<TABLE_REC *>(b_btDeleteFirst(tables))) {
        KIV_ASSERT(t->lent == nullptr); // no lock call runs
        while (void *req = b_llDeleteHead(t->lockRequestQueue)) deleteLockRec(db, static_cast<LOCK_REC *>(req));
        while (void *lock = b_btDeleteFirst(t->btLocksActive)) deleteLockRec(db, static_cast<LOCK_REC *>(lock));
        b_llDestroy(t->lockRequestQueue);
        b_btDestroy(t->btLocksActive);
        PSP_FREE_MEM(t, db->tag);
    }
    b_btDestroy(tables);
    db->lmData.btTables = nullptr;
}

} // extern "C"
