// sysstats_row.cpp - the row "sysstats" of a database's system-files table,
// which holds the statistics document in its large-object column: reading
// the text at install, and storing a document the way UPDATE STATS does
// (the row's version raised by one, the text written piece by piece at a
// running offset, all in one update transaction).
//
// Everything goes through the core's public calls on the entry's handle.
#include <cstdarg>
#include <cstring>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/sysfiles_structs.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/catalog/stats.h"
#include "sql/catalog/sys_text.h"

namespace {

constexpr KIV_TABLE_ID kSysFiles[1] = {KIV_SYSFILES_TABLE_ID};
constexpr KIV_COL_INDEX kVersionCol = 3;

KIV_COLUMN_ID blobColumn() { return sch_col_constant(sch_get_sysfiles_blob_col()); }
KIV_COLUMN_ID versionColumn() { return sch_col_constant(sch_get_col_by_index(sch_get_sysfiles_table(), kVersionCol)); }

// A cursor in the order of the name key at the row "sysstats" (sOKAY) or
// where it would stand (sNOTFOUND); *cursor is set either way.
KIV_RETCODE cursorAtRow(KIV_DB db, KIV_CURSOR *cursor) {
    char key[SYS_FILES_NAME_LEN] = {};
    memcpy(key, ZSQL_SYSSTATS_ROW, sizeof ZSQL_SYSSTATS_ROW);
    return kiv_dbGetRowsByKeyAtKey(db, KIV_SYSFILES_KEY_ID, key, sizeof key, cursor);
}

// The cursor frees when it leaves scope.
class CursorFree {
  public:
    CursorFree() = default;
    ~CursorFree() {
        if (c_ != nullptr) (void)kiv_cursorFree(c_); // nothing to report from a read cursor
    }
    CursorFree(const CursorFree &) = delete;
    CursorFree &operator=(const CursorFree &) = delete;
    KIV_CURSOR *out() { return &c_; }
    KIV_CURSOR get() const { return c_; }

  private:
    KIV_CURSOR c_ = nullptr;
};

// The row's whole text, zero-terminated, in tag; sNOTFOUND without the
// row or with an empty text.
KIV_RETCODE readText(KIV_DB db, char **text, PSP_MEMTAG tag) {
    CursorFree c;
    KIV_RETCODE rc = cursorAtRow(db, c.out());
    if (rc != sOKAY) return rc == sNOTFOUND || rc == sENDOFCURSOR ? sNOTFOUND : rc;
    BLOBSIZE_T size = 0;
    rc = kiv_cursorGetBlobSize(c.get(), blobColumn(), &size);
    if (rc == sNULLVAL || (rc == sOKAY && size == 0)) return sNOTFOUND;
    KIV_TRY(rc);
    if (size >= SIZE_MAX / 2) return eDBCORRUPTED; // no buffer holds it
    // Not zeroed: the read fills it and the text ends where the read did.
    char *buf = kiv::tagNewArray<char>(tag, static_cast<size_t>(size) + 1, PSP_MEM_PLAIN);
    if (buf == nullptr) return eNOMEMORY;
    size_t got = 0;
    rc = kiv_cursorReadBlob(c.get(), blobColumn(), 0, buf, static_cast<size_t>(size), &got);
    if (rc != sOKAY) {
        PSP_FREE_MEM(buf, tag);
        return rc < 0 ? rc : eDBCORRUPTED;
    }
    KIV_ASSERT(got <= size);
    buf[got] = 0;
    *text = buf;
    return sOKAY;
}

// Appends len bytes to the row's text at the running offset.
KIV_RETCODE appendPiece(CATFILE_DATA *cfd, const char *piece, size_t len) {
    KIV_ASSERT(cfd->cursor != nullptr && cfd->atRow);
    KIV_TRY(kiv_cursorUpdateBlob(cfd->cursor, blobColumn(), cfd->offset, piece, len));
    cfd->offset += len;
    return sOKAY;
}

KIV_RETCODE sinkToRow(void *ctx, const char *piece, size_t len) {
    return appendPiece(static_cast<CATFILE_DATA *>(ctx), piece, len);
}

} // namespace

