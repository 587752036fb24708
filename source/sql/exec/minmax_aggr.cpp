/*
 * minmax_aggr.cpp - the executors of MIN and MAX, over the whole input or
 * per group.
 *
 * The one running value is a deep copy (payload in exectag) of the least
 * or greatest non-NULL argument by the evaluator's comparison: it is
 * replaced only when an argument compares strictly before (after) it, so
 * of equal values the first stays. No argument: NULL.
 */
#include "psp/kiv_assert.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"

namespace {

// The accumulation of MIN (opcode EEE_REL_LT) and MAX (EEE_REL_GT).
KIV_VALUE *calcMinOrMax(STMT_EXEC *sxp, int32_t opcode, KIV_VALUE *sp, int16_t calcno) {
    KIV_VALUE *acc = kiv::exec::aggrRunning(sxp, calcno);
    if (!kiv::exec::aggrTakes(sp, calcno, sxp)) return sp;
    if (acc->type != KIV_NOVAL) {
        EEE_DATA eee = kiv::exec::aggrEee(sxp);
        KIV_VALUE truth{};
        if (eeeRelCompare(opcode, sp, acc, sxp->hstmt->hdbc->opts.roundingMode, &truth, &eee) == nullptr)
            kiv::exec::raise(sxp->hstmt, eee.stat != sOKAY ? eee.stat : eSQL_SYSTEM, "aggregate comparison");
        if (truth.vt.i16v != ZSQL_TRUE) return sp;
    }
    kiv::exec::aggrKeepCopy(sxp, acc, sp);
    return sp;
}

} // namespace

extern "C" KIV_VALUE *cxpMinAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return calcMinOrMax(sxp, EEE_REL_LT, sp, calcno);
}

extern "C" KIV_VALUE *cxpMaxAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return calcMinOrMax(sxp, EEE_REL_GT, sp, calcno);
}
