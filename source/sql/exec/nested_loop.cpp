// nested_loop.cpp - the nested loop over a query's access plan: each
// step's access method positions its cursor on the rows of its table for
// the current rows of the steps before it, the step's own conditions are
// tested as soon as its row is read, and the last step tests the WHERE
// condition. The columns the statement reads are read into each step's
// value list, where the column references point.
//
// Outer joins: a step on the inner side of an outer join that accepts no
// row for the current rows before it (none found, or every one rejected
// by its conditions) gives one row with its table's columns NULL, and
// the loop goes on to the later steps with it; the WHERE condition is
// tested on that row like on any other. Which steps accepted a row is
// kept per step in the state's stepmatched.
//
// The end of the rows is sticky: once step 0 has run out, every call
// answers sNODATA until the state is reset (a subquery's next run sets
// every step back to xpINITIAL).
#include "kivcursor.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/eval/eval_ops.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::eval::raise;

constexpr uint32_t kLobBit = 0x1000u;

const SELECT_STMT *headOf(const STMT_EXEC *sxp) { return static_cast<const SELECT_STMT *>(sxp->ssp); }

// A condition holds only when it is TRUE: FALSE and UNKNOWN reject.
bool holds(const KIV_VALUE *sp) {
    if (sp == nullptr) return true;
    if (sp->status != vsOKAY) return false;
    if (sp->type == KIV_BOOL) return sp->vt.bv != 0;
    return sp->vt.i16v == ZSQL_TRUE;
}

bool stepConditionHolds(STMT_EXEC *sxp, const XP_STEP &xp) {
    if (xp.wherepos == 0) return true;
    return holds(eeeEvaluate(EVAL_TABCOND, sxp));
}

bool whereHolds(STMT_EXEC *sxp) {
    if (headOf(sxp)->wherepos == 0) return true;
    return holds(eeeEvaluate(EVAL_WHERE, sxp));
}

// The columns of the tables read at step s or later read as NULL.
void nullColumnsFrom(STMT_EXEC *sxp, int16_t s) {
    const SELECT_STMT *h = headOf(sxp);
    for (uint16_t i = 0; i < h->notcols; i++) {
        TCOL_REF &t = sxp->tcols[i];
        if (t.type == KIV_OUTERREF || t.tabdataNdx >= h->notabs) continue;
        if (sxp->tabdata[t.tabdataNdx].stepno < s) continue;
        t.is_null = 1;
        if (t.pVal != nullptr) t.pVal->status = vsNULL;
    }
}

void readRow(STMT_EXEC *sxp, XP_STEP *xp) {
    KIV_ASSERT(xp->cursor != nullptr && (xp->numCols == 0 || xp->pColValues != nullptr));
    if (xp->numCols > 0) {
        KIV_RETCODE rc = sOKAY;
        if (sxp->tabdata[xp->tabdataNdx].vt_flag != 0) {
            for (uint32_t k = 0; k < xp->numCols && rc >= 0; k++) {
                KIV_COLUMN_VALUE_EX &c = xp->pColValues[k];
                rc = kiv_cursorReadColumnIntoValue(xp->cursor, c.columnId, c.maxExtrabytes, &c.value);
            }
        } else {
            rc = kiv_cursorReadColumnsIntoValues(xp->cursor, xp->pColValues, xp->numCols);
        }
        if (rc < 0) raise(sxp->hstmt, rc, "error reading the record");
    }
    cxpReadColData(sxp);
}

uint8_t *stepMatched(STMT_EXEC *sxp, uint16_t nsteps) {
    if (sxp->stepmatched == nullptr) {
        sxp->stepmatched = kiv::tagNewArray<uint8_t>(sxp->hstmt->exectag, nsteps);
        if (sxp->stepmatched == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    }
    return sxp->stepmatched;
}

// A query without tables: one row, when its WHERE condition holds.
KIV_RETCODE oneRow(STMT_EXEC *sxp) {
    XP_STEP &xp = sxp->xplan[0];
    sxp->stepno = 0;
    if (xp.status != xpINITIAL) return sNODATA;
    xp.status = xpENDOFDATA;
    if (!whereHolds(sxp)) return sNODATA;
    sxp->norawrows++;
    return sOKAY;
}

} // namespace

