/*
 * psp_lock.h - the one scoped-lock guard of the project, and the lock-order
 * checker behind it.
 *
 * ScopedLock<Kind> holds a mutex for a scope. Kind says how a mutex of that
 * kind is taken and given back: SemMutex for the platform's re-entrant
 * semaphore mutexes (PSP_SEM), PthreadMutex and StdMutex for plain process
 * mutexes, RobustMutex for the robust process-shared mutexes that live in
 * shared memory. A guard can be released and taken again within its scope;
 * a mutex it cannot take leaves the reason in status() and counts as not
 * held; an absent mutex (PSP_SEM_INVALID, nullptr) is not taken at all.
 *
 * Every guard names the rank of its mutex. Ranks are ordered: a thread takes
 * mutexes in increasing rank, so it never takes one whose rank is lower than
 * or equal to the rank of one it already holds, except the same re-entrant
 * mutex again where its rank allows that. Builds with assertions keep the
 * mutexes each thread holds and assert that order at every take (mutexes
 * of a rank ordered by address may be held together, taken in increasing
 * address order); release
 * builds keep nothing. Files that take more than one lock name their order
 * in a comment at the top.
 *
 * The order follows the libraries: a library's mutexes come before those of
 * the libraries it calls (the file server, then the handle registry, HTTP,
 * the transport, the base library and last platform support, whose memory
 * mutexes are the innermost of all).
 *
 * C++ only.
 */
#ifndef KIV_PSP_LOCK_H
#define KIV_PSP_LOCK_H

#include <pthread.h>

#include <cerrno>
#include <mutex>

#include "psp/psp.h"
#include "psp/kiv_assert.h"

namespace kiv::psp {

// Outermost first. A comment names the mutex; "one at a time" ranks refuse
// a second mutex of the same rank even when it is the same re-entrant one.
enum class LockRank : uint8_t {
    JniTfs,        // the JNI bridge's count of users of its shared file server
    TfsServer,     // the file server's global mutex (re-entrant)
    TfsDatabase,   // a database record's sem or its lock manager's lmSem: one at a time
    TfsLockShard,  // a shard of a database's lock tables: several only in address order
    TfsObject,     // a database object's sem: one at a time
    TfsIdIndex,    // a database's id index (its last transaction id, its entries)
    TfsPackSync,   // a pack layer's group sync: held while one sync of its file runs
    SqlRegistry,   // the registry of live SQL connection and statement handles
    TxRegistry,    // the registry of live login and database handles
    HttpServer,    // an HTTP server's sem (logins, listeners, settings)
    HttpThreads,   // an HTTP server's thread lists
    Heartbeat,     // the heartbeat's context
    ShmGlobal,     // the shared-memory transport's record lists
    ShmDirection,  // one direction of a shared segment (robust, process-shared)
    DocrootTable,  // the document-root lock table
    QueueReader,   // a message queue's reader mutex (mtSem)
    QueueExcl,     // a message queue's list mutex (exclSem)
    SchemaBuild,   // the schema reader's lazy build
    PageCache,     // a page cache's mutex
    Container,     // a base container's mutex (B_BT, B_LL, B_MAP, B_UINTMAP, R-tree); runs callbacks
    Stack,         // a base stack's mutex
    PspRandom,     // the random generator
    PspLog,        // a log or output stream stack
    PspFile,       // a platform file's lock mutex
    PspTmpFile,    // the temporary directory's name
    PspModule,     // the modules the library search did not find
    PspGlobals,    // psp_globalGet's table of named globals; runs callbacks
    PspPool,       // a memory pool
    PspSemTable,   // the semaphore table (allocates from the global tag)
    PspTag,        // a memory tag
    PspTagTable,   // the list of memory tags
    PspStaticTag,  // the tag of the tag records themselves
    PspLargeBlock, // the large-block area and memory statistics
    PspEvent       // an event's own mutex (its flag), held by nothing that takes another
};

// Whether a thread may take a mutex of this rank again while it holds it
// (only where the mutex itself is re-entrant).
constexpr bool rankReentrant(LockRank rank) { return rank != LockRank::TfsDatabase && rank != LockRank::TfsObject; }

// Whether a thread may hold several mutexes of this rank, taking them in
// increasing address order (a lock manager's shards, all taken at once).
constexpr bool rankOrderedByAddress(LockRank rank) { return rank == LockRank::TfsLockShard; }

// Whether callers' code runs under mutexes of this rank: a container calls
// its caller's iteration and comparison functions while it holds its mutex,
// and psp_globalGet a global's create function, and those may use other
// containers or take any lock. The checker orders the take of such a mutex
// against the mutexes already held, but not the takes made under it.
constexpr bool rankRunsCallbacks(LockRank rank) { return rank == LockRank::Container || rank == LockRank::PspGlobals; }

#if KIV_ASSERTIONS_ON
// The checker (lock_order.cpp). Acquire asserts the order and records the
// mutex for the calling thread; release forgets it.
KIV_EXPORT void lockOrderAcquire(LockRank rank, const void *mutex, bool reentrant);
KIV_EXPORT void lockOrderRelease(LockRank rank, const void *mutex);
// Whether the calling thread holds `mutex` (any mutex of the rank when
// nullptr); whether it holds none at all.
KIV_EXPORT bool lockOrderHolds(LockRank rank, const void *mutex = nullptr);
KIV_EXPORT bool lockOrderHoldsNone();
#else
inline void lockOrderAcquire(LockRank, const void *, bool) {}
inline void lockOrderRelease(LockRank, const void *) {}
// Always true without assertions, so that they only serve KIV_ASSERT.
inline bool lockOrderHolds(LockRank, const void * = nullptr) { return true; }
inline bool lockOrderHoldsNone() { return true; }
#endif

// A re-entrant platform mutex; taking it cannot fail today, but its result
// is kept.
struct SemMutex {
    using Handle = PSP_SEM;
    static constexpr bool kReentrant = true;
    static bool present(Handle m) { return m != PSP_SEM_INVALID && m != nullptr; }
    static KIV_RETCODE take(Handle m) { return psp_syncEnterExcl(m); }
    static void give(Handle m) { psp_syncExitExcl(m); }
};

// A plain pthread mutex.
struct PthreadMutex {
    using Handle = pthread_mutex_t *;
    static constexpr bool kReentrant = false;
    static bool present(Handle m) { return m != nullptr; }
    static KIV_RETCODE take(Handle m) { return pthread_mutex_lock(m) == 0 ? sOKAY : ePSP_FAILURE; }
    static void give(Handle m) { (void)pthread_mutex_unlock(m); }
};

// A std::mutex.
struct StdMutex {
    using Handle = std::mutex *;
    static constexpr bool kReentrant = false;
    static bool present(Handle m) { return m != nullptr; }
    static KIV_RETCODE take(Handle m) {
        m->lock();
        return sOKAY;
    }
    static void give(Handle m) { m->unlock(); }
};

// A robust process-shared mutex in shared memory. A holder that died leaves
// it to the taker as EOWNERDEAD: the mutex is made consistent and released
// again, and the take fails, since what it guards may be half written. The
// other process may also have written anything into the mutex (an owner
// that never lets go, a kind that makes no sense), so a take waits at most
// robustLockWaitMs and then fails (sTIMEOUT) rather than hang.
KIV_EXPORT KIV_RETCODE robustMutexTake(pthread_mutex_t *m);
// The bound of a robust take (kRobustLockWaitMs unless a test sets another);
// the setter returns the previous one.
constexpr uint32_t kRobustLockWaitMs = 10000;
uint32_t robustLockWaitMs();
uint32_t setRobustLockWaitMs(uint32_t ms);

struct RobustMutex {
    using Handle = pthread_mutex_t *;
    static constexpr bool kReentrant = false;
    static bool present(Handle m) { return m != nullptr; }
    static KIV_RETCODE take(Handle m) { return robustMutexTake(m); }
    static void give(Handle m) { (void)pthread_mutex_unlock(m); }
};

// Tag for a guard that starts without the mutex.
struct DeferLock {};
inline constexpr DeferLock kDeferLock{};

template <class Kind>
class ScopedLock {
  public:
    using Handle = typename Kind::Handle;

