// cursor_calls.cpp - the interface's calls on one cursor (cursor_calls.h):
// what the cursor is, its moves, the reads and changes of its current row,
// and its status checked against the stored row. Each checks what it was
// given, the table lock its slot needs, and calls the kind.
#include <cstdint>

#include "core/cursor/cursor_calls.h"
#include "base/errors/errorapi.h"
#include "core/index_structs.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp_retcode.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"

namespace {

constexpr char kCountFn[] = "cursorGetCount";
constexpr char kMoveToKeyFn[] = "cursorMoveToKey";
constexpr char kMoveToValueFn[] = "cursorMoveToValue";
constexpr char kMoveToPositionFn[] = "cursorMoveToPosition";
constexpr char kCompareFn[] = "cursorComparePosition";
constexpr char kStatusFn[] = "cursorGetStatus";
constexpr char kReadKeyFn[] = "cursorReadKey";

bool isValid(const KIV_CURSOR_S *cursor) {
    return cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC && cursor->fcns != nullptr;
}

// A required argument that is missing, raised with fn.
KIV_RETCODE missing(const KIV_CURSOR_S *cursor, const char *fn) {
    return cursorSetErrorStatus(cursor, eINVNULLARG, fn);
}

KIV_RETCODE readCheck(KIV_CURSOR cursor) { return cursor->fcns->checkLocking(cursor, KIV_LOCK_READ); }
KIV_RETCODE writeCheck(KIV_CURSOR cursor) { return cursor->fcns->checkLocking(cursor, KIV_LOCK_WRITE); }

// The current row may be read: on a row, or on one whose key changed or
// that was unlinked or relinked since; a row id names it, except on a
// virtual table, whose rows have none.
bool onReadableRow(const KIV_CURSOR_S *cursor) {
    if ((cursor->status & CURSOR_FLAG_READABLE) == 0) return false;
    return cursor->curr_row != 0 || cursor->vtCtx != nullptr;
}

// The other cursor of a move or comparison: a cursor (the sentinels are),
// and one with a kind.
KIV_RETCODE checkOther(KIV_CURSOR cursor, const KIV_CURSOR_S *other, const char *fn) {
    if (other == nullptr) return missing(cursor, fn);
    if (other->magic != KIV_CURSOR_MAGIC || other->fcns == nullptr)
        return cursorSetErrorStatus(cursor, eINVCURSORID, fn);
    if (other->type == CURSOR_TYPE_ALLOCATED) return cursorSetErrorStatus(cursor, eINVCURSOROP, fn);
    return sOKAY;
}

// The row of a set cursor against its owner through the reference, as
// stored now. A row that is not live, unlinked or linked to another owner
// changes the status; its own owner leaves it.
KIV_RETCODE recheckSetMember(KIV_CURSOR cursor) {
    KIV_DB db = cursor->db;
    const auto *jc = static_cast<const JOIN_CURR *>(cursor->ctx);
    if (jc == nullptr || jc->ri == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kStatusFn);
    KIV_RETCODE rc = dbValidateRefRead(db, jc->ri, db->head.hErr);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kStatusFn);
    KIV_ROWID_T owner = 0;
    rc = read_owner_rowid(jc->ri, cursor->curr_row, &owner, db->head.hErr, db);
    if (rc == eDELETED) {
        // What the read found is the answer, not a failure of the call.
        (void)kivErrorSetStatus(db->head.hErr, sOKAY); // the handle's own record: cannot fail
        cursor->status = CURSOR_STATUS_DELETED;
        return sOKAY;
    }
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kStatusFn);
    if (owner == jc->owner) return sOKAY;
    cursor->status = owner != 0 ? CURSOR_STATUS_RELINKED : CURSOR_STATUS_UNLINKED;
    return sOKAY;
}

