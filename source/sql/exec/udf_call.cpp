/*
 * udf_call.cpp - calls of functions by name from the evaluator (OP_UDF,
 * OP_SYSUDF: execUDF), the one entry through which every callback of a
 * function row is called (eeeCallUDF: a scalar call, an aggregate's
 * accumulation, an aggregate's result), and the aggregates of modules
 * (function code 2000 + reference), whose running value is their function
 * context.
 *
 * While a callback runs, the statement's and connection's nesting counters
 * are raised, and the core handles of the connection's open databases
 * report their errors to nobody (errNoOpDberr): the callback gets the
 * core's codes back as results. The core's handler is back as soon as the
 * outermost callback of the statement returns, however it returns.
 *
 * A callback's failure is raised on the statement: with no result slot
 * (accumulation) its code "in NAME()"; with a result slot by what the
 * result holds: a text is the message ("NAME() TEXT", eSQL_UDF), a
 * SMALLINT the code to raise ("in NAME()"), anything else eSQL_UDF
 * ("invalid return code from NAME()"). A successful call whose result has
 * no type raises eSQL_UDF with the name. The messages are written into the
 * connection's error buffer.
 */
#include <strings.h>

#include <cstring>

#include "kivdb.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/diag/diagnostics.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/zsql_call.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"

namespace {
namespace udf_call {

using kiv::exec::raise;

constexpr uint32_t kFirstUdfAggregate = 2000;

// The core handles of the connection's open databases report to nobody
// while the statement's outermost callback runs; the connection's error
// handle gets them back after it.
class QuietCore {
  public:
    explicit QuietCore(KIV_STMT hstmt) : hstmt_(hstmt), outer_(hstmt->udfNest == 0) {
        if (outer_) setAll(errNoOpDberr, hstmt_);
    }
    ~QuietCore() {
        if (outer_) setAll(errCoreHandler, hstmt_->hdbc->hErr);
    }
    QuietCore(const QuietCore &) = delete;
    QuietCore &operator=(const QuietCore &) = delete;

  private:
    void setAll(KIV_ERROR_A_FCN fcn, void *data) {
        KIV_SQL hdbc = hstmt_->hdbc;
        for (uint16_t i = 0; hdbc->dbs != nullptr && i < hdbc->nodbs; ++i) {
            // Each is a live handle of the connection: setting cannot fail.
            if (hdbc->dbs[i].hDb != nullptr) (void)kiv_dbSetErrorHandler(hdbc->dbs[i].hDb, fcn, data);
        }
    }
    KIV_STMT hstmt_;
    bool outer_;
};

// Raises rc with text formatted into the connection's error buffer.
[[noreturn]] void raiseUdf(KIV_STMT hstmt, KIV_RETCODE rc, const char *fmt, const char *name, const char *text) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (text != nullptr)
        psp_snprintf(hdbc->errbuf, sizeof hdbc->errbuf, fmt, name, text);
    else
        psp_snprintf(hdbc->errbuf, sizeof hdbc->errbuf, fmt, name);
    hdbc->errcode = rc;
    raise(hstmt, rc, hdbc->errbuf);
}

// A failed call with a result slot: what the result holds says what is
// raised.
[[noreturn]] void raiseFromResult(KIV_STMT hstmt, const char *name, const KIV_VALUE &r) {
    if (r.status == vsOKAY && r.elts == 0 && (r.type == KIV_CHAR || r.type == KIV_VARCHAR) && r.vt.cv != nullptr)
        raiseUdf(hstmt, eSQL_UDF, "%s() %s", name, r.vt.cv);
    if (r.status == vsOKAY && r.elts == 0 && r.type == KIV_INT16 && r.vt.i16v < 0)
        raiseUdf(hstmt, static_cast<KIV_RETCODE>(r.vt.i16v), "in %s()", name, nullptr);
    raiseUdf(hstmt, eSQL_UDF, "invalid return code from %s()", name, nullptr);
}

// The reference of OP_UDF / OP_SYSUDF operand ref, bound at execution
// start.
UDF_EXEC *reference(STMT_EXEC *sxp, int16_t ref) {
    if (sxp->udfrefs == nullptr || ref < 0) raise(sxp->hstmt, eSQL_SYSTEM, "function reference out of range");
    return &sxp->udfrefs[ref];
}

// Copies a call's result into dst (rowtag); a result whose length was
// left 0 gets the one its payload has.
void copyResult(STMT_EXEC *sxp, KIV_VALUE *dst, KIV_VALUE *result) {
    if (result->status == vsOKAY && result->len == 0) result->len = valLength(result);
    KIV_VALUE copy;
    kiv_valueInit(&copy);
    const KIV_RETCODE rc = valCopy(&copy, result, sxp->hstmt->rowtag);
    if (rc != sOKAY) raise(sxp->hstmt, rc, nullptr);
    *dst = copy;
}

} // namespace udf_call
} // namespace

