// workers.cpp - the accept threads ("con_srv", one per listener), which
// hand each new connection to the intake (intake.cpp), the worker threads
// ("con") that serve the connections whose request has arrived and are kept
// for reuse, ending them when the server stops, and ending the connections
// of users.
//
// Workers are made on demand up to maxWorkers. A request that arrives while
// none is idle and no more may be made waits in the server's queue (at most
// maxWaiting; beyond that it is closed at once), and a worker done with a
// connection takes the oldest waiting one before it goes idle. A worker
// idle for workerIdleTime takes itself off the lists and ends; the server
// thread joins and frees it (tendWorkers), which also ends connections that
// keep their worker past their deadline (request.cpp sets it) or that wait
// in one read of a handler longer than the request time.
//
// Lock order: the server object's `sem` before the thread lists' `threadSem`;
// never the other way. threadSem guards the lists, the waiting queue and
// every worker's connection pointer, so a connection is aborted from another
// thread only while its worker cannot free it. No socket write or wait
// happens under threadSem.
//
// Calls that end connections find the lists through the server object's
// serverCtx, which is set and cleared under `sem`; each such call counts
// itself in endUsers, and the server frees its workers only once that count
// is back to zero, so a worker record is never freed under an ending call.
#include <new>
#include <vector>

#include "http/http_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_time.h"

