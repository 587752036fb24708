/*
 * trans.h - the transaction floor of the core: transactions and nested
 * marks, table locks, snapshots and drawer change stamps, rollback and
 * abort. It stands on the item floor (item/item.h).
 *
 * Marks. All reading and writing of a handle happens inside transactions.
 * The handle's trmark is the newest mark, trnext leads to older ones and
 * the oldest is a root; a root update may stand on top of a root read
 * (an update started inside a read transaction); nothing nests inside a
 * snapshot. A transaction is active when trmark is set and is not the
 * handle's excl_mark. Marks with the update bit open a mark in every
 * member's item cache, so that a rollback to them restores the versions
 * from before them; read and snapshot marks do not.
 *
 * Locks. The file server's lock manager arbitrates between handles: a
 * start collects lock requests in the handle's lr (one per table), sends
 * them to every union member in order, and the answer's drawer stamps tell
 * which cached drawers another handle changed (those are dropped). A
 * failure on one member is reverted on the members before it. Each table
 * the handle touched has a lock record with a private status (its states
 * and moves are written in trans_structs.h and lock_info.cpp); a release
 * inside an update transaction is deferred to the transaction's end.
 * Snapshots read the database as of one moment on the server, without
 * locks.
 *
 * Callers: the owner of the handle (one thread at a time), holding no item
 * of the item cache. The core takes no mutex: isolation between handles
 * comes from the server's locks and snapshots. Failures are raised on the
 * handle's error handle with the info each function names; a start that
 * fails leaves no mark behind and its locks as before; a failing lock
 * request leaves the records' currType as before. Out arguments of the
 * starts may be NULL: the mark then stays without a handle, or is deleted
 * at once when it holds nothing.
 *
 * C++ only.
 */
#ifndef KIV_CORE_TRANS_H
#define KIV_CORE_TRANS_H

#include "db_structs.h"
#include "item_structs.h"
#include "trans_structs.h"

/* ---- marks and transactions ------------------------------------------- */

/* An active transaction: trmark set and not excl_mark. */
KIV_BOOL_T is_trans_active(KIV_DB_C db);
/* *active: an update transaction is active (a root update in the chain). */
KIV_NODISCARD KIV_RETCODE dbTransActive(KIV_DB_C db, KIV_BOOL_T *active);
/* Whether some mark of the chain is a root update / a root snapshot. */
KIV_BOOL_T dbUpdateActive(KIV_DB_C db);
KIV_BOOL_T dbSnapshotActive(KIV_DB_C db);

/* A new newest mark of type (with a cache mark when it has the update
 * bit). eSNAPSHOTACTIVE while rot; eNOMEMORY; the cache's code. */
KIV_NODISCARD KIV_RETCODE dbTransMark(KIV_DB db, const char *tid, KIV_TRANS_TYPE type, KIV_ERR hErr, KIV_TRANS *out);
/* A new root: eSNAPSHOTACTIVE, eREADONLY, eTRACTIVE, or dbTransMark's. */
KIV_NODISCARD KIV_RETCODE dbTransBegin(KIV_DB db, const char *tid, KIV_TRANS_TYPE type, KIV_ERR hErr, KIV_TRANS *out);

/* The starts: a root or nested mark with its lock requests sent. Tables:
 * an array of count ids or KIV_LOCK_NONE / KIV_LOCK_ALL / KIV_LOCK_SCHEMA.
 * sSCHEMACHANGE with keepWithSchemaChange keeps the mark. */
KIV_NODISCARD KIV_RETCODE dbStartRead(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count,
                                      KIV_BOOL_T keepWithSchemaChange, KIV_TRANS *out);
KIV_NODISCARD KIV_RETCODE dbStartUpdate(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                                        const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out);
KIV_NODISCARD KIV_RETCODE dbStartSnapshot(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count,
                                          KIV_BOOL_T keepWithSchemaChange, KIV_TRANS *out);

/* transFree merges a nested mark into the enclosing one (a root, or a mark
 * holding locks, is only flagged freed). transEnd ends a mark or its whole
 * transaction; transCommit commits and deletes trans and every newer mark;
 * transDeleteMark ends a nested mark keeping its changes. */
