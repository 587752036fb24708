// trans_status.cpp - what a handle tells the application about its
// transactions and locks: the transaction status and the public lock
// status of a table, asked through the handle or through a cursor.
#include "base/errors/errorapi.h"
#include "core/trans/table_lock.h"
#include "core/trans/trans_chain.h"

using namespace kiv::trans;

namespace {

// Whether the handle keeps a read lock of some table: read locks kept after
// a read transaction ended (or released inside an update that still runs)
// count as reading.
bool holdsReadLock(KIV_DB db) {
    if (db->bumLockInfo == nullptr) return false;
    B_MAP_KEY k = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(db->bumLockInfo, &k, &v); rc == sOKAY;
         rc = b_uintmapNext(db->bumLockInfo, &k, &v)) {
        const auto *rec = reinterpret_cast<KIV_TABLE_LOCK_INFO_C>(static_cast<uintptr_t>(v));
        KIV_ASSERT(rec != nullptr);
        if (kiv::lock::kindOf(rec->lockStatus) == 1) return true;
    }
    return false;
}

KIV_TRANS_STATUS statusOf(KIV_DB db) {
    if (!is_trans_active(db)) {
        if (exclusiveMode(db)) return KIV_TRANS_NONE;
        return holdsReadLock(db) ? KIV_TRANS_READ : KIV_TRANS_NONE;
    }
    if (db->rot) return KIV_TRANS_SNAPSHOT;
    bool update = false;
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext) {
        if (m->transType == KIV_TRANS_ROOT_SNAPSHOT) return KIV_TRANS_SNAPSHOT;
        if (isRootUpdate(m)) update = true;
    }
    if (!update) return KIV_TRANS_READ;
    switch (db->tr_type) {
        case TR_CHANGE:
            return KIV_TRANS_UPDATE;
        case TR_INIT:
            return KIV_TRANS_INITIALIZE;
        case TR_UNKNOWN:
            break;
    }
    return KIV_TRANS_UNKNOWN;
}

} // namespace

KIV_RETCODE dbGetTransactionStatus(KIV_DB db, KIV_TRANS_STATUS *out) {
    KIV_ASSERT(db != nullptr);
    if (out == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, nullptr);
    *out = statusOf(db);
    return sOKAY;
}

KIV_RETCODE dbGetTableLockStatus(KIV_DB db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out) {
    KIV_ASSERT(db != nullptr);
    if (out == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, nullptr);
    KIV_TRY(ntable_check(table, nullptr, db));
    return dbGetLockStatus(db, table, out);
}

KIV_RETCODE cursorGetLockStatus(CURSOR_HEAD *cursor, KIV_LOCK_STATUS *out) {
    KIV_ASSERT(cursor != nullptr && cursor->db != nullptr);
    KIV_DB db = cursor->db;
    if (out == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, nullptr);
    if (cursor->ti == nullptr) return KIV_RAISE(db->head.hErr, eINVCURSOROP, "cursorGetLockStatus");
    return dbGetLockStatus(db, sch_tbl_constant(cursor->ti), out);
}
