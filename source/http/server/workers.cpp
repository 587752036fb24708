// workers.cpp - the accept threads ("con_srv", one per listener), the worker
// threads ("con") that serve the accepted connections and are kept for
// reuse, ending them when the server stops, and ending the connections of
// users.
//
// Lock order: the server object's `sem` before the thread lists' `threadSem`;
// never the other way. threadSem guards the three lists and every worker's
// connection pointer, so a connection is aborted from another thread only
// while its worker cannot free it. No socket write or wait happens under
// threadSem.
//
// Calls that end connections find the lists through the server object's
// serverCtx, which is set and cleared under `sem`; each such call counts
// itself in endUsers, and the server frees its workers only once that count
// is back to zero, so a worker record is never freed under an ending call.
#include <new>
#include <vector>

#include "http_internal.h"

namespace {

using kiv::http::kPollMs;
using kiv::http::logLine;
using kiv::http::SemLock;

template <typename T> T *newRecord() {
    void *p = PSP_GET_MEM(sizeof(T), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    return p == nullptr ? nullptr : new (p) T{};
}

// Serves the connection it was given, then waits on the idle list for the
// next one, until the server stops.
KIV_RETCODE workerLoop(void *arg) {
    auto *w = static_cast<ZHS_THREAD_CTX *>(arg);
    ZHS_SERVER_CTX *s = w->serverCtx;
    ZHS_GLOBAL_CTX *g = s->globalCtx;
    ZHS_CONN_CTX *c = &w->connCtx;
    while (g->sigRec.load() == 0) {
        // Only this thread clears the connection; the accept thread sets it
        // before waking this one.
        KIV_RETCODE rc = sOKAY;
        bool keep = true;
        while (keep && g->sigRec.load() == 0)
            rc = kiv::http::serveRequest(c, &keep);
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
            SemLock lock(s->threadSem);
            tl_discon(c->conn);
            c->conn = nullptr;
            c->userID.store(TX_USER_NONE);
            // Cleared only once the connection is gone, so an ending call that
            // saw the connection always sees this.
            w->connState.store(0);
        }
        if (rc == sTFS_SHUTDOWN) g->sigRec.store(1);
        if (g->sigRec.load() != 0) break;

        {
            SemLock lock(s->threadSem);
            w->nextIdleThread = s->threadIdleList;
            s->threadIdleList = w;
        }
        bool serve = false;
        while (!serve && g->sigRec.load() == 0) {
            (void)psp_syncWait(w->sem, PSP_WAIT_FOREVER); // an event wait without limit only returns when signalled
            psp_syncStart(w->sem);
            SemLock lock(s->threadSem);
            serve = c->conn != nullptr;
        }
    }
    {
        // Given a connection just as the server stopped: it is dropped.
        SemLock lock(s->threadSem);
        tl_discon(c->conn);
        c->conn = nullptr;
    }
    w->threadDone.store(1);
    return sOKAY;
}

// Hands a new connection to an idle worker, or to a new one.
void assignConnection(ZHS_SERVER_CTX *s, TX_CONN conn) {
    ZHS_GLOBAL_CTX *g = s->globalCtx;
    ZHS_THREAD_CTX *w = nullptr;
    {
        SemLock lock(s->threadSem);
        w = s->threadIdleList;
        if (w != nullptr) {
            s->threadIdleList = w->nextIdleThread;
            w->nextIdleThread = nullptr;
            w->connCtx.conn = conn;
            w->connCtx.userID.store(TX_USER_NONE);
        }
    }
    if (w != nullptr) {
        psp_syncResume(w->sem);
        return;
    }
    w = newRecord<ZHS_THREAD_CTX>();
    if (w == nullptr) {
        logLine(g, "Failed to start thread, error = %d\n", eNOMEMORY);
        tl_discon(conn);
        return;
    }
    w->sem = psp_syncCreate(PSP_SYNC_EVENT);
    if (w->sem == PSP_SEM_INVALID) {
        logLine(g, "Failed to start thread, error = %d\n", eNOMEMORY);
        PSP_FREE_MEM(w, PSP_TAG_GLOBAL);
        tl_discon(conn);
        return;
    }
    psp_syncStart(w->sem);
    w->connCtx.globalCtx = g;
    w->connCtx.conn = conn;
    w->connCtx.userID.store(TX_USER_NONE);
    w->serverCtx = s;
    // On the list before it runs: a worker may serve its first request
    // before this thread gets the processor again, and a call that ends
    // connections must find it by then.
    {
        SemLock lock(s->threadSem);
        w->nextThread = s->threadList;
        s->threadList = w;
    }
    if (const KIV_RETCODE rc = psp_threadBegin(workerLoop, g->params->stackSize, w, "con", &w->thread); rc != sOKAY) {
        logLine(g, "Failed to start thread, error = %d\n", rc);
        {
            SemLock lock(s->threadSem);
            ZHS_THREAD_CTX **pp = &s->threadList;
            while (*pp != w)
                pp = &(*pp)->nextThread;
            *pp = w->nextThread;
            tl_discon(w->connCtx.conn);
            w->connCtx.conn = nullptr;
            w->connState.store(0);
        }
        // A call ending connections may have picked the record meanwhile.
        while (g->endUsers.load() != 0)
            psp_sleep(kPollMs);
        psp_syncDelete(w->sem);
        PSP_FREE_MEM(w, PSP_TAG_GLOBAL);
    }
}

// Accepts clients on one listener until the server stops. A run of failed
// accepts (a disabled listener has no socket) is logged once and retried
// every 10 ms.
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
        assignConnection(s, conn);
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
    for (uint32_t i = 0; i < kiv::http::kEndConnectionSteps && w->connState.load() == 1; ++i)
        psp_sleep(kPollMs);
}

