// lock_info.cpp - the handle's lock record of each table it touched, the
// three request packets' life, the collection of lock requests by the
// transaction starts, and the lock status the public interface reports.
//
// A record's status moves only between the states of trans_structs.h, each
// with the currType that goes with it (checkRecords): free 'f'; read 'r';
// write 'w'; snapshot 'f' (a snapshot asks the lock manager for nothing);
// read upgraded to write 'w'; released inside an update transaction (the
// server keeps the lock until the update ends) 'f', or 'r' while a write
// lock serves as the read the table had before. Records live in the
// handle's bumLockInfo, keyed by the table's index, on the handle's tag.
#include "base/errors/errorapi.h"
#include "core/trans/table_lock.h"

namespace {

B_MAP_KEY keyOf(KIV_TABLE_ID table) { return sch_id_ndx(table); }

KIV_TABLE_LOCK_INFO recordOf(B_MAP_VALUE v) { return reinterpret_cast<KIV_TABLE_LOCK_INFO>(static_cast<uintptr_t>(v)); }

void setFree(KIV_TABLE_LOCK_INFO rec) {
    rec->lockStatus = KIV_LOCK_STATUS_FREE;
    rec->currType = KIV_LOCK_TYPE_FREE;
    rec->prevType = KIV_LOCK_TYPE_FREE;
    rec->keep = KIV_FALSE;
    rec->legacy_lock_count = 0;
}

// The currType a record may have in each status once a request or release
// has completed.
[[maybe_unused]] bool currTypeFits(KIV_PRIVATE_LOCK_STATUS s, KIV_LOCK_TYPE t) {
    switch (s) {
        case KIV_LOCK_STATUS_FREE:
        case KIV_LOCK_STATUS_SNAPSHOT:
        case KIV_LOCK_STATUS_SNAPSHOT_RELEASED:
        case KIV_LOCK_STATUS_READ_RELEASED:
        case KIV_LOCK_STATUS_WRITE_RELEASED:
            return t == KIV_LOCK_TYPE_FREE;
        case KIV_LOCK_STATUS_READ:
        case KIV_LOCK_STATUS_READ_UPGRADED_RELEASED:
        case KIV_LOCK_STATUS_WRITE_DOWNGRADE:
            return t == KIV_LOCK_TYPE_READ;
        case KIV_LOCK_STATUS_WRITE:
        case KIV_LOCK_STATUS_READ_UPGRADED:
            return t == KIV_LOCK_TYPE_WRITE;
        case KIV_LOCK_STATUS_EXCLUSIVE:
            return t == KIV_LOCK_TYPE_WRITE || t == KIV_LOCK_TYPE_FREE;
    }
    return false;
}

// Grows a mark's table list by one entry and appends table; a table the
// list holds already is not added again.
// Appends table to one of the mark's lists unless it is there already.
KIV_RETCODE appendTable(KIV_TRANS trans, TRANS_TABLE_LIST which, const KIV_TABLE_ID *list, uint32_t num,
                        KIV_TABLE_ID table) {
    for (uint32_t i = 0; i < num; ++i)
        if (list[i] == table) return sOKAY;
    return transAddTable(trans, which, table);
}

// Whether lr[0, num_lock_reqs) already asks something of the record.
bool collected(KIV_DB_C db, KIV_TABLE_LOCK_INFO_C rec) {
    for (uint32_t i = 0; i < db->num_lock_reqs; ++i)
        if (db->lr[i].table == rec) return true;
    return false;
}

void freePacketArrays(KIV_DB db) {
    const PSP_MEMTAG tag = db->head.mtag;
    auto drop = [tag](auto *&array) {
        if (array != nullptr) PSP_FREE_MEM(array, tag);
        array = nullptr;
    };
    drop(db->lockReqPkt.locks);
    drop(db->lockReqPkt.timestamps);
    drop(db->lockFreePkt.tableId);
    drop(db->lockFreePkt.timestamps);
    drop(db->snapshotReqPkt.drawers);
    dbLockInit(db);
}

} // namespace

