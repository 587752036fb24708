// ssc_proc_stmts.cpp - the expression-carrying statements of routines:
// assignment (SET), CALL, RETURN and the IF record of a trigger's WHEN
// condition, each compiled in a query block of its own whose code, function
// names, array references and subqueries are packed into one record by
// GenCallAsgIfStmt (sql_compiler.h).
//
// Record layout (zsql_routine.h), positions from data: the record's own
// bytes at 0 (assignment: target names; CALL: "db.name" and the argument
// descriptions at exprspos), the function names at udfspos, the expression
// offsets at exprspos (not for CALL), the array references at arraypos, the
// subquery offsets at subqpos and their packets at subqcodepos, the code at
// pcodepos; every table starts on a multiple of 8.
#include <strings.h>

#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/proc_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/values/value_ops.h"

namespace {
namespace ssc_proc_stmts {

constexpr uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

PROC_DATA *routineOrNull(PARSE_STATE *psp) { return static_cast<PROC_DATA *>(psp->proc_c); }

SELECT_DATA *openBlock(PARSE_STATE *psp, uint32_t stype, const YYTOKPOS *pos) {
    SELECT_DATA *sdp = sscSelectInit(stype, psp);
    if (pos != nullptr) {
        const size_t n = strnlen(pos->file, sizeof sdp->file - 1);
        if (n > 0) std::memcpy(sdp->file, pos->file, n);
        sdp->file[n] = 0;
        sdp->line = pos->line;
        sdp->column = pos->column;
    }
    return sdp;
}

void popBlock(PARSE_STATE *psp) {
    KIV_ASSERT(psp->selstack != nullptr);
    psp->selstack = psp->selstack->next;
}

// Emits expr followed by the end operator; the code offset where it starts.
uint32_t emitExpression(PARSE_STATE *psp, EXPR_PTR *expr) {
    SELECT_DATA *sdp = kiv::expr::currentBlock(psp);
    const uint32_t start = sdp->xbuflen;
    sscExprEmit(expr, psp);
    (void)sscSelEmit(OP_END, nullptr, psp); // the code length is read from the block
    return start;
}

// Packs the current block into an expression-carrying record of stype with
// ownlen bytes of its own at data 0 (left zero for the caller), novars
// expressions whose code offsets are offsets (NULL: none, as for CALL,
// whose descriptions are among its own bytes at callexprs).
CALL_STMT *GenCallAsgIfStmt(PARSE_STATE *psp, uint32_t stype, uint64_t ownlen, uint16_t novars, const uint32_t *offsets,
                            uint64_t callexprs) {
    SELECT_DATA *sdp = kiv::expr::currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && (sdp->nosubqs == 0 || sdp->subqs != nullptr));
    const bool call = stype == sqlCALL;
    const uint64_t udfspos = ownlen;
    const uint64_t udfslen = sscSizeUDFData(psp);
    uint64_t exprspos = callexprs;
    uint64_t end = udfspos + udfslen;
    if (!call) {
        exprspos = round8(end);
        end = exprspos + uint64_t{sizeof(uint32_t)} * novars;
    }
    const uint64_t arraypos = round8(end);
    const uint64_t subqpos = round8(arraypos + uint64_t{sizeof(ARRAY_DATA)} * sdp->noarrays);
    const uint64_t subqcodepos = round8(subqpos + uint64_t{sizeof(uint32_t)} * sdp->nosubqs);
    uint64_t subqcodelen = 0;
    for (uint16_t k = 0; k < sdp->nosubqs; k++)
        subqcodelen += static_cast<const STMT_HDR *>(sdp->subqs[k]->subqpkt)->pktsz;
    const uint64_t pcodepos = subqcodepos + subqcodelen;
    const uint64_t size = round8(offsetof(CALL_STMT, data) + pcodepos + sdp->xbuflen);

