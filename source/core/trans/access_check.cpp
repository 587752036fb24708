// access_check.cpp - whether the running transaction may read or write a
// table or a reference: the checks every read and change makes before it
// touches items.
//
// Isolation between handles rests on the file server's table locks, so a
// read needs a lock that lets the table be read (its record's bit 0x100:
// read, write, snapshot, upgraded read) and a write one that lets it be
// written (bit 0x200), taken by a transaction start. An exclusive handle
// takes no locks and may do anything; the catalog write lock covers every
// table, since every other handle's start read-locks the system-files table;
// a snapshot of the whole database reads everything as of its moment.
#include "base/errors/errorapi.h"
#include "core/trans/table_lock.h"

namespace {

// A write check claims the transaction's kind of work (TR_CHANGE) before it
// knows that the write is allowed; a refusal gives the claim back, so that a
// write that never happened cannot keep the transaction from re-initialising
// the database (nor outlive a read transaction, whose end does not reset
// it). Also on an unwind out of a raise.
class KindClaim {
  public:
    explicit KindClaim(KIV_DB db) : db_(db), before_(db->tr_type) {}
    ~KindClaim() {
        if (!kept_) db_->tr_type = before_;
    }
    KindClaim(const KindClaim &) = delete;
    KindClaim &operator=(const KindClaim &) = delete;
    KIV_RETCODE keepIf(KIV_RETCODE rc) {
        kept_ = rc == sOKAY;
        return rc;
    }

  private:
    KIV_DB db_;
    TRANS_TYPE before_;
    bool kept_ = false;
};

KIV_TABLE_ID tableIdOf(SCH_TBL_INFO_C ti) { return sch_make_table_id(ti->ndx); }

} // namespace

KIV_RETCODE validateWrite(KIV_DB db, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_ERR err = kiv::lock::errOf(db, hErr);
    if (db->no_of_unions > 1) return KIV_RAISE(err, eINVFORUNION, "validateWrite");
    if (kiv::lock::readOnly(db)) return KIV_RAISE(err, eREADONLY, "validateWrite");
    return checkTransactionType(db, TR_CHANGE, err);
}

KIV_RETCODE checkReadPermission(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    if (kiv::lock::exclusive(db) || db->rot || db->catalogWriteLocked) return sOKAY;
    KIV_TABLE_LOCK_INFO rec = nullptr;
    KIV_TRY(dbGetTableLockInfo(db, tableIdOf(ti), &rec));
    KIV_ASSERT(rec != nullptr && rec->tableId == tableIdOf(ti));
    if (kiv::lock::has(rec->lockStatus, KIV_LOCK_BIT_HELD)) return sOKAY;
    return KIV_RAISE(kiv::lock::errOf(db, hErr), is_trans_active(db) ? eNOTLOCKED : eNOSTARTREAD, ti->name);
}

KIV_RETCODE checkWritePermission(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    if (kiv::lock::exclusive(db) || db->catalogWriteLocked) return sOKAY;
    KIV_ERR err = kiv::lock::errOf(db, hErr);
    if (!dbUpdateActive(db)) return KIV_RAISE(err, eNOSTARTUPDATE, "checkWritePermission");
    KIV_TABLE_LOCK_INFO rec = nullptr;
    KIV_TRY(dbGetTableLockInfo(db, tableIdOf(ti), &rec));
    KIV_ASSERT(rec != nullptr && rec->tableId == tableIdOf(ti));
    if (kiv::lock::has(rec->lockStatus, KIV_LOCK_BIT_WRITE_HELD)) return sOKAY;
    return KIV_RAISE(err, eNOTLOCKED, "checkWritePermission");
}

KIV_RETCODE dbValidateTableRead(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr) {
    return checkReadPermission(db, ti, hErr);
}

KIV_RETCODE dbValidateTableWrite(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    KindClaim claim(db);
    KIV_TRY(validateWrite(db, hErr));
    return claim.keepIf(checkWritePermission(db, ti, hErr));
}

KIV_RETCODE dbValidateRefRead(KIV_DB db, SCH_REF_INFO_C ri, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ri != nullptr && ri->reftab != nullptr && ri->table != nullptr);
    KIV_TRY(checkReadPermission(db, ri->reftab, hErr));
    if (ri->table != ri->reftab) KIV_TRY(checkReadPermission(db, ri->table, hErr));
    return sOKAY;
}

KIV_RETCODE dbValidateRefWrite(KIV_DB db, SCH_REF_INFO_C ri, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ri != nullptr && ri->reftab != nullptr && ri->table != nullptr);
    KindClaim claim(db);
    KIV_TRY(validateWrite(db, hErr));
    KIV_TRY(checkWritePermission(db, ri->table, hErr));
    if (ri->table != ri->reftab) KIV_TRY(checkReadPermission(db, ri->reftab, hErr));
    return claim.keepIf(sOKAY);
}

KIV_RETCODE dbInitTableRowCounts(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return eNOTIMPLEMENTED;
}
