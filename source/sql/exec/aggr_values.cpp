/*
 * aggr_values.cpp - the running values of the aggregates' executors: which
 * arguments enter them (NULLs and DISTINCT duplicates do not), their
 * payloads in exectag, the push of a call's result, which leaves the
 * running values empty for the next group, and the result of the
 * aggregates whose running value is their result.
 */
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/row_caches.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"

namespace kiv::exec {

namespace {

void freeRunningPayload(STMT_EXEC *sxp, KIV_VALUE *v) {
    size_t n = 0;
    if (separateData(v, &n)) psp_freeMem(const_cast<void *>(v->vt.pv), sxp->hstmt->exectag, __FILE__, __LINE__);
}

} // namespace

KIV_VALUE *aggrRunning(STMT_EXEC *sxp, int16_t calcno) {
    const auto *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    if (calcno < 0 || calcno >= head->nocalcs || sxp->calcfcns == nullptr || sxp->calcvals == nullptr ||
        sxp->calcvals[calcno] == nullptr)
        raise(sxp->hstmt, eSQL_SYSTEM, "aggregate call without its executor");
    KIV_ASSERT(sxp->calcfcns[calcno].novals >= 1 && sxp->calcfcns[calcno].novals <= 3);
    return static_cast<KIV_VALUE *>(sxp->calcvals[calcno]);
}

bool aggrTakes(const KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    // A subquery that gave no row leaves a value without a type: it
    // counts as NULL, so it never resets what the group accumulated.
    if (sp->status == vsNULL || sp->status == vsNOVAL || sp->type == KIV_NOVAL) {
        sxp->nullaggr = 1;
        return false;
    }
    CALC_EXEC *calc = &sxp->calcfcns[calcno];
    return calc->pDistinct == nullptr || cxpDistinctAdd(sxp, calc, sp);
}

EEE_DATA aggrEee(STMT_EXEC *sxp) { return EEE_DATA{sOKAY, sxp->hstmt->hErr, sxp->hstmt->exectag}; }

void aggrStore(STMT_EXEC *sxp, KIV_VALUE *acc, const KIV_VALUE &v) {
    KIV_ASSERT(acc != &v);
    freeRunningPayload(sxp, acc);
    *acc = v;
}

void aggrKeepCopy(STMT_EXEC *sxp, KIV_VALUE *acc, const KIV_VALUE *src) {
    KIV_VALUE copy{};
    const KIV_RETCODE rc = valCopy(&copy, src, sxp->hstmt->exectag);
    if (rc != sOKAY) raise(sxp->hstmt, rc, "aggregate value");
    aggrStore(sxp, acc, copy);
}

KIV_VALUE *aggrPush(STMT_EXEC *sxp, KIV_VALUE *sp, int16_t calcno, const KIV_VALUE &result) {
    KIV_ASSERT(sxp->xstack != nullptr && sp >= sxp->xstack);
    KIV_VALUE *acc = aggrRunning(sxp, calcno);
    ++sp;
    size_t n = 0;
    if (separateData(&result, &n)) {
        const KIV_RETCODE rc = valCopy(sp, &result, sxp->hstmt->rowtag);
        if (rc != sOKAY) raise(sxp->hstmt, rc, "aggregate result");
    } else {
        *sp = result;
        sp->tag = nullptr;
    }
    for (uint16_t k = 0; k < sxp->calcfcns[calcno].novals; k++) {
        freeRunningPayload(sxp, &acc[k]);
        acc[k] = KIV_VALUE{};
    }
    return sp;
}

KIV_VALUE aggrNull(KIV_TYPE type) {
    KIV_VALUE v;
    kiv_valueInitWithStatusAndType(&v, vsNULL, type);
    return v;
}

KIV_VALUE aggrDouble(double d) {
    KIV_VALUE v{};
    kiv_valueSetDouble(&v, d);
    return v;
}

KIV_VALUE aggrBigint(int64_t n) {
    KIV_VALUE v{};
    kiv_valueSetInt64(&v, n);
    return v;
}

} // namespace kiv::exec

// The result of the aggregates whose one running value is their result.
extern "C" KIV_VALUE *cxpKeptResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    KIV_VALUE *acc = kiv::exec::aggrRunning(sxp, calcno);
    if (acc->type != KIV_NOVAL) return kiv::exec::aggrPush(sxp, sp, calcno, *acc);
    const auto type = static_cast<KIV_TYPE>(sxp->calcfcns[calcno].vals[0].type);
    return kiv::exec::aggrPush(sxp, sp, calcno, kiv::exec::aggrNull(type));
}
