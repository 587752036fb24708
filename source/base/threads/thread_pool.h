/*
 * thread_pool.h - B_THRPOOL, a fixed set of worker threads that run jobs
 * taken from a message queue held inside the pool.
 *
 * A job is a caller record that begins with a B_THRPOOL_JOB: the pool links
 * it into its queue, a worker calls its function with it and stores the
 * function's result in the job. The caller keeps each job alive until its
 * result has been read; the result is there once the job has run, which
 * b_thrpoolTerm guarantees for every job added before it (or the job's own
 * function may tell its caller). A job's failure is only recorded (a job
 * whose function throws records eSYS_ERROR); the pool goes on.
 *
 * The threads of the pool are the only threads the base services start;
 * they start through platform support, named "thread pool".
 */
#ifndef KIV_BASE_THREAD_POOL_H
#define KIV_BASE_THREAD_POOL_H

#include <atomic>

#include "kivtypes.h"
#include "base/threads/message_queue.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef struct B_THRPOOL_JOB_S B_THRPOOL_JOB;
typedef KIV_RETCODE (*B_THRPOOL_FCN)(B_THRPOOL_JOB *job);

struct B_THRPOOL_JOB_S {
    B_QUEMSG queMsg; /* the link in the pool's queue */
    B_THRPOOL_FCN fcn;
    std::atomic<KIV_RETCODE> rc; /* the function's result, stored by the worker */
};

typedef struct B_THRPOOL_S B_THRPOOL;

/* One entry of the caller's array of threads. */
typedef struct B_THRPOOL_THREAD_S {
    B_THRPOOL *thrPool;
    psp_thread_t thread;
} B_THRPOOL_THREAD;

struct B_THRPOOL_S {
    uint32_t numThreads; /* threads running: the first entries of threads */
    uint32_t maxThreads;
    B_QUEUE queue;
    PSP_MEMTAG tag; /* the pool allocates nothing: NULL */
    B_THRPOOL_THREAD *threads;
};

/* Initialises the queue and starts maxThreads workers into the caller's
 * array of maxThreads entries, which must outlive the pool. All or nothing:
 * when a thread cannot be started, the workers already started are stopped
 * and joined, the queue is terminated and the result is ePSP_FAILURE (as it
 * is when the queue cannot be made). eINVNULLARG for a NULL pool or array,
 * eINVARG for maxThreads 0 (no worker would run the jobs). */
KIV_NODISCARD KIV_RETCODE b_thrpoolInit(B_THRPOOL *pool, uint32_t maxThreads, B_THRPOOL_THREAD *threads);
/* Stores fcn in the job and queues it; the result of the queue write.
 * eINVNULLARG for a NULL pool, function or job. */
KIV_NODISCARD KIV_RETCODE b_thrpoolAddJob(B_THRPOOL *pool, B_THRPOOL_FCN fcn, B_THRPOOL_JOB *job);
/* The job's result into *result: 0, or eINVNULLARG for NULL arguments. */
KIV_NODISCARD KIV_RETCODE b_thrpoolJobResult(const B_THRPOOL_JOB *job, KIV_RETCODE *result);
/* Closes the queue, lets the workers run every job still queued, joins them
 * and terminates the queue. No job may be added once term has begun. */
void b_thrpoolTerm(B_THRPOOL *pool);

KIV_EXTERN_C_END

#endif /* KIV_BASE_THREAD_POOL_H */