namespace kiv::lock {

KIV_TABLE_LOCK_INFO findRecord(KIV_DB_C db, KIV_TABLE_ID table) {
    if (db->bumLockInfo == nullptr) return nullptr;
    B_MAP_VALUE v = 0;
    if (b_uintmapFind(db->bumLockInfo, keyOf(table), &v) != sOKAY) return nullptr;
    KIV_TABLE_LOCK_INFO rec = recordOf(v);
    KIV_ASSERT(rec != nullptr && rec->tableId == table);
    return rec;
}

void syncCatalogFlag(KIV_DB db) {
    KIV_TABLE_LOCK_INFO_C sys = findRecord(db, KIV_SYSFILES_TABLE_ID);
    db->catalogWriteLocked = sys != nullptr && serverHoldsWrite(sys->lockStatus) ? KIV_TRUE : KIV_FALSE;
}

void checkRecords(KIV_DB_C db) {
#if KIV_ASSERTIONS_ON
    KIV_ASSERT(db->lockReqPkt.numLocks <= db->lockReqPkt.sizeLocks);
    KIV_ASSERT(db->lockReqPkt.numTimestamps <= db->lockReqPkt.sizeTimestamps);
    KIV_ASSERT(db->lockFreePkt.numTables <= db->lockFreePkt.sizeTables);
    KIV_ASSERT(db->lockFreePkt.numTimestamps <= db->lockFreePkt.sizeTimestamps);
    KIV_ASSERT(db->snapshotReqPkt.numDrawers <= db->snapshotReqPkt.sizeDrawers);
    KIV_ASSERT(db->num_lock_reqs <= db->size_lock_reqs);
    KIV_TABLE_LOCK_INFO_C sys = nullptr;
    if (db->bumLockInfo != nullptr) {
        B_MAP_KEY k = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE rc = b_uintmapFirst(db->bumLockInfo, &k, &v); rc == sOKAY;
             rc = b_uintmapNext(db->bumLockInfo, &k, &v)) {
            KIV_TABLE_LOCK_INFO_C rec = recordOf(v);
            KIV_ASSERT(rec != nullptr && keyOf(rec->tableId) == k);
            KIV_ASSERT(sch_id_kind(rec->tableId) == KIV_ID_KIND_TABLE);
            KIV_ASSERT(rec->ti != nullptr && sch_make_table_id(rec->ti->ndx) == rec->tableId);
            KIV_ASSERT(currTypeFits(rec->lockStatus, rec->currType));
            KIV_ASSERT(rec->prevType == KIV_LOCK_TYPE_FREE || rec->prevType == KIV_LOCK_TYPE_READ ||
                       rec->prevType == KIV_LOCK_TYPE_WRITE);
            if (rec->tableId == KIV_SYSFILES_TABLE_ID) sys = rec;
        }
    }
    KIV_ASSERT((db->catalogWriteLocked != KIV_FALSE) == (sys != nullptr && serverHoldsWrite(sys->lockStatus)));
#else
    (void)db;
#endif
}

} // namespace kiv::lock

// ---- records -------------------------------------------------------------------

