/*
 * stmt_info.cpp - what a compiled statement is: its text, its result
 * column count, the rows its last execution read or changed, whether its
 * query's rows may be updated; and the folder of its IMPORT and EXPORT
 * files.
 *
 * Frameless calls: after the entry check, a refusal is raised with the
 * details text "in " and the public name and returned; nothing of the
 * statement changes.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"

namespace {

bool compiled(KIV_STMT hstmt) { return hstmt->state > SS_COMPILING; }

// The types whose row count is their execution state's. An EXPORT closes
// its query when it ends and leaves its count in the statement.
bool countsInExecution(STMT_TYPE t) {
    return t == sqlSELECT || t == sqlINSERT || t == sqlUPDATE || t == sqlDELETE || t == sqlIMPORT;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtGetStmtString(KIV_STMT hstmt, char *pStmtbuf, size_t bytesIn, size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetStmtString";
    if ((pStmtbuf == nullptr && bytesOut == nullptr) || (pStmtbuf != nullptr && bytesIn <= 1))
        return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    if (!compiled(hstmt)) return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    KIV_ASSERT(hstmt->stmtstr != nullptr);
    const size_t len = std::strlen(hstmt->stmtstr);
    if (pStmtbuf != nullptr && len >= bytesIn) {
        // The text and its terminator do not fit: the first bytesIn - 1
        // characters.
        std::memcpy(pStmtbuf, hstmt->stmtstr, bytesIn - 1);
        pStmtbuf[bytesIn - 1] = '\0';
        if (bytesOut != nullptr) *bytesOut = bytesIn;
        return eTRUNCATED;
    }
    KIV_ASSERT(pStmtbuf == nullptr || len + 1 <= bytesIn);
    if (pStmtbuf != nullptr) std::memcpy(pStmtbuf, hstmt->stmtstr, len + 1);
    if (bytesOut != nullptr) *bytesOut = len;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetNumResultCols(KIV_STMT hStmt, uint16_t *nocols) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetNumResultCols";
    // The cursor statement of a called procedure answers for it.
    KIV_STMT s = hStmt->curs_hstmt != nullptr ? hStmt->curs_hstmt : hStmt;
    KIV_ASSERT(s->hdbc == hStmt->hdbc);
    if (nocols == nullptr) return errSqlRefuse(hStmt->hErr, eINVNULLARG, kName);
    if (!compiled(s)) return errSqlRefuse(hStmt->hErr, eSQL_INVSTATE, kName);
    // A procedure call's result sets come with the routine interpreter;
    // until then only a query has result columns.
    *nocols = s->stype == sqlSELECT || (s->stype == sqlCALL && s->pCall != nullptr) ? s->nocols : 0;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetRowCount(KIV_STMT hStmt, uint64_t *pfTotal) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    if (pfTotal == nullptr) return eINVNULLARG;
    if (hStmt->state < SS_EXECUTED) return errSqlRefuse(hStmt->hErr, eSQL_INVSTATE, "in kiv_stmtGetRowCount");
    if (countsInExecution(hStmt->stype)) {
        const auto *sxp = static_cast<const STMT_EXEC *>(hStmt->execpkt);
        KIV_ASSERT(sxp == nullptr || sxp->hstmt == hStmt);
        *pfTotal = sxp != nullptr ? sxp->totrows : 0;
    } else {
        *pfTotal = hStmt->totrows;
    }
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetSelectType(KIV_STMT hstmt, SELECT_TYPE *seltype) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    constexpr const char *kName = "in kiv_stmtGetSelectType";
    if (seltype == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    if (!compiled(hstmt)) return errSqlRefuse(hstmt->hErr, eSQL_INVSTATE, kName);
    if (hstmt->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_NOTSELECT, kName);
    const auto *q = static_cast<const SELECT_STMT *>(hstmt->stmtpkt);
    KIV_ASSERT(q != nullptr);
    if ((q->flags & ZSQL_SF_SNAPSHOT) != 0 || hdbc->trrdonly) {
        *seltype = selREADONLY;
    } else if ((q->flags & ZSQL_SF_FORUPDATE) != 0) {
        *seltype = selUPDATE;
    } else {
        *seltype = selNORMAL;
    }
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetFilePath(KIV_STMT hStmt, const char *filePath) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    constexpr const char *kName = "in kiv_stmtSetFilePath";
    if (hStmt->udfNest > 0) return errSqlRefuse(hStmt->hErr, eSQL_NOTINUDF, kName);
    // No call frame: the tag carries no exit, so a failed copy returns NULL
    // and the path held stays.
    char *copy = nullptr;
    if (filePath != nullptr) {
        copy = kiv::tagStrdup(hStmt->stmthndltag, filePath);
        if (copy == nullptr) return errSqlRefuse(hStmt->hErr, eNOMEMORY, kName);
    }
    if (hStmt->file_path != nullptr) PSP_FREE_MEM(hStmt->file_path, hStmt->stmthndltag);
    hStmt->file_path = copy;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
