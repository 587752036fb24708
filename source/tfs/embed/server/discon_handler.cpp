/*
 * discon_handler.cpp - what the embedded server does when a connection of
 * its HTTP server ends: a connection that served SQL requests frees its SQL
 * connection (through the hook the SQL library sets) and leaves the login
 * alone; any other logs its login out. Either way the request server
 * forgets the handles it gave the connection.
 */
#include <atomic>

#include "tfs/embed/server/server_internal.h"

namespace {

std::atomic<TFS_SQL_FREE_FCN> sqlFreeHook{nullptr};

} // namespace

void txt_setSqlFreeHook(TFS_SQL_FREE_FCN fcn) { sqlFreeHook.store(fcn); }

KIV_RETCODE txt_discon_handler(TX_USER userID, void *arg) {
    auto *ctx = static_cast<ZHS_CONN_CTX *>(arg);
    if (userID != TX_USER_NONE && ctx != nullptr && ctx->displayUser) {
        const kiv::tfs::LiveLogin live(userID);
        if (const USER_REC *u = live.get()) psp_logEx(u->pTFS->db_tfs.logCtx, "User %s disconnected\n", u->dbuserid);
    }
    kiv::tfs::rpcConnectionEnd(ctx);
    if (ctx != nullptr && ctx->sqlConnection) {
        void *hSql = ctx->userdata;
        if (hSql == nullptr) return sOKAY;
        const ZHS_PARAMS *p = ctx->globalCtx != nullptr ? ctx->globalCtx->params : nullptr;
        if (p != nullptr && p->verbose) psp_logEx_with_time(p->pl_ctx, "Cleaning up connection on %p\n", hSql);
        const TFS_SQL_FREE_FCN free = sqlFreeHook.load();
        return free != nullptr ? free(hSql) : sOKAY;
    }
    return txt_discon(userID, nullptr);
}
