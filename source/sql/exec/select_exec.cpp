/*
 * select_exec.cpp - the SELECT executor and the preparation pass of a
 * query: the state built, the query's transaction or table locks taken,
 * the hashed grouping and the ORDER BY sort filled, the result cursor
 * opened (with the row cache of a static cursor, exec/static_cursor.h).
 *
 * A failed execution leaves nothing behind: its half-built state is
 * closed (locks released, caches and sorts freed) before the failure
 * reaches the call's frame.
 */
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/static_cursor.h"
#include "sql/trans/sql_trans.h"

namespace {

using kiv::exec::raise;

// ---- the preparation pass ---------------------------------------------------------------

// Whether the connection's explicit table-locked transaction holds every
// table the query locks.
void checkExplicitLocks(STMT_EXEC *sxp) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    for (uint16_t i = 0; i < sxp->noTrans; ++i) {
        const TRANS_DATA &td = sxp->pTrans[i];
        SQL_TRANS *t = nullptr;
        const KIV_RETCODE rc = findSqlTrans(hdbc, hdbc->transId, hdbc->transType, &t);
        if (rc < 0) raise(sxp->hstmt, rc, hdbc->transId);
        if (!sqlTransCovers(hdbc, td.hDb)) raise(sxp->hstmt, eNOTLOCKED, nullptr);
        auto held = [&](KIV_TABLE_ID id, bool write) {
            for (uint32_t k = 0; k < t->noWTabs && t->pWTabs != ZSQL_TABLES_NONE; ++k)
                if (t->pWTabs[k] == id) return true;
            if (write) return false;
            for (uint32_t k = 0; k < t->noRTabs && t->pRTabs != ZSQL_TABLES_NONE; ++k)
                if (t->pRTabs[k] == id) return true;
            return false;
        };
        for (uint32_t k = 0; k < td.noRLkTabs; ++k)
            if (!held(td.pRLkTabs[k], false)) raise(sxp->hstmt, eNOTLOCKED, nullptr);
        for (uint32_t k = 0; k < td.noWLkTabs; ++k)
            if (!held(td.pWLkTabs[k], true)) raise(sxp->hstmt, eNOTLOCKED, nullptr);
    }
}

// Closes the statement's state when the execution fails before it ends.
class ExecStateGuard {
  public:
    explicit ExecStateGuard(KIV_STMT hstmt) : hstmt_(hstmt) {}
    ~ExecStateGuard() {
        if (hstmt_ == nullptr) return;
        try {
            (void)cxpCloseStmtExec(hstmt_); // the failure on its way is the one reported
        } catch (...) {
            hstmt_->execpkt = nullptr;
        }
    }
    ExecStateGuard(const ExecStateGuard &) = delete;
    ExecStateGuard &operator=(const ExecStateGuard &) = delete;
    void release() { hstmt_ = nullptr; }

  private:
    KIV_STMT hstmt_;
};

} // namespace

