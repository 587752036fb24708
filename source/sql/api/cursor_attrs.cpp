/*
 * cursor_attrs.cpp - the calls about a statement's result cursor that run
 * without a call frame: where the open cursor stands and moving it within
 * the current rowset, the cursor attributes fixed before compilation
 * (type, sensitivity, updatability) and the cursor's name.
 *
 * Refusals are recorded on the connection's error handle with "in " and
 * the public name, and returned; nothing here raises.
 */
#include <strings.h>

#include <cstring>

#include "kivcursor.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/unwind.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/static_cursor.h"
#include "sql/registry/handle_registry.h"

namespace {

[[nodiscard]] KIV_RETCODE refuse(KIV_STMT hstmt, KIV_RETCODE code, const char *details) {
    return errSqlRefuse(hstmt->hErr, code, details);
}

// The entry check and the refusal inside a user-defined function that
// every call here makes first.
[[nodiscard]] KIV_RETCODE enter(KIV_STMT hstmt, const char *details) {
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (hstmt->udfNest > 0) return refuse(hstmt, eSQL_NOTINUDF, details);
    return sOKAY;
}

// The refusals the sensitivity and updatability setters share.
[[nodiscard]] KIV_RETCODE mayChangeAttributes(KIV_STMT hstmt, const char *details) {
    KIV_TRY(enter(hstmt, details));
    if (stmtOpenCursor(hstmt) != nullptr) return refuse(hstmt, eSQL_CURSTATE, details);
    if (hstmt->state > SS_COMPILING) return refuse(hstmt, eSQL_NOSETATTR, details);
    return sOKAY;
}

bool reservedName(const char *name) {
    return strncasecmp(name, "SQLCUR", 6) == 0 || strncasecmp(name, "SQL_CUR", 7) == 0;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtGetCursorStatus(KIV_STMT hstmt, ZSQL_CURSOR_STATUS *pStatus) {
    KIV_API_TRY
    constexpr char kName[] = "in kiv_stmtGetCursorStatus";
    KIV_TRY(enter(hstmt, kName));
    if (pStatus == nullptr) return refuse(hstmt, eINVNULLARG, kName);
    const ZSQL_CURSOR *cur = stmtOpenCursor(hstmt);
    if (cur == nullptr) return refuse(hstmt, eSQL_CURSTATE, kName);
    if (cur->curPos == 0)
        *pStatus = cursorStatusBeforeFirst;
    else if (cur->curPos == kCursorAfterLast)
        *pStatus = cursorStatusAfterLast;
    else if (cur->curPos == 1)
        *pStatus = cursorStatusFirst;
    else if (cur->tfsDone && cur->curPos == cur->lastResultRow)
        *pStatus = cursorStatusLast;
    else
        *pStatus = cursorStatusAtRow;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorPosition(KIV_STMT hStmt, uint32_t rowPos) {
    KIV_API_TRY
    constexpr char kName[] = "in kiv_stmtSetCursorPosition";
    KIV_TRY(enter(hStmt, kName));
    ZSQL_CURSOR *cur = stmtOpenCursor(hStmt);
    if (cur == nullptr || hStmt->state != SS_FETCHING) return refuse(hStmt, eSQL_CURSTATE, kName);
    if (rowPos == 0 || hStmt->cursorType != cursorTypeStatic || cur->type != cursorTypeStatic)
        return refuse(hStmt, eSQL_CURPOS, kName);
    if (rowPos > cur->rowCount) return refuse(hStmt, eSQL_ROWVALUE, kName);
    KIV_ASSERT(cur->startPos >= 1);
    const uint64_t target = static_cast<uint64_t>(cur->startPos) + rowPos - 1;
    const CACHED_ROW *entry = curFindCachedRow(cur, target);
    if (entry == nullptr) return sNODATA;
    // The plan's cursors stay where the executor left them, so that it goes
    // on from its last row: a positioned update moves the first table's
    // cursor to the cached row for the write and back.
    // The entry stays valid: only the core is called until it is done with.
    const KIV_RETCODE rc = cursorMoveBlobs(cur, entry->pVals);
    if (rc < 0) return rc;
    cur->curPos = target;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorType(KIV_STMT hStmt, ZSQL_CURSOR_TYPE cursorType) {
    KIV_API_TRY
    constexpr char kName[] = "in kiv_stmtSetCursorType";
    KIV_TRY(enter(hStmt, kName));
    if (hStmt->state > SS_COMPILING && hStmt->stype != sqlSET) return refuse(hStmt, eSQL_NOSETATTR, kName);
    if (cursorType != cursorTypeForwardOnly && cursorType != cursorTypeStatic) return refuse(hStmt, eINVOPTION, kName);
    hStmt->cursorType = cursorType;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorSensitivity(KIV_STMT hStmt, KIV_BOOL_T sensitivity) {
    KIV_API_TRY
    KIV_TRY(mayChangeAttributes(hStmt, "in kiv_stmtSetCursorSensitivity"));
    // A sensitive cursor sees the tables as they are: it reads them as it
    // goes, forward only. An insensitive one keeps what it read.
    hStmt->cursorType = sensitivity != KIV_FALSE ? cursorTypeForwardOnly : cursorTypeStatic;
    hStmt->cursorUpdateable = false;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorUpdateable(KIV_STMT hStmt, KIV_BOOL_T updateable) {
    KIV_API_TRY
    KIV_TRY(mayChangeAttributes(hStmt, "in kiv_stmtSetCursorUpdateable"));
    hStmt->cursorUpdateable = updateable != KIV_FALSE;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorName(KIV_STMT hstmt, const char *cursor) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (hstmt->udfNest > 0) return refuse(hstmt, eSQL_NOTINUDF, nullptr);
    if (cursor == nullptr) return refuse(hstmt, eINVNULLARG, nullptr);
    if (hstmt->state > SS_PREPARED) return refuse(hstmt, eSQL_CURSTATE, nullptr);
    for (KIV_STMT s = hstmt->hdbc->hstmtlist; s != nullptr; s = s->next) {
        if (s->cursorName[0] == '\0' || strcasecmp(s->cursorName, cursor) != 0) continue;
        if (s == hstmt) return sOKAY;
        if (stmtOpenCursor(s) != nullptr) return refuse(hstmt, eSQL_DUPCURSOR, nullptr);
    }
    const size_t len = std::strlen(cursor);
    if (len >= ZSQL_CURSOR_NAME_SIZE || reservedName(cursor)) return refuse(hstmt, eSQL_INVCURSOR, nullptr);
    std::memcpy(hstmt->cursorName, cursor, len + 1);
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetCursorName(KIV_STMT hstmt, char *cursor, size_t bytesIn, size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if ((cursor == nullptr && bytesOut == nullptr) || (cursor != nullptr && bytesIn == 0))
        return refuse(hstmt, eINVNULLARG, nullptr);
    if (hstmt->cursorName[0] == '\0') {
        // A name of the statement's own, from the low bits of the two
        // handles: unique among the open statements of a connection.
        const auto conn = static_cast<unsigned>(reinterpret_cast<uintptr_t>(hstmt->hdbc) & 0xFFFFu);
        const auto self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(hstmt) & 0xFFFFu);
        (void)psp_snprintf(hstmt->cursorName, sizeof hstmt->cursorName, "SQL_CUR_%04x_%04x", conn, self);
    }
    const size_t need = std::strlen(hstmt->cursorName) + 1;
    if (cursor == nullptr) {
        *bytesOut = need;
        return sOKAY;
    }
    if (bytesIn < need) {
        std::memcpy(cursor, hstmt->cursorName, bytesIn - 1);
        cursor[bytesIn - 1] = '\0';
        if (bytesOut != nullptr) *bytesOut = bytesIn;
        return sTRUNCATE;
    }
    std::memcpy(cursor, hstmt->cursorName, need);
    if (bytesOut != nullptr) *bytesOut = need;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
