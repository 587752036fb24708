// thread.cpp - starting and joining threads, and 32-bit atomic counters.
//
// Every thread of the engine starts here with SIGINT, SIGTERM and SIGCHLD
// blocked, so that those signals reach the application's own threads and
// never one of ours.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>

#include "psp/system/fault_inject.h"
#include "psp/psp_internal.h"

namespace {

// The start record lives on the creator's stack: the creator waits until
// the new thread has copied it. (A record on the heap freed by the new
// thread would leave the process's memory changing at a moment nobody
// controls, after the start has returned.)
struct ThreadStart {
    PSP_THREAD_FCN fcn;
    void *arg;
    sem_t copied;
};

void *threadMain(void *p) {
    auto *record = static_cast<ThreadStart *>(p);
    const PSP_THREAD_FCN fcn = record->fcn;
    void *const arg = record->arg;
    sem_post(&record->copied); // the record may go from here on
    const ThreadStart start{fcn, arg, {}};
    KIV_RETCODE rc;
    try {
        rc = start.fcn(start.arg);
    } catch (...) {
        // A thread body must not let an unwind escape; turn it into a failure
        // rather than terminating the process.
        rc = eSYS_ERROR;
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(rc));
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE psp_threadBeginEx(PSP_THREAD_FCN fcn, uint32_t stacksize, void *arg, psp_thread_t *pThread,
                                         int32_t priority, const char * /*name*/) {
    if (!psp_isInited() || fcn == nullptr || pThread == nullptr) return ePSP_FAILURE;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return ePSP_FAILURE;
    if (stacksize != 0) pthread_attr_setstacksize(&attr, stacksize);
    if (priority != 0) {
        sched_param param{};
        pthread_attr_getschedparam(&attr, &param);
        param.sched_priority = priority;
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedparam(&attr, &param);
    }

    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);

    // Starting a thread allocates its stack: it counts as an allocation, so
    // fault injection can make it fail as the system might (EAGAIN).
    const kiv::fault::AllocRequest request;
    ThreadStart start{fcn, arg, {}};
    int rc = EAGAIN;
    if (!request.fails() && sem_init(&start.copied, 0, 0) == 0) {
        rc = pthread_create(&pThread->id, &attr, threadMain, &start);
        if (rc == 0) {
            while (sem_wait(&start.copied) != 0) {
                // interrupted by a signal: wait on
            }
        }
        sem_destroy(&start.copied);
    }

    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    pThread->rc = rc == 0 ? sOKAY : ePSP_FAILURE;
    return pThread->rc;
}

KIV_EXPORT KIV_RETCODE psp_threadBegin(PSP_THREAD_FCN fcn, uint32_t stacksize, void *arg, const char *name,
                                       psp_thread_t *pThread) {
    return psp_threadBeginEx(fcn, stacksize, arg, pThread, 0, name);
}

KIV_EXPORT KIV_RETCODE psp_threadJoin(psp_thread_t *pThread) {
    if (pThread == nullptr) return ePSP_FAILURE;
    void *result = nullptr;
    if (pthread_join(pThread->id, &result) != 0) return ePSP_FAILURE;
    pThread->rc = static_cast<KIV_RETCODE>(reinterpret_cast<intptr_t>(result));
    return pThread->rc;
}

KIV_EXPORT psp_thread_id_t psp_threadId(void) { return pthread_self(); }

int32_t psp_atomicSetUInt32(volatile uint32_t *data, uint32_t oldval, uint32_t newval) {
    return __atomic_compare_exchange_n(data, &oldval, newval, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}

void psp_atomicIncrUInt32(volatile uint32_t *data) { __atomic_add_fetch(data, 1, __ATOMIC_SEQ_CST); }

void psp_atomicDecrUInt32(volatile uint32_t *data) { __atomic_sub_fetch(data, 1, __ATOMIC_SEQ_CST); }

} // extern "C"