KIV_NODISCARD KIV_RETCODE transFree(KIV_TRANS trans);
KIV_NODISCARD KIV_RETCODE transEnd(KIV_TRANS trans);
KIV_NODISCARD KIV_RETCODE transCommit(KIV_TRANS trans);
KIV_NODISCARD KIV_RETCODE transDeleteMark(KIV_TRANS trans);
/* Unlinks and gives back one mark, queueing its releases (nested marks),
 * ending its snapshots. */
KIV_NODISCARD KIV_RETCODE deleteMark(KIV_TRANS mark);
/* Takes the newest mark off the chain at the end of a whole transaction. */
void cleanupMark(KIV_TRANS mark);

/* The three table lists of a mark. transAddTable appends table to one,
 * growing it on the handle's tag; eNOMEMORY leaves the list as it was. */
typedef enum TRANS_TABLE_LIST_E {
    TRANS_READ_LOCKS = 0,
    TRANS_WRITE_LOCKS = 1,
    TRANS_SNAPSHOT_TABLES = 2
} TRANS_TABLE_LIST;
KIV_NODISCARD KIV_RETCODE transAddTable(KIV_TRANS trans, TRANS_TABLE_LIST which, KIV_TABLE_ID table);

/* Asserts the invariants of the handle's whole chain of marks and their
 * cache marks (assertion builds; nothing otherwise): every mark valid and
 * of this handle, links both ways, the oldest a root (or the exclusive
 * placeholder below it), at most one root update and only reads below it,
 * nothing above a root snapshot, every update mark with a cache mark (a
 * nested read too once it took over a freed update's), and each member's
 * cache marks those of the chain, in order (a precommit closes some). */
void dbCheckTransChain(KIV_DB_C db);