KIV_RETCODE dbGetTableLockInfo(KIV_DB db, KIV_TABLE_ID table, KIV_TABLE_LOCK_INFO *out) {
    KIV_ASSERT(db != nullptr && out != nullptr);
    *out = nullptr;
    if (db->bumLockInfo == nullptr) {
        const uint32_t size = db->sch != nullptr ? uint32_t{sch_next_table(db->sch)} + 1 : 1;
        if (B_UINTMAP_CREATE(&db->bumLockInfo, 0, size, nullptr, nullptr, db->head.mtag) != sOKAY) {
            db->bumLockInfo = nullptr;
            return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbLockInit");
        }
    }
    if (KIV_TABLE_LOCK_INFO rec = kiv::lock::findRecord(db, table); rec != nullptr) {
        *out = rec;
        return sOKAY;
    }
    // A record only for a table of the schema: its drawers are what the
    // packets name.
    SCH_TBL_INFO_C ti = nullptr;
    if (ntable_check(table, &ti, db) != sOKAY) return eINVTABID;
    auto *rec = kiv::tagNew<TABLE_LOCK_INFO_S>(db->head.mtag);
    if (rec == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbGetTableLockInfo");
    rec->tableId = table;
    rec->ti = ti;
    rec->mtag = db->head.mtag;
    setFree(rec);
    if (b_uintmapSet(db->bumLockInfo, keyOf(table), static_cast<B_MAP_VALUE>(reinterpret_cast<uintptr_t>(rec))) !=
        sOKAY) {
        PSP_FREE_MEM(rec, db->head.mtag);
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbGetTableLockInfo");
    }
    *out = rec;
    return sOKAY;
}

KIV_RETCODE dbValidateLockInfo(KIV_DB db, SCH_INFO_C schema) {
    KIV_ASSERT(db != nullptr);
    if (db->bumLockInfo == nullptr) return sOKAY;
    // Records of tables the new model keeps follow it; the others go. The
    // map's cursor does not survive a delete, so the walk starts over after
    // each one.
    for (bool again = true; again;) {
        again = false;
        B_MAP_KEY k = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE rc = b_uintmapFirst(db->bumLockInfo, &k, &v); rc == sOKAY;
             rc = b_uintmapNext(db->bumLockInfo, &k, &v)) {
            KIV_TABLE_LOCK_INFO rec = recordOf(v);
            SCH_TBL_INFO_C ti = sch_find_table_by_constant(schema, rec->tableId, nullptr);
            if (ti != nullptr) {
                rec->ti = ti;
                continue;
            }
            KIV_TRY(b_uintmapDelete(db->bumLockInfo, k, nullptr));
            PSP_FREE_MEM(rec, rec->mtag);
            again = true;
            break;
        }
    }
    kiv::lock::checkRecords(db);
    return sOKAY;
}

KIV_RETCODE dbDropTableLockInfo(KIV_DB db, KIV_TABLE_ID table) {
    KIV_ASSERT(db != nullptr);
    KIV_TABLE_LOCK_INFO rec = kiv::lock::findRecord(db, table);
    if (rec == nullptr) return sOKAY;
    if (kiv::lock::kindOf(rec->lockStatus) != 0) {
        if (db->llDroppedTables == nullptr && b_llCreate(KIV_FALSE, db->head.mtag, &db->llDroppedTables) != sOKAY)
            return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbDropTableLockInfo");
        if (b_llAddTail(db->llDroppedTables, reinterpret_cast<void *>(static_cast<uintptr_t>(table))) != sOKAY)
            return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbDropTableLockInfo");
    }
    KIV_TRY(b_uintmapDelete(db->bumLockInfo, keyOf(table), nullptr));
    PSP_FREE_MEM(rec, rec->mtag);
    kiv::lock::syncCatalogFlag(db);
    kiv::lock::checkRecords(db);
    return sOKAY;
}

void resetTableLockInfo(B_UINTMAP map) {
    if (map == nullptr) return;
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(map, &k, &v); rc == sOKAY; rc = b_uintmapNext(map, &k, &v))
        setFree(recordOf(v));
}

void lock_clean(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->bumLockInfo != nullptr) {
        B_MAP_KEY k = 0;
        B_MAP_VALUE v = 0;
        while (b_uintmapDeleteFirst(db->bumLockInfo, &k, &v) == sOKAY) PSP_FREE_MEM(recordOf(v), db->head.mtag);
        b_uintmapDestroy(db->bumLockInfo);
        db->bumLockInfo = nullptr;
    }
    db->catalogWriteLocked = KIV_FALSE;
    dbFreeLockReqPkt(db);
}

void dbLockInit(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    db->lockReqPkt = KIV_LOCK_REQ_PKT{};
    db->lockFreePkt = KIV_LOCK_FREE_PKT{};
    db->snapshotReqPkt = KIV_SNAPSHOT_REQ_PKT{};
}

