// Semaphore table: re-entrant mutexes, manual-reset events, timed waits and
// the table's capacity; thread start-up and atomics.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "psp/psp_internal.h"
#include "psp/system/fault_inject.h"

namespace {

using namespace std::chrono_literals;

// Drives the platform's semaphore handles, thread starts and atomics from several real threads and
// checks the results after joining them. Tests built on the fixture get their handles from make,
// which records each one so that TearDown can delete it even when an assertion ends the test
// early. The plain table tests delete their own handles, and the two that fill the table or shut
// the platform down do so in a child process. Checks that something stays blocked rely on short
// sleeps, so a slow machine can hide a failure there but not cause a false one.
class SyncTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (PSP_SEM s : sems_) psp_syncDelete(s);
    }
    PSP_SEM make(int32_t type) {
        PSP_SEM s = psp_syncCreate(type);
        // A non-fatal check, because gtest's ASSERT macros return without a value and this method
        // has to return the handle.
        EXPECT_NE(PSP_SEM_INVALID, s);
        sems_.push_back(s);
        return s;
    }
    std::vector<PSP_SEM> sems_;
};

TEST_F(SyncTest, ReentrantMutexBlocksOthersUntilLastLeave) {
    PSP_SEM m = make(PSP_SYNC_MUTEX);
    // Three enters by one thread need three exits. The loop below gives back two and the line
    // before the join gives back the last.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sOKAY, psp_syncEnterExcl(m));

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        EXPECT_EQ(sOKAY, psp_syncEnterExcl(m));
        acquired = true;
        psp_syncExitExcl(m);
    });
    // The first pass checks with 3 levels held, the second with 2. Each check comes before its
    // exit, so the level named in the message is the one still held at that moment.
    for (int leave = 0; leave < 2; ++leave) {
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(acquired.load()) << "another thread entered with " << 3 - leave << " levels held";
        psp_syncExitExcl(m);
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(acquired.load()) << "another thread entered with 1 level held";
    // The last level must go before the join: the other thread is waiting inside its enter and
    // could not finish otherwise.
    psp_syncExitExcl(m);
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST_F(SyncTest, MutexSerialisesCounterUpdates) {
    PSP_SEM m = make(PSP_SYNC_MUTEX);
    // Deliberately not atomic: the mutex is all that orders the updates, so a lost one leaves the
    // total under 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EXPECT_EQ(sOKAY, psp_syncEnterExcl(m));
                // The increment runs two levels deep. The first exit below must leave the mutex
                // held, since the thread still owns one level.
                EXPECT_EQ(sOKAY, psp_syncEnterExcl(m));
                ++counter;
                psp_syncExitExcl(m);
                psp_syncExitExcl(m);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(80000, counter);
}

TEST_F(SyncTest, EventIsManualResetAndStartsSignalled) {
    PSP_SEM ev = make(PSP_SYNC_EVENT);
    EXPECT_EQ(sOKAY, psp_syncWait(ev, 0)) << "a new event is signalled";
    EXPECT_EQ(sOKAY, psp_syncWait(ev, 0)) << "waiting does not reset it";
    // Start clears the signal, so waits time out from here until a resume.
    psp_syncStart(ev);
    EXPECT_EQ(sTIMEOUT, psp_syncWait(ev, 0));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sTIMEOUT, psp_syncWait(ev, 50));
    // Only a lower bound is checked, with 5 ms of slack for timer granularity. An upper bound
    // would fail on a loaded machine.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
}

TEST_F(SyncTest, ResumeWakesEveryWaiter) {
    PSP_SEM ev = make(PSP_SYNC_EVENT);
    psp_syncStart(ev);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (psp_syncWait(ev, PSP_WAIT_FOREVER) == sOKAY) ++woken;
        });
    }
    // Gives the waiters time to block. One that arrives after the resume still passes, because the
    // event stays signalled.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(0, woken.load());
    psp_syncResume(ev);
    for (auto &t : waiters) t.join();
    EXPECT_EQ(4, woken.load());
    EXPECT_EQ(sOKAY, psp_syncWait(ev, 0)) << "stays signalled until the next start";
}

TEST_F(SyncTest, TimedWaitReturnsWhenSignalledBeforeTimeout) {
    PSP_SEM ev = make(PSP_SYNC_EVENT);
    psp_syncStart(ev);
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        psp_syncResume(ev);
    });
    // The signal is due after about 20 ms, far inside the 10 second limit. If it came before this
    // wait began, the wait would still succeed, as the event keeps its state.
    EXPECT_EQ(sOKAY, psp_syncWait(ev, 10000));
    signaller.join();
}

