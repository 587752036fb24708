// time.cpp - the clocks of the engine, broken-down UTC and local time, and
// sleeping.
//
// Calendar readings (seconds, milliseconds, broken-down time) use the
// real-time clock. The nanosecond clock and sleeping prefer the monotonic
// clock, so that intervals survive changes of the system time.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include "psp/kiv_assert.h"
#include "psp/psp_internal.h"

namespace {

struct timespec readClock(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    return ts;
}

} // namespace

// Deadline `ms` milliseconds after `now`, with the nanoseconds kept below one
// second.
timespec psp_deadlineAfter(timespec now, uint32_t ms) {
    KIV_ASSERT(now.tv_nsec >= 0 && now.tv_nsec < 1000000000L); // a clock reading
    now.tv_sec += ms / 1000;
    now.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += now.tv_nsec / 1000000000L;
        now.tv_nsec %= 1000000000L;
    }
    return now;
}

struct tm *psp_timeUTCAt(const struct timespec &now, struct tm *tm_info, uint16_t *fraction) {
    if (tm_info == nullptr) return nullptr;
    time_t secs = now.tv_sec;
    if (gmtime_r(&secs, tm_info) == nullptr) return nullptr;
    if (fraction != nullptr) *fraction = static_cast<uint16_t>(now.tv_nsec / 100000);
    return tm_info;
}

extern "C" {

KIV_EXPORT time64_t psp_timeSecs(void) { return static_cast<time64_t>(readClock(CLOCK_REALTIME).tv_sec); }

KIV_EXPORT uint32_t psp_seed(void) { return static_cast<uint32_t>(psp_timeSecs()); }

KIV_EXPORT uint64_t psp_timeMilliSecs(void) {
    struct timespec ts = readClock(CLOCK_REALTIME);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

KIV_EXPORT uint64_t psp_timeNanoSecs(void) {
    const bool monotonic = gUseMonotonicClock.load(std::memory_order_relaxed) > 0;
    struct timespec ts = readClock(monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

KIV_EXPORT struct tm *psp_timeUTC(struct tm *tm_info, uint16_t *fraction) {
    return psp_timeUTCAt(readClock(CLOCK_REALTIME), tm_info, fraction);
}

KIV_EXPORT struct tm *psp_timeLocaltime(time64_t secs, struct tm *res) {
    if (res == nullptr) return nullptr;
    time_t t = static_cast<time_t>(secs);
    if (static_cast<time64_t>(t) != secs) return nullptr;
    return localtime_r(&t, res);
}

KIV_EXPORT void psp_sleep(uint32_t recMillisecs) {
    if (recMillisecs == 0) {
        sched_yield();
        return;
    }
    // Sleeping to an absolute deadline resumes with exactly the time that is
    // left after a signal interrupts the sleep.
    struct timespec deadline = psp_deadlineAfter(readClock(CLOCK_MONOTONIC), recMillisecs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // extern "C"