void dbFreeLockReqPkt(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    freePacketArrays(db);
    if (db->lr != nullptr) PSP_FREE_MEM(db->lr, db->head.mtag);
    db->lr = nullptr;
    db->num_lock_reqs = 0;
    db->size_lock_reqs = 0;
}

void dbResetLockPackets(KIV_DB db) {
    db->lockReqPkt.numLocks = 0;
    db->lockReqPkt.numTimestamps = 0;
}

void dbResetFreePackets(KIV_DB db) {
    db->lockFreePkt.numTables = 0;
    db->lockFreePkt.numTimestamps = 0;
}

// ---- collecting requests ---------------------------------------------------------

KIV_RETCODE validateLockReqSize(KIV_DB db, uint32_t n) {
    KIV_ASSERT(db != nullptr && db->num_lock_reqs <= db->size_lock_reqs);
    if (kiv::lock::reserve(db->head.mtag, &db->lr, &db->size_lock_reqs, db->num_lock_reqs,
                           uint64_t{db->num_lock_reqs} + n) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "validateLockReqSize");
    return sOKAY;
}

namespace {

// The next entry of lr, made {record, db, type} but not counted yet; NULL
// when a request for the table was collected already.
KIV_RETCODE nextRequest(KIV_TRANS trans, KIV_TABLE_ID table, KIV_LOCK_TYPE type, KIV_LOCK_REQUEST **out) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    *out = nullptr;
    KIV_TABLE_LOCK_INFO rec = nullptr;
    KIV_TRY(dbGetTableLockInfo(db, table, &rec));
    if (collected(db, rec)) return sOKAY;
    KIV_TRY(validateLockReqSize(db, 1));
    *out = &db->lr[db->num_lock_reqs];
    **out = KIV_LOCK_REQUEST{rec, db, type};
    return sOKAY;
}

} // namespace

KIV_RETCODE transProcessWriteLock(KIV_TRANS trans, KIV_TABLE_ID table) {
    KIV_LOCK_REQUEST *req = nullptr;
    KIV_TRY(nextRequest(trans, table, KIV_LOCK_TYPE_WRITE, &req));
    if (req == nullptr) return sOKAY;
    KIV_DB db = trans->db;
    KIV_TABLE_LOCK_INFO rec = req->table;
    // A write lock held already needs no request (the entry is left
    // uncounted). catalogWriteLocked is set once the lock is granted
    // (dbLockTables), so that a start that fails leaves it as it was.
    if (kiv::lock::has(rec->lockStatus, KIV_LOCK_BIT_WRITE_HELD)) return sOKAY;
    if (appendTable(trans, TRANS_WRITE_LOCKS, trans->writeLocks, trans->numWriteLocks, table) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "transProcessWriteLock");
    db->num_lock_reqs++;
    return sOKAY;
}

KIV_RETCODE transProcessReadLock(KIV_TRANS trans, KIV_TABLE_ID table) {
    KIV_LOCK_REQUEST *req = nullptr;
    KIV_TRY(nextRequest(trans, table, KIV_LOCK_TYPE_READ, &req));
    if (req == nullptr) return sOKAY;
    KIV_DB db = trans->db;
    if (kiv::lock::has(req->table->lockStatus, KIV_LOCK_BIT_HELD)) return sOKAY; // any lock held serves a read
    if (appendTable(trans, TRANS_READ_LOCKS, trans->readLocks, trans->numReadLocks, table) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "transProcessReadLock");
    // A read outside an update transaction keeps its lock for the whole read
    // transaction.
    if (!dbUpdateActive(db)) req->type = KIV_LOCK_TYPE_READ_KEEP;
    db->num_lock_reqs++;
    return sOKAY;
}

