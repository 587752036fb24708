/*
 * listener.cpp - the network listener of an embedded file server: STOPPED
 * (no server thread), STARTED (server thread, listeners disabled), ENABLED
 * (listening).
 *
 * Starting on a port or name that another server holds answers
 * eTFS_NAMEINUSE and leaves the listener STOPPED; enabling an enabled
 * listener and disabling one that is not enabled do nothing.
 */
#include <atomic>

#include "tfs/embed/server/server_internal.h"

KIV_RETCODE tfst_startListener(DB_TFST *pTFS) {
    if (!validateTFS(pTFS)) return eTFS_INVHANDLE;
    const KIV_RETCODE rc = kiv::tfs::serverHttpStart(pTFS, KIV_TRUE, &pTFS->tfs_done);
    if (rc == sDUPLICATE) return eTFS_NAMEINUSE;
    if (rc != sOKAY) return rc;
    pTFS->listenerStatus = TFS_LISTENER_ENABLED;
    return sOKAY;
}

KIV_RETCODE tfst_stopListener(DB_TFST *pTFS) {
    if (!validateTFS(pTFS)) return eTFS_INVHANDLE;
    if (pTFS->listenerStatus == TFS_LISTENER_ENABLED) {
        KIV_TRY(kiv::tfs::serverHttpDisable(pTFS));
        pTFS->listenerStatus = TFS_LISTENER_STARTED;
    }
    KIV_TRY(kiv::tfs::serverHttpStop(pTFS));
    // The HTTP server sets the word once its thread has ended.
    while (std::atomic_ref<uint16_t>(pTFS->tfs_done).load() == 0) psp_sleep(20);
    pTFS->listenerStatus = TFS_LISTENER_STOPPED;
    return sOKAY;
}

KIV_RETCODE txt_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone) {
    auto *s = reinterpret_cast<DB_TFST *>(hTFS);
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    switch (s->listenerStatus) {
        case TFS_LISTENER_STOPPED:
            KIV_TRY(tfst_startListener(s));
            if (ppDone != nullptr) *ppDone = &s->tfs_done;
            return sOKAY;
        case TFS_LISTENER_STARTED:
            KIV_TRY(kiv::tfs::serverHttpEnable(s));
            s->listenerStatus = TFS_LISTENER_ENABLED;
            return sOKAY;
        case TFS_LISTENER_ENABLED:
            break;
    }
    return sOKAY;
}

KIV_RETCODE txt_tfsDisableListener(KIV_TFS hTFS) {
    auto *s = reinterpret_cast<DB_TFST *>(hTFS);
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    if (s->listenerStatus != TFS_LISTENER_ENABLED) return sOKAY;
    KIV_TRY(kiv::tfs::serverHttpDisable(s));
    s->listenerStatus = TFS_LISTENER_STARTED;
    return sOKAY;
}
