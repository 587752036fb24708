/*
 * lock_internal.h - the pieces of the table lock manager that its lock, free
 * and close paths share: the orders of its trees, the table records, the
 * grant and wake passes, and the release of single locks.
 *
 * Everything here runs under LmLock: the database's lmSem and every shard
 * mutex, which together guard every table record, queue and granted-lock
 * tree, the waiting and granted requests of every user's handle on the
 * database, and the counters; the shard-only paths (lock_fast.cpp) hold
 * one shard's mutex. Lock order: lmSem, then the shard mutexes in address
 * order, then the containers' own mutexes (userList, the drawer stamps),
 * which are leaves. A caller that waits for its event holds none of them.
 *
 * A lock a user holds is one LOCK_REC in its table's btLocksActive. A
 * request granted while its user already holds a lock on the table is not
 * added there: the held record stays (and takes the request's type when the
 * request upgrades or downgrades it), and the request itself is dropped
 * when its call ends.
 *
 * C++ only.
 */
#ifndef KIV_TFS_LOCK_INTERNAL_H
#define KIV_TFS_LOCK_INTERNAL_H

#include <array>
#include <chrono>
#include <utility>

#include "psp/kiv_assert.h"
#include "tfs/embed/lock/lock_manager.h"
#include "psp/psp_lock.h"

/* The orders of the lock manager's trees: tables by id, granted locks by
 * user, a user's waiting requests by their table's id. */
KIV_COMPARE tableCompare(const void *a, const void *b, void *ctx);
KIV_COMPARE lockUserCompare(const void *a, const void *b, void *ctx);

/* The table record of tableId in db, made (with its queue and granted-lock
 * tree, in db's tag) when there is none. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE findTable(DB_REC *db, KIV_TABLE_ID tableId, TABLE_REC **pTableRec);
/* A zero-filled lock record for db (a spare one when there is one, else
 * from its tag; NULL when out of memory), and its release: kept as a spare
 * up to a limit, else freed. Under LmLock; lmNewShardLock and
 * lmFreeShardLock do the same with a shard's spares, under its mutex. */
LOCK_REC *lmNewLock(DB_REC *db);
void lmFreeLock(DB_REC *db, LOCK_REC *lock);
/* Frees a lock record without keeping it as a spare. */
void lmDropLock(DB_REC *db, LOCK_REC *lock);
LOCK_REC *lmNewShardLock(DB_REC *db, LM_SHARD *shard);
void lmFreeShardLock(DB_REC *db, LM_SHARD *shard, LOCK_REC *lock);
/* The table record of tableId in its shard, NULL when there is none yet;
 * under the shard's mutex (or LmLock). */
TABLE_REC *lmShardTable(LM_SHARD *shard, KIV_TABLE_ID tableId);
/* Grants lockReq: it joins its table's granted locks unless its user holds
 * one there already, leaves its handle's waiting requests and goes to the
 * head of the handle's grantedLocks. With removeFromTableQueue it must head its
 * table's queue and is taken off it (else eSYS_ERROR, nothing changed).
 * eNOMEMORY leaves everything as it was. */
KIV_NODISCARD KIV_RETCODE grantLock(KIV_BOOL_T removeFromTableQueue, LOCK_REC *lockReq);
/* B_LL_ITERATE over a database's userList (ptr a USER_DB_XSEC, ctx an
 * LmPass): the grant pass for that user, and the wake. */
KIV_RETCODE lockAllFcn(void *ptr, void *ctx);
KIV_RETCODE lockReplyFcn(void *ptr, void *ctx);
/* Takes lock's user's granted lock off lock's table and frees it, and lock
 * too when that is another record. */
void releaseLock(DB_REC *db, LOCK_REC *lock);
/* Takes the granted lock of lockReq's user off lockReq's table and frees it
 * (not lockReq); none held: nothing. */
void removeLock(DB_REC *db, const LOCK_REC *lockReq);
/* Releases user's granted lock on table when there is one. */
void freeLock(DB_REC *db, USER_REC *user, TABLE_REC *table);
/* After a lock left t: when t has a grant lent and no lock is left, the
 * grant is t's again, and its waiter is signalled once the grant is too old
 * to be lent (LM_LEND_NS). Under t's shard mutex or LmLock. */
void lmGiveBack(TABLE_REC *t);
/* The borrower of t downgrades its write: the lent grant cannot come back
 * beside the read, so its call waits again, with a new request at the tail
 * of t's queue. Nothing lent: nothing. eNOMEMORY leaves everything as it
 * was. Under LmLock. */
KIV_NODISCARD KIV_RETCODE lmRequeueLent(DB_REC *db, TABLE_REC *t);

/* The shard-only paths (lock_fast.cpp), under the mutexes of the shards
 * they touch. A lock call: true when all its requests are granted (the
 * user's locks are on the tables), false when it needs the full path
 * (nothing changed). A free of one table: true when done (the user's lock,
 * if any, is gone and nobody waits for the table), false when it needs the
 * full path (nothing changed). */