using udf_call::raise;

extern "C" void eeeCallUDF(KIV_STMT hstmt, UDF_EXEC *u, void *ctx, uint16_t noargs, const KIV_VALUE *args,
                           KIV_VALUE *result) {
    KIV_ASSERT(hstmt != nullptr && u != nullptr && u->c_based);
    const UDFLOADTABLE *row = u->i.c_udf.pUdfEntry;
    const char *name = u->name != nullptr ? u->name : "";
    if (row == nullptr) raise(hstmt, eSQL_SYSTEM, "attempt to execute compile-time UDF");
    void *regCtx = u->i.c_udf.regCtx;
    if (result != nullptr) {
        kiv_valueInit(result);
        // A payload the callback sets through the value setters is copied
        // into the row's memory.
        result->tag = hstmt->rowtag;
    }
    KIV_RETCODE rc = sOKAY;
    {
        udf_call::QuietCore quiet(hstmt);
        UdfNestScope nest(hstmt);
        if (row->udfScalarCall != nullptr) {
            KIV_ASSERT(result != nullptr);
            rc = row->udfScalarCall(hstmt, regCtx, ctx, noargs, args, result);
        } else if (result != nullptr) {
            rc = row->udfAggResult(hstmt, regCtx, ctx, result);
            if (rc == sOKAY && row->udfAggReset != nullptr) rc = row->udfAggReset(hstmt, regCtx, ctx);
        } else {
            rc = row->udfAggCall(hstmt, regCtx, ctx, noargs, args);
        }
    }
    if (rc != sOKAY && result == nullptr) udf_call::raiseUdf(hstmt, rc, "in %s()", name, nullptr);
    if (rc != sOKAY) udf_call::raiseFromResult(hstmt, name, *result);
    if (result != nullptr && (result->type == KIV_NOVAL || result->status == vsNOVAL))
        udf_call::raiseUdf(hstmt, eSQL_UDF, "%s() gave no result", name, nullptr);
}

namespace {
namespace udf_call {

// The statement's execution state while a stored function's body runs on
// it: the calling statement's type, packet, execution, memory and result
// shape are set aside and the body gets execution and row memory of its
// own, so that the body's statements, which close and free what the
// statement before them left, never touch the calling statement's. All is
// put back however the call ends, with what the body left open closed.
class SetAside {
  public:
    explicit SetAside(KIV_STMT hstmt)
        : hstmt_(hstmt), stype_(hstmt->stype), scode_(hstmt->scode), state_(hstmt->state), stmtpkt_(hstmt->stmtpkt),
          execpkt_(hstmt->execpkt), stmtsz_(hstmt->stmtsz), nocols_(hstmt->nocols), exectag_(hstmt->exectag),
          rowtag_(hstmt->rowtag), updrow_(hstmt->updrow), cursor_(hstmt->curs_hstmt), lineNum_(hstmt->lineNum),
          totrows_(hstmt->totrows), opFlags_(hstmt->op_flags) {
        hstmt->execpkt = nullptr;
        hstmt->updrow = nullptr;
        hstmt->curs_hstmt = nullptr;
        hstmt->exectag = PSP_CREATE_TAG(hstmt->hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR);
        hstmt->rowtag = PSP_CREATE_TAG(hstmt->hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR);
        if (hstmt->exectag == nullptr || hstmt->rowtag == nullptr) {
            restore();
            raise(hstmt, eNOMEMORY, nullptr);
        }
    }
    ~SetAside() { restore(); }
    SetAside(const SetAside &) = delete;
    SetAside &operator=(const SetAside &) = delete;

