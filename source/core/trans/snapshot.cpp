// snapshot.cpp - snapshots: reading tables as of one moment without locks.
// Each union member's file server starts a snapshot of the drawers named
// and answers its id, which the member keeps in snapshot_txid: while it is
// set, every read of the member asks for items as of that id. The drawer
// stamps of the answer bring the cache up to date as a lock's do. A table
// locked by the handle cannot be snapshotted (its lock already gives the
// latest state, and the two would disagree).
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/trans/table_lock.h"

namespace {

// Ends the snapshot of one member; success clears snapshot_txid.
KIV_RETCODE endMember(DB_INSTANCE *dbi) {
    if (dbi->snapshot_txid == 0) return sOKAY;
    KIV_TRY(tx_dbSnapshotEnd(dbi->tfs_conn->userID, dbi->dbID, dbi->snapshot_txid));
    dbi->snapshot_txid = 0;
    return sOKAY;
}

// Starts the snapshot of the packet's drawers on one member and brings
// those drawers up to date; *started once the server answered.
KIV_RETCODE startMember(DB_INSTANCE *dbi, KIV_ERR hErr, bool *started, bool *schemaChange) {
    KIV_DB db = dbi->head.db;
    KIV_SNAPSHOT_REQ_PKT &p = db->snapshotReqPkt;
    TXID txid = 0;
    const KIV_RETCODE rc = tx_dbSnapshotStart(dbi->tfs_conn->userID, dbi->dbID, p.numDrawers, p.drawers, &txid);
    if (rc != sOKAY) return KIV_RAISE(kiv::lock::errOf(db, hErr), rc, "dbiSendSnapshotPkt");
    KIV_ASSERT(txid != 0);
    dbi->snapshot_txid = txid;
    *started = true;
    KIV_TRY(dbiGetDrawerTimestamps(dbi, p.numDrawers, p.drawers));
    for (uint32_t i = 0; i < p.numDrawers; ++i) {
        const KIV_DRAWER d = p.drawers[i].drawer;
        KIV_TRY(kiv::lock::refreshDrawer(dbi, d, d < SCH_FIRST_USER_DRAWER, schemaChange));
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE transProcessSnapshot(KIV_TRANS trans, KIV_TABLE_ID table) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    KIV_TABLE_LOCK_INFO rec = nullptr;
    KIV_TRY(dbGetTableLockInfo(db, table, &rec));
    if (kiv::lock::has(rec->lockStatus, KIV_LOCK_BIT_HELD))
        return KIV_RAISE(db->head.hErr, eINVLOCKTYPE, "transProcessSnapshot");
    for (uint32_t i = 0; i < trans->numSnapshotTables; ++i)
        if (trans->snapshotTables[i] == table) return sOKAY;
    if (transAddTable(trans, TRANS_SNAPSHOT_TABLES, table) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "transProcessSnapshot");
    return sOKAY;
}

KIV_RETCODE transProcessSnapshots(KIV_TRANS trans, uint32_t count, const KIV_TABLE_ID *tables) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    if (tables == KIV_LOCK_ALL) {
        for (SCH_TBL_INFO_C ti = sch_iterate_all_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
             ti = sch_iterate_all_tables(db->sch, ti, KIV_FORWARD))
            KIV_TRY(transProcessSnapshot(trans, sch_make_table_id(ti->ndx)));
        return sOKAY;
    }
    if (tables != KIV_LOCK_NONE && tables != KIV_LOCK_SCHEMA && tables != nullptr) {
        for (uint32_t i = 0; i < count; ++i) {
            KIV_TRY(ntable_check(tables[i], nullptr, db));
            KIV_TRY(transProcessSnapshot(trans, tables[i]));
        }
    }
    // The catalog is read as of the same moment (a repeat is not added).
    return transProcessSnapshot(trans, KIV_SYSFILES_TABLE_ID);
}

KIV_RETCODE dbSnapshotTables(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && (tables != nullptr || count == 0));
    if (kiv::lock::exclusive(db)) return sOKAY;
    KIV_ERR err = kiv::lock::errOf(db, hErr);
    KIV_SNAPSHOT_REQ_PKT &p = db->snapshotReqPkt;
    p.numDrawers = 0;
    for (uint32_t i = 0; i < count; ++i) {
        bool repeat = false;
        for (uint32_t j = 0; j < i && !repeat; ++j) repeat = tables[j] == tables[i];
        if (repeat) continue;
        SCH_TBL_INFO_C ti = sch_find_table_by_constant(db->sch, tables[i], nullptr);
        if (ti == nullptr) return KIV_RAISE(err, eINVTABID, "dbProcessSnapshot");
        KIV_TABLE_LOCK_INFO_C rec = kiv::lock::findRecord(db, tables[i]);
        if (rec != nullptr && kiv::lock::kindOf(rec->lockStatus) != 0)
            return KIV_RAISE(err, eSYS_ERROR, "dbProcessSnapshot");
        if (kiv::lock::reserve(db->head.mtag, &p.drawers, &p.sizeDrawers, p.numDrawers,
                               uint64_t{p.numDrawers} + kiv::lock::drawerCount(ti)) != sOKAY)
            return KIV_RAISE(err, eNOMEMORY, "dbProcessSnapshot");
        KIV_TRY(kiv::lock::forEachDrawer(ti, [&](KIV_DRAWER d) {
            p.drawers[p.numDrawers++] = KIV_DRAWER_TIMESTAMP{d, 0};
            return sOKAY;
        }));
    }
    bool schemaChange = false;
    for (KIV_UNO m = 0; m < db->no_of_unions; ++m) {
        bool started = false;
        const KIV_RETCODE rc = startMember(&db->db_inst[m], err, &started, &schemaChange);
        if (rc == sOKAY) continue;
        // The snapshots already started end again (the failing member's too
        // when its server started one); each that ends clears its id.
        for (int j = started ? m : m - 1; j >= 0; --j) (void)endMember(&db->db_inst[j]);
        return rc;
    }
    if (schemaChange) return KIV_RAISE(err, sSCHEMACHANGE, "dbSendSnapshotPackets");
    return sOKAY;
}

KIV_RETCODE dbSnapshotEnd(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    for (KIV_UNO m = 0; m < db->no_of_unions; ++m) {
        if (const KIV_RETCODE rc = endMember(&db->db_inst[m]); rc != sOKAY)
            return KIV_RAISE(db->head.hErr, rc, "dbEndROT");
    }
    db->rot = KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE dbFreeTableSnapshots(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables) {
    KIV_ASSERT(db != nullptr && (tables != nullptr || count == 0));
    for (uint32_t i = 0; i < count; ++i) {
        KIV_TABLE_LOCK_INFO rec = kiv::lock::findRecord(db, tables[i]);
        if (rec == nullptr) continue;
        // Only a snapshot's status is given up here; a lock is released by
        // the lock manager's packets.
        KIV_ASSERT(kiv::lock::kindOf(rec->lockStatus) == 0 || kiv::lock::kindOf(rec->lockStatus) == 4);
        if (kiv::lock::kindOf(rec->lockStatus) == 4) rec->lockStatus = KIV_LOCK_STATUS_FREE;
    }
    kiv::lock::checkRecords(db);
    return sOKAY;
}