// The thread lists of a running server, counted as in use; nullptr when no
// server runs.
ZHS_SERVER_CTX *enterLists(ZHS_GLOBAL_CTX *g) {
    SemLock lock(g->sem);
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
    s->threadSem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (s->threadSem == PSP_SEM_INVALID) {
        PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
        logLine(g, "Out of memory\n");
        return eNOMEMORY;
    }
    {
        SemLock lock(g->sem);
        g->serverCtx = s;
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
        SemLock lock(g->sem);
        s = g->serverCtx;
        g->serverCtx = nullptr;
    }
    if (s == nullptr) return;
    while (g->endUsers.load() != 0)
        psp_sleep(kPollMs);
    while (ZHS_CONN_THREAD_CTX *ct = s->connThreadList) {
        s->connThreadList = ct->nextConnThread;
        (void)psp_threadJoin(&ct->thread); // an accept thread always ends with 0
        PSP_FREE_MEM(ct, PSP_TAG_GLOBAL);
    }
    // No accept thread is left, so the lists change only by their workers.
    for (;;) {
        ZHS_THREAD_CTX *w = nullptr;
        {
            SemLock lock(s->threadSem);
            w = s->threadList;
            if (w == nullptr) break;
            s->threadList = w->nextThread;
            if (w->connCtx.conn != nullptr) tl_abort(w->connCtx.conn);
        }
        psp_syncResume(w->sem);
        (void)psp_threadJoin(&w->thread); // a worker always ends with 0
        psp_syncDelete(w->sem);
        PSP_FREE_MEM(w, PSP_TAG_GLOBAL);
    }
    psp_syncDelete(s->threadSem);
    PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
}

void workerCounts(ZHS_GLOBAL_CTX *g, uint32_t *total, uint32_t *idle) {
    *total = *idle = 0;
    ZHS_SERVER_CTX *s = enterLists(g);
    if (s == nullptr) return;
    {
        SemLock lock(s->threadSem);
        for (const ZHS_THREAD_CTX *w = s->threadList; w != nullptr; w = w->nextThread)
            ++*total;
        for (const ZHS_THREAD_CTX *w = s->threadIdleList; w != nullptr; w = w->nextIdleThread)
            ++*idle;
    }
    leaveLists(g);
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
        SemLock lock(s->threadSem);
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
            SemLock lock(s->threadSem);
            for (ZHS_THREAD_CTX *w = s->threadList; w != nullptr; w = w->nextThread)
                if (w->connCtx.conn != nullptr && w->connCtx.userID.load() != userID) ended.push_back(w);
            // All are asked at once, then awaited one by one.
            for (ZHS_THREAD_CTX *w : ended)
                abortWorker(w);
        }
        for (const ZHS_THREAD_CTX *w : ended)
            awaitRelease(w);
    } catch (const std::bad_alloc &) {
        rc = eNOMEMORY;
    }
    leaveLists(g);
    return rc;
}

} // extern "C"
