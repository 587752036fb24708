/*
 * update_delete_exec.cpp - the UPDATE and DELETE executor: the rows the
 * statement's plan selects (searched), or the current row of the updatable
 * query a cursor name names (positioned), updated or deleted through the
 * core's cursors inside the statement's part of the SQL transaction.
 *
 * Every row is changed once, and what the statement reads is the table as
 * it was when the statement started. A key walk moves a row whose key an
 * UPDATE changes to its new place in the walk, where it would be met
 * again, and a subquery over the table would read the rows already
 * changed; when the plan walks a key the statement changes, or the
 * statement has subqueries, the rows' ids (and an UPDATE's values for
 * each) are read first and the rows are then changed by id through a
 * table cursor.
 *
 * A row whose large-object parameter takes its data at execution ends the
 * call in SS_NEED_DATA with the execution state kept: the next call goes on
 * with the next row of the same execution, so each row is changed once and
 * gets its own data.
 *
 * A DELETE without conditions of a table that no reference joins empties
 * the table in one core call. A failure rolls back what the statement
 * changed (ModRollback).
 */
#include <strings.h>

#include <cstring>

#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/trans/sql_trans.h"
#include "sql/values/value_ops.h"

/* The rows a statement changes, read before the first change: their ids
 * and, for an UPDATE, the values its SET items take for each (novals per
 * row). */
struct MOD_ROWS_S {
    KIV_ROWID_T *ids;
    KIV_VALUE *vals;
    uint16_t novals;
    uint64_t count;
    uint64_t max;
    uint64_t next; /* the next row to change */
};

namespace {
namespace update_delete_exec {

using kiv::exec::raise;

// Whether the plan step walks a key whose columns the UPDATE changes.
bool walksChangedKey(const STMT_EXEC *sxp, SCH_TBL_INFO_C tbl) {
    if (sxp->stype != sqlUPDATE) return false;
    const XP_STEP &xp = sxp->xplan[0];
    if ((xp.flags & XP_KEYUPDATED) != 0) return true;
    switch (xp.access) {
        case xpKEYFIND:
        case xpKEYSCAN:
        case xpKEYLIST:
        case xpKEYLIKE:
        case xpKEYTHRU:
            break;
        default:
            return false; // row ids do not change
    }
    SCH_KEY_INFO_C key = nullptr;
    for (SCH_KEY_INFO_C k = sch_iterate_keys(tbl, nullptr, KIV_FORWARD); k != nullptr && key == nullptr;
         k = sch_iterate_keys(tbl, k, KIV_FORWARD))
        if (sch_key_constant(k) == xp.data.keyinfo.keyId) key = k;
    if (key == nullptr) return true; // not known: the safe way
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    for (uint16_t k = 0; k < m->norcols; ++k) {
        SCH_COL_INFO_C col = sch_get_col_by_index(tbl, sxp->rcols[k].colNdx);
        if (col != nullptr && sch_key_contains_col(key, col)) return true;
    }
    return false;
}

// Room for twice as many collected rows.
void growRows(KIV_STMT hstmt, MOD_ROWS *rows) {
    const uint64_t max = rows->max == 0 ? 64 : rows->max * 2;
    auto *ids = kiv::tagNewArray<KIV_ROWID_T>(hstmt->exectag, static_cast<size_t>(max), PSP_MEM_PLAIN);
    if (ids == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    if (rows->count > 0) std::memcpy(ids, rows->ids, sizeof(KIV_ROWID_T) * rows->count);
    if (rows->ids != nullptr) PSP_FREE_MEM(rows->ids, hstmt->exectag);
    rows->ids = ids;
    if (rows->novals > 0) {
        auto *vals =
            kiv::tagNewArray<KIV_VALUE>(hstmt->exectag, static_cast<size_t>(max * rows->novals), PSP_MEM_PLAIN);
        if (vals == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        if (rows->count > 0) std::memcpy(vals, rows->vals, sizeof(KIV_VALUE) * rows->count * rows->novals);
        if (rows->vals != nullptr) PSP_FREE_MEM(rows->vals, hstmt->exectag);
        rows->vals = vals;
    }
    rows->max = max;
}

// The evaluated SET values of the current row, copied into the
// execution's memory (the row's own go with the next row).
void holdValues(STMT_EXEC *sxp, MOD_ROWS *rows) {
    KIV_VALUE *dst = rows->vals + rows->count * rows->novals;
    for (uint16_t k = 0; k < rows->novals; ++k) {
        const KIV_VALUE &v = sxp->row[k];
        dst[k] = v;
        const bool scalar = v.elts == 0 && (v.type == KIV_INT16 || v.type == KIV_INT32 || v.type == KIV_INT64 ||
                                            v.type == KIV_DOUBLE || v.type == KIV_BOOL || v.type == KIV_PARAMREF);
        // Values held in the record itself need no copy of their data.
        if (v.status != vsOKAY || scalar) continue;
        kiv_valueInit(&dst[k]);
        const KIV_RETCODE rc = valCopy(&dst[k], &v, sxp->hstmt->exectag);
        if (rc != sOKAY) raise(sxp->hstmt, rc, nullptr);
    }
}

// Every row the plan selects, before the first is changed: its id and an
// UPDATE's values for it. The rows are then visited by id through a table
// cursor in plan step 0, so that no change the statement makes moves a
// row into the walk again or into what its conditions and values read.
void collectRows(STMT_EXEC *sxp, const OPEN_DB &odb, uint16_t tblNdx) {
    KIV_STMT hstmt = sxp->hstmt;
    auto *rows = kiv::tagNew<MOD_ROWS>(hstmt->exectag);
    if (rows == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    if (sxp->stype == sqlUPDATE) rows->novals = static_cast<const MOD_STMT *>(sxp->ssp)->norcols;
    XP_STEP &xp = sxp->xplan[0];
    while (cxpFetchRow(sxp) == sOKAY) {
        if (rows->count == rows->max) growRows(hstmt, rows);
        if (rows->novals > 0) holdValues(sxp, rows);
        KIV_ROWID_T rid = 0;
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hstmt->hErr);
            rc = kiv_cursorGetRowId(xp.cursor, &rid);
        }
        if (rc < 0) raise(hstmt, rc, odb.name);
        KIV_ASSERT(rows->count < rows->max);
        rows->ids[rows->count++] = rid;
    }
    KIV_CURSOR table = nullptr;
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hstmt->hErr);
        rc = kiv_dbGetRows(odb.hDb, kiv::exec::tableIdOf(tblNdx), &table);
    }
    if (rc < 0) raise(hstmt, rc, odb.name);
    if (xp.cursor != nullptr) {
        kiv::CatchSuspended aside(hstmt->hErr);
        (void)kiv_cursorFree(xp.cursor); // the walk is over: nothing to report
    }
    // The state's close frees it with the plan's cursors.
    xp.cursor = table;
    sxp->modrows = rows;
}

// Reads the row the step's cursor stands on as the nested loop does, and
// evaluates the statement's values for it.
void readCurrentRow(STMT_EXEC *sxp, KIV_CURSOR cursor) {
    KIV_STMT hstmt = sxp->hstmt;
    XP_STEP &xp = sxp->xplan[0];
    if (xp.numCols > 0) {
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hstmt->hErr);
            rc = kiv_cursorReadColumnsIntoValues(cursor, xp.pColValues, xp.numCols);
        }
        if (rc < 0) raise(hstmt, rc, "error reading the record");
    }
    sxp->stepno = 0;
    cxpReadColData(sxp);
    (void)eeeEvaluate(EVAL_COLUMNS, sxp);
}

