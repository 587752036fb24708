/*
 * sql_dispatch.cpp - the table of "SQL" operations and the handler that
 * runs them (sql_server.h). Names are matched exactly, in table order; an
 * operation the table does not hold is answered eHTTP_BADREQUEST alone and
 * the connection stays open.
 */
#include <cstring>

#include "tfs/embed/server/server_internal.h"
#include "tfs/sql/sql_request.h"

namespace {

using namespace kiv::tfssql;

struct SqlRow {
    const char *name;
    HTTP_HANDLER stub;
};

#define KIV_SQL_ROW(name, stub) {name, stub},
constexpr SqlRow sqlFcns[] = {KIV_SQL_OPERATIONS(KIV_SQL_ROW)};
#undef KIV_SQL_ROW

static_assert(sizeof sqlFcns / sizeof sqlFcns[0] == 90, "one row per operation");

} // namespace

namespace kiv::tfssql {

KIV_RETCODE sqlRequestHandler(ZHS_CONN_CTX *ctx) {
    if (ctx == nullptr || ctx->conn == nullptr) return eINVNULLARG;
    const char *name = ctx->pURL != nullptr ? ctx->pURL : "";
    for (const SqlRow &row : sqlFcns) {
        if (std::strcmp(row.name, name) != 0) continue;
        const KIV_RETCODE rc = row.stub(ctx);
        if (rc != eHTTP_BADREQUEST) return rc;
        break;
    }
    return kiv::tfs::put_fcnRet(ctx->conn, eHTTP_BADREQUEST);
}

} // namespace kiv::tfssql
