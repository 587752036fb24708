// cursor_update.cpp - updating and deleting the current row of a cursor
// (cursor_update.h): the checks every change makes of the cursor, the row
// engine's update or deletion in the row's union member, and the telling of
// the other open cursors afterwards.
//
// The telling walks the handle's currencies of the keys involved; they are
// made before the change, so that the walk after a change that succeeded
// allocates nothing and cannot fail half-way.
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/cursor_update.h"
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/row/row_engine.h"
#include "core/trans/trans.h"
#include "base/types/value.h"
#include "core/values/values.h"

namespace {

constexpr char kValidateFn[] = "validateUpdateTableColumn";
constexpr char kColumnFn[] = "cusrsorUpdateTableColumn";
constexpr char kByValueFn[] = "updateColumnByValue";
constexpr char kColumnsFn[] = "cursorUpdateTableColumnsByValue";
constexpr char kColumnsRowFn[] = "update_columns_from_column_values";
constexpr char kColumnsUpdateFn[] = "update_column_from_column_values";
constexpr char kRowFn[] = "cursorUpdateTableRow";
constexpr char kDeleteCheckFn[] = "cursorDelete";
constexpr char kDeleteFn[] = "cursorDeleteRow";
constexpr char kUnlinkDeleteFn[] = "cursorDisconnectAndDeleteRow";
constexpr char kCircularFn[] = "cursorDisconnectAnDeleteRow";

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

// eTYPEMISMATCH for a value column ci cannot take, naming the column.
KIV_RETCODE mistyped(const KIV_CURSOR_S *cursor, SCH_COL_INFO_C ci, const char *fn) {
    return KIV_RAISE_DETAIL(errOf(cursor), eTYPEMISMATCH, fn, "column %s", sch_col_name(ci));
}

// A current row the cursor may change.
bool changeable(const KIV_CURSOR_S *cursor) {
    return (cursor->status & CURSOR_FLAG_WRITABLE) != 0 && cursor->curr_row != 0;
}

bool ofTable(SCH_COL_INFO_C ci, SCH_TBL_INFO_C ti) {
    return sch_col_table(ci) == ti || sch_col_tbl_ndx(ci) == sch_tbl_index(ti);
}

// The currency the row engine is to use for the cursor's own key: a key
// cursor's (none for any other kind).
KEY_CURR *ownCurrency(KIV_CURSOR cursor) {
    if (cursor->type != CURSOR_TYPE_KEY_SCAN) return nullptr;
    SCH_KEY_INFO_C ki = nullptr;
    return cursorScanCurr(cursor, &ki);
}

// The union member and slot of the current row.
KIV_RETCODE currentRow(KIV_CURSOR cursor, const char *info, DB_INSTANCE **pdbi, KIV_SLOT *pslot) {
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    if (slot == 0 || uno >= cursor->db->no_of_unions) return cursorSetErrorStatus(cursor, eINVROWIDVAL, info);
    *pdbi = &cursor->db->db_inst[uno];
    *pslot = slot;
    return sOKAY;
}

// Whether a value can stand for column ci: NULL, no value (the row engine
// decides) or a present value of the column's type. Character data of any
// kind fits a character column and binary data a binary one; any other
// type would have its payload read as something it is not.
bool valueFits(SCH_COL_INFO_C ci, const KIV_VALUE &value) {
    if (value.status != vsOKAY) return true;
    const KIV_TYPE colType = sch_col_data_type(ci);
    if (value.type == colType) return true;
    const uint32_t cls = kiv::typeClass(colType);
    return (cls == kiv::kClassChar || cls == kiv::kClassBinary) && kiv::typeClass(value.type) == cls;
}

// The handle's currency of ki, made now if it is missing: the adjustment
// after the change reads it.
KIV_RETCODE prepareCurrency(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, const char *info) {
    KIV_DB db = cursor->db;
    KEY_CURR *kc = nullptr;
    const KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &kc);
    return rc == sOKAY ? sOKAY : cursorSetErrorStatus(cursor, rc, info);
}

KIV_RETCODE prepareTableCurrencies(KIV_CURSOR cursor, SCH_TBL_INFO_C ti, const char *info) {
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(ti, ki, KIV_FORWARD))
        KIV_TRY(prepareCurrency(cursor, ki, info));
    return sOKAY;
}

