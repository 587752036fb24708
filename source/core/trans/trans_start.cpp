// trans_start.cpp - the three transaction starts: read, update and
// snapshot. Each makes its mark (a root without an active transaction, a
// nested mark or an update on top of a read otherwise), collects the lock
// requests or snapshots of the tables named (an exclusive handle takes no
// locks: it is the only user of its databases), sends them, and on a
// failure leaves no mark behind.
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/tag_new.h"
#include "core/trans/trans_chain.h"

using namespace kiv::trans;

namespace {

// The number of tables a list names: every table of the schema for
// KIV_LOCK_ALL, one for KIV_LOCK_SCHEMA, none for KIV_LOCK_NONE.
uint32_t tablesNamed(KIV_DB_C db, const KIV_TABLE_ID *tables, uint32_t count) {
    if (tables == KIV_LOCK_NONE) return 0;
    if (tables == KIV_LOCK_SCHEMA) return 1;
    if (tables == KIV_LOCK_ALL) return db->sch != nullptr ? static_cast<uint32_t>(sch_max_table(db->sch)) + 1 : 1;
    return tables != nullptr ? count : 0;
}

// Each table of the schema, in index order.
template <typename Fn>
KIV_RETCODE forEachTable(KIV_DB_C db, Fn fn) {
    if (db->sch == nullptr) return fn(static_cast<KIV_TABLE_ID>(KIV_SYSFILES_TABLE_ID));
    for (KIV_TBL_INDEX i = 0; i <= sch_max_table(db->sch); ++i) {
        SCH_TBL_INFO_C ti = sch_table(db->sch, i);
        if (ti != nullptr) KIV_TRY(fn(sch_tbl_constant(ti)));
    }
    return sOKAY;
}

// Collects the write-lock requests of an update start.
KIV_RETCODE collectWriteLocks(KIV_TRANS mark, const KIV_TABLE_ID *tables, uint32_t count) {
    KIV_DB db = mark->db;
    if (tables == KIV_LOCK_NONE || tables == nullptr) return sOKAY;
    if (tables == KIV_LOCK_SCHEMA) return transProcessWriteLock(mark, KIV_SYSFILES_TABLE_ID);
    if (tables == KIV_LOCK_ALL)
        return forEachTable(db, [mark](KIV_TABLE_ID id) { return transProcessWriteLock(mark, id); });
    for (uint32_t i = 0; i < count; ++i) {
        KIV_TRY(ntable_check(tables[i], nullptr, db));
        KIV_TRY(transProcessWriteLock(mark, tables[i]));
    }
    return sOKAY;
}

// Room in the handle's request array for every request a start may collect
// (one per table named, and the system-files table).
KIV_RETCODE startCollecting(KIV_DB db, uint32_t requests) {
    db->num_lock_reqs = 0;
    return validateLockReqSize(db, requests + 1);
}

// The read start's collection: the tables' read locks, then the
// system-files table's, sent when any was collected.
KIV_RETCODE lockForRead(KIV_TRANS mark, const KIV_TABLE_ID *tables, uint32_t count) {
    KIV_DB db = mark->db;
    KIV_TRY(startCollecting(db, tablesNamed(db, tables, count)));
    KIV_TRY(transProcessReadLocks(mark, tables, count));
    KIV_TRY(transProcessReadLock(mark, KIV_SYSFILES_TABLE_ID));
    if (db->num_lock_reqs == 0) return sOKAY;
    return dbLockTables(db, db->num_lock_reqs, db->lr, db->head.hErr);
}

KIV_RETCODE lockForUpdate(KIV_TRANS mark, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                          const KIV_TABLE_ID *readTables, uint32_t readCount) {
    KIV_DB db = mark->db;
    KIV_TRY(startCollecting(db, tablesNamed(db, writeTables, writeCount) + tablesNamed(db, readTables, readCount)));
    KIV_TRY(collectWriteLocks(mark, writeTables, writeCount));
    KIV_TRY(transProcessReadLocks(mark, readTables, readCount));
    KIV_TRY(transProcessReadLock(mark, KIV_SYSFILES_TABLE_ID));
    if (db->num_lock_reqs == 0) return sOKAY;
    return dbLockTables(db, db->num_lock_reqs, db->lr, db->head.hErr);
}

bool takesLocks(KIV_DB_C db) { return !exclusiveMode(db) && !db->catalogWriteLocked; }

// The releases a start queued for a mark it deleted: a nested mark queued
// them when it was deleted; a root's are those of the whole transaction.
KIV_RETCODE sendReleasesAfterDelete(KIV_DB db, bool wasRoot) {
    // The start's own lock packet was granted and is spent. Sent again with
    // the releases, it would ask for locks this handle holds, and behind a
    // write another handle asked for meanwhile - which waits for those very
    // locks - it would wait until the time-out.
    dbResetLockPackets(db);
    if (wasRoot) KIV_TRY(dbBuildTransLockPackets(db, db->trmark == nullptr ? KIV_TRUE : KIV_FALSE));
    return dbSendFreeRequest(db, db->head.hErr);
}

} // namespace

