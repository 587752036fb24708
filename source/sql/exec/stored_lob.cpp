/*
 * stored_lob.cpp - the large objects a query's rows refer to, read from
 * the rows of their tables: a cursor of the column's table moved to the
 * row the value names, kept while the next object comes from the same
 * table.
 */
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "psp/kiv_assert.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/plan_steps.h"
#include "sql/handle/sql_handle.h"

namespace kiv::exec {

StoredLobReader::~StoredLobReader() {
    if (cursor_ != nullptr) (void)kiv_cursorFree(cursor_); // a read cursor: nothing to report
}

KIV_RETCODE StoredLobReader::open(uint16_t j, const KIV_VALUE &v, BLOBSIZE_T *size) {
    KIV_ASSERT(storedLobValue(v) && size != nullptr);
    *size = 0;
    KIV_SQL hdbc = hstmt_->hdbc;
    const auto *head = static_cast<const SELECT_STMT *>(q_->ssp);
    KIV_ASSERT(j < head->norcols);
    const RCOL_DATA &rc = q_->rcols[j];
    const TCOL_REF *tc = rc.tcolno >= 0 && rc.tcolno < head->notcols ? &q_->tcols[rc.tcolno] : nullptr;
    if (tc == nullptr || tc->type == KIV_OUTERREF || tc->dbno >= hdbc->nodbs || hdbc->dbs[tc->dbno].hDb == nullptr ||
        (tc->type != KIV_BLOB && !charLobType(static_cast<KIV_TYPE>(tc->type))))
        return eNOTIMPLEMENTED;
    type_ = static_cast<KIV_TYPE>(tc->type);
    column_ = columnIdOf(tc->tblNdx, tc->colNdx);
    if (cursor_ != nullptr && (dbno_ != tc->dbno || tblNdx_ != tc->tblNdx)) {
        (void)kiv_cursorFree(cursor_); // a read cursor: nothing to report
        cursor_ = nullptr;
    }
    KIV_RETCODE r = sOKAY;
    if (cursor_ == nullptr) {
        r = kiv_dbGetRows(hdbc->dbs[tc->dbno].hDb, tableIdOf(tc->tblNdx), &cursor_);
        if (r != sOKAY) return r;
        dbno_ = tc->dbno;
        tblNdx_ = tc->tblNdx;
    }
    r = kiv_cursorMoveToRowId(cursor_, v.vt.ridv);
    if (r == sNOTFOUND) return eNOCURRENTROW;
    if (r != sOKAY) return r;
    return type_ == KIV_BLOB ? kiv_cursorGetBlobSize(cursor_, column_, size)
                             : kiv_cursorGetClobSize(cursor_, column_, size);
}

KIV_RETCODE StoredLobReader::read(BLOBSIZE_T at, char *buf, size_t room, size_t *bytes, size_t *units) {
    KIV_ASSERT(cursor_ != nullptr && room > 0);
    *bytes = 0;
    *units = 0;
    KIV_RETCODE r = sOKAY;
    if (type_ == KIV_BLOB) {
        r = kiv_cursorReadBlob(cursor_, column_, at, buf, room, bytes);
        *units = *bytes;
    } else {
        r = kiv_cursorReadClob(cursor_, column_, at, buf, room, bytes, units);
    }
    // A read that gives nothing before the end would never end.
    if (r == sOKAY && *units == 0) return eDBCORRUPTED;
    return r;
}

} // namespace kiv::exec