// After a row update: the key cursors of every key of the table.
KIV_RETCODE tellTableKeys(KIV_CURSOR cursor, SCH_TBL_INFO_C ti) {
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(ti, ki, KIV_FORWARD))
        KIV_TRY(adjustCursorsForKey(cursor->db, cursor, ki));
    KIV_CHECK(dbCheckCursors(cursor->db));
    return sOKAY;
}

// A row value made from the current row with the given values in place of
// theirs (in the calling thread's tag; the caller destroys it).
KIV_RETCODE rowWithValues(KIV_CURSOR cursor, DB_INSTANCE *dbi, KIV_SLOT slot, const KIV_COLUMN_VALUE *values,
                          uint32_t count, KIV_ROW_VALUE *prv) {
    KIV_ROW_VALUE rv = nullptr;
    KIV_RETCODE rc = rv_create(&rv, cursor->ti, PSP_TAG_THREAD);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kColumnsRowFn);
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    rc = dio_get_row(cursor->ti, slot, PGHOLD_R, &row, h.out(), &st, errOf(cursor), dbi);
    if (rc == sOKAY && ((st & KIV_DB_OBJ_CONTENT) == 0 || (st & KIV_DB_OBJ_DELETED) != 0 || row == nullptr))
        rc = eDELETED;
    if (rc == sOKAY) rc = rv_update(rv, row, values, count);
    if (rc != sOKAY) {
        rv_destroy(rv);
        return cursorSetErrorStatus(cursor, rc, kColumnsRowFn);
    }
    *prv = rv;
    return sOKAY;
}

// A column's value read from the caller's buffer (in the calling thread's
// tag; freed with the column's free function).
KIV_RETCODE valueFromBuffer(KIV_CURSOR cursor, SCH_COL_INFO_C ci, const void *buffer, size_t bytesIn, size_t colLen,
                            KIV_VALUE *value) {
    *value = KIV_VALUE{};
    value->type = sch_col_data_type(ci);
    if (buffer == nullptr) {
        value->status = vsNULL;
        value->len = bytesIn;
        return sOKAY;
    }
    if (sch_col_is_lob(ci) == KIV_TRUE && bytesIn == 0) {
        // An empty large object, which is not NULL.
        value->status = vsOKAY;
        return sOKAY;
    }
    // A large object is the bytes given; any other column is laid out in
    // its own length.
    const size_t size = sch_col_is_lob(ci) == KIV_TRUE ? bytesIn : colLen;
    KIV_RETCODE rc = sch_col_copy_from_buff_fcn(ci, value, buffer, size, nullptr, PSP_TAG_THREAD);
    if (rc == sOKAY) return sOKAY;
    // A value cut to the room is no value of the column.
    sch_col_free_fcn(ci, value, PSP_TAG_THREAD);
    *value = KIV_VALUE{};
    if (rc > 0) rc = eBADDATALEN;
    return cursorSetErrorStatus(cursor, rc, nullptr);
}

// What a deletion of the cursor's row checks first: a changeable row of a
// stored table that the handle may write. Rows of a virtual table are the
// application's: no row engine deletes them.
KIV_RETCODE checkDeletable(KIV_CURSOR cursor, const char *fn) {
    if (cursor->type == CURSOR_TYPE_STATUS) return cursorSetErrorStatus(cursor, eREADONLYCURSOR, fn);
    if (cursor->db == nullptr || cursor->ti == nullptr || sch_tbl_type(cursor->ti) == KIV_TABLE_VIRTUAL)
        return cursorSetErrorStatus(cursor, eINVCURSOROP, fn);
    if (!changeable(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, fn);
    return dbValidateTableWrite(cursor->db, cursor->ti, errOf(cursor));
}

} // namespace

