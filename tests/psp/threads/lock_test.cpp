// lock_test.cpp - the scoped-lock guard over each mutex kind (take, release,
// take again, a mutex it cannot take) and the lock-order checker behind it:
// an order it allows runs, an order it forbids aborts the process in a
// death-test child.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "psp/psp_internal.h"
#include "psp/psp_lock.h"
#include "psp/psp_time.h"

namespace {

using kiv::psp::kDeferLock;
using kiv::psp::lockOrderHolds;
using kiv::psp::lockOrderHoldsNone;
using kiv::psp::LockRank;
using kiv::psp::PthreadMutex;
using kiv::psp::RobustMutex;
using kiv::psp::ScopedLock;
using kiv::psp::SemLock;
using kiv::psp::StdMutex;

class LockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a_ = psp_syncCreate(PSP_SYNC_MUTEX);
        b_ = psp_syncCreate(PSP_SYNC_MUTEX);
        ASSERT_NE(PSP_SEM_INVALID, a_);
        ASSERT_NE(PSP_SEM_INVALID, b_);
    }
    void TearDown() override {
        psp_syncDelete(a_);
        psp_syncDelete(b_);
        EXPECT_TRUE(lockOrderHoldsNone());
    }
    PSP_SEM a_ = PSP_SEM_INVALID;
    PSP_SEM b_ = PSP_SEM_INVALID;
};

// Whether another thread could take m now (the guard's own thread could take
// a re-entrant one again, so the question goes to a second thread).
bool freeForOthers(PSP_SEM m) {
    bool taken = false;
    std::thread other([&] {
        // A platform mutex has no try-take: this returns once it is free.
        if (psp_syncEnterExcl(m) == sOKAY) {
            taken = true;
            psp_syncExitExcl(m);
        }
    });
    other.join();
    return taken;
}

TEST_F(LockTest, PthreadGuardTakesReleasesAndTakesAgain) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    {
        ScopedLock<PthreadMutex> lock(&m, LockRank::PspFile);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(sOKAY, lock.status());
        EXPECT_EQ(EBUSY, pthread_mutex_trylock(&m));
        EXPECT_TRUE(lockOrderHolds(LockRank::PspFile, &m));

        lock.release();
        EXPECT_FALSE(lock.held());
        ASSERT_EQ(0, pthread_mutex_trylock(&m));
        pthread_mutex_unlock(&m);
        if (KIV_ASSERTIONS_ON) {
            EXPECT_FALSE(lockOrderHolds(LockRank::PspFile));
        }

        EXPECT_EQ(sOKAY, lock.take());
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(EBUSY, pthread_mutex_trylock(&m));
    }
    // The destructor gave it back.
    ASSERT_EQ(0, pthread_mutex_trylock(&m));
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);
}

TEST_F(LockTest, DeferredGuardStartsWithoutTheMutex) {
    std::mutex m;
    ScopedLock<StdMutex> lock(&m, LockRank::SchemaBuild, kDeferLock);
    EXPECT_FALSE(lock.held());
    ASSERT_TRUE(m.try_lock());
    m.unlock();
    EXPECT_EQ(sOKAY, lock.take());
    EXPECT_FALSE(m.try_lock());
}

TEST_F(LockTest, SemGuardHoldsTheMutexUntilReleased) {
    {
        SemLock lock(a_, LockRank::HttpServer);
        EXPECT_TRUE(lock.held());
        // The platform mutex is re-entrant: the owner takes it again at the
        // same rank.
        SemLock again(a_, LockRank::HttpServer);
        EXPECT_TRUE(again.held());
        again.release();
        EXPECT_TRUE(lockOrderHolds(LockRank::HttpServer, a_));
    }
    EXPECT_TRUE(freeForOthers(a_));
}

TEST_F(LockTest, AbsentMutexIsNotTaken) {
    SemLock none(PSP_SEM_INVALID, LockRank::TfsDatabase);
    EXPECT_FALSE(none.held());
    EXPECT_EQ(sOKAY, none.status());
    ScopedLock<PthreadMutex> nothing(nullptr, LockRank::PspFile);
    EXPECT_FALSE(nothing.held());
    // Nothing was recorded: a lower rank may still be taken.
    SemLock lower(a_, LockRank::TfsServer);
    EXPECT_TRUE(lower.held());
}

// Makes *m a robust mutex shared between processes; pthread's result.
int initRobustShared(pthread_mutex_t *m) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(m, &ma);
    pthread_mutexattr_destroy(&ma);
    return rc;
}

// A robust mutex whose holder died cannot be taken: the take reports it,
// leaves the mutex consistent and free, and records nothing.
TEST_F(LockTest, RobustGuardReportsADeadHolder) {
    void *map = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    auto *m = static_cast<pthread_mutex_t *>(map);
    ASSERT_EQ(0, initRobustShared(m));

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        pthread_mutex_lock(m);
        _exit(0); // dies holding it
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));

    {
        ScopedLock<RobustMutex> lock(m, LockRank::ShmDirection);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(ePSP_FAILURE, lock.status());
        EXPECT_TRUE(lockOrderHoldsNone());
        // Consistent again: the next take succeeds.
        EXPECT_EQ(sOKAY, lock.take());
        EXPECT_TRUE(lock.held());
    }
    ASSERT_EQ(0, pthread_mutex_trylock(m));
    pthread_mutex_unlock(m);
    pthread_mutex_destroy(m);
    munmap(map, sizeof(pthread_mutex_t));
}

