/*
 * routine_exec.h - running stored routines: the call frame's life
 * (cxpInitCall, cxpExecRoutine, TermProcExec), the statement loop
 * (executeProc) with its catch frame and its choice of handler, the CALL
 * statement, and the executors of the routine statements (declarations,
 * blocks, assignment, jumps, cursors, conditions, GET DIAGNOSTICS,
 * dynamic SQL, RETURN).
 *
 * A routine's body is a list of statement packets run one after the other
 * through the executor table (exec_table.cpp), with the frame (zsql_call.h)
 * on the statement's pCall holding the routine's variables, cursors,
 * handlers and blocks. Errors raised by a statement of the body unwind to
 * executeProc's frame, where a declared handler takes them; unhandled ones
 * end the call and go on to the caller's frame or the application.
 *
 * Step bound: a call that runs more statements than the bound fails (see
 * cxpSetRoutineStepLimit), so that tests and fuzzing fail instead of
 * hanging on a loop that never ends; the bound is off (0) by default.
 *
 * Callers: the thread that uses the connection, inside a framed call of
 * the statement (sql/frame/sql_frame.h). C++ only.
 */
#ifndef KIV_ZSQL_EXEC_ROUTINE_EXEC_H
#define KIV_ZSQL_EXEC_ROUTINE_EXEC_H

#include <cstdint>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "sql/zsql_call.h"
#include "sql/zsql_exec.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- the call frame (exec/routine_call.cpp) -------------------------------------------- */

/* Makes the frame of a call of the routine entry pe on hstmt and pushes it
 * on hstmt->pCall: resolves the routine's database by name (raised with the
 * routine's file and database name when it is not open), creates the
 * frame's tag and tables, holds the definition for the call, copies the
 * argument descriptions into the first variables (dbno ZSQL_PROC_VAR_DBNO)
 * and, for a function, gives each argument a fresh value. currcur -1.
 * Raises eNOMEMORY. */
PROC_CALL *cxpInitCall(KIV_STMT hstmt, PROC_ENTRY *pe);

/* Runs the frame's routine from its first statement (executeProc). A
 * failure (not sOKAY or sNODATA) is stored in result (when given) as status
 * vsERROR with the code. On sOKAY or sNODATA result receives the frame's
 * retval (copied into result->tag when that is set: the frame's memory
 * goes with the call); without result, a call that stopped at a result set (hstmt's
 * stype sqlSELECT) stays open and the code is returned at once; otherwise
 * nocols is cleared and TermProcExec ends the call. Returns the call's
 * code. */
KIV_NODISCARD KIV_RETCODE cxpExecRoutine(KIV_STMT hstmt, PROC_CALL *pc, KIV_VALUE *result);

/* The statement loop: runs from pc->currstmt until the end of the body, a
 * result set (a SELECT of the body: the loop stops with hstmt's stype
 * sqlSELECT, and kiv_stmtMoreResults resumes it; or a CALL whose callee
 * stopped at one, open above this frame) or an unhandled error. A SELECT
 * whose rows reach no application (the call chain starts at a trigger or
 * a function) is closed and the loop goes on. Returns the frame's
 * status. */
KIV_NODISCARD KIV_RETCODE executeProc(KIV_STMT hstmt, PROC_CALL *pc);

/* Ends a call: a CALL's OUT and INOUT parameters go to the application's
 * bound buffers, hstmt gets its CALL record back, the frame is popped and
 * its tag freed. With a failing code rc: a calling frame receives it as its
 * status (with the unhandled condition); without a caller it is raised
 * with the routine's file name. */
void TermProcExec(KIV_STMT hstmt, PROC_CALL *pc, KIV_RETCODE rc);

/* kiv_stmtMoreResults of a call open on hstmt (pCall set): the rest of
 * the innermost body runs up to its next result set (sOKAY, the
 * statement's stype sqlSELECT) or its end; a nested call that ends hands
 * on to its caller after the CALL (its OUT arguments, or its failure
 * raised there), and so on out to the application's call, whose end ends
 * it (sNODATA, the statement SS_PREPARED with its CALL record). A failure
 * ends the call and is raised. */
KIV_NODISCARD KIV_RETCODE cxpMoreResults(KIV_STMT hstmt);

/* The frame of a call still open on hstmt after a result set: ends it
 * (closing its cursors and prepared statements) without running more of
 * it. Statement close and re-execution use it. Raises nothing. */
void cxpAbandonCall(KIV_STMT hstmt);

/* Releases hstmt: its execution state closed, a call still open on it
 * abandoned, then the handle freed (stmtFree). The close's failure is
 * returned; the statement is released all the same. */
KIV_RETCODE cxpReleaseStmt(KIV_STMT hstmt);

