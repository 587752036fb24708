// routine_call.cpp - the life of a routine call: the frame made on the
// statement (cxpInitCall), the body run statement by statement under a
// catch frame of its own (executeProc), the end of the call with its output
// parameters (TermProcExec), the CALL statement (cxpCallProc), the next
// result set of a call (cxpMoreResults) and the expression states of the
// routine records (initExprEval).
//
// Arguments: IN arguments are copied into the callee's variables; OUT and
// INOUT arguments are copied in (INOUT) and copied back to the caller's
// variable, global or statement parameter when the call ends, which for a
// caller that cannot see the callee's variables while it runs is the same
// as passing them by reference.
//
// Result sets: a SELECT of the body run by a CALL of the application
// stops the loop with the statement's type SELECT; the application fetches
// it, and kiv_stmtMoreResults resumes the loop. The same holds for a
// procedure that such a call calls, at any depth: its SELECT stops its own
// loop and every caller's at their CALL, the rows go to the application,
// and when the callee's body ends kiv_stmtMoreResults goes on in its
// caller after the CALL. A SELECT of a trigger or of a function (and of a
// procedure they call) has no one to read it: its result is closed at
// once and the body goes on.
#include <atomic>
#include <cstring>
#include <strings.h>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/diag/diagnostics.h"
#include "sql/eval/evaluator.h"
#include "sql/eval/routine_vars.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/handle/sql_handle.h"
#include "sql/sql_params.h"
#include "sql/trans/sql_trans.h"
#include "sql/values/value_ops.h"

