// routine_cond.cpp - conditions inside a routine: raising one, choosing
// the handler that takes it, running and ending the handler, SIGNAL and
// RESIGNAL, the arrival of a raised error at the statement loop, GET
// DIAGNOSTICS, and a callee's failure passed to its caller.
//
// Which handler takes what: a handler names SQLSTATEs (a state ending in
// "000" names its class), SQLCODEs, declared conditions or the general
// conditions. A condition is tried by its own kind first, then by its
// SQLSTATE, then by the general condition its state or code falls in:
// NOT FOUND for the end of data (class "02", codes 100, 10000, 10009,
// 10010), SQLWARNING for the other completion conditions that are not
// success (class "01", positive codes), SQLEXCEPTION for the rest. So an
// SQLEXCEPTION handler takes a SIGNAL of any exception state, and an
// SQLWARNING handler takes warnings.
//
// Where a handler ends: CONTINUE goes on after the statement that raised
// the condition; EXIT leaves the block that declared the handler (and so
// any loop inside it) and goes on after its END; UNDO first rolls back to
// the savepoint of the ATOMIC block that declared it, then ends as EXIT.
#include <cstring>
#include <strings.h>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/eval/routine_vars.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/optimizer/debug_listing.h"
#include "sql/trans/sql_trans.h"

