/*
 * var_aggr.cpp - the executors of VAR_POP, VAR_SAMP, STDDEV_POP and
 * STDDEV_SAMP, over the whole input or per group.
 *
 * The three running values are [count (BIGINT), mean, sum of squared
 * deviations from the mean] (both DOUBLE), updated per argument by
 * Welford's method: unlike a sum of squares less the squared sum, it
 * loses no digits to cancellation when the values lie far from zero, and
 * its variance is never negative. The population forms divide by the
 * count, the sample forms by the count less one (by 1 for a single
 * value, which gives 0.0). No argument: NULL.
 */
#include <cmath>

#include "psp/kiv_assert.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"

namespace {

using kiv::exec::aggrBigint;
using kiv::exec::aggrDouble;
using kiv::exec::aggrNull;
using kiv::exec::aggrPush;
using kiv::exec::aggrRunning;

// The argument as a DOUBLE, by the evaluator's addition to 0.0 (integers,
// reals and decimals alike); a failure is raised.
double argumentAsDouble(STMT_EXEC *sxp, const KIV_VALUE *arg) {
    EEE_DATA eee = kiv::exec::aggrEee(sxp);
    const KIV_VALUE zero = aggrDouble(0.0);
    KIV_VALUE x{};
    if (eeeAddVal(&zero, arg, sxp->hstmt->hdbc->opts.roundingMode, &x, &eee) == nullptr)
        kiv::exec::raise(sxp->hstmt, eee.stat != sOKAY ? eee.stat : eSQL_SYSTEM, "+");
    if (x.type != KIV_DOUBLE) kiv::exec::raise(sxp->hstmt, eTYPEMISMATCH, "+");
    return x.vt.dv;
}

KIV_VALUE *varianceResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp, bool sample, bool deviation) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    KIV_ASSERT(sxp->calcfcns[calcno].novals == 3);
    if (acc[0].type == KIV_NOVAL || acc[0].vt.i64v <= 0) return aggrPush(sxp, sp, calcno, aggrNull(KIV_DOUBLE));
    const int64_t n = acc[0].vt.i64v;
    const double divisor = static_cast<double>(sample && n > 1 ? n - 1 : n);
    KIV_ASSERT(acc[2].vt.dv >= 0.0 || std::isnan(acc[2].vt.dv));
    const double variance = acc[2].vt.dv / divisor;
    return aggrPush(sxp, sp, calcno, aggrDouble(deviation ? std::sqrt(variance) : variance));
}

} // namespace

extern "C" KIV_VALUE *cxpVarAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    KIV_ASSERT(sxp->calcfcns[calcno].novals == 3);
    if (!kiv::exec::aggrTakes(sp, calcno, sxp)) return sp;
    const double x = argumentAsDouble(sxp, sp);
    if (acc[0].type == KIV_NOVAL) {
        acc[0] = aggrBigint(0);
        acc[1] = aggrDouble(0.0);
        acc[2] = aggrDouble(0.0);
    }
    const int64_t n = ++acc[0].vt.i64v;
    const double delta = x - acc[1].vt.dv;
    acc[1].vt.dv += delta / static_cast<double>(n);
    acc[2].vt.dv += delta * (x - acc[1].vt.dv);
    return sp;
}

extern "C" KIV_VALUE *cxpVarPopResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return varianceResult(sp, calcno, sxp, false, false);
}

extern "C" KIV_VALUE *cxpVarSampResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return varianceResult(sp, calcno, sxp, true, false);
}

extern "C" KIV_VALUE *cxpStddevPopResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return varianceResult(sp, calcno, sxp, false, true);
}

extern "C" KIV_VALUE *cxpStddevSampResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return varianceResult(sp, calcno, sxp, true, true);
}
