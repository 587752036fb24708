/*
 * stmt_execute.cpp - kiv_stmtExecute and kiv_stmtExecuteEx: the state
 * checks and the call frame of statement execution. Executing a compiled
 * statement needs the statement packet and the executors, which this
 * library does not hold yet; such a statement is refused with
 * eNOTIMPLEMENTED inside the frame.
 */
#include "sql/diag/diagnostics.h"
#include "sql/frame/sql_frame.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/registry/handle_registry.h"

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

KIV_EXPORT KIV_RETCODE kiv_stmtExecuteEx(KIV_STMT hstmt, uint16_t *nocols, void **ppResult, uint16_t *pNoPars,
                                         void **pGKInfo) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    // A statement never prepared is refused before the frame: nothing is
    // recorded.
    if (hstmt->stype == sqlNOSTMT) return eSQL_INVSTATE;
    if (nocols != nullptr) *nocols = 0;
    if (ppResult != nullptr) *ppResult = nullptr;
    if (pNoPars != nullptr) *pNoPars = 0;
    if (pGKInfo != nullptr) *pGKInfo = nullptr;
    auto body = [](KIV_STMT s, KIV_SQL c) -> KIV_RETCODE {
        errDiagReset(c);
        if (s->state <= SS_COMPILING) return errStmtExec(s, eSQL_INVSTATE, nullptr);
        return errStmtExec(s, eNOTIMPLEMENTED, "statement execution");
    };
    return kiv::sql::framedCall(hstmt, kExecuteCall, body);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtExecute(KIV_STMT hstmt) {
    return kiv_stmtExecuteEx(hstmt, nullptr, nullptr, nullptr, nullptr);
}
