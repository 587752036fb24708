// cursor_blob_write.cpp - writing into and resizing the blob of a
// large-object column of a cursor's current row (cursor_update.h), through
// the cursor's own blob position on the blob floor. After a change the
// other cursors' positions on the column start afresh.
#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/cursor_update.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/trans/trans.h"

namespace {

constexpr char kCheckFn[] = "cursorUpdateBlob";
constexpr char kUpdateFn[] = "updateBlob";
constexpr char kClobFn[] = "cursorUpdateClob";
constexpr char kSizeFn[] = "setBlobSize";

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

// The cursor's position on ci's blob of the current row: found or made (in
// the handle's tag, where positions live) and bound to the row.
KIV_RETCODE boundPosition(KIV_CURSOR cursor, SCH_COL_INFO_C ci, const char *info, BLOB_INFO **pbi) {
    KIV_ASSERT(cursor->db != nullptr && cursor->curr_row != 0);
    KIV_DB db = cursor->db;
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    if (slot == 0 || uno >= db->no_of_unions) return cursorSetErrorStatus(cursor, eINVROWIDVAL, info);
    DB_INSTANCE *dbi = &db->db_inst[uno];
    BLOB_INFO *bi = nullptr;
    KIV_RETCODE rc = blobGetInfo(db->btBlobInfo, cursor, ci, dbi, db->head.mtag, &bi);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    KIV_ASSERT(bi->cursor == cursor && bi->ci == ci);
    rc = validateBlobInfo(bi, slot, errOf(cursor), dbi);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    KIV_ASSERT(bi->dbi == dbi && bi->slot == slot && bi->pos <= bi->size);
    *pbi = bi;
    return sOKAY;
}

// The blob's new size on the bound position. A NULL blob given size 0 is
// made an empty one: afterwards the column holds a value whatever the size.
KIV_RETCODE resize(BLOB_INFO *bi, uint64_t size, KIV_ERR hErr) {
    if (size == 0 && bi->hasValue == 0) {
        KIV_ASSERT(bi->size == 0);
        KIV_TRY(blobseek(0, B_START, bi, hErr));
        // Writing nothing marks the column an empty value.
        return blobwrite(bi, hErr, nullptr, 0);
    }
    return dbiSetBlobSize(bi, size, hErr);
}

// The checks of a blob change, a status cursor refused with fcnName and
// the others with info.
KIV_RETCODE checkLob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const char *fcnName, const char *info,
                     SCH_COL_INFO_C *cip) {
    KIV_ASSERT(cursor != nullptr && cip != nullptr);
    if (cursor->type == CURSOR_TYPE_STATUS) return cursorSetErrorStatus(cursor, eREADONLYCURSOR, fcnName);
    KIV_DB db = cursor->db;
    if (db == nullptr) return cursorSetErrorStatus(cursor, eINVCURSORCOL, info);
    SCH_COL_INFO_C ci = nullptr;
    KIV_RETCODE rc = ncol_check(colId, &ci, db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    SCH_TBL_INFO_C ti = cursor->ti;
    if (ti == nullptr || (sch_col_table(ci) != ti && sch_col_tbl_ndx(ci) != sch_tbl_index(ti)))
        return cursorSetErrorStatus(cursor, eINVCURSORCOL, info);
    if (sch_col_is_lob(ci) != KIV_TRUE) return cursorSetErrorStatus(cursor, eNOTBLOB, info);
    // The cursor must be on the row: one standing next to it does not write
    // its blobs.
    if ((cursor->status & CURSOR_FLAG_WRITABLE) == 0 || cursor->curr_row == 0)
        return cursorSetErrorStatus(cursor, eNOCURRENTROW, info);
    KIV_TRY(dbValidateTableWrite(db, ti, errOf(cursor)));
    *cip = ci;
    return sOKAY;
}

} // namespace

KIV_RETCODE checkUpdateLob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const char *fcnName, SCH_COL_INFO_C *cip) {
    return checkLob(cursor, colId, fcnName, kCheckFn, cip);
}

KIV_RETCODE updateBlob(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t offset, const void *value, size_t bytesIn) {
    KIV_ASSERT(cursor != nullptr && ci != nullptr && sch_col_is_lob(ci) == KIV_TRUE);
    KIV_ASSERT(value != nullptr || bytesIn == 0);
    BLOB_INFO *bi = nullptr;
    KIV_TRY(boundPosition(cursor, ci, kUpdateFn, &bi));
    KIV_ERR hErr = errOf(cursor);
    if (offset > bi->size) {
        // Past the end: the blob grows with zeros up to the offset, where
        // the growth leaves the position.
        KIV_TRY(setBlobSize(cursor, ci, offset));
        KIV_ASSERT(bi->pos == offset && bi->size == offset);
    } else {
        const KIV_RETCODE rc = blobseek(static_cast<int64_t>(offset), B_START, bi, hErr);
        if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kUpdateFn);
    }
    KIV_TRY(blobwrite(bi, hErr, value, bytesIn));
    bi->hasValue = 1;
    KIV_TRY(resetCursorsBlob(cursor->db, ci, cursor, bi->dbi));
    KIV_CHECK(dbCheckCursors(cursor->db));
    return sOKAY;
}

KIV_RETCODE cursorUpdateBlob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, const void *value,
                             size_t bytesIn) {
    if (value == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kCheckFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(checkUpdateLob(cursor, colId, kCheckFn, &ci));
    return updateBlob(cursor, ci, offset, value, bytesIn);
}

KIV_RETCODE cursorUpdateClob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, const char *chars,
                             size_t charsIn) {
    if (chars == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kClobFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(checkUpdateLob(cursor, colId, kClobFn, &ci));
    return updateBlob(cursor, ci, offset, chars, charsIn);
}

KIV_RETCODE setBlobSize(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t size) {
    KIV_ASSERT(cursor != nullptr && ci != nullptr && sch_col_is_lob(ci) == KIV_TRUE);
    BLOB_INFO *bi = nullptr;
    KIV_TRY(boundPosition(cursor, ci, kSizeFn, &bi));
    KIV_TRY(resize(bi, size, errOf(cursor)));
    KIV_ASSERT(bi->size == size && bi->hasValue != 0);
    KIV_TRY(resetCursorsBlob(cursor->db, ci, cursor, bi->dbi));
    KIV_CHECK(dbCheckCursors(cursor->db));
    return sOKAY;
}

KIV_RETCODE cursorSetLobSize(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t size, const char *info) {
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(checkLob(cursor, colId, info, info, &ci));
    return setBlobSize(cursor, ci, size);
}
