// db_maint.cpp - the maintenance steps of the public database calls:
// re-encrypting the whole database with its refusals, emptying one table,
// new pack files and ID-index rebuilds on every member, and the handle's
// small accessors.
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_update.h"
#include "core/cursor/row_cursors.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "base/options/keyvalue.h"
#include "base/stored/encrypt_head.h"
#include "core/trans/trans.h"

namespace {

constexpr const char *kEncryptFn = "dbEncrypt";
constexpr const char *kDeleteAllFn = "dbDeleteAllRowsFromTable";

bool exclusiveMode(KIV_DB_C db) { return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_EXCLUSIVE; }

// The option "full" of a re-encryption: false when missing or empty.
KIV_RETCODE fullOption(const char *optString, KIV_BOOL_T *full) {
    *full = KIV_FALSE;
    if (optString == nullptr || *optString == '\0') return sOKAY;
    B_KEYVALUE kv = nullptr;
    KIV_TRY(b_keyvalueCreate(optString, KIV_FALSE, &kv));
    KIV_RETCODE rc = b_keyvalueGetValueBoolean(kv, "full", full);
    if (rc == sNOTFOUND || rc == sKVNOVALUE) {
        *full = KIV_FALSE;
        rc = sOKAY;
    }
    (void)b_keyvalueDestroy(kv); // always sOKAY
    return rc;
}

// Deletes the table's rows through one cursor: sENDOFCURSOR when the walk
// ran to the end.
KIV_RETCODE deleteRows(KIV_DB db, SCH_TBL_INFO_C ti, KIV_CURSOR cursor) {
    KIV_TRY(getRows(db, ti, cursor));
    KIV_RETCODE rc = cursorMoveToFirst(cursor);
    while (rc == sOKAY) {
        KIV_TRY(cursorDeleteRow(cursor));
        rc = cursorMoveToNext(cursor);
    }
    return rc;
}

} // namespace

KIV_RETCODE dbEncrypt(KIV_DB db, KIV_ENCRYPT enc, const char *optString) {
    KIV_ASSERT(db != nullptr && db->open);
    KIV_ERR hErr = db->head.hErr;
    if (db->db_read_only == DB_READ_ONLY) return KIV_RAISE(hErr, eREADONLY, kEncryptFn);
    if (db->no_of_unions > 1) return KIV_RAISE(hErr, eINVFORUNION, kEncryptFn);
    if (!exclusiveMode(db)) return KIV_RAISE(hErr, eEXCLUSIVE, kEncryptFn);
    if (is_trans_active(db)) return KIV_RAISE(hErr, eTRACTIVE, kEncryptFn);
    KIV_BOOL_T full = KIV_FALSE;
    const KIV_RETCODE rc = fullOption(optString, &full);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kEncryptFn);
    KIV_TRY(dbDoEncrypt(db, enc, full));
    // An in-memory database persisted to disk is reopened from its twin
    // with the digest the member hands back at close.
    if ((static_cast<uint32_t>(db->media) & 0x80000u) != 0)
        for (KIV_UNO i = 0; i < db->no_of_unions; ++i) KIV_TRY(dbiSaveEncDigest(&db->db_inst[i], enc));
    return sOKAY;
}

KIV_RETCODE dbDeleteAllRowsFromTable(KIV_DB db, KIV_TABLE_ID tableId) {
    KIV_ASSERT(db != nullptr && db->open);
    KIV_ERR hErr = db->head.hErr;
    SCH_TBL_INFO_C ti = nullptr;
    KIV_RETCODE rc = ntable_check(tableId, &ti, db);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kDeleteAllFn);
    KIV_TRY(dbValidateTableWrite(db, ti, hErr));
    // All or nothing: the deletions run under a nested mark of their own,
    // as each row operation does, which joins the enclosing transaction
    // (or, on an exclusive handle without one, the handle's work) at the
    // end. A start of its own would leave an exclusive handle with a root
    // update that nobody ends.
    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, kDeleteAllFn, KIV_TRANS_NESTED_UPDATE, hErr, &mark));
    KIV_CURSOR cursor = nullptr;
    rc = dbAllocCursor(db, &cursor);
    if (rc == sOKAY) rc = deleteRows(db, ti, cursor);
    if (cursor != nullptr) (void)cursorFree(cursor); // always sOKAY
    if (rc == sENDOFCURSOR) return transFree(mark);
    KIV_ASSERT(rc != sOKAY);
    // The rollback's own failure cannot be told apart from the walk's; the
    // walk's code is the one the caller acts on.
    (void)transEndRollback(mark);
    return rc;
}

KIV_RETCODE dbCreateNewPackFile(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->open);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) KIV_TRY(dbiCreateNewPackFile(&db->db_inst[i]));
    return sOKAY;
}

KIV_RETCODE dbRebuildIdIndex(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->open);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const DB_INSTANCE &m = db->db_inst[i];
        KIV_ASSERT(m.tfs_conn != nullptr);
        const KIV_RETCODE rc = tx_dbOperation(m.tfs_conn->userID, m.dbID, DB_OP_REBUILDIDINDEX);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "dbiRebuildIdIndex");
    }
    return sOKAY;
}

// ---- accessors ----------------------------------------------------------------

void dbSetErrorHandler(KIV_DB db, KIV_ERROR_A_FCN fcn, void *data) {
    KIV_ASSERT(db != nullptr);
    db->errorProc = fcn;
    db->errorData = data;
}

void dbTriggersOff(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    db->trigStatus = KIV_TRIGGERS_OFF;
    db->trigFcn = nullptr;
    db->trigOnFcn = nullptr;
    db->trigSQL = nullptr;
}

KIV_ENCRYPT dbGetEncrypt(KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    if (db->encList == nullptr) return nullptr;
    const auto *reg = static_cast<const DB_ENC_OBJ_S *>(b_llGetHead(db->encList));
    return reg != nullptr ? reg->enc : nullptr;
}

KIV_RETCODE dbGetUserStatus(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return KIV_RAISE(db->head.hErr, eDEFUNCT, "dbGetUserStatus");
}

KIV_RETCODE dbCheck(KIV_DB db, const char *optString) {
    KIV_ASSERT(db != nullptr);
    if (optString == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "kiv_dbCheck");
    return KIV_RAISE(db->head.hErr, eNOTIMPLEMENTED, "dbCheck");
}

KIV_RETCODE dbRepair(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    return KIV_RAISE(db->head.hErr, eNOTIMPLEMENTED, "dbRepair");
}
