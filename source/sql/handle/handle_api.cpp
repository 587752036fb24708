/*
 * handle_api.cpp - the frameless calls on connection and statement
 * handles: state, type and owner getters, the memory reserve and the
 * application's error callback. A refusal after the entry check is raised
 * with the details text "in " and the public name, and returned.
 */
#include "sql/diag/diagnostics.h"
#include "sql/handle/sql_handle.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/registry/handle_registry.h"

namespace {

[[nodiscard]] KIV_RETCODE refuse(KIV_ERR hErr, KIV_RETCODE code, const char *details) {
    return errSqlRefuse(hErr, code, details);
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtGetStmtState(KIV_STMT hstmt, ZSQL_STMT_STATE *pState) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (pState == nullptr) return refuse(hstmt->hErr, eINVNULLARG, "in kiv_stmtGetStmtState");
    *pState = hstmt->state;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetStmtType(KIV_STMT hstmt, STMT_TYPE *pStmtType) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (pStmtType == nullptr) return refuse(hstmt->hErr, eINVNULLARG, "in kiv_stmtGetStmtType");
    if (hstmt->state <= SS_COMPILING) return refuse(hstmt->hErr, eSQL_INVSTATE, "in kiv_stmtGetStmtType");
    *pStmtType = hstmt->stype;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetSql(KIV_STMT hstmt, KIV_SQL *pHConn) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    if (pHConn == nullptr) return refuse(hstmt->hErr, eINVNULLARG, "in kiv_stmtGetSql");
    *pHConn = hdbc;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlSetMemoryReserve(KIV_SQL hdbc, uint64_t reserveBytes, ZSQL_NOMEMFCN NotifyFcn,
                                               void *NotifyArg) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    // No framed call runs: the connection's tag carries no exit, so the
    // allocation below fails softly.
    KIV_ASSERT(hdbc->NoMemoryExit == nullptr);
    psp_resetTag(nullptr, hdbc->contag);
    if (hdbc->reserve != nullptr) PSP_FREE_MEM(hdbc->reserve, hdbc->contag);
    hdbc->reserve = nullptr;
    hdbc->opts.reserveBytes = 0;
    if (reserveBytes != 0) {
        if (reserveBytes > SIZE_MAX) return eNOMEMORY;
        hdbc->reserve = PSP_GET_MEM(static_cast<size_t>(reserveBytes), hdbc->contag, PSP_MEM_PLAIN, nullptr);
        if (hdbc->reserve == nullptr) return eNOMEMORY;
        hdbc->opts.reserveBytes = reserveBytes;
    }
    hdbc->NoMemNotify = NotifyFcn;
    hdbc->NotifyArg = NotifyArg;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlSetErrorCallback(KIV_SQL hdbc, ZSQL_ERRFCN errfcn, void *userData) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (hdbc->udfNest > 0) return refuse(hdbc->hErr, eSQL_NOTINUDF, "in kiv_sqlSetErrorCallback");
    hdbc->zsqlErr.hConn = hdbc;
    hdbc->zsqlErr.errHandler = errfcn;
    hdbc->zsqlErr.userData = userData;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
