/*
 * exec_table.cpp - the executor table: one executor per statement type.
 *
 * Placeholder while the executor is built: each call raises
 * eNOTIMPLEMENTED (or does nothing where there is nothing to release).
 */
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"

extern "C" const ZSQL_EXECUTOR xfcns[ZSQL_NO_EXECUTORS] = {};

extern "C" void cxpExecuteStmt(KIV_STMT hstmt) { kiv::eval::raise(hstmt, eNOTIMPLEMENTED, "cxpExecuteStmt"); }
