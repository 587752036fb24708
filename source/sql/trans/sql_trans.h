/*
 * sql_trans.h - the SQL transaction layer: maps a connection's one SQL
 * transaction, its savepoints, the statement savepoint and the short
 * read-lock transactions of queries onto core transactions, one per open
 * database (entry 0, the system catalog, is never covered; every walk
 * starts at entry 1 and goes up). The records are those of
 * sql/zsql_trans.h, on the connection's stack stTrans.
 *
 * The layer starts read, update and snapshot transactions, takes each
 * statement's table locks according to the isolation level, sets,
 * releases and rolls back to savepoints, precommits, commits and rolls
 * back across every database, releases the read locks of finished
 * queries, detects catalog changes before execution and holds routine and
 * trigger catalog changes until the transaction ends. It also holds the
 * executors of the transaction and database statements.
 *
 * Results: the functions return a KIV_RETCODE (codes listed per
 * function); the executors (cxp*) return nothing and raise on the
 * statement (errStmtExec) or the connection's error handle. A failed start
 * leaves nothing on the stack and the connection's state unchanged. An
 * end that fails keeps the record until every core transaction of it is
 * ended or rolled back, and reports the failure.
 *
 * Callers: the thread that uses the connection; nothing here locks.
 * C++ only.
 */
#ifndef KIV_ZSQL_SQL_TRANS_H
#define KIV_ZSQL_SQL_TRANS_H

#include "kivhandles.h"
#include "kivsqltypes.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_trans.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- records and the stack (trans/trans_stack.cpp) ------------------------------------ */

/* A new record of the kind with a copy of name and an empty handle list,
 * in contag. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE createSqlTransHandle(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name, SQL_TRANS **out);
/* The topmost record of that name and kind (transTypeNone: any kind).
 * eINVTRID when there is none. */
KIV_NODISCARD KIV_RETCODE findSqlTrans(KIV_SQL hdbc, const char *name, ZSQL_TRANS_TYPE type, SQL_TRANS **out);
/* The stack's order: names ignoring case, then kinds; kind 0 matches
 * any kind. */
KIV_COMPARE cxp_transCompare(const void *lookup, const void *item, void *ctx);
/* kiv_transEnd, kiv_transEndRollback, kiv_transFree on every core handle
 * in list order; the first failure stops the walk and is returned; on
 * success the list is emptied. */
KIV_NODISCARD KIV_RETCODE sqlTransEnd(SQL_TRANS *trans);
KIV_NODISCARD KIV_RETCODE sqlTransAbort(SQL_TRANS *trans);
KIV_NODISCARD KIV_RETCODE sqlTransRelease(SQL_TRANS *trans);
/* Frees the list (when asked), the owned table arrays, the name and the
 * record. */
void freeSqlTrans(SQL_TRANS *trans, bool destroyList, PSP_MEMTAG tag);
/* kiv_transFree on every core handle (when asked), then freeSqlTrans. */
void freeSqlTransHandle(SQL_TRANS *trans, bool freeCore);

/* ---- starting (trans/trans_start.cpp) ---------------------------------------------- */

/* Parses "db.table;table;..." lists into one database and its table ids.
 * eSYNTAX ("db." alone), eTABNOTFOUND, eSQL_MULTIDBTRANS, the lookup's
 * code for a database that is not open, eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE getTransDataFromTables(KIV_SQL hdbc, const char *wlist, const char *rlist, TRANS_DATA *out);
KIV_NODISCARD KIV_RETCODE transStartRead(KIV_SQL hdbc, const char *name, const char *rlist, SQL_TRANS **out);
KIV_NODISCARD KIV_RETCODE transStartUpdateAndLock(KIV_SQL hdbc, const char *name, const char *wlist, const char *rlist,
                                                  SQL_TRANS **out);
/* The implicit update transaction "$SQLTRANS": eTRACTIVE inside a
 * transaction, eDBNOTOPEN with no database open. */