TEST(SyncDeadline, KeepsNanosecondsBelowOneSecond) {
    struct Case {
        timespec now;
        uint32_t ms;
        timespec expected;
    };
    // In the first case 1500 ms adds 1 s and 500000000 ns. The nanoseconds come to 1499600000, so
    // one second carries over and leaves {12, 499600000}. The last case splits 4294967294 ms into
    // 4294967 s and 294 ms, a count that would overflow 32 bits if it were turned into nanoseconds
    // whole.
    const Case cases[] = {
        {{10, 999600000}, 1500, {12, 499600000}},
        {{10, 0}, 0, {10, 0}},
        {{10, 999999999}, 1, {11, 999999}},
        {{0, 500000000}, 999, {1, 499000000}},
        {{5, 1}, 0xFFFFFFFEu, {5 + 4294967, 294000001}},
    };
    for (const Case &c : cases) {
        timespec got = psp_deadlineAfter(c.now, c.ms);
        EXPECT_EQ(c.expected.tv_sec, got.tv_sec) << c.ms;
        EXPECT_EQ(c.expected.tv_nsec, got.tv_nsec) << c.ms;
        // POSIX timed waits reject a nanosecond field of a full second or more with EINVAL, so a
        // missed carry would break the wait rather than just shift it.
        EXPECT_LT(got.tv_nsec, 1000000000L);
    }
}

TEST(SyncTable, FreedEntryIsHandedOutAgain) {
    PSP_SEM a = psp_syncCreate(PSP_SYNC_MUTEX);
    ASSERT_NE(PSP_SEM_INVALID, a);
    psp_syncDelete(a);
    PSP_SEM b = psp_syncCreate(PSP_SYNC_EVENT);
    // The same handle comes back although the type changed, so a handle kept after its delete can
    // refer to somebody else's object.
    EXPECT_EQ(a, b);
    psp_syncDelete(b);
}

TEST(SyncTable, RefusesInvalidType) {
    EXPECT_EQ(PSP_SEM_INVALID, psp_syncCreate(3));
    EXPECT_EQ(PSP_SEM_INVALID, psp_syncCreate(0));
}

// Exhausts all 131,072 entries, so it runs in a child; standard output goes to
// a file to catch the message.
TEST(SyncTable, FullTableLogsAndReturnsInvalidHandle) {
    kivtest::TempDir tmp;
    const std::string out = tmp.file("stdout.txt");
    KIV_EXPECT_CHILD_OK([&] {
        filetest::Redirect toFile(STDOUT_FILENO, out);
        std::vector<PSP_SEM> made;
        made.reserve(131072);
        // The loop ends at the first refused create, so made then holds each entry that was still
        // free when the child began.
        PSP_SEM s;
        while ((s = psp_syncCreate_check(PSP_SYNC_MUTEX, "here.cpp", 77)) != PSP_SEM_INVALID) made.push_back(s);
        // Platform support holds a handful of semaphores of its own.
        EXPECT_LE(made.size(), 131072u);
        EXPECT_GE(made.size(), 131072u - 64);
        // The file name and line given to the create call must appear in the message, which is how
        // a reader of the log finds the caller.
        EXPECT_NE(std::string::npos,
                  filetest::readFile(out).find("Insufficient number of semaphores, called from here.cpp:77\n"));
        // A freed entry makes room for exactly one more.
        PSP_SEM freed = made[made.size() / 2];
        psp_syncDelete(freed);
        // With the table full, the freed entry is the only one available, so the create has to
        // return that very handle and the next create has to fail.
        EXPECT_EQ(freed, psp_syncCreate(PSP_SYNC_EVENT));
        EXPECT_EQ(PSP_SEM_INVALID, psp_syncCreate(PSP_SYNC_EVENT));
    });
}

TEST(SyncTable, CallsAfterShutdownAreHarmless) {
    KIV_EXPECT_CHILD_OK([] {
        PSP_SEM m = psp_syncCreate(PSP_SYNC_MUTEX);
        PSP_SEM ev = psp_syncCreate(PSP_SYNC_EVENT);
        ASSERT_NE(PSP_SEM_INVALID, m);
        psp_term();
        // After shutdown the two kinds differ: entering a mutex still reports success, while
        // waiting on the event fails even though a new event starts out signalled.
        EXPECT_EQ(sOKAY, psp_syncEnterExcl(m));
        psp_syncExitExcl(m);
        EXPECT_EQ(ePSP_FAILURE, psp_syncWait(ev, 0));
        psp_syncDelete(m);
    });
}

// ---- threads -----------------------------------------------------------------

