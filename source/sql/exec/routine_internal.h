/*
 * routine_internal.h - what the interpreter's files share among
 * themselves: assigning a routine variable, running an expression of a
 * routine record, the arrival of a raised condition at the statement
 * loop, and the end of a call made by the application.
 *
 * C++ only; inside the statement's call frame.
 */
#ifndef KIV_ZSQL_EXEC_ROUTINE_INTERNAL_H
#define KIV_ZSQL_EXEC_ROUTINE_INTERNAL_H

#include "sql/zsql_call.h"
#include "sql/zsql_exec.h"
#include "sql/zsqlsys.h"

namespace kiv::exec {

/* val converted to v's type becomes v's value (a tag of its own holds its
 * data; the former value goes). A NULL or untyped val makes v NULL. Raises
 * the conversion's failure with v unchanged; eNOMEMORY. */
void cxpAssignVar(KIV_STMT hstmt, VAR_DATA *v, const KIV_VALUE *val);
/* Runs the expression at offset of sxp's code from an empty stack; its
 * value (in the statement's rowtag). */
KIV_VALUE *evalAt(STMT_EXEC *sxp, uint32_t offset, EVAL_TYPE xtype);
/* The execution state of the frame's current statement (an expression
 * record), made on its first run. */
STMT_EXEC *routineState(KIV_STMT hstmt, PROC_CALL *pc);
/* Closes and frees a statement the routine allocated (a cursor's, a
 * prepared one); the running statement stays the error handle's. */
void cxpFreeStatement(KIV_STMT running, KIV_STMT s);

/* A raise of the body (code rc) arrived at the statement loop's frame:
 * step 4 of the loop (handlers, completion codes, the end of the call).
 * Returns true when a handler was invoked. */
bool cxpConditionArrived(KIV_STMT hstmt, PROC_CALL *pc, KIV_RETCODE rc);
/* The END of a handler body of the given HDLR_TYPE: where the call goes
 * on, the condition popped, the handler's diagnostics area released. */
void cxpHandlerEnd(KIV_STMT hstmt, PROC_CALL *pc, int32_t type);
/* Block entry k ends without its END (a jump out of it): an ATOMIC
 * block's savepoint is released. */
void cxpDropBlock(KIV_STMT hstmt, PROC_CALL *pc, int32_t k);
/* The callee's unhandled condition copied to the caller's frame. */
void cxpPassCondition(PROC_CALL *caller, const PROC_CALL *callee);
/* A call the application made ended: its implicit transaction commits when
 * the call started it under autocommit. Raises the commit's failure. */
void finishTopCall(KIV_STMT hstmt, bool commit);

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_ROUTINE_INTERNAL_H */
