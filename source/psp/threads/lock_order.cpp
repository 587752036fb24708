// lock_order.cpp - the lock-order checker behind ScopedLock (psp_lock.h),
// run by builds with assertions.
//
// Each thread keeps the mutexes it holds with their ranks: a short list,
// since a thread never holds more than a few. Taking a mutex asserts that
// every mutex held has a lower rank, or is the same mutex taken again where
// that is allowed, or one of a rank ordered by address at a lower address,
// or runs callbacks (rankRunsCallbacks); the list keeps a count for
// re-takes.
#include <functional>

#include "psp/psp_lock.h"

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

const char *rankName(LockRank rank) {
    switch (rank) {
        case LockRank::PspGlobals:
            return "PspGlobals";
        case LockRank::JniTfs:
            return "JniTfs";
        case LockRank::TfsServer:
            return "TfsServer";
        case LockRank::TfsDatabase:
            return "TfsDatabase";
        case LockRank::TfsLockShard:
            return "TfsLockShard";
        case LockRank::TfsObject:
            return "TfsObject";
        case LockRank::TfsIdIndex:
            return "TfsIdIndex";
        case LockRank::TfsPackSync:
            return "TfsPackSync";
        case LockRank::SqlRegistry:
            return "SqlRegistry";
        case LockRank::TxRegistry:
            return "TxRegistry";
        case LockRank::HttpServer:
            return "HttpServer";
        case LockRank::HttpThreads:
            return "HttpThreads";
        case LockRank::Heartbeat:
            return "Heartbeat";
        case LockRank::ShmGlobal:
            return "ShmGlobal";
        case LockRank::ShmDirection:
            return "ShmDirection";
        case LockRank::DocrootTable:
            return "DocrootTable";
        case LockRank::QueueReader:
            return "QueueReader";
        case LockRank::QueueExcl:
            return "QueueExcl";
        case LockRank::SchemaBuild:
            return "SchemaBuild";
        case LockRank::PageCache:
            return "PageCache";
        case LockRank::Container:
            return "Container";
        case LockRank::Stack:
            return "Stack";
        case LockRank::PspRandom:
            return "PspRandom";
        case LockRank::PspFile:
            return "PspFile";
        case LockRank::PspTmpFile:
            return "PspTmpFile";
        case LockRank::PspModule:
            return "PspModule";
        case LockRank::PspLog:
            return "PspLog";
        case LockRank::PspPool:
            return "PspPool";
        case LockRank::PspSemTable:
            return "PspSemTable";
        case LockRank::PspTagTable:
            return "PspTagTable";
        case LockRank::PspTag:
            return "PspTag";
        case LockRank::PspStaticTag:
            return "PspStaticTag";
        case LockRank::PspLargeBlock:
            return "PspLargeBlock";
        case LockRank::PspEvent:
            return "PspEvent";
    }
    return "?";
}

} // namespace

void lockOrderAcquire(LockRank rank, const void *mutex, bool reentrant) {
    for (unsigned i = 0; i < tlsCount; ++i) {
        Held &h = tlsHeld[i];
        if (h.mutex == mutex && h.rank == rank && reentrant) {
            ++h.count;
            return;
        }
        if (rankRunsCallbacks(h.rank)) continue;
        if (h.rank == rank && rankOrderedByAddress(rank)) {
            KIV_ASSERT_MSG(std::less<const void *>{}(h.mutex, mutex), "lock order: two %s out of address order",
                           rankName(rank));
            continue;
        }
        KIV_ASSERT_MSG(h.rank < rank, "lock order: %s taken while %s is held", rankName(rank), rankName(h.rank));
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
    KIV_ASSERT_MSG(false, "lock order: %s released but not held", rankName(rank));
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
