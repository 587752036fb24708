/*
 * rpc_placeholders.cpp - the request handlers of the methods "TFS", "SQL"
 * and "MIR" until the request tables are built.
 *
 * NOT IMPLEMENTED: each answers every request with its own code (eTFS_NOTFS,
 * eTFS_NOSQL, eTFS_NOMIR) as the reply's result and then ends the
 * connection, since the request's parameters were not read and the stream
 * cannot go on.
 */
#include "server/server_internal.h"

namespace {

KIV_RETCODE refuse(ZHS_CONN_CTX *connCtx, KIV_RETCODE code) {
    if (connCtx == nullptr || connCtx->conn == nullptr) return code;
    if (tl_putParamFcnRet(connCtx->conn, code) == sOKAY) (void)tl_send(connCtx->conn); // the connection ends anyway
    return code;
}

} // namespace

KIV_EXPORT KIV_RETCODE rpc_tfs_reqhandler(ZHS_CONN_CTX *connCtx) { return refuse(connCtx, eTFS_NOTFS); }
KIV_EXPORT KIV_RETCODE rpc_sql_reqhandler(ZHS_CONN_CTX *connCtx) { return refuse(connCtx, eTFS_NOSQL); }
KIV_EXPORT KIV_RETCODE rpc_mir_reqhandler(ZHS_CONN_CTX *connCtx) { return refuse(connCtx, eTFS_NOMIR); }