namespace routine_call {
namespace {

using kiv::exec::raise;
using kiv::exec::raiseFmt;

std::atomic<uint64_t> stepLimit{0};

// The statement types that set currstmt themselves.
bool movesItself(STMT_TYPE t) {
    return t == sqlIF || t == sqlGOTO || t == sqlRETURN || t == sqlDECLAREHLR || t == sqlSIGNAL || t == sqlRESIGNAL;
}

// The statement n of the frame's routine made the statement's current one.
void loadStatement(KIV_STMT hstmt, PROC_CALL *pc, uint32_t n) {
    const PROC_DEFN *d = pc->pDefn;
    KIV_ASSERT(n < d->nostmts);
    const STMT_DESCR &sd = d->stmts[n];
    auto *hdr = reinterpret_cast<STMT_HDR *>(d->stmtpkts + sd.pktpos);
    hstmt->stype = static_cast<STMT_TYPE>(sd.stype);
    hstmt->scode = hdr->scode;
    hstmt->stmtpkt = hdr;
    hstmt->stmtsz = sd.pktsz;
    hstmt->lineNum = static_cast<uint32_t>(hdr->lineno > 0 ? hdr->lineno : 0);
}

// What the previous statement of the body left open: its execution state,
// its rows' scratch.
void closePrevious(KIV_STMT hstmt) {
    if (hstmt->execpkt != nullptr) {
        const KIV_RETCODE rc = cxpCloseStmtExec(hstmt);
        if (rc < 0) raise(hstmt, rc, nullptr);
    }
    psp_freeTagMem(hstmt->exectag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
}

// A routine running on this statement already (recursion is refused: the
// frames of one routine share its definition's scratch).
bool running(const PROC_CALL *pc, const PROC_DEFN *d) {
    for (; pc != nullptr; pc = pc->next)
        if (pc->pDefn == d || (pc->pDefn != nullptr && strcasecmp(pc->pDefn->name, d->name) == 0 &&
                               ((pc->pDefn->dbname == nullptr) == (d->dbname == nullptr)) &&
                               (d->dbname == nullptr || strcasecmp(pc->pDefn->dbname, d->dbname) == 0)))
            return true;
    return false;
}

// The map from the routine's recorded global names to the connection's
// globals, made on its first call.
void bindGlobals(KIV_STMT hstmt, PROC_ENTRY *pe) {
    const PROC_DEFN *d = pe->pDefn;
    if (d->noglobals == 0 || pe->p.globalrefs != nullptr) return;
    KIV_SQL hdbc = hstmt->hdbc;
    auto *map = kiv::tagNewArray<int16_t>(hdbc->contag, d->noglobals);
    if (map == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    const auto *globals = static_cast<const VAR_DATA *>(hdbc->globals);
    for (uint16_t i = 0; i < d->noglobals; i++) {
        int16_t found = -1;
        for (uint16_t g = 0; globals != nullptr && g < hdbc->maxglobals; g++)
            if (globals[g].desc.name != nullptr && strcasecmp(globals[g].desc.name, d->globals[i]) == 0) {
                found = static_cast<int16_t>(g);
                break;
            }
        if (found < 0) {
            PSP_FREE_MEM(map, hdbc->contag);
            raise(hstmt, eSQL_PROCGLOBALREF, d->globals[i]);
        }
        map[i] = found;
    }
    pe->p.globalrefs = map;
}

// The variable an OUT or INOUT argument goes back to when the call ends.
VAR_DATA *callerVariable(KIV_STMT hstmt, PROC_CALL *caller, const ARG_DESCR &ad) {
    if (ad.type == KIV_GLOBALVAR) return eeeGlobalVar(hstmt, ad.varno, false);
    KIV_ASSERT(ad.type == KIV_PROCVAR);
    if (caller == nullptr || ad.varno >= caller->pDefn->maxvars) raise(hstmt, eSQL_UNDECLAREDVARREF, nullptr);
    return &caller->pVars[ad.varno];
}

// Copies the OUT and INOUT arguments of a CALL back to what the caller
// passed: a statement parameter (its value, and the application's bound
// buffer), a routine variable of the caller, a global.
KIV_RETCODE returnArguments(KIV_STMT hstmt, PROC_CALL *pc) {
    const CALL_STMT *csp = pc->csp;
    const PROC_DEFN *d = pc->pDefn;
    KIV_RETCODE result = sOKAY;
    const auto *args = reinterpret_cast<const ARG_DESCR *>(csp->data + csp->exprspos);
    for (uint16_t i = 0; i < d->noargs; i++) {
        const VAR_DATA &v = pc->pVars[i];
        if (v.desc.vtype != varOUT_ARG && v.desc.vtype != varINOUT_ARG) continue;
        ARG_DESCR ad;
        std::memcpy(&ad, &args[i], sizeof ad);
        if (ad.type == KIV_PARAMREF) {
            auto *params = static_cast<PAR_BINDING *>(hstmt->params);
            if (params == nullptr || ad.varno >= hstmt->nopars) continue;
            PAR_BINDING &p = params[ad.varno];
            if (p.partype != parINOUT && p.partype != parOUTPUT) continue;
            KIV_VALUE out{};
            if (v.pVal.status == vsNULL || v.pVal.status == vsNOVAL) {
                kiv_valueInitWithStatusAndType(&out, vsNULL, static_cast<KIV_TYPE>(v.desc.type));
                if (p.plen != nullptr) *p.plen = -1;
            } else {
                const KIV_RETCODE rc = valCopy(&out, &v.pVal, hstmt->rowtag);
                if (rc != sOKAY) raise(hstmt, rc, nullptr);
                if (p.pval != nullptr) {
                    size_t len = 0;
                    const KIV_RETCODE wr = kiv_valueToBuffer(&out, p.pval, p.maxlen, &len);
                    if (wr == sTRUNCATE) {
                        hstmt->op_flags |= ZSQL_OPF_TRUNCATED;
                    } else if (wr < 0 && result == sOKAY) {
                        result = wr;
                    }
                    if (wr >= 0 && p.plen != nullptr) *p.plen = static_cast<int64_t>(len);
                }
            }
            p.val = out;
            continue;
        }
        VAR_DATA *target = callerVariable(hstmt, pc->next, ad);
        kiv::exec::cxpAssignVar(hstmt, target, &v.pVal);
    }
    return result;
}

// Frees what the frame holds outside its tag: open cursors, prepared
// statements, the variables' own tags; then the tag and the hold on the
// definition.
void freeFrame(KIV_SQL hdbc, PROC_CALL *pc) {
    for (uint16_t i = 0; pc->pCurs != nullptr && i < pc->pDefn->maxcurs; i++)
        if (pc->pCurs[i].hstmt != nullptr) CloseCursor(&pc->pCurs[i]);
    for (PREP_INFO *p = pc->pPreps; p != nullptr; p = p->next)
        if (p->hstmt != nullptr) kiv::exec::cxpFreeStatement(nullptr, p->hstmt);
    pc->pPreps = nullptr;
    for (uint16_t i = 0; pc->pVars != nullptr && i < pc->pDefn->maxvars; i++)
        if (pc->pVars[i].mtag != nullptr) PSP_FREE_TAG(pc->pVars[i].mtag);
    PROC_DEFN *d = pc->pDefn;
    PSP_MEMTAG tag = pc->calltag;
    PSP_FREE_TAG(tag);
    catReleaseProc(hdbc, d);
}

// Pops the frame pc (the newest of the statement) and frees it.
void popFrame(KIV_STMT hstmt, PROC_CALL *pc) {
    KIV_ASSERT(hstmt->pCall == pc);
    hstmt->pCall = pc->next;
    freeFrame(hstmt->hdbc, pc);
}

// The next cursor from `from` up that is declared WITH RETURN and still
// open becomes the call's result set (the statement's curs_hstmt); open
// cursors without RETURN passed on the way are closed. False when none is
// left.
bool returnCursor(KIV_STMT hstmt, PROC_CALL *pc, uint16_t from) {
    pc->currcur = -1;
    hstmt->curs_hstmt = nullptr;
    for (uint16_t i = from; i < pc->pDefn->maxcurs; i++) {
        CUR_DATA &cur = pc->pCurs[i];
        if (cur.hstmt == nullptr || cur.state == curCLOSED) continue;
        if (cur.with_return == 0) {
            CloseCursor(&cur);
            continue;
        }
        pc->currcur = static_cast<int16_t>(i);
        closePrevious(hstmt);
        hstmt->curs_hstmt = cur.hstmt;
        hstmt->stype = sqlCALL;
        hstmt->scode = pc->csp->scode;
        hstmt->stmtpkt = const_cast<CALL_STMT *>(pc->csp);
        hstmt->stmtsz = pc->csp->pktsz;
        hstmt->nocols = cur.hstmt->nocols;
        hstmt->state = SS_EXECUTED;
        return true;
    }
    return false;
}

// The subqueries of an expression record, each a state of its own on the
// statement's execution memory. The record's state becomes the statement's
// execution state, so that the close of the statement's execution (before
// the next statement of the body, at the end of the call, on a failure)
// closes the subqueries' cursors and read locks with it.
void initExprSubqueries(KIV_STMT hstmt, STMT_EXEC *sxp, CALL_STMT *r) {
    KIV_ASSERT(hstmt->execpkt == nullptr);
    sxp->subqs = kiv::tagNewArray<STMT_EXEC *>(hstmt->exectag, r->nosubqs);
    if (sxp->subqs == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    hstmt->execpkt = sxp;
    for (uint16_t k = 0; k < r->nosubqs; k++) {
        uint32_t off = 0;
        std::memcpy(&off, r->data + r->subqpos + sizeof(uint32_t) * k, sizeof off);
        if (off < r->subqcodepos || off >= r->pcodepos) raise(hstmt, eDBCORRUPTED, "subquery of a routine statement");
        sxp->subqs[k] = cxpInitSubqueryExec(hstmt, sxp, r->data + off);
    }
}

// Whether the rows of a SELECT of the frame's body reach the application:
// the frame and every caller's are CALLs, the outermost the application's.
bool resultsReachApplication(const PROC_CALL *pc) {
    for (; pc != nullptr; pc = pc->next)
        if (pc->csp == nullptr) return false;
    return true;
}

// The routine's file name for raises (its source file, else its name).
const char *routineFile(const PROC_CALL *pc) {
    const PROC_DEFN *d = pc->pDefn;
    return d->filename != nullptr && d->filename[0] != '\0' ? d->filename : d->name;
}

} // namespace
} // namespace routine_call

using namespace routine_call;

namespace kiv::exec {

void cxpAssignVar(KIV_STMT hstmt, VAR_DATA *v, const KIV_VALUE *val) {
    KIV_ASSERT(v != nullptr && val != nullptr);
    if (v->mtag == nullptr) {
        v->mtag = PSP_CREATE_TAG(hstmt->hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR);
        if (v->mtag == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    }
    const auto type = static_cast<KIV_TYPE>(v->desc.type);
    if (val->status == vsNULL || val->status == vsNOVAL || val->type == KIV_NOVAL) {
        psp_freeTagMem(v->mtag, KIV_FALSE, __FILE__, __LINE__);
        kiv_valueInitWithStatusAndType(&v->pVal, vsNULL, type);
        return;
    }
    // Converted in scratch first: the variable keeps its value when the
    // conversion fails, and a value made from the variable itself stays
    // whole until it is copied.
    KIV_VALUE conv{};
    if (type == 0 || val->type == type || v->desc.dim > 0) {
        conv = *val;
    } else {
        const KIV_RETCODE rc = valConvert(&conv, val, type, 0, hstmt->rowtag, hstmt);
        if (rc != sOKAY) raise(hstmt, rc, v->desc.name);
    }
    // A value without a pointed-to payload is copied as it is.
    const bool pointed =
        conv.len > 0 || conv.elts > 0 || conv.type == KIV_UUID || conv.type == KIV_TIMESTAMPTZ || conv.type == KIV_BCD;
    if (!pointed) {
        psp_freeTagMem(v->mtag, KIV_FALSE, __FILE__, __LINE__);
        v->pVal = conv;
        v->pVal.tag = v->mtag;
        return;
    }
    KIV_VALUE out{};
    PSP_MEMTAG scratch = PSP_CREATE_TAG(hstmt->hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR);
    if (scratch == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    KIV_RETCODE rc = valCopy(&out, &conv, scratch);
    if (rc != sOKAY) {
        PSP_FREE_TAG(scratch);
        raise(hstmt, rc, nullptr);
    }
    // The new value's tag replaces the old one, which goes with its data.
    PSP_FREE_TAG(v->mtag);
    v->mtag = scratch;
    out.tag = scratch;
    v->pVal = out;
}

KIV_VALUE *evalAt(STMT_EXEC *sxp, uint32_t offset, EVAL_TYPE xtype) {
    KIV_ASSERT(sxp != nullptr && sxp->pcode != nullptr);
    const uint8_t *xb = sxp->pcode + offset;
    KIV_VALUE *sp = sxp->xstack;
    kiv_valueSetBoolean(sp, KIV_TRUE);
    eeeEvalExpr(&xb, &sp, xtype, sxp);
    return sp;
}

STMT_EXEC *routineState(KIV_STMT hstmt, PROC_CALL *pc) {
    const uint32_t n = pc->currstmt;
    KIV_ASSERT(n < pc->pDefn->nostmts);
    // A record with subqueries gets a new state on each run: its
    // subqueries' states live in the statement's execution memory, which
    // the next statement of the body frees.
    if (static_cast<const CALL_STMT *>(hstmt->stmtpkt)->nosubqs > 0)
        return initExprEval(hstmt->stype, hstmt->stmtpkt, nullptr, hstmt, hstmt->exectag);
    if (pc->sxps[n] == nullptr) pc->sxps[n] = initExprEval(hstmt->stype, hstmt->stmtpkt, nullptr, hstmt, pc->calltag);
    return pc->sxps[n];
}

void cxpFreeStatement(KIV_STMT running, KIV_STMT s) {
    if (s == nullptr) return;
    if (s->execpkt != nullptr) (void)cxpCloseStmtExec(s); // closing: its failure has no one to go to
    s->pCall = nullptr;
    KIV_SQL hdbc = s->hdbc;
    stmtFree(s);
    // The error handle keeps naming the statement that runs the routine.
    if (running != nullptr) (void)kivErrorSetUserHandlerData(hdbc->hErr, running);
}

void finishTopCall(KIV_STMT hstmt, bool commit) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (!commit || hdbc->transType == transTypeNone) return;
    const KIV_RETCODE rc = cxp_transCommit(hdbc, hdbc->transId);
    if (rc < 0) raise(hstmt, rc, nullptr);
}

} // namespace kiv::exec

using kiv::exec::cxpAssignVar;
using kiv::exec::cxpConditionArrived;
using kiv::exec::cxpFreeStatement;
using kiv::exec::cxpPassCondition;
using kiv::exec::finishTopCall;

uint64_t cxpSetRoutineStepLimit(uint64_t steps) { return stepLimit.exchange(steps); }

STMT_EXEC *initExprEval(STMT_TYPE stype, void *rec, uint32_t **exprs, KIV_STMT hstmt, PSP_MEMTAG tag) {
    KIV_ASSERT(rec != nullptr && hstmt != nullptr);
    KIV_ASSERT(stype == sqlASSIGN || stype == sqlCALL || stype == sqlIF || stype == sqlRETURN);
    auto *r = static_cast<CALL_STMT *>(rec);
    auto *sxp = kiv::tagNew<STMT_EXEC>(tag);
    if (sxp == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sxp->hstmt = hstmt;
    sxp->stype = stype;
    sxp->ssp = r;
    sxp->xstack = kiv::tagNewArray<KIV_VALUE>(tag, r->xstacksz > 0 ? r->xstacksz : 1);
    if (sxp->xstack == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sxp->pcode = r->data + r->pcodepos;
    sxp->arrays = reinterpret_cast<ARRAY_DATA *>(r->data + r->arraypos);
    if (r->nosubqs > 0) initExprSubqueries(hstmt, sxp, r);
    if (r->noudfs > 0) cxpInitUDF(r->noudfs, reinterpret_cast<const char *>(r->data + r->udfspos), sxp);
    if (exprs != nullptr) {
        if (stype == sqlCALL) {
            // The arguments' code offsets, from their descriptions.
            const auto *args = reinterpret_cast<const ARG_DESCR *>(r->data + r->exprspos);
            *exprs = kiv::tagNewArray<uint32_t>(tag, r->novars > 0 ? r->novars : 1);
            if (*exprs == nullptr) raise(hstmt, eNOMEMORY, nullptr);
            for (uint16_t i = 0; i < r->novars; i++) {
                ARG_DESCR ad;
                std::memcpy(&ad, &args[i], sizeof ad);
                (*exprs)[i] = ad.pcode;
            }
        } else {
            *exprs = reinterpret_cast<uint32_t *>(r->data + r->exprspos);
        }
    }
    return sxp;
}

STMT_EXEC *initProcExecPacket(KIV_STMT hstmt) {
    auto *sxp = kiv::tagNew<STMT_EXEC>(hstmt->exectag);
    if (sxp == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sxp->hstmt = hstmt;
    sxp->stype = hstmt->stype;
    sxp->ssp = hstmt->stmtpkt;
    return sxp;
}

PROC_CALL *cxpInitCall(KIV_STMT hstmt, PROC_ENTRY *pe) {
    KIV_ASSERT(hstmt != nullptr && pe != nullptr && pe->pDefn != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    PROC_DEFN *d = pe->pDefn;
    KIV_DB hDb = nullptr;
    if (d->dbname != nullptr && d->dbname[0] != '\0') {
        OPEN_DB *odp = nullptr;
        const KIV_RETCODE rc = catGetOpenDbEntryByName(hdbc, d->dbname, &odp);
        if (rc != sOKAY || odp == nullptr) raise(hstmt, rc < 0 ? rc : eDBNOTOPEN, d->dbname);
        hDb = odp->hDb;
    }
    PSP_MEMTAG tag = PSP_CREATE_TAG(hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR);
    if (tag == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    auto *pc = kiv::tagNew<PROC_CALL>(tag);
    if (pc == nullptr) {
        PSP_FREE_TAG(tag);
        raise(hstmt, eNOMEMORY, nullptr);
    }
    pc->calltag = tag;
    pc->pProc = pe;
    pc->pDefn = catHoldProc(d);
    pc->hDb = hDb;
    pc->currcur = -1;
    // From here the frame is on the statement: a failure is cleaned up
    // with it.
    pc->next = static_cast<PROC_CALL *>(hstmt->pCall);
    hstmt->pCall = pc;
    const auto some = [](uint16_t n) -> size_t { return n > 0 ? n : 1; };
    pc->pVars = kiv::tagNewArray<VAR_DATA>(tag, some(d->maxvars > d->noargs ? d->maxvars : d->noargs));
    pc->pCurs = kiv::tagNewArray<CUR_DATA>(tag, some(d->maxcurs));
    pc->pHdlrs = kiv::tagNewArray<HANDLER_STACK>(tag, some(d->maxhdlrs));
    pc->maxblocks = static_cast<uint16_t>(some(d->maxnest) + 4u);
    pc->pBlocks = kiv::tagNewArray<BEGIN_STACK_X>(tag, pc->maxblocks);
    pc->sxps = kiv::tagNewArray<STMT_EXEC *>(tag, some(d->nostmts));
    if (pc->pVars == nullptr || pc->pCurs == nullptr || pc->pHdlrs == nullptr || pc->pBlocks == nullptr ||
        pc->sxps == nullptr)
        raise(hstmt, eNOMEMORY, nullptr);
    pc->novars = d->noargs;
    for (uint16_t i = 0; i < d->noargs; i++) {
        VAR_DATA &v = pc->pVars[i];
        v.dbno = ZSQL_PROC_VAR_DBNO;
        v.desc = d->args[i];
        v.desc.name = d->args[i].name != nullptr ? kiv::tagStrdup(tag, d->args[i].name) : nullptr;
        kiv_valueInitWithStatusAndType(&v.pVal, vsNULL, static_cast<KIV_TYPE>(v.desc.type));
    }
    return pc;
}

KIV_RETCODE cxpExecRoutine(KIV_STMT hstmt, PROC_CALL *pc, KIV_VALUE *result) {
    KIV_ASSERT(hstmt != nullptr && pc != nullptr && hstmt->pCall == pc);
    pc->currstmt = 0;
    pc->status = sOKAY;
    const KIV_RETCODE rc = executeProc(hstmt, pc);
    if (rc != sOKAY && rc != sNODATA) {
        if (result != nullptr && !(result->status == vsERROR && result->type == KIV_NOVAL)) {
            *result = KIV_VALUE{};
            result->status = vsERROR;
            result->vt.err = rc;
        }
    } else if (result != nullptr) {
        // The value lives in the frame, which ends below: copied into the
        // caller's tag when it gives one.
        PSP_MEMTAG into = result->tag;
        if (into == nullptr) {
            *result = pc->retval;
        } else if (pc->retval.type == KIV_NOVAL) {
            kiv_valueInit(result);
        } else {
            const KIV_RETCODE crc = valCopy(result, &pc->retval, into);
            if (crc != sOKAY) {
                *result = KIV_VALUE{};
                result->status = vsERROR;
                result->vt.err = crc;
            }
        }
    } else if (pc->atResult) {
        return rc; // the call stays open on its result set
    } else if (pc->csp != nullptr && pc->next == nullptr && rc >= 0 && returnCursor(hstmt, pc, 0)) {
        return rc; // its cursors declared WITH RETURN are its result sets
    }
    pc->nocols = 0;
    TermProcExec(hstmt, pc, rc < 0 ? rc : sOKAY);
    return rc;
}

KIV_RETCODE executeProc(KIV_STMT hstmt, PROC_CALL *pc) {
    KIV_ASSERT(hstmt != nullptr && pc != nullptr && hstmt->pCall == pc);
    KIV_SQL hdbc = hstmt->hdbc;
    const PROC_DEFN *d = pc->pDefn;
    pc->atResult = false;
    // Statements inside a routine never commit by themselves; every way
    // out puts autocommit back.
    struct AutocommitOff {
        KIV_SQL c;
        KIV_BOOL_T saved;
        explicit AutocommitOff(KIV_SQL h) : c(h), saved(h->opts.autocommit) { c->opts.autocommit = KIV_FALSE; }
        ~AutocommitOff() { c->opts.autocommit = saved; }
    } autocommit(hdbc);
    pc->svAutocommit = autocommit.saved;

    bool handled = false; // the previous step handled a condition
    for (;;) {
        bool finished = false;
        kiv::ErrorFrame frame(hstmt->hErr);
        const KIV_RETCODE raised = frame.run("executeProc", [&]() -> KIV_RETCODE {
            if (pc->calleeEnded) {
                // Resumed after a callee that returned result sets ended
                // (cxpMoreResults): the CALL ends here, as it does below.
                pc->calleeEnded = false;
                if (pc->status < 0) raise(hstmt, pc->status, nullptr);
                pc->currstmt++;
            }
            while (pc->currstmt < d->nostmts) {
                const uint64_t limit = stepLimit.load(std::memory_order_relaxed);
                if (limit != 0 && ++pc->steps > limit)
                    raiseFmt(hstmt, eSQL_SYSTEM, "routine step limit exceeded (%llu statements) in %s",
                             static_cast<unsigned long long>(limit), d->name);
                closePrevious(hstmt);
                loadStatement(hstmt, pc, pc->currstmt);
                hstmt->state = SS_PREPARED;
                if (!handled && hstmt->stype != sqlGETDIAGS) {
                    const KIV_RETCODE rc = errDiagSetStmtInfo(hstmt);
                    if (rc < 0) raise(hstmt, rc, nullptr);
                }
                handled = false;
                const STMT_TYPE t = hstmt->stype;
                cxpExecuteStmt(hstmt);
                if (t == sqlUPDATE) hstmt->nocols = 0;
                if (t == sqlCALL && hstmt->pCall != pc) {
                    // The callee stopped at a result set and is still open
                    // on top: this call waits at its CALL.
                    pc->nocols = hstmt->nocols;
                    pc->atResult = true;
                    return pc->status;
                }
                if (t == sqlCALL && pc->status < 0) raise(hstmt, pc->status, nullptr);
                if (t == sqlSELECT) {
                    if (resultsReachApplication(pc)) {
                        // The rows go to the application.
                        pc->nocols = hstmt->nocols;
                        pc->atResult = true;
                        return pc->status;
                    }
                    closePrevious(hstmt);
                }
                if (!movesItself(t)) pc->currstmt++;
            }
            finished = true;
            return pc->status;
        });
        if (finished || pc->atResult) return raised;
        // A raise of the body arrived here with its code.
        handled = cxpConditionArrived(hstmt, pc, raised);
        if (pc->currstmt >= d->nostmts) return pc->status;
    }
}

void TermProcExec(KIV_STMT hstmt, PROC_CALL *pc, KIV_RETCODE rc) {
    KIV_ASSERT(hstmt != nullptr && pc != nullptr && hstmt->pCall == pc);
    closePrevious(hstmt);
    if (pc->csp != nullptr) {
        // The CALL record is the statement's again.
        hstmt->stype = sqlCALL;
        hstmt->scode = pc->csp->scode;
        hstmt->stmtpkt = const_cast<CALL_STMT *>(pc->csp);
        hstmt->stmtsz = pc->csp->pktsz;
        hstmt->state = SS_PREPARED;
        if (rc >= 0) {
            const KIV_RETCODE out = returnArguments(hstmt, pc);
            if (out < 0) rc = out;
        }
    }
    pc->currcur = -1;
    if (pc->next == nullptr) hstmt->curs_hstmt = nullptr;
    PROC_CALL *caller = pc->next;
    if (rc >= 0) {
        popFrame(hstmt, pc);
        return;
    }
    if (caller != nullptr) {
        caller->status = rc;
        cxpPassCondition(caller, pc);
        popFrame(hstmt, pc);
        return;
    }
    char file[256];
    std::strncpy(file, routineFile(pc), sizeof file - 1);
    file[sizeof file - 1] = '\0';
    const char *info = nullptr;
    (void)kivErrorInfoEx(hstmt->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
    char text[512];
    std::strncpy(text, info != nullptr ? info : "", sizeof text - 1);
    text[sizeof text - 1] = '\0';
    popFrame(hstmt, pc);
    (void)errStmtExecEx(hstmt, rc, file, text[0] != '\0' ? text : nullptr);
    raise(hstmt, rc, nullptr);
}

void cxpAbandonCall(KIV_STMT hstmt) {
    if (hstmt == nullptr) return;
    hstmt->curs_hstmt = nullptr;
    while (hstmt->pCall != nullptr) {
        auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
        if (hstmt->execpkt != nullptr) (void)cxpCloseStmtExec(hstmt);
        if (pc->csp != nullptr) {
            hstmt->stype = sqlCALL;
            hstmt->scode = pc->csp->scode;
            hstmt->stmtpkt = const_cast<CALL_STMT *>(pc->csp);
            hstmt->stmtsz = pc->csp->pktsz;
        }
        popFrame(hstmt, pc);
    }
}

KIV_RETCODE cxpReleaseStmt(KIV_STMT hstmt) {
    const KIV_RETCODE rc = hstmt->execpkt != nullptr ? cxpCloseStmtExec(hstmt) : sOKAY;
    cxpAbandonCall(hstmt);
    stmtFree(hstmt);
    return rc;
}

KIV_RETCODE cxpRefreshStmt(KIV_STMT hstmt, const STMT_DATA_S *fresh) {
    KIV_ASSERT(hstmt != nullptr && fresh != nullptr && fresh->stmthndltag == hstmt->stmthndltag);
    const KIV_RETCODE rc = hstmt->execpkt != nullptr ? cxpCloseStmtExec(hstmt) : sOKAY;
    cxpAbandonCall(hstmt);
    stmtClose(hstmt);
    for (PSP_MEMTAG t : {hstmt->stmttag, hstmt->exectag, hstmt->rowtag})
        psp_freeTagMem(t, KIV_FALSE, __FILE__, __LINE__);
    // The links of the connection's list are the statement's own now.
    STMT_DATA_S *next = hstmt->next;
    STMT_DATA_S *prev = hstmt->prev;
    std::memcpy(static_cast<void *>(hstmt), fresh, sizeof *hstmt);
    hstmt->next = next;
    hstmt->prev = prev;
    // As a release does: the error handle names the connection again.
    (void)kivErrorSetUserHandlerData(hstmt->hdbc->hErr, hstmt->hdbc);
    return rc;
}

KIV_RETCODE cxpMoreResults(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    KIV_ASSERT(pc != nullptr);
    if (pc->currcur >= 0) {
        // The next cursor result, or the end of the call.
        const auto next = static_cast<uint16_t>(pc->currcur + 1);
        CloseCursor(&pc->pCurs[pc->currcur]);
        if (returnCursor(hstmt, pc, next)) return sOKAY;
        const bool commit = pc->commitAtEnd;
        TermProcExec(hstmt, pc, sOKAY);
        finishTopCall(hstmt, commit);
        hstmt->nocols = 0;
        hstmt->state = SS_PREPARED;
        return sNODATA;
    }
    if (!pc->atResult) {
        cxpAbandonCall(hstmt);
        hstmt->state = SS_PREPARED;
        return sNODATA;
    }
    pc->atResult = false;
    pc->currstmt++; // past the SELECT whose rows were read
    hstmt->nocols = 0;
    KIV_RETCODE rc = sOKAY;
    for (;;) {
        try {
            rc = executeProc(hstmt, pc);
            if (pc->atResult) {
                hstmt->state = SS_EXECUTED;
                return sOKAY;
            }
            if (pc->next == nullptr) break;
            // A nested call's body ended: it ends as its CALL would end it
            // (OUT arguments into the caller's variables, a failure as the
            // caller's status) and the caller goes on after its CALL.
            PROC_CALL *caller = pc->next;
            KIV_ASSERT(caller->atResult);
            pc->nocols = 0;
            TermProcExec(hstmt, pc, rc < 0 ? rc : sOKAY);
            caller->atResult = false;
            caller->calleeEnded = true;
            pc = caller;
        } catch (...) {
            cxpAbandonCall(hstmt);
            throw;
        }
    }
    if (rc >= 0 && returnCursor(hstmt, pc, 0)) return sOKAY;
    pc->nocols = 0;
    const bool commit = pc->commitAtEnd;
    TermProcExec(hstmt, pc, rc < 0 ? rc : sOKAY);
    finishTopCall(hstmt, commit);
    hstmt->nocols = 0;
    hstmt->state = SS_PREPARED;
    return sNODATA;
}

void cxpCallProc(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stype == sqlCALL);
    KIV_SQL hdbc = hstmt->hdbc;
    auto *csp = static_cast<CALL_STMT *>(hstmt->stmtpkt);
    // "db.name": split at the first ".".
    char text[513];
    const size_t room = csp->udfspos < sizeof text ? csp->udfspos : sizeof text - 1;
    std::memcpy(text, csp->data, room);
    text[room] = '\0';
    text[sizeof text - 1] = '\0';
    char *dot = std::strchr(text, '.');
    const char *name = text;
    const char *dbname = nullptr;
    if (dot != nullptr) {
        *dot = '\0';
        dbname = text[0] != '\0' ? text : nullptr;
        name = dot + 1;
    }
    PROC_ENTRY *pe = catLoadProc(hstmt, dbname, name);
    if (pe == nullptr || pe->pDefn == nullptr || pe->disabled || pe->pDefn->ptype < ptPROC_READ ||
        pe->pDefn->ptype == ptPROC_TRIG)
        raise(hstmt, eSQL_NOPROC, name);
    auto *caller = static_cast<PROC_CALL *>(hstmt->pCall);
    if (running(caller, pe->pDefn)) raise(hstmt, eSQL_RECURSIVEPROC, pe->pDefn->name);
    bindGlobals(hstmt, pe);

    const bool top = caller == nullptr;
    const bool inTrans = hdbc->transType != transTypeNone;
    const KIV_BOOL_T autocommit = hdbc->opts.autocommit;
    PROC_CALL *pc = cxpInitCall(hstmt, pe);
    pc->csp = csp;
    pc->commitAtEnd = top && !inTrans && autocommit;
    const PROC_DEFN *d = pc->pDefn;
    try {
        if (d->noargs > 0) {
            // The arguments are evaluated in the caller's frame.
            uint32_t *offsets = nullptr;
            // With subqueries the state is the statement's execution state
            // until the body's first statement closes it: it lives in the
            // execution memory, which outlives a frame that fails.
            STMT_EXEC *sxp =
                initExprEval(sqlCALL, csp, &offsets, hstmt, csp->nosubqs > 0 ? hstmt->exectag : pc->calltag);
            const auto *args = reinterpret_cast<const ARG_DESCR *>(csp->data + csp->exprspos);
            for (uint16_t i = 0; i < d->noargs && i < csp->novars; i++) {
                VAR_DATA &v = pc->pVars[i];
                if (v.desc.vtype == varOUT_ARG) continue;
                ARG_DESCR ad;
                std::memcpy(&ad, &args[i], sizeof ad);
                hstmt->pCall = caller;
                KIV_VALUE *val = kiv::exec::evalAt(sxp, offsets[i], EVAL_ASGT);
                hstmt->pCall = pc;
                cxpAssignVar(hstmt, &v, val);
            }
        }
        hstmt->pCall = pc;
        (void)cxpExecRoutine(hstmt, pc, nullptr); // a failure is raised by the end of the call
        // Still open (this call, or one it made): the application reads the
        // rows of a result set first.
        if (hstmt->pCall != caller) return;
    } catch (...) {
        // The frame (and any the failure left above it) goes; the code
        // travels on.
        if (hstmt->pCall != caller) {
            hstmt->pCall = pc;
            while (hstmt->pCall != caller && hstmt->pCall != nullptr) {
                auto *f = static_cast<PROC_CALL *>(hstmt->pCall);
                hstmt->pCall = f->next;
                freeFrame(hdbc, f);
            }
        }
        hstmt->stype = sqlCALL;
        hstmt->scode = csp->scode;
        hstmt->stmtpkt = csp;
        hstmt->stmtsz = csp->pktsz;
        if (top && !inTrans && autocommit && hdbc->transType != transTypeNone)
            (void)cxp_transRollback(hdbc, nullptr); // the call's own work goes with it
        throw;
    }
    if (top) finishTopCall(hstmt, !inTrans && autocommit);
}
