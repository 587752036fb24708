/*
 * subquery_run.cpp - one run of a subquery.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" void cxpSubqueryBegin(STMT_EXEC *sxp, SQ_BTREE_FLAG) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpSubqueryBegin");
}

extern "C" void cxpSubqueryEnd(STMT_EXEC *sxp) { kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpSubqueryEnd"); }

extern "C" void freeSubqueryMemory(STMT_EXEC *) {}
