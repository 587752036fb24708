/*
 * result_rows.cpp - the rows a query returns: plain rows from the nested
 * loop, rows of groups (read from the hashed group cache, or built while
 * the plan delivers rows in group order), the one row of aggregates over
 * the whole input, HAVING, LIMIT, and the rows read back from the ORDER BY
 * and DISTINCT sort.
 *
 * A group's row is finished (its aggregate results and HAVING) while the
 * columns of the group's key read the group's own values: the result row
 * holds the key, and a plain group column that HAVING reads is pointed at
 * it meanwhile, never at the last joined row read.
 */
#include <cstring>

#include "base/paging/cbtree.h"
#include "base/paging/sort.h"
#include "base/types/value.h"
#include "kivcursor.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/psp_time.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/result_state.h"
#include "sql/exec/sort_record.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kiv::exec {

void checkCancel(STMT_EXEC *sxp) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    if (hdbc->abortFlag == 0) return;
    hdbc->abortFlag = 0;
    raise(sxp->hstmt, eSQL_CANCELLED, "Statement execution cancelled by user");
}

bool limitApplies(const STMT_EXEC *sxp) { return sxp->stype == sqlSELECT || sxp->stype == sqlEXPORT; }

namespace {

const SELECT_STMT *packetOf(const STMT_EXEC *sxp) { return static_cast<const SELECT_STMT *>(sxp->ssp); }

bool timeLimited(const SELECT_STMT *ssp) { return ssp->unit == uMINS || ssp->unit == uSECS || ssp->unit == uMSECS; }

// The plain group columns that a group's HAVING may read point at the
// group's key in the result row while the group is finished.
class GroupColumnsRead {
  public:
    explicit GroupColumnsRead(STMT_EXEC *sxp) : sxp_(sxp) {
        const SELECT_STMT *ssp = packetOf(sxp);
        for (uint16_t i = 0; i < ssp->nogroupcols && n_ < kMax; i++) {
            const int16_t g = sxp->groupcols[i];
            const int16_t t = sxp->rcols[g - 1].tcolno;
            if (t < 0 || t >= ssp->notcols) continue;
            saved_[n_] = {t, sxp->tcols[t].pVal};
            sxp->tcols[t].pVal = &sxp->row[g - 1];
            n_++;
        }
    }
    ~GroupColumnsRead() {
        while (n_ > 0) {
            n_--;
            sxp_->tcols[saved_[n_].tcol].pVal = saved_[n_].pVal;
        }
    }
    GroupColumnsRead(const GroupColumnsRead &) = delete;
    GroupColumnsRead &operator=(const GroupColumnsRead &) = delete;

