// routine_stmts.cpp - the executors of the expression records of a routine
// body: SET (cxpAssignStmt), IF and the tests of CASE, WHILE and REPEAT
// (cxpIf) and RETURN (cxpReturn).
#include <cstring>
#include <strings.h>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/eval/evaluator.h"
#include "sql/eval/routine_vars.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/values/value_ops.h"

namespace routine_stmts {
namespace {

using kiv::exec::raise;

PROC_CALL *frameOf(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    return pc;
}

// The target of SET named name: the frame's variables newest first, then
// the connection's globals.
VAR_DATA *findTarget(KIV_STMT hstmt, PROC_CALL *pc, const char *name) {
    for (int32_t i = static_cast<int32_t>(pc->novars) - 1; i >= 0; i--) {
        VAR_DATA &v = pc->pVars[i];
        if (v.desc.name != nullptr && strcasecmp(v.desc.name, name) == 0) return &v;
    }
    KIV_SQL hdbc = hstmt->hdbc;
    auto *globals = static_cast<VAR_DATA *>(hdbc->globals);
    for (uint16_t g = 0; globals != nullptr && g < hdbc->maxglobals; g++)
        if (globals[g].desc.name != nullptr && strcasecmp(globals[g].desc.name, name) == 0) return &globals[g];
    raise(hstmt, eSQL_UNDECLAREDVARREF, name);
}

// Whether a truth value on the stack is TRUE.
bool isTrue(const KIV_VALUE *v) {
    if (v == nullptr || v->status == vsNULL || v->status == vsNOVAL) return false;
    switch (v->type) {
        case KIV_BOOL:
        case KIV_INT8:
            return v->vt.i8v > 0;
        case KIV_INT16:
            return v->vt.i16v > 0;
        case KIV_INT32:
            return v->vt.i32v > 0;
        case KIV_INT64:
            return v->vt.i64v > 0;
        default:
            return v->vt.i16v == ZSQL_TRUE;
    }
}

} // namespace
} // namespace routine_stmts

using namespace routine_stmts;

void cxpAssignStmt(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    auto *r = static_cast<CALL_STMT *>(hstmt->stmtpkt);
    STMT_EXEC *sxp = kiv::exec::routineState(hstmt, pc);
    const auto *offsets = reinterpret_cast<const uint32_t *>(r->data + r->exprspos);
    const char *name = reinterpret_cast<const char *>(r->data);
    for (uint16_t i = 0; i < r->novars; i++) {
        VAR_DATA *v = findTarget(hstmt, pc, name);
        uint32_t off;
        std::memcpy(&off, &offsets[i], sizeof off);
        KIV_VALUE *val = kiv::exec::evalAt(sxp, off, EVAL_ASGT);
        kiv::exec::cxpAssignVar(hstmt, v, val);
        name += std::strlen(name) + 1;
    }
    hstmt->state = SS_EXECUTED;
}

void cxpIf(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    auto *r = static_cast<IF_STMT *>(hstmt->stmtpkt);
    STMT_EXEC *sxp = kiv::exec::routineState(hstmt, pc);
    const KIV_VALUE *val = kiv::exec::evalAt(sxp, 0, EVAL_IF);
    // The test of a FOR loop is its own FETCH's end of data.
    const bool truth = r->scode == sql_diagFOR ? pc->fetchEnd : isTrue(val);
    if (truth) {
        pc->currstmt++;
    } else {
        pc->currstmt = r->gotostmt;
        // The test of a WHILE failing ends the loop: its END skips the
        // back jump.
        if (r->scode == sql_diagWHILE) pc->leave_flag = true;
    }
    hstmt->state = SS_EXECUTED;
}

void cxpReturn(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    STMT_EXEC *sxp = kiv::exec::routineState(hstmt, pc);
    const KIV_VALUE *val = kiv::exec::evalAt(sxp, 0, EVAL_RETURN);
    const PROC_DEFN *d = pc->pDefn;
    KIV_VALUE out{};
    if (val->status == vsNULL || val->type == KIV_NOVAL) {
        kiv_valueInitWithStatusAndType(&out, vsNULL, static_cast<KIV_TYPE>(d->rtype));
    } else {
        KIV_VALUE conv = *val;
        if (d->rtype != 0 && val->type != static_cast<KIV_TYPE>(d->rtype)) {
            const KIV_RETCODE rc = valConvert(&conv, val, static_cast<KIV_TYPE>(d->rtype), 0, hstmt->rowtag, hstmt);
            if (rc != sOKAY) raise(hstmt, rc, nullptr);
        }
        const KIV_RETCODE rc = kiv_valueCopyEx(&out, &conv, d->rprec > 0 ? size_t{d->rprec} + 1 : 0, pc->calltag);
        if (rc != sOKAY) raise(hstmt, rc, nullptr);
    }
    pc->retval = out;
    pc->currstmt = d->nostmts > 1 ? d->nostmts - 1u : d->nostmts;
    hstmt->state = SS_EXECUTED;
}
