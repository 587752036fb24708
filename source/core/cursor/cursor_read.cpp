// cursor_read.cpp - the row defaults' reads of rows, columns and keys: the
// checks of the cursor's position and of the column or key asked for, then
// the row readers on the current row.
#include "core/cursor/cursor_read.h"

#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_key.h"
#include "core/key/key.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "core/row/row_read.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kRowFn[] = "cursorReadTableRow";
constexpr char kRowValueFn[] = "cursorReadTableRowValue";
constexpr char kColFn[] = "cursorReadColumn";
constexpr char kColValueFn[] = "cursorReadTableColumnIntoValue";
constexpr char kColsValueFn[] = "cursorReadTableColumnsIntoValue";
constexpr char kValidateFn[] = "cursorValidateColValue";
constexpr char kStringFn[] = "cursorReadTableColumnIntoString";
constexpr char kKeyFn[] = "cursorReadTableKey";
constexpr char kKeyValueFn[] = "cursorReadTableKeyIntoValue";

// A cursor on a table, linked to its database (one whose table was
// dropped has none: nothing of it can be read).
bool usable(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    return cursor->db != nullptr && cursor->ti != nullptr;
}

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

// The current row may be read: on a row, or on one whose key changed or
// that was unlinked or relinked since.
bool readableRow(const KIV_CURSOR_S *cursor) {
    return (cursor->status & CURSOR_FLAG_READABLE) != 0 && cursor->curr_row != 0;
}

// The cursor knows a row id: on it, or next to it (a row deleted under the
// cursor included: the row reader answers for it).
bool knownRowId(const KIV_CURSOR_S *cursor) {
    return (cursor->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) != 0 && cursor->curr_row != 0;
}

// A column of the cursor's table by id; the id check raised again with fn
// when reraise is set.
KIV_RETCODE columnOf(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const char *fn, bool reraise, SCH_COL_INFO_C *pci) {
    SCH_COL_INFO_C ci = nullptr;
    const KIV_RETCODE rc = ncol_check(colId, &ci, cursor->db);
    if (rc != sOKAY) return reraise ? cursorSetErrorStatus(cursor, rc, fn) : rc;
    if (sch_col_table(ci) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORCOL, fn);
    *pci = ci;
    return sOKAY;
}

// One entry of the value scratch: the column, the caller's value, the
// limit, and for a large object the cursor's blob position on the row.
// The column's place in the row is resolved when the entry names another
// column than before: a read of row after row with the same list finds it
// once.
KIV_RETCODE fillEntry(KIV_CURSOR cursor, S_KIV_COL_VALUEP *entry, SCH_COL_INFO_C ci, KIV_VALUE *value,
                      size_t maxExtraBytes, const char *fn) {
    if (entry->ci != ci) {
        entry->ci = ci;
        row_column_resolve_direct(entry);
    }
    entry->value = value;
    entry->bi = nullptr;
    entry->maxExtraBytes = maxExtraBytes;
    if (entry->direct != COL_DIRECT_NONE) return sOKAY;
    if (!sch_col_is_lob(ci)) return sOKAY;
    return cursorGetBlobInfo(cursor, ci, fn, &entry->bi);
}

// The column the scratch entry resolved last, when it is still the one id
// names for the cursor's table: a schema reload clears the scratch, and a
// dropped column loses its name. NULL: look the id up.
SCH_COL_INFO_C resolvedBefore(const KIV_CURSOR_S *cursor, const S_KIV_COL_VALUEP &entry, KIV_COLUMN_ID id) {
    SCH_COL_INFO_C ci = entry.ci;
    if (ci == nullptr || sch_col_constant(ci) != id || sch_col_table(ci) != cursor->ti) return nullptr;
    return sch_col_name(ci) != nullptr ? ci : nullptr;
}

// read_data on the current row with the value scratch's first count
// entries.
KIV_RETCODE readValues(KIV_CURSOR cursor, uint32_t count) {
    const COLS_READ_CTX ctx{count, cursor->cvp, cursor->rowtag, errOf(cursor)};
    return read_data(cursor->ti, cursor->curr_row, read_cols_into_value, &ctx, errOf(cursor), cursor->db);
}

