/*
 * stmt_prepare.cpp - kiv_stmtPrepare and kiv_stmtPrepareEx: the framed
 * calls that compile a text into the statement's packet, and stmtPrepare,
 * the compilation itself, which execute also runs to compile a statement
 * again (stmt_prepare.h).
 *
 * The call empties what the previous text left (packet, execution and row
 * memory, diagnostics), keeps a copy of the text without its leading blanks
 * and control characters, and compiles it: the catalog is checked for a
 * change by another user first (so that the new packet is built on the
 * current catalog), then the lexer is pointed at the text and the grammar's
 * actions store the packet. A failure returns the statement to SS_LIMBO
 * with no packet (stmtCleanupPrepare); running out of memory also empties
 * the parse memory. A refusal (no text, a result still being read) leaves
 * the statement as it was.
 */
#include "sql/api/stmt_prepare.h"

#include <strings.h>

#include <cstring>

#include "sql/api/stmt_params.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "sql/trans/sql_trans.h"

namespace {

void prepareNoMemory(KIV_STMT hstmt) {
    psp_freeTagMem(hstmt->psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->psp->selstack = nullptr;
    hstmt->state = SS_LIMBO;
}

constexpr ZSQL_STMT_CALL kPrepareCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, prepareNoMemory};

// Whether a statement in its current state may take a new text: not while
// a result is being read, nor an executed query's (outside a routine call).
bool mayPrepare(KIV_STMT hstmt) {
    if (hstmt->state == SS_FETCHING || hstmt->state == SS_NODATA) return false;
    return !(hstmt->state == SS_EXECUTED && hstmt->stype == sqlSELECT && hstmt->pCall == nullptr);
}

// A refusal before anything changed: the statement keeps its packet and
// state, so the cleanup that would return it to SS_LIMBO is dropped first.
KIV_RETCODE refuse(KIV_STMT hstmt, KIV_RETCODE rc) {
    stmtSetCleanup(hstmt, nullptr);
    return errStmtExec(hstmt, rc, "in kiv_stmtPrepare"); // unwinds to the frame
}

// The statement's file name becomes fileName (a copy), or none.
void setFileName(KIV_STMT hstmt, const char *fileName) {
    if (fileName != nullptr && hstmt->fileName != nullptr && strcasecmp(hstmt->fileName, fileName) == 0) return;
    // The copy is made before the old name goes, so a failure keeps it.
    char *copy = fileName != nullptr ? kiv::tagStrdup(hstmt->stmthndltag, fileName) : nullptr; // unwinds
    if (hstmt->fileName != nullptr) PSP_FREE_MEM(hstmt->fileName, hstmt->stmthndltag);
    hstmt->fileName = copy;
}

} // namespace

bool stmtIsSelectOne(const char *text) { return text != nullptr && strcasecmp(text, "select 1") == 0; }

