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

/* A new record of the kind with a copy of name (NULL: "") and an empty
 * handle list, in contag; not on the stack. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE createSqlTransHandle(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name, SQL_TRANS **out);
/* The topmost record of that name and kind (transTypeNone: any kind).
 * eINVTRID when there is none. */
KIV_NODISCARD KIV_RETCODE findSqlTrans(KIV_SQL hdbc, const char *name, ZSQL_TRANS_TYPE type, SQL_TRANS **out);
/* The stack's order: names ignoring case, then kinds; kind 0 matches
 * any kind. */
KIV_COMPARE cxp_transCompare(const void *lookup, const void *item, void *ctx);
/* Pushes a record on the connection's stack stTrans, which is made
 * ("sql_trans", cxp_transCompare) when first needed; the connection's
 * release destroys it. eNOMEMORY leaves the stack as it was. */
KIV_NODISCARD KIV_RETCODE sqlTransPush(KIV_SQL hdbc, SQL_TRANS *trans);
/* The top record, or NULL. */
SQL_TRANS *sqlTransTop(KIV_SQL hdbc);
/* The number of records on the stack. */
uint64_t sqlTransCount(KIV_SQL hdbc);
/* Whether a record of the connection's transaction (any record but a
 * query's read-lock record) holds a core transaction of db. */
bool sqlTransCovers(KIV_SQL hdbc, KIV_DB db);
/* Appends a core handle to the record's list. eNOMEMORY (the handle is
 * then the caller's). */
KIV_NODISCARD KIV_RETCODE sqlTransAddCore(SQL_TRANS *trans, KIV_TRANS core);
/* The core's calls on one handle. A core failure comes back as a code
 * even inside a framed call (it is recorded as a condition, not raised).
 * A handle whose database was closed since (the core then rolled its
 * transaction back and freed it) is not touched: eDBNOTOPEN for end,
 * precommit and rollback, sOKAY for abort and free. */
KIV_NODISCARD KIV_RETCODE endKivTrans(KIV_SQL hdbc, KIV_TRANS core);
KIV_NODISCARD KIV_RETCODE abortKivTrans(KIV_SQL hdbc, KIV_TRANS core);
KIV_NODISCARD KIV_RETCODE freeKivTrans(KIV_SQL hdbc, KIV_TRANS core);
KIV_NODISCARD KIV_RETCODE precommitKivTrans(KIV_SQL hdbc, KIV_TRANS core);
KIV_NODISCARD KIV_RETCODE rollbackKivTrans(KIV_SQL hdbc, KIV_TRANS core);
/* kiv_transEnd, kiv_transEndRollback, kiv_transFree on every core handle
 * in list order, each handle leaving the list once its call succeeded;
 * the first failure stops the walk and is returned with the failed handle
 * and those after it still listed. */
KIV_NODISCARD KIV_RETCODE sqlTransEnd(SQL_TRANS *trans);
KIV_NODISCARD KIV_RETCODE sqlTransAbort(SQL_TRANS *trans);
KIV_NODISCARD KIV_RETCODE sqlTransRelease(SQL_TRANS *trans);
/* Frees the list (when asked), the owned table arrays, the queued actions
 * (without applying them), the name and the record. */
void freeSqlTrans(SQL_TRANS *trans, bool destroyList, PSP_MEMTAG tag);
/* kiv_transFree on every core handle (when asked), then freeSqlTrans. */
void freeSqlTransHandle(SQL_TRANS *trans, bool freeCore);
/* Makes the record the connection's transaction: transType, a copy of its
 * name in transId. eNOMEMORY leaves the connection as it was. */
KIV_NODISCARD KIV_RETCODE transSetCurrent(KIV_SQL hdbc, const SQL_TRANS *trans);
/* transSetCurrent, then the push of the new base record; a failed push
 * leaves the connection with no transaction. */
KIV_NODISCARD KIV_RETCODE transPushCurrent(KIV_SQL hdbc, SQL_TRANS *trans);
/* Whether the database is open read-only (a union always is): it takes
 * part in an update transaction with a read transaction, and savepoints
 * set no mark in it. */
bool sqlDbReadOnly(const OPEN_DB *odp);

