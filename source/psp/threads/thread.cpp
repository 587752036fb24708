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
// controls, after the start has returned.) A launch record
// (psp_threadLaunch) stays with the caller until the join, so that start
// does not wait: the wait lasts until the scheduler first runs the new
// thread, which on a loaded machine is the larger part of a start.
struct ThreadStart {
    PSP_THREAD_FCN fcn;
    void *arg;
    sem_t copied;
};

void *runThread(PSP_THREAD_FCN fcn, void *arg) {
    KIV_RETCODE rc;
    try {
        rc = fcn(arg);
    } catch (...) {
        // A thread body must not let an unwind escape; turn it into a failure
        // rather than terminating the process.
        rc = eSYS_ERROR;
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(rc));
}

void *threadMain(void *p) {
    auto *record = static_cast<ThreadStart *>(p);
    const PSP_THREAD_FCN fcn = record->fcn;
    void *const arg = record->arg;
    sem_post(&record->copied); // the record may go from here on
    return runThread(fcn, arg);
}

// The launch record stays with the caller until the join.
void *launchMain(void *p) {
    const auto *launch = static_cast<const PSP_THREAD_LAUNCH *>(p);
    return runThread(launch->fcn, launch->arg);
}

// Creates a thread running start(arg) with the engine's signals blocked;
// waitCopied (when not null) is waited for once the thread exists. A
// pthread error number, 0 on success.
int createThread(void *(*start)(void *), void *arg, uint32_t stacksize, int32_t priority, pthread_t *id,
                 sem_t *waitCopied) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return EAGAIN;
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
    int rc = EAGAIN;
    if (!request.fails()) {
        rc = pthread_create(id, &attr, start, arg);
        if (rc == 0 && waitCopied != nullptr) {
            while (sem_wait(waitCopied) != 0) {
                // interrupted by a signal: wait on
            }
        }
    }

    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return rc;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE psp_threadBeginEx(PSP_THREAD_FCN fcn, uint32_t stacksize, void *arg, psp_thread_t *pThread,
                                         int32_t priority, const char * /*name*/) {
    if (!psp_isInited() || fcn == nullptr || pThread == nullptr) return ePSP_FAILURE;
    ThreadStart start{fcn, arg, {}};
    int rc = EAGAIN;
    if (sem_init(&start.copied, 0, 0) == 0) {
        rc = createThread(threadMain, &start, stacksize, priority, &pThread->id, &start.copied);
        sem_destroy(&start.copied);
    }
    pThread->rc = rc == 0 ? sOKAY : ePSP_FAILURE;
    return pThread->rc;
}

KIV_EXPORT KIV_RETCODE psp_threadBegin(PSP_THREAD_FCN fcn, uint32_t stacksize, void *arg, const char *name,
                                       psp_thread_t *pThread) {
    return psp_threadBeginEx(fcn, stacksize, arg, pThread, 0, name);
}

KIV_EXPORT KIV_RETCODE psp_threadLaunch(PSP_THREAD_LAUNCH *launch, uint32_t stacksize, const char * /*name*/) {
    if (!psp_isInited() || launch == nullptr || launch->fcn == nullptr) return ePSP_FAILURE;
    const int rc = createThread(launchMain, launch, stacksize, 0, &launch->thread.id, nullptr);
    launch->thread.rc = rc == 0 ? sOKAY : ePSP_FAILURE;
    return launch->thread.rc;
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
