/*
 * lock_calls.cpp - the lock manager's operations: lock a set of tables (all
 * or none, waiting up to the user's lock time-out), free them, and read a
 * drawer's timestamp.
 *
 * A call that can be served under its tables' shard mutexes alone is
 * (lock_fast.cpp); every other takes LmLock (lmSem and every shard
 * mutex). Lock order: lmSem, the shard mutexes in address order, then
 * container mutexes only. A caller that waits for its locks leaves LmLock
 * first and waits on its handle's event; it keeps the pins of its login and
 * database handle (live_db.h), which hold up no other user. Its event is
 * reset under LmLock after the grant pass and before the wake when the call
 * is to wait, and stays signalled until the next reset, so a grant made
 * between leaving LmLock and starting the wait is not missed.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include "psp/psp_lock.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/lock/lock_internal.h"
#include "tfs/embed/txt_ops.h"
#include "psp/tag_new.h"

namespace {

using kiv::tfs::LmLock;

// The timestamp of drawer (dbo_drawer_stamp).
KIV_RETCODE drawerTimestamp(DB_REC *db, KIV_DRAWER drawer, uint64_t *timestamp) {
    return dbo_drawer_stamp(db, drawer, timestamp);
}

// The request array of a call: on the stack for a few tables, else in the
// database's tag; freed with the guard. Its entries start NULL.
class RequestArray {
  public:
    RequestArray(DB_REC *db, uint32_t n)
        : tag_(db->tag), ptr_(n <= local_.size() ? local_.data() : kiv::tagNewArray<LOCK_REC *>(tag_, n)) {}
    ~RequestArray() {
        if (ptr_ != local_.data() && ptr_ != nullptr) PSP_FREE_MEM(ptr_, tag_);
    }
    RequestArray(const RequestArray &) = delete;
    RequestArray &operator=(const RequestArray &) = delete;
    LOCK_REC **get() const { return ptr_; }

  private:
    PSP_MEMTAG tag_;
    std::array<LOCK_REC *, 8> local_{};
    LOCK_REC **ptr_;
};

// Frees the requests of a call that none of the lock manager's lists holds
// (entries may be NULL). A call that fails keeps no spare records: the
// next call may take the shard-only path, which has spares of its own.
void freeRequests(DB_REC *db, uint32_t n, LOCK_REC **locks) {
    for (uint32_t i = 0; i < n; ++i)
        if (locks[i] != nullptr) lmDropLock(db, locks[i]);
}

// The requests of one call, each zero-filled, into locks.
KIV_RETCODE makeRequests(DB_REC *db, uint32_t n, LOCK_REC **locks) {
    for (uint32_t i = 0; i < n; ++i) {
        locks[i] = lmNewLock(db);
        if (locks[i] == nullptr) {
            freeRequests(db, n, locks);
            return eNOMEMORY;
        }
    }
    return sOKAY;
}

// The newest of the handle's granted requests, taken off its list; NULL
// when there is none.
LOCK_REC *takeGranted(USER_DB_XSEC *x) {
    LOCK_REC *g = x->lockData.grantedLocks;
    if (g != nullptr) {
        x->lockData.grantedLocks = g->next;
        g->next = nullptr;
    }
    return g;
}

// Ends the part of a call that granted its requests: each granted request
// that joined its table's granted locks stays there as the user's lock (and
// is lent no more); one that found the user's lock already held is dropped.
// The count granted.
uint32_t keepGranted(DB_REC *db, USER_DB_XSEC *x) {
    KIV_ASSERT(!kiv::tfs::lmLentOut(x));
    uint32_t n = 0;
    while (LOCK_REC *g = takeGranted(x)) {
        if (b_btFind(g->table->btLocksActive, g) != g)
            lmFreeLock(db, g);
        else
            g->lendable = KIV_FALSE;
        ++n;
    }
    return n;
}

// Takes back what a failed call got: an upgrade or a downgrade granted
// leaves the user's lock a read lock; every other request granted is
// released unless it found the user's lock already held (that lock stays);
// every waiting request of the call leaves its queue and the user's waiting
// requests. The count of requests undone. The records go. The handle's
// waiting requests are all the call's (a handle runs one call at a time),
// and may be records the call did not make (lmRequeueLent).
uint32_t undoCall(DB_REC *db, USER_DB_XSEC *x) {
    uint32_t undone = 0;
    // Waiting requests first: the records granted may be freed below.
    while (auto *l = static_cast<LOCK_REC *>(b_btDeleteFirst(x->lockData.pendingLocks))) {
        --db->lmData.waiting;
        (void)b_llRemove(l->table->lockRequestQueue, l); // absent when queueing failed
        lmDropLock(db, l);
        ++undone;
    }
    while (LOCK_REC *g = takeGranted(x)) {
        if (g->table->lent == g) {
            // Lent and not back yet: the borrower keeps the table.
            g->table->lent = nullptr;
            lmDropLock(db, g);
            ++undone;
            continue;
        }
        auto *held = static_cast<LOCK_REC *>(b_btFind(g->table->btLocksActive, g));
        KIV_ASSERT(held != nullptr);
        if (g->modifier != KIV_LOCK_NONE) {
            held->type = KIV_LOCK_TYPE_READ;
            if (held != g) lmDropLock(db, g);
        } else if (held == g) {
            (void)b_btDelete(g->table->btLocksActive, g);
            lmDropLock(db, g);
        } else {
            lmDropLock(db, g);
        }
        ++undone;
    }
    return undone;
}

// The first half of a lock call: each request set up against the locks its
// user holds (an upgrade, a downgrade or neither), then all of them made the
// handle's waiting requests at once. A failure leaves nothing queued.
KIV_RETCODE prepareRequests(DB_REC *db, USER_DB_XSEC *x, uint32_t n, const KIV_LOCK_REQ *reqs, LOCK_REC **locks) {
    for (uint32_t i = 0; i < n; ++i) {
        LOCK_REC *l = locks[i];
        l->user = x->user;
        l->handle = x;
        l->type = reqs[i].type;
        KIV_TRY(findTable(db, reqs[i].tableId, &l->table));
        const auto *held = static_cast<const LOCK_REC *>(b_btFind(l->table->btLocksActive, l));
        if (held == nullptr) {
            l->lendable = n == 1 ? KIV_TRUE : KIV_FALSE;
            continue;
        }
        if (held->type == KIV_LOCK_TYPE_READ && l->type != KIV_LOCK_TYPE_READ) {
            // Two upgrades waiting on one table would wait for each other.
            const auto *head = static_cast<const LOCK_REC *>(b_llGetHead(l->table->lockRequestQueue));
            if (head != nullptr && head->modifier == KIV_LOCK_UPGRADE) return eUNAVAIL;
            l->modifier = KIV_LOCK_UPGRADE;
        } else if (held->type == KIV_LOCK_TYPE_WRITE && l->type == KIV_LOCK_TYPE_READ) {
            l->modifier = KIV_LOCK_DOWNGRADE;
        }
    }
    KIV_TRY(b_btAddMultiple(x->lockData.pendingLocks, n, reinterpret_cast<void *const *>(locks)));
    db->lmData.waiting += n;
    return sOKAY;
}

// A call refused while queueing takes nothing: the downgrades it made are
// writes again (and their requests are dropped like any other).
void revertDowngrades(USER_DB_XSEC *x) {
    for (LOCK_REC *g = x->lockData.grantedLocks; g != nullptr; g = g->next) {
        if (g->modifier != KIV_LOCK_DOWNGRADE) continue;
        static_cast<LOCK_REC *>(b_btFind(g->table->btLocksActive, g))->type = KIV_LOCK_TYPE_WRITE;
        g->modifier = KIV_LOCK_NONE;
    }
}

// Whether the grant pass would grant at once the request of a single-table
// call that neither upgrades nor downgrades, on a table whose queue is
// empty: it would head the queue, and nothing it waits for is held (the
// rule of the pass for such a request: no lock or a freed one held, a read
// among reads, or the user's own write). No other request then waits for
// that table, so no other grant of the pass depends on it.
bool grantableAtOnce(const LOCK_REC *l) {
    if (b_llGetHead(l->table->lockRequestQueue) != nullptr) return false;
    const auto *first = static_cast<const LOCK_REC *>(b_btFirst(l->table->btLocksActive));
    if (first == nullptr || first->type == KIV_LOCK_TYPE_FREE) return true;
    if (first->type == KIV_LOCK_TYPE_READ) return l->type == KIV_LOCK_TYPE_READ;
    return first->type == KIV_LOCK_TYPE_WRITE && first->user == l->user;
}

// Queueing: upgrades go to the head of their queue, downgrades are granted at
// once, the rest go to the tail; the request of a single-table call that the
// grant pass would grant at once is granted without joining the queue.
KIV_RETCODE queueRequests(DB_REC *db, uint32_t n, LOCK_REC **locks) {
    for (uint32_t i = 0; i < n; ++i) {
        LOCK_REC *l = locks[i];
        if (n == 1 && l->modifier == KIV_LOCK_NONE && grantableAtOnce(l)) {
            KIV_TRY(grantLock(KIV_FALSE, l));
        } else if (l->modifier == KIV_LOCK_UPGRADE) {
            KIV_TRY(b_llAddHead(l->table->lockRequestQueue, l));
        } else if (l->modifier == KIV_LOCK_DOWNGRADE) {
            KIV_TRY(grantLock(KIV_FALSE, l));
            KIV_TRY(lmRequeueLent(db, l->table)); // a borrowed write goes back to its lender
            // The held write becomes the read; the request joins no queue.
            static_cast<LOCK_REC *>(b_btFind(l->table->btLocksActive, l))->type = KIV_LOCK_TYPE_READ;
        } else {
            KIV_TRY(b_llAddTail(l->table->lockRequestQueue, l));
        }
    }
    return sOKAY;
}

// Whether x's call waits still: for a request, or for its grant to come
// back from a borrower.
bool callWaits(const USER_DB_XSEC *x) { return b_btCount(x->lockData.pendingLocks) != 0 || kiv::tfs::lmLentOut(x); }

// Waits (LmLock left) until the caller's call waits no more (callWaits) or
// its time-out ran out. lm is held on entry and on return.
void waitForGrants(LmLock &lm, USER_DB_XSEC *x, uint32_t timeoutSeconds) {
    const uint32_t total = kiv::tfs::lmWaitMillis(timeoutSeconds);
    if (total == 0) return;
    const auto start = std::chrono::steady_clock::now();
    while (callWaits(x)) {
        uint32_t ms = PSP_WAIT_FOREVER;
        if (total != PSP_WAIT_FOREVER) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (spent >= total) return;
            ms = total - static_cast<uint32_t>(spent);
        }
        // A grant that may still be lent comes back unsignalled (lmGiveBack):
        // the wait ends when the grant is too old to be lent, and looks.
        bool slice = false;
        if (const LOCK_REC *g = x->lockData.grantedLocks; g != nullptr && kiv::tfs::lmLentOut(x)) {
            const int64_t left = g->grantedAt + LM_LEND_NS - kiv::tfs::lmClockNs();
            if (left > 0) {
                const auto lendMs = static_cast<uint32_t>((left + 999999) / 1000000);
                slice = lendMs < ms;
                if (slice) ms = lendMs;
            }
        }
        lm.release();
        KIV_ASSERT(kiv::psp::lockOrderHoldsNone()); // a waiting user holds no mutex
        const KIV_RETCODE rc = psp_syncWait(x->lockData.lmUserEvent, ms);
        lm.take();
        if (rc != sOKAY && !(slice && rc == sTIMEOUT)) return; // timed out (or the wait failed)
        // Signalled: every request is granted unless the signal was older;
        // a fresh reset makes the next wait sleep until a new one.
        psp_syncStart(x->lockData.lmUserEvent);
    }
}

// What a lock or free call checks first: the login and the handle, then
// the arrays; *none when the call names no table (nothing to do).
KIV_RETCODE checkCall(const kiv::tfs::LiveDb &live, uint32_t numTables, const void *tables, uint32_t numTimestamps,
                      const KIV_DRAWER_TIMESTAMP *timestamps, bool *none) {
    KIV_TRY(live.status());
    *none = numTables == 0;
    if (*none) return sOKAY;
    if (tables == nullptr || (numTimestamps != 0 && timestamps == nullptr)) return eINVNULLARG;
    return sOKAY;
}

KIV_RETCODE fillTimestamps(DB_REC *db, uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    for (uint32_t i = 0; i < numTimestamps; ++i)
        KIV_TRY(drawerTimestamp(db, timestamps[i].drawer, &timestamps[i].timestamp));
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

uint32_t lmWaitMillis(uint32_t seconds) {
    if (seconds == UINT32_MAX) return PSP_WAIT_FOREVER;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{seconds} * 1000u, PSP_WAIT_FOREVER - 1u));
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE txt_dbLockTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *reqs,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    const kiv::tfs::LiveDb live(userID, dbID);
    bool none = false;
    KIV_TRY(checkCall(live, numTables, reqs, numTimestamps, timestamps, &none));
    if (none) return sOKAY;
    DB_REC *db = live.db();
    USER_DB_XSEC *x = live.udb();
    KIV_ASSERT(!kiv::psp::lockOrderHolds(kiv::psp::LockRank::TfsDatabase));
    if (lmFastLock(db, x, numTables, reqs)) return fillTimestamps(db, numTimestamps, timestamps);

    LmLock lm(db);
    // Only reads and writes are ever granted: a request of another type
    // would wait until its time-out, or for ever without one.
    for (uint32_t i = 0; i < numTables; ++i) {
        if (reqs[i].type != KIV_LOCK_TYPE_READ && reqs[i].type != KIV_LOCK_TYPE_WRITE) {
            db->lmData.locksRejected += numTables;
            return eINVARG;
        }
    }
    // The requests are made under lmSem: every user of the database
    // allocates in its tag.
    const RequestArray array(db, numTables);
    LOCK_REC **locks = array.get();
    if (locks == nullptr) return eNOMEMORY;
    KIV_TRY(makeRequests(db, numTables, locks));
    KIV_LM_DATA &lmd = db->lmData;
    if (const KIV_RETCODE rc = prepareRequests(db, x, numTables, reqs, locks); rc != sOKAY) {
        lmd.locksRejected += numTables;
        freeRequests(db, numTables, locks);
        return rc; // eDUPLICATE: a table named twice
    }
    if (const KIV_RETCODE rc = queueRequests(db, numTables, locks); rc != sOKAY) {
        lmd.locksRejected += numTables;
        revertDowngrades(x);
        (void)undoCall(db, x);
        if (kiv::tfs::lmGrantAll(db, x)) kiv::tfs::lmWakeAll(db);
        return rc;
    }

    const bool others = kiv::tfs::lmGrantAll(db, x);
    if (b_btCount(x->lockData.pendingLocks) != 0) psp_syncStart(x->lockData.lmUserEvent);
    if (others) kiv::tfs::lmWakeAll(db);
    if (b_btCount(x->lockData.pendingLocks) != 0) waitForGrants(lm, x, x->lockTimeout);

    KIV_RETCODE rc = sOKAY;
    if (!callWaits(x)) {
        const uint32_t granted = keepGranted(db, x);
        lmd.locksGranted += granted;
        rc = granted == 0 ? eSYS_ERROR : fillTimestamps(db, numTimestamps, timestamps);
    } else {
        lmd.locksTimedout += undoCall(db, x);
        if (kiv::tfs::lmGrantAll(db, x)) kiv::tfs::lmWakeAll(db);
        rc = eUNAVAIL;
    }
    return rc;
}

KIV_RETCODE txt_dbFreeTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tableIds,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    const kiv::tfs::LiveDb live(userID, dbID);
    bool none = false;
    KIV_TRY(checkCall(live, numTables, tableIds, numTimestamps, timestamps, &none));
    if (none) return sOKAY;
    DB_REC *db = live.db();
    // The stamps are read while the user still holds the tables: nobody
    // else can commit to their drawers until the locks go, so they are the
    // stamps of the state the user's own work left. Read after the release,
    // they could be those of another user's commit made in between, and the
    // caller, taking them for its own, would keep items that commit changed.
    // The drawer stamps map has a mutex of its own; a drawer no commit
    // changed reads as 1 (and is not entered: a commit enters its drawers
    // before it stamps them, and an entry made here could overwrite a stamp
    // that a commit made between the look-up and the entry). A failure
    // still frees the tables, and is the answer.
    const KIV_RETCODE stamped = fillTimestamps(db, numTimestamps, timestamps);
    // The tables nobody waits for are freed under their shard's mutex; the
    // rest, with the grant pass they need, under LmLock.
    uint32_t slow = 0;
    for (uint32_t i = 0; i < numTables; ++i)
        if (!lmFastFree(db, live.user(), tableIds[i])) ++slow;
    if (slow != 0) {
        LmLock lm(db);
        for (uint32_t i = 0; i < numTables; ++i) {
            // A table never locked has no record, and nothing to free.
            if (TABLE_REC *t = lmShardTable(&kiv::tfs::lmShardOf(db, tableIds[i]), tableIds[i]); t != nullptr)
                freeLock(db, live.user(), t);
        }
        if (kiv::tfs::lmGrantAll(db, nullptr)) kiv::tfs::lmWakeAll(db);
    }
    return stamped;
}

KIV_RETCODE txt_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *timestamp) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    if (timestamp == nullptr) return eINVNULLARG;
    return drawerTimestamp(live.db(), drawer, timestamp);
}

} // extern "C"