/* ---- starting (trans/trans_begin.cpp) ---------------------------------------------- */

/* Parses "db.table;table;..." lists (a table alone is one of the latest
 * open user database) into one database and its table ids: the arrays
 * are owned (contag), ZSQL_TABLES_NONE for a list that names nothing, and
 * hDb is NULL when neither list names a table. eSYNTAX (an item "db." or
 * ".table"), eTABNOTFOUND, eSQL_MULTIDBTRANS (tables of two databases),
 * the lookup's code for a database that is not open (eNODB for the system
 * catalog), eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE getTransDataFromTables(KIV_SQL hdbc, const char *wlist, const char *rlist, TRANS_DATA *out);
/* Frees the owned arrays of a TRANS_DATA made above. */
void freeTransData(KIV_SQL hdbc, TRANS_DATA *data);
/* Read and update transactions over every open user database, or with a
 * list over the list's database only, which it locks: pushed, made the
 * connection's transaction (transFlags ZSQL_TF_TABLES set with a list,
 * cleared without), returned in *out (may be NULL). eTRACTIVE inside a
 * transaction; eDBNOTOPEN with no user database open; the list's codes;
 * eSQL_TIMEOUT for a lock not granted in time; the core's codes;
 * eNOMEMORY. An update start also keeps the autocommit setting in
 * svAutocommit, which transReset puts back. */
KIV_NODISCARD KIV_RETCODE transStartRead(KIV_SQL hdbc, const char *name, const char *rlist, SQL_TRANS **out);
KIV_NODISCARD KIV_RETCODE transStartUpdateAndLock(KIV_SQL hdbc, const char *name, const char *wlist, const char *rlist,
                                                  SQL_TRANS **out);
/* The implicit update transaction "$SQLTRANS": eTRACTIVE inside a
 * transaction, eDBNOTOPEN with no database open. */
KIV_NODISCARD KIV_RETCODE cxp_transStartUpdate(KIV_SQL hdbc);
/* A snapshot of every open user database as of now; source 1: explicit,
 * 2: automatic (a read-only query; sets ZSQL_TF_AUTOSNAP). rlist is not
 * used. eTRACTIVE, eDBNOTOPEN, eSQL_TIMEOUT, the core's codes. */
KIV_NODISCARD KIV_RETCODE cxp_transStartSnapshot(KIV_SQL hdbc, const char *name, const char *rlist, int16_t source,
                                                 SQL_TRANS **out);

/* ---- savepoints (trans/trans_savepoint.cpp) ------------------------------------------ */

/* Sets a savepoint: a nested update mark in every database the
 * transaction covers (in a DDL transaction the database of ddl_odp). A savepoint
 * of that name (other than "$SQLTRANS") is released first, so setting it
 * again moves it. eTRNOTACT outside an update or DDL transaction;
 * eINVNULLARG without a name; eSQL_TIMEOUT; the core's codes; eNOMEMORY.
 * A failure leaves no new record. */
KIV_NODISCARD KIV_RETCODE cxp_transSavepoint(KIV_SQL hdbc, const char *name);
/* Pops the records down to the savepoint: their marks merge into the
 * enclosing ones (their changes kept) and their queued actions pass to
 * the record below that holds actions (transActionHolder). eINVTRID when there is no such savepoint; the first
 * core failure (every record is still popped). */
KIV_NODISCARD KIV_RETCODE transRelease(KIV_SQL hdbc, const char *name);
/* Lets go of a record already popped: its queued actions pass to the
 * record below that holds actions, its marks are freed (the core merges
 * each into the enclosing one), and the record is freed. The first core
 * failure; every handle is freed all the same. */
KIV_NODISCARD KIV_RETCODE transMergeDown(KIV_SQL hdbc, SQL_TRANS *trans);
/* eTRNOTACT outside an update or DDL transaction; eINVNULLARG without a
 * name; then transRelease. */
KIV_NODISCARD KIV_RETCODE cxp_transRelease(KIV_SQL hdbc, const char *name);

/* ---- precommit, commit, rollback, reset (trans/trans_commit.cpp) ------------------------- */

/* kiv_transPrecommit on every core handle of the transaction name (of the
 * current kind), which ends the marks nested in it: the records above it
 * are popped first as by transEndAll (savepoints merge into it). eINVTRID;
 * the core's codes. */