KIV_RETCODE validateUpdateTableColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, SCH_COL_INFO_C *pCi) {
    KIV_ASSERT(cursor != nullptr && pCi != nullptr);
    if (cursor->db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSORCOL, kValidateFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_RETCODE rc = ncol_check(colId, &ci, cursor->db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kValidateFn);
    if (!ofTable(ci, cursor->ti)) return cursorSetErrorStatus(cursor, eINVCURSORCOL, kValidateFn);
    // The row id is the row's place: no update moves it.
    if (sch_col_data_type(ci) == KIV_ROWID) {
        SCH_KEY_INFO_C pk = sch_tbl_primary_key(cursor->ti);
        if (pk != nullptr && sch_key_contains_col(pk, ci) == KIV_TRUE)
            return cursorSetErrorStatus(cursor, eSQL_UPDROWIDPK, kValidateFn);
    }
    if (!changeable(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kValidateFn);
    rc = validateTriggers(cursor->db, cursor->ti);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kValidateFn);
    *pCi = ci;
    return sOKAY;
}

KIV_RETCODE updateColumnByValue(KIV_CURSOR cursor, SCH_COL_INFO_C ci, const KIV_VALUE *value) {
    KIV_ASSERT(cursor != nullptr && cursor->db != nullptr && ci != nullptr && changeable(cursor));
    if (value != nullptr && !valueFits(ci, *value)) return mistyped(cursor, ci, kByValueFn);
    DB_INSTANCE *dbi = nullptr;
    KIV_SLOT slot = 0;
    KIV_TRY(currentRow(cursor, kByValueFn, &dbi, &slot));
    for (SCH_KEY_INFO_C ki = sch_iterate_col_keys(ci, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_col_keys(ci, ki, KIV_FORWARD))
        KIV_TRY(prepareCurrency(cursor, ki, kByValueFn));
    KIV_DB db = cursor->db;
    KIV_BOOL_T changed = KIV_FALSE;
    KIV_TRY(dbiUpdateColumn(dbi, cursor, ci, slot, value, &changed, ownCurrency(cursor), db->btKeyInfo, db->btJoinInfo,
                            db->btBlobInfo, errOf(cursor)));
    // An unchanged value moved no entry: nobody is told.
    if (changed == KIV_FALSE) return sOKAY;
    for (SCH_KEY_INFO_C ki = sch_iterate_col_keys(ci, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_col_keys(ci, ki, KIV_FORWARD))
        KIV_TRY(adjustCursorsForKey(db, cursor, ki));
    KIV_CHECK(dbCheckCursors(db));
    return sOKAY;
}

KIV_RETCODE cursorUpdateTableColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *buffer, size_t bytesIn) {
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(validateUpdateTableColumn(cursor, colId, &ci));
    // The column's length in the caller's layout (bytes per UTF-8 character
    // of the handle).
    uint32_t colLen = 0;
    (void)sch_col_offset_ex(ci, 0, cursor->db->config.bytes_per_utf8_char, &colLen); // only the length is wanted
    if (bytesIn != 0 && bytesIn < colLen && sch_col_is_lob(ci) != KIV_TRUE)
        return cursorSetErrorStatus(cursor, eBADDATALEN, kColumnFn);
    KIV_VALUE value{};
    KIV_TRY(valueFromBuffer(cursor, ci, buffer, bytesIn, colLen, &value));
    const KIV_RETCODE rc = updateColumnByValue(cursor, ci, &value);
    sch_col_free_fcn(ci, &value, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE cursorUpdateTableColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value) {
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(validateUpdateTableColumn(cursor, colId, &ci));
    if (value == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kValidateFn);
    return updateColumnByValue(cursor, ci, value);
}

KIV_RETCODE cursorUpdateTableColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values, uint32_t count) {
    KIV_ASSERT(cursor != nullptr);
    if (cursor->db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kColumnsFn);
    if (!changeable(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kColumnsFn);
    SCH_TBL_INFO_C ti = cursor->ti;
    if (count > sch_tbl_num_cols(ti)) return cursorSetErrorStatus(cursor, eBADDATALEN, kColumnsFn);
    if (values == nullptr && count != 0) return cursorSetErrorStatus(cursor, eINVNULLARG, kColumnsFn);
    for (uint32_t i = 0; i < count; ++i) {
        // A column id the table does not have is passed over by the row
        // value (looked up without raising: it is no failure).
        SCH_COL_INFO_C ci = sch_find_col_by_constant(cursor->db->sch, values[i].columnId);
        if (ci == nullptr || !ofTable(ci, ti)) continue;
        if (!valueFits(ci, values[i].value)) return mistyped(cursor, ci, kColumnsFn);
    }
    KIV_RETCODE rc = validateTriggers(cursor->db, ti);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kColumnsFn);
    DB_INSTANCE *dbi = nullptr;
    KIV_SLOT slot = 0;
    KIV_TRY(currentRow(cursor, kColumnsUpdateFn, &dbi, &slot));
    KIV_TRY(prepareTableCurrencies(cursor, ti, kColumnsUpdateFn));
    KIV_ROW_VALUE rv = nullptr;
    rc = rowWithValues(cursor, dbi, slot, values, count, &rv);
    if (rc == sOKAY) {
        KIV_DB db = cursor->db;
        rc = update_row(cursor, ti, slot, rv, ownCurrency(cursor), db->btKeyInfo, db->btJoinInfo, db->btBlobInfo,
                        nullptr, errOf(cursor), dbi);
        rv_destroy(rv);
    }
    // The row value's and the row engine's failures are told as the
    // update's.
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kColumnsUpdateFn);
    return tellTableKeys(cursor, ti);
}

KIV_RETCODE cursorUpdateTableRow(KIV_CURSOR cursor, const void *row, size_t bytesIn) {
    KIV_ASSERT(cursor != nullptr);
    if (cursor->db == nullptr || cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kRowFn);
    if (!changeable(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kRowFn);
    KIV_DB db = cursor->db;
    SCH_TBL_INFO_C ti = cursor->ti;
    if (bytesIn != 0 && bytesIn < sch_tbl_byte_len_ex(ti, db->config.bytes_per_utf8_char))
        return cursorSetErrorStatus(cursor, eBADDATALEN, kRowFn);
    KIV_RETCODE rc = validateTriggers(db, ti);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kRowFn);
    DB_INSTANCE *dbi = nullptr;
    KIV_SLOT slot = 0;
    KIV_TRY(currentRow(cursor, kRowFn, &dbi, &slot));
    KIV_TRY(prepareTableCurrencies(cursor, ti, kRowFn));
    KIV_TRY(cursorUpdateRowFromBuff(cursor, ti, slot, row, ownCurrency(cursor), db->btKeyInfo, db->btJoinInfo,
                                    db->btBlobInfo, errOf(cursor), dbi));
    return tellTableKeys(cursor, ti);
}

KIV_RETCODE cursorDeleteRow(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    KIV_TRY(checkDeletable(cursor, kDeleteCheckFn));
    KIV_DB db = cursor->db;
    SCH_TBL_INFO_C ti = cursor->ti;
    KIV_TRY(validateTriggers(db, ti));
    DB_INSTANCE *dbi = nullptr;
    KIV_SLOT slot = 0;
    KIV_TRY(currentRow(cursor, kDeleteFn, &dbi, &slot));
    KIV_TRY(prepareTableCurrencies(cursor, ti, kDeleteFn));
    const KIV_ROWID_T rowId = cursor->curr_row;
    const KIV_RETCODE rc =
        delete_row(cursor, ti, slot, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo, KIV_FALSE, errOf(cursor), dbi);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kDeleteFn);
    KIV_TRY(adjustCursorsForDelete(db, ti, rowId, cursor));
    // The deleting cursor leaves the row whatever it stood on it as: a key
    // cursor whose key changed since is not exactly on the row, and the
    // telling would leave it there.
    if (cursor->curr_row == rowId && (cursor->status & CURSOR_FLAG_WRITABLE) != 0)
        cursor->status = CURSOR_STATUS_DELETED;
    KIV_ASSERT(cursor->status == CURSOR_STATUS_DELETED || cursor->status == CURSOR_STATUS_ROW_GONE);
    KIV_CHECK(dbCheckCursors(db));
    return sOKAY;
}

KIV_RETCODE cursorUnlinkAndDeleteRow(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    KIV_TRY(checkDeletable(cursor, kUnlinkDeleteFn));
    KIV_DB db = cursor->db;
    SCH_TBL_INFO_C ti = cursor->ti;
    if (sch_tbl_circular(ti) == KIV_TRUE) return cursorSetErrorStatus(cursor, eCIRTABDELETE, kCircularFn);
    KIV_TRY(prepareTableCurrencies(cursor, ti, kUnlinkDeleteFn));
    const KIV_ROWID_T rowId = cursor->curr_row;
    KIV_TRY(dbDisconnectAndDelete(db, cursor, ti, rowId, errOf(cursor)));
    KIV_TRY(adjustCursorsForDelete(db, ti, rowId, cursor));
    // As after a deletion: the deleting cursor leaves the row whatever it
    // stood on it as.
    if (cursor->curr_row == rowId && (cursor->status & CURSOR_FLAG_WRITABLE) != 0)
        cursor->status = CURSOR_STATUS_DELETED;
    KIV_ASSERT(cursor->status == CURSOR_STATUS_DELETED || cursor->status == CURSOR_STATUS_ROW_GONE);
    KIV_CHECK(dbCheckCursors(db));
    return sOKAY;
}
