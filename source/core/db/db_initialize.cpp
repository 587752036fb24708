// db_initialize.cpp - emptying a whole database inside an update
// transaction: every user drawer of every member is set up anew in the
// cache, and the member is marked so that its precommit drops all its user
// drawers on the server before the new items are written. The system
// drawers (the catalog) stay.
#include "core/db/db.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

namespace {

constexpr char kFn[] = "dbInitialize";

bool exclusiveMode(KIV_DB_C db) { return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_EXCLUSIVE; }
bool readOnly(KIV_DB_C db) {
    return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_READONLY || db->db_read_only == DB_READ_ONLY;
}
bool simpleServer(KIV_DB_C db) { return db->hTFS != nullptr && db->hTFS->type == TFS_TYPE_SIMPLE; }

// Every stored table must be write-locked by the handle: the drop at the
// commit takes all of them.
KIV_RETCODE checkWriteLocks(KIV_DB db) {
    if (db->sch == nullptr) return sOKAY;
    for (SCH_TBL_INFO_C ti = sch_iterate_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
         ti = sch_iterate_tables(db->sch, ti, KIV_FORWARD)) {
        if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) continue;
        KIV_TABLE_LOCK_INFO rec = nullptr;
        KIV_TRY(dbGetTableLockInfo(db, sch_make_table_id(ti->ndx), &rec));
        if ((static_cast<uint32_t>(rec->lockStatus) & KIV_LOCK_BIT_WRITE_HELD) == 0)
            return KIV_RAISE(db->head.hErr, eNOTLOCKED, kFn);
    }
    return sOKAY;
}

// The member's user drawers set up anew, their keys under the object the
// member keeps new drawers' keys under (none in a plain database).
KIV_RETCODE initializeMember(KIV_DB db, DB_INSTANCE *dbi) {
    if (dbi->sch == nullptr || sch_num_user_drawers(dbi->sch) == 0) return sOKAY;
    KIV_ENCRYPT_C enc = nullptr;
    KIV_TRY(dbiNewDrawerObject(dbi, SCH_FIRST_USER_DRAWER, &enc));
    if (enc != nullptr) KIV_TRY(dbNeedRand(db, kFn));
    dbi->initialized = KIV_TRUE;
    for (SCH_DRAWER_INFO_C d = sch_iterate_user_drawers(dbi->sch, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_user_drawers(dbi->sch, d, KIV_FORWARD))
        KIV_TRY(initialize_drawer(d, enc, db->prand, dbi));
    return sOKAY;
}

} // namespace

KIV_RETCODE dbInitialize(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_ERR hErr = db->head.hErr;
    if (db->no_of_unions > 1) return KIV_RAISE(hErr, eINVFORUNION, kFn);
    if (readOnly(db)) return KIV_RAISE(hErr, eREADONLY, kFn);
    const bool locked = !simpleServer(db) && !exclusiveMode(db);
    if (locked && !dbUpdateActive(db)) return KIV_RAISE(hErr, eNOSTARTUPDATE, kFn);
    // A refusal leaves the transaction's kind of work as it was, so that it
    // may still change rows.
    const TRANS_TYPE kind = db->tr_type;
    KIV_TRY(checkTransactionType(db, TR_INIT, hErr));
    if (locked) {
        if (const KIV_RETCODE rc = checkWriteLocks(db); rc != sOKAY) {
            db->tr_type = kind;
            return rc;
        }
    }
    KIV_ASSERT(db->no_of_unions == 1 && db->db_inst != nullptr);
    // Inside an update the work runs in a mark of its own, so that a failure
    // leaves the transaction as it was (an exclusive handle outside one
    // keeps what was done, as its other changes there).
    KIV_TRANS mark = nullptr;
    if (dbUpdateActive(db)) {
        if (const KIV_RETCODE rc = dbTransMark(db, kFn, KIV_TRANS_NESTED_UPDATE, hErr, &mark); rc != sOKAY) {
            db->tr_type = kind;
            return rc;
        }
    }
    const KIV_BOOL_T wasInitialized = db->db_inst[0].initialized;
    KIV_RETCODE rc = sOKAY;
    for (KIV_UNO i = 0; rc == sOKAY && i < db->no_of_unions; ++i) rc = initializeMember(db, &db->db_inst[i]);
    if (mark == nullptr) return rc;
    if (rc == sOKAY) return transDeleteMark(mark);
    // The failure is the answer; a rollback that fails too leaves the mark
    // for the caller's rollback of the transaction.
    (void)transRollback(mark, KIV_TRUE);
    db->db_inst[0].initialized = wasInitialized;
    db->tr_type = kind;
    return rc;
}