KIV_NODISCARD KIV_RETCODE cxp_transStartUpdate(KIV_SQL hdbc);
/* source 1: explicit, 2: automatic (a read-only query). */
KIV_NODISCARD KIV_RETCODE cxp_transStartSnapshot(KIV_SQL hdbc, const char *name, const char *rlist, int16_t source,
                                                 SQL_TRANS **out);

/* ---- savepoints (trans/trans_savepoint.cpp) ------------------------------------------ */

KIV_NODISCARD KIV_RETCODE cxp_transSavepoint(KIV_SQL hdbc, const char *name);
KIV_NODISCARD KIV_RETCODE transRelease(KIV_SQL hdbc, const char *name);
KIV_NODISCARD KIV_RETCODE cxp_transRelease(KIV_SQL hdbc, const char *name);

/* ---- precommit, commit, rollback, reset (trans/trans_end.cpp) ------------------------- */

KIV_NODISCARD KIV_RETCODE transPrecommit(KIV_SQL hdbc, const char *name);
KIV_NODISCARD KIV_RETCODE transCommit(KIV_SQL hdbc, const char *name);
KIV_NODISCARD KIV_RETCODE transEndAll(KIV_SQL hdbc, const char *name);
KIV_NODISCARD KIV_RETCODE cxp_transCommit(KIV_SQL hdbc, const char *name);
KIV_NODISCARD KIV_RETCODE transRollback(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name);
/* ROLLBACK [TO SAVEPOINT name]; name NULL or "" rolls the transaction back. */
KIV_NODISCARD KIV_RETCODE cxp_transRollback(KIV_SQL hdbc, const char *name);
void transReset(KIV_SQL hdbc);

/* ---- queued routine and trigger changes (trans/trans_actions.cpp) --------------------- */

void cxpTrendActionAdd(KIV_SQL hdbc, STMT_TYPE stype, TR_ACT_TYPE atype, PROC_ENTRY *pProc);

/* ---- statement locks and read-lock records (trans/trans_locks.cpp) -------------------- */

KIV_NODISCARD KIV_RETCODE cxp_transLockTables(STMT_EXEC *sxp);
KIV_NODISCARD KIV_RETCODE cxp_transStartByStmt(STMT_EXEC *sxp);
KIV_NODISCARD KIV_RETCODE cxp_transEndByStmt(STMT_EXEC *sxp);
KIV_NODISCARD KIV_RETCODE cxp_transFreeReadLocks(STMT_EXEC *sxp, bool readOnly);
/* The query's and then each subquery's; raises the first failure. */
void cxpFreeReadLocks(STMT_EXEC *sxp);

/* ---- catalog changes (trans/schema_check.cpp) --------------------------------------- */

/* sOKAY, or sSCHEMACHANGE (10029) when a database's catalog changed since
 * it was loaded: it is reloaded and every other statement of the
 * connection prepares again when next executed. */
KIV_NODISCARD KIV_RETCODE cxp_transCheckSchemaChange(KIV_STMT hstmt);

/* ---- executors of transaction and database statements (trans/trans_exec.cpp) ---------- */

void cxpOpen(KIV_STMT hstmt);
void cxpOpenUnion(KIV_STMT hstmt);
void cxpClose(KIV_STMT hstmt);
void cxpStart(KIV_STMT hstmt);
void cxpCommit(KIV_STMT hstmt);
void cxpSavepoint(KIV_STMT hstmt);
void cxpRelease(KIV_STMT hstmt);
void cxpRollback(KIV_STMT hstmt);
void cxpPrecommit(KIV_STMT hstmt);
void cxpLockTable(KIV_STMT hstmt);
void cxpUnlockTable(KIV_STMT hstmt);
void cxpInitDatabase(KIV_STMT hstmt);
void cxpUpdateStats(KIV_STMT hstmt);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_TRANS_H */
