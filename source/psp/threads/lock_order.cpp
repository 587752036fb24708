// lock_order.cpp - the lock-order checker behind ScopedLock (psp_lock.h),
// run by builds with assertions.
//
// Each thread keeps the mutexes it holds with their ranks: a short list,
// since a thread never holds more than a few. Taking a mutex asserts that
// every mutex held has a lower rank, or is the same mutex taken again where
// that is allowed; the list keeps a count for such re-takes.
#include "threads/psp_lock.h"

#if KIV_ASSERTIONS_ON

namespace kiv::psp {

namespace {

constexpr unsigned kMaxHeld = 32;

struct Held {
    const void *mutex;
    LockRank rank;
    unsigned count;
};

thread_local Held tlsHeld[kMaxHeld];
thread_local unsigned tlsCount = 0;

unsigned rankNumber(LockRank rank) { return static_cast<unsigned>(rank); }

} // namespace

void lockOrderAcquire(LockRank rank, const void *mutex, bool reentrant) {
    for (unsigned i = 0; i < tlsCount; ++i) {
        Held &h = tlsHeld[i];
        if (h.mutex == mutex && h.rank == rank && reentrant) {
            ++h.count;
            return;
        }
        KIV_ASSERT_MSG(h.rank < rank, "lock order: rank %u taken while rank %u is held", rankNumber(rank),
                       rankNumber(h.rank));
    }
    KIV_ASSERT_MSG(tlsCount < kMaxHeld, "lock order: more than %u mutexes held", kMaxHeld);
    tlsHeld[tlsCount++] = Held{mutex, rank, 1};
}

void lockOrderRelease(LockRank rank, const void *mutex) {
    // The latest take of the mutex; releases need not come in order.
    for (unsigned i = tlsCount; i-- > 0;) {
        Held &h = tlsHeld[i];
        if (h.mutex != mutex || h.rank != rank) continue;
        if (--h.count == 0) {
            for (unsigned j = i + 1; j < tlsCount; ++j) tlsHeld[j - 1] = tlsHeld[j];
            --tlsCount;
        }
        return;
    }
    KIV_ASSERT_MSG(false, "lock order: rank %u released but not held", rankNumber(rank));
}

bool lockOrderHolds(LockRank rank, const void *mutex) {
    for (unsigned i = 0; i < tlsCount; ++i) {
        if (tlsHeld[i].rank == rank && (mutex == nullptr || tlsHeld[i].mutex == mutex)) return true;
    }
    return false;
}

bool lockOrderHoldsNone() { return tlsCount == 0; }

} // namespace kiv::psp

#endif