void stmtPrepare(KIV_STMT hstmt, bool bInExecute, uint32_t lineNum, const char *fileName) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtstr != nullptr && hstmt->psp != nullptr);
    KIV_ASSERT(hstmt->execpkt == nullptr); // the caller closed the previous execution
    if (!bInExecute) stmtClearParams(hstmt);
    if (lineNum != 0) hstmt->lineNum = lineNum;
    if (!bInExecute) setFileName(hstmt, fileName);

    cxpDropRowChecks(hstmt); // compiled for the packet that goes
    if (hstmt->routineNameWritten != nullptr) PSP_FREE_MEM(hstmt->routineNameWritten, hstmt->stmttag);
    hstmt->routineNameWritten = nullptr;
    hstmt->stmtpkt = nullptr;
    hstmt->stmtsz = 0;
    hstmt->stype = sqlNOSTMT;
    hstmt->scode = sql_diagNA;
    hstmt->nocols = 0;
    hstmt->pCall = nullptr;
    freeErrorStat(hstmt);
    hstmt->op_flags &= ~ZSQL_OPF_REPLAN;
    hstmt->state = SS_COMPILING;
    // A re-compilation inside execute keeps what the application bound.
    hstmt->nopars = 0; // the compiler counts the markers again

    // A change of the catalog by another user is taken in (the catalog
    // reloaded) before the text is compiled against it; execute has just
    // asked.
    if (!bInExecute && !stmtIsSelectOne(hstmt->stmtstr)) {
        const KIV_RETCODE rc = cxp_transCheckSchemaChange(hstmt);
        if (rc != sOKAY && rc != sSCHEMACHANGE) (void)errStmtExec(hstmt, rc, nullptr); // unwinds
    }

    sqlParseReset(hstmt->psp, hstmt->stmtstr);
    (void)sqlParse(hstmt->psp, hstmt->fileName, hstmt->lineNum != 0 ? hstmt->lineNum : 1); // raises unless 1
    freeParserMemory(hstmt);
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->state = SS_PREPARED;
    hstmt->schemachange = false; // compiled on the current catalog
    auto *hdr = static_cast<STMT_HDR *>(hstmt->stmtpkt);
    KIV_ASSERT(hdr != nullptr && hstmt->stype != sqlNOSTMT);
    // A routine packet's head keeps line 0: its CREATE statement's line is
    // its start_line, and its statements carry their own.
    const bool routine = hstmt->stype == sqlCRPROC || hstmt->stype == sqlCRTRIG;
    if (lineNum != 0 && hdr->lineno < 1 && !routine)
        hdr->lineno = lineNum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lineNum);
}

KIV_EXPORT KIV_RETCODE kiv_stmtPrepareEx(KIV_STMT hstmt, const char *sqlstr, uint32_t lineNum, const char *fileName,
                                         STMT_TYPE *stype, uint16_t *nopars, uint16_t *nocols) {
    KIV_API_TRY
    auto body = [sqlstr, lineNum, fileName](KIV_STMT s, KIV_SQL c) -> KIV_RETCODE {
        if (sqlstr == nullptr) return refuse(s, eINVNULLARG);
        if (!mayPrepare(s)) return refuse(s, eSQL_INVSTATE);
        const char *text = sqlstr;
        while (*text != 0 && static_cast<unsigned char>(*text) < 33) ++text;
        // An execution still open (a query's result closed by the fetch
        // calls, a statement that is not a query) lets its locks go first.
        if (s->execpkt != nullptr) {
            const KIV_RETCODE rc = cxpCloseStmtExec(s);
            if (rc < 0) return errStmtExec(s, rc, nullptr);
        }
        psp_freeTagMem(s->exectag, KIV_FALSE, __FILE__, __LINE__);
        psp_freeTagMem(s->rowtag, KIV_FALSE, __FILE__, __LINE__);
        psp_freeTagMem(s->stmttag, KIV_FALSE, __FILE__, __LINE__);
        s->stmtpkt = nullptr;
        s->rowCheckSet = nullptr; // went with stmttag
        s->routineNameWritten = nullptr;
        s->stmtstr = nullptr;
        errDiagReset(c);
        _resetMemTags(s);
        s->stmtstr = kiv::tagStrdup(s->stmttag, text); // unwinds when it fails
        KIV_ASSERT(s->stmtstr != nullptr && s->execpkt == nullptr);
        stmtPrepare(s, false, lineNum, fileName);
        return sOKAY;
    };
    const KIV_RETCODE rc = kiv::sql::framedCall(hstmt, kPrepareCall, body);
    if (rc == sOKAY) {
        if (stype != nullptr) *stype = hstmt->stype;
        if (nopars != nullptr) *nopars = hstmt->nopars;
        if (nocols != nullptr) *nocols = hstmt->stype == sqlSELECT ? hstmt->nocols : 0;
    }
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtPrepare(KIV_STMT hstmt, const char *sqlstr) {
    return kiv_stmtPrepareEx(hstmt, sqlstr, 1, nullptr, nullptr, nullptr, nullptr);
}
