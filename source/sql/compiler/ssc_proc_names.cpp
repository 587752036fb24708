// ssc_proc_names.cpp - names inside a routine: a column of the statement's
// tables first, then the routine's own variables (arguments, the OLD and
// NEW row columns of a trigger under their aliases, row variables), then
// the connection's global variables (sql_compiler.h).
//
// A variable becomes an OP_VALUE leaf of a KIV_PROCVAR (or KIV_GLOBALVAR)
// reference whose number is its index in the routine's variable table (the
// connection's globals), typed as the variable was declared.
#include <strings.h>

#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/proc_compile.h"
#include "sql/compiler/sql_compiler.h"

namespace {
namespace ssc_proc_names {

// Global variable names are compared up to this many characters.
constexpr size_t kGlobalNameMax = 256;

bool isQueryBlock(const SELECT_DATA *blk) {
    return blk->stype == sqlSELECT || blk->stype == sqlINSERT || blk->stype == sqlUPDATE || blk->stype == sqlDELETE;
}

// The newest variable among numbers [lowest, highest) named name whose kind
// is a plain variable (argument, scalar, row) or, rowOnly, a row; -1.
int32_t findVariable(bool rowOnly, const VAR_DESCR *vars, const char *name, uint16_t lowest, uint16_t highest) {
    for (int32_t i = static_cast<int32_t>(highest) - 1; i >= static_cast<int32_t>(lowest); i--) {
        const VAR_DESCR &v = vars[i];
        const bool kindOk = rowOnly ? v.vtype == varROW : v.vtype >= varIN_ARG && v.vtype <= varROW;
        if (kindOk && v.name != nullptr && strcasecmp(v.name, name) == 0) return i;
    }
    return -1;
}

// The trigger column variable of kind (varOLD or varNEW) named name,
// recorded in the routine's list of the columns it uses; -1 when none.
int32_t findTrigVar(PROC_DATA *pd, int32_t kind, const char *name) {
    for (uint16_t i = 0; i < pd->noargs; i++) {
        const VAR_DESCR &v = pd->procvars[i];
        if (v.vtype != kind || strcasecmp(v.name, name) != 0) continue;
        uint16_t *refs = kind == varOLD ? pd->oldrefs : pd->newrefs;
        uint16_t &count = kind == varOLD ? pd->no_oldrefs : pd->no_newrefs;
        KIV_ASSERT(refs != nullptr && count < pd->nocols);
        bool listed = false;
        for (uint16_t k = 0; k < count && !listed; k++) listed = refs[k] == i;
        if (!listed) refs[count++] = i;
        return i;
    }
    return -1;
}

void procVarLeaf(PARSE_STATE *psp, const PROC_DATA *pd, int32_t n, EXPR_PTR *result) {
    KIV_ASSERT(n >= 0 && n < pd->novars);
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetProcVar(&v, static_cast<int16_t>(n));
    sscExprLeaf(OP_VALUE, &v, nullptr, result, psp);
    result->data_type = pd->procvars[n].type;
}

[[noreturn]] void raiseName(PARSE_STATE *psp, KIV_RETCODE code, const YYSTYPE *at, const char *text) {
    sqlRaiseAt(psp, code, text, &at->pos);
}

} // namespace ssc_proc_names
} // namespace

using namespace ssc_proc_names;

int32_t sscFindGlobalVar(PARSE_STATE *psp, const char *qualifier, const char *name) {
    KIV_SQL hdbc = psp->hdbc;
    ZSQL_DBID dbno = 0xFFFF;
    if (qualifier == nullptr || qualifier[0] != '@') {
        OPEN_DB *odp = nullptr;
        const KIV_RETCODE rc =
            qualifier != nullptr ? catGetOpenDbEntryByName(hdbc, qualifier, &odp) : catGetLastOpenDbEntry(hdbc, &odp);
        if (rc != sOKAY || odp == nullptr) return -1;
        dbno = odp->dbno;
    }
    const auto *globals = static_cast<const VAR_DATA *>(hdbc->globals);
    for (uint16_t i = 0; globals != nullptr && i < hdbc->noglobals; i++) {
        const VAR_DATA &g = globals[i];
        if (g.dbno != dbno || g.desc.name == nullptr || strncasecmp(g.desc.name, name, kGlobalNameMax) != 0) continue;
        if (psp->proc_c != nullptr) static_cast<PROC_DATA *>(psp->proc_c)->globalrefs = 1;
        return i;
    }
    return -1;
}

void sscGlobalLeaf(PARSE_STATE *psp, int32_t n, EXPR_PTR *result) {
    KIV_ASSERT(n >= 0 && n < psp->hdbc->noglobals);
    KIV_VALUE v;
    kiv_valueInit(&v);
    v.type = KIV_GLOBALVAR;
    v.status = vsOKAY;
    v.vt.i16v = static_cast<int16_t>(n);
    sscExprLeaf(OP_VALUE, &v, nullptr, result, psp);
    result->data_type = static_cast<const VAR_DATA *>(psp->hdbc->globals)[n].desc.type;
}