namespace {

using kiv::http::kPollMs;
using kiv::http::logLine;
using kiv::psp::LockRank;
using kiv::psp::SemLock;

template <typename T>
T *newRecord() {
    void *p = PSP_GET_MEM(sizeof(T), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    return p == nullptr ? nullptr : new (p) T{};
}

// The oldest connection waiting for a worker, or nullptr. Under threadSem.
TX_CONN takeWaiting(ZHS_SERVER_CTX *s) {
    ZHS_WAITING *q = s->waitHead;
    if (q == nullptr) return nullptr;
    s->waitHead = q->next;
    if (s->waitHead == nullptr) s->waitTail = nullptr;
    KIV_ASSERT(s->waitCount > 0);
    --s->waitCount;
    KIV_ASSERT((s->waitHead == nullptr) == (s->waitCount == 0)); // the count is the queue's length
    TX_CONN conn = q->conn;
    PSP_FREE_MEM(q, PSP_TAG_GLOBAL);
    return conn;
}

// Gives the worker a connection to serve. Under threadSem (or before the
// worker runs).
void giveConnection(ZHS_THREAD_CTX *w, TX_CONN conn) {
    KIV_ASSERT(conn != nullptr && w->connCtx.conn == nullptr); // a worker serves one connection at a time
    w->connCtx.conn = conn;
    w->connCtx.userID.store(TX_USER_NONE);
    w->connCtx.readLimit.store(0);
    // A new connection must send its request within the request time.
    w->connCtx.deadline.store(kiv::http::deadlineIn(w->serverCtx->globalCtx->params->requestTimeout));
}

// Takes w off a list linked through `link`; false when it is not on it.
bool unlinkFrom(ZHS_THREAD_CTX **head, ZHS_THREAD_CTX *w, ZHS_THREAD_CTX *ZHS_THREAD_CTX::*link) {
    for (ZHS_THREAD_CTX **pp = head; *pp != nullptr; pp = &((*pp)->*link)) {
        if (*pp == w) {
            *pp = w->*link;
            w->*link = nullptr;
            return true;
        }
    }
    return false;
}

// Waits idle for a connection; true when one came, false when the server
// stops or the worker has been idle for workerIdleTime and has taken itself
// off the lists (it is then on the retired list, to be joined).
bool awaitConnection(ZHS_THREAD_CTX *w, bool *retired) {
    ZHS_SERVER_CTX *s = w->serverCtx;
    ZHS_GLOBAL_CTX *g = s->globalCtx;
    ZHS_CONN_CTX *c = &w->connCtx;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        if (TX_CONN next = takeWaiting(s); next != nullptr) {
            giveConnection(w, next);
            return true;
        }
        w->nextIdleThread = s->threadIdleList;
        s->threadIdleList = w;
    }
    while (g->sigRec.load() == 0) {
        const KIV_RETCODE woke = psp_syncWait(w->sem, g->params->workerIdleTime);
        psp_syncStart(w->sem);
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        if (c->conn != nullptr) return true; // taken off the idle list by the accept thread
        // A stopping server joins every worker on its list itself.
        if (woke == sTIMEOUT && g->sigRec.load() == 0) {
            const bool idle = unlinkFrom(&s->threadIdleList, w, &ZHS_THREAD_CTX::nextIdleThread);
            const bool listed = unlinkFrom(&s->threadList, w, &ZHS_THREAD_CTX::nextThread);
            KIV_ASSERT(idle && listed);
            KIV_ASSERT(s->workerCount > 0);
            --s->workerCount;
            w->nextThread = s->retiredList;
            s->retiredList = w;
            *retired = true;
            return false;
        }
    }
    return false;
}

// Serves the connection it was given, then the waiting ones, then waits on
// the idle list for the next one, until the server stops or it has been
// idle too long.
KIV_RETCODE workerLoop(void *arg) {
    auto *w = static_cast<ZHS_THREAD_CTX *>(arg);
    ZHS_SERVER_CTX *s = w->serverCtx;
    ZHS_GLOBAL_CTX *g = s->globalCtx;
    ZHS_CONN_CTX *c = &w->connCtx;
    bool retired = false;
    while (g->sigRec.load() == 0) {
        // Only this thread clears the connection; the accept thread sets it
        // before waking this one.
        KIV_RETCODE rc = sOKAY;
        bool keep = true;
        while (keep && g->sigRec.load() == 0) {
            rc = kiv::http::serveRequest(c, &keep);
            // Between the requests of a kept connection: one that holds a
            // login may wait as long as its client lives, others only for
            // the idle time.
            c->deadline.store(c->userID.load() == TX_USER_NONE ? kiv::http::deadlineIn(g->params->idleTimeout) : 0);
        }
        const TX_USER user = c->userID.load();
        if (user != TX_USER_NONE) {
            logLine(g, "Disconnection detected (rc = %d)\n", rc);
            c->displayUser = KIV_TRUE;
        }
        if (g->params->discon_fcn != nullptr) {
            try {
                g->params->discon_fcn(user, c);
            } catch (...) {
                // its result is not used, nor may it unwind into the worker
            }
        }
        {
            SemLock lock(s->threadSem, LockRank::HttpThreads);
            tl_discon(c->conn);
            c->conn = nullptr;
            c->userID.store(TX_USER_NONE);
            c->deadline.store(0);
            // What the handlers kept for the connection went with the
            // disconnect callback; the next connection starts without it.
            c->sqlConnection = KIV_FALSE;
            c->userdata = nullptr;
            // Cleared only once the connection is gone, so an ending call that
            // saw the connection always sees this.
            w->connState.store(0);
        }
        if (rc == sTFS_SHUTDOWN) g->sigRec.store(1);
        if (g->sigRec.load() != 0) break;
        if (!awaitConnection(w, &retired)) break;
    }
    if (!retired) {
        // Given a connection just as the server stopped: it is dropped.
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        tl_discon(c->conn);
        c->conn = nullptr;
    }
    w->threadDone.store(1);
    return sOKAY;
}

} // namespace