  private:
    void restore() {
        if (hstmt_->execpkt != nullptr) (void)cxpCloseStmtExec(hstmt_); // the call's outcome is the answer
        if (hstmt_->exectag != exectag_ && hstmt_->exectag != nullptr) PSP_FREE_TAG(hstmt_->exectag);
        if (hstmt_->rowtag != rowtag_ && hstmt_->rowtag != nullptr) PSP_FREE_TAG(hstmt_->rowtag);
        hstmt_->stype = stype_;
        hstmt_->scode = scode_;
        hstmt_->state = state_;
        hstmt_->stmtpkt = stmtpkt_;
        hstmt_->execpkt = execpkt_;
        hstmt_->stmtsz = stmtsz_;
        hstmt_->nocols = nocols_;
        hstmt_->exectag = exectag_;
        hstmt_->rowtag = rowtag_;
        hstmt_->updrow = updrow_;
        hstmt_->curs_hstmt = cursor_;
        hstmt_->lineNum = lineNum_;
        hstmt_->totrows = totrows_;
        hstmt_->op_flags = opFlags_;
    }

    KIV_STMT hstmt_;
    STMT_TYPE stype_;
    SQL_SCODE scode_;
    ZSQL_STMT_STATE state_;
    void *stmtpkt_;
    void *execpkt_;
    uint32_t stmtsz_;
    uint16_t nocols_;
    PSP_MEMTAG exectag_;
    PSP_MEMTAG rowtag_;
    void *updrow_;
    KIV_STMT cursor_;
    uint32_t lineNum_;
    uint64_t totrows_;
    uint32_t opFlags_;
};

} // namespace udf_call
} // namespace

extern "C" void eeeCallSDF(KIV_STMT hstmt, PROC_ENTRY *pe, const char *name, uint16_t noargs, const KIV_VALUE *args,
                           KIV_VALUE *result) {
    KIV_ASSERT(hstmt != nullptr && pe != nullptr && result != nullptr && (noargs == 0 || args != nullptr));
    if (pe->disabled != KIV_FALSE || pe->pDefn == nullptr) raise(hstmt, eSQL_NOPROC, name);
    // A function may not call itself, directly or through another.
    for (const auto *pc = static_cast<const PROC_CALL *>(hstmt->pCall); pc != nullptr; pc = pc->next) {
        const PROC_DEFN *d = pc->pDefn;
        if (pc->pProc == pe || (d != nullptr && d->name != nullptr && strcasecmp(d->name, name) == 0))
            raise(hstmt, eSQL_RECURSIVEPROC, name);
    }
    kiv_valueInit(result);
    // The RETURN value lives in the frame, freed with it: copied out into
    // the calling statement's row memory.
    result->tag = hstmt->rowtag;
    KIV_RETCODE rc = sOKAY;
    {
        udf_call::SetAside aside(hstmt);
        PROC_CALL *pc = cxpInitCall(hstmt, pe);
        KIV_ASSERT(pc != nullptr && hstmt->pCall == pc);
        // The arguments take the parameters' types (a NULL stays NULL).
        const uint16_t n = noargs < pe->pDefn->noargs ? noargs : pe->pDefn->noargs;
        for (uint16_t i = 0; i < n; ++i) kiv::exec::cxpAssignVar(hstmt, &pc->pVars[i], &args[i]);
        rc = cxpExecRoutine(hstmt, pc, result);
    }
    if (rc != sOKAY && rc != sNODATA) raise(hstmt, rc, name);
    if (result->status == vsERROR) raise(hstmt, result->vt.err < 0 ? result->vt.err : eSQL_SYSTEM, name);
    if (result->type == KIV_NOVAL || result->status == vsNOVAL) raise(hstmt, eSQL_NORETURNVAL, name);
}