  private:
    static constexpr uint16_t kMax = 64;
    struct Saved {
        int16_t tcol;
        KIV_VALUE *pVal;
    };
    STMT_EXEC *sxp_;
    Saved saved_[kMax] = {};
    uint16_t n_ = 0;
};

// The aggregate results and HAVING of the group whose key the row holds;
// whether the group passes.
bool finishGroup(STMT_EXEC *sxp) {
    GroupColumnsRead keyed(sxp);
    (void)eeeEvaluate(EVAL_AGGRESULTS, sxp);
    const KIV_VALUE *h = eeeEvaluate(EVAL_HAVING, sxp);
    sxp->grhaving = h != nullptr ? h->vt.i16v : ZSQL_TRUE;
    return sxp->grhaving == ZSQL_TRUE;
}

// The DISTINCT sets of the aggregates: emptied at a group break (their
// entries belong to the group that ended), destroyed at the end.
void clearDistinctSets(STMT_EXEC *sxp, bool destroy) {
    const SELECT_STMT *ssp = packetOf(sxp);
    if ((ssp->flags & ZSQL_SF_AGGDISTINCT) == 0 || sxp->calcfcns == nullptr) return;
    for (uint16_t i = 0; i < ssp->nocalcs; i++) {
        DISTDATA *dd = sxp->calcfcns[i].pDistinct;
        if (dd == nullptr) continue;
        if (destroy) {
            b_cbtDestroy(dd->hCbt);
            dd->hCbt = nullptr;
            if (dd->disttag != nullptr) psp_freeTagMem(dd->disttag, KIV_TRUE, __FILE__, __LINE__);
            dd->disttag = nullptr;
            continue;
        }
        b_cbtClear(dd->hCbt);
        if (dd->disttag != nullptr) psp_freeTagMem(dd->disttag, KIV_FALSE, __FILE__, __LINE__);
    }
}

// Groups read from the hashed group cache, filled by the grouping pass.
KIV_RETCODE nextHashedGroup(STMT_EXEC *sxp) {
    GB_DESCR *gbd = sxp->grdescr;
    KIV_ASSERT(gbd->grbt != nullptr && gbd->nocols == packetOf(sxp)->nogroupcols);
    for (;;) {
        const bool first = sxp->grstat == grINITIAL;
        sxp->grstat = grDIFFERENT;
        auto *g = static_cast<GROUPBY_REC *>(first ? b_cbtFirst(gbd->grbt) : b_cbtNext(gbd->grbt));
        if (g == nullptr) return sNODATA;
        for (uint16_t i = 0; i < gbd->nocols; i++) sxp->row[sxp->groupcols[i] - 1] = g->grcolvals[i];
        sxp->calcvals = g->calcvals;
        sxp->gid = g->gid;
        if (finishGroup(sxp)) return sOKAY;
    }
}

// The group key of the current joined row (EVAL_GROUP stored it in the
// row) against the key of the group being built.
bool sameGroup(STMT_EXEC *sxp) {
    const SELECT_STMT *ssp = packetOf(sxp);
    const KIV_BCD_ROUNDING_MODE mode = sxp->hstmt->hdbc->opts.roundingMode;
    EEE_DATA eee{sOKAY, sxp->hstmt->hErr, sxp->hstmt->rowtag};
    for (uint16_t i = 0; i < ssp->nogroupcols; i++)
        if (eeeCompare(&sxp->row[sxp->groupcols[i] - 1], &sxp->grkey[i], mode, &eee) != 0) return false;
    return true;
}

void keepKey(STMT_EXEC *sxp, KIV_VALUE *key, RESULT_KEYBUF_S *bufs) {
    const SELECT_STMT *ssp = packetOf(sxp);
    for (uint16_t i = 0; i < ssp->nogroupcols; i++) keepValue(sxp, &key[i], &sxp->row[sxp->groupcols[i] - 1], &bufs[i]);
}

void keyToRow(STMT_EXEC *sxp, const KIV_VALUE *key) {
    const SELECT_STMT *ssp = packetOf(sxp);
    for (uint16_t i = 0; i < ssp->nogroupcols; i++) sxp->row[sxp->groupcols[i] - 1] = key[i];
}

// Groups built from rows that come in group order, and the aggregates of a
// query without GROUP BY. The row that breaks a group is folded into the
// next group at the next call.
KIV_RETCODE nextPlanOrderGroup(STMT_EXEC *sxp) {
    const SELECT_STMT *ssp = packetOf(sxp);
    RESULT_STATE_S *rs = resultState(sxp);
    const bool grouped = ssp->nogroupcols > 0;
    KIV_ASSERT(!grouped || (sxp->grkey != nullptr && sxp->grkeytemp != nullptr && rs->keybufs != nullptr));
    for (;;) {
        switch (sxp->grstat) {
            case grINITIAL:
                if (fetchDbRow(sxp) == sNODATA) {
                    sxp->grstat = grEND;
                    // No rows: one row of aggregates over nothing, unless
                    // there are groups (then there are none).
                    if (!grouped && finishGroup(sxp)) return sOKAY;
                    continue;
                }
                if (grouped) {
                    (void)eeeEvaluate(EVAL_GROUP, sxp);
                    keepKey(sxp, sxp->grkey, rs->keybufs);
                }
                (void)eeeEvaluate(EVAL_AGGREGATES, sxp);
                sxp->grstat = grSAME;
                break;
            case grDIFFERENT:
                // The row that broke the last group starts this one.
                (void)eeeEvaluate(EVAL_AGGREGATES, sxp);
                sxp->grstat = grSAME;
                break;
            case grSAME:
                checkCancel(sxp);
                if (fetchDbRow(sxp) == sNODATA) {
                    sxp->grstat = grEND;
                    if (grouped) keyToRow(sxp, sxp->grkey);
                    if (finishGroup(sxp)) return sOKAY;
                    continue;
                }
                if (grouped) {
                    (void)eeeEvaluate(EVAL_GROUP, sxp);
                    if (!sameGroup(sxp)) {
                        // A break: the new key aside, the row gets the
                        // finished group's key, the new key becomes current.
                        clearDistinctSets(sxp, false);
                        keepKey(sxp, sxp->grkeytemp, rs->tempbufs);
                        keyToRow(sxp, sxp->grkey);
                        sxp->grstat = grDIFFERENT;
                        const bool pass = finishGroup(sxp);
                        std::swap(sxp->grkey, sxp->grkeytemp);
                        std::swap(rs->keybufs, rs->tempbufs);
                        if (pass) return sOKAY;
                        break;
                    }
                }
                (void)eeeEvaluate(EVAL_AGGREGATES, sxp);
                break;
            case grEND:
                clearDistinctSets(sxp, true);
                return sNODATA;
        }
    }
}

// The large objects of a row read back from the sort: the rows went into
// the sort while the plan ran, so each object's cursor stands on the last
// row read. It moves to the row id the sorted row carries, and the object
// is read again from its start.
void lobsOnSortedRow(STMT_EXEC *sxp, uint16_t nofields) {
    const SELECT_STMT *ssp = packetOf(sxp);
    if (sxp->blobs == nullptr) return;
    for (uint16_t i = 0; i < nofields && i < ssp->norcols; i++) {
        const KIV_VALUE &v = sxp->row[i];
        const int16_t t = sxp->rcols[i].tcolno;
        if (v.status != vsNOVAL || !kiv::isLob(v.type) || t < 0 || t >= ssp->notcols) continue;
        const int16_t b = sxp->tcols[t].blobno;
        if (b < 0 || sxp->blobs[b].cursor == nullptr) continue;
        const KIV_RETCODE rc = kiv_cursorMoveToRowId(sxp->blobs[b].cursor, v.vt.ridv);
        if (rc < 0) raise(sxp->hstmt, rc, "error reading the record");
        sxp->blobs[b].offset = 0;
    }
}

// A row read back from the sort; rows equal to the one before are passed
// over for DISTINCT; the row limit counts rows delivered.
KIV_RETCODE nextSortedRow(STMT_EXEC *sxp, SortLayout *lay) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_ASSERT(lay->loaded && sxp->sortrec != nullptr && (!lay->distinct || sxp->distrec != nullptr));
    checkCancel(sxp);
    for (;;) {
        if (sxp->totrows >= lay->rowLimit) return sNODATA;
        const KIV_RETCODE rc = b_sortRead(1, sxp->sortrec, nullptr, sxp->hSort);
        if (rc == sNODATA) return sNODATA;
        if (rc != sOKAY) raiseFmt(hstmt, rc, "ORDER BY sort read failure, status = %u", static_cast<unsigned>(rc));
        sxp->norawrows++;
        if (lay->distinct) {
            if (lay->haveDist && std::memcmp(sxp->sortrec, sxp->distrec, lay->keylen) == 0) continue;
            std::memcpy(sxp->distrec, sxp->sortrec, lay->keylen);
            lay->haveDist = true;
        }
        sortDecodeRow(lay, sxp->sortrec, sxp->row);
        lobsOnSortedRow(sxp, lay->nofields);
        sxp->totrows++;
        return sOKAY;
    }
}

} // namespace

} // namespace kiv::exec

