/*
 * stmt_columns.cpp - describing the result columns of a query: a column's
 * name, type, sizes and nullability from the compiled packet, the type of
 * a column of the current row, and the database and table a column reads;
 * with the column-number mapping and current-row lookup the value getters
 * share (stmt_columns.h).
 *
 * Frameless calls: after the entry check a refusal is raised with the
 * details text "in " and the public name and returned; nothing of the
 * statement changes.
 */
#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/api/stmt_columns.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"
#include "sql/zsql_exec.h"

namespace {

using kiv::sql::packetData;

bool colCompiled(KIV_STMT s) { return s->state > SS_COMPILING && s->stmtpkt != nullptr; }

// src copied with a terminator into buf of size bytes (buf may be NULL
// with size 0); true when it had to be cut to size - 1 characters.
bool copyName(const char *src, char *buf, size_t size) {
    const size_t len = std::strlen(src);
    if (buf == nullptr) return false;
    KIV_ASSERT(size > 0);
    const size_t n = len < size ? len : size - 1;
    std::memcpy(buf, src, n);
    buf[n] = '\0';
    return n < len;
}

// The name of the packet's database number dbno: the names are packed one
// after the other, each with its terminator, before the function names.
const char *packetDbName(const SELECT_STMT *q, ZSQL_DBID dbno) {
    const auto *p = reinterpret_cast<const char *>(packetData(q) + q->dbspos);
    const auto *end = reinterpret_cast<const char *>(packetData(q) + q->udfspos);
    for (int i = 0; p < end; ++i) {
        if (i == dbno) return p;
        p += std::strlen(p) + 1;
    }
    return nullptr;
}

// The open database of the connection with that name (without regard to
// case), or NULL.
const OPEN_DB *openDbOfName(KIV_SQL hdbc, const char *name) {
    if (name == nullptr || *name == '\0') return nullptr;
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        const OPEN_DB &odb = hdbc->dbs[i];
        if (odb.hDb != nullptr && odb.name != nullptr && strcasecmp(odb.name, name) == 0) return &odb;
    }
    return nullptr;
}

} // namespace

KIV_STMT colStmt(KIV_STMT hstmt) {
    KIV_STMT s = hstmt->curs_hstmt != nullptr ? hstmt->curs_hstmt : hstmt;
    KIV_ASSERT(s->hdbc == hstmt->hdbc);
    return s;
}

const RCOL_DATA *colResultCols(const SELECT_STMT *q) { return reinterpret_cast<const RCOL_DATA *>(packetData(q)); }

KIV_RETCODE colResultIndex(const SELECT_STMT *q, uint16_t colno, uint16_t *ndx) {
    KIV_ASSERT(q != nullptr && ndx != nullptr);
    if (colno == 0) return eSQL_COLNUMBER;
    if ((q->flags & ZSQL_SF_HIDDENCOLS) == 0) {
        if (colno > q->norcols) return eSQL_COLNUMBER;
        *ndx = static_cast<uint16_t>(colno - 1);
        return sOKAY;
    }
    const RCOL_DATA *rcols = colResultCols(q);
    uint16_t seen = 0;
    for (uint16_t i = 0; i < q->norcols; ++i) {
        if ((rcols[i].xflags & ZSQL_XF_HIDDEN) != 0) continue;
        if (++seen == colno) {
            *ndx = i;
            return sOKAY;
        }
    }
    return eSQL_COLNUMBER;
}

ZSQL_ROW *colRowsetRow(KIV_STMT s) {
    ZSQL_CURSOR *cur = stmtOpenCursor(s);
    if (cur == nullptr || cur->pRowset == nullptr || cur->rowCount == 0 || cur->startPos < 1) return nullptr;
    // A row-at-a-time fetch reads the row after the last one read from the
    // executor, past every row of an earlier rowset: the rowset is current
    // only while the cursor stands on one of its rows.
    const auto first = static_cast<uint64_t>(cur->startPos);
    if (cur->curPos < first || cur->curPos - first >= cur->rowCount) return nullptr;
    KIV_ASSERT(cur->rowCount <= cur->rowsetMax);
    return static_cast<ZSQL_ROW *>(cur->pRowset) + (cur->curPos - first);
}

