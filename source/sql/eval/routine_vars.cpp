// routine_vars.cpp - resolving the routine and global variable references
// of expressions against the running call frame and the connection.
#include "sql/eval/routine_vars.h"

#include "psp/kiv_assert.h"
#include "sql/eval/eval_ops.h"
#include "sql/zsql_call.h"

using kiv::eval::raise;

VAR_DATA *eeeRoutineVar(KIV_STMT hstmt, int32_t n) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr || n < 0 || pc->pVars == nullptr || n >= pc->pDefn->maxvars)
        raise(hstmt, eSQL_UNDECLAREDVARREF, "routine variable");
    return &pc->pVars[n];
}

VAR_DATA *eeeGlobalVar(KIV_STMT hstmt, int32_t n, bool needValue) {
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *pc = static_cast<const PROC_CALL *>(hstmt->pCall);
    if (pc != nullptr && pc->pProc != nullptr && pc->pDefn != nullptr && pc->pDefn->noglobals > 0) {
        // The routine's own numbering: its recorded names, mapped on its
        // first call.
        const int16_t *map = pc->pProc->p.globalrefs;
        if (map == nullptr || n < 0 || n >= pc->pDefn->noglobals) raise(hstmt, eSQL_NOVALGLOBAL, nullptr);
        n = map[n];
    }
    if (n < 0 || n >= hdbc->maxglobals || hdbc->globals == nullptr) raise(hstmt, eSQL_NOVALGLOBAL, nullptr);
    auto *g = &static_cast<VAR_DATA *>(hdbc->globals)[n];
    if (needValue && g->pVal.status == vsNOVAL) raise(hstmt, eSQL_NOVALGLOBAL, g->desc.name);
    return g;
}