namespace kiv::http {

void assignConnection(ZHS_SERVER_CTX *s, TX_CONN conn) {
    ZHS_GLOBAL_CTX *g = s->globalCtx;
    const ZHS_PARAMS *p = g->params;
    ZHS_THREAD_CTX *w = nullptr;
    bool mayStart = false;
    bool queued = false;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        w = s->threadIdleList;
        if (w != nullptr) {
            s->threadIdleList = w->nextIdleThread;
            w->nextIdleThread = nullptr;
            giveConnection(w, conn);
        } else if (s->workerCount < p->maxWorkers) {
            ++s->workerCount; // counted now, so no other accept thread passes the limit
            KIV_ASSERT(s->workerCount <= p->maxWorkers);
            mayStart = true;
        } else if (s->waitCount < p->maxWaiting) {
            auto *q = newRecord<ZHS_WAITING>();
            if (q != nullptr) {
                q->conn = conn;
                if (s->waitTail != nullptr)
                    s->waitTail->next = q;
                else
                    s->waitHead = q;
                s->waitTail = q;
                ++s->waitCount;
                KIV_ASSERT(s->waitCount <= p->maxWaiting);
                queued = true;
            }
        }
    }
    if (w != nullptr) {
        psp_syncResume(w->sem);
        return;
    }
    if (queued) return;
    if (!mayStart) {
        tl_discon(conn); // every worker busy and the queue full
        return;
    }
    const auto uncount = [s] {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        KIV_ASSERT(s->workerCount > 0);
        --s->workerCount;
    };
    w = newRecord<ZHS_THREAD_CTX>();
    if (w == nullptr) {
        logLine(g, "Failed to start thread, error = %d\n", eNOMEMORY);
        uncount();
        tl_discon(conn);
        return;
    }
    w->sem = psp_syncCreate(PSP_SYNC_EVENT);
    if (w->sem == PSP_SEM_INVALID) {
        logLine(g, "Failed to start thread, error = %d\n", eNOMEMORY);
        PSP_FREE_MEM(w, PSP_TAG_GLOBAL);
        uncount();
        tl_discon(conn);
        return;
    }
    psp_syncStart(w->sem);
    w->connCtx.globalCtx = g;
    w->serverCtx = s;
    giveConnection(w, conn);
    // On the list before it runs: a worker may serve its first request
    // before this thread gets the processor again, and a call that ends
    // connections must find it by then.
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        w->nextThread = s->threadList;
        s->threadList = w;
    }
    if (const KIV_RETCODE rc = psp_threadBegin(workerLoop, p->stackSize, w, "con", &w->thread); rc != sOKAY) {
        logLine(g, "Failed to start thread, error = %d\n", rc);
        {
            SemLock lock(s->threadSem, LockRank::HttpThreads);
            const bool listed = unlinkFrom(&s->threadList, w, &ZHS_THREAD_CTX::nextThread);
            KIV_ASSERT(listed);
            KIV_ASSERT(s->workerCount > 0);
            --s->workerCount;
            tl_discon(w->connCtx.conn);
            w->connCtx.conn = nullptr;
            w->connState.store(0);
        }
        // A call ending connections may have picked the record meanwhile.
        while (g->endUsers.load() != 0) psp_sleep(kPollMs);
        psp_syncDelete(w->sem);
        PSP_FREE_MEM(w, PSP_TAG_GLOBAL);
    }
}

} // namespace kiv::http

namespace {

// Joins a worker that has ended or is ending and frees it.
void freeWorker(ZHS_THREAD_CTX *w) {
    (void)psp_threadJoin(&w->thread); // a worker always ends with 0
    psp_syncDelete(w->sem);
    PSP_FREE_MEM(w, PSP_TAG_GLOBAL);
}

// Accepts clients on one listener until the server stops and hands them to
// the intake. A run of failed accepts (a disabled listener has no socket)
// is logged once and retried every 10 ms.
KIV_RETCODE acceptLoop(void *arg) {
    auto *ct = static_cast<ZHS_CONN_THREAD_CTX *>(arg);
    ZHS_SERVER_CTX *s = ct->serverCtx;
    const ZHS_GLOBAL_CTX *g = s->globalCtx;
    bool failing = false;
    while (g->sigRec.load() == 0) {
        TX_CONN conn = nullptr;
        const KIV_RETCODE rc = tl_accept(ct->list, &conn);
        if (g->sigRec.load() != 0 || rc == eTX_NETREAD) {
            if (rc == sOKAY) tl_discon(conn);
            break;
        }
        if (rc == sTIMEOUT) continue;
        if (rc != sOKAY) {
            if (!failing) logLine(g, "Error listening for connection: %d\n", rc);
            failing = true;
            psp_sleep(kPollMs);
            continue;
        }
        failing = false;
        kiv::http::admitConnection(s, conn);
    }
    ct->connThreadDone.store(1);
    return sOKAY;
}

// Asks the worker's connection to end. Under threadSem, with the worker
// holding a connection.
void abortWorker(ZHS_THREAD_CTX *w) {
    w->connState.store(1);
    tl_abort(w->connCtx.conn);
}

// Waits in 10 ms steps (at most 20 seconds) until the worker let go of its
// connection.
void awaitRelease(const ZHS_THREAD_CTX *w) {
    for (uint32_t i = 0; i < kiv::http::kEndConnectionSteps && w->connState.load() == 1; ++i) psp_sleep(kPollMs);
}

// The thread lists of a running server, counted as in use; nullptr when no
// server runs.
ZHS_SERVER_CTX *enterLists(ZHS_GLOBAL_CTX *g) {
    SemLock lock(g->sem, LockRank::HttpServer);
    if (g->serverCtx != nullptr) g->endUsers.fetch_add(1);
    return g->serverCtx;
}

void leaveLists(ZHS_GLOBAL_CTX *g) { g->endUsers.fetch_sub(1); }

} // namespace

