/*
 * count_aggr.cpp - the executor of COUNT: COUNT(*), COUNT(x) and
 * COUNT(DISTINCT x), over the whole input, per group of the hashed
 * grouping or per group in plan order (the caller switches calcvals and
 * gid before each row).
 *
 * The running value is one BIGINT; it has no type until the first row is
 * counted, so a group or query without rows counts 0. A plan whose first
 * step reads the table's row total (COUNT(*) of a whole table) gives that
 * total without a row being visited. DISTINCT values are told apart per
 * group by the DISTINCT set (exec/row_caches.cpp); a failing insertion is
 * raised, never counted.
 */
#include "psp/kiv_assert.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/row_caches.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"

namespace {

void setBigint(KIV_VALUE *v, int64_t n) {
    v->status = vsOKAY;
    v->type = KIV_INT64;
    v->elts = 0;
    v->len = 0;
    v->vt.i64v = n;
}

// A NULL argument, or one without a value (a subquery that gave no row).
bool countsAsNull(const KIV_VALUE *v) { return v->status == vsNULL || v->status == vsNOVAL || v->type == KIV_NOVAL; }

// The call's running value; a state built without its aggregate executors
// (or a call number beyond them) is refused.
KIV_VALUE *runningValue(STMT_EXEC *sxp, int16_t calcno) {
    const auto *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    if (calcno < 0 || calcno >= head->nocalcs || sxp->calcfcns == nullptr || sxp->calcvals == nullptr ||
        sxp->calcvals[calcno] == nullptr)
        kiv::exec::raise(sxp->hstmt, eSQL_SYSTEM, "aggregate call without its executor");
    KIV_ASSERT(sxp->calcfcns[calcno].novals >= 1);
    return static_cast<KIV_VALUE *>(sxp->calcvals[calcno]);
}

} // namespace

extern "C" KIV_VALUE *cxpCountAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = runningValue(sxp, calcno);
    CALC_EXEC *calc = &sxp->calcfcns[calcno];
    if (countsAsNull(sp)) {
        sxp->nullaggr = 1;
        return sp;
    }
    if (calc->pDistinct != nullptr && !cxpDistinctAdd(sxp, calc, sp)) return sp;
    if (acc->type == KIV_NOVAL) setBigint(acc, 0);
    KIV_ASSERT(acc->type == KIV_INT64);
    if (sxp->xplan != nullptr && sxp->xplan[0].access == xpRECTOT) {
        const uint64_t total = sxp->xplan[0].norows;
        setBigint(acc, total > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total));
    } else {
        acc->vt.i64v += 1;
    }
    return sp;
}

extern "C" KIV_VALUE *cxpCountResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = runningValue(sxp, calcno);
    KIV_ASSERT(sxp->xstack != nullptr && sp >= sxp->xstack);
    ++sp;
    setBigint(sp, acc->type == KIV_NOVAL ? 0 : acc->vt.i64v);
    sp->tag = nullptr;
    for (uint16_t k = 0; k < sxp->calcfcns[calcno].novals; k++) acc[k] = KIV_VALUE{};
    return sp;
}
