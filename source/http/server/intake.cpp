// intake.cpp - the intake: accepted TCP connections wait here, without a
// thread each, until their request has arrived, and only then go to a
// worker (assignConnection). Silent or slow clients thus hold no worker: a
// connection whose request is not whole by its deadline (requestTimeout
// after it was accepted) is closed here.
//
// One thread, "con_rd", waits on every connection of the intake through an
// edge-triggered epoll set: each arrival of bytes wakes it once, and it
// looks at what the connection has sent so far without taking it
// (tl_peekInput), so the worker later reads the request from the
// connection as it always did. A request longer than kHandOverBytes is
// handed over once that much has come (the socket need not hold more); the
// worker reads the rest within the request time, as before.
//
// Lock: threadSem guards the intake list. An accept thread links an entry
// and adds it to the set under the lock; the intake thread takes entries
// off under the lock and alone frees them, so an entry it was woken for is
// always still there. No socket is read or written under the lock.
#include <sys/epoll.h>
#include <unistd.h>

#include "http/http_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"

namespace {

using kiv::http::kPollMs;
using kiv::psp::LockRank;
using kiv::psp::SemLock;

// What the intake looks at of a request before handing it over anyway.
constexpr uint32_t kHandOverBytes = 16 * 1024;
// The peek takes more, so that the heartbeat's handshake and
// acknowledgements ahead of the request leave kHandOverBytes.
constexpr uint32_t kPeekBytes = 2 * kHandOverBytes;
constexpr int kEventsPerWait = 64;

// The whole list in order: linked both ways, deadlines never decreasing.
// Under threadSem.
void checkIntake(const ZHS_SERVER_CTX *s) {
#if KIV_ASSERTIONS_ON
    const ZHS_INTAKE *prev = nullptr;
    for (const ZHS_INTAKE *r = s->intakeHead; r != nullptr; r = r->next) {
        KIV_ASSERT(r->prev == prev && r->conn != nullptr);
        KIV_ASSERT(prev == nullptr || prev->deadline <= r->deadline);
        prev = r;
    }
    KIV_ASSERT(s->intakeTail == prev);
#else
    (void)s;
#endif
}

void unlinkIntake(ZHS_SERVER_CTX *s, ZHS_INTAKE *r) {
    if (r->prev != nullptr)
        r->prev->next = r->next;
    else
        s->intakeHead = r->next;
    if (r->next != nullptr)
        r->next->prev = r->prev;
    else
        s->intakeTail = r->prev;
    r->prev = r->next = nullptr;
}

// Takes the entry off the list and out of the set, frees it and gives back
// its connection. Intake thread only.
TX_CONN release(ZHS_SERVER_CTX *s, ZHS_INTAKE *r) {
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        unlinkIntake(s, r);
        checkIntake(s);
    }
    TX_CONN conn = r->conn;
    // Closing the descriptor would take it out of the set too, but the
    // connection may live on with a worker.
    if (const int32_t fd = tl_pollDescriptor(conn); fd >= 0)
        (void)::epoll_ctl(s->pollFd, EPOLL_CTL_DEL, fd, nullptr); // fails only when it is not there
    PSP_FREE_MEM(r, PSP_TAG_GLOBAL);
    return conn;
}

enum class Progress { Waiting, Whole, Gone };

// What the connection's request has come to, woken with `events`.
Progress progressOf(const ZHS_SERVER_CTX *s, ZHS_INTAKE *r, uint32_t events) {
    uint32_t got = 0;
    if (tl_peekInput(r->conn, s->peekBuf, kPeekBytes, &got) != sOKAY) return Progress::Gone;
    KIV_ASSERT(got <= kPeekBytes);
    if (got >= kHandOverBytes || kiv::http::requestArrived(s->peekBuf, got, s->globalCtx->params))
        return Progress::Whole;
    // A peer that has closed its side sends no more.
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) return Progress::Gone;
    return Progress::Waiting;
}

