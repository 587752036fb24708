// lock_request.cpp - asking every union member's lock manager for the
// locks a transaction start collected, taking them back from the members
// that granted them when a later member refuses, and the drawer change
// stamps that come back with every answer.
//
// A call either gets its locks on every member or leaves everything as it
// was: the server's locks (what the lock packet asked of the members that
// granted it is taken back) and the handle's records (restored from a copy
// made before the first change). What was taken back is decided from what
// was sent, not from the records' types: a request that sent nothing (a
// write on a table whose write lock the running update keeps, a read on a
// read released inside it) has nothing to take back.
#include <array>

#include "base/errors/errorapi.h"
#include "core/core_raise.h"
#include "core/item/item.h"
#include "psp/psp_time.h"
#include "core/trans/table_lock.h"

namespace {

using kiv::raised;
using kiv::lock::errOf;
using kiv::lock::has;
using kiv::lock::kindOf;

// A record as it was before the call, and what the call asked of it.
struct Saved {
    KIV_TABLE_LOCK_INFO rec;
    KIV_PRIVATE_LOCK_STATUS status;
    KIV_LOCK_TYPE currType;
    KIV_LOCK_TYPE prevType;
    KIV_BOOL_T keep;
    KIV_LOCK_TYPE asked; // the request's type
    bool changed;        // the request differed from currType
    bool newlyLocked;    // the table went into the packet with its drawers
};

// The copies of one call: on the stack for a few requests, else on the
// handle's tag for the call's length.
class SavedArray {
  public:
    SavedArray(PSP_MEMTAG tag, uint32_t n)
        : tag_(tag), ptr_(n <= local_.size() ? local_.data() : kiv::tagNewArray<Saved>(tag, n)) {}
    ~SavedArray() {
        if (ptr_ != local_.data() && ptr_ != nullptr) PSP_FREE_MEM(ptr_, tag_);
    }
    SavedArray(const SavedArray &) = delete;
    SavedArray &operator=(const SavedArray &) = delete;
    Saved *get() const { return ptr_; }

