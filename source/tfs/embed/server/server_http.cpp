/*
 * server_http.cpp - the embedded server's HTTP server: created at start-up
 * with the request handlers of "MIR", "SQL" and "TFS" registered, started
 * and stopped by the listener, closed at shut-down; and the calls that run
 * it directly (tfst_run, tfst_stop) or set its URL callbacks.
 */
#include <atomic>
#include <cstring>

#include "tfs/embed/server/server_internal.h"

namespace {

// The HTTP server ignores what its disconnect callback answers.
void disconCallback(TX_USER userID, ZHS_CONN_CTX *connCtx) {
    (void)txt_discon_handler(userID, connCtx); // nobody to report to
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE serverHttpCreate(DB_TFST *s) {
    s->params.discon_fcn = disconCallback;
    ZHS_HANDLE_INT h = nullptr;
    KIV_TRY(http_initServer(&s->params, nullptr, &h));
    s->hZHS = h;
    KIV_TRY(http_addRequestHandler(h, "MIR", rpc_mir_reqhandler));
    KIV_TRY(http_addRequestHandler(h, "SQL", rpc_sql_reqhandler));
    KIV_TRY(http_addRequestHandler(h, "TFS", rpc_tfs_reqhandler));
    return sOKAY;
}

void serverHttpClose(DB_TFST *s) {
    if (s->hZHS != nullptr) http_closeServer(s->hZHS);
    s->hZHS = nullptr;
}

KIV_RETCODE serverHttpStart(DB_TFST *s, KIV_BOOL_T threaded, uint16_t *done) {
    return http_startServer(s->hZHS, threaded, done);
}
KIV_RETCODE serverHttpStop(DB_TFST *s) { return http_stopServer(s->hZHS); }
KIV_RETCODE serverHttpEnable(DB_TFST *s) { return http_enableListener(s->hZHS); }
KIV_RETCODE serverHttpDisable(DB_TFST *s) { return http_disableListener(s->hZHS); }

void serverRemoveEncryption(DB_TFST *s) {
    // Each object forgets the server before the server's tag goes. Its own
    // context goes later (serverDeleteEncryption), once the databases whose
    // contexts it made are closed.
    tfs_remove_all_enc(&s->db_tfs);
}

} // namespace kiv::tfs

KIV_RETCODE tfst_run(DB_TFST *pTFS, KIV_BOOL_T threaded, uint16_t *tfs_done) {
    if (!validateTFS(pTFS)) return eTFS_INVHANDLE;
    return http_startServer(pTFS->hZHS, threaded, tfs_done);
}

KIV_RETCODE tfst_stop(DB_TFST *pTFS) {
    if (!validateTFS(pTFS)) return eTFS_INVHANDLE;
    return http_stopServer(pTFS->hZHS);
}

KIV_RETCODE tfst_xapiParams(DB_TFST *pTFS, const TFS_XAPI_PARAMS_INT *xparams) {
    if (!validateTFS(pTFS)) return eTFS_INVHANDLE;
    TFS_XAPI_PARAMS_INT &x = pTFS->params.xapi_params;
    if (x.subdocroot != nullptr) PSP_FREE_MEM(const_cast<char *>(x.subdocroot), pTFS->db_tfs.tag);
    x = TFS_XAPI_PARAMS_INT{};
    if (xparams == nullptr) return sOKAY;
    if (xparams->subdocroot != nullptr) {
        void *copy = nullptr;
        KIV_TRY(psp_getMem_rc(std::strlen(xparams->subdocroot) + 1, pTFS->db_tfs.tag, PSP_MEM_STRDUP,
                              xparams->subdocroot, &copy, __FILE__, __LINE__));
        x.subdocroot = static_cast<const char *>(copy);
    }
    x.xapifcnmap = xparams->xapifcnmap;
    x.fcnmapsize = xparams->fcnmapsize;
    return sOKAY;
}
