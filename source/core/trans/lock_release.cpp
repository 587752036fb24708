// lock_release.cpp - giving table locks back: one table when a mark ends
// (deferred to the update transaction's end while one runs, since its
// changes are not committed yet), every lock of a root transaction at its
// end (a kept read lock carried over, a write lock traded for a read), and
// every lock at close; and sending the release and lock packets to every
// union member, whose answered stamps then tell the cache that it is
// current (the handle's own commit left it so).
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "core/trans/table_lock.h"

namespace {

using kiv::lock::has;
using kiv::lock::kindOf;

KIV_TABLE_ID droppedId(const void *p) { return static_cast<KIV_TABLE_ID>(reinterpret_cast<uintptr_t>(p)); }

bool isDropped(KIV_DB db, KIV_TABLE_ID table) {
    if (db->llDroppedTables == nullptr) return false;
    for (void *p = b_llFirst(db->llDroppedTables); p != nullptr; p = b_llNext(db->llDroppedTables))
        if (droppedId(p) == table) return true;
    return false;
}

// The release packet, sent to one member; *sent when the server took it.
KIV_RETCODE sendFreePacket(DB_INSTANCE *dbi, KIV_ERR hErr, bool *sent) {
    KIV_DB db = dbi->head.db;
    KIV_LOCK_FREE_PKT &p = db->lockFreePkt;
    *sent = false;
    if (p.numTables == 0) return sOKAY;
    const KIV_RETCODE rc =
        tx_freeTables(dbi->tfs_conn->userID, dbi->dbID, p.numTables, p.tableId, p.numTimestamps, p.timestamps);
    if (rc != sOKAY) return KIV_RAISE(kiv::lock::errOf(db, hErr), rc, "dbiSendFreePkt");
    *sent = true;
    return dbiGetDrawerTimestamps(dbi, p.numTimestamps, p.timestamps);
}

// Both packets to one member; *lockTaken and *freeTaken tell whether the
// server took each packet (an empty one counts as taken). The stamps of a
// packet the server took are copied into the cache's: the tables were
// locked until now, so nobody but this handle changed their drawers. A
// packet that failed copies nothing (its drawers keep the older stamp and
// are checked at the next lock).
KIV_RETCODE sendBoth(DB_INSTANCE *dbi, KIV_ERR hErr, bool *lockTaken, bool *freeTaken) {
    KIV_DB db = dbi->head.db;
    KIV_RETCODE first = dbiSendLockPkt(dbi, hErr);
    *lockTaken = first == sOKAY;
    if (first == sOKAY) first = dbiCopyDrawerTimestamps(dbi, db->lockReqPkt.numTimestamps, db->lockReqPkt.timestamps);
    bool sent = false;
    KIV_RETCODE rc = sendFreePacket(dbi, hErr, &sent);
    *freeTaken = sent || db->lockFreePkt.numTables == 0;
    if (rc == sOKAY) rc = dbiCopyDrawerTimestamps(dbi, db->lockFreePkt.numTimestamps, db->lockFreePkt.timestamps);
    return first != sOKAY ? first : rc;
}

// The records of the tables of each packet that some member took follow
// it. A packet no member took changed nothing on any server, so its records
// stay as they were; one that some members took is followed all the same
// (a record then claims less than another member may still hold, never
// more, and the next end or the close releases again).
KIV_RETCODE updateAfterFree(KIV_DB db, bool locksTaken, bool freesTaken) {
    KIV_RETCODE first = sOKAY;
    auto record = [&](KIV_TABLE_ID table, bool released) -> KIV_TABLE_LOCK_INFO {
        if (sch_find_table_by_constant(db->sch, table, nullptr) == nullptr) {
            if (!(released && isDropped(db, table)) && first == sOKAY)
                first = KIV_RAISE(db->head.hErr, eINVTABID, "dbUpdateLockStatusAfterFree");
            return nullptr;
        }
        return kiv::lock::findRecord(db, table);
    };
    const KIV_LOCK_REQ_PKT &l = db->lockReqPkt;
    for (uint32_t i = 0; locksTaken && i < l.numLocks; ++i) {
        // The ends put only reads here (a lock traded down or carried over);
        // a start's own packet, sent again, leaves its records as granted.
        if (l.locks[i].type != KIV_LOCK_TYPE_READ) continue;
        if (KIV_TABLE_LOCK_INFO rec = record(l.locks[i].tableId, false); rec != nullptr) {
            rec->lockStatus = KIV_LOCK_STATUS_READ;
            rec->currType = KIV_LOCK_TYPE_READ;
            rec->prevType = KIV_LOCK_TYPE_READ;
        }
    }
    // Releases after the trades: a table in both packets was released last.
    const KIV_LOCK_FREE_PKT &f = db->lockFreePkt;
    for (uint32_t i = 0; freesTaken && i < f.numTables; ++i) {
        if (KIV_TABLE_LOCK_INFO rec = record(f.tableId[i], true); rec != nullptr) {
            rec->lockStatus = KIV_LOCK_STATUS_FREE;
            rec->currType = KIV_LOCK_TYPE_FREE;
            rec->prevType = KIV_LOCK_TYPE_FREE;
            rec->keep = KIV_FALSE;
            rec->legacy_lock_count = 0;
        }
    }
    kiv::lock::syncCatalogFlag(db);
    kiv::lock::checkRecords(db);
    return first;
}

} // namespace

