// cursor_dispatch.cpp - calls into a cursor's kind: the dispatchers, which
// check the table lock before the slot runs; key positioning from the
// interface's search arguments (a struct laid out as the key, or one value
// per key column), turned into a search value for the kind; the lock
// checks and row defaults this floor owns (row id and member count of the
// current row); and the trigger check before a change.
#include "core/cursor/cursor.h"
#include "base/errors/errorapi.h"
#include "core/index_structs.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kMoveToKeyFn[] = "cursorMoveToKey";
constexpr char kMoveToValueFn[] = "cursorMoveToValue";
constexpr char kLockFn[] = "cursorTableCheckLocking";
constexpr char kSetLockFn[] = "setCursorCheckLocking";
constexpr char kMemberCountFn[] = "cursorGetMemberCount";

bool isValid(const KIV_CURSOR_S *cursor) {
    return cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC && cursor->fcns != nullptr;
}

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db != nullptr ? cursor->db->head.hErr : nullptr; }

// The key id (R-tree keys too) and that the key is one of the cursor's
// table. The id check raises without info; its code is raised again with
// the caller's.
KIV_RETCODE cursorKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const char *idInfo, const char *tableInfo,
                      SCH_KEY_INFO_C *ki) {
    const KIV_RETCODE rc = nkey_check(keyId, KIV_TRUE, ki, cursor->db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, idInfo);
    if (sch_key_table(*ki) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORKEY, tableInfo);
    return sOKAY;
}

} // namespace

// ---- dispatchers ------------------------------------------------------------

KIV_RETCODE cursorMoveToFirst(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ));
    return cursor->fcns->first(cursor);
}

KIV_RETCODE cursorMoveToNext(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ));
    return cursor->fcns->next(cursor);
}

KIV_RETCODE cursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ));
    return cursor->fcns->moveToRowId(cursor, rowId);
}

KIV_RETCODE cursorReadRow(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ));
    return cursor->fcns->readRow(cursor, buffer, bytesIn, bytesOut);
}

KIV_RETCODE cursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes, KIV_VALUE *value) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ));
    return cursor->fcns->readColValue(cursor, colId, maxExtraBytes, value);
}

KIV_RETCODE cursorUpdateRow(KIV_CURSOR cursor, const void *rowValues, size_t bytesIn) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_WRITE));
    return cursor->fcns->updateRow(cursor, rowValues, bytesIn);
}

KIV_RETCODE moveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ASSERT(isValid(cursor) && ki != nullptr && sv != nullptr);
    return cursor->fcns->moveToKey(cursor, ki, sv);
}

// ---- key positioning --------------------------------------------------------

KIV_RETCODE cursorMoveToKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key) {
    KIV_ASSERT(isValid(cursor));
    KIV_DB db = cursor->db;
    if (key == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kMoveToKeyFn);
    // Keys are looked up in a database: a sentinel or an unlinked cursor has
    // none to move in.
    if (db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kMoveToKeyFn);
    SCH_KEY_INFO_C ki = nullptr;
    KIV_TRY(cursorKey(cursor, keyId, kMoveToKeyFn, kMoveToKeyFn, &ki));
    if (searchKeyLengthCheck(db, ki, key->bytesIn) != sOKAY)
        return cursorSetErrorStatus(cursor, eBADDATALEN, kMoveToKeyFn);
    // The column count, and a prefix length only on character data (of the
    // whole key's last column for numKeyCols 0 too).
    KIV_RETCODE rc = validateSearchKey(ki, key, db->head.hErr);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kMoveToKeyFn);
    // The kinds' key moves read the table without checking its lock, so the
    // read is checked here for a partial key as for the whole key. Rows of a
    // virtual table are under no lock.
    if (sch_tbl_type(cursor->ti) != KIV_TABLE_VIRTUAL) {
        rc = checkReadPermission(db, cursor->ti, db->head.hErr);
        if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, "dbValidateKeyMove");
    }
    kiv::LocalValue sv;
    rc = sv.make(ki, PSP_TAG_THREAD);
    if (rc == sOKAY)
        rc = searchValAssignStruct(db, sv.get(), key->value, key->bytesIn, key->numKeyCols, key->stringLen);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kMoveToKeyFn);
    return moveToKey(cursor, ki, sv.get());
}