namespace {

// Whether the handle holds the lock bits on table, an id of a table of its
// schema.
bool heldOn(KIV_DB_C db, KIV_TABLE_ID table, uint32_t bits) {
    if (db->sch != nullptr) {
        SCH_TBL_INFO_C ti = sch_find_table_by_constant(db->sch, table, nullptr);
        if (ti == nullptr || sch_make_table_id(ti->ndx) != table) return false;
    } else if (table != KIV_SYSFILES_TABLE_ID) {
        return false;
    }
    KIV_TABLE_LOCK_INFO_C rec = kiv::lock::findRecord(db, table);
    return rec != nullptr && kiv::lock::has(rec->lockStatus, bits);
}

bool listHeld(KIV_DB_C db, const KIV_TABLE_ID *tables, uint32_t count, uint32_t bits) {
    if (tables == KIV_LOCK_NONE || tables == nullptr) return true;
    if (tables == KIV_LOCK_ALL) return false;
    if (tables == KIV_LOCK_SCHEMA) return heldOn(db, KIV_SYSFILES_TABLE_ID, bits);
    for (uint32_t i = 0; i < count; ++i)
        if (!heldOn(db, tables[i], bits)) return false;
    return true;
}

} // namespace

bool transLocksHeld(KIV_DB_C db, const KIV_TABLE_ID *writeTables, uint32_t writeCount, const KIV_TABLE_ID *readTables,
                    uint32_t readCount) {
    KIV_ASSERT(db != nullptr);
    return listHeld(db, writeTables, writeCount, KIV_LOCK_BIT_WRITE_HELD) &&
           listHeld(db, readTables, readCount, KIV_LOCK_BIT_HELD) &&
           heldOn(db, KIV_SYSFILES_TABLE_ID, KIV_LOCK_BIT_HELD);
}

KIV_RETCODE transProcessReadLocks(KIV_TRANS trans, const KIV_TABLE_ID *tables, uint32_t count) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    if (tables == KIV_LOCK_NONE) return sOKAY;
    if (tables == KIV_LOCK_SCHEMA) return transProcessReadLock(trans, KIV_SYSFILES_TABLE_ID);
    if (tables == KIV_LOCK_ALL) {
        for (SCH_TBL_INFO_C ti = sch_iterate_all_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
             ti = sch_iterate_all_tables(db->sch, ti, KIV_FORWARD))
            KIV_TRY(transProcessReadLock(trans, sch_make_table_id(ti->ndx)));
        return sOKAY;
    }
    KIV_ASSERT(tables != nullptr || count == 0);
    if (tables == nullptr) return sOKAY;
    KIV_TRY(validateLockReqSize(db, count));
    for (uint32_t i = 0; i < count; ++i) {
        KIV_TRY(ntable_check(tables[i], nullptr, db));
        KIV_TRY(transProcessReadLock(trans, tables[i]));
    }
    return sOKAY;
}

// ---- status ------------------------------------------------------------

KIV_RETCODE dbGetLockStatus(KIV_DB_C db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out) {
    KIV_ASSERT(db != nullptr && out != nullptr);
    if (db->mode == KIV_OPEN_EXCLUSIVE) {
        *out = KIV_LOCK_EXCLUSIVE;
    } else if (db->catalogWriteLocked) {
        *out = KIV_LOCK_CATALOG; // covers every table
    } else if (db->rot) {
        *out = KIV_LOCK_SNAPSHOT;
    } else {
        KIV_TABLE_LOCK_INFO_C rec = kiv::lock::findRecord(db, table);
        switch (rec != nullptr ? rec->lockStatus : KIV_LOCK_STATUS_FREE) {
            case KIV_LOCK_STATUS_WRITE:
            case KIV_LOCK_STATUS_READ_UPGRADED:
                *out = KIV_LOCK_WRITE;
                break;
            case KIV_LOCK_STATUS_READ:
            case KIV_LOCK_STATUS_READ_UPGRADED_RELEASED:
            case KIV_LOCK_STATUS_WRITE_DOWNGRADE:
                *out = KIV_LOCK_READ;
                break;
            case KIV_LOCK_STATUS_SNAPSHOT:
                *out = KIV_LOCK_SNAPSHOT;
                break;
            case KIV_LOCK_STATUS_EXCLUSIVE:
                *out = KIV_LOCK_EXCLUSIVE;
                break;
            default:
                *out = KIV_LOCK_FREE;
        }
    }
    return sOKAY;
}