extern "C" void initSelectExec(STMT_EXEC *sxp, SELECT_STMT *ssp) {
    KIV_ASSERT(sxp != nullptr && ssp != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const bool snapshot = (ssp->flags & ZSQL_SF_SNAPSHOT) != 0;

    // An execution that left its catalog check to the query's lock start
    // (the statement's own, never a subquery's): a query that takes no
    // read-lock record of its own checks here, before anything is read.
    const bool checking = hstmt->schemaAtLock && sxp == hstmt->execpkt;
    hstmt->schemaAtLock = false;
    const bool takesLocks = (hdbc->transFlags & ZSQL_TF_TABLES) == 0 && hdbc->transType != transTypeSnapshot &&
                            hstmt->state != SS_FETCHING && hstmt->state != SS_EXECUTED;
    const bool ownSnapshot = snapshot && hdbc->opts.useSnapshot && hdbc->transType == transTypeNone;
    const bool checkAtLock = checking && takesLocks && !ownSnapshot && sxp->noTrans > 0;
    if (checking && !checkAtLock) {
        const KIV_RETCODE rc = cxp_transCheckSchemaChange(hstmt);
        if (rc < 0) raise(hstmt, rc, nullptr);
        if (rc == sSCHEMACHANGE) {
            hstmt->schemachange = true;
            return; // compiled again and run once more by the execute
        }
    }

    // The transaction: a snapshot of its own for a query that may run in
    // one, else the tables it locks; inside an explicitly locked
    // transaction the query must stay within its tables.
    if ((hdbc->transFlags & ZSQL_TF_TABLES) == 0) {
        if (takesLocks) {
            KIV_RETCODE rc = sOKAY;
            if (ownSnapshot) {
                rc = cxp_transStartSnapshot(hdbc, sql_transid, nullptr, 2, nullptr);
            } else if (sxp->noTrans > 0) {
                hstmt->schemaAtLock = checkAtLock;
                rc = cxp_transLockTables(sxp);
                hstmt->schemaAtLock = false;
                if (checkAtLock && rc == sSCHEMACHANGE) {
                    KIV_ASSERT(hstmt->schemachange);
                    return; // nothing locked: compiled again and run once more by the execute
                }
            }
            if (rc < 0) raise(hstmt, rc, nullptr);
        }
    } else {
        checkExplicitLocks(sxp);
    }

    // A subquery's rows are grouped and sorted by each of its runs
    // (cxpSubqueryBegin), under its statement's locks: a correlated one has
    // no outer row yet, and the statement has not locked its tables yet.
    if (ssp->noouterrefs > 0 || sxp->subqp != nullptr) {
        sxp->totrows = 0;
        sxp->stepno = 0;
        return;
    }

    // Hashed grouping: every joined row folded into its group now.
    if (sxp->grdescr != nullptr) {
        cxpGroupPass(sxp);
        sxp->grstat = grINITIAL;
        const KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, snapshot);
        if (rc < 0) raise(hstmt, rc, nullptr);
    }

    // ORDER BY and DISTINCT: every result row into the sort now.
    if (ssp->sortpos != 0) {
        cxpSortPass(sxp, ssp);
        // The rows now come from the sort; only a large-object column
        // still reads its table.
        if (sxp->blobs == nullptr) {
            const KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, snapshot);
            if (rc < 0) raise(hstmt, rc, nullptr);
        }
    }
    sxp->totrows = 0;
    sxp->stepno = 0;
}

extern "C" void cxpSelect(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    // A statement executed again starts from a closed state, so that it
    // takes its locks anew (inside a routine's call the call holds them).
    if (hstmt->execpkt != nullptr) {
        const KIV_RETCODE rc = cxpCloseStmtExec(hstmt);
        if (hstmt->pCall == nullptr && (hstmt->state == SS_EXECUTED || hstmt->state == SS_FETCHING))
            hstmt->state = SS_PREPARED;
        if (rc < 0) raise(hstmt, rc, nullptr);
    }
    auto *q = static_cast<SELECT_STMT *>(hstmt->stmtpkt);
    ExecStateGuard guard(hstmt);
    STMT_EXEC *sxp = cxpInitStmtExec(hstmt, static_cast<STMT_TYPE>(q->stype), q);
    hstmt->execpkt = sxp;
    const bool checking = hstmt->schemaAtLock;
    if (q->notabs > 0) initSelectExec(sxp, q);
    hstmt->schemaAtLock = false;
    // The lock start met a catalog change: the guard closes the state, and
    // the execute compiles the query again and runs it once more.
    if (checking && hstmt->schemachange) return;

    // Result columns the application sees.
    uint16_t nocols = 0;
    cxpForVisibleColumns(sxp, [&](uint16_t, uint16_t, const RCOL_DATA &) { ++nocols; });
    hstmt->nocols = nocols;
    if (nocols == 0) {
        // Nothing to show: no cursor is opened.
        guard.release();
        hstmt->state = SS_EXECUTED;
        return;
    }

    if (sxp->cursor == nullptr) {
        // The record lives and goes with the state; its own tag, made by
        // the first rowset fetch (a query fetched row by row never needs
        // it), is freed when the state is closed.
        sxp->cursor = kiv::tagNew<ZSQL_CURSOR>(hstmt->exectag);
        if (sxp->cursor == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    }
    ZSQL_CURSOR *cur = sxp->cursor;
    cur->sxp = sxp;
    cur->usColCount = nocols;
    if (hstmt->cursorType == cursorTypeStatic && cur->cbtRows == nullptr) {
        const KIV_RETCODE rc = cxpCreateRowCache(cur, sxp, q);
        if (rc < 0) raise(hstmt, rc, "staticCursor");
    }
    cur->type = hstmt->cursorType;
    cur->tfsDone = false;
    cur->curPos = 0;
    sxp->cursorOpen = true;
    cur->updateable = hstmt->cursorUpdateable && (q->flags & ZSQL_SF_FORUPDATE) != 0;
    guard.release();
    hstmt->state = SS_EXECUTED;
}
