/*
 * api_guard.h - the API floor's guards: the entry guard and the exit step
 * that bracket every public call of the navigational interface, one pair
 * per handle family, and the error message that the exit step hands to the
 * application's error callback.
 *
 * The shape of a guarded public call, which api_call.h's frames (dbCall,
 * cursorCall, transCall, tfsCall, kivCall) give every call (the frees have
 * no exit step: they return the result of freeing directly):
 *
 *     KIV_RETCODE rc = db_enter(db, KIV_DBGETINFO);
 *     if (rc == sOKAY) rc = <one internal call>;
 *     return db_exit(db, KIV_DBGETINFO, rc);
 *
 * Entry guards check the handle (NULL, magic number) and whether the call is
 * allowed in the handle's present state. A handle that is not usable (NULL,
 * wrong magic, a freed transaction, a cursor without a database) gets its
 * code back bare: nothing is recorded and no callback runs. Every other
 * refusal is raised with kivErrorEx on the database's error handle, so the
 * error handle's own handlers see it and the exit step reports it. A call
 * that is let through finds the database's error status reset to sOKAY
 * (kivErrorSetStatus).
 *
 * Exit steps never change the result code. For a negative code on a usable
 * handle they build the message from the handle's "error_format" option
 * (config.error_format; the default is "%T in %A (%E): %D%S%I") and call
 * the handle's errorProc with the handle, the status recorded on its error
 * record (kivErrorStat: the code the failing operation raised), the message
 * and errorData. Without an errorProc no message is built. The message
 * lives in the handle's tag as errorMsg until the next failing call on the
 * handle or the handle's end; the callback never receives NULL.
 *
 * The handle-less calls (kiv_kiv*) use kiv_enter/kiv_exit, which check
 * nothing and reach no callback; the file-server calls (kiv_tfs*) use
 * tfs_enter/tfs_exit of the dispatch (guard/tfs_guard.h).
 *
 * Callers: the thread that owns the handle; the guards take no lock and keep
 * no state besides errorMsg. C++ only (the handle records are C++); the ids
 * are public (kivapiids.h).
 */
#ifndef KIV_CORE_API_GUARD_H
#define KIV_CORE_API_GUARD_H

#include "core/cursor_structs.h"
#include "core/db_structs.h"
#include "kivapiids.h"
#include "core/trans_structs.h"

KIV_EXTERN_C_BEGIN

/* ---- ids and names -------------------------------------------------------- */

/* The name the exit step reports for api: the public function's name for
 * the ids of the cursor (1000-1070), database (2000-2066) and transaction
 * (8000-8004) families, NULL for every other id. */
const char *kivApiName(int32_t api);

/* ---- database calls ------------------------------------------------------- */

/* In this order: eINVNULLARG for NULL and eINVDBID for a wrong magic, both
 * bare. Open: kiv_dbSetCatalog and kiv_dbSetCatalogFromFile are refused
 * with eDBOPEN. Closed: only the calls that make sense before an open pass
 * (free, end, end-rollback, open, the file-server queries, catalogs,
 * encryption, import, options, the error handler, starting an update,
 * virtual tables, triggers on and off, and KIV_DBCALLERRORHANDLER); every
 * other id gets eDBNOTOPEN. Precommitted: only close, end, end-rollback,
 * free, the transaction status and the error handler pass; ePRECOMMITTED
 * otherwise. Refusals after the magic check are raised; a pass resets the
 * error status and gives sOKAY. */
KIV_NODISCARD KIV_RETCODE db_enter(KIV_DB db, int32_t api);
/* Returns code. A negative code other than eINVDBID on a valid handle
 * first reaches the handle's callback with the name of api (none for an id
 * outside the family). Each exit step records such a code on the error
 * handle (kivErrorEx) when the call raised nothing, so that the callback
 * never reads sOKAY or a warning for a failed call. */
KIV_NODISCARD KIV_RETCODE db_exit(KIV_DB db, int32_t api, KIV_RETCODE code);

/* ---- cursor calls --------------------------------------------------------- */