KIV_RETCODE cursorMoveToValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value) {
    KIV_ASSERT(isValid(cursor));
    KIV_DB db = cursor->db;
    if (value == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kMoveToValueFn);
    if (db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kMoveToValueFn);
    SCH_KEY_INFO_C ki = nullptr;
    KIV_TRY(cursorKey(cursor, keyId, kMoveToKeyFn, kMoveToValueFn, &ki));
    if (searchValueCountCheck(ki, value->numKeyCols) != sOKAY)
        return cursorSetErrorStatus(cursor, eKEYCOLCOUNTMISMATCH, kMoveToValueFn);
    // The values go into the search value as they are and are compared as
    // their column's type: a value of another type (or neither present nor
    // NULL), or a prefix length on a column without characters, is refused
    // here instead of being read as something it is not.
    KIV_RETCODE rc = validateSearchValue(ki, value, db->head.hErr);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kMoveToValueFn);
    KIV_TRY(cursor->fcns->checkLocking(cursor, KIV_LOCK_READ));
    kiv::ScopedValue sv;
    rc = searchValFromValues(ki, value, PSP_TAG_THREAD, sv.out());
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kMoveToValueFn);
    return moveToKey(cursor, ki, sv.get());
}

// ---- lock checks --------------------------------------------------------------

KIV_RETCODE cursorTableCheckLocking(KIV_CURSOR cursor, KIV_LOCK_STATUS requested) {
    KIV_ASSERT(isValid(cursor));
    if (cursor->db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kLockFn);
    // Rows of a virtual table are the application's: no lock covers them.
    if (sch_tbl_type(cursor->ti) == KIV_TABLE_VIRTUAL) return sOKAY;
    switch (requested) {
        case KIV_LOCK_READ:
            return dbValidateTableRead(cursor->db, cursor->ti, errOf(cursor));
        case KIV_LOCK_WRITE:
            return dbValidateTableWrite(cursor->db, cursor->ti, errOf(cursor));
        default:
            return cursorSetErrorStatus(cursor, eNOTIMPLEMENTED, kLockFn);
    }
}

KIV_RETCODE setCursorCheckLocking(KIV_CURSOR cursor, KIV_LOCK_STATUS requested) {
    KIV_ASSERT(isValid(cursor));
    const auto *jc = static_cast<const JOIN_CURR *>(cursor->ctx);
    if (cursor->db == nullptr || jc == nullptr || jc->ri == nullptr)
        return cursorSetErrorStatus(cursor, eINVCURSOROP, kSetLockFn);
    switch (requested) {
        case KIV_LOCK_READ:
            return dbValidateRefRead(cursor->db, jc->ri, errOf(cursor));
        case KIV_LOCK_WRITE:
            return dbValidateRefWrite(cursor->db, jc->ri, errOf(cursor));
        default:
            return cursorSetErrorStatus(cursor, eNOTIMPLEMENTED, kSetLockFn);
    }
}

// ---- row defaults ---------------------------------------------------------------

KIV_RETCODE tableGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *pRowId) {
    KIV_ASSERT(isValid(cursor) && pRowId != nullptr);
    switch (cursor->status) {
        case CURSOR_STATUS_AT_ROW:
        case CURSOR_STATUS_KEY_CHANGED:
        case CURSOR_STATUS_UNLINKED:
        case CURSOR_STATUS_RELINKED:
            *pRowId = cursor->curr_row;
            return sOKAY;
        case CURSOR_STATUS_BETWEEN_ROWS:
            return cursorSetErrorStatus(cursor, eNOCURRENTROW, nullptr);
        case CURSOR_STATUS_DELETED:
            return cursorSetErrorStatus(cursor, eDELETED, nullptr);
        default:
            return cursorSetErrorStatus(cursor, eNOCURRENTROW, "cursorGetRowId");
    }
}

KIV_RETCODE tableGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *pCount) {
    KIV_ASSERT(isValid(cursor) && pCount != nullptr);
    KIV_DB db = cursor->db;
    if (db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kMemberCountFn);
    SCH_REF_INFO_C ri = nullptr;
    const KIV_RETCODE rc = nref_check(refId, &ri, db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, "tableGetMemberCount");
    // A current row: the ones a read may use (on a row, or on one whose key
    // changed or that was unlinked or relinked since).
    if ((cursor->status & CURSOR_FLAG_READABLE) == 0 || cursor->curr_row == 0)
        return cursorSetErrorStatus(cursor, eNOCURRENTROW, kMemberCountFn);
    if (sch_ref_owner(ri) != cursor->ti) return cursorSetErrorStatus(cursor, eNOTOWNER, kMemberCountFn);
    KIV_TRY(dbValidateRefRead(db, ri, errOf(cursor)));
    return dbGetMemberCount(db, cursor->curr_row, ri, pCount, errOf(cursor));
}

KIV_RETCODE validateTriggers(KIV_DB db, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    if (db->trigCheck && db->trigOnFcn != nullptr) return db->trigOnFcn(db, ti);
    return sOKAY;
}