bool lmFastLock(DB_REC *db, USER_DB_XSEC *x, uint32_t n, const KIV_LOCK_REQ *reqs);
bool lmFastFree(DB_REC *db, USER_REC *user, KIV_TABLE_ID tableId);

namespace kiv::tfs {

// The steady clock in nanoseconds: the age of a lendable grant.
inline int64_t lmClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the grant of x's running call is lent out (TABLE_REC.lent): only
// a one-table call's grant is lent, so it is the call's only one.
inline bool lmLentOut(const USER_DB_XSEC *x) {
    const LOCK_REC *g = x->lockData.grantedLocks;
    return g != nullptr && g->table->lent == g;
}

// The shard of tableId in db, and a guard of its mutex.
inline LM_SHARD &lmShardOf(DB_REC *db, KIV_TABLE_ID tableId) {
    KIV_ASSERT(db->lmData.shards != nullptr);
    return db->lmData.shards[tableId & (LM_SHARDS - 1)];
}
using ShardLock = kiv::psp::ScopedLock<kiv::psp::PthreadMutex>;

// Asserts, in builds with assertions, the invariants of db's lock tables
// under LmLock: every table in its shard's tree and no other, no write
// beside another lock, every queued request waiting in its handle's
// requests (an upgrade only at a queue's head), and the waiting requests
// counted in lmData.waiting are exactly the queued ones. Run at every
// release of LmLock.
void lmCheckTables(DB_REC *db);

// Holds the mutexes of a set of db's shards (bit i of mask: shard i) for
// its scope, taken in index order, which is address order: any number of
// threads may hold sets at once without waiting for each other in a ring.
class ShardSet {
  public:
    ShardSet(DB_REC *db, uint32_t mask)
        : locks_(shardLocks(db->lmData.shards, mask, std::make_index_sequence<LM_SHARDS>{})) {
        take();
    }
    ~ShardSet() { release(); }
    ShardSet(const ShardSet &) = delete;
    ShardSet &operator=(const ShardSet &) = delete;
    // Takes them all (again); blocks until held.
    void take() {
        for (ShardLock &s : locks_) (void)s.take();
    }
    void release() {
        for (size_t i = locks_.size(); i-- > 0;) locks_[i].release();
    }

  private:
    template <size_t... I>
    static std::array<ShardLock, LM_SHARDS> shardLocks(LM_SHARD *shards, uint32_t mask, std::index_sequence<I...>) {
        return {{ShardLock(shards != nullptr && (mask >> I & 1u) != 0 ? &shards[I].mutex : nullptr,
                           kiv::psp::LockRank::TfsLockShard, kiv::psp::kDeferLock)...}};
    }

    std::array<ShardLock, LM_SHARDS> locks_;
};

// Holds a database's lmSem and then every shard mutex of its lock tables
// for its scope, in the server's lock order (after the global mutex, never
// with the database's sem). release() and take() leave and retake them all.
class LmLock {
  public:
    static constexpr uint32_t kAllShards = (1u << LM_SHARDS) - 1;
    explicit LmLock(DB_REC *db)
        : db_(db), sem_(db->lmData.lmSem, kiv::psp::LockRank::TfsDatabase), shards_(db, kAllShards) {}
    ~LmLock() { release(); }
    LmLock(const LmLock &) = delete;
    LmLock &operator=(const LmLock &) = delete;
    // Takes them all again; blocks until held.
    void take() {
        (void)sem_.take();
        shards_.take();
    }
    void release() {
        if (KIV_ASSERTIONS_ON && sem_.held()) lmCheckTables(db_);
        shards_.release();
        sem_.release();
    }

  private:
    DB_REC *db_;
    kiv::psp::SemLock sem_; // declared first: taken before the shards
    ShardSet shards_;
};

// Whether the calling thread holds LmLock on db (always true in builds
// without assertions).
inline bool lmHeld(DB_REC *db) {
    return kiv::psp::lockOrderHolds(kiv::psp::LockRank::TfsDatabase, db->lmData.lmSem) &&
           (db->lmData.shards == nullptr ||
            kiv::psp::lockOrderHolds(kiv::psp::LockRank::TfsLockShard, &db->lmData.shards[LM_SHARDS - 1].mutex));
}

// Both passes over every user of db, under its lmSem: grant passes until one
// grants nothing more (a grant of one user's request can let a user the
// sweep has passed go on), then the wake. lmGrantAll is true when it
// granted a request of a handle other than caller (NULL: none is the
// caller): only then has the wake a handle to resume, since every grant to
// a waiting handle is made by a grant pass. The sweeps are skipped when no
// request waits, and look at caller's handle alone when every waiting
// request is its own (lmData.waiting counts them).
bool lmGrantAll(DB_REC *db, USER_DB_XSEC *caller);
void lmWakeAll(DB_REC *db);

// The wait of a lock call in milliseconds for a lock time-out in seconds:
// all ones waits without limit (PSP_WAIT_FOREVER), any other count is
// clamped below that, so that it cannot wrap around.
uint32_t lmWaitMillis(uint32_t seconds);

} // namespace kiv::tfs

#endif /* KIV_TFS_LOCK_INTERNAL_H */