KIV_RETCODE dbStartRead(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_BOOL_T keepWithSchemaChange,
                        KIV_TRANS *out) {
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = db->head.hErr;
    KIV_TRANS mark = nullptr;
    if (!is_trans_active(db))
        KIV_TRY(dbTransBegin(db, "startReadTrans", KIV_TRANS_ROOT_READ, hErr, &mark));
    else if (dbSnapshotActive(db))
        return KIV_RAISE(hErr, eSNAPSHOTACTIVE, "startReadTrans");
    else
        KIV_TRY(dbTransMark(db, "startRdTrans", KIV_TRANS_NESTED_READ, hErr, &mark));
    KIV_ASSERT(mark == db->trmark && (static_cast<uint32_t>(mark->transType) & KIV_TRANS_BIT_READ) != 0);
    mark->hasReference = KIV_FALSE;
    const bool root = isRoot(mark->transType);
    KIV_RETCODE rc = sOKAY;
    bool collected = false;
    if (takesLocks(db)) {
        rc = lockForRead(mark, tables, count);
        collected = db->num_lock_reqs != 0;
    }
    if (rc == sOKAY || (rc == sSCHEMACHANGE && keepWithSchemaChange)) {
        if (out != nullptr) {
            mark->hasReference = KIV_TRUE;
            *out = mark;
        } else if (!collected) {
            KIV_TRY(deleteMark(mark)); // holds nothing: no need to keep it
        }
        return rc;
    }
    if (rc == sSCHEMACHANGE) {
        // The locks were granted: they go again before the schema reloads.
        KIV_TRY(deleteMark(mark));
        KIV_TRY(sendReleasesAfterDelete(db, root));
        return transCheckSchemaChange(db, KIV_FALSE, sSCHEMACHANGE);
    }
    // Nothing was granted: nothing to release.
    mark->numReadLocks = 0;
    (void)deleteMark(mark); // the start's own failure is what the caller hears of
    return rc == eINVTABID ? transCheckSchemaChange(db, KIV_FALSE, eINVTABID) : rc;
}

KIV_RETCODE dbStartUpdate(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                          const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out) {
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = db->head.hErr;
    KIV_TRANS mark = nullptr;
    // A nested update that nothing will end, inside an update, whose tables
    // are locked already: the mark it would make asks for nothing and would
    // go again at once (below), the enclosing mark covering its changes. A
    // statement of an update transaction starts so each time it runs.
    if (out == nullptr && db->trmark != nullptr && isUpdate(db->trmark->transType) && !db->rot && dbUpdateActive(db) &&
        !dbSnapshotActive(db) &&
        (!takesLocks(db) || transLocksHeld(db, writeTables, writeCount, readTables, readCount))) {
        return sOKAY;
    }
    if (!is_trans_active(db)) {
        KIV_TRY(dbTransBegin(db, "startUpdateTrans", KIV_TRANS_ROOT_UPDATE, hErr, &mark));
    } else if (dbSnapshotActive(db)) {
        return KIV_RAISE(hErr, eSNAPSHOTACTIVE, "startUpdateTrans");
    } else if (dbUpdateActive(db)) {
        KIV_TRY(dbTransMark(db, "startUpTrans", KIV_TRANS_NESTED_UPDATE, hErr, &mark));
    } else {
        // An update inside a read transaction is a root update of its own:
        // the read-only refusal of a root applies to it too.
        if (updateRefused(db)) return KIV_RAISE(hErr, eREADONLY, "startUpTrans");
        KIV_TRY(dbTransMark(db, "startUpTrans", KIV_TRANS_ROOT_UPDATE, hErr, &mark));
    }
    KIV_ASSERT(mark == db->trmark && mark->hasMark);
    mark->hasReference = KIV_FALSE;
    KIV_RETCODE rc = sOKAY;
    bool collected = false;
    if (takesLocks(db)) {
        rc = lockForUpdate(mark, writeTables, writeCount, readTables, readCount);
        collected = db->num_lock_reqs != 0;
    }
    if (rc == sOKAY) {
        if (out != nullptr) {
            mark->hasReference = KIV_TRUE;
            *out = mark;
        } else if (!isRootUpdate(mark) && !collected && mark->trnext != nullptr && isUpdate(mark->trnext->transType)) {
            // A nested update without locks inside an update: the enclosing
            // mark covers its changes.
            KIV_TRY(deleteMark(mark));
        }
        return sOKAY;
    }
    if (rc == eUNAVAIL) {
        // The lock manager granted nothing.
        mark->numReadLocks = mark->numWriteLocks = mark->numSnapshotTables = 0;
    }
    // eREADONLY of a shared handle made read-only by the database's
    // triggers stays eREADONLY: whether the database still has triggers is
    // the catalog's to tell, and until it can, the handle stays read-only.
    // The start's own code is what the caller hears of; the mark goes.
    (void)transEndRollback(mark);
    if (rc == sSCHEMACHANGE || rc == eINVTABID) return transCheckSchemaChange(db, KIV_FALSE, rc);
    return rc;
}