    auto *r = sscNewPacket<CALL_STMT>(psp, size);
    r->stype = stype;
    r->novars = stype == sqlIF ? uint16_t{0} : novars;
    r->xstacksz = sdp->xstackmax;
    r->noudfs = sdp->noudfs;
    r->noarrays = sdp->noarrays;
    r->nosubqs = sdp->nosubqs;
    r->subqcodelen = static_cast<uint32_t>(subqcodelen);
    r->pcodelen = sdp->xbuflen;
    r->udfspos = static_cast<uint32_t>(udfspos);
    r->exprspos = static_cast<uint32_t>(exprspos);
    r->arraypos = static_cast<uint32_t>(arraypos);
    r->subqpos = static_cast<uint32_t>(subqpos);
    r->subqcodepos = static_cast<uint32_t>(subqcodepos);
    r->pcodepos = static_cast<uint32_t>(pcodepos);
    uint8_t *data = r->data;
    sscCopyUDFData(reinterpret_cast<char *>(data + udfspos), psp);
    if (!call && novars > 0) std::memcpy(data + exprspos, offsets, sizeof(uint32_t) * novars);
    if (sdp->noarrays > 0) std::memcpy(data + arraypos, sdp->arrays, sizeof(ARRAY_DATA) * sdp->noarrays);
    sscCopySubqData(data, r->subqpos, r->subqcodepos, sdp);
    if (sdp->xbuflen > 0) std::memcpy(data + pcodepos, sdp->xbuf, sdp->xbuflen);
    r->lineno = sdp->line;
    return r;
}

// The record becomes the statement's packet, as any compiled statement's.
void install(PARSE_STATE *psp, CALL_STMT *r, uint32_t stype, SQL_SCODE scode) {
    sscInstallPacket(psp, r, stype, scode);
    psp->hstmt->nocols = 0;
}

// The variable an OP_VALUE leaf refers to: its kind (KIV_PROCVAR,
// KIV_GLOBALVAR, KIV_PARAMREF) and number; false for anything else.
bool plainVariable(const EXPR_PTR *e, uint32_t *kind, int16_t *n) {
    const EXPR_LEAF *leaf = kiv::expr::leafOf(*e);
    if (leaf == nullptr || leaf->op != OP_VALUE || leaf->expr.type != X_NULL) return false;
    const uint32_t t = static_cast<uint32_t>(leaf->val.type);
    if (t != KIV_PROCVAR && t != KIV_GLOBALVAR && t != KIV_PARAMREF) return false;
    *kind = t;
    *n = leaf->val.vt.i16v;
    return true;
}

// The parameters of the routine a CALL names: its definition's, or, for a
// routine that calls itself, the ones compiled so far.
struct CallTarget {
    const char *dbname;
    const char *name;
    const VAR_DESCR *args;
    uint16_t noargs;
    bool function;
    bool modifies;
};

// What sscValidateProc found, kept for sscCall (the parse is single-threaded
// and one CALL is open at a time: CALL takes no CALL among its arguments).
CallTarget *callTarget(PARSE_STATE *psp) { return static_cast<CallTarget *>(psp->proc_x); }

// The name of an assignment's target (a leaf sscAssignTarget made).
const char *targetName(PARSE_STATE *psp, const EXPR_PTR *target) {
    uint32_t kind = 0;
    int16_t n = -1;
    const bool isVar = plainVariable(target, &kind, &n);
    KIV_ASSERT(isVar && kind != KIV_PARAMREF);
    (void)isVar;
    return kind == KIV_PROCVAR ? static_cast<PROC_DATA *>(psp->proc_c)->procvars[n].name
                               : static_cast<const VAR_DATA *>(psp->hdbc->globals)[n].desc.name;
}

} // namespace ssc_proc_stmts
} // namespace

using namespace ssc_proc_stmts;

// ---- assignment -------------------------------------------------------------------

void sscAssignTarget(PARSE_STATE *psp, const YYSTYPE *name, EXPR_PTR *target) {
    PROC_DATA *pd = routineOrNull(psp);
    // Outside a routine there is no variable to assign.
    if (pd == nullptr) {
        const int32_t g = sscFindGlobalVar(psp, nullptr, name->tok.tid);
        if (g < 0) sqlRaiseAt(psp, eSQL_UNDECLAREDVARREF, name->tok.tid, &name->pos);
        sscGlobalLeaf(psp, g, target);
        return;
    }
    sscVarColRef(psp, nullptr, nullptr, name, target);
    uint32_t kind = 0;
    int16_t n = -1;
    if (!plainVariable(target, &kind, &n)) sqlRaiseAt(psp, eSQL_UNDECLAREDVARREF, name->tok.tid, &name->pos);
    if (kind == KIV_PROCVAR) {
        const int32_t vtype = pd->procvars[n].vtype;
        if (vtype == varIN_ARG || (vtype >= varCONDSTATE && vtype <= varOLD))
            sqlRaiseAt(psp, eSQL_INARGASGT, name->tok.tid, &name->pos);
    }
}

