// db_persist.cpp - writing an in-memory database to its twin on disk.
//
// The file server saves what it holds in memory; the handle first commits
// what its cache holds (exclusive mode) or makes sure it holds a lock on
// every stored table (shared mode), so that the save sees no change half
// made by this handle and none by another.
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/trans/table_lock.h"
#include "core/trans/trans.h"

namespace {

constexpr const char *kFn = "dbPersistInMemory";
constexpr uint32_t kLockHeldBit = 0x100;

// Every table of the schema but the virtual ones (which store nothing) is
// locked by the handle on the server.
bool everyStoredTableLocked(KIV_DB_C db) {
    for (SCH_TBL_INFO_C ti = sch_iterate_all_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
         ti = sch_iterate_all_tables(db->sch, ti, KIV_FORWARD)) {
        if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) continue;
        KIV_TABLE_LOCK_INFO_C rec = kiv::lock::findRecord(db, sch_make_table_id(ti->ndx));
        if (rec == nullptr || (static_cast<uint32_t>(rec->lockStatus) & kLockHeldBit) == 0) return false;
    }
    return true;
}

} // namespace

KIV_RETCODE dbPersistInMemory(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    // The public entry checks that the handle is open; a closed one has no
    // member to save through.
    if (!db->open || db->no_of_unions == 0) return KIV_RAISE(db->head.hErr, eDBNOTOPEN, kFn);
    const bool exclusive = kiv::lock::exclusive(db);
    if (db->db_read_only != DB_READ_WRITE || (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_READONLY)
        return KIV_RAISE(db->head.hErr, eREADONLY, kFn);
    if (exclusive) KIV_TRY(dio_flush(db));
    if (dbGetTFSType(db) != TFS_TYPE_SIMPLE && !exclusive && !everyStoredTableLocked(db))
        return KIV_RAISE(db->head.hErr, eNOTLOCKED, kFn);
    const DB_INSTANCE &m = db->db_inst[0];
    KIV_ASSERT(m.tfs_conn != nullptr && m.dbID != 0);
    const KIV_RETCODE rc =
        tx_dbSaveInMemory(m.tfs_conn->userID, m.dbID, db->head.catalog, m.encType, m.encDigestSize, m.encDigest);
    return rc == sOKAY ? sOKAY : KIV_RAISE(db->head.hErr, rc, kFn);
}
