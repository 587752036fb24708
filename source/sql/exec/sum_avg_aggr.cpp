/*
 * sum_avg_aggr.cpp - the executors of SUM and AVG, over the whole input or
 * per group (the caller switches calcvals and gid before each row).
 *
 * SUM keeps one running value: untyped until the first non-NULL argument,
 * then the evaluator's sum of the arguments from BIGINT 0, so integers sum
 * to a BIGINT, reals to a DOUBLE and decimals to a DECIMAL (its payload in
 * exectag, the previous one freed at each step). AVG keeps [count, sum],
 * the sum from DOUBLE 0.0, and divides at the end. A group without a
 * non-NULL argument gives NULL for both.
 */
#include "base/types/value.h"
#include "psp/kiv_assert.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"

namespace {

using kiv::exec::aggrBigint;
using kiv::exec::aggrDouble;
using kiv::exec::aggrEee;
using kiv::exec::aggrNull;
using kiv::exec::aggrPush;
using kiv::exec::aggrRunning;
using kiv::exec::aggrStore;
using kiv::exec::aggrTakes;

KIV_BCD_ROUNDING_MODE roundingOf(const STMT_EXEC *sxp) { return sxp->hstmt->hdbc->opts.roundingMode; }

// acc := acc + arg by the evaluator's addition; a failure is raised.
void addInto(STMT_EXEC *sxp, KIV_VALUE *acc, const KIV_VALUE *arg) {
    EEE_DATA eee = aggrEee(sxp);
    KIV_VALUE sum{};
    if (eeeAddVal(acc, arg, roundingOf(sxp), &sum, &eee) == nullptr)
        kiv::exec::raise(sxp->hstmt, eee.stat != sOKAY ? eee.stat : eSQL_SYSTEM, "+");
    // An operand pair without an addition leaves the sum untyped: a
    // running value never falls back to "nothing accumulated".
    if (sum.type == KIV_NOVAL) kiv::exec::raise(sxp->hstmt, eTYPEMISMATCH, "+");
    aggrStore(sxp, acc, sum);
}

// The number of a signed integer argument; false for any other value.
bool signedInteger(const KIV_VALUE &v, int64_t *out) {
    if (v.status != vsOKAY || v.elts != 0) return false;
    switch (v.type) {
        case KIV_INT8:
            *out = v.vt.i8v;
            return true;
        case KIV_INT16:
            *out = v.vt.i16v;
            return true;
        case KIV_INT32:
            *out = v.vt.i32v;
            return true;
        case KIV_INT64:
            *out = v.vt.i64v;
            return true;
        default:
            return false;
    }
}

// acc := acc + arg for a BIGINT sum and a signed integer argument whose sum
// fits: the BIGINT the evaluator's addition gives, without its general
// operand decoding. False (acc unchanged) for anything else, an overflow
// among it.
bool addBigint(KIV_VALUE *acc, const KIV_VALUE *arg) {
    int64_t x = 0;
    int64_t sum = 0;
    if (acc->type != KIV_INT64 || acc->status != vsOKAY || acc->elts != 0 || !signedInteger(*arg, &x) ||
        __builtin_add_overflow(acc->vt.i64v, x, &sum))
        return false;
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_INT64;
    v.vt.i64v = sum;
    *acc = v; // a BIGINT holds no payload to free
    return true;
}

} // namespace

extern "C" KIV_VALUE *cxpSumAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    if (!aggrTakes(sp, calcno, sxp)) return sp;
    if (acc->type == KIV_NOVAL) *acc = aggrBigint(0);
    if (!addBigint(acc, sp)) addInto(sxp, acc, sp);
    return sp;
}

extern "C" KIV_VALUE *cxpSumResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    if (acc->type != KIV_NOVAL) return aggrPush(sxp, sp, calcno, *acc);
    // The NULL of a group without values has the declared type.
    const auto argType = static_cast<KIV_TYPE>(sxp->calcfcns[calcno].vals[0].type);
    const bool integral = kiv::typeClass(argType) == kiv::typeClass(KIV_INT32);
    return aggrPush(sxp, sp, calcno, aggrNull(integral ? KIV_INT64 : argType));
}

extern "C" KIV_VALUE *cxpAvgAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    KIV_ASSERT(sxp->calcfcns[calcno].novals >= 2);
    if (!aggrTakes(sp, calcno, sxp)) return sp;
    if (acc[0].type == KIV_NOVAL) {
        acc[0] = aggrBigint(0);
        acc[1] = aggrDouble(0.0);
    }
    addInto(sxp, &acc[1], sp);
    acc[0].vt.i64v += 1;
    return sp;
}

extern "C" KIV_VALUE *cxpAvgResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    if (acc[0].type == KIV_NOVAL || acc[0].vt.i64v == 0) return aggrPush(sxp, sp, calcno, aggrNull(KIV_DOUBLE));
    EEE_DATA eee = aggrEee(sxp);
    KIV_VALUE avg{};
    if (eeeDivVal(&acc[1], &acc[0], roundingOf(sxp), &avg, &eee) == nullptr)
        kiv::exec::raise(sxp->hstmt, eee.stat != sOKAY ? eee.stat : eSQL_SYSTEM, "/");
    return aggrPush(sxp, sp, calcno, avg);
}