KIV_RETCODE dbStartSnapshot(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_BOOL_T keepWithSchemaChange,
                            KIV_TRANS *out) {
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = db->head.hErr;
    if (is_trans_active(db))
        return KIV_RAISE(hErr, dbSnapshotActive(db) ? eSNAPSHOTACTIVE : eTRACTIVE, "dbStartSnapshot");
    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransBegin(db, "dbStartSnapshot", KIV_TRANS_ROOT_SNAPSHOT, hErr, &mark));
    KIV_ASSERT(mark == db->trmark && !mark->hasMark && mark->numSnapshotTables == 0);
    mark->hasReference = KIV_FALSE;
    KIV_RETCODE rc = sOKAY;
    if (tables == KIV_LOCK_NONE || exclusiveMode(db) || (count == 0 && tables != KIV_LOCK_ALL)) {
        // Reads go to the latest committed state, as without a snapshot.
        for (KIV_UNO i = 0; i < db->no_of_unions; ++i) db->db_inst[i].snapshot_txid = 0;
    } else if (tables == KIV_LOCK_ALL) {
        // The whole database as of now: the handle's cached user items may be
        // newer than the snapshot, so they go.
        const uint32_t n = tablesNamed(db, tables, count);
        auto *ids = kiv::tagNewArray<KIV_TABLE_ID>(db->head.mtag, n);
        if (ids == nullptr) {
            rc = KIV_RAISE(hErr, eNOMEMORY, "dbStartSnapshot");
        } else {
            uint32_t k = 0;
            rc = forEachTable(db, [&](KIV_TABLE_ID id) {
                KIV_ASSERT(k < n);
                ids[k++] = id;
                return sOKAY;
            });
            if (rc == sOKAY) rc = dbSnapshotTables(db, k, ids, hErr);
            PSP_FREE_MEM(ids, db->head.mtag);
        }
        if (rc == sOKAY || rc == sSCHEMACHANGE) {
            db->rot = KIV_TRUE;
            const KIV_RETCODE cleared = dio_clear_db(db, KIV_FALSE);
            if (cleared != sOKAY) {
                // The snapshot cannot be read consistently: end it (which
                // clears rot) rather than leave it open on the servers.
                rc = cleared;
                (void)dbSnapshotEnd(db); // the clear's failure is the answer
                db->rot = KIV_FALSE;
            }
        }
    } else {
        rc = transProcessSnapshots(mark, count, tables);
        if (rc == sOKAY) rc = dbSnapshotTables(db, mark->numSnapshotTables, mark->snapshotTables, hErr);
        for (uint32_t i = 0; (rc == sOKAY || rc == sSCHEMACHANGE) && i < mark->numSnapshotTables; ++i) {
            KIV_TABLE_LOCK_INFO rec = nullptr;
            const KIV_RETCODE got = dbGetTableLockInfo(db, mark->snapshotTables[i], &rec);
            if (got != sOKAY)
                rc = got;
            else
                rec->lockStatus = KIV_LOCK_STATUS_SNAPSHOT;
        }
    }
    if (rc != sOKAY && !(rc == sSCHEMACHANGE && keepWithSchemaChange)) {
        (void)deleteMark(mark); // ends what was snapshotted; the start's code is the answer
        if (rc == sSCHEMACHANGE || rc == eINVTABID) return transCheckSchemaChange(db, KIV_TRUE, rc);
        return rc;
    }
    if (out != nullptr) {
        mark->hasReference = KIV_TRUE;
        *out = mark;
    } else if (!exclusiveMode(db) && mark->numSnapshotTables == 0 && !db->rot) {
        KIV_TRY(deleteMark(mark));
    }
    return rc;
}
