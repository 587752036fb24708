/*
 * sql_frame.h - the call frame of the statement calls that run the
 * compiler, the executor or a fetch, and the cleanups that repair a
 * statement when such a call fails half-way.
 *
 * A framed call, in this order: the statement's entry check (its failure
 * is returned as it is); the state saved in svState and the call's cleanups
 * registered; a kiv::ErrorFrame pushed on the connection's error handle
 * under the call's public name; a refusal while a user-defined function of
 * the statement runs (eSQL_NOTINUDF, raised); the out-of-memory exit armed
 * (the frame's unwind target set on the connection's tags, the statement's
 * four tags and its parse tag); the body. Errors inside the body are
 * raised (kivErrorEx on the shared error handle) and unwind to the frame.
 *
 * On success the cleanup registrations are cleared and the body's code
 * (which may be a status such as sNODATA) is returned. After a raise the
 * frame is already gone; sqlErrorCheck then hands the code to the
 * application's error callback, whose result replaces it, and runs the
 * registered cleanups once. An allocation that fails on an armed tag
 * unwinds to the frame too: the call's no-memory step frees the scratch it
 * was filling and puts the statement into a safe state, then eNOMEMORY is
 * raised (recording it and releasing the memory reserve) and reported the
 * same way.
 *
 * The exit is armed for the call only: when the frame ends every tag is
 * detached again, so allocations outside framed calls return NULL instead
 * of unwinding to a frame that no longer exists. No exception leaves a
 * framed call except one aimed at an outer frame.
 *
 * Callers: the thread that uses the connection. C++ only.
 */
#ifndef KIV_ZSQL_SQL_FRAME_H
#define KIV_ZSQL_SQL_FRAME_H

#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- cleanup registration ----------------------------------------------------------- */

/* Register (fcn NULL: clear) the statement's or the connection's cleanup
 * for the call in progress. */
void stmtSetCleanup(KIV_STMT hstmt, ZSQL_CLEANUP_FCN fcn);
void connSetCleanup(KIV_SQL hdbc, ZSQL_CLEANUP_FCN fcn);
/* The error handle's cleanup callback (data: the connection): runs the
 * registered statement cleanup, then the connection's; each clears its own
 * registration, so none runs twice. */
void sqlRunCleanups(void *hdbc);

/* The cleanups of the framed calls. */
void stmtCleanupPrepare(void *hstmt);
void stmtCleanupExecute(void *hstmt);
void stmtCleanupFetch(void *hstmt);
void stmtCleanupUpdateRow(void *hstmt);
void connCleanupExecute(void *hdbc);
void connCleanupTransact(void *hdbc);

/* ---- the frame ------------------------------------------------------------------------- */

/* After a raise reached the frame: the application's callback (when set)
 * gets the connection, rc, the error handle's message text ("" when none)
 * and its data, and its result replaces rc; then the registered cleanups
 * run. Returns rc. */
KIV_NODISCARD KIV_RETCODE sqlErrorCheck(KIV_SQL hdbc, KIV_ERR hErr, const char *fcnID, KIV_RETCODE rc);

/* Sets the connection's out-of-memory exit (NULL: none) on contag,
 * temptag, diagtag and, when hstmt is given, the statement's four tags and
 * its parse tag. */
void sqlArmTags(KIV_SQL hdbc, KIV_STMT hstmt, PSP_UNWIND_TARGET *exit);
/* Re-attaches the connection's current exit to its tags and the
 * statement's (step 7 of a framed call). */
void _resetMemTags(KIV_STMT hstmt);

/* How one framed statement call behaves. */
typedef struct ZSQL_STMT_CALL_S {
    const char *name;             /* the public name, reported by the error log line */
    ZSQL_CLEANUP_FCN cleanup;     /* the statement's cleanup */
    ZSQL_CLEANUP_FCN connCleanup; /* the connection's, or NULL */
    void (*onNoMemory)(KIV_STMT); /* scratch freed and safe state after an allocation failure, or NULL */
} ZSQL_STMT_CALL;

/* Runs body(hstmt, hdbc, ctx) as a framed call (see above). */
KIV_NODISCARD KIV_RETCODE sqlStmtFramedCall(KIV_STMT hstmt, const ZSQL_STMT_CALL *call,
                                            KIV_RETCODE (*body)(KIV_STMT, KIV_SQL, void *), void *ctx);

KIV_EXTERN_C_END

#ifdef __cplusplus
#include <type_traits>

namespace kiv::sql {

/* sqlStmtFramedCall with a callable body(KIV_STMT, KIV_SQL) -> KIV_RETCODE. */
template <class Body>
[[nodiscard]] KIV_RETCODE framedCall(KIV_STMT hstmt, const ZSQL_STMT_CALL &call, Body &&body) {
    using Fn = std::remove_reference_t<Body>;
    return sqlStmtFramedCall(
        hstmt, &call, [](KIV_STMT s, KIV_SQL c, void *ctx) -> KIV_RETCODE { return (*static_cast<Fn *>(ctx))(s, c); },
        const_cast<void *>(static_cast<const void *>(&body)));
}

} // namespace kiv::sql
#endif

#endif /* KIV_ZSQL_SQL_FRAME_H */
