/*
 * bool_aggr.cpp - the executors of EVERY, ANY (SOME) and INVAR, over the
 * whole input or per group.
 *
 * EVERY and ANY keep one SMALLINT truth value (1 TRUE, 0 FALSE, -1
 * UNKNOWN): EVERY keeps the first argument that is not TRUE, ANY the first
 * that is not FALSE, so EVERY of TRUE, FALSE, TRUE is FALSE and ANY of
 * FALSE, UNKNOWN, TRUE is UNKNOWN. INVAR keeps a deep copy of its first
 * argument and refuses any later one that does not equal it. NULL
 * arguments are skipped; no argument gives NULL.
 */
#include "base/types/value.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"

namespace {

using kiv::exec::aggrRunning;
using kiv::exec::aggrTakes;

// The truth value of an argument: a BOOLEAN as it is; a SMALLINT truth
// value (what a condition gives) as it is; another integer TRUE unless 0.
int16_t truthOf(STMT_EXEC *sxp, const KIV_VALUE *arg) {
    if (arg->elts == 0 && arg->type == KIV_BOOL) return arg->vt.bv != 0 ? ZSQL_TRUE : ZSQL_FALSE;
    if (arg->elts == 0 && arg->type == KIV_INT16 && arg->vt.i16v == ZSQL_UNKNOWN) return ZSQL_UNKNOWN;
    int64_t n = 0;
    if (arg->elts != 0 || kiv::typeClass(arg->type) != kiv::typeClass(KIV_INT32) || kiv_valueGetInt64(arg, &n) != sOKAY)
        kiv::exec::raise(sxp->hstmt, eTYPEMISMATCH, "every() or any() of a value that is no truth value");
    return n != 0 ? ZSQL_TRUE : ZSQL_FALSE;
}

KIV_VALUE truthValue(int16_t t) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_INT16;
    v.vt.i16v = t;
    return v;
}

// EVERY (keep while TRUE) and ANY (keep while FALSE).
KIV_VALUE *keepFirstNot(int16_t keep, KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    if (!aggrTakes(sp, calcno, sxp)) return sp;
    const int16_t t = truthOf(sxp, sp);
    if (acc->type == KIV_NOVAL || acc->vt.i16v == keep) *acc = truthValue(t);
    return sp;
}

} // namespace

extern "C" KIV_VALUE *cxpEveryAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return keepFirstNot(ZSQL_TRUE, sp, calcno, sxp);
}

extern "C" KIV_VALUE *cxpAnyAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return keepFirstNot(ZSQL_FALSE, sp, calcno, sxp);
}

extern "C" KIV_VALUE *cxpInvarAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    if (!aggrTakes(sp, calcno, sxp)) return sp;
    if (acc->type == KIV_NOVAL) {
        kiv::exec::aggrKeepCopy(sxp, acc, sp);
        return sp;
    }
    EEE_DATA eee = kiv::exec::aggrEee(sxp);
    KIV_VALUE truth{};
    if (eeeRelCompare(EEE_REL_EQ, sp, acc, sxp->hstmt->hdbc->opts.roundingMode, &truth, &eee) == nullptr)
        kiv::exec::raise(sxp->hstmt, eee.stat != sOKAY ? eee.stat : eSQL_SYSTEM, "invar()");
    if (truth.vt.i16v != ZSQL_TRUE) kiv::exec::raise(sxp->hstmt, eSQL_INVARMISMATCH, "invar()");
    return sp;
}
