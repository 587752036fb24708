/*
 * stmt_rowid.cpp - kiv_stmtGetRowid: the row id of the current row of a
 * query's table (the first table, or the one a table or correlation name
 * names), or of the row an INSERT inserted last.
 *
 * A query's row ids are those of the rows its plan steps stand on, so a
 * query whose rows are made by a sort or by aggregation has none. After a
 * rowset fetch of a static cursor the current row may be one read earlier:
 * the plan's first table then answers with the row id the cursor's cache
 * keeps for the row (an updatable cursor keeps them); without it, and for
 * the other tables, such a row has no row id to give (eSQL_CURSTATE).
 *
 * Frameless: after the entry check a refusal is raised with the details
 * text "in kiv_stmtGetRowid" and returned; nothing of the statement
 * changes.
 */
#include <strings.h>

#include <cstring>

#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/api/stmt_columns.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/static_cursor.h"
#include "sql/registry/handle_registry.h"
#include "sql/zsql_exec.h"

namespace {
namespace stmt_rowid {

constexpr const char *kName = "in kiv_stmtGetRowid";

using kiv::sql::packetData;
using kiv::sql::packetDbName;

// The schema name of table tblNdx of the connection's open database dbno,
// or NULL.
const char *tableName(KIV_SQL hdbc, ZSQL_DBID dbno, uint16_t tblNdx) {
    if (dbno >= hdbc->nodbs || hdbc->dbs[dbno].hDb == nullptr) return nullptr;
    SCH_TBL_INFO_C tbl = sch_table(hdbc->dbs[dbno].hDb->sch, tblNdx);
    return tbl != nullptr ? sch_tbl_name(tbl) : nullptr;
}

// The INSERT's table name, found by the packet's database name among the
// open databases, or NULL.
const char *insertTable(KIV_SQL hdbc, const MOD_STMT *m) {
    if (m->notabs == 0) return nullptr;
    const auto &tab = *reinterpret_cast<const TABLE_ACCESS *>(packetData(m) + m->tabpos);
    const char *db = packetDbName(m, tab.dbno);
    if (db == nullptr) return nullptr;
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        const OPEN_DB &odb = hdbc->dbs[i];
        if (odb.hDb != nullptr && odb.name != nullptr && strcasecmp(odb.name, db) == 0)
            return tableName(hdbc, static_cast<ZSQL_DBID>(i), tab.tblNdx);
    }
    return nullptr;
}

KIV_RETCODE insertRowid(KIV_STMT hstmt, KIV_STMT s, const char *tabname, KIV_ROWID_T *pRowid) {
    if (tabname != nullptr) {
        const char *name = insertTable(s->hdbc, static_cast<const MOD_STMT *>(s->stmtpkt));
        if (name == nullptr || strcasecmp(name, tabname) != 0) return errSqlRefuse(hstmt->hErr, eTABNOTFOUND, kName);
    }
    *pRowid = s->hdbc->LastInsertRid;
    return sOKAY;
}

// The FROM entry of the query that the name names: its correlation name
// when it has one, else its table name, compared without regard to case.
// -1 when none does.
int findTable(const STMT_EXEC *sxp, KIV_SQL hdbc, const char *tabname) {
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    for (uint16_t i = 0; i < q->notabs; ++i) {
        const TABLE_ACCESS &t = sxp->tabdata[i];
        const char *name = t.corrnm != nullptr ? t.corrnm : tableName(hdbc, t.dbno, t.tblNdx);
        if (name != nullptr && strcasecmp(name, tabname) == 0) return i;
    }
    return -1;
}

KIV_RETCODE selectRowid(KIV_STMT hstmt, KIV_STMT s, const char *tabname, KIV_ROWID_T *pRowid) {
    if (s->state != SS_FETCHING || s->execpkt == nullptr) return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    const auto *sxp = static_cast<const STMT_EXEC *>(s->execpkt);
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    // Sorted or aggregated rows stand on no table row.
    if (q->sortpos != 0 || q->nocalcs > 0 || q->nogroupcols > 0 || (q->flags & ZSQL_SF_AGGREGATES) != 0)
        return errSqlRefuse(hstmt->hErr, eSQL_INVSELECT, kName);
    int16_t step = 0;
    if (tabname != nullptr) {
        const int t = findTable(sxp, s->hdbc, tabname);
        if (t < 0) return errSqlRefuse(hstmt->hErr, eTABNOTFOUND, kName);
        step = sxp->tabdata[t].stepno;
    }
    if (q->notabs == 0 || sxp->xplan == nullptr || step < 0 || step >= q->notabs)
        return errSqlRefuse(hstmt->hErr, eTABNOTFOUND, kName);
    // The plan's cursors stand on the rows of the last row read from the
    // executor; a static cursor's rowset may stand on a row read earlier,
    // whose first table's row id its cache keeps (when the cursor was made
    // updatable) and whose other tables' rows are not known any more.
    ZSQL_CURSOR *cur = stmtOpenCursor(s);
    if (cur != nullptr && cur->type == cursorTypeStatic && colRowsetRow(s) != nullptr) {
        const CACHED_ROW *entry = curFindCachedRow(cur, cur->curPos);
        if (step == 0 && entry != nullptr && entry->rowId != 0) {
            *pRowid = entry->rowId;
            return sOKAY;
        }
        if (cur->curPos != cur->lastResultRow || cur->tfsDone) return errSqlRefuse(hstmt->hErr, eSQL_CURSTATE, kName);
    }
    KIV_CURSOR cursor = sxp->xplan[step].cursor;
    if (cursor == nullptr) return errSqlRefuse(hstmt->hErr, eNOCURRENTROW, kName);
    KIV_RETCODE rc = sOKAY;
    {
        // A refusal of the core comes back here even inside a framed call.
        kiv::CatchSuspended aside(hstmt->hErr);
        rc = kiv_cursorGetRowId(cursor, pRowid);
    }
    if (rc < 0) return errSqlRefuse(hstmt->hErr, rc, kName);
    return sOKAY;
}

} // namespace stmt_rowid
} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtGetRowid(KIV_STMT hstmt, const char *tabname, KIV_ROWID_T *pRowid) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    using stmt_rowid::kName;
    KIV_STMT s = colStmt(hstmt);
    if (pRowid == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    if (s->state < SS_EXECUTED || s->stmtpkt == nullptr) return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    switch (s->stype) {
        case sqlINSERT:
            return stmt_rowid::insertRowid(hstmt, s, tabname, pRowid);
        case sqlSELECT:
            return stmt_rowid::selectRowid(hstmt, s, tabname, pRowid);
        default:
            return errSqlRefuse(hstmt->hErr, eSQL_INVSTMT, kName);
    }
    KIV_API_CATCH(eSYS_ERROR)
}
