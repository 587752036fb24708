/*
 * result_rows.cpp - result rows of a query.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" KIV_RETCODE cxpFetchRow(STMT_EXEC *sxp) { kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpFetchRow"); }

extern "C" KIV_RETCODE fetchResultRow(STMT_EXEC *sxp) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "fetchResultRow");
}

extern "C" void cxpCloseSortGroup(STMT_EXEC *) {}