extern "C" KIV_RETCODE fetchResultRow(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->ssp != nullptr);
    kiv::exec::checkCancel(sxp);
    const auto *ssp = static_cast<const SELECT_STMT *>(sxp->ssp);
    const bool query = kiv::exec::limitApplies(sxp);
    if (query) {
        // A sorted query counts its row limit as it reads the sort: here
        // the limit would cut the rows before they are ordered.
        if (!sxp->sorting) {
            if ((ssp->flags & ZSQL_SF_QUANTIFIER) == 2 && sxp->totrows >= 1) return sNODATA;
            if (ssp->unit == uROWS && sxp->totrows >= ssp->limit) return sNODATA;
        }
        if (kiv::exec::timeLimited(ssp) && (psp_timeNanoSecs() - sxp->start_time) / 1000000u >= sxp->limitms)
            return sNODATA;
    }
    if ((ssp->flags & ZSQL_SF_AGGREGATES) == 0 && ssp->nogroupcols == 0) {
        const KIV_RETCODE rc = fetchDbRow(sxp);
        if (rc != sOKAY) return rc;
        (void)eeeEvaluate(EVAL_COLUMNS, sxp);
        if (query) sxp->totrows++;
        return sOKAY;
    }
    const KIV_RETCODE rc =
        sxp->grdescr != nullptr ? kiv::exec::nextHashedGroup(sxp) : kiv::exec::nextPlanOrderGroup(sxp);
    if (rc != sOKAY) return rc;
    if (query) sxp->totrows++;
    return sOKAY;
}

