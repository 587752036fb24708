/*
 * positioned_update.cpp - changing the current row of an updatable query
 * through its cursor: kiv_stmtUpdateColumn keeps a new value for a column
 * (the pending row, updrow, one value per result column in the row
 * memory, so it goes with the next fetch), kiv_stmtUpdateRow writes the
 * pending values to the row and kiv_stmtCancelRow forgets them.
 *
 * The write runs inside the connection's update transaction (started when
 * there is none) under a savepoint of its own, "$SQLTRANS", that marks the
 * query's database, with the connection's flag ZSQL_TF_POSUPDATE set while
 * it is held. For the write the pending row takes the place of the
 * execution state's current row (the current row is kept in svRow). When
 * the write succeeds the changed values are copied into the current row,
 * which the application then reads, and the savepoint is released (the
 * change stays in the transaction). When anything fails on the way the
 * cleanups put the current row back, forget the pending values and roll
 * the savepoint back, so the row is left as it was and the transaction
 * goes on.
 */
#include "base/errors/errorapi.h"
#include "base/schema/schema.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/api/stmt_columns.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/exec/static_cursor.h"
#include "sql/frame/sql_frame.h"
#include "sql/registry/handle_registry.h"
#include "sql/trans/sql_trans.h"
#include "sql/values/value_ops.h"

namespace {
namespace positioned_update {

// The connection's cleanup of a failed write: the savepoint the write
// holds is rolled back, and with it whatever the write changed.
void connCleanupPositioned(void *data) {
    auto hdbc = static_cast<KIV_SQL>(data);
    if ((hdbc->transFlags & ZSQL_TF_POSUPDATE) != 0) {
        // Every record and mark is rolled back whatever the core answers;
        // the failure reported is the write's.
        (void)transRollback(hdbc, transTypeSavepoint, sql_transid);
        hdbc->transFlags &= ~ZSQL_TF_POSUPDATE;
    }
    connSetCleanup(hdbc, nullptr);
}

constexpr ZSQL_STMT_CALL kUpdateColumnCall{"kiv_stmtUpdateColumn", nullptr, nullptr, nullptr};
// The statement's cleanup is registered once the current row is saved.
constexpr ZSQL_STMT_CALL kUpdateRowCall{"kiv_stmtUpdateRow", nullptr, connCleanupPositioned, nullptr};

[[noreturn]] void fail(KIV_STMT s, KIV_RETCODE rc, const char *info) {
    (void)errStmtExec(s, rc, info);
    // errStmtExec returns only outside a call frame.
    psp_assertFail(__FILE__, __LINE__, "positioned update outside its call frame");
}

// The savepoint of the write: one nested update mark in db, with the
// table recorded as the one it writes. Codes: eSQL_TIMEOUT, the core's,
// eNOMEMORY (nothing is left behind).
KIV_RETCODE pushSavepoint(KIV_SQL hdbc, KIV_DB db, KIV_TBL_INDEX tblNdx) {
    // The core's refusals and contag's failures come back as codes.
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *trans = nullptr;
    KIV_TRY(createSqlTransHandle(hdbc, transTypeSavepoint, sql_transid, &trans));
    KIV_RETCODE rc = sOKAY;
    trans->pWTabs = kiv::tagNewArray<KIV_TABLE_ID>(hdbc->contag, 1);
    if (trans->pWTabs == nullptr) {
        trans->pWTabs = ZSQL_TABLES_NONE;
        rc = eNOMEMORY;
    } else {
        trans->pWTabs[0] = sch_make_table_id(tblNdx);
        trans->noWTabs = 1;
    }
    KIV_TRANS core = nullptr;
    if (rc == sOKAY) {
        // The query holds the table's write lock already: the mark takes
        // no further locks.
        rc = kiv_dbStartUpdate(db, KIV_LOCK_NONE, 0, KIV_LOCK_NONE, 0, &core);
        if (rc == eUNAVAIL) rc = eSQL_TIMEOUT;
    }
    if (rc == sOKAY) {
        rc = sqlTransAddCore(trans, core);
        if (rc != sOKAY) (void)abortKivTrans(hdbc, core); // an empty mark; the failure is reported
    }
    if (rc == sOKAY) {
        rc = sqlTransPush(hdbc, trans);
        if (rc != sOKAY) (void)sqlTransAbort(trans); // likewise
    }
    if (rc != sOKAY) {
        freeSqlTrans(trans, true, hdbc->contag);
        return rc < 0 ? rc : eSQL_SYSTEM;
    }
    return sOKAY;
}

// The row the write changes is the one plan step 0's cursor stands on.
// After a rowset fetch of a static cursor the current row may be one read
// earlier: for the write the cursor is moved to it, and afterwards, however
// the write ends, back to the row the executor goes on from.
class StandOnCurrentRow {
  public:
    StandOnCurrentRow(KIV_STMT s, STMT_EXEC *sxp) : hErr_(s->hErr) {
        ZSQL_CURSOR *cur = stmtOpenCursor(s);
        KIV_CURSOR step = sxp->xplan != nullptr ? sxp->xplan[0].cursor : nullptr;
        if (cur == nullptr || step == nullptr || cur->type != cursorTypeStatic || colRowsetRow(s) == nullptr) return;
        const CACHED_ROW *entry = curFindCachedRow(cur, cur->curPos);
        const KIV_ROWID_T target = entry != nullptr ? entry->rowId : 0;
        // Without the row's id (a cursor not made updatable caches none)
        // only the last row read from the executor can be written.
        if (target == 0) {
            if (cur->curPos == cur->lastResultRow && !cur->tfsDone) return;
            fail(s, eSQL_NOTUPDATEABLE, "the cursor does not keep the row ids of its rows");
        }
        KIV_ROWID_T here = 0;
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hErr_); // the core's refusals come back as codes
            if (kiv_cursorGetRowId(step, &here) != sOKAY) here = 0;
            if (here != target) rc = kiv_cursorMoveToRowId(step, target);
        }
        if (rc != sOKAY) fail(s, rc < 0 ? rc : eNOCURRENTROW, nullptr);
        if (here != target) {
            step_ = step;
            back_ = here;
        }
    }
    ~StandOnCurrentRow() {
        if (step_ == nullptr || back_ == 0) return;
        kiv::CatchSuspended aside(hErr_);
        // Off its row the executor's next step fails on its own.
        (void)kiv_cursorMoveToRowId(step_, back_);
    }
    StandOnCurrentRow(const StandOnCurrentRow &) = delete;
    StandOnCurrentRow &operator=(const StandOnCurrentRow &) = delete;

