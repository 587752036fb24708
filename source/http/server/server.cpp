// server.cpp - the server object: creating it, registering the request
// handlers, starting and stopping the server thread, the listeners it opens
// on each start, turning them off and on, and closing the object.
//
// The server function runs in the thread "http_srv" (or in the starter's
// thread): it opens a listener per address, starts the accept threads, says
// it is ready through eventSem, polls the stop flag every 10 ms (ending
// connections that keep their worker too long and freeing workers that
// ended idle as it goes), and then ends every thread and closes the
// listeners before it signals eventSem again.
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>

#include "http/http_internal.h"
#include "psp/tag_new.h"

namespace {

using kiv::http::logLine;
using kiv::psp::LockRank;
using kiv::psp::SemLock;

void setDoneWord(uint16_t *word) {
    if (word != nullptr) std::atomic_ref<uint16_t>(*word).store(1);
}

void logParams(PSP_LOG_CTX *ctx, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
void logParams(PSP_LOG_CTX *ctx, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    kiv::http::logTo(ctx, false, fmt, args);
    va_end(args);
}

// Stops and frees every listener.
void closeListeners(ZHS_GLOBAL_CTX *g) {
    SemLock lock(g->sem, LockRank::HttpServer);
    for (uint32_t i = 0; i < g->list_size; ++i) {
        tl_stoplisten(g->list[i]);
        tl_freelisten(g->list[i]);
        PSP_FREE_MEM(g->list[i], PSP_TAG_GLOBAL);
    }
    PSP_FREE_MEM(g->list, PSP_TAG_GLOBAL);
    g->list = nullptr;
    g->list_size = 0;
}

void logListenFailure(const ZHS_GLOBAL_CTX *g, KIV_RETCODE rc) {
    if (rc == sDUPLICATE)
        logLine(g, "Failed to start listening: Port or name already in use\n");
    else
        logLine(g, "Failed listening on a transport, rc = %d\n", rc);
}

// Listeners for every address of a new connection context.
KIV_RETCODE openListeners(ZHS_GLOBAL_CTX *g) {
    TX_CONN_CTX *ctx = nullptr;
    if (const KIV_RETCODE rc = tl_createConnectionInfo(&g->params->trparams, &ctx); rc != sOKAY) {
        logLine(g, "Failed to create connection information, rc = %d\n", rc);
        return rc;
    }
    SemLock lock(g->sem, LockRank::HttpServer);
    tl_freeConnectionInfo(g->connCtx);
    g->connCtx = ctx;
    if (ctx->num == 0) return sOKAY;
    g->list = kiv::tagNewArray<TX_LIST>(PSP_TAG_GLOBAL, ctx->num);
    if (g->list == nullptr) {
        logLine(g, "Out of memory\n");
        return eNOMEMORY;
    }
    for (uint32_t i = 0; i < ctx->num; ++i) {
        TX_LIST l = nullptr;
        if (const KIV_RETCODE rc = tl_listen(&ctx->info[i], &l); rc != sOKAY) {
            logListenFailure(g, rc);
            return rc;
        }
        g->list[g->list_size++] = l;
        logLine(g, "%s\n", tl_listenMessage(l));
    }
    return sOKAY;
}

// The server function: set up, serve until asked to stop, end.
KIV_RETCODE StartServer(ZHS_GLOBAL_CTX *g) {
    logLine(g, "Setting up for listening...\n");
    KIV_RETCODE rc = openListeners(g);
    if (rc == sOKAY) rc = kiv::http::startThreads(g);
    if (rc != sOKAY) {
        g->fcnRet = rc;
        closeListeners(g);
        psp_syncResume(g->eventSem);
        return rc;
    }
    logLine(g, "Ready!\n");
    g->fcnRet = sOKAY;
    psp_syncResume(g->eventSem);
    while (g->sigRec.load() == 0) {
        psp_sleep(kiv::http::kPollMs);
        kiv::http::tendWorkers(g);
    }
    if (g->params->verbose != 0) logLine(g, "Shutting down\n");
    kiv::http::termThreads(g);
    closeListeners(g);
    psp_syncResume(g->eventSem);
    return sOKAY;
}

KIV_RETCODE serverThread(void *arg) {
    auto *g = static_cast<ZHS_GLOBAL_CTX *>(arg);
    const KIV_RETCODE rc = StartServer(g);
    g->thread_done.store(1);
    setDoneWord(g->server_done);
    return rc;
}

// Joins (when threaded) and frees the thread record of a server that has
// ended or is ending.
void releaseThread(ZHS_GLOBAL_CTX *g) {
    psp_thread_t *t = g->thread.load();
    if (t == nullptr) return;
    if (g->threaded) (void)psp_threadJoin(t); // the server's result was handed out by the start
    g->thread.store(nullptr);
    PSP_FREE_MEM(t, PSP_TAG_GLOBAL);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE http_initServer(ZHS_PARAMS *params, void *userdata, ZHS_HANDLE_INT *hZHS) {
    if (params == nullptr || hZHS == nullptr) return eINVNULLARG;
    if (params->maxContentLen == 0) params->maxContentLen = ZHS_DEFAULT_MAX_CONTENT_LEN;
    if (params->maxBufferSize == 0) params->maxBufferSize = ZHS_DEFAULT_MAX_BUFFER_SIZE;
    if (params->maxWorkers == 0) params->maxWorkers = ZHS_DEFAULT_MAX_WORKERS;
    if (params->maxWaiting == 0) params->maxWaiting = ZHS_DEFAULT_MAX_WAITING;
    if (params->requestTimeout == 0) params->requestTimeout = ZHS_DEFAULT_REQUEST_TIMEOUT;
    if (params->idleTimeout == 0) params->idleTimeout = ZHS_DEFAULT_IDLE_TIMEOUT;
    if (params->workerIdleTime == 0) params->workerIdleTime = ZHS_DEFAULT_WORKER_IDLE_TIME;
    if (params->maxHeaderLines == 0) params->maxHeaderLines = ZHS_DEFAULT_MAX_HEADER_LINES;
    if (params->maxHeaderSize == 0) params->maxHeaderSize = ZHS_DEFAULT_MAX_HEADER_SIZE;
    if (params->verbose != 0) {
        logParams(params->pl_ctx, "Document Root: %s\n", params->docroot != nullptr ? params->docroot : "None");
        logParams(params->pl_ctx, "Maximum Content-length: %u\n", params->maxContentLen);
        logParams(params->pl_ctx, "Maximum internal buffer size: %u\n", params->maxBufferSize);
        if (params->stackSize != 0) logParams(params->pl_ctx, "Stack size: %u\n", params->stackSize);
    }
    void *p = PSP_GET_MEM(sizeof(ZHS_GLOBAL_CTX), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    if (p == nullptr) return eNOMEMORY;
    auto *g = new (p) ZHS_GLOBAL_CTX{};
    g->params = params;
    g->userdata = userdata;
    g->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    g->eventSem = psp_syncCreate(PSP_SYNC_EVENT);
    if (g->sem == PSP_SEM_INVALID || g->eventSem == PSP_SEM_INVALID) {
        if (g->sem != PSP_SEM_INVALID) psp_syncDelete(g->sem);
        if (g->eventSem != PSP_SEM_INVALID) psp_syncDelete(g->eventSem);
        PSP_FREE_MEM(g, PSP_TAG_GLOBAL);
        return eNOMEMORY;
    }
    psp_syncStart(g->eventSem);
    g->thread_done.store(1);
    g->magic = ZHS_MAGIC;
    *hZHS = g;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE http_addRequestHandler(ZHS_HANDLE_INT hZHS, const char *label, HTTP_HANDLER reqhandler) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (label == nullptr) return eINVNULLARG;
    if (strcasecmp(label, "TFS") == 0)
        g->tfs_reqhandler = reqhandler;
    else if (strcasecmp(label, "SQL") == 0)
        g->sql_reqhandler = reqhandler;
    else if (strcasecmp(label, "MIR") == 0)
        g->mir_reqhandler = reqhandler;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE http_startServer(ZHS_HANDLE_INT hZHS, KIV_BOOL_T threaded, uint16_t *server_done) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (g->thread.load() != nullptr) return eINVFCNSEQ;
    auto *t = kiv::tagNew<psp_thread_t>(PSP_TAG_GLOBAL);
    if (t == nullptr) return eNOMEMORY;
    g->sigRec.store(0);
    g->thread_done.store(0);
    g->server_done = server_done;
    if (server_done != nullptr) std::atomic_ref<uint16_t>(*server_done).store(0);
    g->threaded = threaded != 0 ? KIV_TRUE : KIV_FALSE;
    g->fcnRet = sOKAY;
    psp_syncStart(g->eventSem);
    g->thread.store(t);
    if (!g->threaded) {
        const KIV_RETCODE rc = StartServer(g);
        // The record goes first: a stop or close waiting for thread_done in
        // another thread may free the object as soon as it is set.
        releaseThread(g);
        setDoneWord(server_done);
        g->thread_done.store(1);
        return rc;
    }
    if (const KIV_RETCODE rc = psp_threadBegin(serverThread, 0, g, "http_srv", t); rc != sOKAY) {
        g->thread.store(nullptr);
        PSP_FREE_MEM(t, PSP_TAG_GLOBAL);
        g->thread_done.store(1);
        return rc;
    }
    (void)psp_syncWait(g->eventSem, PSP_WAIT_FOREVER); // an event wait without limit only returns when signalled
    psp_syncStart(g->eventSem);
    const KIV_RETCODE rc = g->fcnRet;
    // A server that could not be set up has ended already: its thread is
    // joined now, so the object can be started again.
    if (rc != sOKAY) releaseThread(g);
    return rc;
}

KIV_EXPORT KIV_RETCODE http_stopServer(ZHS_HANDLE_INT hZHS) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (g->thread.load() == nullptr) return eINVFCNSEQ;
    g->sigRec.store(1);
    if (!g->threaded) {
        // The server runs in its starter's thread, which frees the record.
        while (g->thread_done.load() == 0) psp_sleep(kiv::http::kPollMs);
        return sOKAY;
    }
    releaseThread(g);
    return sOKAY;
}

KIV_EXPORT void http_closeServer(ZHS_HANDLE_INT hZHS) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return;
    // A server still running is asked to stop first; waiting for it alone
    // would never end.
    if (g->thread_done.load() == 0) g->sigRec.store(1);
    while (g->thread_done.load() == 0) psp_sleep(kiv::http::kPollMs);
    if (g->threaded) releaseThread(g);
    kiv::http::freeLoginList(g);
    {
        SemLock lock(g->sem, LockRank::HttpServer);
        tl_freeConnectionInfo(g->connCtx);
        g->connCtx = nullptr;
    }
    psp_syncDelete(g->sem);
    psp_syncDelete(g->eventSem);
    g->magic = 0;
    PSP_FREE_MEM(g, PSP_TAG_GLOBAL);
}

KIV_EXPORT KIV_RETCODE http_disableListener(ZHS_HANDLE_INT hZHS) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    logLine(g, "Disabling listening...\n");
    SemLock lock(g->sem, LockRank::HttpServer);
    for (uint32_t i = 0; i < g->list_size; ++i) tl_disable(g->list[i]);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE http_enableListener(ZHS_HANDLE_INT hZHS) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    logLine(g, "Enabling listening...\n");
    SemLock lock(g->sem, LockRank::HttpServer);
    for (uint32_t i = 0; i < g->list_size; ++i) {
        if (const KIV_RETCODE rc = tl_enable(g->list[i]); rc != sOKAY) {
            logListenFailure(g, rc);
            return rc;
        }
        logLine(g, "%s\n", tl_listenMessage(g->list[i]));
    }
    return sOKAY;
}

KIV_RETCODE http_getGlobalDocroot(ZHS_HANDLE_INT hZHS, const char **docroot) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (docroot == nullptr) return eINVNULLARG;
    *docroot = g->params->docroot;
    return sOKAY;
}

KIV_RETCODE http_getGlobalDiskless(ZHS_HANDLE_INT hZHS, KIV_BOOL_T *diskless) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (diskless == nullptr) return eINVNULLARG;
    *diskless = g->params->diskless;
    return sOKAY;
}

} // extern "C"
