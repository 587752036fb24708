/*
 * row_caches.cpp - the row caches of grouping, DISTINCT aggregates and subqueries.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" B_CBT cxpCreateDistinctCache(STMT_EXEC *sxp, CALC_EXEC *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpCreateDistinctCache");
}

extern "C" B_CBT cxpCreateGroupCache(STMT_EXEC *sxp, GB_DESCR *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpCreateGroupCache");
}

extern "C" B_CBT cxpCreateSubqueryCache(STMT_EXEC *sxp, SQ_BTREE_FLAG) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpCreateSubqueryCache");
}
