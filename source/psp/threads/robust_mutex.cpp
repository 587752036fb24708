// robust_mutex.cpp - taking a robust process-shared mutex (psp_lock.h's
// RobustMutex): bounded, since the mutex lives in memory that another
// process may spoil.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "psp/psp_internal.h"
#include "psp/psp_lock.h"

namespace kiv::psp {

namespace {

std::atomic<uint32_t> waitMs{kRobustLockWaitMs};

} // namespace

uint32_t robustLockWaitMs() { return waitMs.load(std::memory_order_relaxed); }

uint32_t setRobustLockWaitMs(uint32_t ms) { return waitMs.exchange(ms); }

KIV_RETCODE robustMutexTake(pthread_mutex_t *m) {
    // A free mutex is taken without reading the clock (every message of a
    // shared-memory connection takes one).
    int rc = pthread_mutex_trylock(m);
    if (rc == EBUSY) {
        // The timed take measures against the real-time clock; a clock set
        // back meanwhile only lengthens the wait.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec deadline = psp_deadlineAfter(now, robustLockWaitMs());
        rc = pthread_mutex_timedlock(m, &deadline);
    }
    if (rc == 0) return sOKAY;
    if (rc == EOWNERDEAD) {
        (void)pthread_mutex_consistent(m);
        (void)pthread_mutex_unlock(m);
        return ePSP_FAILURE;
    }
    return rc == ETIMEDOUT ? sTIMEOUT : ePSP_FAILURE;
}

} // namespace kiv::psp