// The next collected row, the cursor on it and an UPDATE's values in the
// row; false after the last. A row gone meanwhile (a referential action
// deleted it) is passed over.
bool nextCollectedRow(STMT_EXEC *sxp) {
    KIV_STMT hstmt = sxp->hstmt;
    MOD_ROWS *rows = sxp->modrows;
    XP_STEP &xp = sxp->xplan[0];
    KIV_ASSERT(rows != nullptr && rows->next <= rows->count && xp.cursor != nullptr);
    while (rows->next < rows->count) {
        const KIV_ROWID_T rid = rows->ids[rows->next++];
        psp_recycleTagMem(hstmt->rowtag);
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hstmt->hErr);
            rc = kiv_cursorMoveToRowId(xp.cursor, rid);
        }
        if (rc == sNOTFOUND || rc == eNOTINCURSOR) continue;
        if (rc < 0) raise(hstmt, rc, "error reading the record");
        if (rows->novals > 0)
            std::memcpy(sxp->row, rows->vals + (rows->next - 1) * rows->novals, sizeof(KIV_VALUE) * rows->novals);
        return true;
    }
    return false;
}

// A DELETE that empties the table at once: no condition at all, no
// reference that joins the table (no referential action to run), and a
// full row-id walk.
bool deletesWholeTable(const STMT_EXEC *sxp, const ZSQL_TBL_INFO &ti) {
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    if (sxp->stype != sqlDELETE || m->wherepos != 0 || m->notabs != 1 || ti.nopaths != 0) return false;
    const XP_STEP &xp = sxp->xplan[0];
    return xp.access == xpDBASCAN && xp.wherepos == 0 && xp.data.dbascan.lo_op == 0 && xp.data.dbascan.hi_op == 0;
}