KIV_RETCODE colCurrentValue(KIV_STMT s, uint16_t colno, KIV_VALUE **ppVal) {
    KIV_ASSERT(s->stype == sqlSELECT && s->state == SS_FETCHING);
    auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
    if (sxp == nullptr || sxp->row == nullptr) return eSQL_CURSTATE;
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    uint16_t ndx = 0;
    KIV_TRY(colResultIndex(q, colno, &ndx));
    if (ZSQL_ROW *row = colRowsetRow(s); row != nullptr) {
        // A rowset row holds the visible columns, in order.
        if (row->pVals == nullptr || colno > row->usValCount) return eSQL_CURSTATE;
        *ppVal = &row->pVals[colno - 1];
        return sOKAY;
    }
    if ((q->flags & ZSQL_SF_HIDDENCOLS) != 0) {
        // The fetch handed out the visible columns, in order, in svRow.
        if (s->svRow == nullptr) return eSQL_CURSTATE;
        *ppVal = static_cast<KIV_VALUE *>(s->svRow) + (colno - 1);
        return sOKAY;
    }
    KIV_ASSERT(ndx < q->norcols);
    *ppVal = &sxp->row[ndx];
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColDescr(KIV_STMT hstmt, uint16_t colno, char *colname, size_t bytesIn,
                                           size_t *bytesOut, KIV_TYPE *pType, uint16_t *pElts, uint16_t *pWidth,
                                           int16_t *pPrec, int16_t *pScale, int16_t *pNullable) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetColDescr";
    KIV_STMT s = colStmt(hstmt);
    if ((bytesIn != 0) != (colname != nullptr)) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    if (!colCompiled(s)) return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    if (colno == 0) return errSqlRefuse(hstmt->hErr, eSQL_COLNUMBER, kName);
    // A procedure's result sets come with the routine interpreter; until
    // then only a query describes columns.
    if (s->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_NOTSELECT, kName);
    const auto *q = static_cast<const SELECT_STMT *>(s->stmtpkt);
    uint16_t ndx = 0;
    const KIV_RETCODE mapped = colResultIndex(q, colno, &ndx);
    if (mapped != sOKAY) return errSqlRefuse(hstmt->hErr, mapped, kName);
    const RCOL_DATA &rc = colResultCols(q)[ndx];
    // The packet check made sure every heading is a terminated text.
    const auto *heading = reinterpret_cast<const char *>(packetData(q) + q->hdgspos + rc.hpos);
    if (bytesOut != nullptr) *bytesOut = std::strlen(heading) + 1;
    const bool cut = copyName(heading, colname, bytesIn);
    if (pType != nullptr) *pType = static_cast<KIV_TYPE>(rc.type);
    if (pElts != nullptr) *pElts = rc.elts;
    if (pWidth != nullptr) *pWidth = rc.width;
    if (pPrec != nullptr) *pPrec = rc.type == KIV_BOOL ? int16_t{1} : rc.prec;
    if (pScale != nullptr) *pScale = rc.scale;
    if (pNullable != nullptr) *pNullable = rc.nullable;
    return cut ? sTRUNCATE : sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnType(KIV_STMT hstmt, uint16_t colno, KIV_TYPE *type) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetColumnType";
    KIV_STMT s = colStmt(hstmt);
    if (type == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    if (s->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_CURSTATE, kName);
    if (s->state != SS_FETCHING) return errSqlRefuse(hstmt->hErr, eSQL_NOSETATTR, kName);
    KIV_VALUE *v = nullptr;
    const KIV_RETCODE rc = colCurrentValue(s, colno, &v);
    if (rc != sOKAY) return errSqlRefuse(hstmt->hErr, rc, kName);
    *type = v->type;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetTableName(KIV_STMT hstmt, uint16_t colno, char *dbname, size_t bytesInDbname,
                                            size_t *bytesOutDbname, char *tabname, size_t bytesInTabname,
                                            size_t *bytesOutTabname) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    constexpr const char *kName = "in kiv_stmtGetTableName";
    KIV_STMT s = colStmt(hstmt);
    if (!colCompiled(s)) return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    if (s->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_NOTSELECT, kName);
    const auto *q = static_cast<const SELECT_STMT *>(s->stmtpkt);
    uint16_t ndx = 0;
    const KIV_RETCODE mapped = colResultIndex(q, colno, &ndx);
    if (mapped != sOKAY) return errSqlRefuse(hstmt->hErr, mapped, kName);
    if ((dbname != nullptr) != (bytesInDbname != 0) || (tabname != nullptr) != (bytesInTabname != 0))
        return errSqlRefuse(hstmt->hErr, eINVARG, kName);
    const RCOL_DATA &rc = colResultCols(q)[ndx];
    const char *db = "";
    const char *tab = "";
    if (rc.tcolno >= 0) {
        KIV_ASSERT(rc.tcolno < q->notcols);
        const auto &tcol = reinterpret_cast<const TCOL_REF *>(packetData(q) + q->tcolpos)[rc.tcolno];
        // The packet names its databases; the one of that name open now
        // answers (a prepared statement follows its database by name).
        const OPEN_DB *odb = openDbOfName(hdbc, packetDbName(q, tcol.dbno));
        if (odb == nullptr) return errSqlRefuse(hstmt->hErr, eDBNOTOPEN, kName);
        SCH_TBL_INFO_C tbl = sch_table(odb->hDb->sch, tcol.tblNdx);
        if (tbl == nullptr) return errSqlRefuse(hstmt->hErr, eTABNOTFOUND, kName);
        db = odb->name;
        tab = sch_tbl_name(tbl);
    }
    const size_t dbLen = *db != '\0' ? std::strlen(db) + 1 : 0;
    const size_t tabLen = *tab != '\0' ? std::strlen(tab) + 1 : 0;
    if (bytesOutDbname != nullptr) *bytesOutDbname = dbLen;
    if (bytesOutTabname != nullptr) *bytesOutTabname = tabLen;
    const bool cutDb = copyName(db, dbname, bytesInDbname);
    const bool cutTab = copyName(tab, tabname, bytesInTabname);
    if (cutDb || cutTab) return errSqlRefuse(hstmt->hErr, sTRUNCATE, kName);
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
