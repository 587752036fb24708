/*
 * lock_entries.cpp - the tables a statement locks.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" void cxpAssignLockEntries(STMT_EXEC *sxp, const LOCK_ENTRY *, uint32_t) {
    kiv::eval::raise(sxp->hstmt, eNOTIMPLEMENTED, "cxpAssignLockEntries");
}