void deleteWholeTable(STMT_EXEC *sxp, const OPEN_DB &odb, uint16_t tblNdx) {
    KIV_STMT hstmt = sxp->hstmt;
    const KIV_TABLE_ID id = kiv::exec::tableIdOf(tblNdx);
    uint64_t count = 0;
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hstmt->hErr);
        KIV_CURSOR rows = nullptr;
        rc = kiv_dbGetRows(odb.hDb, id, &rows);
        if (rc >= 0) rc = kiv_cursorGetCount(rows, &count);
        if (rows != nullptr) (void)kiv_cursorFree(rows); // counted: nothing to report
        if (rc >= 0) rc = kiv_dbDeleteAllRowsFromTable(odb.hDb, id);
    }
    if (rc < 0) raise(hstmt, rc, odb.name);
    sxp->totrows = count;
}

// The open query state of the connection's statement whose cursor is
// named name, or NULL.
STMT_EXEC *namedCursor(KIV_STMT hstmt, const char *name) {
    for (KIV_STMT s = hstmt->hdbc->hstmtlist; s != nullptr; s = s->next) {
        if (s == hstmt || s->stype != sqlSELECT || s->execpkt == nullptr) continue;
        auto *q = static_cast<STMT_EXEC *>(s->execpkt);
        if (q->cursor == nullptr || !q->cursorOpen) continue;
        if (strcasecmp(s->cursorName, name) == 0) return q;
    }
    return nullptr;
}

// For the write, the statement's plan step stands on the cursor's row.
class OnCursorRow {
  public:
    OnCursorRow(XP_STEP &step, KIV_CURSOR row) : step_(step), own_(step.cursor) { step.cursor = row; }
    ~OnCursorRow() { step_.cursor = own_; }
    OnCursorRow(const OnCursorRow &) = delete;
    OnCursorRow &operator=(const OnCursorRow &) = delete;

  private:
    XP_STEP &step_;
    KIV_CURSOR own_;
};

void changeCursorRow(STMT_EXEC *sxp, STMT_EXEC *cur, const OPEN_DB &odb, uint16_t tblNdx) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const char *name = sxp->cursorName;
    const auto *q = static_cast<const SELECT_STMT *>(cur->ssp);
    if ((q->flags & ZSQL_SF_FORUPDATE) == 0) raise(hstmt, eSQL_NOTUPDATEABLE, name);
    const TABLE_ACCESS &first = cur->tabdata[0];
    if (q->notabs == 0 || first.dbno >= hdbc->nodbs || hdbc->dbs[first.dbno].hDb != odb.hDb || first.tblNdx != tblNdx)
        raise(hstmt, eSQL_CURSORTABLE, name);
    SCH_TBL_INFO_C tbl = sch_table(odb.hDb->sch, tblNdx);
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    for (uint16_t k = 0; sxp->stype == sqlUPDATE && k < m->norcols; ++k) {
        const RCOL_DATA &set = sxp->rcols[k];
        const RCOL_DATA *hit = nullptr;
        for (uint16_t j = 0; j < q->norcols && hit == nullptr; ++j) {
            const RCOL_DATA &rc = cur->rcols[j];
            if (rc.tcolno >= 0 && rc.tblNdx == tblNdx && rc.colNdx == set.colNdx) hit = &rc;
        }
        SCH_COL_INFO_C col = sch_get_col_by_index(tbl, set.colNdx);
        const char *colName = col != nullptr ? sch_col_name(col) : nullptr;
        if (hit == nullptr) raise(hstmt, eSQL_NOCOLUMN, colName);
        if (hit->updateable == 0) raise(hstmt, eSQL_NOTUPDATEABLE, colName);
    }
    KIV_CURSOR row = cur->xplan != nullptr ? cur->xplan[0].cursor : nullptr;
    if (row == nullptr) raise(hstmt, eNOCURRENTROW, name);
    OnCursorRow on(sxp->xplan[0], row);
    if (sxp->stype == sqlUPDATE) {
        readCurrentRow(sxp, row);
        cxpUpdateRow(sxp, odb.hDb->sch, tblNdx);
    } else {
        cxpDeleteRow(sxp, odb.hDb->sch);
    }
}

} // namespace update_delete_exec
} // namespace

using kiv::exec::raise;