  private:
    PSP_MEMTAG tag_;
    std::array<Saved, 16> local_{};
    Saved *ptr_;
};

// Whether a request of type t may be made of a record whose currType is c;
// the code refuses it otherwise (raised by the caller).
KIV_RETCODE admissible(KIV_DB_C db, KIV_LOCK_TYPE t, KIV_LOCK_TYPE c) {
    if (t == c) return sOKAY;
    switch (t) {
        case KIV_LOCK_TYPE_READ_KEEP:
        case KIV_LOCK_TYPE_READ:
            return sOKAY;
        case KIV_LOCK_TYPE_KEEP:
            if (!is_trans_active(db)) return eNOSTARTUPDATE;
            return c == KIV_LOCK_TYPE_FREE ? eNOTLOCKED : sOKAY;
        case KIV_LOCK_TYPE_WRITE:
            if (kiv::lock::readOnly(db)) return eREADONLY;
            if (!is_trans_active(db)) return eNOSTARTUPDATE;
            if (db->rot) return eSNAPSHOTACTIVE;
            return c == KIV_LOCK_TYPE_READ || c == KIV_LOCK_TYPE_FREE ? sOKAY : eNOTFREE;
        default:
            return eINVLOCKTYPE;
    }
}

// The request's effect on its record (admissible already).
void apply(KIV_TABLE_LOCK_INFO rec, KIV_LOCK_TYPE t) {
    const KIV_LOCK_TYPE c = rec->currType;
    rec->prevType = c;
    switch (t) {
        case KIV_LOCK_TYPE_READ_KEEP:
            rec->keep = KIV_TRUE;
            if (c != KIV_LOCK_TYPE_WRITE) rec->currType = KIV_LOCK_TYPE_READ;
            break;
        case KIV_LOCK_TYPE_KEEP:
            rec->keep = KIV_TRUE;
            break;
        case KIV_LOCK_TYPE_READ:
            if (c != KIV_LOCK_TYPE_WRITE) rec->currType = KIV_LOCK_TYPE_READ;
            break;
        default:
            KIV_ASSERT(t == KIV_LOCK_TYPE_WRITE);
            rec->currType = KIV_LOCK_TYPE_WRITE;
    }
}

KIV_LOCK_REQ *findInPacket(KIV_DB db, KIV_TABLE_ID table) {
    for (uint32_t i = 0; i < db->lockReqPkt.numLocks; ++i)
        if (db->lockReqPkt.locks[i].tableId == table) return &db->lockReqPkt.locks[i];
    return nullptr;
}

// One entry without drawers: an upgrade, or the downgrade that takes one
// back (the table stays locked throughout, so its stamps tell nothing).
KIV_RETCODE appendLock(KIV_DB db, KIV_TABLE_ID table, KIV_LOCK_TYPE type) {
    KIV_LOCK_REQ_PKT &p = db->lockReqPkt;
    KIV_TRY(kiv::lock::reserve(db->head.mtag, &p.locks, &p.sizeLocks, p.numLocks, uint64_t{p.numLocks} + 1));
    p.locks[p.numLocks++] = KIV_LOCK_REQ{table, type};
    return sOKAY;
}

// Puts a changed record's table into the lock packet, as its status asks.
KIV_RETCODE addToPacket(KIV_DB db, KIV_ERR hErr, Saved &s) {
    KIV_TABLE_LOCK_INFO rec = s.rec;
    if (KIV_LOCK_REQ *e = findInPacket(db, rec->tableId); e != nullptr) {
        // One entry per table: a read already asked for becomes the write.
        if (e->type == KIV_LOCK_TYPE_READ) e->type = rec->currType;
        return sOKAY;
    }
    const KIV_PRIVATE_LOCK_STATUS st = rec->lockStatus;
    if (kindOf(st) == 0) {
        KIV_TRY(dbAddToLockPacket(db, rec, rec->currType));
        s.newlyLocked = true;
        return sOKAY;
    }
    if (rec->currType == KIV_LOCK_TYPE_READ) {
        if (kindOf(st) == 1) return sOKAY;
        if (st == KIV_LOCK_STATUS_WRITE_RELEASED) {
            // The server still holds the write lock: it serves the read.
            rec->lockStatus = KIV_LOCK_STATUS_WRITE_DOWNGRADE;
            return sOKAY;
        }
    } else if (rec->currType == KIV_LOCK_TYPE_WRITE) {
        if (kindOf(st) == 2) return sOKAY;
        if (st == KIV_LOCK_STATUS_READ_RELEASED || st == KIV_LOCK_STATUS_READ)
            return appendLock(db, rec->tableId, KIV_LOCK_TYPE_WRITE) == sOKAY
                       ? sOKAY
                       : raised(errOf(db, hErr), eNOMEMORY, "dbAddLockToPacket");
        if (st == KIV_LOCK_STATUS_READ_UPGRADED_RELEASED || st == KIV_LOCK_STATUS_READ_UPGRADED) return sOKAY;
    }
    return raised(errOf(db, hErr), eSYS_ERROR, "dbiLockTables");
}

// The status a granted request leaves; false for one no request can leave.
bool grantedStatus(KIV_TABLE_LOCK_INFO rec) {
    const KIV_PRIVATE_LOCK_STATUS st = rec->lockStatus;
    if (rec->currType == KIV_LOCK_TYPE_READ && !has(st, KIV_LOCK_BIT_HELD)) {
        if (st == KIV_LOCK_STATUS_FREE || st == KIV_LOCK_STATUS_READ_RELEASED)
            rec->lockStatus = KIV_LOCK_STATUS_READ;
        else if (st == KIV_LOCK_STATUS_WRITE_RELEASED)
            rec->lockStatus = KIV_LOCK_STATUS_WRITE_DOWNGRADE;
        else
            return false;
    } else if (rec->currType == KIV_LOCK_TYPE_WRITE && !has(st, KIV_LOCK_BIT_WRITE_HELD)) {
        if (st == KIV_LOCK_STATUS_FREE || st == KIV_LOCK_STATUS_READ_RELEASED || st == KIV_LOCK_STATUS_WRITE_RELEASED ||
            st == KIV_LOCK_STATUS_WRITE_DOWNGRADE)
            rec->lockStatus = KIV_LOCK_STATUS_WRITE;
        else if (st == KIV_LOCK_STATUS_READ || st == KIV_LOCK_STATUS_READ_UPGRADED_RELEASED)
            rec->lockStatus = KIV_LOCK_STATUS_READ_UPGRADED;
        else
            return false;
    }
    return true;
}

// Sends the lock packet to one member; *granted tells whether the server
// granted it (the stamps may still fail after that).
KIV_RETCODE sendLockPacket(DB_INSTANCE *dbi, KIV_ERR hErr, bool *granted) {
    KIV_DB db = dbi->head.db;
    KIV_LOCK_REQ_PKT &p = db->lockReqPkt;
    *granted = false;
    if (p.numLocks == 0) return sOKAY;
    const KIV_RETCODE rc =
        tx_lockTables(dbi->tfs_conn->userID, dbi->dbID, p.numLocks, p.locks, p.numTimestamps, p.timestamps);
    if (rc != sOKAY) return raised(errOf(db, hErr), rc, "dbiSendLockPkt");
    *granted = true;
    return dbiGetDrawerTimestamps(dbi, p.numTimestamps, p.timestamps);
}

// One member: the packet sent, then the drawers of every table newly
// locked brought up to date with their stamps.
KIV_RETCODE lockMember(DB_INSTANCE *dbi, KIV_ERR hErr, const Saved *saved, uint32_t n, bool *granted,
                       bool *schemaChange) {
    KIV_TRY(sendLockPacket(dbi, hErr, granted));
    for (uint32_t i = 0; i < n; ++i) {
        if (!saved[i].newlyLocked) continue;
        const bool system = saved[i].rec->tableId == KIV_SYSFILES_TABLE_ID;
        KIV_TRY(kiv::lock::forEachDrawer(
            saved[i].rec->ti, [&](KIV_DRAWER d) { return kiv::lock::refreshDrawer(dbi, d, system, schemaChange); }));
    }
    return sOKAY;
}

void restore(const Saved *saved, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const Saved &s = saved[i];
        s.rec->lockStatus = s.status;
        s.rec->currType = s.currType;
        s.rec->prevType = s.prevType;
        s.rec->keep = s.keep;
    }
}

} // namespace

