// Clocks, broken-down UTC and local time, and sleeping.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "kivtest.h"
#include "psp/psp_internal.h"

namespace {

// Widens the seconds to 64 bits before multiplying, so 1700000000 s becomes 1.7e18 ns without
// overflow. The tests take one reading before and one after the call under test and use them as
// its bounds.
uint64_t clockNs(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Changes TZ for the whole process, and the setting stays after the calling test ends. tzset makes
// the C library take up the new value.
void useUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(TimeTest, CalendarClocksReadTheRealTimeClockInTheirUnits) {
    const uint64_t before = clockNs(CLOCK_REALTIME);
    const time64_t secs = psp_timeSecs();
    const uint32_t seed = psp_seed();
    const uint64_t ms = psp_timeMilliSecs();
    const uint64_t after = clockNs(CLOCK_REALTIME);

    // The division rounds the lower bound down just as the clock's own unit does: a reading of 1.9
    // s gives 1, so a result in the same second still passes.
    EXPECT_GE(secs, static_cast<time64_t>(before / 1000000000u));
    EXPECT_LE(secs, static_cast<time64_t>(after / 1000000000u));
    EXPECT_GE(seed, static_cast<uint32_t>(before / 1000000000u));
    EXPECT_LE(seed, static_cast<uint32_t>(after / 1000000000u));
    EXPECT_GE(ms, before / 1000000u);
    EXPECT_LE(ms, after / 1000000u);
}

TEST(TimeTest, NanosecondClockFollowsClockSelection) {
    // The monotonic and real-time clocks differ by decades, so each reading
    // can only fall between readings of the clock it was taken from.
    KIV_EXPECT_CHILD_OK([] {
        struct Case {
            int32_t selection;
            clockid_t clock;
        };
        // Of these three selections, 1 must read the monotonic clock, while 0 and the negative
        // value must read real time.
        for (Case c : {Case{1, CLOCK_MONOTONIC}, Case{0, CLOCK_REALTIME}, Case{-1, CLOCK_REALTIME}}) {
            // The store is made inside the child, so the clock selection of the other tests is
            // left alone.
            gUseMonotonicClock.store(c.selection);
            const uint64_t lo = clockNs(c.clock);
            const uint64_t v = psp_timeNanoSecs();
            const uint64_t hi = clockNs(c.clock);
            EXPECT_GE(v, lo) << "selection " << c.selection;
            EXPECT_LE(v, hi) << "selection " << c.selection;
        }
    });
}

TEST(TimeTest, UtcFractionIsInUnitsOf100Microseconds) {
    struct Case {
        struct timespec at;
        int hour, min, sec;
        uint16_t fraction;
    };
    // The fraction is cut, not rounded: 123456000 ns / 100000 is 1234.56 and gives 1234, and 99999
    // ns gives 0. The last case is second 86399, so all of them fall on 1 January 1970.
    const Case cases[] = {
        {{12 * 3600, 123456000}, 12, 0, 0, 1234},
        {{0, 0}, 0, 0, 0, 0},
        {{59, 99999}, 0, 0, 59, 0},
        {{59, 100000}, 0, 0, 59, 1},
        {{23 * 3600 + 59 * 60 + 59, 999999999}, 23, 59, 59, 9999},
    };
    for (const Case &c : cases) {
        struct tm t {};
        // 0xFFFF lies outside 0 to 9999, so an expected 0 proves that the call stored a value.
        uint16_t fraction = 0xFFFF;
        ASSERT_EQ(&t, psp_timeUTCAt(c.at, &t, &fraction));
        EXPECT_EQ(70, t.tm_year);
        EXPECT_EQ(0, t.tm_mon);
        EXPECT_EQ(1, t.tm_mday);
        EXPECT_EQ(c.hour, t.tm_hour);
        EXPECT_EQ(c.min, t.tm_min);
        EXPECT_EQ(c.sec, t.tm_sec);
        EXPECT_EQ(c.fraction, fraction) << "at " << c.at.tv_sec << "." << c.at.tv_nsec;
    }
    struct tm t {};
    // The fraction pointer may be null, but a null struct tm gives a null result.
    EXPECT_EQ(&t, psp_timeUTCAt(cases[0].at, &t, nullptr));
    EXPECT_EQ(nullptr, psp_timeUTCAt(cases[0].at, nullptr, nullptr));
}

TEST(TimeTest, UtcNowMatchesTheSystemClock) {
    // time() reads a coarser clock that may lag by a tick, so the bounds come
    // from the real-time clock itself.
    const uint64_t before = clockNs(CLOCK_REALTIME);
    struct tm t {};
    uint16_t fraction = 0xFFFF;
    ASSERT_EQ(&t, psp_timeUTC(&t, &fraction));
    const uint64_t after = clockNs(CLOCK_REALTIME);
    // The reading as 100-microsecond units since 1970.
    const uint64_t got = static_cast<uint64_t>(timegm(&t)) * 10000u + fraction;
    EXPECT_LT(fraction, 10000);
    // Nanoseconds divided by 100000 are in the same unit: 1.23456 s is 12345, which is second 1
    // times 10000 plus a fraction of 2345.
    EXPECT_GE(got, before / 100000u);
    EXPECT_LE(got, after / 100000u);
}

TEST(TimeTest, LocalTimeOfSixtyFourBitSeconds) {
    // The expected hours below hold for UTC, so the zone is fixed before the first conversion.
    useUtc();
    struct Case {
        time64_t secs;
        int year, mon, mday, hour, min, sec, wday;
    };
    // Years and months are written as people read them; the loop subtracts 1900 and 1 to match
    // struct tm. Weekdays count from Sunday as 0, so 2 is a Tuesday. The value -1 is the last
    // second of 1969.
    const Case cases[] = {
        {1700000000, 2023, 11, 14, 22, 13, 20, 2},
        {-1, 1969, 12, 31, 23, 59, 59, 3},
        {4102444800LL, 2100, 1, 1, 0, 0, 0, 5}, // beyond 32-bit seconds
    };
    for (const Case &c : cases) {
        struct tm t {};
        ASSERT_EQ(&t, psp_timeLocaltime(c.secs, &t)) << c.secs;
        EXPECT_EQ(c.year - 1900, t.tm_year) << c.secs;
        EXPECT_EQ(c.mon - 1, t.tm_mon) << c.secs;
        EXPECT_EQ(c.mday, t.tm_mday) << c.secs;
        EXPECT_EQ(c.hour, t.tm_hour) << c.secs;
        EXPECT_EQ(c.min, t.tm_min) << c.secs;
        EXPECT_EQ(c.sec, t.tm_sec) << c.secs;
        EXPECT_EQ(c.wday, t.tm_wday) << c.secs;
    }
    struct tm t {};
    // INT64_MAX seconds is about 292 billion years, far beyond the int in tm_year.
    EXPECT_EQ(nullptr, psp_timeLocaltime(INT64_MAX, &t)) << "year does not fit struct tm";
    EXPECT_EQ(nullptr, psp_timeLocaltime(0, nullptr));
}

TEST(TimeTest, LocalTimeFollowsTheTimeZone) {
    KIV_EXPECT_CHILD_OK([] {
        // POSIX zone strings count hours west of UTC, so -5:30 lies east. 22:13:20 UTC on the 14th
        // becomes 03:43:20 on the 15th, and the offset is 5.5 * 3600 = 19800 s.
        setenv("TZ", "<+0530>-5:30", 1);
        tzset();
        struct tm t {};
        ASSERT_EQ(&t, psp_timeLocaltime(1700000000, &t));
        EXPECT_EQ(15, t.tm_mday);
        EXPECT_EQ(3, t.tm_hour);
        EXPECT_EQ(43, t.tm_min);
        EXPECT_EQ(20, t.tm_sec);
        EXPECT_EQ(19800, t.tm_gmtoff);
    });
}

TEST(TimeTest, SleepLastsTheRequestedTime) {
    uint64_t start = clockNs(CLOCK_MONOTONIC);
    psp_sleep(120);
    uint64_t elapsedMs = (clockNs(CLOCK_MONOTONIC) - start) / 1000000u;
    // The division drops part milliseconds, so a sleep of 119.9 ms counts as 119 and fails. The
    // upper bound is wide to allow for a busy machine.
    EXPECT_GE(elapsedMs, 120u);
    EXPECT_LT(elapsedMs, 2000u);

    start = clockNs(CLOCK_MONOTONIC);
    psp_sleep(0);
    EXPECT_LT((clockNs(CLOCK_MONOTONIC) - start) / 1000000u, 100u);
}

std::atomic<int> g_interrupts{0};
// Runs as a signal handler on the sleeping thread, so it does no more than an atomic increment.
void countInterrupt(int) { g_interrupts.fetch_add(1); }

TEST(TimeTest, SleepResumesAfterASignal) {
    KIV_EXPECT_CHILD_OK([] {
        // No SA_RESTART: the signal really interrupts the sleep.
        struct sigaction sa {};
        sa.sa_handler = countInterrupt;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(0, sigaction(SIGUSR1, &sa, nullptr));

        // Taken before the second thread starts, so that the signal goes to the thread inside
        // psp_sleep and not to the sender.
        const pthread_t sleeper = pthread_self();
        std::thread interrupter([sleeper] {
            // 150 ms falls well inside the 500 ms sleep. A sleep that gave up at the signal would
            // last about 150 ms and miss the lower bound.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            pthread_kill(sleeper, SIGUSR1);
        });
        const uint64_t start = clockNs(CLOCK_MONOTONIC);
        psp_sleep(500);
        const uint64_t elapsedMs = (clockNs(CLOCK_MONOTONIC) - start) / 1000000u;
        // The thread must be joined before its object is destroyed, or std::thread ends the
        // process.
        interrupter.join();
        EXPECT_EQ(1, g_interrupts.load());
        EXPECT_GE(elapsedMs, 500u);
        EXPECT_LT(elapsedMs, 3000u);
    });
}

} // namespace
