/*
 * subquery_run.cpp - the bracket around one run of a subquery and the
 * release of its caches.
 *
 * A subquery state is run many times in one execution of its statement
 * (once per outer row when it is correlated). cxpSubqueryBegin makes it the
 * statement's current state and puts it back to the start: its result
 * value and scratch memory, its plan steps, and whatever the last run left
 * of its grouping, DISTINCT sets, running values and sort, so that no row
 * of an earlier run counts in this one. cxpSubqueryEnd frees its read
 * locks, closes its sort and grouping and gives the outer state back. The
 * result cache ("subq_c") stays between runs; the value set ("subq_nc"),
 * whose values live in the subquery's scratch tag, is emptied with it.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/row_caches.h"
#include "sql/trans/sql_trans.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::exec::raise;

const SELECT_STMT *queryHead(const STMT_EXEC *sxp) { return static_cast<const SELECT_STMT *>(sxp->ssp); }

void resetSteps(STMT_EXEC *sxp) {
    sxp->stepno = 0;
    sxp->totrows = 0;
    for (uint16_t i = 0; i < queryHead(sxp)->notabs; i++) sxp->xplan[i].status = xpINITIAL;
}

// The subquery's scratch tag, emptied and failing to the connection's
// out-of-memory exit of the call in progress.
void resetScratch(STMT_EXEC *sxp) {
    SUBQ_INFO *q = sxp->subqp;
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    if (q->mtag == nullptr) {
        if (psp_createTagEx_rc(hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &q->mtag, __FILE__,
                               __LINE__) != sOKAY)
            raise(sxp->hstmt, eNOMEMORY, "for subquery values");
        return;
    }
    psp_freeTagMem(q->mtag, KIV_FALSE, __FILE__, __LINE__);
    psp_resetTag(hdbc->NoMemoryExit, q->mtag);
}

// The groups of the hashed grouping: none yet.
void resetGroups(STMT_EXEC *sxp) {
    GB_DESCR *gbd = sxp->grdescr;
    sxp->nogroups = 0;
    sxp->gid = 0;
    if (gbd == nullptr) return;
    if (gbd->grbt != nullptr) {
        b_cbtClear(gbd->grbt);
    } else {
        gbd->grbt = cxpCreateGroupCache(sxp, gbd);
        if (gbd->grbt == nullptr) raise(sxp->hstmt, eNOMEMORY, "for GROUPBY b-tree");
    }
    cxpResetGroupHash(gbd);
}

// Every DISTINCT set empty (its entries' tag emptied after them), or made
// again after the last run's end closed it.
void resetDistinctSets(STMT_EXEC *sxp) {
    if (sxp->calcfcns == nullptr) return;
    for (uint16_t i = 0; i < queryHead(sxp)->nocalcs; i++) {
        CALC_EXEC *calc = &sxp->calcfcns[i];
        DISTDATA *dd = calc->pDistinct;
        if (dd == nullptr) continue;
        if (dd->hCbt != nullptr) {
            b_cbtClear(dd->hCbt);
            psp_freeTagMem(dd->disttag, KIV_FALSE, __FILE__, __LINE__);
            continue;
        }
        // Without an unwind target: the set's users check each request, and
        // the set outlives the call that made it.
        if (dd->disttag == nullptr && psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &dd->disttag,
                                                         __FILE__, __LINE__) != sOKAY)
            raise(sxp->hstmt, eNOMEMORY, "for DISTINCT b-tree");
        dd->hCbt = cxpCreateDistinctCache(sxp, calc);
        if (dd->hCbt == nullptr) raise(sxp->hstmt, eNOMEMORY, "for DISTINCT b-tree");
    }
}

// Running values of aggregates outside hashed grouping: nothing
// accumulated (a run that stopped early leaves them half-filled).
void resetRunningValues(STMT_EXEC *sxp) {
    if (sxp->grdescr != nullptr || sxp->calcfcns == nullptr || sxp->calcvals == nullptr) return;
    for (uint16_t i = 0; i < queryHead(sxp)->nocalcs; i++) {
        const CALC_EXEC &calc = sxp->calcfcns[i];
        auto *vals = static_cast<KIV_VALUE *>(sxp->calcvals[i]);
        if (calc.fcode >= 2000 || vals == nullptr) continue;
        for (uint16_t k = 0; k < calc.novals; k++) vals[k] = KIV_VALUE{};
    }
}

} // namespace

extern "C" void cxpSubqueryBegin(STMT_EXEC *sxp, SQ_BTREE_FLAG btree) {
    KIV_ASSERT(sxp != nullptr && sxp->subqp != nullptr && sxp->hstmt != nullptr);
    SUBQ_INFO *q = sxp->subqp;
    sxp->hstmt->execpkt = sxp;
    // The value set's values live in the scratch tag: it goes first.
    if (q->hCbt != nullptr && cxpIsValueSet(q->hCbt)) b_cbtClear(q->hCbt);
    resetScratch(sxp);
    q->val = KIV_VALUE{};
    q->hasnull = false;
    if (q->hCbt == nullptr && btree != SQ_NO_BTREE) {
        q->hCbt = cxpCreateSubqueryCache(sxp, btree);
        if (q->hCbt == nullptr) raise(sxp->hstmt, eNOMEMORY, "for subquery b-tree");
    }

    sxp->grstat = grINITIAL;
    sxp->norawrows = 0;
    sxp->nullaggr = 0;
    resetSteps(sxp);
    resetGroups(sxp);
    resetDistinctSets(sxp);
    resetRunningValues(sxp);
    if (sxp->grdescr != nullptr) {
        cxpGroupPass(sxp);
        sxp->grstat = grINITIAL;
        resetSteps(sxp);
    }
    // The sort of the last run was closed at its end (or holds the rows the
    // preparation sorted before any outer row was known): sort again.
    if (sxp->sortrec != nullptr) {
        auto *ssp = static_cast<SELECT_STMT *>(sxp->ssp);
        if (sxp->hSort != nullptr) {
            b_sortClose(sxp->hSort);
            sxp->hSort = nullptr;
        }
        initSortRec(sxp, ssp);
        cxpSortPass(sxp, ssp);
        sxp->norawrows = 0;
    }
    resetSteps(sxp);
}

extern "C" void cxpSubqueryEnd(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->subqp != nullptr && sxp->hstmt != nullptr);
    cxpFreeReadLocks(sxp);
    cxpCloseSortGroup(sxp);
    sxp->hstmt->execpkt = sxp->subqp->outerq;
}

extern "C" void freeSubqueryMemory(STMT_EXEC *sxp) {
    if (sxp == nullptr) return;
    if (SUBQ_INFO *q = sxp->subqp; q != nullptr) {
        // The cache's entries may live in the tag: the cache goes first.
        b_cbtDestroy(q->hCbt);
        q->hCbt = nullptr;
        if (q->mtag != nullptr) psp_freeTagMem(q->mtag, KIV_TRUE, __FILE__, __LINE__);
        q->mtag = nullptr;
    }
    if (sxp->subqs == nullptr) return;
    for (uint16_t i = 0; i < queryHead(sxp)->nosubqs; i++) freeSubqueryMemory(sxp->subqs[i]);
}

namespace {

// The evaluator's subquery operations (exec/subquery_eval.cpp), installed
// from here: this file is always linked wherever subqueries run.
KIV_VALUE *subqueryOp(KIV_VALUE *sp, int16_t code, STMT_EXEC *sxp) { return eeeSubQuery(code, sp, sxp); }
KIV_VALUE *outerReadOp(KIV_VALUE *sp, int16_t orefno, STMT_EXEC *sxp) {
    return eeeReadOuterColumnValue(sxp, sp, orefno);
}

[[maybe_unused]] const bool kSubqueryOpsInstalled = [] {
    eeeOperations.subquery = subqueryOp;
    eeeOperations.outerRead = outerReadOp;
    return true;
}();

} // namespace