namespace kiv::http {

KIV_RETCODE startThreads(ZHS_GLOBAL_CTX *g) {
    auto *s = newRecord<ZHS_SERVER_CTX>();
    if (s == nullptr) {
        logLine(g, "Out of memory\n");
        return eNOMEMORY;
    }
    s->globalCtx = g;
    s->pollFd = -1;
    s->threadSem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (s->threadSem == PSP_SEM_INVALID) {
        PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
        logLine(g, "Out of memory\n");
        return eNOMEMORY;
    }
    {
        SemLock lock(g->sem, LockRank::HttpServer);
        g->serverCtx = s;
    }
    if (const KIV_RETCODE rc = startIntake(s); rc != sOKAY) {
        logLine(g, "Failed to start thread, error = %d\n", rc);
        termThreads(g);
        return rc;
    }
    for (uint32_t i = 0; i < g->list_size; ++i) {
        auto *ct = newRecord<ZHS_CONN_THREAD_CTX>();
        if (ct == nullptr) {
            logLine(g, "Out of memory\n");
            termThreads(g);
            return eNOMEMORY;
        }
        ct->list = g->list[i];
        ct->serverCtx = s;
        if (const KIV_RETCODE rc = psp_threadBegin(acceptLoop, g->params->stackSize, ct, "con_srv", &ct->thread);
            rc != sOKAY) {
            PSP_FREE_MEM(ct, PSP_TAG_GLOBAL);
            termThreads(g);
            return rc;
        }
        ct->nextConnThread = s->connThreadList;
        s->connThreadList = ct;
    }
    return sOKAY;
}

void termThreads(ZHS_GLOBAL_CTX *g) {
    g->sigRec.store(1);
    ZHS_SERVER_CTX *s = nullptr;
    {
        SemLock lock(g->sem, LockRank::HttpServer);
        s = g->serverCtx;
        g->serverCtx = nullptr;
    }
    if (s == nullptr) return;
    while (g->endUsers.load() != 0) psp_sleep(kPollMs);
    while (ZHS_CONN_THREAD_CTX *ct = s->connThreadList) {
        s->connThreadList = ct->nextConnThread;
        (void)psp_threadJoin(&ct->thread); // an accept thread always ends with 0
        PSP_FREE_MEM(ct, PSP_TAG_GLOBAL);
    }
    termIntake(s);
    // No accept or intake thread is left, so the lists change only by their
    // workers.
    for (;;) {
        ZHS_THREAD_CTX *w = nullptr;
        {
            SemLock lock(s->threadSem, LockRank::HttpThreads);
            w = s->threadList;
            if (w == nullptr) break;
            s->threadList = w->nextThread;
            if (w->connCtx.conn != nullptr) tl_abort(w->connCtx.conn);
        }
        psp_syncResume(w->sem);
        freeWorker(w);
    }
    // Every worker has ended: the rest is this thread's alone.
    while (ZHS_THREAD_CTX *w = s->retiredList) {
        s->retiredList = w->nextThread;
        freeWorker(w);
    }
    while (TX_CONN conn = takeWaiting(s)) tl_discon(conn);
    psp_syncDelete(s->threadSem);
    PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
}

void tendWorkers(ZHS_GLOBAL_CTX *g) {
    // The server thread alone frees serverCtx (termThreads), after this.
    ZHS_SERVER_CTX *s = g->serverCtx;
    if (s == nullptr) return;
    ZHS_THREAD_CTX *retired = nullptr;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        const uint64_t now = psp_timeMilliSecs();
        for (ZHS_THREAD_CTX *w = s->threadList; w != nullptr; w = w->nextThread) {
            ZHS_CONN_CTX *c = &w->connCtx;
            if (c->conn == nullptr) continue;
            const uint64_t deadline = c->deadline.load();
            const uint32_t limit = c->readLimit.load();
            const uint64_t since = limit != 0 ? tl_readWaitingSince(c->conn) : 0;
            if ((deadline != 0 && now >= deadline) || (since != 0 && now - since >= limit)) {
                // The worker's blocked read fails and it ends the connection.
                c->deadline.store(0);
                c->readLimit.store(0);
                tl_abort(c->conn);
            }
        }
        retired = s->retiredList;
        s->retiredList = nullptr;
    }
    if (retired == nullptr) return;
    // Off every list, a retired worker can only be in the hands of an ending
    // call that found it before; such a call is counted until it is done.
    if (g->endUsers.load() != 0) {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        ZHS_THREAD_CTX **tail = &retired;
        while (*tail != nullptr) tail = &(*tail)->nextThread;
        *tail = s->retiredList;
        s->retiredList = retired;
        return;
    }
    while (retired != nullptr) {
        ZHS_THREAD_CTX *w = retired;
        retired = w->nextThread;
        freeWorker(w);
    }
}