KIV_NODISCARD KIV_RETCODE dbTransEnd(KIV_DB db, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbEnd(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbPerformCommit(KIV_DB db, KIV_BOOL_T freeAllLocks, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbTransPrecommit(KIV_DB db, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbTransDeleteMark(KIV_DB db, const char *tid, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE transEndSnapshot(KIV_TRANS trans);

/* ---- rollback and abort ----------------------------------------------- */

KIV_NODISCARD KIV_RETCODE transPerformRollback(KIV_TRANS trmark, KIV_BOOL_T fullRollback, KIV_BOOL_T freeAllLocks,
                                               KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE transRollback(KIV_TRANS trans, KIV_BOOL_T end);
KIV_NODISCARD KIV_RETCODE transEndRollback(KIV_TRANS trans);
KIV_NODISCARD KIV_RETCODE dbTransAbort(KIV_DB db, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbEndRollback(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbTransRollback(KIV_DB db, const char *tid, KIV_ERR hErr);

/* ---- lock records ------------------------------------------------------- */

/* The record of table (made on demand, bumLockInfo made on first use):
 * eNOMEMORY raised "dbLockInit" / "dbGetTableLockInfo". */
KIV_NODISCARD KIV_RETCODE dbGetTableLockInfo(KIV_DB db, KIV_TABLE_ID table, KIV_TABLE_LOCK_INFO *out);
/* After a schema change: records follow the new model, records of tables
 * it lacks go. */
KIV_NODISCARD KIV_RETCODE dbValidateLockInfo(KIV_DB db, SCH_INFO_C schema);
void resetTableLockInfo(B_UINTMAP map);
void lock_clean(KIV_DB db);
void dbLockInit(KIV_DB db);
void dbFreeLockReqPkt(KIV_DB db);
void dbResetLockPackets(KIV_DB db);
void dbResetFreePackets(KIV_DB db);

/* ---- collecting requests ------------------------------------------------ */

KIV_NODISCARD KIV_RETCODE validateLockReqSize(KIV_DB db, uint32_t n);
KIV_NODISCARD KIV_RETCODE transProcessWriteLock(KIV_TRANS trans, KIV_TABLE_ID table);
KIV_NODISCARD KIV_RETCODE transProcessReadLock(KIV_TRANS trans, KIV_TABLE_ID table);
KIV_NODISCARD KIV_RETCODE transProcessReadLocks(KIV_TRANS trans, const KIV_TABLE_ID *tables, uint32_t count);

/* ---- locking -------------------------------------------------------------- */

KIV_NODISCARD KIV_RETCODE dbLockTables(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbAddToLockPacket(KIV_DB db, KIV_TABLE_LOCK_INFO table, KIV_LOCK_TYPE type);
KIV_NODISCARD KIV_RETCODE dbAddRevertLocks(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbiSendLockPkt(DB_INSTANCE *dbi, KIV_ERR hErr);

/* ---- releasing ------------------------------------------------------------ */

KIV_NODISCARD KIV_RETCODE dbProcessFree(KIV_DB db, KIV_TABLE_LOCK_INFO record, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbAddToFreePacket(KIV_DB db, KIV_TABLE_LOCK_INFO record);
KIV_NODISCARD KIV_RETCODE transBuildFreeLockPackets(KIV_TRANS trans);
KIV_NODISCARD KIV_RETCODE dbBuildTransLockPackets(KIV_DB db, KIV_BOOL_T freeAllLocks);
KIV_NODISCARD KIV_RETCODE dbiSendFreePkt(DB_INSTANCE *dbi, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbiFreeTables(DB_INSTANCE *dbi, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbSendFreeRequest(KIV_DB db, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbUpdateLockStatusAfterFree(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbFreeLocks(KIV_DB db, KIV_BOOL_T *locksFreed);

/* ---- snapshots ------------------------------------------------------------ */

KIV_NODISCARD KIV_RETCODE transProcessSnapshot(KIV_TRANS trans, KIV_TABLE_ID table);
KIV_NODISCARD KIV_RETCODE transProcessSnapshots(KIV_TRANS trans, uint32_t count, const KIV_TABLE_ID *tables);
KIV_NODISCARD KIV_RETCODE dbSnapshotTables(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbSnapshotEnd(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbFreeTableSnapshots(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables);

/* ---- stamps ----------------------------------------------------------------- */

KIV_NODISCARD KIV_RETCODE dbiGetDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE dbiCopyDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps);
/* Marks every key cursor of the handle whose key lives in drawer (B-tree,
 * hash, table and R-tree drawers) for repositioning by key value;
 * keyRepositionFcn is the walk's callback over llCursors. */
KIV_NODISCARD KIV_RETCODE dbRepositionKeyCursors(KIV_DB db, KIV_DRAWER drawer);
KIV_NODISCARD KIV_RETCODE keyRepositionFcn(void *cursor, void *drawer);

/* ---- status ----------------------------------------------------------------- */

KIV_NODISCARD KIV_RETCODE dbGetLockStatus(KIV_DB_C db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out);

/* ---- checks of ids ---------------------------------------------------------- */

/* The table of the handle's schema with id (ti may be NULL); without a
 * schema only the system-files table is known. eINVTABID raised. */
KIV_NODISCARD KIV_RETCODE ntable_check(KIV_TABLE_ID id, SCH_TBL_INFO_C *ti, KIV_DB_C db);

/* ---- what the catalog and live DDL floors do at transaction ends ----------
 * The stored catalog, schema reload and live DDL are not built yet; until
 * they are, these keep a handle without a live DDL state working:
 * checkForSchemaChange returns original_rc, dbDdlEnd and dbDdlRollback do
 * nothing without a DDL state (eNOTIMPLEMENTED with one), and there are no
 * commit-time encryption actions. dbResetTableCurrencies resets the key
 * currencies and blob positions of a table's keys and columns, which do
 * not exist yet. */
KIV_NODISCARD KIV_RETCODE checkForSchemaChange(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc);
KIV_NODISCARD KIV_RETCODE dbDdlEnd(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbDdlRollback(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbDdlCommitActions(KIV_DB db);
void dbResetTableCurrencies(KIV_DB db, SCH_TBL_INFO_C ti);

#endif /* KIV_CORE_TRANS_H */
