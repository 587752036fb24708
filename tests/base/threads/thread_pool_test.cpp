// thread_pool_test.cpp - the thread pool: term runs every job still queued
// and leaves each job's result (failures and throwing jobs included, the
// pool going on), the workers really run side by side, an idle pool stops
// at once, a thread that cannot be started fails init with no thread left
// behind, and the refusals of bad arguments.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "psp/system/fault_inject.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/threads/thread_pool.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A code no job here returns: the job has not run.
constexpr KIV_RETCODE kNotRun = eINVALID;

struct CountedJob {
    B_THRPOOL_JOB job; // first, as the pool requires
    int index = 0;
    std::atomic<int> runs{0};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller;
};

// Returns a result that depends on the job, failures included; job 3 throws.
KIV_RETCODE countedJob(B_THRPOOL_JOB *job) {
    auto *j = reinterpret_cast<CountedJob *>(job);
    j->runs++;
    if (std::this_thread::get_id() == j->caller) j->onCallerThread = true;
    std::this_thread::sleep_for(5ms); // keeps jobs queued while term begins
    if (j->index == 3) throw std::runtime_error("a job that throws");
    return j->index % 2 == 0 ? sOKAY : eDATALOST;
}

TEST(ThreadPool, TermRunsEveryQueuedJobAndKeepsEachResult) {
    B_THRPOOL pool;
    B_THRPOOL_THREAD threads[4];
    ASSERT_EQ(sOKAY, b_thrpoolInit(&pool, 4, threads));
    EXPECT_EQ(4u, pool.numThreads);
    std::vector<CountedJob> jobs(10);
    for (int i = 0; i < 10; ++i) {
        CountedJob &j = jobs[static_cast<size_t>(i)];
        j.index = i;
        j.caller = std::this_thread::get_id();
        j.job.rc.store(kNotRun);
        ASSERT_EQ(sOKAY, b_thrpoolAddJob(&pool, countedJob, &j.job));
    }
    b_thrpoolTerm(&pool); // at once: most jobs are still queued
    for (int i = 0; i < 10; ++i) {
        const CountedJob &j = jobs[static_cast<size_t>(i)];
        KIV_RETCODE rc = kNotRun;
        ASSERT_EQ(sOKAY, b_thrpoolJobResult(&j.job, &rc));
        const KIV_RETCODE expected = i == 3 ? eSYS_ERROR : (i % 2 == 0 ? sOKAY : eDATALOST);
        EXPECT_EQ(expected, rc) << "job " << i;
        EXPECT_EQ(1, j.runs.load()) << "job " << i;
        EXPECT_FALSE(j.onCallerThread.load()) << "job " << i << " ran on the caller's thread";
    }
}

// Four jobs that each wait until all four have started finish only when
// four workers run them at the same time.
std::atomic<int> g_arrived{0};

KIV_RETCODE meetingJob(B_THRPOOL_JOB *) {
    g_arrived++;
    const auto deadline = Clock::now() + 5s;
    while (g_arrived.load() < 4) {
        if (Clock::now() > deadline) return sTIMEOUT;
        std::this_thread::sleep_for(1ms);
    }
    return sOKAY;
}

TEST(ThreadPool, WorkersRunJobsSideBySide) {
    g_arrived = 0;
    B_THRPOOL pool;
    B_THRPOOL_THREAD threads[4];
    ASSERT_EQ(sOKAY, b_thrpoolInit(&pool, 4, threads));
    B_THRPOOL_JOB jobs[4];
    for (auto &j : jobs) ASSERT_EQ(sOKAY, b_thrpoolAddJob(&pool, meetingJob, &j));
    b_thrpoolTerm(&pool);
    for (const auto &j : jobs) {
        KIV_RETCODE rc = kNotRun;
        ASSERT_EQ(sOKAY, b_thrpoolJobResult(&j, &rc));
        EXPECT_EQ(sOKAY, rc) << "a job never met the other three";
    }
}

