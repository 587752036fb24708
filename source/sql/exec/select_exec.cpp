/*
 * select_exec.cpp - the SELECT executor and the preparation pass of a query.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" void cxpSelect(KIV_STMT hstmt) { kiv::eval::raise(hstmt, eNOTIMPLEMENTED, "cxpSelect"); }

extern "C" void initSelectExec(STMT_EXEC *sxp, SELECT_STMT *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "initSelectExec");
}