// The row of any other kind, looked up in the item cache of its union
// member: one without content is gone.
KIV_RETCODE recheckRow(KIV_CURSOR cursor) {
    KIV_DB db = cursor->db;
    // Rows of a virtual table are the application's: nothing is stored.
    if (cursor->ti == nullptr || cursor->vtCtx != nullptr) return sOKAY;
    KIV_RETCODE rc = dbValidateTableRead(db, cursor->ti, db->head.hErr);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kStatusFn);
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    if (uno >= db->no_of_unions || slot == 0) return cursorSetErrorStatus(cursor, eINVROWIDVAL, kStatusFn);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    rc = dio_get_row(cursor->ti, slot, NOPGHOLD, nullptr, nullptr, &st, db->head.hErr, &db->db_inst[uno]);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kStatusFn);
    if ((st & KIV_DB_OBJ_CONTENT) != 0) return sOKAY;
    if (cursor->type == CURSOR_TYPE_SINGLETON) {
        // A singleton's one row is gone: it stands nowhere now, as it does
        // when the row is deleted through this handle.
        cursor->status = CURSOR_STATUS_ROW_GONE;
        cursor->curr_row = 0;
    } else {
        cursor->status = CURSOR_STATUS_DELETED;
    }
    return sOKAY;
}

} // namespace

// ---- what a cursor is -------------------------------------------------------------

KIV_RETCODE cursorGetType(const KIV_CURSOR_S *cursor, KIV_CURSOR_TYPE *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorGetType");
    *out = cursor->type;
    return sOKAY;
}

KIV_RETCODE cursorGetDatabase(const KIV_CURSOR_S *cursor, KIV_DB *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorGetDatabase");
    *out = cursor->db;
    return sOKAY;
}

KIV_RETCODE cursorGetTable(const KIV_CURSOR_S *cursor, SCH_TBL_INFO_C *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorGetTable");
    *out = cursor->ti;
    return sOKAY;
}

KIV_RETCODE cursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorGetTableId");
    return cursor->fcns->getTableId(cursor, out);
}

KIV_RETCODE cursorGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorGetRowId");
    return cursor->fcns->getRowId(cursor, out);
}

KIV_RETCODE cursorGetRowStatus(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "kiv_cursorGetRowStatus");
    return cursor->fcns->getRowStat(cursor, out);
}

KIV_RETCODE cursorGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorGetMemberCount");
    return cursor->fcns->getMemberCount(cursor, refId, out);
}

KIV_RETCODE cursorGetCount(KIV_CURSOR cursor, uint64_t *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, kCountFn);
    KIV_RETCODE rc = readCheck(cursor);
    if (rc == sOKAY) rc = cursor->fcns->count(cursor, out);
    return rc < 0 ? cursorSetErrorStatus(cursor, rc, kCountFn) : rc;
}

// ---- positions ----------------------------------------------------------------------

KIV_RETCODE cursorMoveToLast(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->last(cursor);
}

KIV_RETCODE cursorMoveToPrevious(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->previous(cursor);
}

KIV_RETCODE cursorMoveToBeforeFirst(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor) && !cursorIsSentinel(cursor));
    // The private ends are those of the rows' natural order.
    cursor->curr_row = 0;
    cursor->status = cursorWalksNaturally(cursor) ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    return sOKAY;
}

KIV_RETCODE cursorMoveToAfterLast(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor) && !cursorIsSentinel(cursor));
    cursor->curr_row = 0;
    cursor->status = cursorWalksNaturally(cursor) ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    return sOKAY;
}

KIV_RETCODE cursorMoveToKeyBuffer(KIV_CURSOR cursor, KIV_KEY_ID keyId, const void *keyValue, size_t bytesIn) {
    KIV_ASSERT(isValid(cursor));
    if (keyValue == nullptr) return missing(cursor, kMoveToKeyFn);
    const KIV_SEARCH_KEY key{keyValue, bytesIn, 0, 0};
    return cursorMoveToKey(cursor, keyId, &key);
}

