/*
 * rpc_dispatch.cpp - the request handlers of the methods "TFS", "SQL" and
 * "MIR". A handler finds the operation named by the request line in its
 * table (exact, case-sensitive names, in table order) and runs the row's
 * stub. An operation the table does not hold, or a stub that declines with
 * eHTTP_BADREQUEST, is answered with eHTTP_BADREQUEST alone: the request
 * has no parameters that the server could skip reliably, so only requests
 * without parameters, or clients that wait for the reply before sending
 * more, keep the stream in step; the connection stays open either way.
 *
 * tfsFcns holds every file-server operation offered remotely. "SQL"
 * requests go to the SQL request server through the hook it installs (this
 * library's embedded server links no SQL engine); without it they are
 * answered eHTTP_BADREQUEST.
 */
#include <atomic>
#include <cstring>
#include <span>

#include "tfs/embed/server/server_internal.h"

namespace {

struct RpcRow {
    const char *name;
    HTTP_HANDLER stub;
};

using namespace kiv::tfs;

// Searched in this order.
constexpr RpcRow tfsFcns[] = {
    {"drawerGetTimestamp", call_drawerGetTimestamp},
    {"dbSnapshotStart", call_dbSnapshotStart},
    {"dbSnapshotEnd", call_dbSnapshotEnd},
    {"login", call_login},
    {"logout", call_logout},
    {"verify", call_verify},
    {"getDbUserId", call_getDbUserId},
    {"shutdown", call_tfs_shutdown},
    {"dbOpen", call_dbOpen},
    {"dbClose", call_dbClose},
    {"dbOperation", call_dbOperation},
    {"dbDropDrawer", call_dbDropDrawer},
    {"dbDropDrawers", call_dbDropDrawers},
    {"dbNames", call_dbNames},
    {"dbUsers", call_dbUsers},
    {"dbReadItems", call_dbReadItems},
    {"dbReadFirstItem", call_dbReadFirstItem},
    {"dbGetFirstUndeletedItemSlot", call_dbGetFirstUndeletedItemSlot},
    {"dbWriteItems", call_dbWriteItems},
    {"dbSaveInMemory", call_dbSaveInMemory},
    {"dbLoadInMemory", call_dbLoadInMemory},
    {"dbGetStorageMedia", call_dbGetStorageMedia},
    {"dbLockTables", call_dbLockTables},
    {"dbFreeTables", call_dbFreeTables},
    {"dbVacuum", call_dbVacuum},
    {"tfsGetConnections", call_tfsGetConnections},
    {"tfsKillAllRemoteConnections", call_tfsKillAllRemoteConnections},
    {"tfsKillRemoteConnection", call_tfsKillRemoteConnection},
    {"dbSetOptions", call_dbSetOptions},
    {"dbGetOptions", call_dbGetOptions},
    {"dbGetOption", call_dbGetOption},
    {"dbGetInfo", call_dbGetInfo},
};

KIV_RETCODE dispatch(ZHS_CONN_CTX *ctx, std::span<const RpcRow> rows) {
    if (ctx == nullptr || ctx->conn == nullptr) return eINVNULLARG;
    const char *name = ctx->pURL != nullptr ? ctx->pURL : "";
    for (const RpcRow &row : rows) {
        if (std::strcmp(row.name, name) != 0) continue;
        const KIV_RETCODE rc = row.stub(ctx);
        if (rc != eHTTP_BADREQUEST) return rc;
        break;
    }
    return put_fcnRet(ctx->conn, eHTTP_BADREQUEST);
}

std::atomic<HTTP_HANDLER> sqlRequestHook{nullptr};

} // namespace

void txt_setSqlRequestHook(HTTP_HANDLER fcn) { sqlRequestHook.store(fcn); }

namespace kiv::tfs {

KIV_RETCODE put_fcnRet(TX_CONN conn, KIV_RETCODE result) {
    KIV_TRY(tl_putParamFcnRet(conn, result));
    return tl_send(conn);
}

} // namespace kiv::tfs

KIV_RETCODE rpc_tfs_reqhandler(ZHS_CONN_CTX *connCtx) { return dispatch(connCtx, tfsFcns); }
KIV_RETCODE rpc_sql_reqhandler(ZHS_CONN_CTX *connCtx) {
    if (const HTTP_HANDLER served = sqlRequestHook.load(); served != nullptr && connCtx != nullptr)
        return served(connCtx);
    return dispatch(connCtx, {});
}
KIV_RETCODE rpc_mir_reqhandler(ZHS_CONN_CTX *connCtx) {
    if (connCtx == nullptr || connCtx->conn == nullptr) return eINVNULLARG;
    return put_fcnRet(connCtx->conn, eHTTP_BADREQUEST);
}