// A character large object of the current row as text: its stored UTF-8,
// whole characters up to the room less the terminator. *bytesOut counts
// the terminator, as the text of the other columns does.
KIV_RETCODE clobIntoString(KIV_CURSOR cursor, SCH_COL_INFO_C ci, char *buffer, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(blobIsCharType(ci) && bytesIn > 0);
    if (bytesOut != nullptr) *bytesOut = 0;
    size_t bytes = 0, chars = 0;
    KIV_RETCODE rc = validateSeekAndRead(cursor, ci, 0, buffer, bytesIn - 1, &bytes, &chars);
    // sNOTFOUND: an empty object, nothing to read.
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    KIV_ASSERT(bytes < bytesIn);
    buffer[bytes] = '\0';
    if (bytesOut != nullptr) *bytesOut = bytes + 1;
    uint64_t size = 0;
    KIV_TRY(getBlobSize(cursor, ci, &size));
    KIV_ASSERT(chars <= size);
    return chars < size ? cursorSetErrorStatus(cursor, sTRUNCATE, kStringFn) : sOKAY;
}

// A key walk whose rows are read reads them ahead once it misses the cache.
void noteRowRead(KIV_CURSOR cursor) {
    if (cursor->type == CURSOR_TYPE_KEY_SCAN) kiv::keycursor::context(cursor)->kc.rows_read = KIV_TRUE;
}

} // namespace

KIV_RETCODE cursorReadTableRow(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kRowFn);
    if (!readableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kRowFn);
    if (buffer == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kRowFn);
    KIV_DB db = cursor->db;
    noteRowRead(cursor);
    // A key walk that reads its rows loads the next ones ahead from now on.
    if (cursor->type == CURSOR_TYPE_KEY_SCAN) {
        KEY_CURR *kc = &kiv::keycursor::context(cursor)->kc;
        if (kc->rows_ahead == KIV_FALSE) key_note_row_reads(kc, db->config.bytes_per_utf8_char);
    }
    if (bytesIn == 0) bytesIn = sch_tbl_byte_len_ex(cursor->ti, db->config.bytes_per_utf8_char);
    return dbReadRowIntoBuffer(db, cursor->ti, cursor->curr_row, buffer, bytesIn, bytesOut, errOf(cursor));
}

KIV_RETCODE cursorReadTableRowValue(KIV_CURSOR cursor, KIV_COLUMN_VALUE *colValues, uint32_t numValues) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kRowValueFn);
    if (!readableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kRowValueFn);
    SCH_TBL_INFO_C ti = cursor->ti;
    if (numValues != sch_tbl_num_cols(ti)) return cursorSetErrorStatus(cursor, eCOLCOUNTMISMATCH, kRowValueFn);
    if (numValues == 0) return sOKAY;
    if (colValues == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kRowValueFn);
    noteRowRead(cursor);
    KIV_TRY(cursorFitColValues(cursor, numValues, kRowValueFn));
    KIV_ASSERT(cursor->cvp != nullptr);
    uint32_t i = 0;
    for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD), ++i) {
        KIV_ASSERT(i < numValues);
        // The caller's array comes back labelled; a large object takes no
        // bytes here (its content is read by column).
        colValues[i].columnId = sch_col_constant(ci);
        const size_t limit = sch_col_is_lob(ci) ? 0 : SIZE_MAX;
        KIV_TRY(fillEntry(cursor, &cursor->cvp[i], ci, &colValues[i].value, limit, kRowValueFn));
    }
    KIV_ASSERT(i == numValues);
    return readValues(cursor, numValues);
}

KIV_RETCODE cursorReadTableColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *buffer, size_t bytesIn,
                                  size_t *bytesOut) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kColFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(columnOf(cursor, colId, kColFn, true, &ci));
    if (!readableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kColFn);
    KIV_TRY(dbValidateTableRead(cursor->db, cursor->ti, errOf(cursor)));
    if (buffer == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kColFn);
    if (bytesIn == 0) bytesIn = sch_col_byte_len(ci);
    return dbReadColumnIntoBuffer(cursor->db, ci, cursor->curr_row, buffer, bytesIn, bytesOut, errOf(cursor));
}