namespace kiv::lock {

KIV_RETCODE refreshDrawer(DB_INSTANCE *dbi, KIV_DRAWER drawer, bool system, bool *schemaChange) {
    KIV_DRAWER_INFO *di = nullptr;
    KIV_TRY(get_drawer_info(drawer, dbi, &di));
    // Stamps only grow: one not above the cached items' stamp means nobody
    // changed the drawer since they were read. A drawer no commit changed
    // since the server opened the database answers the last commit's id at
    // that open; the server answers 1 both for such a drawer of a database
    // without commits and for one changed by the database's first commit
    // (whose id is 1), so 1 proves nothing: such a drawer is read again.
    const uint64_t ts = di->lockmanager_ts;
    if (ts > 1 && ts <= di->subcache_ts) return sOKAY;
    if (system) {
        // A catalog never cached (stamp 0) is a first read, not a change;
        // one whose stamp did not move was changed by nobody.
        if (di->subcache_ts != 0 && ts != di->subcache_ts) *schemaChange = true;
    } else {
        KIV_TRY(dbRepositionKeyCursors(dbi->head.db, drawer));
    }
    KIV_TRY(dio_clear_drawer(dbi, drawer));
    di->subcache_ts = di->lockmanager_ts;
    di->subcache_ts_time = psp_timeMilliSecs();
    return sOKAY;
}

} // namespace kiv::lock

