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

#include "core/cursor_structs.h"
#include "core/db_structs.h"
#include "core/item_structs.h"
#include "core/key_structs.h"
#include "kivtrans.h"
#include "core/trans_structs.h"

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
 * transaction (a commit that fails still ends the update it commits: its
 * marks go and its locks are released; the commit's code is returned);
 * transCommit commits and deletes trans and every newer mark;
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

/* ---- the application's transactions --------------------------------------
 * The work of the public transaction calls (kivtrans.h). Marks handed to
 * the application are flagged heldByCaller; their records are retired when
 * the marks go (trans_mark.cpp), so that the application's stale handles
 * read as freed: at least until more than KIV_TRANS_RETIRED_KEPT further
 * such records have been retired after them. */
#define KIV_TRANS_RETIRED_KEPT 64u

/* The starts of the public calls: S is the start (dbStartRead or
 * dbStartSnapshot without keeping a mark on a schema change, dbStartUpdate).
 * A start that answers sSCHEMACHANGE has reloaded the schema and is made
 * again; once a repeat succeeds, sSCHEMACHANGE is raised with the info
 * callName ("kiv_dbStartRead", "kiv_dbStartUpdate", "kiv_dbStartSnapshot")
 * and returned with the transaction running. A repeat that fails otherwise
 * (a lock time-out, say), or KIV_START_REPEATS_MAX repeats that all met
 * another change (a handle changing the catalog without pause), raise
 * eSCHEMACHANGE with that info, and no transaction is started. Any other
 * answer of the first start is the answer. The mark handed out through
 * out (which may be NULL) is flagged heldByCaller. */
#define KIV_START_REPEATS_MAX 8u
KIV_NODISCARD KIV_RETCODE dbStartReadForCaller(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out);
KIV_NODISCARD KIV_RETCODE dbStartUpdateForCaller(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                                                 const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out);
KIV_NODISCARD KIV_RETCODE dbStartSnapshotForCaller(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count,
                                                   KIV_TRANS *out);

/* Precommits the root update of the chain: eNOSTART raised "dbPrecommit"
 * without one; dbTransPrecommit's codes. */
KIV_NODISCARD KIV_RETCODE dbPrecommit(KIV_DB db);
/* Precommits trans's transaction and ends the marks newer than trans
 * (cleanupMark): eNOTROOTUPDATETRANS raised "transPrecommit" unless trans
 * is a root update; dbTransPrecommit's codes (the marks then stay). */
KIV_NODISCARD KIV_RETCODE transPrecommit(KIV_TRANS trans);
/* Rolls trans back to its start and keeps it: pending lock and release
 * packets emptied, newer marks rolled back and deleted, trans's changes
 * undone, the releases the deleted marks queued sent. The rollback's and
 * the file server's codes. */
KIV_NODISCARD KIV_RETCODE transRollbackToStart(KIV_TRANS trans);

/* The handle's transaction status (kiv_dbGetTransactionStatus): eINVNULLARG
 * raised for out NULL. Reads the chain, rot, the mode, tr_type and the lock
 * records; changes nothing. */
KIV_NODISCARD KIV_RETCODE dbGetTransactionStatus(KIV_DB db, KIV_TRANS_STATUS *out);
/* The public lock status of table (kiv_dbGetLockStatus): eINVNULLARG raised
 * for out NULL, ntable_check's eINVTABID, then dbGetLockStatus. */
KIV_NODISCARD KIV_RETCODE dbGetTableLockStatus(KIV_DB db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out);
/* The same for the cursor's table (kiv_cursorGetLockStatus): eINVNULLARG
 * raised for out NULL, eINVCURSOROP raised "cursorGetLockStatus" for a
 * cursor without a table. The cursor has a database. */
KIV_NODISCARD KIV_RETCODE cursorGetLockStatus(CURSOR_HEAD *cursor, KIV_LOCK_STATUS *out);

/* ---- rollback and abort ----------------------------------------------- */

KIV_NODISCARD KIV_RETCODE transPerformRollback(KIV_TRANS trmark, KIV_BOOL_T fullRollback, KIV_BOOL_T freeAllLocks,
                                               KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE transRollback(KIV_TRANS trans, KIV_BOOL_T end);
KIV_NODISCARD KIV_RETCODE transEndRollback(KIV_TRANS trans);
KIV_NODISCARD KIV_RETCODE dbTransAbort(KIV_DB db, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE dbEndRollback(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbTransRollback(KIV_DB db, const char *tid, KIV_ERR hErr);

/* ---- lock records ------------------------------------------------------- */

/* The record of table, made free on demand for a table of the schema
 * (bumLockInfo made on first use): eINVTABID (ntable_check) for
 * another id; eNOMEMORY raised "dbLockInit" / "dbGetTableLockInfo". */
KIV_NODISCARD KIV_RETCODE dbGetTableLockInfo(KIV_DB db, KIV_TABLE_ID table, KIV_TABLE_LOCK_INFO *out);
/* After a schema change: records follow the new model, records of tables
 * it lacks go (their locks are released through llDroppedTables). The
 * map's codes. */
KIV_NODISCARD KIV_RETCODE dbValidateLockInfo(KIV_DB db, SCH_INFO_C schema);
/* Live DDL dropped the table from the model: when the handle holds a lock
 * on it, its id joins llDroppedTables (made on first use), so that the end
 * of the transaction releases the lock by id; the record goes either way,
 * since it names the table's record, which the drop frees. eNOMEMORY
 * raised "dbDropTableLockInfo" (the record stays then). */
KIV_NODISCARD KIV_RETCODE dbDropTableLockInfo(KIV_DB db, KIV_TABLE_ID table);
/* Every record of the map free again (the server is not told). */
void resetTableLockInfo(B_UINTMAP map);
/* Frees every record, the map, the three packets and lr (dbFreeLockReqPkt). */
void lock_clean(KIV_DB db);
/* The three packets empty, with no arrays (a new handle). */
void dbLockInit(KIV_DB db);
/* Frees the arrays of the three packets and lr; all empty again. */
void dbFreeLockReqPkt(KIV_DB db);
/* Empty the lock packet / the release packet, keeping their arrays. */
void dbResetLockPackets(KIV_DB db);
void dbResetFreePackets(KIV_DB db);

/* ---- collecting requests ------------------------------------------------ */

/* lr has room for n more requests: eNOMEMORY raised "validateLockReqSize". */
KIV_NODISCARD KIV_RETCODE validateLockReqSize(KIV_DB db, uint32_t n);
/* One request of trans's start in lr (a table asked for already in this
 * start is not asked again). A write lock, or for a read any lock, the
 * handle holds already is left uncounted: nothing to ask. A counted one
 * joins trans's writeLocks / readLocks; a read outside an update asks to
 * keep its lock ('K'). Codes: dbGetTableLockInfo's, eNOMEMORY raised. */
KIV_NODISCARD KIV_RETCODE transProcessWriteLock(KIV_TRANS trans, KIV_TABLE_ID table);
KIV_NODISCARD KIV_RETCODE transProcessReadLock(KIV_TRANS trans, KIV_TABLE_ID table);
/* Whether an update start would ask nothing: every table of the lists (ids
 * of tables, KIV_LOCK_NONE or KIV_LOCK_SCHEMA) and the system-files table
 * are locked by the handle already, writes for writing. False for
 * KIV_LOCK_ALL and for any id that names no table, so that the start
 * itself refuses it. Raises nothing, changes nothing. */
bool transLocksHeld(KIV_DB_C db, const KIV_TABLE_ID *writeTables, uint32_t writeCount, const KIV_TABLE_ID *readTables,
                    uint32_t readCount);
/* transProcessReadLock for a list (each id checked first: eINVTABID), or
 * KIV_LOCK_NONE (nothing), KIV_LOCK_ALL (every table), KIV_LOCK_SCHEMA. */
KIV_NODISCARD KIV_RETCODE transProcessReadLocks(KIV_TRANS trans, const KIV_TABLE_ID *tables, uint32_t count);

/* ---- locking -------------------------------------------------------------- */

/* Asks every union member for the locks of the requests (one packet, the
 * same for each member, in member order), then drops from each member's
 * cache the drawers of newly locked tables that another handle changed.
 * Nothing in exclusive mode. All or nothing: a refusal (eINVDBID
 * "dbValidateLockPacket"; eREADONLY, eNOSTARTUPDATE, eSNAPSHOTACTIVE,
 * eNOTLOCKED, eNOTFREE, eINVLOCKTYPE "dbProcessLock"; eSYS_ERROR
 * "dbiLockTables" for an inconsistent record) changes nothing and sends
 * nothing; a member's failure (the server's code, e.g. eUNAVAIL after its
 * lock time-out, "dbiSendLockPkt"; eNOMEMORY) has what the packet asked
 * taken back on every member that granted it, and every record as it was.
 * sSCHEMACHANGE ("dbSendLockPackets") when another handle changed the
 * catalog this handle had cached: the locks are granted. */
KIV_NODISCARD KIV_RETCODE dbLockTables(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr);
/* Appends the table with one stamp entry per drawer of it, in the table's
 * drawer order. eNOMEMORY raised "dbAddLockToPacket", nothing appended. */
KIV_NODISCARD KIV_RETCODE dbAddToLockPacket(KIV_DB db, KIV_TABLE_LOCK_INFO table, KIV_LOCK_TYPE type);
/* Turns the lock packet just sent into its revert: tables that were free
 * go into the (emptied) release packet, upgrades back to reads in the lock
 * packet; each record's currType goes back. eSYS_ERROR "dbProcessRevert";
 * dbAddToFreePacket's code. */
KIV_NODISCARD KIV_RETCODE dbAddRevertLocks(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr);
/* Sends the lock packet to one member (when it holds entries) and keeps the
 * answered stamps as the drawers' lockmanager_ts. The server's code raised
 * "dbiSendLockPkt"; the item floor's. */
KIV_NODISCARD KIV_RETCODE dbiSendLockPkt(DB_INSTANCE *dbi, KIV_ERR hErr);

/* ---- releasing ------------------------------------------------------------ */

/* The release of one table by an ending mark: a write lock, or any lock
 * while an update transaction runs, stays on the server until the root ends
 * (the record moves to its released state); otherwise the table goes into
 * the release packet. eSYS_ERROR "dbiFreeFiles"; dbAddToFreePacket's. */
KIV_NODISCARD KIV_RETCODE dbProcessFree(KIV_DB db, KIV_TABLE_LOCK_INFO record, KIV_ERR hErr);
/* Appends the table and its drawers to the release packet (clearing
 * catalogWriteLocked for the system-files table). eNOMEMORY raised
 * "dbAddToFreePacket", nothing appended. */
KIV_NODISCARD KIV_RETCODE dbAddToFreePacket(KIV_DB db, KIV_TABLE_LOCK_INFO record);
/* dbProcessFree for trans's read, then write locks. eINVTABID raised for a
 * table the schema lacks; the first failure ends the walk. */
KIV_NODISCARD KIV_RETCODE transBuildFreeLockPackets(KIV_TRANS trans);
/* The packets of a root transaction's end: every lock released
 * (freeAllLocks), or those not kept (a kept write traded for a read).
 * Nothing in exclusive mode or on a closed handle. eNOMEMORY raised, with
 * no record changed. */
KIV_NODISCARD KIV_RETCODE dbBuildTransLockPackets(KIV_DB db, KIV_BOOL_T freeAllLocks);
/* Sends the release packet to one member (when it holds tables) and keeps
 * the answered stamps. The server's code raised "dbiSendFreePkt". */
KIV_NODISCARD KIV_RETCODE dbiSendFreePkt(DB_INSTANCE *dbi, KIV_ERR hErr);
/* Both packets to one member, their stamps taken into the cache's; the
 * first failure. */
KIV_NODISCARD KIV_RETCODE dbiFreeTables(DB_INSTANCE *dbi, KIV_ERR hErr);
/* Both packets to every member (each gets them whatever another answers),
 * then the records follow each packet that some member took. The first
 * failure. */
KIV_NODISCARD KIV_RETCODE dbSendFreeRequest(KIV_DB db, KIV_ERR hErr);
/* The records of the lock packet's reads become READ, those of the release
 * packet free. eINVTABID raised for a table the schema lacks (a dropped
 * one excepted). */
KIV_NODISCARD KIV_RETCODE dbUpdateLockStatusAfterFree(KIV_DB db);
/* At close: every lock held released; *locksFreed tells whether any was.
 * dbSendFreeRequest's codes. */
KIV_NODISCARD KIV_RETCODE dbFreeLocks(KIV_DB db, KIV_BOOL_T *locksFreed);

/* ---- snapshots ------------------------------------------------------------ */

/* Adds the table to trans's snapshot tables; eINVLOCKTYPE raised
 * "transProcessSnapshot" for a table the handle holds locked. */
KIV_NODISCARD KIV_RETCODE transProcessSnapshot(KIV_TRANS trans, KIV_TABLE_ID table);
/* The tables listed (each checked: eINVTABID), or every table for
 * KIV_LOCK_ALL, and the system-files table. */
KIV_NODISCARD KIV_RETCODE transProcessSnapshots(KIV_TRANS trans, uint32_t count, const KIV_TABLE_ID *tables);
/* Starts a snapshot of the tables' drawers on every member (its id in the
 * member's snapshot_txid, the version its reads ask for) and drops stale
 * drawers as a lock does. Nothing in exclusive mode. eINVTABID / eSYS_ERROR
 * "dbProcessSnapshot" before anything is sent; a member's failure raised
 * "dbiSendSnapshotPkt" ends the snapshots already started; sSCHEMACHANGE
 * "dbSendSnapshotPackets" with the snapshot standing. */
KIV_NODISCARD KIV_RETCODE dbSnapshotTables(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables, KIV_ERR hErr);
/* Ends every member's snapshot (its id cleared), then rot. The server's
 * code raised "dbEndROT" ends the walk. */
KIV_NODISCARD KIV_RETCODE dbSnapshotEnd(KIV_DB db);
/* The tables' snapshot statuses free again. */
KIV_NODISCARD KIV_RETCODE dbFreeTableSnapshots(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables);

/* ---- stamps ----------------------------------------------------------------- */

/* Each answered stamp becomes its drawer's lockmanager_ts; the item floor's
 * code (the drawer's record) ends the walk. */
KIV_NODISCARD KIV_RETCODE dbiGetDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps);
/* Each drawer named: subcache_ts = lockmanager_ts (the cache is current as
 * of that stamp), subcache_ts_time = now. Failure raised
 * "dbiCopyDrawerTimestamps". */
KIV_NODISCARD KIV_RETCODE dbiCopyDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps);
/* Marks every cursor currency of the handle (cursorScanCurr) whose key
 * lives in drawer (B-tree, hash, table and R-tree drawers; an AVL key in its
 * table's) for repositioning by key value (keycurr_reset); other drawers
 * change nothing. keyRepositionFcn is the walk's callback over llCursors
 * (ctx: the KIV_DRAWER). Always sOKAY. */
KIV_NODISCARD KIV_RETCODE dbRepositionKeyCursors(KIV_DB db, KIV_DRAWER drawer);
KIV_NODISCARD KIV_RETCODE keyRepositionFcn(void *cursor, void *drawer);

/* ---- status ----------------------------------------------------------------- */

/* The public status of table: exclusive mode, a catalog write lock (which
 * covers every table), a whole-database snapshot, else the record's. sOKAY. */
KIV_NODISCARD KIV_RETCODE dbGetLockStatus(KIV_DB_C db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out);

/* ---- row ids, identifier checks and access checks ---------------------------
 * What every public call and every cursor checks before it touches data:
 * that public ids name parts of the handle's schema (db->sch, the first
 * member's; without one only the system-files table and its parts are
 * known), that a row id names a live row, and that the running transaction
 * holds the lock a read or a write of a table or reference needs. The
 * checks keep no state; they change nothing but tr_type (the write checks'
 * claim of the transaction's kind of work, kept only when the write is
 * allowed) and the lock record dbGetTableLockInfo may make.
 *
 * Row ids: the member number in the top 8 bits, the slot in the low 56
 * (kiv_rowidEncode, kivrowid.h); slot 0 is a drawer's item zero, never a
 * row. The id checks raise on the handle's error handle without info text;
 * their out arguments may be NULL and are written only on success. The
 * access checks raise on hErr (the handle's when NULL). */

/* The table of the handle's schema with exactly that id (no stray bits
 * above the index). eINVTABID. */
KIV_NODISCARD KIV_RETCODE ntable_check(KIV_TABLE_ID id, SCH_TBL_INFO_C *ti, KIV_DB_C db);
/* The column with that id. eINVCOLID. */
KIV_NODISCARD KIV_RETCODE ncol_check(KIV_COLUMN_ID id, SCH_COL_INFO_C *ci, KIV_DB_C db);
/* The reference with that id. eINVREFID. */
KIV_NODISCARD KIV_RETCODE nref_check(KIV_REF_ID id, SCH_REF_INFO_C *ri, KIV_DB_C db);
/* The key with that id; a column id stands for the first key of the
 * column's table (in key order) made of that column alone. eINVKEYID. */
KIV_NODISCARD KIV_RETCODE key_check(KIV_KEY_ID id, SCH_KEY_INFO_C *ki, KIV_DB_C db);
/* key_check; an R-tree key without allow_rtree gives eISRTREE. */
KIV_NODISCARD KIV_RETCODE nkey_check(KIV_KEY_ID id, KIV_BOOL_T allow_rtree, SCH_KEY_INFO_C *ki, KIV_DB_C db);

/* Whether rowId names a row of ti that this transaction sees. *next (may be
 * NULL) is 0 unless the slot lies at or beyond the drawer's next free slot:
 * then it is the row id of that free slot. eINVROWIDVAL ("dbCheckRowId")
 * for a member number not below no_of_unions, slot 0 or a slot not handed
 * out yet (a drawer without item zero has none); eDELETED ("dbCheckRowId")
 * for a slot without a row in this transaction's view. These are raised on
 * hErr, or returned bare when it is NULL (the caller only classifies the
 * row id). The item floor's failures are returned as it raised them. */
KIV_NODISCARD KIV_RETCODE dbCheckRowId(KIV_DB db, KIV_ROWID_T rowId, SCH_TBL_INFO_C ti, KIV_ROWID_T *next,
                                       KIV_ERR hErr);
/* A row address with a table, a slot other than 0 and a member number below
 * no_of_unions; else eINVROWIDVAL raised "check_rowAddr". Reads nothing. */
KIV_NODISCARD KIV_RETCODE check_rowAddr(const DB_ROWADDR *addr, KIV_DB_C db);

/* The kind of work of the update transaction: without a transaction, or
 * when tr_type is required or still TR_UNKNOWN (it then becomes required),
 * sOKAY; a transaction that changed rows refuses a re-initialisation
 * (eINUPDATE), one that re-initialised refuses changes (eININIT); raised
 * "checkTransactionType" on hErr. */
KIV_NODISCARD KIV_RETCODE checkTransactionType(KIV_DB db, TRANS_TYPE required, KIV_ERR hErr);

/* Whether the handle may change data at all: eINVFORUNION (a union is read
 * only), eREADONLY (opened read-only, or read-only for its triggers), both
 * raised "validateWrite"; then checkTransactionType(TR_CHANGE). */
KIV_NODISCARD KIV_RETCODE validateWrite(KIV_DB db, KIV_ERR hErr);
/* Whether the transaction may read ti: always in exclusive mode, in a
 * snapshot of the whole database (rot) and under the catalog write lock;
 * else the table's record must hold a lock that allows reading (read,
 * write, snapshot, upgraded read). eNOTLOCKED inside a transaction,
 * eNOSTARTREAD outside one, raised with the table's name as info;
 * dbGetTableLockInfo's codes. */
KIV_NODISCARD KIV_RETCODE checkReadPermission(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr);
/* Whether the transaction may write ti: always in exclusive mode and under
 * the catalog write lock; else eNOSTARTUPDATE without an update
 * transaction, eNOTLOCKED when the table's record holds no write lock, both
 * raised "checkWritePermission"; dbGetTableLockInfo's codes. */
KIV_NODISCARD KIV_RETCODE checkWritePermission(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr);
/* A read of ti: checkReadPermission. The SQL engine calls it too. */
KIV_NODISCARD KIV_RETCODE dbValidateTableRead(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr);
/* A change of ti: validateWrite, then checkWritePermission. A refusal leaves
 * tr_type as it was. The SQL engine calls it too. */
KIV_NODISCARD KIV_RETCODE dbValidateTableWrite(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr);
/* A read through ri: read permission on its owner table, then on its member
 * table when that is another table. */
KIV_NODISCARD KIV_RETCODE dbValidateRefRead(KIV_DB db, SCH_REF_INFO_C ri, KIV_ERR hErr);
/* A connect or disconnect through ri (its join items live with the member
 * table): validateWrite, write permission on the member table, then read
 * permission on the owner table when that is another table. A refusal
 * leaves tr_type as it was. */
KIV_NODISCARD KIV_RETCODE dbValidateRefWrite(KIV_DB db, SCH_REF_INFO_C ri, KIV_ERR hErr);
/* Counting the rows of every table is not offered: always eNOTIMPLEMENTED,
 * nothing recorded on the handle. */
KIV_NODISCARD KIV_RETCODE dbInitTableRowCounts(KIV_DB db);

/* ---- what the catalog and live DDL floors do at transaction ends ----------
 * A start that meets sSCHEMACHANGE or eINVTABID hands its code to
 * transCheckSchemaChange: the handle's schemaChangeFcn (the catalog floor's
 * reload check, installed when the catalog was loaded) decides the answer;
 * without one original_rc stands. The live DDL floor's hook table
 * (db->ddlHooks, installed with the first DDL state) answers the rest:
 * dbDdlEnd finishes a DDL state at commit (its failure fails the commit),
 * dbDdlCommitActions runs the actions that end left, dbDdlRollback
 * discards the DDL state, dbDdlRestoreCatalog loads the stored catalog
 * back into the handle's model after a rollback of a mark whose DDL changed
 * it. Without hooks the first three do nothing (sOKAY) and the last
 * answers eNOTIMPLEMENTED. dbResetTableCurrencies
 * voids the index positions of the currencies over every key of a table
 * (key_reset) and unbinds the blob positions of its large-object columns
 * (blob_reset). */
KIV_NODISCARD KIV_RETCODE transCheckSchemaChange(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc);
KIV_NODISCARD KIV_RETCODE dbDdlEnd(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbDdlRollback(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbDdlCommitActions(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbDdlRestoreCatalog(KIV_DB db);
void dbResetTableCurrencies(KIV_DB db, SCH_TBL_INFO_C ti);

/* ---- stale key positions (key_stale.cpp) -------------------------------------
 * A change of a key's index (an entry added or removed, the drawer cleared,
 * a rollback, a lock given up) voids the index positions of the currencies
 * over it. They live here, below the key floor, because the ends of
 * transactions and locks void them too. */
/* kc found or missed a value: it becomes KEYREPOS and finds its place again
 * by value and slot before it moves; a hash key's instances forget the
 * global depth they read. db is the handle kc belongs to. */
void keycurr_reset(KEY_CURR *kc, KIV_DB db);
/* keycurr_reset, and the index may have moved entries to other nodes
 * (kc->reshaped): another transaction changed its drawer, or the key's
 * record was replaced. */
void keycurr_reshaped(KEY_CURR *kc, KIV_DB db);
/* keycurr_reset of the handle's currency of ki (if any) and of every
 * cursor currency over ki (cursorScanCurr); with reshaped each becomes
 * reshaped too. key_reset is key_reset_entries with reshaped: a rollback,
 * the end of a lock or a rebuild may have changed the index in any way. */
void key_reset_entries(SCH_KEY_INFO_C ki, KIV_DB db, KIV_BOOL_T reshaped);
void key_reset(SCH_KEY_INFO_C ki, KIV_DB db);
/* key_reset_entries after the caller reset done, a currency of ki: the
 * handle's currency is not searched for when done is it (handle_owned). */
void key_reset_others(SCH_KEY_INFO_C ki, KIV_DB db, KIV_BOOL_T reshaped, const KEY_CURR *done);
/* The currency a cursor walks its key with, and the key (*pki, may be
 * NULL): a key-scan cursor's own and an R-tree window cursor's own. NULL
 * for every other kind, a nearest-neighbour search, a cursor without
 * context and one whose key was dropped. */
KEY_CURR *cursorScanCurr(CURSOR_HEAD *cursor, SCH_KEY_INFO_C *pki);

#endif /* KIV_CORE_TRANS_H */