KIV_RETCODE catReadSysstats(OPEN_DB *odp, char **text, PSP_MEMTAG tag) {
    KIV_ASSERT(odp != nullptr && odp->hDb != nullptr && text != nullptr && tag != nullptr);
    *text = nullptr;
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = kiv_dbStartRead(odp->hDb, kSysFiles, 1, &t);
    if (rc == sSCHEMACHANGE) rc = sOKAY; // the start reloaded the schema and runs
    KIV_TRY(rc);
    char *read = nullptr;
    rc = readText(odp->hDb, &read, tag);
    if (rc < 0) {
        (void)kiv_transEndRollback(t); // the read's failure is the answer
        return rc;
    }
    const KIV_RETCODE ended = kiv_transEnd(t);
    if (ended < 0) {
        if (read != nullptr) PSP_FREE_MEM(read, tag);
        return ended;
    }
    *text = read;
    return rc;
}

KIV_RETCODE statsReadCurrentVersion(OPEN_DB *odp, CATFILE_DATA *cfd) {
    KIV_ASSERT(odp != nullptr && cfd != nullptr && cfd->cursor == nullptr);
    cfd->version = 0;
    cfd->atRow = false;
    const KIV_RETCODE rc = cursorAtRow(odp->hDb, &cfd->cursor);
    if (rc == sNOTFOUND || rc == sENDOFCURSOR) return sOKAY;
    KIV_TRY(rc);
    cfd->atRow = true;
    uint64_t version = 0;
    KIV_TRY(kiv_cursorReadColumn(cfd->cursor, versionColumn(), &version, sizeof version, nullptr));
    cfd->version = version;
    return sOKAY;
}

KIV_RETCODE insertOrUpdateSysstatsRow(CATFILE_DATA *cfd, OPEN_DB *odp) {
    KIV_ASSERT(cfd != nullptr && odp != nullptr && cfd->tag != nullptr);
    auto *row = kiv::tagNew<_SYS_FILES>(cfd->tag);
    if (row == nullptr) return eNOMEMORY;
    memcpy(row->name, ZSQL_SYSSTATS_ROW, sizeof ZSQL_SYSSTATS_ROW);
    row->version = cfd->version + 1;
    row->_blob_data_has_value = 1; // the text is always in the large-object column
    KIV_RETCODE rc = cfd->atRow ? kiv_cursorUpdateRow(cfd->cursor, row, sizeof *row)
                                : kiv_dbInsertRow(odp->hDb, KIV_SYSFILES_TABLE_ID, row, sizeof *row, &cfd->cursor);
    PSP_FREE_MEM(row, cfd->tag);
    KIV_TRY(rc);
    cfd->atRow = true;
    cfd->offset = 0;
    // An earlier text goes: the new one is written from the start.
    return kiv_cursorSetBlobSize(cfd->cursor, blobColumn(), 0);
}

KIV_RETCODE catPrintf(CATFILE_DATA *cfd, const char *fmt, ...) {
    KIV_ASSERT(cfd != nullptr && fmt != nullptr);
    va_list args;
    va_start(args, fmt);
    char *piece = psp_makeStrV(__FILE__, __LINE__, cfd->tag, fmt, args);
    va_end(args);
    if (piece == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = appendPiece(cfd, piece, strlen(piece));
    PSP_FREE_MEM(piece, cfd->tag);
    return rc;
}

KIV_RETCODE catStoreStats(OPEN_DB *odp, const DBSTATS *stats) {
    KIV_ASSERT(odp != nullptr && odp->hDb != nullptr && stats != nullptr);
    CATFILE_DATA cfd{};
    cfd.odp = odp;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &cfd.tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = kiv_dbStartUpdate(odp->hDb, kSysFiles, 1, nullptr, 0, &t);
    if (rc == sSCHEMACHANGE) rc = sOKAY;
    if (rc == sOKAY) {
        rc = statsReadCurrentVersion(odp, &cfd);
        if (rc == sOKAY) rc = insertOrUpdateSysstatsRow(&cfd, odp);
        if (rc == sOKAY) rc = statsWriteDocument(stats, sinkToRow, &cfd);
        if (cfd.cursor != nullptr) (void)kiv_cursorFree(cfd.cursor); // the transaction's outcome is the answer
        if (rc >= 0) {
            rc = kiv_transEnd(t);
        } else {
            (void)kiv_transEndRollback(t); // the store's failure is the answer
        }
    }
    PSP_FREE_TAG(cfd.tag);
    return rc < 0 ? rc : sOKAY;
}