// Workers blocked without limit on an empty queue must wake when term
// closes it.
TEST(ThreadPool, TermOfIdlePoolReturnsPromptly) {
    for (int round = 0; round < 20; ++round) {
        B_THRPOOL pool;
        B_THRPOOL_THREAD threads[3];
        ASSERT_EQ(sOKAY, b_thrpoolInit(&pool, 3, threads));
        if (round % 2 == 1) std::this_thread::sleep_for(2ms); // let the workers reach their wait
        const auto t0 = Clock::now();
        b_thrpoolTerm(&pool);
        EXPECT_LT(Clock::now() - t0, 2s);
        EXPECT_EQ(0u, pool.numThreads);
    }
}

size_t threadsOfProcess() {
    size_t n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Waits briefly for the kernel to drop threads that have been joined.
size_t settledThreads(size_t expected) {
    size_t n = threadsOfProcess();
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(5ms);
        n = threadsOfProcess();
    }
    return n;
}

// Each thread start takes an allocation (its start record); failing the
// n-th allocation of init fails the start of one worker, or the queue's
// semaphores. Init then reports ePSP_FAILURE with every started worker
// stopped and joined, and a later init works.
TEST(ThreadPool, FailedThreadStartLeavesNoThreadBehind) {
    // Starting one thread first lets a sanitizer runtime start its own helper
    // thread before the count is taken.
    std::thread([] {}).join();
    std::this_thread::sleep_for(20ms);
    const size_t before = threadsOfProcess();
    ASSERT_GT(before, 0u);
    int failures = 0;
    for (uint64_t n = 1; n < 50; ++n) {
        B_THRPOOL pool;
        B_THRPOOL_THREAD threads[4];
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = b_thrpoolInit(&pool, 4, threads);
        const bool injected = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!injected) {
            ASSERT_EQ(sOKAY, rc);
            B_THRPOOL_JOB job;
            job.rc.store(kNotRun);
            ASSERT_EQ(sOKAY, b_thrpoolAddJob(
                                 &pool, [](B_THRPOOL_JOB *) { return sOKAY; }, &job));
            b_thrpoolTerm(&pool);
            KIV_RETCODE jobRc = kNotRun;
            ASSERT_EQ(sOKAY, b_thrpoolJobResult(&job, &jobRc));
            EXPECT_EQ(sOKAY, jobRc);
            break;
        }
        ++failures;
        EXPECT_EQ(ePSP_FAILURE, rc) << "failing allocation " << n;
        EXPECT_EQ(0u, pool.numThreads);
        EXPECT_EQ(before, settledThreads(before)) << "failing allocation " << n << " left threads running";
    }
    EXPECT_GE(failures, 4) << "every one of the four thread starts should have been failed once";
    EXPECT_EQ(before, settledThreads(before));
}

TEST(ThreadPool, RefusesBadArguments) {
    B_THRPOOL pool;
    B_THRPOOL_THREAD threads[1];
    B_THRPOOL_JOB job;
    KIV_RETCODE rc = kNotRun;
    EXPECT_EQ(eINVNULLARG, b_thrpoolInit(nullptr, 1, threads));
    EXPECT_EQ(eINVNULLARG, b_thrpoolInit(&pool, 1, nullptr));
    EXPECT_EQ(eINVARG, b_thrpoolInit(&pool, 0, threads));
    ASSERT_EQ(sOKAY, b_thrpoolInit(&pool, 1, threads));
    EXPECT_EQ(eINVNULLARG, b_thrpoolAddJob(&pool, nullptr, &job));
    EXPECT_EQ(eINVNULLARG, b_thrpoolAddJob(
                               &pool, [](B_THRPOOL_JOB *) { return sOKAY; }, nullptr));
    EXPECT_EQ(eINVNULLARG, b_thrpoolAddJob(
                               nullptr, [](B_THRPOOL_JOB *) { return sOKAY; }, &job));
    EXPECT_EQ(eINVNULLARG, b_thrpoolJobResult(nullptr, &rc));
    EXPECT_EQ(eINVNULLARG, b_thrpoolJobResult(&job, nullptr));
    b_thrpoolTerm(&pool);
    b_thrpoolTerm(&pool); // a second term does nothing
    b_thrpoolTerm(nullptr);
}

} // namespace
