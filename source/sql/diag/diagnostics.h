/*
 * diagnostics.h - the diagnostics of a connection and the handlers that
 * feed them: how an error raised inside the SQL engine becomes a condition
 * that the application can read back.
 *
 * Raising: engine code raises with kivErrorEx on the connection's error
 * handle (shared by its statements). The handle's user handler is
 * errSqlHandler: it records a condition for the statement the call names
 * (the entry checks make it the handler's data) and, for eNOMEMORY,
 * releases the memory reserve; it never replaces the code. Errors of the
 * core engine on databases the SQL engine opened come through
 * errCoreHandler, which ignores the codes the SQL engine handles itself,
 * raises a few unchanged and turns every other into eSQL_KIVERROR.
 *
 * The diagnostics area stack lives in the connection's diagtag, its bottom
 * area (diag_first) in the connection record. A condition is added at the
 * front of the top area; a negative code already present there is not
 * added again (an error raised on every level of a nested unwind is
 * recorded once), positive statuses always are.
 *
 * Allocations go to diagtag (the conditions) and stmttag (the error status
 * record): inside a framed call they unwind to its out-of-memory exit, and
 * outside one a failure leaves the condition unrecorded and returns
 * eNOMEMORY.
 *
 * Callers: the thread that uses the connection. C++ only.
 */
#ifndef KIV_ZSQL_DIAGNOSTICS_H
#define KIV_ZSQL_DIAGNOSTICS_H

#include "kivdbtypes.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- the out-of-memory report --------------------------------------------------- */

/* Logs "SQL out-of-memory"; when a reserve is held, logs its release, frees
 * it and calls the notify function once. Always eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE errSqlNoMemory(KIV_SQL hdbc);

/* ---- the diagnostics area --------------------------------------------------------- */

/* Empties diagtag and leaves the single empty area diag_first (nodiags 1). */
void errDiagReset(KIV_SQL hdbc);
/* Adds a condition with rc and a copy of errinfo (may be NULL) to the top
 * area of the statement's connection, unless rc is negative and already
 * there. pCond, a routine's condition value, is for the routine
 * interpreter and must be NULL until it exists. sOKAY; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE errDiagPushCondInfo(KIV_STMT hstmt, KIV_RETCODE rc, const char *errinfo, const void *pCond);
/* Records in the top area what the statement is about to execute: its
 * row count, command code, source line and file. sOKAY; eNOMEMORY (the
 * file name is then missing). */
KIV_NODISCARD KIV_RETCODE errDiagSetStmtInfo(KIV_STMT hstmt);
/* Frees the statement's chained error status records and texts, and zeroes
 * its record. */
void freeErrorStat(KIV_STMT hstmt);

/* ---- raising with positions ------------------------------------------------------- */

/* Raise rc on the statement's error handle with info as the info text and
 * fileName (errStmtExec: the statement's own) as the error file, at the
 * statement's source line (0 until it has a packet). Unwind to the call's
 * frame; return the code when no frame is pushed. */
KIV_NODISCARD KIV_RETCODE errStmtExecEx(KIV_STMT hStmt, KIV_RETCODE rc, const char *fileName, const char *info);
KIV_NODISCARD KIV_RETCODE errStmtExec(KIV_STMT hStmt, KIV_RETCODE rc, const char *info);

/* The refusal of a call without a frame: rc raised on hErr with details
 * as the details text (recorded, logged, reported to the handlers) and
 * returned. It never unwinds and runs no cleanup, even when the call is
 * made from inside a framed call (a user-defined function's callback):
 * the frames and cleanup of that call are set aside meanwhile, so the
 * refusal comes back to the caller as a code. */
KIV_NODISCARD KIV_RETCODE errSqlRefuse(KIV_ERR hErr, KIV_RETCODE rc, const char *details);
/* The same with an info text, the condition's text (a refusal that
 * explains itself, such as a faulty function row). */
KIV_NODISCARD KIV_RETCODE errSqlRefuseInfo(KIV_ERR hErr, KIV_RETCODE rc, const char *info, const char *details);

/* ---- handlers ----------------------------------------------------------------------- */

/* The user handler of every connection's error handle; data is the
 * connection or the statement of the call in progress. Returns rc. */
KIV_NODISCARD KIV_RETCODE errSqlHandler(KIV_ERR hErr, KIV_RETCODE rc, void *data);
/* The error handler of the core database handles of a connection; pvErr
 * is the connection's error handle. Ignores, raises unchanged or raises as
 * eSQL_KIVERROR (see kCoreCodes in the source). */
void errCoreHandler(KIV_DB db, KIV_RETCODE kivstat, const char *errmsg, void *pvErr);
/* Installed instead while a user-defined function of the statement pHstmt
 * runs: reports nothing while its nesting count is above zero, otherwise
 * puts errCoreHandler back on db and passes the error to it. */
void errNoOpDberr(KIV_DB db, KIV_RETCODE kivstat, const char *errmsg, void *pHstmt);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_DIAGNOSTICS_H */
