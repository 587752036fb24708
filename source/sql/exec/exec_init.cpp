/*
 * exec_init.cpp - the execution state of a query or modification and of its subqueries.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" STMT_EXEC *cxpInitStmtExec(KIV_STMT hstmt, STMT_TYPE, void *) {
    kiv::eval::raise(hstmt, eNOTIMPLEMENTED, "cxpInitStmtExec");
}

extern "C" STMT_EXEC *cxpInitSubqueryExec(KIV_STMT hstmt, STMT_EXEC *, void *) {
    kiv::eval::raise(hstmt, eNOTIMPLEMENTED, "cxpInitSubqueryExec");
}

extern "C" PACKED_DBINFO *cxpGetDbInfo(KIV_STMT hstmt, uint8_t *, void *) {
    kiv::eval::raise(hstmt, eNOTIMPLEMENTED, "cxpGetDbInfo");
}