// A robust mutex that another process keeps (a live holder that never lets
// go, or bytes written over it) is not waited for without end: the take
// gives up after the robust bound, records nothing, and the guard is free.
TEST_F(LockTest, RobustGuardGivesUpOnAMutexNeverLetGo) {
    void *map = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    auto *m = static_cast<pthread_mutex_t *>(map);
    struct ShortWait {
        uint32_t old = kiv::psp::setRobustLockWaitMs(200);
        ~ShortWait() { kiv::psp::setRobustLockWaitMs(old); }
    } shortWait;
    for (const bool liveHolder : {true, false}) {
        SCOPED_TRACE(liveHolder ? "held by a live process" : "bytes written over it");
        ASSERT_EQ(0, initRobustShared(m));
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            if (liveHolder) pthread_mutex_lock(m);
            if (!liveHolder) memset(m, 0x5A, sizeof *m);
            (void)!write(ready[1], "x", 1);
            pause(); // until killed
            _exit(0);
        }
        char ch = 0;
        ASSERT_EQ(1, read(ready[0], &ch, 1));
        close(ready[0]);
        close(ready[1]);
        const uint64_t start = psp_timeMilliSecs();
        {
            ScopedLock<RobustMutex> lock(m, LockRank::ShmDirection);
            EXPECT_FALSE(lock.held());
            EXPECT_NE(sOKAY, lock.status());
            EXPECT_TRUE(lockOrderHoldsNone());
        }
        EXPECT_LT(psp_timeMilliSecs() - start, 5000u);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
    }
    munmap(map, sizeof(pthread_mutex_t));
}

TEST_F(LockTest, CheckerAllowsIncreasingRanksAndReleasesInAnyOrder) {
    SemLock outer(a_, LockRank::TfsServer);
    SemLock inner(b_, LockRank::TfsObject);
    // The server's global mutex is re-entrant under a later rank's mutex.
    SemLock outerAgain(a_, LockRank::TfsServer);
    EXPECT_TRUE(outerAgain.held());
    outer.release();
    outerAgain.release();
    EXPECT_TRUE(lockOrderHolds(LockRank::TfsObject, b_));
    if (KIV_ASSERTIONS_ON) {
        EXPECT_FALSE(lockOrderHolds(LockRank::TfsServer));
        EXPECT_FALSE(lockOrderHoldsNone());
    }
    inner.release();
    EXPECT_TRUE(lockOrderHoldsNone());
}

// A container runs its caller's callbacks under its mutex: what they take
// is not ordered against it, but the container's own mutex still is.
TEST_F(LockTest, CheckerLetsCallbacksUnderAContainerTakeAnyRank) {
    SemLock container(a_, LockRank::Container);
    SemLock fromCallback(b_, LockRank::TfsServer);
    EXPECT_TRUE(fromCallback.held());
    if (!KIV_ASSERTIONS_ON) return;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PSP_SEM a = a_;
    const PSP_SEM b = b_;
    container.release();
    fromCallback.release();
    EXPECT_DEATH(
        {
            SemLock tag(a, LockRank::PspTag);
            SemLock inner(b, LockRank::Container);
        },
        "Container taken while PspTag is held");
}

// The shards of a lock table share a rank: several are held at once when
// taken in address order, and a take against that order (or of one held
// already) is refused.
TEST_F(LockTest, CheckerOrdersMutexesOfAShardRankByAddress) {
    using PthreadLock = ScopedLock<PthreadMutex>;
    pthread_mutex_t pair[2] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
    {
        SemLock outer(a_, LockRank::TfsDatabase);
        PthreadLock low(&pair[0], LockRank::TfsLockShard);
        PthreadLock high(&pair[1], LockRank::TfsLockShard);
        EXPECT_TRUE(low.held() && high.held());
        EXPECT_TRUE(lockOrderHolds(LockRank::TfsLockShard, &pair[1]));
    }
    EXPECT_TRUE(lockOrderHoldsNone());
    if (!KIV_ASSERTIONS_ON) return;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PthreadLock high(&pair[1], LockRank::TfsLockShard);
            PthreadLock low(&pair[0], LockRank::TfsLockShard);
        },
        "two TfsLockShard out of address order");
    // The checker alone: the mutex itself would deadlock.
    EXPECT_DEATH(
        {
            PthreadLock first(&pair[0], LockRank::TfsLockShard);
            kiv::psp::lockOrderAcquire(LockRank::TfsLockShard, &pair[0], false);
        },
        "two TfsLockShard out of address order");
}

// Each case takes two mutexes in an order the checker forbids.
TEST_F(LockTest, CheckerAbortsOnAForbiddenOrder) {
    if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "the checker runs in builds with assertions";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PSP_SEM a = a_;
    const PSP_SEM b = b_;
    // A lower rank under a higher one.
    EXPECT_DEATH(
        {
            SemLock inner(a, LockRank::TfsObject);
            SemLock outer(b, LockRank::TfsServer);
        },
        "TfsServer taken while TfsObject is held");
    // Two mutexes of one rank.
    EXPECT_DEATH(
        {
            SemLock first(a, LockRank::TfsDatabase);
            SemLock second(b, LockRank::TfsDatabase);
        },
        "TfsDatabase taken while TfsDatabase is held");
    // The same re-entrant mutex again at a one-at-a-time rank.
    EXPECT_DEATH(
        {
            SemLock first(a, LockRank::TfsObject);
            SemLock second(a, LockRank::TfsObject);
        },
        "TfsObject taken while TfsObject is held");
    // A guard released and taken again is checked again: the outer mutex
    // comes back while the inner one is still held.
    EXPECT_DEATH(
        {
            SemLock outer(a, LockRank::TfsServer);
            SemLock inner(b, LockRank::TfsObject);
            outer.release();
            (void)outer.take();
        },
        "TfsServer taken while TfsObject is held");
    // A release of a mutex the thread does not hold.
    EXPECT_DEATH(kiv::psp::lockOrderRelease(LockRank::PspLog, a), "released but not held");
}

} // namespace