KIV_RETCODE cursorMoveToSearchKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key) {
    KIV_ASSERT(isValid(cursor));
    if (key == nullptr || key->value == nullptr) return missing(cursor, kMoveToKeyFn);
    return cursorMoveToKey(cursor, keyId, key);
}

KIV_RETCODE cursorMoveToValues(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t numValues) {
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, kMoveToValueFn);
    // A search value counts its columns in 16 bits: a larger count would
    // be read as a few columns.
    if (numValues > UINT16_MAX) return cursorSetErrorStatus(cursor, eKEYCOLCOUNTMISMATCH, kMoveToValueFn);
    const KIV_SEARCH_VALUE value{values, static_cast<uint16_t>(numValues), 0};
    return cursorMoveToValue(cursor, keyId, &value);
}

KIV_RETCODE cursorMoveToSearchValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value) {
    KIV_ASSERT(isValid(cursor));
    if (value == nullptr || value->colValues == nullptr) return missing(cursor, kMoveToValueFn);
    return cursorMoveToValue(cursor, keyId, value);
}

KIV_RETCODE cursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(checkOther(cursor, other, kMoveToPositionFn));
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->moveToPosition(cursor, other);
}

KIV_RETCODE cursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *out) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(checkOther(cursor, other, kCompareFn));
    if (out == nullptr) return missing(cursor, kCompareFn);
    // Status cursors (and those without kind) stand on no row of a table:
    // there is no order to tell.
    if (cursor->type > CURSOR_TYPE_REC_RANGE || other->type > CURSOR_TYPE_REC_RANGE)
        return cursorSetErrorStatus(cursor, eINVCURSOROP, kCompareFn);
    if (other->status == CURSOR_STATUS_ROW_GONE) return cursorSetErrorStatus(cursor, eDELETED, kCompareFn);
    if (other->status == CURSOR_STATUS_SET_GONE) return cursorSetErrorStatus(cursor, eOWNERDELETED, kCompareFn);
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->compare(cursor, other, out);
}

KIV_RETCODE cursorIsBeforeFirst(KIV_CURSOR cursor, KIV_BOOL_T *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorIsBeforeFirst");
    const KIV_PRIVATE_CURSOR_STATUS end =
        cursorWalksNaturally(cursor) ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    *out = cursor->status == end ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE cursorIsAfterLast(KIV_CURSOR cursor, KIV_BOOL_T *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorIsAfterLast");
    const KIV_PRIVATE_CURSOR_STATUS end =
        cursorWalksNaturally(cursor) ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    *out = cursor->status == end ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE cursorGetStatus(KIV_CURSOR cursor, KIV_CURSOR_STATUS *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, kStatusFn);
    // A position on a row may be out of date: another handle may have
    // deleted the row or moved the member since this handle last read it.
    // A status cursor's entries are no stored rows.
    if (cursor->db != nullptr && cursor->status == CURSOR_STATUS_AT_ROW && cursor->curr_row != 0 &&
        cursor->type != CURSOR_TYPE_STATUS) {
        KIV_TRY(cursor->type == CURSOR_TYPE_SET_SCAN ? recheckSetMember(cursor) : recheckRow(cursor));
    }
    *out = cursorPublicStatus(cursor);
    return sOKAY;
}

// ---- reads -----------------------------------------------------------------------------

KIV_RETCODE cursorReadRowBuffer(KIV_CURSOR cursor, void *values, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, "cursorReadRow");
    return cursorReadRow(cursor, values, bytesIn, bytesOut);
}

KIV_RETCODE cursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t numCols) {
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, "cursorReadRowIntoValues");
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->readRowValue(cursor, values, numCols);
}

KIV_RETCODE cursorReadColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *value, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(isValid(cursor));
    if (value == nullptr) return missing(cursor, "cursorReadColumn");
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->readCol(cursor, colId, value, bytesIn, bytesOut);
}

