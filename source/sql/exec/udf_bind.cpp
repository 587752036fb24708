/*
 * udf_bind.cpp - functions called by name, bound for one execution.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" void cxpInitUDF(uint16_t, const char *, STMT_EXEC *sxp) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpInitUDF");
}

extern "C" UDF_MOD *cxpFindUDF(KIV_SQL, const char *, const UDFLOADTABLE **) { return nullptr; }

extern "C" void cxpCleanupUDF(STMT_EXEC *) {}
