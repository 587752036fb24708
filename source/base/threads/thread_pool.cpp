/*
 * thread_pool.cpp - the thread pool (B_THRPOOL): workers that read jobs from
 * the pool's queue until it is closed and empty.
 *
 * Takes no lock of its own; the queue's locks (message_queue.cpp) are the
 * only ones, and no job runs under them.
 */
#include "base/threads/thread_pool.h"

#include <cstddef>

#include "psp/psp.h"

static_assert(offsetof(B_THRPOOL_JOB, queMsg) == 0, "a job's queue link is its first member");

namespace {

// The body of each worker: its entry of the pool's array is the argument.
KIV_RETCODE workerMain(void *arg) {
    const auto *self = static_cast<const B_THRPOOL_THREAD *>(arg);
    B_QUEUE *queue = &self->thrPool->queue;
    for (;;) {
        B_QUEMSG *message = nullptr;
        // Closed and drained, or the wait failed: the worker stops.
        if (b_queueRead(queue, &message, PSP_WAIT_FOREVER) != sOKAY || message == nullptr) break;
        auto *job = reinterpret_cast<B_THRPOOL_JOB *>(message);
        KIV_RETCODE rc;
        try {
            rc = job->fcn(job);
        } catch (...) {
            // Nothing may leave a thread's body; the job counts as failed and
            // the worker takes the next one.
            rc = eSYS_ERROR;
        }
        // The last touch of the job: its owner may free it once it sees rc.
        job->rc.store(rc, std::memory_order_release);
    }
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE b_thrpoolInit(B_THRPOOL *pool, uint32_t maxThreads, B_THRPOOL_THREAD *threads) {
    if (pool == nullptr || threads == nullptr) return eINVNULLARG;
    if (maxThreads == 0) return eINVARG;
    pool->numThreads = 0;
    pool->maxThreads = maxThreads;
    pool->tag = nullptr;
    pool->threads = threads;
    KIV_TRY(b_queueInit(&pool->queue));
    while (pool->numThreads < maxThreads) {
        B_THRPOOL_THREAD *entry = &threads[pool->numThreads];
        entry->thrPool = pool;
        if (psp_threadBegin(workerMain, 0, entry, "thread pool", &entry->thread) != sOKAY) {
            // Stops and joins the numThreads workers started so far.
            b_thrpoolTerm(pool);
            return ePSP_FAILURE;
        }
        pool->numThreads++;
    }
    return sOKAY;
}

KIV_RETCODE b_thrpoolAddJob(B_THRPOOL *pool, B_THRPOOL_FCN fcn, B_THRPOOL_JOB *job) {
    if (pool == nullptr || fcn == nullptr || job == nullptr) return eINVNULLARG;
    job->fcn = fcn;
    return b_queueWrite(&pool->queue, &job->queMsg);
}

KIV_RETCODE b_thrpoolJobResult(const B_THRPOOL_JOB *job, KIV_RETCODE *result) {
    if (job == nullptr || result == nullptr) return eINVNULLARG;
    *result = job->rc.load(std::memory_order_acquire);
    return sOKAY;
}

void b_thrpoolTerm(B_THRPOOL *pool) {
    if (pool == nullptr) return;
    b_queueClose(&pool->queue);
    for (uint32_t i = 0; i < pool->numThreads; ++i) {
        // A worker's own result is always sOKAY; the jobs' results are in the jobs.
        (void)psp_threadJoin(&pool->threads[i].thread);
    }
    pool->numThreads = 0;
    b_queueTerm(&pool->queue);
}

} // extern "C"