void sscVarColRef(PARSE_STATE *psp, const YYSTYPE *first, const YYSTYPE *middle, const YYSTYPE *name,
                  EXPR_PTR *result) {
    auto *pd = static_cast<PROC_DATA *>(psp->proc_c);
    SELECT_DATA *blk = kiv::expr::currentBlock(psp);
    KIV_ASSERT(pd != nullptr && blk != nullptr);
    const char *qual = first != nullptr ? first->tok.tid : nullptr;
    const bool isOld = qual != nullptr && pd->oldrow != nullptr && strcasecmp(qual, pd->oldrow) == 0;
    const bool isNew = qual != nullptr && pd->newrow != nullptr && strcasecmp(qual, pd->newrow) == 0;

    // A column of the statement's tables comes first, unless the qualifier
    // names the trigger's row.
    const bool rowAlias = qual != nullptr && ((pd->oldrow != nullptr && std::strcmp(qual, pd->oldrow) == 0) ||
                                              (pd->newrow != nullptr && std::strcmp(qual, pd->newrow) == 0));
    if (isQueryBlock(blk) && !rowAlias) {
        const YYSTYPE *db = middle != nullptr ? first : nullptr;
        const YYSTYPE *table = middle != nullptr ? middle : first;
        if (sscTryColumnRef(psp, db, table, name, result)) return;
    }

    if (isOld || isNew) {
        const int32_t n = findTrigVar(pd, isOld ? varOLD : varNEW, name->tok.tid);
        if (n < 0) raiseName(psp, eCOLNOTFOUND, name, name->tok.tid);
        procVarLeaf(psp, pd, n, result);
        return;
    }
    if (qual != nullptr && strcasecmp(qual, pd->name) == 0) {
        // routine.argument
        if (middle != nullptr) raiseName(psp, eSQL_BADARGFORM, first, qual);
        const int32_t n = findVariable(false, pd->procvars, name->tok.tid, 0, pd->noargs);
        if (n < 0) raiseName(psp, eSQL_ARGREF, name, name->tok.tid);
        procVarLeaf(psp, pd, n, result);
        return;
    }
    if (qual != nullptr && middle == nullptr) {
        // label.name: the variables declared in the labelled block (the
        // innermost block of that label), newest first; an inner variable
        // of the same name does not hide them.
        const PROC_BLOCK *inner = nullptr;
        for (const PROC_BLOCK *b = pd->blockstack; b != nullptr; inner = b, b = b->next) {
            if (b->stype != sqlBEGIN || b->label == nullptr || strcasecmp(b->label, qual) != 0) continue;
            const uint16_t highest = inner != nullptr ? inner->novars : pd->novars;
            const int32_t n = findVariable(false, pd->procvars, name->tok.tid, b->novars, highest);
            if (n < 0) raiseName(psp, eSQL_NOTBLOCKVAR, name, name->tok.tid);
            procVarLeaf(psp, pd, n, result);
            return;
        }
    }
    if (qual != nullptr) {
        // row.field.
        if (middle != nullptr) raiseName(psp, eSQL_LABELNOTFOUND, first, qual);
        const int32_t row = findVariable(true, pd->procvars, qual, 0, pd->novars);
        if (row < 0) raiseName(psp, eSQL_NOTROWVAR, first, qual);
        const VAR_DESCR &r = pd->procvars[row];
        const int32_t n = findVariable(false, pd->procvars, name->tok.tid, r.prec, static_cast<uint16_t>(r.scale + 1));
        if (n < 0) raiseName(psp, eSQL_NOTROWVARCOL, name, name->tok.tid);
        procVarLeaf(psp, pd, n, result);
        return;
    }
    const int32_t n = findVariable(false, pd->procvars, name->tok.tid, 0, pd->novars);
    if (n >= 0) {
        procVarLeaf(psp, pd, n, result);
        return;
    }
    // Not a variable of the routine: a global variable of the database.
    const int32_t g = sscFindGlobalVar(psp, nullptr, name->tok.tid);
    if (g >= 0) {
        sscGlobalLeaf(psp, g, result);
        return;
    }
    // A name that is no variable: in a query, the column that is missing.
    raiseName(psp, isQueryBlock(blk) ? eSQL_NOCOLUMN : eSQL_UNDECLAREDVARREF, name, name->tok.tid);
}

void sscProcVarLeaf(PARSE_STATE *psp, int32_t n, EXPR_PTR *result) {
    procVarLeaf(psp, static_cast<PROC_DATA *>(psp->proc_c), n, result);
}
