/*
 * routine_vars.h - the variables an expression reads while a stored
 * routine runs: the routine's own (KIV_PROCVAR n: variable n of the call
 * frame on the statement's pCall) and the connection's globals (inside a
 * routine, KIV_GLOBALVAR n is the routine's n-th recorded global, which its
 * entry's globalrefs maps to the connection's global; outside one, global n
 * itself).
 *
 * Raises on the statement's error handle: eSQL_UNDECLAREDVARREF for a
 * routine variable outside a call or beyond the frame's table,
 * eSQL_NOVALGLOBAL for a global that does not exist or was never assigned.
 *
 * Callers: the thread that runs the statement, inside its call frame.
 * C++ only.
 */
#ifndef KIV_ZSQL_EVAL_ROUTINE_VARS_H
#define KIV_ZSQL_EVAL_ROUTINE_VARS_H

#include <cstdint>

#include "kivvaluetypes.h"
#include "sql/zsqlsys.h"

/* Variable n of the running routine call. */
VAR_DATA *eeeRoutineVar(KIV_STMT hstmt, int32_t n);
/* The connection global that reference n names (see above); with
 * needValue, one never assigned raises eSQL_NOVALGLOBAL. */
VAR_DATA *eeeGlobalVar(KIV_STMT hstmt, int32_t n, bool needValue);

#endif /* KIV_ZSQL_EVAL_ROUTINE_VARS_H */
