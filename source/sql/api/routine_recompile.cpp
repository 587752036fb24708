// routine_recompile.cpp - the step the routine registry takes to compile a
// stored routine or trigger again: its CREATE text runs on a statement of
// its own with recompile set to the stored row's version (the CREATE
// executor then installs the routine with that compile time and writes its
// cache file). The registry sits on the catalog floor, below the compiler
// and this interface; it calls this step through the hook that the
// execute calls install when the library loads (stmt_execute.cpp, so that
// a program linking the static library has it too).
//
// The step may run inside another call of the connection (a CALL being
// compiled names a routine not loaded yet). An execute empties the
// connection's scratch tag when it ends, which the enclosing call may
// still use: the statement runs with a scratch tag of its own.
#include "kivsql.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/api/routine_recompile.h"
#include "sql/catalog/routine_registry.h"

KIV_RETCODE sqlRecompileText(KIV_SQL hdbc, const char *text, uint64_t version, STMT_TYPE *stype) {
    KIV_ASSERT(hdbc != nullptr && text != nullptr && stype != nullptr && version != 0);
    PSP_MEMTAG own = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &own, __FILE__, __LINE__));
    PSP_MEMTAG outer = hdbc->temptag;
    hdbc->temptag = own;
    KIV_STMT s = nullptr;
    KIV_RETCODE rc = kiv_sqlAllocStmt(hdbc, &s);
    if (rc == sOKAY) {
        s->recompile = version;
        // The text's own lines: errors of the routine at run time name
        // the line of the statement in its text.
        rc = kiv_stmtPrepareEx(s, text, 1, nullptr, stype, nullptr, nullptr);
        if (rc == sOKAY) rc = kiv_stmtExecuteEx(s, nullptr, nullptr, nullptr, nullptr);
        // A routine text that is not a CREATE of a routine or trigger made
        // nothing to look up.
        if (rc == sOKAY && *stype != sqlCRPROC && *stype != sqlCRTRIG) rc = eSQL_INVPROC;
        (void)kiv_stmtFree(s); // the statement's outcome is the answer
    }
    hdbc->temptag = outer;
    PSP_FREE_TAG(own);
    return rc;
}

bool sqlInstallRecompile() {
    (void)catSetRecompileHook(sqlRecompileText); // the same step each time: the former one is this
    sqlInstallDynamicSql();
    return true;
}
