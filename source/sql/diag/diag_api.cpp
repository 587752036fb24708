/*
 * diag_api.cpp - the public calls that read errors and diagnostics back,
 * and the name tables of statement and fetch types.
 *
 * These calls change nothing the application did not ask for: a refused
 * handle is answered with eINVHANDLE without recording anything on an
 * error handle, so reading the diagnostics never disturbs them.
 */
#include <cstring>
#include <iterator>

#include "sql/diag/diagnostics.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/psp_strutil.h"
#include "sql/registry/handle_registry.h"
#include "base/types/typeinfo.h"
#include "psp/unwind.h"

namespace {

// Indexed directly by statement type number, so the order must follow the numbering of the sql
// constants: sqlNOSTMT at 0, sqlDDL at 51.
constexpr const char *stmt_type_code_str[] = {
    "sqlNOSTMT",     "sqlOPEN",        "sqlDBUNION",    "sqlCLOSE",      "sqlSELECT",    "sqlINSERT",
    "sqlUPDATE",     "sqlDELETE",      "sqlSTART",      "sqlCOMMIT",     "sqlSAVEPOINT", "sqlRELEASE",
    "sqlROLLBACK",   "sqlPRECOMMIT",   "sqlCRPROC",     "sqlDRPROC",     "sqlCALL",      "sqlSET",
    "sqlUNSET",      "sqlSETSTATS",    "sqlUNSETSTATS", "sqlLOCK",       "sqlUNLOCK",    "sqlINITDB",
    "sqlIMPORT",     "sqlEXPORT",      "sqlDROPDB",     "sqlUPDSTATS",   "sqlSETDBENC",  "sqlDECLAREVAR",
    "sqlDECLAREROW", "sqlDECLARECOND", "sqlDECLARECUR", "sqlDECLAREHLR", "sqlBEGIN",     "sqlEND",
    "sqlASSIGN",     "sqlIF",          "sqlGOTO",       "sqlCUROPEN",    "sqlCURFETCH",  "sqlCURCLOSE",
    "sqlSIGNAL",     "sqlRESIGNAL",    "sqlRETURN",     "sqlGETDIAGS",   "sqlPREPARE",   "sqlEXECUTE",
    "sqlDEALLOC",    "sqlCRTRIG",      "sqlDRTRIG",     "sqlDDL",
};
// This checks only the count, 52 names for 0 to 51. Two names swapped would still compile and give
// wrong text.
static_assert(std::size(stmt_type_code_str) == sqlDDL + 1, "one name per statement type");

// The seventh name is never reached: only 0 to 5 are fetch types.
constexpr const char *fetch_type_code_str[] = {
    "fetchTypeNext",     "fetchTypePrior",    "fetchTypeFirst",    "fetchTypeLast",
    "fetchTypeAbsolute", "fetchTypeRelative", "fetchTypeBookmark",
};
static_assert(std::size(fetch_type_code_str) == fetchTypeMAX + 1, "the fetch types and the bookmark");

// The last error of hErr as "message" or "message: info" into message.
[[nodiscard]] KIV_RETCODE errGetInfo(KIV_ERR hErr, KIV_RETCODE *pRet, char *message, size_t bytesIn) {
    KIV_ASSERT(message != nullptr && bytesIn > 0);
    // The status is stored before the text is looked up, so the caller has it even when the lookup
    // below fails.
    if (pRet != nullptr) *pRet = kivErrorStat(hErr);
    const char *text = nullptr;
    const char *info = nullptr;
    const KIV_RETCODE st = kivErrorInfoEx(hErr, &text, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The buffer is set to an empty string here, so the caller never reads stale text along with
    // this code.
    if (st == eSYS_BADERRCODE) {
        message[0] = '\0';
        return st;
    }
    const int n = info != nullptr ? psp_snprintf(message, bytesIn, "%s: %s", text, info)
                                  : psp_snprintf(message, bytesIn, "%s", text);
    if (n < 0) return eSYS_ERROR;
    // n is the full length without the terminator, so equality already means a cut. "abc" with
    // info "de" makes "abc: de", n = 7: a buffer of 7 gives sTRUNCATE, one of 8 gives sOKAY.
    return static_cast<size_t>(n) >= bytesIn ? sTRUNCATE : sOKAY;
}

// With a refused handle there is no connection to read an error from, so the text is fixed. A null
// or zero-length buffer is skipped and the return code stays the same.
[[nodiscard]] KIV_RETCODE invalidHandle(char *message, size_t bytesIn) {
    if (message != nullptr && bytesIn > 0) psp_strncpyZ(message, "Invalid Handle", bytesIn);
    return eINVHANDLE;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlGetDiagRec(KIV_SQL hdbc, int32_t condno, KIV_RETCODE *pRetcode, const char **pErrinfo,
                                         const char **pCondname, KIV_DIAG *pHDiag) {
    KIV_API_TRY
    if (!sqlRegistryHas(hdbc, HTYPE_HDBC)) return eINVHANDLE;
    if (condno < 1) return eSQL_INVCONDNUM;
    DIAG_AREA *top = hdbc->diags_stack;
    DIAG_COND *c = top != nullptr ? top->pCondArea : nullptr;
    // Conditions count from 1 at the head of the top area's list: condno 1 takes no step, condno 3
    // takes two. An empty stack and a number past the end both leave c null and return
    // eSQL_INVCONDNUM.
    for (int32_t i = 1; c != nullptr && i < condno; ++i) c = c->next;
    if (c == nullptr) return eSQL_INVCONDNUM;
    // Each output is optional. The strings are not copied: the caller gets pointers that last no
    // longer than the condition record.
    if (pRetcode != nullptr) *pRetcode = c->status;
    if (pErrinfo != nullptr) *pErrinfo = c->errbuf;
    if (pCondname != nullptr) *pCondname = c->condname;
    // The area travels with the condition so that kiv_diagGetPosition can work without the
    // connection.
    if (pHDiag != nullptr) *pHDiag = KIV_DIAG{top, c};
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_diagGetPosition(KIV_DIAG hDiag, const char **pProcname, uint16_t *pStmtno, int16_t *pLine,
                                           int16_t *pCol) {
    // Only the area half of the handle is read, and only null is refused, so the area must still
    // exist when this is called.
    const DIAG_AREA *a = hDiag.pDiagStmt;
    if (a == nullptr) return eINVHANDLE;
    if (pProcname != nullptr) *pProcname = a->procname;
    if (pStmtno != nullptr) *pStmtno = a->stmtno;
    if (pLine != nullptr) *pLine = static_cast<int16_t>(a->line);
    if (pCol != nullptr) *pCol = static_cast<int16_t>(a->col);
    return sOKAY;
}

// Hands out the connection's own stack, not a copy. It is shared by the statements of that
// connection, and the pointer can be null when nothing is recorded.
KIV_EXPORT KIV_RETCODE kiv_stmtGetDiagStack(KIV_STMT hStmt, DIAG_AREA **ppDiag) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hStmt, &hdbc));
    if (ppDiag == nullptr) return eINVNULLARG;
    *ppDiag = hdbc->diags_stack;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtFreeDiagInfo(KIV_STMT hStmt) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hStmt, &hdbc));
    // The reset applies to the whole connection, not just to what this statement recorded.
    errDiagReset(hdbc);
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetLastError(KIV_SQL hSql, KIV_RETCODE *pRet, char *message, size_t bytesIn) {
    KIV_API_TRY
    if (!sqlRegistryHas(hSql, HTYPE_HDBC)) return invalidHandle(message, bytesIn);
    // The handle is tested first, so a bad handle wins over a bad buffer. Both buffer tests must
    // precede errGetInfo, which asserts them.
    if (message == nullptr) return eINVNULLARG;
    if (bytesIn == 0) return eINVARG;
    return errGetInfo(hSql->hErr, pRet, message, bytesIn);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetLastError(KIV_STMT hStmt, KIV_RETCODE *pRet, char *message, size_t bytesIn) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    // Whatever code the entry check fails with, the caller sees eINVHANDLE and the fixed text.
    if (hstmt_call_entry(hStmt, &hdbc) != sOKAY) return invalidHandle(message, bytesIn);
    if (message == nullptr) return eINVNULLARG;
    if (bytesIn == 0) return eINVARG;
    // Errors are kept per connection, so this may report an error raised through another statement
    // of the same connection.
    return errGetInfo(hdbc->hErr, pRet, message, bytesIn);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetErrorStat(KIV_STMT hstmt, ERR_STAT **ppES) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    if (ppES == nullptr) return eINVNULLARG;
    // The result lives inside the statement, so the previous one is released before refilling. A
    // pointer from an earlier call must not be used after this.
    freeErrorStat(hstmt);
    const KIV_RETCODE rc = kivGetErrorStat(hdbc->hErr, &hstmt->errStat, hstmt->stmttag);
    if (rc != sOKAY) {
        // Drops whatever a failed call left in errStat; *ppES is not touched.
        freeErrorStat(hstmt);
        return rc;
    }
    *ppES = &hstmt->errStat;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_getErrorMsg(KIV_RETCODE ret, const char **sqlState, const char **errDescr) {
    return kivErrorDetails(ret, sqlState, errDescr);
}

KIV_EXPORT const char *kiv_getStmtTypeStr(int32_t stmtType) {
    if (stmtType < 0 || stmtType > sqlDDL) return "";
    return stmt_type_code_str[stmtType];
}

KIV_EXPORT const char *kiv_getFetchTypeStr(int32_t fetch_type) {
    // The bound is exclusive here but inclusive for statement types, as fetchTypeMAX is one past
    // the last fetch type: 5 gives "fetchTypeRelative", 6 gives an empty string.
    if (fetch_type < 0 || fetch_type >= fetchTypeMAX) return "";
    return fetch_type_code_str[fetch_type];
}

KIV_EXPORT const char *kiv_getSqlTypeStr(KIV_TYPE type) { return b_typeGetStr(type); }