extern "C" KIV_RETCODE cxpFetchRow(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    if (sxp->subqp == nullptr) {
        psp_recycleTagMem(hstmt->rowtag);
        hstmt->updrow = nullptr;
    }
    kiv::exec::SortLayout *lay = sxp->resstate != nullptr ? sxp->resstate->sort : nullptr;
    // A sorted query whose sort is closed has no rows left.
    KIV_RETCODE rc = sNODATA;
    if (lay == nullptr)
        rc = fetchResultRow(sxp);
    else if (sxp->hSort != nullptr) {
        // A query without tables has had no preparation pass: its rows go
        // into the sort at the first fetch.
        if (!lay->loaded) cxpSortPass(sxp, static_cast<SELECT_STMT *>(sxp->ssp));
        rc = kiv::exec::nextSortedRow(sxp, lay);
    }
    if (hstmt->execpkt == sxp) hstmt->state = rc == sOKAY ? SS_FETCHING : SS_EXECUTED;
    return rc;
}

extern "C" void cxpCloseSortGroup(STMT_EXEC *sxp) {
    if (sxp == nullptr) return;
    // Destroying what is already gone does nothing.
    kiv::exec::clearDistinctSets(sxp, true);
    if (GB_DESCR *gbd = sxp->grdescr; gbd != nullptr) {
        b_cbtDestroy(gbd->grbt);
        gbd->grbt = nullptr;
    }
    if (sxp->hSort != nullptr) {
        b_sortClose(sxp->hSort);
        sxp->hSort = nullptr;
    }
    if (sxp->sorttag != nullptr) {
        psp_freeTagMem(sxp->sorttag, KIV_TRUE, __FILE__, __LINE__);
        sxp->sorttag = nullptr;
    }
    if (sxp->resstate != nullptr && sxp->resstate->sort != nullptr) {
        sxp->resstate->sort->heapRecs = nullptr;
        sxp->resstate->sort->heap = nullptr;
    }
    if (sxp->subqp == nullptr && sxp->subqs != nullptr) freeSubqueryMemory(sxp);
}
