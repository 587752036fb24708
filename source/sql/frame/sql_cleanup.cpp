/*
 * sql_cleanup.cpp - registration of a call's cleanups and the cleanups
 * themselves: each puts its handle back in a state from which the next
 * call can start, then clears its own registration, so that it runs once.
 */
#include "sql/frame/sql_frame.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/sql_parse.h"
#include "sql/zsql_exec.h"

void stmtSetCleanup(KIV_STMT hstmt, ZSQL_CLEANUP_FCN fcn) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    // One statement's cleanup is registered at a time: a new registration
    // replaces that of another statement.
    if (hdbc->cleanupStmt != nullptr && hdbc->cleanupStmt != hstmt) hdbc->cleanupStmt->stmtCleanup = nullptr;
    hstmt->stmtCleanup = fcn;
    hdbc->cleanupStmt = fcn != nullptr ? hstmt : nullptr;
}

void connSetCleanup(KIV_SQL hdbc, ZSQL_CLEANUP_FCN fcn) {
    KIV_ASSERT(hdbc != nullptr);
    hdbc->connCleanup = fcn;
}

void sqlRunCleanups(void *data) {
    auto hdbc = static_cast<KIV_SQL>(data);
    KIV_ASSERT(hdbc != nullptr && hdbc->hzsql.htype == HTYPE_HDBC);
    if (KIV_STMT hstmt = hdbc->cleanupStmt; hstmt != nullptr) {
        KIV_ASSERT(hstmt->hdbc == hdbc);
        ZSQL_CLEANUP_FCN fcn = hstmt->stmtCleanup;
        if (fcn != nullptr) fcn(hstmt);
        // A cleanup clears its registration; one that did not is cleared here.
        if (hdbc->cleanupStmt == hstmt && hstmt->stmtCleanup == fcn) stmtSetCleanup(hstmt, nullptr);
    }
    if (ZSQL_CLEANUP_FCN fcn = hdbc->connCleanup; fcn != nullptr) {
        fcn(hdbc);
        if (hdbc->connCleanup == fcn) hdbc->connCleanup = nullptr;
    }
    KIV_ASSERT(hdbc->cleanupStmt == nullptr && hdbc->connCleanup == nullptr);
}

void stmtCleanupPrepare(void *data) {
    auto hstmt = static_cast<KIV_STMT>(data);
    // The user-defined-function references of the statement and the FROM
    // prescan's parse state come with the query compiler.
    KIV_ASSERT(hstmt->psp != nullptr && hstmt->ts_psp == nullptr);
    psp_freeTagMem(hstmt->psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->psp->selstack = nullptr;
    // No partial packet stays behind a failed compilation.
    hstmt->stype = sqlNOSTMT;
    hstmt->stmtpkt = nullptr;
    hstmt->stmtsz = 0;
    hstmt->state = SS_LIMBO;
    stmtSetCleanup(hstmt, nullptr);
}

void stmtCleanupExecute(void *data) {
    auto hstmt = static_cast<KIV_STMT>(data);
    hstmt->state = hstmt->svState;
    stmtSetCleanup(hstmt, nullptr);
    connSetCleanup(hstmt->hdbc, nullptr);
}

void stmtCleanupFetch(void *data) {
    auto hstmt = static_cast<KIV_STMT>(data);
    hstmt->state = hstmt->svState;
    stmtSetCleanup(hstmt, nullptr);
}

void stmtCleanupUpdateRow(void *data) {
    auto hstmt = static_cast<KIV_STMT>(data);
    // The current row saved before the pending values took its place is
    // the current row again; the pending values are dropped.
    auto *sxp = static_cast<STMT_EXEC *>(hstmt->execpkt);
    if (sxp != nullptr && hstmt->svRow != nullptr) sxp->row = static_cast<KIV_VALUE *>(hstmt->svRow);
    hstmt->svRow = nullptr;
    hstmt->updrow = nullptr;
    stmtSetCleanup(hstmt, nullptr);
}

void connCleanupExecute(void *data) { connSetCleanup(static_cast<KIV_SQL>(data), nullptr); }

void connCleanupTransact(void *data) { connSetCleanup(static_cast<KIV_SQL>(data), nullptr); }