/* In this order: eINVNULLARG and eINVCURSORID (wrong magic), bare. The two
 * sentinels answer kiv_cursorGetStatus, kiv_cursorGetType and
 * kiv_cursorFree at once. A cursor without a database refuses every call
 * but close and free with eINVCURSOROP, bare. While its database is
 * precommitted only close, free, kiv_cursorGetDatabase and
 * kiv_cursorGetType get further (ePRECOMMITTED). An allocated cursor
 * (CURSOR_TYPE_ALLOCATED) answers kiv_cursorGetType and
 * kiv_cursorGetDatabase at once and refuses all but close and free with
 * eINVCURSOROP. By status, calls other than close and free are refused: row
 * gone with eSINGLETONDELETED for a singleton and eDELETED otherwise, set
 * gone with eOWNERDELETED, dropped with eDROPPED. A sentinel being closed or
 * freed passes here. Last, while precommitted only kiv_cursorFree passes
 * (ePRECOMMITTED). Refusals on a cursor with a database are raised on that
 * database's error handle; a pass resets its error status and gives sOKAY.
 */
KIV_NODISCARD KIV_RETCODE cursor_enter(KIV_CURSOR cursor, int32_t api);
/* Returns code. A negative code other than eINVCURSORID on a cursor with a
 * valid database first reaches that database's callback with the name of
 * api. */
KIV_NODISCARD KIV_RETCODE cursor_exit(KIV_CURSOR cursor, int32_t api, KIV_RETCODE code);

/* ---- transaction calls ---------------------------------------------------- */

/* eINVNULLARG for NULL; eINVTRANSID for a wrong magic or a mark whose
 * handle was freed; both bare. Otherwise the database's error status is
 * reset and the result is sOKAY. */
KIV_NODISCARD KIV_RETCODE trans_enter(KIV_TRANS trans, int32_t api);
/* Returns code. A negative code other than eINVTRANSID on a mark whose
 * database is valid first reaches that database's callback with the name
 * of api. */
KIV_NODISCARD KIV_RETCODE trans_exit(KIV_TRANS trans, int32_t api, KIV_RETCODE code);

/* ---- handle-less calls ---------------------------------------------------- */

/* Always sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_enter(int32_t api);
/* Returns code unchanged. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_exit(KIV_RETCODE code);

/* ---- the error message ---------------------------------------------------- */

/* Does nothing without db->errorProc. Otherwise builds a new errorMsg
 * (generateErrorMsg; a failure to build it leaves what was built, possibly
 * nothing) and calls errorProc with db, the status recorded on db's error
 * handle, the message ("" when none) and errorData. fcnName may be NULL.
 * db must be valid. */
void dbCallUserErrorHandler(KIV_DB db, const char *fcnName);

/* Replaces db->errorMsg by the message the format gives for the status
 * recorded on db's error handle, fcnName (may be NULL) standing for %A.
 * The format is config.error_format when set and not empty, else
 * "%T in %A (%E): %D%S%I". Literal runs are copied as they stand; "%" and
 * the character after it form a directive: %A the function's name, %C "0",
 * %D the code's description, %E its name, %F the source file recorded with
 * the error ("Unknown" when none), %I the info text of the raise, %L the
 * line recorded with the error, %N the status, %S ": ", %T "Error" or
 * "Warning" and %t "error" or "warning" (negative status or not); any other
 * character appends nothing, and a "%" at the very end ends the message.
 * Details of a status not in the error table are missing (empty, line 0).
 * A message that ends in ": " loses those two characters. eNOMEMORY when an
 * append failed (the loop goes on without that piece, and nothing is cut);
 * otherwise sOKAY. errorMsg is NULL when nothing was appended. */
KIV_NODISCARD KIV_RETCODE generateErrorMsg(KIV_DB db, const char *fcnName);

/* Appends text to db->errorMsg (made on the handle's tag when NULL). A NULL
 * or empty text appends nothing. eNOMEMORY leaves errorMsg as it was. */
KIV_NODISCARD KIV_RETCODE appendStringToErrorMsg(KIV_DB db, const char *text);

KIV_EXTERN_C_END

#endif /* KIV_CORE_API_GUARD_H */
