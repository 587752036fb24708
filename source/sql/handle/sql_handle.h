/*
 * sql_handle.h - the life of connections and statements: allocation,
 * closing and release, and the memory reserve.
 *
 * A connection is made on a file-server handle, which it reaches only
 * through the file-server dispatch (tx_*). Allocation builds the whole
 * record, then registers the handle (handle_registry.h); any failure,
 * registration included, leaves nothing behind. Release takes the handle
 * out of the registry first, marks the record HTYPE_FREE and frees its
 * tags, so later calls with the handle are refused without reading it.
 * Releasing a connection releases its statements, the oldest first.
 * Closing or releasing a statement closes its execution state through the
 * function the executor installs (sqlSetExecClose).
 *
 * The memory reserve is a block held in the connection's tag; the first
 * out-of-memory event frees it (errSqlNoMemory) so that the application
 * has room to release handles.
 *
 * Encryption objects: the connection registers itself with each object it
 * is given (encList, in the order given; the registrations live in
 * contag) and takes the registrations off again when it is released, so
 * that neither side keeps a pointer to the other once it is gone.
 *
 * Callers: the thread that uses the connection. C++ only.
 */
#ifndef KIV_ZSQL_SQL_HANDLE_H
#define KIV_ZSQL_SQL_HANDLE_H

#include "kivhandles.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* Closes a statement's execution state: its read locks, core cursors,
 * sorts and groupings, user-defined functions and result cursor; execpkt
 * cleared. Returns the first failure of the read-lock release (the state
 * is closed all the same); raises nothing. */
typedef KIV_RETCODE (*ZSQL_EXEC_CLOSE_FCN)(KIV_STMT hstmt);
/* Installs the close of execution states (the executor does, before it
 * builds a state). */
void sqlSetExecClose(ZSQL_EXEC_CLOSE_FCN fcn);

/* Closes the statement's result (only SELECT, INSERT, UPDATE and DELETE
 * above SS_PREPARED: the execution state closed, the state SS_PREPARED,
 * SS_EXECUTED while a CALL is in progress, SS_LIMBO for a plan statement)
 * and frees its error status records. */
void stmtClose(KIV_STMT hstmt);
/* Closes the execution state with its result cursor, when one exists (a
 * failure of its read-lock release is dropped: callers that report it
 * close the state themselves first). */
void closeCursor(KIV_STMT hstmt);
/* Empties the parse tags of the statement's compiler states. */
void freeParserMemory(KIV_STMT hstmt);
/* Releases a live statement: closed, unlinked, unregistered, HTYPE_FREE,
 * its tags freed (stmthndltag, which holds the record, last). */
void stmtFree(KIV_STMT hstmt);
/* Releases a live connection and everything it owns; db, a core database
 * that the caller keeps open, is spared. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE sqlFree(KIV_SQL hdbc, KIV_DB db);

/* Registers the connection with enc (at the tail of encList, and on the
 * object through its addObjFcn). eINVARG for an object without addObjFcn
 * or removeObjFcn; eNOMEMORY. A failure registers nothing. */
KIV_NODISCARD KIV_RETCODE sqlAddEncrypt(KIV_SQL hdbc, KIV_ENCRYPT enc);
/* Takes every registration off encList, from the tail, and off its object
 * (removeObjFcn), and frees it. */
void sqlRemoveAllEncrypts(KIV_SQL hdbc);
/* Called by an object being freed (ctx is the connection): forgets one
 * registration of enc. */
void encRemoveFromSql(KIV_ENCRYPT enc, void *ctx);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_HANDLE_H */
