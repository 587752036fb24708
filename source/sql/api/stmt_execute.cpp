/*
 * stmt_execute.cpp - kiv_stmtExecute and kiv_stmtExecuteEx: the state
 * checks and the call frame of statement execution, and the dispatch of
 * the compiled statement to its executor.
 */
#include "sql/diag/diagnostics.h"
#include "sql/frame/sql_frame.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/exec/executor.h"
#include "sql/registry/handle_registry.h"
#include "sql/api/stmt_params.h"

namespace {

// Scratch of the call freed after an allocation failure; the state goes
// back to svState with the cleanup.
void executeNoMemory(KIV_STMT hstmt) {
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->exectag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
}

constexpr ZSQL_STMT_CALL kExecuteCall{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, executeNoMemory};

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtExecuteEx(KIV_STMT hstmt, uint16_t *nocols, KIV_VALUE **ppResult, uint16_t *pNoPars,
                                         KIV_GENKEY_T *pGKInfo) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    // A statement never prepared is refused before the frame: nothing is
    // recorded.
    if (hstmt->stype == sqlNOSTMT) return eSQL_INVSTATE;
    if (nocols != nullptr) *nocols = 0;
    if (ppResult != nullptr) *ppResult = nullptr;
    if (pNoPars != nullptr) *pNoPars = 0;
    if (pGKInfo != nullptr) *pGKInfo = KIV_GENKEY_T{};
    auto body = [](KIV_STMT s, KIV_SQL c) -> KIV_RETCODE {
        errDiagReset(c);
        if (s->state <= SS_COMPILING) return errStmtExec(s, eSQL_INVSTATE, nullptr);
        // A result still open from the previous execution is closed first.
        if (s->execpkt != nullptr) (void)cxpCloseStmtExec(s); // its read locks go with it either way
        stmtAssignBoundParams(s);
        cxpExecuteStmt(s);
        if (s->state != SS_NEED_DATA) s->state = SS_EXECUTED;
        return sOKAY;
    };
    const KIV_RETCODE rc = kiv::sql::framedCall(hstmt, kExecuteCall, body);
    if (rc == sOKAY && nocols != nullptr && (hstmt->stype == sqlSELECT || hstmt->stype == sqlCALL))
        *nocols = hstmt->nocols;
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtExecute(KIV_STMT hstmt) {
    return kiv_stmtExecuteEx(hstmt, nullptr, nullptr, nullptr, nullptr);
}
