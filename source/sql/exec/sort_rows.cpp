/*
 * sort_rows.cpp - ORDER BY and DISTINCT through the external sort.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" void initSortRec(STMT_EXEC *sxp, SELECT_STMT *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "initSortRec");
}

extern "C" void cxpSortPass(STMT_EXEC *sxp, SELECT_STMT *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpSortPass");
}
