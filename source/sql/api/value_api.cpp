/*
 * value_api.cpp - value operations for user-defined-function code: copy,
 * compare, add and divide values with the evaluator's own rules (exact
 * comparison across numeric classes, NULL first; arithmetic with the
 * connection's decimal rounding mode, overflow kept as the status
 * vsDATALOSS, a zero divisor refused).
 *
 * Results with a payload (text, decimals) live in the statement's
 * execution memory until its next execution. These calls are made from a
 * function the statement's own framed call is running: the statement's
 * execution memory then carries that call's out-of-memory exit, which
 * must not unwind through the application's function. While a value call
 * runs, the memory answers a failed allocation with NULL instead, and the
 * call returns eNOMEMORY.
 *
 * Frameless: after the entry check a refusal or failure is raised with the
 * details text "in " and the public name and returned; the output is left
 * as it was.
 */
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"
#include "sql/values/value_ops.h"

namespace {
namespace value_api {

// The statement's execution memory without an unwind target for the
// call's duration; its own again afterwards (the exit of the call that
// runs the statement, when there is one).
class QuietExecTag {
  public:
    explicit QuietExecTag(KIV_STMT s) : s_(s) { psp_resetTag(nullptr, s->exectag); }
    ~QuietExecTag() {
        KIV_SQL hdbc = s_->hdbc;
        psp_resetTag(hdbc->exitStmt == s_ ? hdbc->NoMemoryExit : nullptr, s_->exectag);
    }
    QuietExecTag(const QuietExecTag &) = delete;
    QuietExecTag &operator=(const QuietExecTag &) = delete;

  private:
    KIV_STMT s_;
};

// The value operations' context: failures kept in stat, payloads in the
// statement's execution memory.
EEE_DATA context(KIV_STMT s) { return EEE_DATA{sOKAY, nullptr, s->exectag}; }

// The evaluator's arithmetic on two values into *pResult, which changes
// only when the operation succeeds.
using ArithOp = KIV_VALUE *(*)(const KIV_VALUE *, const KIV_VALUE *, KIV_BCD_ROUNDING_MODE, KIV_VALUE *, EEE_DATA *);

KIV_RETCODE arith(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval, KIV_VALUE *pResult, ArithOp op,
                  const char *name) {
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (pLval == nullptr || pRval == nullptr || pResult == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, name);
    QuietExecTag quiet(hstmt);
    EEE_DATA eee = context(hstmt);
    KIV_VALUE res;
    kiv_valueInit(&res);
    const KIV_VALUE *out = op(pLval, pRval, hstmt->hdbc->opts.roundingMode, &res, &eee);
    if (eee.stat < 0 || out == nullptr) return errSqlRefuse(hstmt->hErr, eee.stat < 0 ? eee.stat : eSQL_SYSTEM, name);
    *pResult = res;
    return sOKAY;
}

} // namespace value_api
} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtValCopy(KIV_STMT hstmt, KIV_VALUE *pDest, const KIV_VALUE *pSource) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtValCopy";
    if (pDest == nullptr || pSource == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    value_api::QuietExecTag quiet(hstmt);
    // The copy's variable-length payload lives as long as the execution.
    const KIV_RETCODE rc = valCopy(pDest, pSource, hstmt->exectag);
    if (rc != sOKAY) return errSqlRefuse(hstmt->hErr, rc, kName);
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtValCompare(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval,
                                          KIV_COMPARE *pCmp) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtValCompare";
    if (pLval == nullptr || pRval == nullptr || pCmp == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    value_api::QuietExecTag quiet(hstmt);
    EEE_DATA eee = value_api::context(hstmt);
    const int16_t cmp = eeeCompare(pLval, pRval, hstmt->hdbc->opts.roundingMode, &eee);
    // A text that is no date, time or timestamp against one.
    if (eee.stat < 0) return errSqlRefuse(hstmt->hErr, eee.stat, kName);
    KIV_ASSERT(cmp >= -1 && cmp <= 1);
    *pCmp = cmp < 0 ? KIV_LT : (cmp > 0 ? KIV_GT : KIV_EQ);
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtValAdd(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval,
                                      KIV_VALUE *pResult) {
    KIV_API_TRY
    return value_api::arith(hstmt, pLval, pRval, pResult, eeeAddVal, "in kiv_stmtValAdd");
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtValDiv(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval,
                                      KIV_VALUE *pResult) {
    KIV_API_TRY
    return value_api::arith(hstmt, pLval, pRval, pResult, eeeDivVal, "in kiv_stmtValDiv");
    KIV_API_CATCH(eSYS_ERROR)
}
