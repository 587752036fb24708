/*
 * exec_table.cpp - the executor table: one executor per statement type
 * (slot = type - 1), the dispatcher, and the executor's one raise.
 *
 * A slot is filled only where the executor exists; the dispatcher refuses
 * an empty slot or a type out of range with eNOTIMPLEMENTED instead of
 * calling through a null pointer.
 */
#include <cstdarg>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/ief.h"
#include "sql/exec/routine_exec.h"
#include "sql/trans/sql_trans.h"

namespace kiv::exec {

void raise(KIV_STMT hstmt, KIV_RETCODE rc, const char *info) {
    (void)errStmtExec(hstmt, rc, info);
    // errStmtExec returns only when no call frame is pushed: an executor
    // outside one has nowhere to go.
    psp_assertFail(__FILE__, __LINE__, "executor run outside the statement's call frame");
}

void raiseFmt(KIV_STMT hstmt, KIV_RETCODE rc, const char *fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    if (psp_vsnprintf(text, sizeof text, fmt, args) < 0) text[0] = '\0';
    va_end(args);
    raise(hstmt, rc, text);
}

} // namespace kiv::exec

extern "C" const ZSQL_EXECUTOR xfcns[ZSQL_NO_EXECUTORS] = {
    cxpOpen,             // 1 sqlOPEN
    cxpOpenUnion,        // 2 sqlDBUNION
    cxpClose,            // 3 sqlCLOSE
    cxpSelect,           // 4 sqlSELECT
    cxpInsert,           // 5 sqlINSERT
    cxpUpdateDelete,     // 6 sqlUPDATE
    cxpUpdateDelete,     // 7 sqlDELETE
    cxpStart,            // 8 sqlSTART
    cxpCommit,           // 9 sqlCOMMIT
    cxpSavepoint,        // 10 sqlSAVEPOINT
    cxpRelease,          // 11 sqlRELEASE
    cxpRollback,         // 12 sqlROLLBACK
    cxpPrecommit,        // 13 sqlPRECOMMIT
    cxpCreateProc,       // 14 sqlCRPROC
    cxpDropProc,         // 15 sqlDRPROC
    cxpCallProc,         // 16 sqlCALL
    cxpSet,              // 17 sqlSET
    cxpUnset,            // 18 sqlUNSET
    cxpSetStats,         // 19 sqlSETSTATS
    cxpUnsetStats,       // 20 sqlUNSETSTATS
    cxpLockTable,        // 21 sqlLOCK
    cxpUnlockTable,      // 22 sqlUNLOCK
    cxpInitDatabase,     // 23 sqlINITDB
    cxpImport,           // 24 sqlIMPORT
    cxpExport,           // 25 sqlEXPORT
    nullptr,             // 26 sqlDROPDB: never has an executor
    cxpUpdateStats,      // 27 sqlUPDSTATS
    cxpSetDbEncryption,  // 28 sqlSETDBENC
    cxpDeclareVar,       // 29 sqlDECLAREVAR
    nullptr,             // 30 sqlDECLAREROW: never has an executor
    cxpDeclareCondition, // 31 sqlDECLARECOND
    cxpDeclareCur,       // 32 sqlDECLARECUR
    cxpDeclareHandler,   // 33 sqlDECLAREHLR
    cxpBegin,            // 34 sqlBEGIN
    cxpEnd,              // 35 sqlEND
    cxpAssignStmt,       // 36 sqlASSIGN
    cxpIf,               // 37 sqlIF
    cxpGoto,             // 38 sqlGOTO
    cxpOpenCur,          // 39 sqlCUROPEN
    cxpFetchCur,         // 40 sqlCURFETCH
    cxpCloseCur,         // 41 sqlCURCLOSE
    cxpSignal,           // 42 sqlSIGNAL
    cxpResignal,         // 43 sqlRESIGNAL
    cxpReturn,           // 44 sqlRETURN
    cxpGetDiags,         // 45 sqlGETDIAGS
    cxpPrepare,          // 46 sqlPREPARE
    cxpExecute,          // 47 sqlEXECUTE
    cxpDeallocPrepare,   // 48 sqlDEALLOC
    cxpCreateProc,       // 49 sqlCRTRIG
    cxpDropTrigger,      // 50 sqlDRTRIG
    cxpDDL,              // 51 sqlDDL
};

extern "C" void cxpExecuteStmt(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    const auto type = static_cast<uint32_t>(hstmt->stype);
    const ZSQL_EXECUTOR fcn = type >= 1 && type <= ZSQL_NO_EXECUTORS ? xfcns[type - 1] : nullptr;
    if (fcn == nullptr) {
        kiv::exec::raiseFmt(hstmt, eNOTIMPLEMENTED, "no executor for statement type %u", type);
    }
    fcn(hstmt);
}