/* Makes hstmt as it was when allocated again, for another run on it: its
 * execution state closed, a call still open on it abandoned, its error
 * records freed, the memory of its statement, execution and row tags
 * given back and its record set to fresh (a copy of it taken right after
 * its allocation), keeping its place in the connection's list. The
 * close's failure is returned; the statement is made fresh all the same. */
KIV_RETCODE cxpRefreshStmt(KIV_STMT hstmt, const STMT_DATA_S *fresh);

/* The execution state of an expression-carrying record (CALL_STMT layout,
 * stype sqlASSIGN, sqlCALL, sqlIF or sqlRETURN) on tag: value stack,
 * code, UDFs, arrays and subqueries bound. A record with subqueries
 * requires hstmt without an execution state: its subqueries' states are
 * made on hstmt's exectag and the state becomes hstmt's execpkt, which the
 * close of the statement's execution closes (so tag must then outlive it:
 * exectag itself). *exprs (when exprs is not NULL) receives the offsets of
 * the record's expressions in its code: for an assignment the record's own
 * table, for a CALL a new table on tag of its arguments' pcode. */
STMT_EXEC *initExprEval(STMT_TYPE stype, void *rec, uint32_t **exprs, KIV_STMT hstmt, PSP_MEMTAG tag);

/* An empty execution state bound to hstmt (statements that only need a
 * transaction). */
STMT_EXEC *initProcExecPacket(KIV_STMT hstmt);

/* Closes a declared cursor: its statement closed and freed; curCLOSED. */
void CloseCursor(CUR_DATA *cur);

/* The cursor of that name declared in the running call, newest first,
 * case ignored; eSQL_CURNOTDECLARED raised when none. */
CUR_DATA *cxpFindDeclaredCursor(KIV_STMT hstmt, const char *name);

/* The step bound of every routine call of the process (0: none): a call
 * that runs more statements fails with eSQL_SYSTEM and the text "routine
 * step limit exceeded". Returns the former bound. For tests and fuzzing. */
uint64_t cxpSetRoutineStepLimit(uint64_t steps);

/* Dynamic SQL (PREPARE, EXECUTE, DEALLOCATE of a routine) compiles text,
 * which is the interface layer's work above the executors: that layer
 * installs its calls here when the library loads. Each runs as the
 * application's call of that name on a statement of the connection that
 * the interpreter allocated, inside the routine's call; each returns its
 * code, with the failure on the connection's error handle. */
typedef struct ZSQL_DYNAMIC_SQL_S {
    KIV_RETCODE (*prepare)(KIV_STMT s, const char *text);
    KIV_RETCODE (*execute)(KIV_STMT s);
    KIV_RETCODE (*fetch)(KIV_STMT s, KIV_VALUE **row, uint16_t *num);
    KIV_RETCODE (*rowCount)(KIV_STMT s, uint64_t *total);
} ZSQL_DYNAMIC_SQL;

/* Installs ops (copied; NULL: none, and dynamic SQL is refused with
 * eNOTIMPLEMENTED). */
void cxpSetDynamicSql(const ZSQL_DYNAMIC_SQL *ops);

/* ---- executors (xfcns) ---------------------------------------------------------------- */

void cxpCallProc(KIV_STMT hstmt);         /* 16 */
void cxpDeclareVar(KIV_STMT hstmt);       /* 29 */
void cxpDeclareCondition(KIV_STMT hstmt); /* 31 */
void cxpDeclareCur(KIV_STMT hstmt);       /* 32 */
void cxpDeclareHandler(KIV_STMT hstmt);   /* 33 */
void cxpBegin(KIV_STMT hstmt);            /* 34 */
void cxpEnd(KIV_STMT hstmt);              /* 35 */
void cxpAssignStmt(KIV_STMT hstmt);       /* 36 */
void cxpIf(KIV_STMT hstmt);               /* 37 */
void cxpGoto(KIV_STMT hstmt);             /* 38 */
void cxpOpenCur(KIV_STMT hstmt);          /* 39 */
void cxpFetchCur(KIV_STMT hstmt);         /* 40 */
void cxpCloseCur(KIV_STMT hstmt);         /* 41 */
void cxpSignal(KIV_STMT hstmt);           /* 42 */
void cxpResignal(KIV_STMT hstmt);         /* 43 */
void cxpReturn(KIV_STMT hstmt);           /* 44 */
void cxpGetDiags(KIV_STMT hstmt);         /* 45 */
void cxpPrepare(KIV_STMT hstmt);          /* 46 */
void cxpExecute(KIV_STMT hstmt);          /* 47 */
void cxpDeallocPrepare(KIV_STMT hstmt);   /* 48 */

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EXEC_ROUTINE_EXEC_H */
