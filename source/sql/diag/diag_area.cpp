/*
 * diag_area.cpp - the diagnostics area stack of a connection, the error
 * status record of a statement, the out-of-memory report and the raises
 * with a statement's position (see diagnostics.h).
 */
#include <cstring>

#include "sql/diag/diagnostics.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

KIV_RETCODE errSqlNoMemory(KIV_SQL hdbc) {
    (void)psp_log_err("SQL out-of-memory\n");
    if (hdbc != nullptr && hdbc->reserve != nullptr) {
        (void)psp_log("freeing SQL memory reserve of %lu bytes\n", static_cast<unsigned long>(hdbc->opts.reserveBytes));
        PSP_FREE_MEM(hdbc->reserve, hdbc->contag);
        // Cleared before the callback runs, so a callback that comes back here finds no reserve
        // and neither frees it twice nor notifies again. Later reports on this connection only log
        // and return the code until a reserve is set again.
        hdbc->reserve = nullptr;
        if (hdbc->NoMemNotify != nullptr) hdbc->NoMemNotify(hdbc->NotifyArg);
    }
    return eNOMEMORY;
}

void errDiagReset(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr && hdbc->diagtag != nullptr);
    // Reset before every execution: its small chunks stay for the next one.
    psp_recycleTagMem(hdbc->diagtag);
    // The conditions and their texts lived in the tag just recycled, so the pointers to them are
    // wiped here without being followed. Recycling must come first only in the sense that both
    // steps belong together: either one alone would leave stale pointers or unreachable memory.
    std::memset(&hdbc->diag_first, 0, sizeof hdbc->diag_first);
    hdbc->diags_stack = &hdbc->diag_first;
    hdbc->nodiags = 1;
}

KIV_RETCODE errDiagPushCondInfo(KIV_STMT hstmt, KIV_RETCODE rc, const char *errinfo, const void *pCond) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    KIV_ASSERT(pCond == nullptr); // routine condition values come with the routine interpreter
    (void)pCond;
    KIV_SQL hdbc = hstmt->hdbc;
    DIAG_AREA *top = hdbc->diags_stack;
    // With no area to write to, the condition is dropped and the call still succeeds.
    if (top == nullptr) return sOKAY;
    KIV_ASSERT(hdbc->nodiags >= 1);
    if (rc < 0) {
        // The first record of a code wins: a later raise of the same negative code returns here,
        // and its errinfo is not kept even when the text differs. Only the top area is searched.
        for (const DIAG_COND *c = top->pCondArea; c != nullptr; c = c->next)
            if (c->status == rc) return sOKAY;
    }
    auto *cond = kiv::tagNew<DIAG_COND>(hdbc->diagtag);
    if (cond == nullptr) return eNOMEMORY;
    cond->status = rc;
    if (errinfo != nullptr) {
        cond->errbuf = kiv::tagStrdup(hdbc->diagtag, errinfo);
        if (cond->errbuf == nullptr) {
            // The condition is not linked yet, so it can be freed alone and the area's list stays
            // as it was.
            PSP_FREE_MEM(cond, hdbc->diagtag);
            return eNOMEMORY;
        }
        // The size counts the terminating zero: "abc" gives 4.
        cond->errbufsz = static_cast<uint32_t>(std::strlen(errinfo) + 1);
    }
    // Without a compiled packet the area names no command.
    if (hstmt->stmtpkt == nullptr) {
        top->cmdcode = 0;
        top->dyncode = 0;
    }
    cond->next = top->pCondArea;
    top->pCondArea = cond;
    return sOKAY;
}

KIV_RETCODE errDiagSetStmtInfo(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    DIAG_AREA *top = hdbc->diags_stack;
    if (top == nullptr) return sOKAY;
    top->row_count = hstmt->totrows;
    top->tractive = 0; // no SQL transaction is active before the transaction layer exists
    top->cmdcode = hstmt->scode;
    top->line = static_cast<int32_t>(hstmt->lineNum);
    top->col = 0;
    if (top->procname != nullptr) PSP_FREE_MEM(top->procname, hdbc->diagtag);
    if (top->filename != nullptr) PSP_FREE_MEM(top->filename, hdbc->diagtag);
    // Both pointers are cleared before the copy below, because that allocation may fail or unwind,
    // and the area must not keep pointers to freed names.
    top->procname = nullptr;
    top->filename = nullptr;
    if (hstmt->fileName != nullptr) {
        top->filename = kiv::tagStrdup(hdbc->diagtag, hstmt->fileName);
        if (top->filename == nullptr) return eNOMEMORY;
    }
    return sOKAY;
}

// Walks the chain from the record embedded in the statement, reading next before a record is
// freed. The embedded record loses only its texts; with two more chained behind it, two records
// and the texts of all three are freed.
void freeErrorStat(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    PSP_MEMTAG tag = hstmt->stmttag;
    ERR_STAT *es = &hstmt->errStat;
    while (es != nullptr) {
        ERR_STAT *next = es->next;
        if (es->info != nullptr) PSP_FREE_MEM(es->info, tag);
        if (es->fcnId != nullptr) PSP_FREE_MEM(es->fcnId, tag);
        if (es->srcfile != nullptr) PSP_FREE_MEM(es->srcfile, tag);
        if (es != &hstmt->errStat) PSP_FREE_MEM(es, tag);
        es = next;
    }
    // Clearing the links and texts makes a repeated call harmless.
    std::memset(&hstmt->errStat, 0, sizeof hstmt->errStat);
}

KIV_RETCODE errStmtExecEx(KIV_STMT hStmt, KIV_RETCODE rc, const char *fileName, const char *info) {
    KIV_ASSERT(hStmt != nullptr);
    // The statement's line is the packet's; there is none before a compile.
    const int32_t line = hStmt->stmtpkt != nullptr ? static_cast<int32_t>(hStmt->lineNum) : 0;
    // The file name travels in the argument that errSqlRefuseInfo uses for its details. __FILE__
    // and __LINE__ give this place, not the caller's.
    return kivErrorEx(hStmt->hErr, rc, info, fileName, line, 0, __FILE__, __LINE__);
}

KIV_RETCODE errStmtExec(KIV_STMT hStmt, KIV_RETCODE rc, const char *info) {
    KIV_ASSERT(hStmt != nullptr);
    return errStmtExecEx(hStmt, rc, hStmt->fileName, info);
}

KIV_RETCODE errSqlRefuseInfo(KIV_ERR hErr, KIV_RETCODE rc, const char *info, const char *details) {
    KIV_ASSERT(hErr != nullptr);
    // Must stay a named local: its scope has to cover the whole raise, or the raise could unwind
    // into the outer call's frame.
    kiv::CatchSuspended aside(hErr);
    return kivErrorEx(hErr, rc, info, details, 0, 0, __FILE__, __LINE__);
}

KIV_RETCODE errSqlRefuse(KIV_ERR hErr, KIV_RETCODE rc, const char *details) {
    return errSqlRefuseInfo(hErr, rc, nullptr, details);
}
