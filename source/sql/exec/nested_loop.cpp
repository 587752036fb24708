/*
 * nested_loop.cpp - the nested loop over the access plan.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" uint8_t *initExecPlan(STMT_EXEC *sxp, XP_STEP *, uint8_t *) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "initExecPlan");
}

extern "C" KIV_RETCODE fetchDbRow(STMT_EXEC *sxp) { kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "fetchDbRow"); }

extern "C" void checkParVal(uint32_t, KIV_VALUE *, STMT_EXEC *sxp, PSP_MEMTAG) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "checkParVal");
}

extern "C" void cxpReadColData(STMT_EXEC *sxp) { kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpReadColData"); }