void workerCounts(ZHS_GLOBAL_CTX *g, uint32_t *total, uint32_t *idle) {
    *total = *idle = 0;
    ZHS_SERVER_CTX *s = enterLists(g);
    if (s == nullptr) return;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        for (const ZHS_THREAD_CTX *w = s->threadList; w != nullptr; w = w->nextThread) ++*total;
        for (const ZHS_THREAD_CTX *w = s->threadIdleList; w != nullptr; w = w->nextIdleThread) ++*idle;
        // Idle workers are listed workers; a worker is counted before it is listed.
        KIV_ASSERT(*idle <= *total && *total <= s->workerCount);
    }
    leaveLists(g);
}

uint32_t intakeCount(ZHS_GLOBAL_CTX *g) {
    uint32_t n = 0;
    ZHS_SERVER_CTX *s = enterLists(g);
    if (s == nullptr) return 0;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        for (const ZHS_INTAKE *r = s->intakeHead; r != nullptr; r = r->next) ++n;
    }
    leaveLists(g);
    return n;
}

} // namespace kiv::http

extern "C" {

KIV_EXPORT KIV_RETCODE http_endConnection(ZHS_HANDLE_INT hZHS, TX_USER userID) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    ZHS_SERVER_CTX *s = enterLists(g);
    if (s == nullptr) return sOKAY;
    ZHS_THREAD_CTX *target = nullptr;
    {
        SemLock lock(s->threadSem, LockRank::HttpThreads);
        for (ZHS_THREAD_CTX *w = s->threadList; w != nullptr && target == nullptr; w = w->nextThread)
            if (w->connCtx.conn != nullptr && w->connCtx.userID.load() == userID) target = w;
        if (target != nullptr) abortWorker(target);
    }
    if (target != nullptr) awaitRelease(target);
    leaveLists(g);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE http_endAllConnections(ZHS_HANDLE_INT hZHS, TX_USER userID) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    ZHS_SERVER_CTX *s = enterLists(g);
    if (s == nullptr) return sOKAY;
    KIV_RETCODE rc = sOKAY;
    try {
        std::vector<ZHS_THREAD_CTX *> ended;
        {
            SemLock lock(s->threadSem, LockRank::HttpThreads);
            for (ZHS_THREAD_CTX *w = s->threadList; w != nullptr; w = w->nextThread)
                if (w->connCtx.conn != nullptr && w->connCtx.userID.load() != userID) ended.push_back(w);
            // All are asked at once, then awaited one by one.
            for (ZHS_THREAD_CTX *w : ended) abortWorker(w);
        }
        for (const ZHS_THREAD_CTX *w : ended) awaitRelease(w);
    } catch (const std::bad_alloc &) {
        rc = eNOMEMORY;
    }
    leaveLists(g);
    return rc;
}

} // extern "C"