extern "C" KIV_RETCODE fetchDbRow(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->xplan != nullptr);
    const SELECT_STMT *h = headOf(sxp);
    if (h->notabs == 0) return oneRow(sxp);
    const uint16_t nsteps = h->notabs;
    const auto last = static_cast<int16_t>(nsteps - 1);
    uint8_t *matched = stepMatched(sxp, nsteps);
    int16_t s = sxp->stepno;
    KIV_ASSERT(s >= 0 && s <= last);

    for (;;) {
        XP_STEP *xp = &sxp->xplan[s];
        KIV_ASSERT(xp->status >= xpINITIAL && xp->status <= xpENDOFDATA);
        KIV_ASSERT(xp->depstep < s);
        if (xp->status == xpNOTFOUND || xp->status == xpENDOFDATA) {
            if (s == 0) {
                sxp->stepno = 0;
                return sNODATA;
            }
            xp->status = xpINITIAL;
            s--;
            continue;
        }
        sxp->stepno = s;
        nullColumnsFrom(sxp, s);
        if (xp->status == xpINITIAL) matched[s] = 0;

        bool found = false;
        if (xp->depstep < 0 || sxp->xplan[xp->depstep].status != xpNOTFOUND)
            found = kiv::exec::runAccessMethod(sxp, xp);
        bool advance = false;
        while (found) {
            xp->status = xpACCESSING;
            if (xp->access > xpVIRTUAL) readRow(sxp, xp);
            if (xp->access != xpRECTOT && xp->access != xpNOTABLE && !stepConditionHolds(sxp, *xp)) {
                found = kiv::exec::runAccessMethod(sxp, xp);
                continue;
            }
            matched[s] = 1;
            if (s < last) {
                advance = true;
                break;
            }
            if (whereHolds(sxp)) {
                sxp->norawrows++;
                return sOKAY;
            }
            found = kiv::exec::runAccessMethod(sxp, xp);
        }
        if (advance) {
            s++;
            continue;
        }

        // No (further) row at this step.
        if ((xp->flags & XP_OUTERJOIN) != 0 && matched[s] == 0) {
            // The inner side of an outer join gave nothing for these outer
            // rows: once, a row with its columns NULL.
            xp->status = xpNOTFOUND;
            matched[s] = 1;
            nullColumnsFrom(sxp, s);
            if (s < last) {
                s++;
                continue;
            }
            if (whereHolds(sxp)) {
                sxp->norawrows++;
                return sOKAY;
            }
            continue;
        }
        xp->status = xp->status == xpACCESSING ? xpENDOFDATA : xpNOTFOUND;
    }
}

extern "C" void cxpReadColData(STMT_EXEC *sxp) {
    const SELECT_STMT *h = headOf(sxp);
    XP_STEP &xp = sxp->xplan[sxp->stepno];
    for (uint16_t i = 0; i < h->notcols; i++) {
        TCOL_REF &t = sxp->tcols[i];
        if (t.type == KIV_OUTERREF || t.tabdataNdx != xp.tabdataNdx) continue;
        const uint32_t id = kiv::exec::columnIdOf(xp.tblNdx, t.colNdx);
        KIV_VALUE *v = nullptr;
        for (uint32_t k = 0; k < xp.numCols && v == nullptr; k++)
            if (xp.pColValues[k].columnId == id) v = &xp.pColValues[k].value;
        KIV_ASSERT(v != nullptr);
        t.pVal = v;
        // A large object read without its bytes has no value, yet is there.
        // (The test below uses the local flag: a read of the field just
        // stored, merged with the type beside it into one wider load,
        // would wait for the store on every row.)
        const bool isNull = v == nullptr || v->status == vsNULL;
        t.is_null = isNull ? 1 : 0;
        if (isNull || (t.type & kLobBit) == 0) continue;
        // A large object is read later through a cursor of its own on the
        // row; the value carries the row id.
        if (sxp->blobs == nullptr || t.blobno < 0) continue;
        BLOB_DATA &b = sxp->blobs[t.blobno];
        KIV_ROWID_T rid = 0;
        KIV_RETCODE rc = kiv_cursorGetRowId(xp.cursor, &rid);
        if (rc >= 0) rc = kiv_cursorGetClone(xp.cursor, &b.cursor);
        if (rc < 0) raise(sxp->hstmt, rc, "error reading the record");
        v->vt.ridv = rid;
        b.offset = 0;
    }
}