KIV_NODISCARD KIV_RETCODE transPrecommit(KIV_SQL hdbc, const char *name);
/* Commits the connection's transaction name: sOKAY with none. An update
 * transaction over more than one database is precommitted in every one
 * before any commits; a failed precommit rolls the whole transaction back
 * and is returned. Then transEndAll, and the statements marked
 * closeOnCommit are closed. */
KIV_NODISCARD KIV_RETCODE transCommit(KIV_SQL hdbc, const char *name);
/* Pops the records down to the transaction name (of the current kind):
 * savepoints merge into it, records of running queries above it are
 * ended; then every core transaction of it is ended in list order. One
 * that fails to end is rolled back, and so is every one after it: no core
 * transaction is left open (and when the first database fails nothing is
 * committed), the record goes, the first failure is returned. Its queued actions are applied when every end succeeded
 * and undone otherwise. The connection is then without a transaction. eINVTRID when there is no such record. */
KIV_NODISCARD KIV_RETCODE transEndAll(KIV_SQL hdbc, const char *name);
/* COMMIT: transCommit, or in a DDL transaction transEndAll of each DDL
 * record there is (one per database whose catalog changed), the topmost
 * first, and a reload of that database's catalog; every record is ended,
 * the first failure returned. */
KIV_NODISCARD KIV_RETCODE cxp_transCommit(KIV_SQL hdbc, const char *name);
/* Pops the records down to the record name of the kind (transTypeNone:
 * any), rolling each back: queued actions undone, a savepoint rolled back
 * to its start (the target savepoint stays on the stack unless it is
 * "$SQLTRANS"), any other record rolled back and ended; rolling the
 * connection's transaction back leaves none. Every record and handle is
 * rolled back even after a failure; the first failure is returned.
 * eINVTRID when there is no such record. */
KIV_NODISCARD KIV_RETCODE transRollback(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name);
/* ROLLBACK [TO SAVEPOINT name]; name NULL or "" rolls the transaction back.
 * sOKAY without a transaction. A name is a savepoint's (eINVTRID for any
 * other); "$SQLTRANS" is the statement savepoint or, without one, the
 * implicit transaction. In a DDL transaction every DDL record there
 * is is rolled back and its database's catalog reloaded. When no
 * transaction remains the statements marked closeOnCommit are closed. */
KIV_NODISCARD KIV_RETCODE cxp_transRollback(KIV_SQL hdbc, const char *name);
/* Rolls back and frees every record on the stack from the top, whatever
 * the core answers: queued actions undone, every core transaction rolled
 * back and ended. The connection is then without a transaction and
 * without a DDL database. For a connection that goes away from under its
 * transaction (a disconnect). */
void transAbortAll(KIV_SQL hdbc);
/* The connection without a transaction: after an update transaction the
 * explicit-lock state cleared and autocommit restored from svAutocommit;
 * transId freed, transType none, ZSQL_TF_AUTOSNAP and ZSQL_TF_TABLES
 * cleared. */
void transReset(KIV_SQL hdbc);

/* ---- queued routine and trigger changes (trans/trans_actions.cpp) --------------------- */

/* Queues a change at the head of the actions of the innermost record
 * that is not a query's read-lock record (those end with their query, not
 * with the transaction): actCOMMIT is applied when the enclosing
 * transaction commits, actROLLBACK undone when the record holding it rolls
 * back. With no such record a commit action is applied at once and a
 * rollback action dropped. The action is
 * taken from contag: inside a framed call a failure unwinds to the frame;
 * outside one the action is dropped. */
void cxpTrendActionAdd(KIV_SQL hdbc, STMT_TYPE stype, TR_ACT_TYPE atype, PROC_ENTRY *pProc);
/* Applies (actCOMMIT) or undoes (actROLLBACK) one action; other actions
 * and kinds of statement do nothing. */
void transApplyAction(KIV_SQL hdbc, const TREND_ACTION *action, TR_ACT_TYPE which);
/* Walks the list from the head, applying or undoing each action of kind
 * which, and frees every action; *list is emptied. */
