// db_insert.cpp - the public inserts' own steps: the table named by its
// public id, the arguments that the cursor floor's inserts leave to their
// callers, then the insert itself (cursor/cursor_insert.h).
#include "core/cursor/cursor_insert.h"
#include "core/db/db.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "core/trans/trans.h"

KIV_RETCODE dbInsertTableRow(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, const void *values, size_t bytesIn,
                             KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && db->open);
    SCH_TBL_INFO_C ti = nullptr;
    KIV_TRY(ntable_check(tableId, &ti, db));
    // Without a struct the row takes every column's default.
    if (values == nullptr) return dbInsertRowByValue(db, ti, nullptr, 0, rowId, KIV_FALSE, pCursor);
    return dbInsertRow(db, ti, values, bytesIn, rowId, nullptr, pCursor);
}

KIV_RETCODE dbInsertTableRowByValue(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, const KIV_COLUMN_VALUE *values,
                                    uint32_t numCols, KIV_BOOL_T canGrow, KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && db->open);
    SCH_TBL_INFO_C ti = nullptr;
    KIV_TRY(ntable_check(tableId, &ti, db));
    return dbInsertRowByValue(db, ti, values, numCols, rowId, canGrow, pCursor);
}

KIV_RETCODE dbInsertTableRows(KIV_DB db, KIV_TABLE_ID tableId, const void *values, size_t bytesIn, uint32_t num,
                              KIV_CURSOR *pStatusCursor, KIV_CURSOR *pRowsCursor) {
    KIV_ASSERT(db != nullptr && db->open);
    SCH_TBL_INFO_C ti = nullptr;
    KIV_TRY(ntable_check(tableId, &ti, db));
    if (values == nullptr && sch_tbl_num_cols(ti) > 0) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbInsertRows");
    const uint32_t mult = db->config.bytes_per_utf8_char;
    KIV_ASSERT(mult >= 1 && mult <= 4);
    // num row structs, one after the other; 64-bit arithmetic cannot
    // overflow on a 32-bit count of 32-bit lengths.
    const uint64_t need = static_cast<uint64_t>(sch_tbl_byte_len_ex(ti, mult)) * num;
    if (bytesIn != 0 && bytesIn < need) return KIV_RAISE(db->head.hErr, eBADDATALEN, "cursorInsertRow");
    KIV_TRY(dbValidateTableWrite(db, ti, db->head.hErr));
    return dbInsertRows(db, ti, values, bytesIn, num, nullptr, pStatusCursor, pRowsCursor);
}