KIV_RETCODE reportBlockedSignals(void *arg) {
    sigset_t mask;
    // With a null new set, pthread_sigmask changes nothing and only reads the calling thread's
    // mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    auto *out = static_cast<int *>(arg);
    out[0] = sigismember(&mask, SIGINT);
    out[1] = sigismember(&mask, SIGTERM);
    out[2] = sigismember(&mask, SIGCHLD);
    // An arbitrary value that the join has to hand back unchanged.
    return static_cast<KIV_RETCODE>(1234);
}

TEST(PspThread, StartsWithSignalsBlockedAndJoinsWithItsResult) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    int blocked[3] = {0, 0, 0};
    psp_thread_t t{};
    ASSERT_EQ(sOKAY, psp_threadBegin(reportBlockedSignals, 0, blocked, "sig", &t));
    EXPECT_EQ(1234, psp_threadJoin(&t));
    EXPECT_EQ(1, blocked[0]);
    EXPECT_EQ(1, blocked[1]);
    EXPECT_EQ(1, blocked[2]);
    // The caller's own mask is restored.
    sigset_t after;
    // A thread inherits its creator's signal mask, so a start that blocks signals in the caller
    // must put the caller's mask back afterwards.
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&before, SIGINT), sigismember(&after, SIGINT));
    EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));
}

// A launched thread reads its function and argument from the caller's
// record whenever it first runs, and the join gives its result; a start
// that fails (its stack refused) leaves no thread.
TEST(PspThread, LaunchRunsTheCallersRecordAndJoins) {
    int blocked[3] = {0, 0, 0};
    // The record and the array it points to live on this stack, so the join must come before the
    // test returns.
    PSP_THREAD_LAUNCH launch{};
    launch.fcn = reportBlockedSignals;
    launch.arg = blocked;
    ASSERT_EQ(sOKAY, psp_threadLaunch(&launch, 0, "launch"));
    EXPECT_EQ(1234, psp_threadJoin(&launch.thread));
    EXPECT_EQ(1, blocked[0]);
    EXPECT_EQ(1, blocked[1]);
    EXPECT_EQ(1, blocked[2]);

    PSP_THREAD_LAUNCH refused{};
    refused.fcn = reportBlockedSignals;
    refused.arg = blocked;
    kiv::fault::failAllocAt(1);
    EXPECT_EQ(ePSP_FAILURE, psp_threadLaunch(&refused, 0, "refused"));
    // Confirms that the injected failure was really hit, so the refusal above has no other cause.
    // The reset that follows keeps it away from later allocations.
    EXPECT_TRUE(kiv::fault::allocFailed());
    kiv::fault::reset();
    EXPECT_EQ(ePSP_FAILURE, refused.thread.rc);

    PSP_THREAD_LAUNCH empty{};
    EXPECT_EQ(ePSP_FAILURE, psp_threadLaunch(&empty, 0, "empty"));
}

TEST(PspThread, HonoursStackSizeAndReportsThreadId) {
    // Static because the thread function is a lambda without captures, the only kind that converts
    // to a plain function pointer. The join makes the value readable here.
    static psp_thread_id_t seen;
    psp_thread_t t{};
    ASSERT_EQ(sOKAY, psp_threadBeginEx(
                         [](void *) {
                             seen = psp_threadId();
                             pthread_attr_t attr;
                             size_t size = 0;
                             pthread_getattr_np(pthread_self(), &attr);
                             pthread_attr_getstacksize(&attr, &size);
                             pthread_attr_destroy(&attr);
                             // The stack may be larger than the 1048576 bytes asked for, so only a
                             // smaller one fails. The verdict travels back through the join.
                             return size >= 1024 * 1024 ? sOKAY : eFAIL;
                         },
                         1024 * 1024, nullptr, &t, 0, "stack"));
    EXPECT_EQ(sOKAY, psp_threadJoin(&t));
    EXPECT_TRUE(pthread_equal(seen, t.id));
    EXPECT_FALSE(pthread_equal(seen, psp_threadId()));
}

TEST(PspAtomic, CompareAndSwapAndCounters) {
    volatile uint32_t word = 5;
    EXPECT_EQ(0, psp_atomicSetUInt32(&word, 4, 9));
    EXPECT_EQ(5u, word);
    EXPECT_EQ(1, psp_atomicSetUInt32(&word, 5, 9));
    EXPECT_EQ(9u, word);

    volatile uint32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < 10000; ++i) {
                if (t % 2 == 0) {
                    psp_atomicIncrUInt32(&counter);
                    psp_atomicIncrUInt32(&counter);
                } else {
                    psp_atomicDecrUInt32(&counter);
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    // Threads 0 and 2 add 2 * 10000 each and threads 1 and 3 take away 10000 each: 40000 - 20000 =
    // 20000. The counter may wrap below zero on the way, which unsigned arithmetic undoes by the
    // end.
    EXPECT_EQ(20000u, counter);
}

} // namespace
