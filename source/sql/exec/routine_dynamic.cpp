// routine_dynamic.cpp - dynamic SQL of a routine: PREPARE compiles a text
// (a character variable's value or a literal) on a statement of its own,
// kept in the call frame's list under its name until DEALLOCATE or the end
// of the call; EXECUTE runs it, a SELECT's single row going into the INTO
// variables and a modification's row count into the diagnostics area (GET
// DIAGNOSTICS ROW_COUNT). Compiling text is the interface layer's work:
// its calls arrive through cxpSetDynamicSql.
#include <atomic>
#include <cstring>
#include <string>
#include <strings.h>

#include "kivsql.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/eval/routine_vars.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/zsql_routine.h"

namespace routine_dynamic {
namespace {

using kiv::exec::raise;

std::atomic<const ZSQL_DYNAMIC_SQL *> installed{nullptr};
ZSQL_DYNAMIC_SQL stored{};

PROC_CALL *frameOf(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    return pc;
}

const ZSQL_DYNAMIC_SQL &ops(KIV_STMT hstmt) {
    const ZSQL_DYNAMIC_SQL *o = installed.load(std::memory_order_acquire);
    if (o == nullptr) raise(hstmt, eNOTIMPLEMENTED, "dynamic SQL without the interface layer");
    return *o;
}

// The prepared statement of that name, case ignored; *link (when given)
// receives the link that points at it. eSQL_PREPNOTFOUND when none.
PREP_INFO *findPrepared(KIV_STMT hstmt, PROC_CALL *pc, const char *name, PREP_INFO ***link) {
    for (PREP_INFO **l = &pc->pPreps; *l != nullptr; l = &(*l)->next)
        if (strcasecmp((*l)->name, name) == 0) {
            if (link != nullptr) *link = l;
            return *l;
        }
    raise(hstmt, eSQL_PREPNOTFOUND, name);
}

bool mayPrepare(STMT_TYPE t) {
    return t == sqlSELECT || t == sqlINSERT || t == sqlUPDATE || t == sqlDELETE || t == sqlIMPORT || t == sqlEXPORT;
}

// A failure of the dynamic statement: the diagnostics name PREPARE as the
// command and the statement's own as the dynamic one; the code goes on.
[[noreturn]] void failDynamic(KIV_STMT hstmt, KIV_STMT s, KIV_RETCODE rc) {
    if (DIAG_AREA *top = hstmt->hdbc->diags_stack; top != nullptr) {
        top->cmdcode = sql_diagPREPARE;
        top->dyncode = s->scode;
    }
    (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
    raise(hstmt, rc, nullptr);
}

std::string textOf(KIV_STMT hstmt, const PREPARE_STMT *r, const char *name) {
    if (r->vtype == 0) return reinterpret_cast<const char *>(r->data) + std::strlen(name) + 1;
    VAR_DATA *v = r->vtype == KIV_GLOBALVAR ? eeeGlobalVar(hstmt, r->varno, true) : eeeRoutineVar(hstmt, r->varno);
    const KIV_TYPE t = v->pVal.type;
    if (t != KIV_CHAR && t != KIV_VARCHAR && t != KIV_WCHAR_UTF8 && t != KIV_WVARCHAR_UTF8)
        raise(hstmt, eSQL_PREPVARTYPE, v->desc.name);
    if (v->pVal.status != vsOKAY || v->pVal.vt.cv == nullptr) raise(hstmt, eSQL_PREPVARTYPE, v->desc.name);
    const auto *cv = static_cast<const char *>(v->pVal.vt.cv);
    return std::string(cv, strnlen(cv, v->pVal.len));
}

} // namespace
} // namespace routine_dynamic

using namespace routine_dynamic;

void cxpSetDynamicSql(const ZSQL_DYNAMIC_SQL *o) {
    if (o == nullptr) {
        installed.store(nullptr, std::memory_order_release);
        return;
    }
    stored = *o; // the same calls each time the library installs them
    installed.store(&stored, std::memory_order_release);
}

void cxpPrepare(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    auto *r = static_cast<PREPARE_STMT *>(hstmt->stmtpkt);
    const char *name = reinterpret_cast<const char *>(r->data);
    for (const PREP_INFO *p = pc->pPreps; p != nullptr; p = p->next)
        if (strcasecmp(p->name, name) == 0) raise(hstmt, eSQL_DUPPREPNAME, name);
    const ZSQL_DYNAMIC_SQL &o = ops(hstmt);
    const std::string text = textOf(hstmt, r, name);
    KIV_STMT s = nullptr;
    const KIV_RETCODE arc = kiv_sqlAllocStmt(hstmt->hdbc, &s);
    if (arc != sOKAY || s == nullptr) raise(hstmt, arc < 0 ? arc : eNOMEMORY, "PREPARE kiv_sqlAllocStmt call");
    KIV_RETCODE rc = o.prepare(s, text.c_str());
    if (rc == sOKAY && !mayPrepare(s->stype)) rc = eSQL_PREPUNALLOWABLE;
    if (rc == sOKAY && s->nopars > 0) rc = eSQL_PREPNOPARAMS;
    if (rc != sOKAY) {
        kiv::exec::cxpFreeStatement(hstmt, s);
        (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
        raise(hstmt, rc, rc == eSQL_PREPUNALLOWABLE || rc == eSQL_PREPNOPARAMS ? name : nullptr);
    }
    (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
    r->pcode = static_cast<int32_t>(s->scode);
    auto *p = kiv::tagNew<PREP_INFO>(pc->calltag);
    char *copy = p != nullptr ? kiv::tagStrdup(pc->calltag, name) : nullptr;
    if (copy == nullptr) {
        if (p != nullptr) PSP_FREE_MEM(p, pc->calltag);
        kiv::exec::cxpFreeStatement(hstmt, s);
        raise(hstmt, eNOMEMORY, nullptr);
    }
    p->name = copy;
    p->hstmt = s;
    p->next = pc->pPreps;
    pc->pPreps = p;
    hstmt->state = SS_EXECUTED;
}

void cxpExecute(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    auto *r = static_cast<EXECUTE_STMT *>(hstmt->stmtpkt);
    const char *name = reinterpret_cast<const char *>(r->data);
    PREP_INFO *p = findPrepared(hstmt, pc, name, nullptr);
    const ZSQL_DYNAMIC_SQL &o = ops(hstmt);
    KIV_STMT s = p->hstmt;
    r->xcode = static_cast<int32_t>(s->scode);
    const bool select = s->stype == sqlSELECT;
    if (select && r->novars == 0) raise(hstmt, eSQL_EXECNEEDSINTO, name);
    if (!select && r->novars > 0) raise(hstmt, eSQL_PREPNOTSELECT, name);
    KIV_RETCODE rc = o.execute(s);
    if (rc < 0) failDynamic(hstmt, s, rc);
    if (!select) {
        uint64_t total = 0;
        if (o.rowCount(s, &total) == sOKAY)
            if (DIAG_AREA *top = hstmt->hdbc->diags_stack; top != nullptr) top->row_count = total;
        (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
        hstmt->state = SS_EXECUTED;
        return;
    }
    KIV_VALUE *row = nullptr;
    uint16_t n = 0;
    rc = o.fetch(s, &row, &n);
    if (rc < 0) failDynamic(hstmt, s, rc);
    if (rc == sOKAY && n != r->novars) raise(hstmt, eSQL_PREPNOCOLS, name);
    const auto *refs = reinterpret_cast<const uint8_t *>(r->data + r->varpos);
    for (uint16_t i = 0; i < r->novars; i++) {
        VAR_REF ref;
        std::memcpy(&ref, refs + 40 * size_t{i}, sizeof ref);
        VAR_DATA *v =
            ref.type == KIV_GLOBALVAR ? eeeGlobalVar(hstmt, ref.varno, false) : eeeRoutineVar(hstmt, ref.varno);
        if (rc == sNODATA) {
            // No row: the targets hold no value.
            KIV_VALUE none{};
            none.status = vsNULL;
            kiv::exec::cxpAssignVar(hstmt, v, &none);
        } else {
            kiv::exec::cxpAssignVar(hstmt, v, &row[i]);
        }
    }
    if (rc == sOKAY) {
        KIV_VALUE *more = nullptr;
        uint16_t m = 0;
        const KIV_RETCODE next = o.fetch(s, &more, &m);
        if (next < 0) failDynamic(hstmt, s, next);
        if (next == sOKAY) raise(hstmt, eSQL_TOOMANYROWS, name);
    }
    (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
    hstmt->state = SS_EXECUTED;
}

void cxpDeallocPrepare(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    const auto *r = static_cast<const DEALLOC_STMT *>(hstmt->stmtpkt);
    PREP_INFO **link = nullptr;
    PREP_INFO *p = findPrepared(hstmt, pc, r->stmtname, &link);
    *link = p->next;
    if (p->hstmt != nullptr) kiv::exec::cxpFreeStatement(hstmt, p->hstmt);
    (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
    PSP_FREE_MEM(p->name, pc->calltag);
    PSP_FREE_MEM(p, pc->calltag);
    hstmt->state = SS_EXECUTED;
}
