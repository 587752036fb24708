// cursor_blob_read.cpp - large objects of a cursor's current row read and
// sized through the cursor's blob position of the column: the position is
// found (or made) in the handle's btBlobInfo and bound to the current row
// before every use, so a row change or another cursor's write since the
// last read is seen.
#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_read.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/trans/trans.h"

namespace {

constexpr char kSeekReadFn[] = "validateSeekAndRead";
constexpr char kClobFn[] = "cursorReadClob";
constexpr char kBadSizeFn[] = "cursorReadBlob";
constexpr char kClobSizeFn[] = "cursorGetClobSize";
constexpr char kBlobSizeFn[] = "cursorGetBlobSize";

// The large-object column colId of the cursor's current row, with the
// checks of the read calls (each refusal raised with fn), the read lock
// last.
KIV_RETCODE lobColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const char *fn, SCH_COL_INFO_C *pci) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    KIV_DB db = cursor->db;
    if (db == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, fn);
    SCH_COL_INFO_C ci = nullptr;
    const KIV_RETCODE rc = ncol_check(colId, &ci, db);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, fn);
    if (cursor->ti == nullptr || sch_col_table(ci) != cursor->ti)
        return cursorSetErrorStatus(cursor, eINVCURSORCOL, fn);
    if (!sch_col_is_lob(ci)) return cursorSetErrorStatus(cursor, eNOTBLOB, fn);
    // On the row: a cursor next to a row or between rows names one it does
    // not stand on.
    if ((cursor->status & CURSOR_FLAG_READABLE) == 0 || cursor->curr_row == 0)
        return cursorSetErrorStatus(cursor, eNOCURRENTROW, fn);
    KIV_TRY(dbValidateTableRead(db, cursor->ti, db->head.hErr));
    *pci = ci;
    return sOKAY;
}

} // namespace

KIV_RETCODE cursorGetBlobInfo(KIV_CURSOR cursor, SCH_COL_INFO_C ci, const char *fn, BLOB_INFO **pbi) {
    KIV_ASSERT(cursor != nullptr && cursor->db != nullptr && ci != nullptr && pbi != nullptr);
    KIV_ASSERT(sch_col_is_lob(ci) && cursor->curr_row != 0);
    KIV_DB db = cursor->db;
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    if (uno >= db->no_of_unions) return cursorSetErrorStatus(cursor, eINVROWIDVAL, fn);
    DB_INSTANCE *dbi = &db->db_inst[uno];
    BLOB_INFO *bi = nullptr;
    const KIV_RETCODE rc = blobGetInfo(db->btBlobInfo, cursor, ci, dbi, db->head.mtag, &bi);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, fn);
    KIV_TRY(validateBlobInfo(bi, slot, db->head.hErr, dbi));
    *pbi = bi;
    return sOKAY;
}

KIV_RETCODE validateSeekAndRead(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t offset, void *buffer, size_t size,
                                size_t *bytesRead, size_t *itemsRead) {
    size_t bytes = 0, items = 0;
    if (bytesRead != nullptr) *bytesRead = 0;
    if (itemsRead != nullptr) *itemsRead = 0;
    BLOB_INFO *bi = nullptr;
    KIV_TRY(cursorGetBlobInfo(cursor, ci, kSeekReadFn, &bi));
    if (!bi->hasValue) return cursorSetErrorStatus(cursor, sNULLVAL, nullptr);
    KIV_ERR hErr = cursor->db->head.hErr;
    // The offset counts units from the start, whatever its size.
    KIV_TRY(blobseek(static_cast<int64_t>(offset), B_START, bi, hErr));
    const KIV_RETCODE rc = blobread(buffer, size, &bytes, &items, bi, hErr);
    if (bytesRead != nullptr) *bytesRead = bytes;
    if (itemsRead != nullptr) *itemsRead = items;
    return rc;
}

namespace {

// The read of cursorReadBlob and cursorReadClob after the column checks:
// with bytesOut a short read (the object's end) is whole, without it a
// read of fewer bytes than asked is eBLOBBADSIZE.
KIV_RETCODE readCounted(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t offset, void *buffer, size_t bytesIn,
                        size_t *bytesOut, size_t *charactersOut) {
    size_t bytes = 0, chars = 0;
    KIV_RETCODE rc = validateSeekAndRead(cursor, ci, offset, buffer, bytesIn, &bytes, &chars);
    // sNOTFOUND: the read ended at the object's end with nothing more.
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    if (bytesOut != nullptr) {
        *bytesOut = bytes;
        rc = sOKAY;
    } else if (rc == sNOTFOUND || bytes < bytesIn) {
        return cursorSetErrorStatus(cursor, eBLOBBADSIZE, kBadSizeFn);
    }
    if (charactersOut != nullptr) *charactersOut = chars;
    return rc;
}

} // namespace

KIV_RETCODE cursorReadBlob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, void *buffer, size_t bytesIn,
                           size_t *bytesOut) {
    if (buffer == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kBadSizeFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(lobColumn(cursor, colId, kBadSizeFn, &ci));
    return readCounted(cursor, ci, offset, buffer, bytesIn, bytesOut, nullptr);
}

KIV_RETCODE cursorGetBlobSize(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t *size) {
    if (size == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kBlobSizeFn);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(lobColumn(cursor, colId, kBlobSizeFn, &ci));
    return getBlobSize(cursor, ci, size);
}

KIV_RETCODE cursorReadClob(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t offset, char *buffer, size_t bytesIn,
                           size_t *bytesOut, size_t *charactersOut) {
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(lobColumn(cursor, colId, kClobFn, &ci));
    if (buffer == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kClobFn);
    return readCounted(cursor, ci, offset, buffer, bytesIn, bytesOut, charactersOut);
}

KIV_RETCODE getBlobSize(KIV_CURSOR cursor, SCH_COL_INFO_C ci, uint64_t *size) {
    KIV_ASSERT(size != nullptr);
    BLOB_INFO *bi = nullptr;
    KIV_TRY(cursorGetBlobInfo(cursor, ci, "getBlobSize", &bi));
    if (!bi->hasValue) return cursorSetErrorStatus(cursor, sNULLVAL, nullptr);
    *size = bi->size;
    return sOKAY;
}

KIV_RETCODE cursorGetClobSize(KIV_CURSOR cursor, KIV_COLUMN_ID colId, uint64_t *numCharacters) {
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(lobColumn(cursor, colId, kClobSizeFn, &ci));
    if (numCharacters == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kClobSizeFn);
    return getBlobSize(cursor, ci, numCharacters);
}