void sscAssignStmt(PARSE_STATE *psp, EXPR_PTR *targets, EXPR_PTR *values) {
    const uint16_t n = kiv::expr::listCount(*targets);
    if (n != kiv::expr::listCount(*values)) sqlRaiseAt(psp, eSQL_ASGTEXPRCOUNT, nullptr, nullptr);
    KIV_ASSERT(n > 0);
    auto *offsets = kiv::tagNewArray<uint32_t>(psp->parsetag, n);
    if (offsets == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    // The targets' names, one after another, are the record's own bytes.
    uint64_t ownlen = 0;
    uint16_t i = 0;
    EXPR_LIST *v = values->p.list;
    for (EXPR_LIST *t = targets->p.list; t != nullptr; t = t->next, v = v->next) {
        KIV_ASSERT(v != nullptr && i < n);
        ownlen += std::strlen(targetName(psp, &t->expr)) + 1;
        offsets[i++] = emitExpression(psp, &v->expr);
    }
    CALL_STMT *r = GenCallAsgIfStmt(psp, sqlASSIGN, ownlen, n, offsets, 0);
    uint8_t *at = r->data;
    for (EXPR_LIST *t = targets->p.list; t != nullptr; t = t->next) {
        const char *name = targetName(psp, &t->expr);
        const size_t len = std::strlen(name) + 1;
        std::memcpy(at, name, len);
        at += len;
    }
    r->scode = sql_diagASSIGNMENT;
    popBlock(psp);
    install(psp, r, sqlASSIGN, sql_diagASSIGNMENT);
}

void sscAssignSimple(PARSE_STATE *psp, EXPR_PTR *target, EXPR_PTR *value) {
    EXPR_PTR targets = kiv::expr::emptyHandle();
    EXPR_PTR values = kiv::expr::emptyHandle();
    sscExprList(target, nullptr, &targets, psp);
    sscExprList(value, nullptr, &values, psp);
    sscAssignStmt(psp, &targets, &values);
}

// ---- CALL ---------------------------------------------------------------------------

void sscCallOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    (void)openBlock(psp, sqlCALL, pos);
    psp->proc_x = nullptr;
}

void sscValidateProc(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *name) {
    auto *t = kiv::expr::parseNew<CallTarget>(psp);
    const char *dbname = db != nullptr ? sqlNameAsWritten(psp, db) : nullptr;
    PROC_DATA *pd = routineOrNull(psp);
    // A procedure or function that names itself (a trigger is no routine to
    // call).
    if (pd != nullptr && (psp->phase & (ZSQL_PH_PROCEDURE | ZSQL_PH_FUNCTION)) != 0 &&
        strcasecmp(pd->name, name->tok.tid) == 0 &&
        (dbname == nullptr || pd->dbname == nullptr || strcasecmp(dbname, pd->dbname) == 0)) {
        // The routine names itself: its parameters are all compiled by now.
        t->dbname = pd->dbname;
        t->name = pd->name;
        t->args = pd->procvars;
        t->noargs = pd->noargs;
        t->function = (psp->phase & ZSQL_PH_FUNCTION) != 0;
        t->modifies = false;
    } else {
        // The registry loads a routine not loaded yet (from its cache file
        // or its stored text); a routine being loaded has no parameters yet.
        const PROC_ENTRY *pe = catLoadProc(psp->hstmt, dbname, name->tok.tid);
        const PROC_DEFN *d = pe != nullptr ? pe->pDefn : nullptr;
        if (d == nullptr || d->ptype < ptPROC_READ) sqlRaiseAt(psp, eSQL_NOPROC, name->tok.tid, &name->pos);
        t->dbname = d->dbname;
        t->name = d->name;
        t->args = d->args;
        t->noargs = d->noargs;
        t->function = d->rtype != 0;
        t->modifies = d->ptype == ptPROC_MOD;
    }
    if (t->dbname == nullptr) {
        OPEN_DB *odp = nullptr;
        if (catGetLastOpenDbEntry(psp->hdbc, &odp) == sOKAY && odp != nullptr) t->dbname = odp->name;
    }
    psp->proc_x = t;
}