KIV_RETCODE cursorReadTableColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                           KIV_VALUE *value) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kColValueFn);
    if (!knownRowId(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kColValueFn);
    if (value == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kColValueFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(columnOf(cursor, colId, kColValueFn, true, &ci));
    KIV_ASSERT(cursor->cvp != nullptr);
    KIV_TRY(fillEntry(cursor, &cursor->cvp[0], ci, value, maxExtraBytes, kColValueFn));
    return readValues(cursor, 1);
}

KIV_RETCODE cursorValidateColValueEx(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *colValues, S_KIV_COL_VALUEP *cvp,
                                     uint32_t numCols) {
    KIV_ASSERT(usable(cursor));
    if (numCols > sch_tbl_num_cols(cursor->ti)) return cursorSetErrorStatus(cursor, eCOLCOUNTMISMATCH, kValidateFn);
    if (numCols != 0 && (colValues == nullptr || cvp == nullptr))
        return cursorSetErrorStatus(cursor, eINVNULLARG, kValidateFn);
    for (uint32_t i = 0; i < numCols; ++i) {
        SCH_COL_INFO_C ci = resolvedBefore(cursor, cvp[i], colValues[i].columnId);
        if (ci == nullptr) KIV_TRY(columnOf(cursor, colValues[i].columnId, kValidateFn, false, &ci));
        KIV_TRY(fillEntry(cursor, &cvp[i], ci, &colValues[i].value, colValues[i].maxExtrabytes, kValidateFn));
    }
    return sOKAY;
}

KIV_RETCODE cursorReadTableColumnsIntoValue(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *colValues, uint32_t numCols) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kColsValueFn);
    if (!knownRowId(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kColsValueFn);
    if (numCols <= sch_tbl_num_cols(cursor->ti)) KIV_TRY(cursorFitColValues(cursor, numCols, kColsValueFn));
    KIV_TRY(cursorValidateColValueEx(cursor, colValues, cursor->cvp, numCols));
    noteRowRead(cursor);
    return readValues(cursor, numCols);
}

KIV_RETCODE cursorReadTableColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *buffer, size_t bytesIn,
                                            size_t *bytesOut) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kStringFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(columnOf(cursor, colId, kStringFn, false, &ci));
    if (!readableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kStringFn);
    if (buffer == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kStringFn);
    KIV_DB db = cursor->db;
    if (bytesIn == 0) bytesIn = sch_col_byte_len(ci);
    if (sch_col_is_lob(ci) && blobIsCharType(ci)) {
        KIV_TRY(dbValidateTableRead(db, cursor->ti, errOf(cursor)));
        return clobIntoString(cursor, ci, buffer, bytesIn, bytesOut);
    }
    const ROW_READ_CTX ctx{
        cursor->ti, ci, buffer, bytesIn, bytesOut, db->config.time_zone, db->config.bytes_per_utf8_char};
    return read_data(cursor->ti, cursor->curr_row, read_col_into_string, &ctx, errOf(cursor), db);
}

KIV_RETCODE cursorReadTableKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn, size_t *bytesOut) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kKeyFn);
    if (ki == nullptr || sch_key_table(ki) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORKEY, kKeyFn);
    if (!readableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kKeyFn);
    KIV_DB db = cursor->db;
    const uint32_t mult = db->config.bytes_per_utf8_char;
    if (bytesIn == 0) bytesIn = sch_key_byte_len_with_mult(ki, mult);
    const KEY_READ_CTX ctx{ki, buffer, bytesIn, bytesOut, db->config.time_zone, mult};
    return read_data(cursor->ti, cursor->curr_row, read_key_into_structure, &ctx, errOf(cursor), db);
}

KIV_RETCODE cursorReadTableKeyIntoValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *colValues,
                                        uint32_t num) {
    if (!usable(cursor)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kKeyValueFn);
    SCH_KEY_INFO_C ki = nullptr;
    const KIV_RETCODE rc = nkey_check(keyId, KIV_TRUE, &ki, cursor->db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kKeyValueFn);
    if (sch_key_table(ki) != cursor->ti) return cursorSetErrorStatus(cursor, eINVCURSORKEY, kKeyValueFn);
    if (!readableRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kKeyValueFn);
    noteRowRead(cursor);
    const KEY_VALUES_CTX ctx{ki, colValues, num, cursor->rowtag};
    return read_data(cursor->ti, cursor->curr_row, read_key_into_col_values, &ctx, errOf(cursor), cursor->db);
}