extern "C" KIV_VALUE *execUDF(KIV_VALUE *sp, int16_t ref, STMT_EXEC *sxp) {
    KIV_ASSERT(sp != nullptr && sxp != nullptr && sp >= sxp->xstack);
    KIV_STMT hstmt = sxp->hstmt;
    if (sp->type != KIV_INT16 || sp->vt.i16v < 0 || sp - sxp->xstack <= sp->vt.i16v)
        raise(hstmt, eSQL_SYSTEM, "function argument count");
    const auto noargs = static_cast<uint16_t>(sp->vt.i16v);
    KIV_VALUE *args = sp - noargs;
    UDF_EXEC *u = udf_call::reference(sxp, ref);
    if (u->c_based)
        eeeCallUDF(hstmt, u, u->i.c_udf.ctx, noargs, args, &u->result);
    else
        eeeCallSDF(hstmt, static_cast<PROC_ENTRY *>(u->i.s_udf), u->name, noargs, args, &u->result);
    // The first argument's slot (the count's without arguments) takes the
    // result and becomes the top.
    udf_call::copyResult(sxp, args, &u->result);
    return args;
}

namespace {
namespace udf_call {

// The reference and context of module aggregate call calcno.
UDF_EXEC *aggregateOf(STMT_EXEC *sxp, int16_t calcno, void **ctx) {
    const auto *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    if (calcno < 0 || calcno >= head->nocalcs || sxp->calcfcns == nullptr || sxp->calcvals == nullptr)
        raise(sxp->hstmt, eSQL_SYSTEM, "aggregate call without its executor");
    const uint32_t fcode = sxp->calcfcns[calcno].fcode;
    KIV_ASSERT(fcode >= kFirstUdfAggregate);
    const uint32_t n = fcode - kFirstUdfAggregate;
    if (sxp->udfrefs == nullptr || n >= head->noudfs || !sxp->udfrefs[n].c_based)
        raise(sxp->hstmt, eSQL_SYSTEM, "aggregate function reference");
    UDF_EXEC *u = &sxp->udfrefs[n];
    // The group's context; else the reference's own, remembered as the
    // group's.
    if (sxp->calcvals[calcno] == nullptr) {
        if (u->i.c_udf.ctx == nullptr) {
            u->i.c_udf.ctx =
                kiv::tagNewArray<uint8_t>(sxp->hstmt->exectag, u->i.c_udf.szCtx > 0 ? u->i.c_udf.szCtx : 1);
            if (u->i.c_udf.ctx == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
        }
        sxp->calcvals[calcno] = u->i.c_udf.ctx;
    }
    *ctx = sxp->calcvals[calcno];
    return u;
}

} // namespace udf_call
} // namespace

extern "C" KIV_VALUE *cxpUdfAggAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    void *ctx = nullptr;
    UDF_EXEC *u = udf_call::aggregateOf(sxp, calcno, &ctx);
    // DISTINCT passes each value of the group once (and no NULL).
    if (sxp->calcfcns[calcno].pDistinct != nullptr && !kiv::exec::aggrTakes(sp, calcno, sxp)) return sp;
    eeeCallUDF(sxp->hstmt, u, ctx, 1, sp, nullptr);
    return sp;
}

extern "C" KIV_VALUE *cxpUdfAggResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    void *ctx = nullptr;
    UDF_EXEC *u = udf_call::aggregateOf(sxp, calcno, &ctx);
    eeeCallUDF(sxp->hstmt, u, ctx, 0, nullptr, &u->result);
    ++sp;
    udf_call::copyResult(sxp, sp, &u->result);
    return sp;
}

namespace {

// The evaluator's calls by name lead here from the start.
[[maybe_unused]] const bool kUdfCallsInstalled = [] {
    eeeOperations.systemFunction = execUDF;
    eeeOperations.userFunction = execUDF;
    return true;
}();

} // namespace
