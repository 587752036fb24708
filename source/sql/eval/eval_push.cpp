// eval_push.cpp - pushing a value onto the evaluator's stack with its
// references resolved (valPush), the dispatch of built-in scalar functions
// (OP_SCALAR) and the settling of their results (finish).
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/eval/eval_ops.h"
#include "sql/eval/evaluator.h"
#include "sql/eval/routine_vars.h"
#include "sql/sql_params.h"
#include "sql/values/scalar_fcns.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::eval::raise;

EEE_SCALAR_HOOK scalarHook = nullptr;

void setNull(KIV_VALUE *v) {
    *v = KIV_VALUE{};
    v->status = vsNULL;
}

// A statement parameter: a null value pushes NULL, one whose data comes at
// execution pushes the reference itself (checked form only), else its value.
void pushParam(KIV_VALUE *top, const KIV_VALUE *ref, int16_t n, bool checked, KIV_STMT hstmt) {
    if (n < 0 || n >= hstmt->nopars || hstmt->params == nullptr) raise(hstmt, eSQL_INVPARAM, nullptr);
    const PAR_BINDING &p = static_cast<const PAR_BINDING *>(hstmt->params)[n];
    if (checked) {
        const auto len = static_cast<int64_t>(p.val.len);
        if (len == -1) {
            setNull(top);
            return;
        }
        if (len < -1) {
            *top = *ref;
            return;
        }
    }
    *top = p.val;
}

// A global variable of the connection (inside a routine call through the
// routine's own list of globals).
void pushGlobal(KIV_VALUE *top, int16_t n, KIV_STMT hstmt) {
    const VAR_DATA *g = eeeGlobalVar(hstmt, n, true);
    if (g->pVal.status == vsNULL) {
        setNull(top);
        return;
    }
    // A copy of its own: a function of the statement may assign the global.
    const KIV_RETCODE rc = valCopy(top, &g->pVal, hstmt->rowtag);
    if (rc != sOKAY) raise(hstmt, rc, nullptr);
}

// A variable of the running routine call, copied for the same reason.
void pushRoutineVar(KIV_VALUE *top, int16_t n, KIV_STMT hstmt) {
    const VAR_DATA *v = eeeRoutineVar(hstmt, n);
    if (v->pVal.status == vsNULL || v->pVal.status == vsNOVAL) {
        setNull(top);
        top->type = v->pVal.type != KIV_NOVAL ? v->pVal.type : static_cast<KIV_TYPE>(v->desc.type);
        return;
    }
    const KIV_RETCODE rc = valCopy(top, &v->pVal, hstmt->rowtag);
    if (rc != sOKAY) raise(hstmt, rc, nullptr);
}

} // namespace

extern "C" void eeeSetScalarHook(EEE_SCALAR_HOOK hook) { scalarHook = hook; }

extern "C" KIV_VALUE *valPush(KIV_VALUE *sp, KIV_TYPE vtype, const void *vptr, int32_t, KIV_STMT hstmt) {
    KIV_VALUE *top = sp + 1;
    if (vtype == KIV_KIVVALUE) {
        const auto *v = static_cast<const KIV_VALUE *>(vptr);
        if (v == nullptr) {
            setNull(top);
            return top;
        }
        switch (v->type) {
            case KIV_PARAMREF:
                pushParam(top, v, v->vt.i16v, true, hstmt);
                break;
            case KIV_GLOBALVAR:
                pushGlobal(top, v->vt.i16v, hstmt);
                break;
            case KIV_PROCVAR:
                pushRoutineVar(top, v->vt.i16v, hstmt);
                break;
            default:
                *top = *v;
                break;
        }
        return top;
    }
    switch (vtype) {
        case KIV_PARAMREF:
        case KIV_GLOBALVAR:
        case KIV_PROCVAR: {
            int16_t n;
            std::memcpy(&n, vptr, sizeof n);
            if (vtype == KIV_PARAMREF) {
                pushParam(top, nullptr, n, false, hstmt);
            } else if (vtype == KIV_GLOBALVAR) {
                pushGlobal(top, n, hstmt);
            } else {
                pushRoutineVar(top, n, hstmt);
            }
            break;
        }
        default:
            valAssign(top, vtype, vptr, 0);
            break;
    }
    return top;
}

extern "C" KIV_VALUE *finish(KIV_VALUE *sp, KIV_VALUE *result, int16_t error, uint16_t noargs, KIV_STMT hstmt) {
    if (error != 0 && result->status != vsNULL && result->type != KIV_ZERODIV) {
        if (result->status == vsERROR && result->vt.err != sOKAY) {
            result->type = KIV_NOVAL;
        } else {
            kiv_valueSetError(result, eRANGE);
        }
    }
    // A function without arguments pushes its result; the others replace
    // their arguments.
    KIV_VALUE *top = noargs == 0 ? sp + 1 : sp - (noargs - 1);
    *top = *result;
    if (top->type == KIV_NOVAL && top->status == vsERROR && top->vt.err != sOKAY) raise(hstmt, top->vt.err, nullptr);
    return top;
}

namespace kiv::eval {

KIV_VALUE *scalarCall(KIV_VALUE *sp, int16_t fcode, KIV_VALUE *limit, STMT_EXEC *sxp) {
    if (scalarHook != nullptr) scalarHook(fcode);
    KIV_STMT hstmt = sxp->hstmt;
    const SCALAR_DEFN *d = scalarFcn(fcode);
    if (d == nullptr) raise(hstmt, eDBCORRUPTED, "function code");
    const uint16_t n = d->noargs;
    KIV_VALUE *base = n <= 1 ? sp : sp - (n - 1);
    KIV_ASSERT(n == 0 ? sp < limit : base > sxp->xstack);
    (void)limit;
    KIV_VALUE result{};
    result.status = vsOKAY;
    const int16_t error = scalarApply(d, &result, base, hstmt);
    return finish(sp, &result, error, n, hstmt);
}

} // namespace kiv::eval