void sscCall(PARSE_STATE *psp, EXPR_PTR *args) {
    const CallTarget *t = callTarget(psp);
    KIV_ASSERT(t != nullptr);
    if (t->function) sqlRaiseAt(psp, eSQL_CALLFUNCTION, t->name, nullptr);
    const uint16_t nargs = args != nullptr ? kiv::expr::listCount(*args) : 0;
    if (nargs != t->noargs) sqlRaiseAt(psp, eSQL_NUMARGS, t->name, nullptr);

    PROC_DATA *pd = routineOrNull(psp);
    ARG_DESCR *descr = nullptr;
    if (nargs > 0) {
        descr = kiv::tagNewArray<ARG_DESCR>(psp->parsetag, nargs);
        if (descr == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    }
    EXPR_LIST *item = nargs > 0 ? args->p.list : nullptr;
    for (uint16_t i = 0; i < nargs; i++, item = item->next) {
        KIV_ASSERT(item != nullptr);
        EXPR_PTR *arg = &item->expr;
        const VAR_DESCR &param = t->args[i];
        ARG_DESCR &d = descr[i];
        if (param.vtype == varOUT_ARG || param.vtype == varINOUT_ARG) {
            uint32_t kind = 0;
            int16_t n = -1;
            if (!plainVariable(arg, &kind, &n)) sqlRaiseAt(psp, eSQL_OUTARGCALL, param.name, nullptr);
            if (kind == KIV_PROCVAR && pd != nullptr && pd->procvars[n].vtype == varIN_ARG)
                sqlRaiseAt(psp, eSQL_INARGASGT, pd->procvars[n].name, nullptr);
            d.type = kind;
            d.varno = static_cast<uint16_t>(n);
        } else {
            d.type = param.type;
            d.varno = 0;
        }
        d.pcode = emitExpression(psp, arg);
    }
    if (pd != nullptr && t->modifies) pd->has_modstmts = 1;

    // "db.name", then the argument descriptions on a multiple of 4.
    const char *dbname = t->dbname != nullptr ? t->dbname : "";
    const size_t textlen = std::strlen(dbname) + 1 + std::strlen(t->name) + 1;
    const uint64_t exprspos = (textlen + 3) & ~uint64_t{3};
    const uint64_t ownlen = exprspos + uint64_t{sizeof(ARG_DESCR)} * nargs;
    CALL_STMT *r = GenCallAsgIfStmt(psp, sqlCALL, ownlen, nargs, nullptr, exprspos);
    auto *text = reinterpret_cast<char *>(r->data);
    std::memcpy(text, dbname, std::strlen(dbname));
    text[std::strlen(dbname)] = '.';
    std::memcpy(text + std::strlen(dbname) + 1, t->name, std::strlen(t->name) + 1);
    if (nargs > 0) std::memcpy(r->data + exprspos, descr, sizeof(ARG_DESCR) * nargs);
    r->scode = sql_diagCALL;
    psp->proc_x = nullptr;
    popBlock(psp);
    install(psp, r, sqlCALL, sql_diagCALL);
}

// ---- RETURN ---------------------------------------------------------------------------

void sscReturnOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    if ((psp->phase & ZSQL_PH_FUNCTION) == 0) sqlRaiseAt(psp, eSQL_INVRETURN, nullptr, pos);
    (void)openBlock(psp, sqlRETURN, pos);
}

void sscReturn(PARSE_STATE *psp, EXPR_PTR *value) {
    PROC_DATA *pd = routineOrNull(psp);
    KIV_ASSERT(pd != nullptr);
    // An untyped value (a variable of open type, NULL) goes with any type.
    if (value->data_type != 0 && pd->rettype != 0 &&
        valTypeCheck(static_cast<KIV_TYPE>(pd->rettype), static_cast<KIV_TYPE>(value->data_type)) == KIV_NOVAL)
        sqlRaiseAt(psp, eSQL_RETURNTYPE, nullptr, nullptr);
    const uint32_t offset = emitExpression(psp, value);
    CALL_STMT *r = GenCallAsgIfStmt(psp, sqlRETURN, 0, 1, &offset, 0);
    r->scode = sql_diagRETURN;
    popBlock(psp);
    install(psp, r, sqlRETURN, sql_diagRETURN);
}

// ---- a trigger's WHEN -------------------------------------------------------------------

void sscWhenOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    SELECT_DATA *sdp = openBlock(psp, sqlIF, pos);
    sdp->state = ZSQL_BLK_FROM_WHERE | ZSQL_BLK_WHEN;
}

void sscWhenClose(PARSE_STATE *psp, EXPR_PTR *cond) {
    PROC_DATA *pd = routineOrNull(psp);
    SELECT_DATA *sdp = kiv::expr::currentBlock(psp);
    KIV_ASSERT(pd != nullptr && sdp != nullptr && sdp->stype == sqlIF);
    sdp->state &= ~(ZSQL_BLK_FROM_WHERE | ZSQL_BLK_WHEN);
    const uint32_t offset = emitExpression(psp, cond);
    CALL_STMT *r = GenCallAsgIfStmt(psp, sqlIF, 0, 1, &offset, 0);
    r->scode = sql_diagIF;
    popBlock(psp);
    install(psp, r, sqlIF, sql_diagIF);
    pd->whenstmt = reinterpret_cast<IF_STMT *>(r); // its target is known once the action is
    sscProcStmt(psp, nullptr);
}

// ---- conditions of IF, CASE and the loops ---------------------------------------------------

void sscCondOpen(PARSE_STATE *psp, const YYTOKPOS *pos) { (void)openBlock(psp, sqlIF, pos); }

IF_STMT *IfGen(PARSE_STATE *psp, EXPR_PTR *cond, uint16_t falseTarget, SQL_SCODE scode) {
    SELECT_DATA *sdp = kiv::expr::currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && sdp->stype == sqlIF);
    const uint32_t offset = emitExpression(psp, cond);
    CALL_STMT *r = GenCallAsgIfStmt(psp, sqlIF, 0, 1, &offset, 0);
    r->scode = scode;
    popBlock(psp);
    auto *test = reinterpret_cast<IF_STMT *>(r);
    test->gotostmt = falseTarget;
    return test;
}