KIV_RETCODE dbProcessFree(KIV_DB db, KIV_TABLE_LOCK_INFO record, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && record != nullptr);
    const KIV_PRIVATE_LOCK_STATUS st = record->lockStatus;
    if (record->currType == KIV_LOCK_TYPE_WRITE && has(st, KIV_LOCK_BIT_WRITE_HELD)) {
        // A write lock is never given back before the update commits.
        if (st == KIV_LOCK_STATUS_WRITE) {
            const bool readBefore = record->prevType == KIV_LOCK_TYPE_READ;
            record->lockStatus = readBefore ? KIV_LOCK_STATUS_WRITE_DOWNGRADE : KIV_LOCK_STATUS_WRITE_RELEASED;
            record->currType = readBefore ? KIV_LOCK_TYPE_READ : KIV_LOCK_TYPE_FREE;
        } else if (st == KIV_LOCK_STATUS_READ_UPGRADED) {
            record->lockStatus = KIV_LOCK_STATUS_READ_UPGRADED_RELEASED;
            record->currType = KIV_LOCK_TYPE_READ;
        } else {
            return KIV_RAISE(kiv::lock::errOf(db, hErr), eSYS_ERROR, "dbiFreeFiles");
        }
        return sOKAY;
    }
    if (record->currType != KIV_LOCK_TYPE_READ || !has(st, KIV_LOCK_BIT_HELD)) return sOKAY;
    if (dbUpdateActive(db)) {
        // Inside an update the read lock stays on the server until its end.
        switch (st) {
            case KIV_LOCK_STATUS_READ_UPGRADED_RELEASED:
                record->prevType = KIV_LOCK_TYPE_READ;
                [[fallthrough]];
            case KIV_LOCK_STATUS_WRITE_DOWNGRADE:
                record->lockStatus = KIV_LOCK_STATUS_WRITE_RELEASED;
                record->currType = KIV_LOCK_TYPE_FREE;
                return sOKAY;
            case KIV_LOCK_STATUS_READ:
                record->lockStatus = KIV_LOCK_STATUS_READ_RELEASED;
                record->currType = KIV_LOCK_TYPE_FREE;
                record->prevType = KIV_LOCK_TYPE_READ;
                return sOKAY;
            default:
                return KIV_RAISE(kiv::lock::errOf(db, hErr), eSYS_ERROR, "dbiFreeFiles");
        }
    }
    KIV_TRY(dbAddToFreePacket(db, record));
    // Key currencies and blob positions of the table point into items that
    // may change once the lock is gone.
    dbResetTableCurrencies(db, record->ti);
    return sOKAY;
}