void transEndActions(KIV_SQL hdbc, TREND_ACTION **list, TR_ACT_TYPE which);
/* Appends the actions of from, in order, to the end of *to; *from is
 * emptied. */
void transMergeActions(TREND_ACTION **to, TREND_ACTION **from);
/* The innermost record on the stack that can hold queued changes (any
 * but a query's read-lock record), or NULL. */
SQL_TRANS *transActionHolder(KIV_SQL hdbc);

/* ---- statement locks and read-lock records (trans/trans_locks.cpp) -------------------- */

/* Takes the locks of the statement's lock lists (pTrans, noTrans). A write
 * outside a transaction starts the implicit update transaction first.
 * Serializable inside a transaction, or read committed inside an update or
 * DDL transaction: the locks join each database's current transaction and
 * stay until it ends (the statement is closed on commit). Otherwise the
 * query gets a read-lock record of its own named imp_txid ("%p" of sxp,
 * made on the statement's exectag when it has none; no record is ever
 * unnamed). sOKAY with no lists; eSNAPSHOTACTIVE inside a snapshot, or for
 * writes inside a read transaction; eTRACTIVE for writes that would need a
 * read-lock record; eNODB for a list of a database the connection does not
 * have open; eNOTLOCKED for locks to join a transaction that does not cover
 * the list's database (one started with table lists, a DDL transaction);
 * eSQL_TIMEOUT; the core's codes; eNOMEMORY. A failure leaves no new
 * record. When the statement's execution left its catalog check to this
 * step (hstmt->schemaAtLock) and a read-lock record's start meets another
 * handle's catalog change, no record is left either: the database's
 * catalog is reloaded, every statement of the connection (this one too)
 * is marked to compile again, and the answer is sSCHEMACHANGE (or the
 * reload's failure). */
KIV_NODISCARD KIV_RETCODE cxp_transLockTables(STMT_EXEC *sxp);
/* Locks the listed tables of hDb (wtabs written, rtabs read) in the
 * connection's update transaction, as a transaction routine does when its
 * transaction block begins: the locks stay until the transaction ends.
 * sOKAY with empty lists; eNOTLOCKED outside an update transaction or in
 * one that does not cover hDb (started with table lists of another
 * database); eNODB for a database the connection does not have open;
 * eSQL_TIMEOUT for a lock not granted in time; the core's codes. */
KIV_NODISCARD KIV_RETCODE cxp_transLockListed(KIV_SQL hdbc, KIV_DB hDb, const KIV_TABLE_ID *wtabs, uint32_t nw,
                                              const KIV_TABLE_ID *rtabs, uint32_t nr);
/* The start of a modification statement: inside a transaction the
 * statement is closed on commit, outside one the implicit update
 * transaction "$SQLTRANS" starts; with autocommit off the statement
 * savepoint "$SQLTRANS" is set; then the statement's locks. A read or
 * snapshot transaction refuses the statement (eSNAPSHOTACTIVE). A failure
 * rolls back what the call began (the transaction it started, or the
 * statement savepoint) and is returned: the codes of the calls above.
 * With sxp->savepointDeferred set, a statement of a transaction (autocommit
 * off, outside a row trigger) starts without its savepoint; anywhere else
 * the flag is cleared and the statement starts as usual. */
KIV_NODISCARD KIV_RETCODE cxp_transStartByStmt(STMT_EXEC *sxp);
/* Sets the savepoint a statement started without (savepointDeferred),
 * before its first change; sOKAY when it has one or needs none. The
 * savepoint's codes. */
KIV_NODISCARD KIV_RETCODE cxp_transTakeDeferredSavepoint(STMT_EXEC *sxp);
/* The end of a modification statement: with autocommit on the
 * transaction commits (cxp_transCommit), otherwise the statement savepoint is released
 * (a statement still without one releases nothing); then the lock lists
 * are dropped. The commit's or release's codes. */
KIV_NODISCARD KIV_RETCODE cxp_transEndByStmt(STMT_EXEC *sxp);
/* A query's reads finished: an automatic snapshot commits (read-only
 * query, or the snapshot mode set); the query's read-lock record is
 * marked finished, and when it is the top record it and every finished
 * record under it are ended and freed (a record whose end fails is rolled
 * back and freed all the same), so that a record that finished early
 * keeps its locks until the records above it finish. imp_txid and the
 * lock lists are dropped in every case. A record no longer on the stack
 * was ended with its locks by the transaction or savepoint below it, and
 * leaves nothing to do. The snapshot commit's codes. */