// Closes the connections whose deadline has passed: the oldest ones.
void closeExpired(ZHS_SERVER_CTX *s) {
    const uint64_t now = psp_timeMilliSecs();
    for (;;) {
        ZHS_INTAKE *r = nullptr;
        {
            SemLock lock(s->threadSem, LockRank::HttpThreads);
            if (s->intakeHead != nullptr && s->intakeHead->deadline <= now) r = s->intakeHead;
        }
        if (r == nullptr) return;
        tl_discon(release(s, r));
    }
}

KIV_RETCODE intakeLoop(void *arg) {
    auto *s = static_cast<ZHS_SERVER_CTX *>(arg);
    const ZHS_GLOBAL_CTX *g = s->globalCtx;
    epoll_event events[kEventsPerWait];
    while (g->sigRec.load() == 0) {
        const int n = ::epoll_wait(s->pollFd, events, kEventsPerWait, static_cast<int>(kPollMs));
        for (int i = 0; i < n; ++i) {
            auto *r = static_cast<ZHS_INTAKE *>(events[i].data.ptr);
            const Progress p = progressOf(s, r, events[i].events);
            if (p == Progress::Waiting) continue;
            TX_CONN conn = release(s, r);
            if (p == Progress::Whole)
                kiv::http::assignConnection(s, conn);
            else
                tl_discon(conn);
        }
        closeExpired(s);
    }
    return sOKAY;
}

} // namespace

namespace kiv::http {

KIV_RETCODE startIntake(ZHS_SERVER_CTX *s) {
    KIV_ASSERT(!s->intakeRunning && s->pollFd < 0);
    s->peekBuf = kiv::tagNewArray<char>(PSP_TAG_GLOBAL, kPeekBytes, PSP_MEM_PLAIN);
    if (s->peekBuf == nullptr) return eNOMEMORY;
    s->pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->pollFd < 0) return eSYS_ERROR;
    KIV_TRY(psp_threadBegin(intakeLoop, s->globalCtx->params->stackSize, s, "con_rd", &s->intakeThread));
    s->intakeRunning = KIV_TRUE;
    return sOKAY;
}

void admitConnection(ZHS_SERVER_CTX *s, TX_CONN conn) {
    const int32_t fd = tl_pollDescriptor(conn);
    // A shared-memory peer cannot be waited on together with others; it is
    // on this machine and goes to a worker at once, as a connection does
    // when the intake has no room for it.
    auto *r = fd >= 0 ? kiv::tagNew<ZHS_INTAKE>(PSP_TAG_GLOBAL) : nullptr;
    if (r == nullptr) {
        assignConnection(s, conn);
        return;
    }
    r->conn = conn;
    epoll_event ev{};
    ev.events = static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP | EPOLLET);
    ev.data.ptr = r;
    bool added = false;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        // Taken under the lock, so the list stays in deadline order
        // whichever accept thread comes first.
        r->deadline = deadlineIn(s->globalCtx->params->requestTimeout);
        r->prev = s->intakeTail;
        if (s->intakeTail != nullptr)
            s->intakeTail->next = r;
        else
            s->intakeHead = r;
        s->intakeTail = r;
        // Bytes already there wake the intake thread at once.
        added = ::epoll_ctl(s->pollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
        if (!added) unlinkIntake(s, r);
        checkIntake(s);
    }
    if (!added) {
        PSP_FREE_MEM(r, PSP_TAG_GLOBAL);
        assignConnection(s, conn);
    }
}

void termIntake(ZHS_SERVER_CTX *s) {
    KIV_ASSERT(s->globalCtx->sigRec.load() != 0); // the thread ends on the stop flag
    if (s->intakeRunning) {
        (void)psp_threadJoin(&s->intakeThread); // the intake thread always ends with 0
        s->intakeRunning = KIV_FALSE;
    }
    // No thread is left to add or take entries: the rest is this thread's.
    while (ZHS_INTAKE *r = s->intakeHead) {
        unlinkIntake(s, r);
        tl_discon(r->conn);
        PSP_FREE_MEM(r, PSP_TAG_GLOBAL);
    }
    if (s->pollFd >= 0) (void)::close(s->pollFd); // nothing is left to wait on
    s->pollFd = -1;
    PSP_FREE_MEM(s->peekBuf, PSP_TAG_GLOBAL);
    s->peekBuf = nullptr;
}

} // namespace kiv::http