KIV_RETCODE cursorReadColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *text, size_t inBytes,
                                       size_t *outBytes) {
    static const char kFn[] = "cursorReadColumnIntoString";
    KIV_ASSERT(isValid(cursor));
    if (text == nullptr) return missing(cursor, kFn);
    // Room for one character and the terminator at least.
    if (inBytes < 2) return cursorSetErrorStatus(cursor, eBADDATALEN, kFn);
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->readColString(cursor, colId, text, inBytes, outBytes);
}

KIV_RETCODE cursorReadColumnValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes, KIV_VALUE *out) {
    KIV_ASSERT(isValid(cursor));
    if (out == nullptr) return missing(cursor, "cursorReadColumnIntoValue");
    return cursorReadColumnIntoValue(cursor, colId, maxExtraBytes, out);
}

KIV_RETCODE cursorReadColumnsIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values, uint32_t numCols) {
    static const char kFn[] = "cursorReadColumnsIntoValues";
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, kFn);
    if (numCols == 0) return cursorSetErrorStatus(cursor, eINVARG, kFn);
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->readColsValue(cursor, values, numCols);
}

KIV_RETCODE cursorReadKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, void *keyValue, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(isValid(cursor));
    if (keyValue == nullptr) return missing(cursor, kReadKeyFn);
    KIV_TRY(readCheck(cursor));
    SCH_KEY_INFO_C ki = nullptr;
    const KIV_RETCODE rc = nkey_check(keyId, KIV_TRUE, &ki, cursor->db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kReadKeyFn);
    if (sch_key_table(ki) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORKEY, kReadKeyFn);
    if (!onReadableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kReadKeyFn);
    return cursor->fcns->readKey(cursor, ki, keyValue, bytesIn, bytesOut);
}

KIV_RETCODE cursorReadKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *values, uint32_t numCols) {
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, "cursorReadKeyIntoValue");
    KIV_TRY(readCheck(cursor));
    return cursor->fcns->readKeyValue(cursor, keyId, values, numCols);
}

// ---- changes -------------------------------------------------------------------------------

KIV_RETCODE cursorUpdateRowBuffer(KIV_CURSOR cursor, const void *values, size_t bytesIn) {
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, "cursorUpdateRow");
    return cursorUpdateRow(cursor, values, bytesIn);
}

KIV_RETCODE cursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *value, size_t bytesIn) {
    KIV_ASSERT(isValid(cursor));
    KIV_TRY(writeCheck(cursor));
    return cursor->fcns->updateCol(cursor, colId, value, bytesIn);
}

KIV_RETCODE cursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value) {
    KIV_ASSERT(isValid(cursor));
    if (value == nullptr) return missing(cursor, "cursorUpdateColumnByValue");
    KIV_TRY(writeCheck(cursor));
    return cursor->fcns->updateColByValue(cursor, colId, value);
}

KIV_RETCODE cursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values, uint32_t numColumns) {
    KIV_ASSERT(isValid(cursor));
    if (values == nullptr) return missing(cursor, "cursorUpdateColumnsByValue");
    KIV_TRY(writeCheck(cursor));
    return cursor->fcns->updateColsByValue(cursor, values, numColumns);
}

KIV_RETCODE cursorUpdateColumnByString(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    return cursorSetErrorStatus(cursor, eNOTIMPLEMENTED, "cursorUpdateColumnByString");
}

KIV_RETCODE cursorGetOwnerRowsOfMembers(KIV_CURSOR cursor) {
    KIV_ASSERT(isValid(cursor));
    return cursorSetErrorStatus(cursor, eNOTIMPLEMENTED, "cursorGetOwnerRowsOfMembers");
}

KIV_RETCODE getBeforeFirstSentinel(KIV_CURSOR *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = cursorBeforeFirst();
    return sOKAY;
}

KIV_RETCODE getAfterLastSentinel(KIV_CURSOR *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = cursorAfterLast();
    return sOKAY;
}