KIV_NODISCARD KIV_RETCODE cxp_transFreeReadLocks(STMT_EXEC *sxp, bool readOnly);
/* Ends and frees the finished read-lock records on top of the stack, as
 * cxp_transFreeReadLocks does; run when a record above them goes, so that
 * a query that finished under a transaction keeps no lock once the
 * transaction ends. */
void transPopFinishedReadLocks(KIV_SQL hdbc);
/* The query's and then each subquery's (the read-only flag from each
 * packet); the first failure is raised with "cxpFreeReadLocks". */
void cxpFreeReadLocks(STMT_EXEC *sxp);

/* ---- catalog changes (trans/schema_check.cpp) --------------------------------------- */

/* sOKAY, or sSCHEMACHANGE (10029) when a database's catalog changed since
 * it was loaded: it is reloaded and every other statement of the
 * connection prepares again when next executed. A short read transaction
 * on each open user database's catalog table notices the change; it is
 * ended (rolled back on a failure) before the call returns. A database
 * inside a snapshot is not checked (the snapshot reads the catalog as of
 * its start). eSQL_TIMEOUT;
 * the core's and the reload's codes. */
KIV_NODISCARD KIV_RETCODE cxp_transCheckSchemaChange(KIV_STMT hstmt);
/* Every statement of the connection but except (NULL: every one) compiles
 * again before it next runs: its packet names the catalog as it was. */
void sqlMarkSchemaChange(KIV_SQL hdbc, KIV_STMT except);

/* ---- executors of transaction and database statements (trans/trans_exec.cpp) ---------- */

/* Each runs the statement's packet inside the statement's call frame and
 * raises its failure on the statement (errStmtExec), with the name the
 * statement gives (the database, transaction or savepoint) as the info.
 *   cxpOpen        eTRACTIVE in a transaction, eDBOPEN, catOpenDatabase.
 *   cxpOpenUnion   catOpenDatabase of the union's members, read-only.
 *   cxpClose       eTRACTIVE in a transaction or while a query holds a
 *                  read-lock record; eSQL_SYSCAT; the lookup's code. The
 *                  connection's queries and modifications of the database
 *                  are closed back to SS_LIMBO; the executing statement's
 *                  type becomes sqlNOSTMT (except after eTRACTIVE).
 *   cxpStart       eTRACTIVE, eDBNOTOPEN, eNOTIMPLEMENTED under the
 *                  isolation levels read uncommitted, repeatable read and
 *                  snapshot; an update start without lists turns
 *                  autocommit off until the transaction ends; with lists
 *                  one core transaction in the lists' database.
 *   cxpCommit, cxpSavepoint, cxpRelease, cxpRollback: the calls above.
 *   cxpPrecommit   nothing in a DDL transaction, eTRNOTACT outside an
 *                  update transaction.
 *   cxpLockTable, cxpUnlockTable: eNOTIMPLEMENTED.
 *   cxpInitDatabase catInitDatabase.
 *   cxpUpdateStats the lookup's code, eTRACTIVE; then catUpdateStats,
 *                  whose failure is raised with the database's name. */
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

#ifdef __cplusplus
#include "base/errors/errorapi.h"

namespace kiv::sql {

/* The scope of one call of the layer: core failures recorded on the
 * connection's error handle come back as codes instead of unwinding
 * (kiv::CatchSuspended), and allocations from contag report eNOMEMORY
 * instead of unwinding to a framed call's exit, so that every step can be
 * undone. Scopes nest (per thread). */
class TransScope {
  public:
    explicit TransScope(KIV_SQL hdbc);
    ~TransScope();
    TransScope(const TransScope &) = delete;
    TransScope &operator=(const TransScope &) = delete;

  private:
    KIV_SQL hdbc_;
    kiv::CatchSuspended aside_;
};

} // namespace kiv::sql
#endif

#endif /* KIV_ZSQL_SQL_TRANS_H */
