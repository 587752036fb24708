// routine_create_exec.cpp - the executor of CREATE PROCEDURE, FUNCTION and
// TRIGGER (statement types 14 and 49) where it recompiles a stored text:
// the statement's recompile field holds the stored row's version, which
// the routine takes as its compile time, so that the routine loaded from
// its text (or from the cache file written here) is known to match the row.
// Nothing is stored in the database: the text is already there. A CREATE
// that stores a new routine is not run by this executor.
#include "psp/kiv_assert.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"

void cxpCreateRoutine(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    KIV_ASSERT(hstmt->stype == sqlCRPROC || hstmt->stype == sqlCRTRIG);
    if (hstmt->recompile == 0)
        kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "CREATE PROCEDURE, FUNCTION or TRIGGER storing a new routine");
    auto *pkt = static_cast<CRPROC_STMT *>(hstmt->stmtpkt);
    // The statement's own packet: the next execute sets it again.
    pkt->psm_time = hstmt->recompile;
    PROC_ENTRY *pe = catInstallProc(hstmt->hdbc, pkt);
    // catInstallProc raises its failures on the statement's error handle,
    // which unwinds to this call's frame.
    KIV_ASSERT(pe != nullptr);
    catCreateSSP(hstmt->hdbc, pe); // with a procedures directory; frees the kept packet either way
}