extern "C" void cxpDeleteRow(STMT_EXEC *sxp, SCH_INFO_C sch) {
    KIV_ASSERT(sxp != nullptr && sxp->xplan != nullptr && sch != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    SCH_TBL_INFO_C tbl = sch_table(sch, sxp->tabdata[0].tblNdx);
    const char *tblName = tbl != nullptr ? sch_tbl_name(tbl) : nullptr;
    KIV_CURSOR cursor = sxp->xplan[0].cursor;
    if (cursor == nullptr) raise(hstmt, eNOCURRENTROW, tblName);
    KIV_RETCODE rc = sOKAY;
    {
        // The core's refusal (a RESTRICT member, a lock) comes back here,
        // to be reported with the table's name.
        kiv::CatchSuspended aside(hstmt->hErr);
        rc = kiv_cursorDeleteRow(cursor);
    }
    if (rc == sOKAY) {
        ++sxp->totrows;
        return;
    }
    if (rc == sNOTFOUND) return; // gone already, with an owner's delete
    if (rc < 0) raise(hstmt, rc, tblName);
}

extern "C" void cxpUpdateDelete(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    cxpRefuseInBeforeTrigger(hstmt);
    KIV_SQL hdbc = hstmt->hdbc;
    auto *m = static_cast<MOD_STMT *>(hstmt->stmtpkt);
    // Data at execution of a row has come: the same execution goes on.
    const bool resume = hstmt->state == SS_NEED_DATA && hstmt->execpkt != nullptr;
    STMT_EXEC *sxp = nullptr;
    if (resume) {
        sxp = static_cast<STMT_EXEC *>(hstmt->execpkt);
        // Running again, until the next row that waits for its data.
        hstmt->state = SS_EXECREADY;
    } else {
        hstmt->lastError = nullptr;
        sxp = cxpInitStmtExec(hstmt, hstmt->stype, m);
        hstmt->execpkt = sxp;
        hstmt->nocols = 0; // no result columns to fetch or describe
        hstmt->state = SS_EXECREADY;
    }
    KIV_ASSERT(sxp->ssp == m && sxp->tabdata != nullptr && sxp->xplan != nullptr);
    const TABLE_ACCESS &tab = sxp->tabdata[0];
    KIV_ASSERT(tab.dbno < hdbc->nodbs && hdbc->dbs[tab.dbno].hDb != nullptr);
    OPEN_DB &odb = hdbc->dbs[tab.dbno];
    const uint16_t tblNdx = tab.tblNdx;
    if (sqlDbReadOnly(&odb)) raise(hstmt, eREADONLY, "cxpUpdateDelete");
    ZSQL_TBL_INFO *ti = cxpTableInfo(&odb, tblNdx);
    SCH_TBL_INFO_C tbl = sch_table(odb.hDb->sch, tblNdx);
    if (ti == nullptr || tbl == nullptr) raise(hstmt, eTABNOTFOUND, "cxpUpdateDelete");
    if (!resume) sxp->totrows = 0;

    STMT_EXEC *cur = nullptr;
    if (sxp->cursorName != nullptr) {
        cur = update_delete_exec::namedCursor(hstmt, sxp->cursorName);
        if (cur == nullptr) raise(hstmt, eSQL_CURSTATE, sxp->cursorName);
    }
    if (!resume) {
        const KIV_RETCODE rc = cxp_transStartByStmt(sxp);
        if (rc < 0) raise(hstmt, rc, odb.name);
    }
    kiv::exec::ModRollback rollback(hstmt);
    rollback.arm();
    const KIV_TRIG_EVENT event = sxp->stype == sqlDELETE ? KIV_TRIG_DELETE : KIV_TRIG_UPDATE;
    if (!resume) cxpStatementTrig(sxp, KIV_TRIG_BEFORE, event);

    if (cur != nullptr) {
        update_delete_exec::changeCursorRow(sxp, cur, odb, tblNdx);
    } else if (!resume && update_delete_exec::deletesWholeTable(sxp, *ti)) {
        update_delete_exec::deleteWholeTable(sxp, odb, tblNdx);
    } else {
        // Subqueries read the table as it was when the statement started.
        if (!resume && (update_delete_exec::walksChangedKey(sxp, tbl) || m->nosubqs > 0))
            update_delete_exec::collectRows(sxp, odb, tblNdx);
        for (;;) {
            const bool row =
                sxp->modrows != nullptr ? update_delete_exec::nextCollectedRow(sxp) : cxpFetchRow(sxp) == sOKAY;
            if (!row) break;
            if (sxp->stype == sqlDELETE) {
                cxpDeleteRow(sxp, odb.hDb->sch);
                continue;
            }
            cxpUpdateRow(sxp, odb.hDb->sch, tblNdx);
            if (hstmt->state == SS_NEED_DATA) {
                // The statement's transaction part stays open for the data.
                rollback.disarm();
                return;
            }
        }
    }
    if (hstmt->state == SS_NEED_DATA) {
        // Only a positioned UPDATE gets here waiting: it is not resumed.
        KIV_ASSERT(cur != nullptr);
        rollback.disarm();
        return;
    }

    cxpStatementTrig(sxp, KIV_TRIG_AFTER, event);
    const KIV_RETCODE rc = cxp_transEndByStmt(sxp);
    if (rc < 0) raise(hstmt, rc, odb.name);
    rollback.disarm();
    cxpReleaseBlobParams(hstmt);
    cxpCleanupUDF(sxp);
    hstmt->state = SS_EXECUTED;
}
