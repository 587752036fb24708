/*
 * group_by.cpp - grouping and the aggregates' running values.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" void updateGroupRow(STMT_EXEC *sxp) { kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "updateGroupRow"); }

extern "C" void initCalcExec(STMT_EXEC *sxp, SELECT_STMT *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "initCalcExec");
}

extern "C" void initDistinctData(STMT_EXEC *sxp, SELECT_STMT *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "initDistinctData");
}

extern "C" void initGroupByDescr(STMT_EXEC *sxp, SELECT_STMT *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "initGroupByDescr");
}

extern "C" void cxpGroupPass(STMT_EXEC *sxp) { kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpGroupPass"); }
