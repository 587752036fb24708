/*
 * db_lock_order.h - the order in which the file server takes its mutexes,
 * and the guard that takes them in that order.
 *
 * Lock order: the server's global mutex, then one mutex of a database
 * record (its sem or the lock manager's lmSem, never both at once), then the
 * database object's mutex. A thread takes a mutex only when it holds none of
 * the same or a later rank (the global mutex is re-entrant and may be taken
 * again), and a user waiting for a lock holds none of them. Builds with
 * assertions keep the ranks each thread holds and check every acquisition;
 * release builds keep nothing.
 *
 * C++ only.
 */
#ifndef KIV_TFS_DB_LOCK_ORDER_H
#define KIV_TFS_DB_LOCK_ORDER_H

#include "system/kiv_assert.h"
#include "psp.h"

namespace kiv::tfs {

enum class LockRank : unsigned {
    Global = 0,   // DB_TFST.global_sem
    Database = 1, // DB_REC.sem or DB_REC.lmData.lmSem
    Object = 2    // DBO.sem
};

namespace lockorder {

#if KIV_ASSERTIONS_ON
// Per thread: how many times each rank is held.
inline thread_local unsigned tlsHeld[3] = {0, 0, 0};
#endif

// Records that the calling thread took a mutex of rank r; asserts the order.
inline void noteAcquire(LockRank r) {
#if KIV_ASSERTIONS_ON
    const auto i = static_cast<unsigned>(r);
    for (unsigned later = i + 1; later < 3; ++later) KIV_ASSERT_MSG(tlsHeld[later] == 0, "rank %u under %u", i, later);
    // Only the global mutex is re-entrant; two database mutexes at once
    // (sem and lmSem, or those of two databases) break the order.
    KIV_ASSERT_MSG(r == LockRank::Global || tlsHeld[i] == 0, "rank %u taken twice", i);
    ++tlsHeld[i];
#else
    (void)r;
#endif
}

inline void noteRelease(LockRank r) {
#if KIV_ASSERTIONS_ON
    const auto i = static_cast<unsigned>(r);
    KIV_ASSERT(tlsHeld[i] > 0);
    --tlsHeld[i];
#else
    (void)r;
#endif
}

// True when the calling thread holds none of the ordered mutexes (a user
// about to wait for a lock); always true in builds without assertions.
inline bool holdsNone() {
#if KIV_ASSERTIONS_ON
    return tlsHeld[0] == 0 && tlsHeld[1] == 0 && tlsHeld[2] == 0;
#else
    return true;
#endif
}

// True when the calling thread holds a mutex of rank r (always true in
// builds without assertions, so that it only serves KIV_ASSERT).
inline bool holds(LockRank r) {
#if KIV_ASSERTIONS_ON
    return tlsHeld[static_cast<unsigned>(r)] > 0;
#else
    (void)r;
    return true;
#endif
}

} // namespace lockorder

// Holds sem (a platform mutex) for the guard's scope, checking the order.
// An invalid mutex (a database opened exclusively has none) is not taken,
// and counts as not held. A mutex that cannot be taken leaves status() with
// the reason; unlock() and lock() let a waiter leave and take it again.
class OrderedLock {
  public:
    OrderedLock(PSP_SEM sem, LockRank rank) : sem_(sem), rank_(rank) { lock(); }
    ~OrderedLock() { unlock(); }
    OrderedLock(const OrderedLock &) = delete;
    OrderedLock &operator=(const OrderedLock &) = delete;

    // sOKAY once held (or when there is no mutex to take).
    KIV_RETCODE status() const { return status_; }

    void lock() {
        KIV_ASSERT(!held_);
        if (sem_ == PSP_SEM_INVALID) return;
        lockorder::noteAcquire(rank_);
        status_ = psp_syncEnterExcl(sem_);
        if (status_ != sOKAY) {
            lockorder::noteRelease(rank_);
            return;
        }
        held_ = true;
    }
    void unlock() {
        if (!held_) return;
        held_ = false;
        psp_syncExitExcl(sem_);
        lockorder::noteRelease(rank_);
    }

  private:
    PSP_SEM sem_;
    LockRank rank_;
    bool held_ = false;
    KIV_RETCODE status_ = sOKAY;
};

} // namespace kiv::tfs

#endif /* KIV_TFS_DB_LOCK_ORDER_H */
