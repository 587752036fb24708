/*
 * stmt_fetch.cpp - kiv_stmtFetch: the next row of an executed query, one
 * at a time, in the statement's call frame; and the bookkeeping every row
 * read from the executor goes through (its position, the static cursor's
 * cache).
 *
 * The row handed out is the execution state's current row or, when the
 * query has hidden result columns, svRow, its visible columns in order
 * (sharing their payloads). Either lives in the statement's row and
 * execution memory and stays valid until the next fetch. The end of the
 * rows closes the execution state (read locks, core cursors, sorts,
 * user-defined functions, the cursor) and leaves the statement
 * SS_PREPARED, ready to be executed again; a further fetch is refused
 * (eSQL_NOSETATTR).
 */
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/exec/static_cursor.h"
#include "sql/frame/sql_frame.h"
#include "kivcursor.h"

namespace {

// Out of memory: the scratch of the call and the execution go. The state
// is closed first, so that its read locks and core cursors go with its
// memory; the cleanup then restores SS_PREPARED, not the state the call
// started in, since the result is gone.
void fetchNoMemory(KIV_STMT hstmt) {
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    (void)cxpCloseStmtExec(hstmt); // eNOMEMORY is the failure reported
    psp_freeTagMem(hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->updrow = nullptr;
    hstmt->svRow = nullptr;
    hstmt->state = SS_PREPARED;
    hstmt->svState = SS_PREPARED;
}

constexpr ZSQL_STMT_CALL kFetchCall{"kiv_stmtFetch", stmtCleanupFetch, nullptr, fetchNoMemory};

// Records a status other than sOKAY among the conditions (a row per fetch
// would grow the diagnostics without bound); a failure to record raises.
void recordStatus(KIV_STMT s, KIV_RETCODE rc) {
    if (rc == sOKAY) return;
    const KIV_RETCODE d = errDiagPushCondInfo(s, rc, nullptr, nullptr);
    if (d < 0) (void)errStmtExec(s, d, nullptr); // unwinds
}

// The rows are done: the execution state is closed and the statement can
// run again. A failure of the read-lock release is raised afterwards, with
// the statement already in its new state.
void endOfRows(KIV_STMT s) {
    const KIV_RETCODE rc = cxpCloseStmtExec(s);
    if (s->showplan != nullptr) {
        s->showplan = nullptr;
        s->state = SS_LIMBO;
    } else {
        s->state = s->pCall != nullptr ? SS_EXECUTED : SS_PREPARED;
    }
    s->svState = s->state;
    if (rc < 0) (void)errStmtExec(s, rc, "in kiv_stmtFetch"); // unwinds
}

// The row to hand out: the current row itself, or its visible columns in
// svRow (one value per result column, made once per execution).
KIV_VALUE *visibleRow(KIV_STMT s, ZSQL_CURSOR *cur) {
    auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    if ((q->flags & ZSQL_SF_HIDDENCOLS) == 0) return sxp->row;
    if (s->svRow == nullptr) {
        s->svRow = kiv::tagNewArray<KIV_VALUE>(s->exectag, q->norcols); // unwinds when it fails
        if (s->svRow == nullptr) (void)errStmtExec(s, eNOMEMORY, nullptr);
    }
    auto *out = static_cast<KIV_VALUE *>(s->svRow);
    cursorVisibleRow(cur, out);
    return out;
}

KIV_RETCODE fetchRow(KIV_STMT s, KIV_VALUE **result, uint16_t *num) {
    if (result == nullptr) return errStmtExec(s, eINVNULLARG, "in kiv_stmtFetch");
    if (s->stype != sqlSELECT && s->stype != sqlCALL) return errStmtExec(s, eSQL_CURSTATE, "in kiv_stmtFetch");
    if (s->state != SS_EXECUTED && s->state != SS_FETCHING) return errStmtExec(s, eSQL_NOSETATTR, "in kiv_stmtFetch");
    if (s->stype == sqlCALL) {
        // A cursor the procedure returned is read through its statement; a
        // CALL without one has no rows.
        if (s->curs_hstmt != nullptr) return fetchRow(s->curs_hstmt, result, num);
        recordStatus(s, sNODATA);
        return sNODATA;
    }
    if (num != nullptr) *num = s->nocols;
    s->op_flags = 0;
    ZSQL_CURSOR *cur = stmtOpenCursor(s);
    // A query without visible columns opens no cursor, and one whose
    // executor has finished (a rowset fetch saw its end) has no row left.
    KIV_RETCODE rc = sNODATA;
    if (cur != nullptr && !cur->tfsDone) rc = cxpFetchRow(cur->sxp);
    if (rc == sOKAY) {
        KIV_VALUE *row = visibleRow(s, cur);
        cursorTakeRow(s, cur, row);
        *result = row;
        return sOKAY;
    }
    KIV_ASSERT(rc == sNODATA);
    recordStatus(s, rc);
    endOfRows(s);
    return rc;
}

} // namespace

ZSQL_CURSOR *stmtOpenCursor(KIV_STMT hstmt) {
    auto *sxp = static_cast<STMT_EXEC *>(hstmt->execpkt);
    if (sxp == nullptr || !sxp->cursorOpen || sxp->cursor == nullptr) return nullptr;
    KIV_ASSERT(sxp->cursor->sxp == sxp);
    return sxp->cursor;
}

void cursorVisibleRow(const ZSQL_CURSOR *cur, KIV_VALUE *out) {
    const STMT_EXEC *sxp = cur->sxp;
    uint16_t n = 0;
    cxpForVisibleColumns(sxp, [&](uint16_t k, uint16_t i, const RCOL_DATA &) {
        out[k] = sxp->row[i];
        n = static_cast<uint16_t>(k + 1);
    });
    KIV_ASSERT(n == cur->usColCount);
}

void cursorTakeRow(KIV_STMT hstmt, ZSQL_CURSOR *cur, const KIV_VALUE *vals) {
    KIV_ASSERT(cur != nullptr && !cur->tfsDone && cur->lastResultRow < kCursorAfterLast - 1);
    const uint64_t pos = cur->lastResultRow + 1;
    if (cur->type == cursorTypeStatic) {
        // The row id of the plan's first table, which only a positioned
        // update moves back to: an updatable cursor's rows come straight
        // from the plan's steps, which stand on them.
        KIV_ROWID_T rowId = 0;
        const STMT_EXEC *sxp = cur->sxp;
        if (cur->updateable && sxp->xplan != nullptr && static_cast<const SELECT_STMT *>(sxp->ssp)->notabs > 0 &&
            sxp->xplan[0].cursor != nullptr && kiv_cursorGetRowId(sxp->xplan[0].cursor, &rowId) != sOKAY)
            rowId = 0;
        uint16_t badCol = 0;
        const KIV_RETCODE rc = curCacheRow(cur, pos, rowId, vals, &badCol);
        if (rc == eSTRTOOLONG) {
            char info[96];
            (void)psp_snprintf(info, sizeof info, "result column %u is longer than its maximum length",
                               static_cast<unsigned>(badCol));
            (void)errStmtExec(hstmt, rc, info); // unwinds
        }
        if (rc < 0) (void)errStmtExec(hstmt, rc, "staticCursor"); // unwinds
    }
    cur->lastResultRow = pos;
    cur->curPos = pos;
}

KIV_EXPORT KIV_RETCODE kiv_stmtFetch(KIV_STMT hstmt, KIV_VALUE **result, uint16_t *num) {
    KIV_API_TRY
    if (result != nullptr) *result = nullptr;
    if (num != nullptr) *num = 0;
    return kiv::sql::framedCall(hstmt, kFetchCall,
                                [result, num](KIV_STMT s, KIV_SQL) { return fetchRow(s, result, num); });
    KIV_API_CATCH(eSYS_ERROR)
}