    ScopedLock(Handle mutex, LockRank rank) : mutex_(mutex), rank_(rank) { (void)take(); }
    ScopedLock(Handle mutex, LockRank rank, DeferLock) : mutex_(mutex), rank_(rank) {}
    ~ScopedLock() { release(); }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

    // Takes the mutex (again); sOKAY once held or when there is none.
    KIV_RETCODE take() {
        KIV_ASSERT(!held_);
        status_ = sOKAY;
        if (!Kind::present(mutex_)) return status_;
        lockOrderAcquire(rank_, mutex_, Kind::kReentrant && rankReentrant(rank_));
        status_ = Kind::take(mutex_);
        if (status_ != sOKAY) {
            lockOrderRelease(rank_, mutex_);
            return status_;
        }
        held_ = true;
        return status_;
    }

    // Gives the mutex back early; the destructor then leaves it alone.
    void release() {
        if (!held_) return;
        held_ = false;
        Kind::give(mutex_);
        lockOrderRelease(rank_, mutex_);
    }

    // The mutex was lost without the guard (a condition wait on a robust
    // mutex whose state cannot be recovered returns without it): stop
    // counting it as held, without giving it back.
    void forget() {
        if (!held_) return;
        held_ = false;
        lockOrderRelease(rank_, mutex_);
    }

    bool held() const { return held_; }
    // The result of the last take: sOKAY, or why the mutex was not taken.
    KIV_RETCODE status() const { return status_; }

  private:
    Handle mutex_;
    LockRank rank_;
    bool held_ = false;
    KIV_RETCODE status_ = sOKAY;
};

using SemLock = ScopedLock<SemMutex>;

} // namespace kiv::psp

#endif /* KIV_PSP_LOCK_H */