KIV_RETCODE dbLockTables(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && (requests != nullptr || count == 0));
    if (kiv::lock::exclusive(db)) return sOKAY;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_ASSERT(requests[i].table != nullptr);
        if (requests[i].db != db) return raised(errOf(db, hErr), eINVDBID, "dbValidateLockPacket");
    }
    dbResetLockPackets(db);
    const SavedArray array(db->head.mtag, count);
    Saved *saved = array.get();
    if (saved == nullptr) return raised(errOf(db, hErr), eNOMEMORY, "dbLockTables");
    // Every request is checked before any record changes, so a refusal
    // leaves them all as they were. A record asked twice counts once.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_TABLE_LOCK_INFO rec = requests[i].table;
        bool repeat = false;
        for (uint32_t j = 0; j < n && !repeat; ++j) repeat = saved[j].rec == rec;
        if (repeat) continue;
        if (const KIV_RETCODE rc = admissible(db, requests[i].type, rec->currType); rc != sOKAY)
            return raised(errOf(db, hErr), rc, "dbProcessLock");
        saved[n++] = Saved{rec,
                           rec->lockStatus,
                           rec->currType,
                           rec->prevType,
                           rec->keep,
                           requests[i].type,
                           requests[i].type != rec->currType,
                           false};
    }
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; i < n && rc == sOKAY; ++i) {
        Saved &s = saved[i];
        if (!s.changed) continue;
        apply(s.rec, s.asked);
        if (s.asked != KIV_LOCK_TYPE_KEEP) rc = addToPacket(db, hErr, s);
    }
    // Room for taking the packet back is made before anything is sent:
    // a revert that cannot be built would leave locks on the server.
    if (rc == sOKAY) {
        KIV_LOCK_FREE_PKT &f = db->lockFreePkt;
        const uint32_t entries = db->lockReqPkt.numLocks, stamps = db->lockReqPkt.numTimestamps;
        if (kiv::lock::reserve(db->head.mtag, &f.tableId, &f.sizeTables, f.numTables, entries) != sOKAY ||
            kiv::lock::reserve(db->head.mtag, &f.timestamps, &f.sizeTimestamps, f.numTimestamps, stamps) != sOKAY)
            rc = raised(errOf(db, hErr), eNOMEMORY, "dbAddLockToPacket");
    }
    if (rc != sOKAY) {
        restore(saved, n);
        dbResetLockPackets(db);
        kiv::lock::checkRecords(db);
        return rc;
    }

    bool schemaChange = false;
    for (KIV_UNO m = 0; m < db->no_of_unions; ++m) {
        bool granted = false;
        rc = lockMember(&db->db_inst[m], hErr, saved, n, &granted, &schemaChange);
        if (rc == sOKAY) continue;
        // Members that granted the packet get it taken back, the nearest
        // first: the failing one too when its server granted it before its
        // stamps failed (without taking the stamps into the cache, as some
        // of its drawers may not have been brought up to date), then the
        // ones before it. The revert's own failures cannot be helped here.
        if ((granted || m > 0) && dbAddRevertLocks(db, n, requests, hErr) == sOKAY) {
            if (granted) {
                (void)dbiSendLockPkt(&db->db_inst[m], hErr);
                (void)dbiSendFreePkt(&db->db_inst[m], hErr);
            }
            for (int j = m - 1; j >= 0; --j) (void)dbiFreeTables(&db->db_inst[j], hErr);
        }
        restore(saved, n);
        dbResetLockPackets(db);
        dbResetFreePackets(db);
        kiv::lock::syncCatalogFlag(db);
        kiv::lock::checkRecords(db);
        return rc;
    }

    for (uint32_t i = 0; i < n; ++i) {
        if (!grantedStatus(saved[i].rec)) {
            KIV_ASSERT(!"a status the packet check let through");
            return raised(errOf(db, hErr), eSYS_ERROR, "dbiLockTables");
        }
    }
    kiv::lock::syncCatalogFlag(db);
    kiv::lock::checkRecords(db);
    if (schemaChange) return raised(errOf(db, hErr), sSCHEMACHANGE, "dbSendLockPackets");
    return sOKAY;
}

KIV_RETCODE dbAddToLockPacket(KIV_DB db, KIV_TABLE_LOCK_INFO table, KIV_LOCK_TYPE type) {
    KIV_ASSERT(db != nullptr && table != nullptr && table->ti != nullptr);
    KIV_ASSERT(findInPacket(db, table->tableId) == nullptr); // the server refuses a table named twice
    KIV_LOCK_REQ_PKT &p = db->lockReqPkt;
    const uint32_t drawers = kiv::lock::drawerCount(table->ti);
    // Both arrays grown first, so a failure adds nothing.
    if (kiv::lock::reserve(db->head.mtag, &p.locks, &p.sizeLocks, p.numLocks, uint64_t{p.numLocks} + 1) != sOKAY ||
        kiv::lock::reserve(db->head.mtag, &p.timestamps, &p.sizeTimestamps, p.numTimestamps,
                           uint64_t{p.numTimestamps} + drawers) != sOKAY)
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbAddLockToPacket");
    p.locks[p.numLocks++] = KIV_LOCK_REQ{table->tableId, type};
    return kiv::lock::forEachDrawer(table->ti, [&](KIV_DRAWER d) {
        p.timestamps[p.numTimestamps++] = KIV_DRAWER_TIMESTAMP{d, 0};
        return sOKAY;
    });
}

