/*
 * stmt_close.cpp - kiv_stmtClose and kiv_stmtFree: the public close and
 * release of a statement.
 *
 * Both close the statement's execution state first (its read locks, the
 * core cursors of its plan, its sorts and groupings, its user-defined
 * functions, its result cursor and row cache), so that a result left in
 * the middle lets other connections at the rows it read; then the handle
 * floor's close or release (stmtClose, stmtFree) does the rest. A failure
 * of the read-lock release is reported; the statement is closed or
 * released all the same.
 */
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/handle/sql_handle.h"
#include "psp/unwind.h"
#include "sql/registry/handle_registry.h"

KIV_RETCODE stmtCloseResult(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    const KIV_RETCODE rc = hstmt->execpkt != nullptr ? cxpCloseStmtExec(hstmt) : sOKAY;
    stmtClose(hstmt);
    return rc;
}

KIV_EXPORT KIV_RETCODE kiv_stmtClose(KIV_STMT hstmt) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (hstmt->udfNest > 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTINUDF, "in kiv_stmtClose");
    // A cursor a called procedure returned is closed as its result.
    if (hstmt->curs_hstmt != nullptr) {
        const KIV_RETCODE crc = stmtCloseResult(hstmt->curs_hstmt);
        return crc < 0 ? errSqlRefuse(hstmt->hErr, crc, "in kiv_stmtClose") : sOKAY;
    }
    const KIV_RETCODE rc = stmtCloseResult(hstmt);
    return rc < 0 ? errSqlRefuse(hstmt->hErr, rc, "in kiv_stmtClose") : sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtFree(KIV_STMT hstmt) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (hstmt->udfNest > 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTINUDF, "in kiv_stmtFree");
    KIV_ERR hErr = hstmt->hErr;
    // A routine call still open on one of its result sets ends with it.
    const KIV_RETCODE rc = cxpReleaseStmt(hstmt);
    return rc < 0 ? errSqlRefuse(hErr, rc, "in kiv_stmtFree") : sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
