// routine_call.cpp - the life of a routine call's frame: making it,
// running the body, ending it. First cut: the entry points exist and refuse
// with eNOTIMPLEMENTED until the interpreter fills them in.
#include "psp/kiv_assert.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/routine_exec.h"

PROC_CALL *cxpInitCall(KIV_STMT hstmt, PROC_ENTRY *) { kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "routine call"); }

KIV_RETCODE cxpExecRoutine(KIV_STMT hstmt, PROC_CALL *, KIV_VALUE *) {
    kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "routine call");
}

KIV_RETCODE executeProc(KIV_STMT hstmt, PROC_CALL *) { kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "routine call"); }

void TermProcExec(KIV_STMT hstmt, PROC_CALL *, KIV_RETCODE) {
    kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "routine call");
}

void cxpAbandonCall(KIV_STMT) {}

STMT_EXEC *initExprEval(STMT_TYPE, void *, uint32_t **, KIV_STMT hstmt, PSP_MEMTAG) {
    kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "routine expression");
}

STMT_EXEC *initProcExecPacket(KIV_STMT hstmt) { kiv::exec::raise(hstmt, eNOTIMPLEMENTED, "routine statement"); }

void CloseCursor(CUR_DATA *) {}

CUR_DATA *cxpFindDeclaredCursor(KIV_STMT hstmt, const char *name) {
    kiv::exec::raise(hstmt, eSQL_CURNOTDECLARED, name);
}

uint64_t cxpSetRoutineStepLimit(uint64_t) { return 0; }