KIV_RETCODE dbAddRevertLocks(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && (requests != nullptr || count == 0));
    // What the lock packet asked is taken back: a table that was free is
    // released, an upgrade goes back to the read lock it was. The release
    // packet holds nothing else, so the revert releases nothing more.
    dbResetFreePackets(db);
    KIV_LOCK_REQ_PKT &p = db->lockReqPkt;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < p.numLocks; ++i) {
        KIV_TABLE_LOCK_INFO rec = kiv::lock::findRecord(db, p.locks[i].tableId);
        bool asked = false;
        for (uint32_t j = 0; j < count && !asked; ++j) asked = requests[j].table == rec;
        KIV_ASSERT(asked); // the packet holds the requests' tables only
        if (rec == nullptr || !asked) return raised(errOf(db, hErr), eSYS_ERROR, "dbProcessRevert");
        if (kindOf(rec->lockStatus) == 0) {
            KIV_TRY(dbAddToFreePacket(db, rec));
        } else if (kindOf(rec->lockStatus) == 1) {
            p.locks[kept++] = KIV_LOCK_REQ{rec->tableId, KIV_LOCK_TYPE_READ}; // kept <= i: read already
        } else {
            return raised(errOf(db, hErr), eSYS_ERROR, "dbProcessRevert");
        }
        // The record wants what it wanted before (dbLockTables then restores
        // each record it changed as a whole).
        rec->currType = rec->prevType;
    }
    p.numLocks = kept;
    p.numTimestamps = 0;
    return sOKAY;
}

KIV_RETCODE dbiSendLockPkt(DB_INSTANCE *dbi, KIV_ERR hErr) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    bool granted = false;
    return sendLockPacket(dbi, hErr, &granted);
}

// ---- stamps ------------------------------------------------------------------------

KIV_RETCODE dbiGetDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps) {
    KIV_ASSERT(dbi != nullptr && (timestamps != nullptr || n == 0));
    for (uint32_t i = 0; i < n; ++i) {
        KIV_DRAWER_INFO *di = nullptr;
        KIV_TRY(get_drawer_info(timestamps[i].drawer, dbi, &di));
        KIV_ASSERT(timestamps[i].timestamp != 0); // at least 1
        di->lockmanager_ts = timestamps[i].timestamp;
    }
    return sOKAY;
}

KIV_RETCODE dbiCopyDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps) {
    KIV_ASSERT(dbi != nullptr && (timestamps != nullptr || n == 0));
    const uint64_t now = psp_timeMilliSecs();
    for (uint32_t i = 0; i < n; ++i) {
        KIV_DRAWER_INFO *di = nullptr;
        const KIV_RETCODE rc = get_drawer_info(timestamps[i].drawer, dbi, &di);
        if (rc != sOKAY) return KIV_RAISE(dbi->head.db->head.hErr, rc, "dbiCopyDrawerTimestamps");
        di->subcache_ts = di->lockmanager_ts;
        di->subcache_ts_time = now;
    }
    return sOKAY;
}

KIV_RETCODE dbRepositionKeyCursors(KIV_DB db, KIV_DRAWER drawer) {
    KIV_ASSERT(db != nullptr);
    SCH_DRAWER_INFO_C di = db->sch != nullptr ? sch_drawer(db->sch, drawer) : nullptr;
    if (di == nullptr || db->llCursors == nullptr) return sOKAY;
    switch (sch_drawer_type(di)) {
        case KIV_DRAWER_BTREE:
        case KIV_DRAWER_HASH:
        case KIV_DRAWER_TABLE: // an AVL key lives in its table's drawer
        case KIV_DRAWER_RTREE:
            return b_llIterate(db->llCursors, keyRepositionFcn, &drawer);
        default:
            return sOKAY;
    }
}

KIV_RETCODE keyRepositionFcn(void *cursor, void *drawer) {
    KIV_ASSERT(cursor != nullptr && drawer != nullptr);
    SCH_KEY_INFO_C ki = nullptr;
    KEY_CURR *kc = cursorScanCurr(static_cast<CURSOR_HEAD *>(cursor), &ki);
    if (kc == nullptr) return sOKAY;
    // An AVL key is threaded through its table's rows: it lives in the
    // table's drawer; the other methods keep a drawer of their own.
    const KIV_DRAWER at =
        sch_key_method(ki) == KIV_KEY_METHOD_AVL ? sch_tbl_drawer(sch_key_table(ki)) : sch_key_drawer_ndx(ki);
    // Another transaction's changes may have reshaped the index in any way.
    if (at == *static_cast<const KIV_DRAWER *>(drawer)) keycurr_reshaped(kc, kc->db);
    return sOKAY;
}