  private:
    KIV_ERR hErr_;
    KIV_CURSOR step_ = nullptr;
    KIV_ROWID_T back_ = 0;
};

KIV_RETCODE updateRow(KIV_STMT s, KIV_SQL hdbc) {
    if (s->updrow == nullptr) fail(s, eSQL_NOUPDCOLS, nullptr);
    // Pending values belong to a fetched row of an updatable query; the
    // next fetch, execution or close forgets them.
    auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
    if (s->stype != sqlSELECT || s->state != SS_FETCHING || sxp == nullptr || sxp->row == nullptr)
        fail(s, eSQL_INVSTATE, nullptr);
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    // FOR UPDATE has no hidden columns: svRow is free and the row has one
    // value per column the application sees.
    KIV_ASSERT((q->flags & ZSQL_SF_HIDDENCOLS) == 0 && s->svRow == nullptr && q->notabs > 0 && q->norcols == s->nocols);
    s->svRow = sxp->row;
    stmtSetCleanup(s, stmtCleanupUpdateRow);

    if (hdbc->opts.autocommit != KIV_FALSE) fail(s, eSQL_AUTOCOMMIT, nullptr);
    if (hdbc->transType == transTypeRead || hdbc->transType == transTypeSnapshot) fail(s, eSNAPSHOTACTIVE, nullptr);
    if (hdbc->transType == transTypeNone) {
        const KIV_RETCODE rc = cxp_transStartUpdate(hdbc);
        if (rc < 0) fail(s, rc, nullptr);
    }
    sxp->row = static_cast<KIV_VALUE *>(s->updrow);
    if (hdbc->transType != transTypeUpdate) fail(s, eTRNOTACT, nullptr);

    const TABLE_ACCESS &tab = sxp->tabdata[0];
    if (tab.dbno >= hdbc->nodbs || hdbc->dbs[tab.dbno].hDb == nullptr) fail(s, eNODB, nullptr);
    OPEN_DB &odb = hdbc->dbs[tab.dbno];
    const KIV_RETCODE pushed = pushSavepoint(hdbc, odb.hDb, tab.tblNdx);
    if (pushed < 0) fail(s, pushed, odb.name);
    hdbc->transFlags |= ZSQL_TF_POSUPDATE;

    {
        StandOnCurrentRow on(s, sxp);
        cxpUpdateRow(sxp, odb.hDb->sch, tab.tblNdx);
    }

    // The current row shows the values written; so does the rowset's row
    // when the application reads the row there.
    auto *saved = static_cast<KIV_VALUE *>(s->svRow);
    const auto *pending = static_cast<const KIV_VALUE *>(s->updrow);
    ZSQL_ROW *shown = colRowsetRow(s);
    for (uint16_t k = 0; k < s->nocols; ++k) {
        if (!cxpRowValueSet(pending[k])) continue;
        saved[k] = pending[k];
        if (shown != nullptr && shown->pVals != nullptr && k < shown->usValCount) shown->pVals[k] = pending[k];
    }
    sxp->row = saved;
    s->svRow = nullptr;
    hdbc->transFlags &= ~ZSQL_TF_POSUPDATE;
    stmtSetCleanup(s, nullptr);
    // The savepoint's mark merges into the transaction: the change stays.
    const KIV_RETCODE released = transRelease(hdbc, sql_transid);
    if (released < 0) fail(s, released, nullptr);
    return sOKAY;
}

} // namespace positioned_update
} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtUpdateColumn(KIV_STMT hstmt, uint16_t colno, const KIV_VALUE *value) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtUpdateColumn";
    if (hstmt->udfNest > 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTINUDF, kName);
    if (value == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    if (hstmt->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_NOTSELECT, kName);
    if (colno == 0 || colno > hstmt->nocols) return errSqlRefuse(hstmt->hErr, eSQL_COLNUMBER, kName);
    if (hstmt->state != SS_FETCHING || hstmt->execpkt == nullptr)
        return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    const auto *q = static_cast<const SELECT_STMT *>(static_cast<STMT_EXEC *>(hstmt->execpkt)->ssp);
    uint16_t ndx = 0;
    if (colResultIndex(q, colno, &ndx) != sOKAY) return errSqlRefuse(hstmt->hErr, eSQL_COLNUMBER, kName);
    if (colResultCols(q)[ndx].updateable == 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTUPDATEABLE, kName);
    // An updatable query has no hidden columns: column colno is entry
    // colno - 1 of the row.
    KIV_ASSERT(ndx == colno - 1);
    return kiv::sql::framedCall(hstmt, positioned_update::kUpdateColumnCall, [=](KIV_STMT s, KIV_SQL) {
        if (s->updrow == nullptr) {
            // Zero-filled: every column unchanged (cxpRowValueSet).
            s->updrow = kiv::tagNewArray<KIV_VALUE>(s->rowtag, s->nocols); // unwinds when it fails
            if (s->updrow == nullptr) return errStmtExec(s, eNOMEMORY, nullptr);
        }
        KIV_VALUE copy;
        kiv_valueInit(&copy);
        const KIV_RETCODE rc = valCopy(&copy, value, s->rowtag);
        if (rc != sOKAY) return errStmtExec(s, rc, nullptr);
        static_cast<KIV_VALUE *>(s->updrow)[colno - 1] = copy;
        return sOKAY;
    });
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtUpdateRow(KIV_STMT hstmt) {
    KIV_API_TRY
    return kiv::sql::framedCall(hstmt, positioned_update::kUpdateRowCall,
                                [](KIV_STMT s, KIV_SQL hdbc) { return positioned_update::updateRow(s, hdbc); });
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtCancelRow(KIV_STMT hstmt) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (hstmt->udfNest > 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTINUDF, "in kiv_stmtCancelRow");
    // The values stay in the row memory until the next fetch.
    hstmt->updrow = nullptr;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