KIV_RETCODE dbAddToFreePacket(KIV_DB db, KIV_TABLE_LOCK_INFO record) {
    KIV_ASSERT(db != nullptr && record != nullptr && record->ti != nullptr);
    KIV_LOCK_FREE_PKT &p = db->lockFreePkt;
    const uint32_t drawers = kiv::lock::drawerCount(record->ti);
    if (kiv::lock::reserve(db->head.mtag, &p.tableId, &p.sizeTables, p.numTables, uint64_t{p.numTables} + 1) != sOKAY ||
        kiv::lock::reserve(db->head.mtag, &p.timestamps, &p.sizeTimestamps, p.numTimestamps,
                           uint64_t{p.numTimestamps} + drawers) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbAddToFreePacket");
    p.tableId[p.numTables++] = record->tableId;
    KIV_TRY(kiv::lock::forEachDrawer(record->ti, [&](KIV_DRAWER d) {
        p.timestamps[p.numTimestamps++] = KIV_DRAWER_TIMESTAMP{d, 0};
        return sOKAY;
    }));
    if (record->tableId == KIV_SYSFILES_TABLE_ID) db->catalogWriteLocked = KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE transBuildFreeLockPackets(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    auto walk = [db](const KIV_TABLE_ID *list, uint32_t num) -> KIV_RETCODE {
        for (uint32_t i = 0; i < num; ++i) {
            if (sch_find_table_by_constant(db->sch, list[i], nullptr) == nullptr)
                return KIV_RAISE(db->head.hErr, eINVTABID, "transBuildFreeLockPackets");
            KIV_TABLE_LOCK_INFO rec = nullptr;
            KIV_TRY(dbGetTableLockInfo(db, list[i], &rec));
            KIV_TRY(dbProcessFree(db, rec, db->head.hErr));
        }
        return sOKAY;
    };
    KIV_TRY(walk(trans->readLocks, trans->numReadLocks));
    KIV_TRY(walk(trans->writeLocks, trans->numWriteLocks));
    kiv::lock::checkRecords(db);
    return sOKAY;
}

namespace {

// What the end of a root transaction does with one table's lock.
enum class EndAction { None, Release, Trade, Keep, KeepAndAsk };

EndAction endAction(KIV_TABLE_LOCK_INFO_C rec, bool freeAllLocks) {
    const KIV_PRIVATE_LOCK_STATUS st = rec->lockStatus;
    if (freeAllLocks)
        return has(st, KIV_LOCK_BIT_HELD | KIV_LOCK_BIT_WRITE_HELD | KIV_LOCK_BIT_RELEASED) ? EndAction::Release
                                                                                            : EndAction::None;
    if (has(st, KIV_LOCK_BIT_WRITE_HELD)) return rec->keep ? EndAction::Trade : EndAction::Release;
    if (has(st, KIV_LOCK_BIT_HELD)) {
        if (!rec->keep) return EndAction::Release;
        // Kept as a read lock. One the server holds as a write (released
        // inside the update, or a write serving as a read) is asked down to
        // a read, so that other readers are not kept out.
        return has(st, KIV_LOCK_BIT_RELEASED | KIV_LOCK_BIT_DOWNGRADED) ? EndAction::KeepAndAsk : EndAction::Keep;
    }
    return has(st, KIV_LOCK_BIT_RELEASED) ? EndAction::Release : EndAction::None;
}

} // namespace

KIV_RETCODE dbBuildTransLockPackets(KIV_DB db, KIV_BOOL_T freeAllLocks) {
    KIV_ASSERT(db != nullptr);
    if (kiv::lock::exclusive(db) || !db->open) return sOKAY;
    auto each = [db](auto &&f) {
        for (SCH_TBL_INFO_C ti = sch_iterate_all_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
             ti = sch_iterate_all_tables(db->sch, ti, KIV_FORWARD))
            if (KIV_TABLE_LOCK_INFO rec = kiv::lock::findRecord(db, sch_make_table_id(ti->ndx)); rec != nullptr) f(rec);
    };
    // Room for both packets first, so that a failure changes no record.
    uint64_t locks = db->lockReqPkt.numLocks, lockStamps = db->lockReqPkt.numTimestamps;
    uint64_t frees = db->lockFreePkt.numTables, freeStamps = db->lockFreePkt.numTimestamps;
    each([&](KIV_TABLE_LOCK_INFO rec) {
        switch (endAction(rec, freeAllLocks != KIV_FALSE)) {
            case EndAction::Release:
                ++frees;
                freeStamps += kiv::lock::drawerCount(rec->ti);
                break;
            case EndAction::Trade:
            case EndAction::KeepAndAsk:
                ++locks;
                lockStamps += kiv::lock::drawerCount(rec->ti);
                break;
            default:
                break;
        }
    });
    if (db->llDroppedTables != nullptr) frees += b_llGetNodeCount(db->llDroppedTables);
    KIV_LOCK_REQ_PKT &l = db->lockReqPkt;
    KIV_LOCK_FREE_PKT &f = db->lockFreePkt;
    const PSP_MEMTAG tag = db->head.mtag;
    if (kiv::lock::reserve(tag, &l.locks, &l.sizeLocks, l.numLocks, locks) != sOKAY ||
        kiv::lock::reserve(tag, &l.timestamps, &l.sizeTimestamps, l.numTimestamps, lockStamps) != sOKAY ||
        kiv::lock::reserve(tag, &f.timestamps, &f.sizeTimestamps, f.numTimestamps, freeStamps) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbAddToFreePacket");
    if (kiv::lock::reserve(tag, &f.tableId, &f.sizeTables, f.numTables, frees) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbAddDroppedTableToFreePacket");
    KIV_RETCODE rc = sOKAY;
    each([&](KIV_TABLE_LOCK_INFO rec) {
        KIV_RETCODE one = sOKAY;
        switch (endAction(rec, freeAllLocks != KIV_FALSE)) {
            case EndAction::None:
                break;
            case EndAction::Release:
                one = dbAddToFreePacket(db, rec);
                break;
            case EndAction::Trade: // the write lock is traded for a read lock
                one = dbAddToLockPacket(db, rec, KIV_LOCK_TYPE_READ);
                if (rec->legacy_lock_count != 0) rec->legacy_lock_count--;
                break;
            case EndAction::KeepAndAsk: // READ once the server took the packet
                one = dbAddToLockPacket(db, rec, KIV_LOCK_TYPE_READ);
                [[fallthrough]];
            case EndAction::Keep: // a read lock held as it is
                if (rec->legacy_lock_count != 0) rec->legacy_lock_count--;
                break;
        }
        KIV_ASSERT(one == sOKAY); // the room was made above
        if (rc == sOKAY) rc = one;
    });
    KIV_TRY(rc);
    // Dropped tables have left the schema; their locks go by id alone.
    if (db->llDroppedTables != nullptr) {
        for (void *ptr = b_llFirst(db->llDroppedTables); ptr != nullptr; ptr = b_llNext(db->llDroppedTables))
            f.tableId[f.numTables++] = droppedId(ptr);
    }
    return sOKAY;
}

KIV_RETCODE dbiSendFreePkt(DB_INSTANCE *dbi, KIV_ERR hErr) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    bool sent = false;
    return sendFreePacket(dbi, hErr, &sent);
}

KIV_RETCODE dbiFreeTables(DB_INSTANCE *dbi, KIV_ERR hErr) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    bool lockTaken = false, freeTaken = false;
    return sendBoth(dbi, hErr, &lockTaken, &freeTaken);
}

KIV_RETCODE dbSendFreeRequest(KIV_DB db, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    // Every member gets its packets even when one fails.
    KIV_RETCODE first = sOKAY;
    bool locksTaken = false, freesTaken = false;
    for (KIV_UNO m = 0; m < db->no_of_unions; ++m) {
        bool lockTaken = false, freeTaken = false;
        const KIV_RETCODE rc = sendBoth(&db->db_inst[m], hErr, &lockTaken, &freeTaken);
        locksTaken = locksTaken || lockTaken;
        freesTaken = freesTaken || freeTaken;
        if (first == sOKAY) first = rc;
    }
    const KIV_RETCODE rc = updateAfterFree(db, locksTaken, freesTaken);
    // The packets are spent: what the records still claim is built anew by
    // the next end. Left filled, a later request would send them again (a
    // start meeting a schema change releasing a table that a live DDL
    // commit dropped, which the model no longer knows).
    dbResetLockPackets(db);
    dbResetFreePackets(db);
    return first != sOKAY ? first : rc;
}

KIV_RETCODE dbUpdateLockStatusAfterFree(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return updateAfterFree(db, true, true);
}

KIV_RETCODE dbFreeLocks(KIV_DB db, KIV_BOOL_T *locksFreed) {
    KIV_ASSERT(db != nullptr && locksFreed != nullptr);
    dbResetLockPackets(db);
    dbResetFreePackets(db);
    *locksFreed = KIV_FALSE;
    const bool simple = db->hTFS != nullptr && db->hTFS->type == TFS_TYPE_SIMPLE;
    if (simple || db->sch == nullptr || kiv::lock::exclusive(db) || db->bumLockInfo == nullptr) return sOKAY;
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(db->bumLockInfo, &k, &v); rc == sOKAY;
         rc = b_uintmapNext(db->bumLockInfo, &k, &v)) {
        auto *rec = reinterpret_cast<KIV_TABLE_LOCK_INFO>(static_cast<uintptr_t>(v));
        if (kindOf(rec->lockStatus) == 0) continue;
        rec->legacy_lock_count = 0;
        KIV_TRY(dbAddToFreePacket(db, rec));
    }
    if (db->lockFreePkt.numTables == 0) return sOKAY;
    *locksFreed = KIV_TRUE;
    return dbSendFreeRequest(db, db->head.hErr);
}