namespace routine_cond {
namespace {

using kiv::exec::raise;

// Kinds a handler is searched by (COND_TYPE values).
constexpr int32_t kOwnKind = 0;

bool isNotFoundCode(int32_t code) { return code == 100 || code == sNOTFOUND || code == sNODATA || code == 10010; }

// The SQLSTATE of a code, "" when it has none.
void stateOfCode(int32_t code, char out[6]) {
    out[0] = '\0';
    if (code == 0) {
        std::memcpy(out, "00000", 6);
        return;
    }
    if (code == 100) {
        std::memcpy(out, "02000", 6);
        return;
    }
    const char *s = kivErrorSqlstate(static_cast<KIV_RETCODE>(code));
    if (s != nullptr && std::strlen(s) == 5) std::memcpy(out, s, 6);
}

bool sameState(const char *a, const char *b) { return a[0] != '\0' && strncasecmp(a, b, 5) == 0; }

// Entry e (a state, maybe a class) covers state s.
bool stateMatches(const char *e, const char *s) {
    if (s[0] == '\0' || e[0] == '\0') return false;
    if (sameState(e, s)) return true;
    return std::strncmp(e + 2, "000", 3) == 0 && strncasecmp(e, s, 2) == 0;
}

// The general kind a condition with this state and code falls in.
int32_t generalKind(const char *state, int32_t code, bool hasCode) {
    if (state[0] != '\0') {
        if (std::strncmp(state, "00", 2) == 0) return condUNSPECD; // success: no handler
        if (std::strncmp(state, "01", 2) == 0) return condWARNING;
        if (std::strncmp(state, "02", 2) == 0) return condNOTFOUND;
        if (!hasCode || code < 0) return condEXCEPTION;
    }
    if (!hasCode || code == 0) return condUNSPECD;
    if (isNotFoundCode(code)) return condNOTFOUND;
    return code > 0 ? condWARNING : condEXCEPTION;
}

// The value a declared condition variable stands for.
struct NamedValue {
    int32_t vtype = varCONDUSER;
    char state[6] = {};
    int32_t code = 0;
};

NamedValue namedValue(const PROC_CALL *pc, uint16_t varno) {
    NamedValue nv;
    if (varno >= pc->pDefn->maxvars) return nv;
    const VAR_DATA &v = pc->pVars[varno];
    nv.vtype = v.desc.vtype;
    if (v.desc.vtype == varCONDSTATE && v.pVal.status == vsOKAY && v.pVal.vt.cv != nullptr) {
        std::strncpy(nv.state, static_cast<const char *>(v.pVal.vt.cv), 5);
        nv.state[5] = '\0';
    } else if (v.desc.vtype == varCONDCODE) {
        nv.code = v.pVal.vt.i16v;
    }
    return nv;
}

// The condition under a search: its kind, state and code.
struct Raised {
    int32_t kind;
    const char *state;
    int32_t code;
    bool hasCode;
    uint16_t varno; // condNAMED
};

bool entryMatches(const PROC_CALL *pc, const COND_VALUE &e, int32_t kind, const Raised &r) {
    switch (kind) {
        case condNAMED:
            return e.type == condNAMED && e.v.varno == r.varno;
        case condNOTFOUND:
        case condEXCEPTION:
        case condWARNING:
            return e.type == kind;
        case condSQLCODE:
            if (!r.hasCode) return false;
            if (e.type == condSQLCODE) return e.sqlcode == r.code;
            if (e.type == condNAMED) {
                const NamedValue nv = namedValue(pc, e.v.varno);
                return nv.vtype == varCONDCODE && nv.code == r.code;
            }
            return false;
        case condSQLSTATE:
            if (e.type == condSQLSTATE) {
                char st[6] = {};
                std::memcpy(st, e.v.sqlstate, 5);
                return stateMatches(st, r.state);
            }
            if (e.type == condNAMED) {
                const NamedValue nv = namedValue(pc, e.v.varno);
                return nv.vtype == varCONDSTATE && stateMatches(nv.state, r.state);
            }
            return false;
        default:
            return false;
    }
}

// Newest handler first; handlers busy with a condition are passed over.
int32_t findHandler(const PROC_CALL *pc, int32_t kind, const Raised &r) {
    if (kind == kOwnKind) kind = r.kind;
    for (int32_t h = static_cast<int32_t>(pc->nohdlrs) - 1; h >= 0; h--) {
        const HANDLER_STACK &hs = pc->pHdlrs[h];
        if (hs.pCond != nullptr || hs.pHandler == nullptr || hs.pHandler->noconds == 0) continue;
        for (uint16_t i = 0; i < hs.pHandler->noconds; i++) {
            COND_VALUE e;
            std::memcpy(&e, &hs.pHandler->conds[i], sizeof e);
            if (entryMatches(pc, e, kind, r)) return h;
        }
    }
    return -1;
}

Raised describe(const PROC_CALL *pc, const COND_STACK *c, NamedValue *nv) {
    Raised r{c->cond.type, c->sqlstate, c->cond.sqlcode, false, 0};
    switch (c->cond.type) {
        case condSQLCODE:
            r.hasCode = true;
            break;
        case condNAMED:
            r.varno = c->cond.v.varno;
            *nv = namedValue(pc, r.varno);
            if (nv->vtype == varCONDCODE) {
                r.code = nv->code;
                r.hasCode = true;
            }
            break;
        case condNOTFOUND:
            r.code = 100;
            r.hasCode = true;
            break;
        default:
            break;
    }
    return r;
}

int32_t chooseHandler(KIV_STMT hstmt, PROC_CALL *pc) {
    const COND_STACK *c = pc->pUHCond;
    KIV_ASSERT(c != nullptr);
    NamedValue nv;
    const Raised r = describe(pc, c, &nv);
    int32_t h = findHandler(pc, kOwnKind, r);
    if (h >= 0) return h;
    if (r.kind == condNAMED && nv.vtype == varCONDUSER)
        raise(hstmt, eSQL_HANDLERNOTFOUND, pc->pVars[r.varno].desc.name);
    if (r.kind != condSQLSTATE && r.state[0] != '\0') {
        h = findHandler(pc, condSQLSTATE, r);
        if (h >= 0) return h;
    }
    if (r.hasCode && r.kind != condSQLCODE) {
        h = findHandler(pc, condSQLCODE, r);
        if (h >= 0) return h;
    }
    const int32_t general = generalKind(r.state, r.code, r.hasCode);
    if (general != condUNSPECD && general != r.kind) h = findHandler(pc, general, r);
    return h;
}

// The connection's diagnostics: a new area for a handler, a copy of the
// current one without its conditions.
void pushDiagArea(KIV_STMT hstmt) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (hdbc->nodiags >= hdbc->max_diags) raise(hstmt, eSQL_MAXDIAGSAREA, nullptr);
    DIAG_AREA *cur = hdbc->diags_stack;
    auto *a = kiv::tagNew<DIAG_AREA>(hdbc->diagtag);
    if (a == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    if (cur != nullptr) {
        *a = *cur;
        a->procname = cur->procname != nullptr ? kiv::tagStrdup(hdbc->diagtag, cur->procname) : nullptr;
        a->filename = cur->filename != nullptr ? kiv::tagStrdup(hdbc->diagtag, cur->filename) : nullptr;
    }
    a->pCondArea = nullptr;
    a->next = cur;
    hdbc->diags_stack = a;
    hdbc->nodiags++;
}

void freeConds(KIV_SQL hdbc, DIAG_COND *c) {
    while (c != nullptr) {
        DIAG_COND *next = c->next;
        if (c->errbuf != nullptr) PSP_FREE_MEM(c->errbuf, hdbc->diagtag);
        if (c->condname != nullptr) PSP_FREE_MEM(c->condname, hdbc->diagtag);
        if (c->cursor != nullptr) PSP_FREE_MEM(c->cursor, hdbc->diagtag);
        PSP_FREE_MEM(c, hdbc->diagtag);
        c = next;
    }
}

void popDiagArea(KIV_SQL hdbc) {
    DIAG_AREA *a = hdbc->diags_stack;
    if (a == nullptr || a == &hdbc->diag_first || a->next == nullptr) {
        hdbc->nodiags = 1;
        freeConds(hdbc, hdbc->diag_first.pCondArea);
        hdbc->diag_first.pCondArea = nullptr;
        hdbc->diags_stack = &hdbc->diag_first;
        return;
    }
    freeConds(hdbc, a->pCondArea);
    if (a->procname != nullptr) PSP_FREE_MEM(a->procname, hdbc->diagtag);
    if (a->filename != nullptr) PSP_FREE_MEM(a->filename, hdbc->diagtag);
    hdbc->diags_stack = a->next;
    PSP_FREE_MEM(a, hdbc->diagtag);
    if (hdbc->nodiags > 1) hdbc->nodiags--;
}

void freeCond(PROC_CALL *pc, COND_STACK *c) {
    if (c == nullptr) return;
    if (c->msg != nullptr) PSP_FREE_MEM(c->msg, pc->calltag);
    PSP_FREE_MEM(c, pc->calltag);
}

// The unhandled condition: a new entry, recorded in the diagnostics.
COND_STACK *raiseCondition(KIV_STMT hstmt, PROC_CALL *pc, const COND_VALUE &cond, const char *msg, bool signalled,
                           bool record) {
    if (pc->pUHCond != nullptr) {
        freeCond(pc, pc->pUHCond);
        pc->pUHCond = nullptr;
    }
    auto *c = kiv::tagNew<COND_STACK>(pc->calltag);
    if (c == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    c->fromstmt = pc->currstmt;
    c->novars = pc->novars;
    c->nocurs = pc->nocurs;
    c->blockno = static_cast<int32_t>(pc->noblocks) - 1;
    c->hdlrno = -1;
    c->cond = cond;
    c->signalled = signalled;
    switch (cond.type) {
        case condSQLCODE:
            stateOfCode(cond.sqlcode, c->sqlstate);
            break;
        case condSQLSTATE:
            std::memcpy(c->sqlstate, cond.v.sqlstate, 5);
            c->sqlstate[5] = '\0';
            break;
        case condNAMED: {
            const NamedValue nv = namedValue(pc, cond.v.varno);
            if (nv.vtype == varCONDSTATE) std::memcpy(c->sqlstate, nv.state, 6);
            if (nv.vtype == varCONDCODE) stateOfCode(nv.code, c->sqlstate);
            break;
        }
        case condNOTFOUND:
            std::memcpy(c->sqlstate, "02000", 6);
            break;
        case condWARNING:
            std::memcpy(c->sqlstate, "01000", 6);
            break;
        case condEXCEPTION:
            std::memcpy(c->sqlstate, "45000", 6);
            break;
        default:
            break;
    }
    if (msg != nullptr && msg[0] != '\0') {
        c->msg = kiv::tagStrdup(pc->calltag, msg);
        if (c->msg == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    }
    pc->pUHCond = c;
    if (record) {
        const auto code = static_cast<KIV_RETCODE>(cond.type == condSQLCODE ? cond.sqlcode : eSQL_SQLSTATESIGNAL);
        const KIV_RETCODE rc = errDiagPushCondInfo(hstmt, code, msg, nullptr);
        if (rc < 0) raise(hstmt, rc, nullptr);
        DIAG_AREA *top = hstmt->hdbc->diags_stack;
        if (cond.type == condNAMED && top != nullptr && top->pCondArea != nullptr &&
            top->pCondArea->condname == nullptr && cond.v.varno < pc->pDefn->maxvars &&
            pc->pVars[cond.v.varno].desc.name != nullptr)
            top->pCondArea->condname = kiv::tagStrdup(hstmt->hdbc->diagtag, pc->pVars[cond.v.varno].desc.name);
    }
    return c;
}

void invokeHandler(KIV_STMT hstmt, PROC_CALL *pc, int32_t h) {
    COND_STACK *c = pc->pUHCond;
    KIV_ASSERT(c != nullptr && h >= 0 && h < pc->nohdlrs);
    HANDLER_STACK &hs = pc->pHdlrs[h];
    pushDiagArea(hstmt);
    c->hdlrno = h;
    c->next = pc->pConds;
    pc->pConds = c;
    pc->pUHCond = nullptr;
    hs.pCond = c;
    pc->novars = hs.pHandler->novars;
    pc->nocurs = hs.pHandler->nocurs;
    pc->status = sOKAY;
    pc->leave_flag = false;
    pc->currstmt = static_cast<uint32_t>(hs.pHandler->currstmt) + 1u;
}

// Completion conditions: success, warnings and the end of data.
bool isCompletion(const COND_STACK *c) {
    switch (c->cond.type) {
        case condWARNING:
        case condNOTFOUND:
            return true;
        case condSQLCODE:
            return c->cond.sqlcode >= 0;
        case condSQLSTATE:
            return std::strncmp(c->sqlstate, "00", 2) == 0 || std::strncmp(c->sqlstate, "01", 2) == 0 ||
                   std::strncmp(c->sqlstate, "02", 2) == 0;
        default:
            return false;
    }
}

// The end of the call after an unhandled condition: its code.
KIV_RETCODE stopCode(const COND_STACK *c) {
    if (c->cond.type == condSQLCODE) return static_cast<KIV_RETCODE>(c->cond.sqlcode);
    return eSQL_SQLSTATESIGNAL;
}

} // namespace
} // namespace routine_cond

using namespace routine_cond;

namespace kiv::exec {

bool cxpConditionArrived(KIV_STMT hstmt, PROC_CALL *pc, KIV_RETCODE rc) {
    const uint32_t nostmts = pc->pDefn->nostmts;
    if (pc->pUHCond != nullptr && pc->pUHCond->signalled) {
        // A SIGNAL or RESIGNAL that found no handler ends the call.
        COND_STACK *c = pc->pUHCond;
        if (c->sqlstate[0] != '\0' && c->cond.type != condSQLCODE)
            (void)kivErrorSetSqlstate(hstmt->hErr, c->sqlstate); // the state is extra information
        pc->status = rc;
        pc->currstmt = nostmts;
        return false;
    }
    if (rc == 1) rc = eNOMEMORY; // the frame's value for an allocation failure
    // The statement that failed left its execution open: it goes first.
    COND_VALUE cond{};
    cond.type = condSQLCODE;
    cond.sqlcode = rc;
    int32_t h = -1;
    kiv::ErrorFrame frame(hstmt->hErr);
    const KIV_RETCODE inner = frame.run("chooseHandler", [&]() -> KIV_RETCODE {
        (void)raiseCondition(hstmt, pc, cond, nullptr, false, rc >= 0);
        h = chooseHandler(hstmt, pc);
        if (h >= 0) invokeHandler(hstmt, pc, h);
        return sOKAY;
    });
    if (inner != sOKAY) {
        // Choosing or starting the handler failed (diagnostics areas
        // exhausted): that failure ends the call.
        pc->status = inner;
        pc->currstmt = nostmts;
        return false;
    }
    if (h >= 0) return true;
    if (rc >= 0) {
        pc->status = rc;
        pc->currstmt++;
        return false;
    }
    pc->status = rc;
    pc->currstmt = nostmts;
    return false;
}

void cxpPassCondition(PROC_CALL *caller, const PROC_CALL *callee) {
    (void)caller;
    (void)callee;
    // The caller sees the callee's failure as its code (re-raised by the
    // CALL statement), which its handlers match by code and SQLSTATE.
}

void cxpHandlerEnd(KIV_STMT hstmt, PROC_CALL *pc, int32_t type) {
    COND_STACK *c = pc->pConds;
    if (c == nullptr) raise(hstmt, eSQL_SYSTEM, "handler end without a condition");
    const int32_t h = c->hdlrno;
    KIV_ASSERT(h >= 0 && h < pc->nohdlrs);
    HANDLER_STACK &hs = pc->pHdlrs[h];
    const int32_t declBlock = hs.blockno;
    switch (type) {
        case hdlrCONTINUE:
            pc->novars = c->novars;
            pc->nocurs = c->nocurs;
            pc->currstmt = c->fromstmt + 1u;
            break;
        case hdlrUNDO:
        case hdlrEXIT: {
            // Leave the declaring block: drop the blocks above it and go to
            // its END, which pops it. A loop declaring the handler is left.
            if (declBlock < 0 || declBlock >= static_cast<int32_t>(pc->noblocks)) {
                pc->currstmt = pc->pDefn->nostmts; // declared outside every block: the call ends
                break;
            }
            BEGIN_STACK_X &b = pc->pBlocks[declBlock];
            if (type == hdlrUNDO && b.tractive && b.pBegin->type == beginATOMIC) {
                const KIV_RETCODE rc = cxp_transRollback(hstmt->hdbc, b.pBegin->label);
                if (rc < 0) raise(hstmt, rc, b.pBegin->label);
                hstmt->totrows = b.totrows;
            }
            // Blocks above the declaring one end without their END (their
            // savepoints go with the rollback or stay to the outer block).
            for (int32_t k = static_cast<int32_t>(pc->noblocks) - 1; k > declBlock; k--) cxpDropBlock(hstmt, pc, k);
            pc->noblocks = static_cast<uint16_t>(declBlock + 1);
            pc->depth = pc->noblocks;
            pc->leave_flag = b.pBegin->scode != sql_diagBEGIN_END;
            pc->currstmt = b.pBegin->endstmt;
            break;
        }
        default:
            raise(hstmt, eSQL_SYSTEM, "handler type");
    }
    // After CONTINUE the status the condition left stays: a FOR loop (or
    // an IF NOT FOUND) after a FETCH at the end of data still sees it, so
    // a CONTINUE handler for NOT FOUND does not make the loop run for ever.
    const bool keep = type == hdlrCONTINUE && c->cond.type == condSQLCODE && c->cond.sqlcode > 0;
    pc->status = keep ? static_cast<KIV_RETCODE>(c->cond.sqlcode) : sOKAY;
    pc->pConds = c->next;
    hs.pCond = nullptr;
    freeCond(pc, c);
    popDiagArea(hstmt->hdbc);
}

void cxpDropBlock(KIV_STMT hstmt, PROC_CALL *pc, int32_t k) {
    BEGIN_STACK_X &b = pc->pBlocks[k];
    if (b.tractive && b.pBegin != nullptr && b.pBegin->type == beginATOMIC) {
        // Leaving the block keeps its work: the savepoint is released.
        (void)cxp_transRelease(hstmt->hdbc, b.pBegin->label);
    }
    b.tractive = false;
}

} // namespace kiv::exec

void cxpSignal(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    const auto *r = static_cast<const SIGNAL_STMT *>(hstmt->stmtpkt);
    COND_VALUE cond;
    std::memcpy(&cond, &r->cond, sizeof cond);
    COND_STACK *c = raiseCondition(hstmt, pc, cond, r->msg, true, true);
    const int32_t h = chooseHandler(hstmt, pc);
    if (h >= 0) {
        invokeHandler(hstmt, pc, h);
        return;
    }
    if (isCompletion(c) && stopCode(c) <= 0) {
        // Success and warnings without a handler: on with the next statement.
        freeCond(pc, c);
        pc->pUHCond = nullptr;
        pc->status = sOKAY;
        pc->currstmt++;
        return;
    }
    if (c->cond.type == condSQLCODE && c->cond.sqlcode > 0) {
        // A completion code ends the call with that status.
        pc->status = static_cast<KIV_RETCODE>(c->cond.sqlcode);
        pc->currstmt = pc->pDefn->nostmts;
        return;
    }
    if (c->sqlstate[0] != '\0') (void)kivErrorSetSqlstate(hstmt->hErr, c->sqlstate); // extra information
    raise(hstmt, stopCode(c), r->msg[0] != '\0' ? r->msg : nullptr);
}

void cxpResignal(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    if (pc->pConds == nullptr) raise(hstmt, eSQL_RESIGNAL, nullptr);
    const auto *r = static_cast<const SIGNAL_STMT *>(hstmt->stmtpkt);
    COND_VALUE cond;
    std::memcpy(&cond, &r->cond, sizeof cond);
    const char *msg = r->msg[0] != '\0' ? r->msg : nullptr;
    if (cond.type == condUNSPECD) {
        cond = pc->pConds->cond;
        if (msg == nullptr) msg = pc->pConds->msg;
    }
    COND_STACK *c = raiseCondition(hstmt, pc, cond, msg, true, true);
    const int32_t h = chooseHandler(hstmt, pc);
    if (h >= 0) {
        invokeHandler(hstmt, pc, h);
        return;
    }
    if (isCompletion(c)) {
        freeCond(pc, c);
        pc->pUHCond = nullptr;
        pc->status = sOKAY;
        pc->currstmt++;
        return;
    }
    if (c->sqlstate[0] != '\0' && c->cond.type != condSQLCODE) (void)kivErrorSetSqlstate(hstmt->hErr, c->sqlstate);
    raise(hstmt, stopCode(c), msg);
}

void cxpDeclareHandler(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    const auto *r = static_cast<const HANDLER_STMT *>(hstmt->stmtpkt);
    if (pc->nohdlrs >= pc->pDefn->maxhdlrs) raise(hstmt, eSQL_SYSTEM, "handler table full");
    HANDLER_STACK &hs = pc->pHdlrs[pc->nohdlrs++];
    hs.pHandler = r;
    hs.pCond = nullptr;
    hs.blockno = static_cast<int32_t>(pc->noblocks) - 1;
    pc->currstmt = r->nextstmt;
    hstmt->state = SS_EXECUTED;
}

void cxpDeclareCondition(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    const auto *r = static_cast<const DECLARE_COND_STMT *>(hstmt->stmtpkt);
    if (pc->novars >= pc->pDefn->maxvars) raise(hstmt, eSQL_SYSTEM, "variable table full");
    VAR_DATA &v = pc->pVars[pc->novars++];
    v.dbno = ZSQL_PROC_VAR_DBNO;
    v.desc = VAR_DESCR{};
    v.desc.vtype = r->vtype;
    v.desc.name = kiv::tagStrdup(pc->calltag, r->name);
    KIV_VALUE val{};
    char state[6] = {};
    if (r->vtype == varCONDCODE) {
        v.desc.type = KIV_INT16;
        kiv_valueSetInt16(&val, static_cast<int16_t>(r->sqlcode));
    } else {
        v.desc.type = KIV_CHAR;
        if (r->vtype == varCONDSTATE) {
            std::memcpy(state, r->sqlstate, 5);
            v.desc.prec = 6;
            (void)kiv_valueSetString(&val, state); // no tag: keeps the pointer, cannot fail
        } else {
            v.desc.prec = static_cast<uint16_t>(std::strlen(r->name) + 1);
            (void)kiv_valueSetString(&val, r->name); // as above
        }
    }
    kiv::exec::cxpAssignVar(hstmt, &v, &val);
    hstmt->state = SS_EXECUTED;
}

namespace routine_diags {
namespace {

using kiv::exec::raise;

void setText(KIV_VALUE *v, const char *text) {
    (void)kiv_valueSetString(v, text != nullptr ? text : ""); // no tag: keeps the pointer, cannot fail
}

} // namespace
} // namespace routine_diags

void cxpGetDiags(KIV_STMT hstmt) {
    using namespace routine_diags;
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *r = static_cast<const GET_DIAGS_STMT *>(hstmt->stmtpkt);
    const DIAG_AREA *area = hdbc->diags_stack;
    if (area == nullptr) raise(hstmt, eSQL_NODIAGSINFO, nullptr);
    if (r->current == 0) {
        area = area->next;
        if (area == nullptr) raise(hstmt, eSQL_DIAGNOTSTACKED, nullptr);
    }
    if (area->cmdcode == 0) raise(hstmt, eSQL_NODIAGSINFO, nullptr);
    uint16_t nconds = 0;
    for (const DIAG_COND *c = area->pCondArea; c != nullptr; c = c->next) ++nconds;
    const DIAG_COND *cond = nullptr;
    if (r->condno > 0) {
        if (r->condno > nconds) raise(hstmt, eSQL_INVCONDNUM, nullptr);
        cond = area->pCondArea;
        for (uint16_t i = 1; i < r->condno; i++) cond = cond->next;
    }
    for (uint16_t i = 0; i < r->noasgts; i++) {
        DIAG_ASGT a;
        std::memcpy(&a, &r->asgts[i], sizeof a);
        KIV_VALUE v{};
        const auto code = cond != nullptr ? cond->status : sOKAY;
        const char *name = nullptr;
        const char *msg = nullptr;
        char state[6] = {};
        switch (a.code) {
            case diCMDFUNCTION:
                setText(&v, sqlCommandText(area->cmdcode));
                break;
            case diCMDFUNCCODE:
                kiv_valueSetInt16(&v, static_cast<int16_t>(area->cmdcode));
                break;
            case diDYNFUNCTION:
                setText(&v, sqlCommandText(area->dyncode));
                break;
            case diDYNFUNCCODE:
                kiv_valueSetInt16(&v, static_cast<int16_t>(area->dyncode));
                break;
            case diMORE:
                setText(&v, nconds < hdbc->max_diags ? "N" : "Y");
                break;
            case diNUMBER:
                kiv_valueSetInt16(&v, static_cast<int16_t>(nconds));
                break;
            case diROWCOUNT:
                kiv_valueSetInt64(&v, static_cast<int64_t>(area->row_count));
                break;
            case diTRACTIVE:
                kiv_valueSetInt16(&v, area->tractive);
                break;
            case diSQLCODE:
                kiv_valueSetInt16(&v, static_cast<int16_t>(code));
                break;
            case diSQLSTATE:
                stateOfCode(code, state);
                setText(&v, state);
                break;
            case diMSGTEXT:
                setText(&v, cond != nullptr ? cond->errbuf : nullptr);
                break;
            case diMSGLEN:
                kiv_valueSetInt16(&v, static_cast<int16_t>(cond != nullptr ? cond->errbufsz : 0));
                break;
            case diCODENAME:
                (void)kivErrorCodeDef(code, &msg, &name); // an unknown code has no name
                setText(&v, name);
                break;
            case diCONDIDENT:
                setText(&v, cond != nullptr ? cond->condname : nullptr);
                break;
            case diCONDIDNUM:
                kiv_valueSetInt16(&v, static_cast<int16_t>(r->condno));
                break;
            case diCURNAME:
                setText(&v, cond != nullptr ? cond->cursor : nullptr);
                break;
            case diPROCNAME:
                setText(&v, area->procname);
                break;
            case diSOURCE:
                setText(&v, area->filename);
                break;
            case diSTMTNUM:
                kiv_valueSetInt16(&v, static_cast<int16_t>(area->stmtno));
                break;
            case diLINENUM:
                kiv_valueSetInt32(&v, area->line);
                break;
            case diCOLNUM:
                kiv_valueSetInt32(&v, area->col);
                break;
            default:
                raise(hstmt, eSQL_INVDIAGITEM, nullptr);
        }
        VAR_DATA *target = a.global != 0 ? eeeGlobalVar(hstmt, a.varno, false) : eeeRoutineVar(hstmt, a.varno);
        kiv::exec::cxpAssignVar(hstmt, target, &v);
    }
    hstmt->state = SS_EXECUTED;
}
