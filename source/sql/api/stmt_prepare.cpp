/*
 * stmt_prepare.cpp - kiv_stmtPrepare: the framed call that compiles a text
 * into the statement's packet, and stmtPrepare, the compilation itself.
 *
 * The call empties what the previous text left (packet, execution and row
 * memory, diagnostics), keeps a copy of the text without its leading blanks
 * and control characters, resets the parse state, points the lexer at the
 * text and parses; the grammar's actions store the packet. A failure
 * returns the statement to SS_LIMBO with no packet (stmtCleanupPrepare);
 * running out of memory also empties the parse memory.
 */
#include <cstring>

#include "sql/compiler/sql_compiler.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

void prepareNoMemory(KIV_STMT hstmt) {
    psp_freeTagMem(hstmt->psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->psp->selstack = nullptr;
    hstmt->state = SS_LIMBO;
}

constexpr ZSQL_STMT_CALL kPrepareCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, prepareNoMemory};

// Whether a statement in its current state may take a new text.
bool mayPrepare(KIV_STMT hstmt) {
    if (hstmt->state == SS_FETCHING || hstmt->state == SS_NODATA) return false;
    return !(hstmt->state == SS_EXECUTED && hstmt->stype == sqlSELECT && hstmt->pCall == nullptr);
}

// Compiles the statement's text (stmtstr). bInExecute: a re-prepare inside
// execute, which keeps the parameter bindings.
void stmtPrepare(KIV_STMT hstmt, bool bInExecute, uint32_t lineNum, const char *fileName) {
    (void)bInExecute; // bindings are cleared by the parameter calls once they exist
    if (lineNum != 0) hstmt->lineNum = lineNum;
    hstmt->stmtpkt = nullptr;
    hstmt->stmtsz = 0;
    hstmt->execpkt = nullptr;
    hstmt->stype = sqlNOSTMT;
    hstmt->nocols = 0;
    hstmt->pCall = nullptr;
    freeErrorStat(hstmt);
    hstmt->op_flags &= ~ZSQL_OPF_REPLAN;
    hstmt->state = SS_COMPILING;
    hstmt->nopars = 0; // the compiler counts the markers again
    (void)sqlParse(hstmt->psp, fileName, hstmt->lineNum != 0 ? hstmt->lineNum : 1); // raises unless 1
    freeParserMemory(hstmt);
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->state = SS_PREPARED;
    auto *hdr = static_cast<STMT_HDR *>(hstmt->stmtpkt);
    if (lineNum != 0 && hdr->lineno < 1) hdr->lineno = lineNum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lineNum);
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtPrepare(KIV_STMT hstmt, const char *sqlstr) {
    KIV_API_TRY
    auto body = [sqlstr](KIV_STMT s, KIV_SQL c) -> KIV_RETCODE {
        if (sqlstr == nullptr) return errStmtExec(s, eINVNULLARG, "in kiv_stmtPrepare");
        if (!mayPrepare(s)) return errStmtExec(s, eSQL_INVSTATE, "in kiv_stmtPrepare");
        const char *text = sqlstr;
        while (*text != 0 && static_cast<unsigned char>(*text) < 33) ++text;
        // A result still open is closed, so that its read locks go too.
        if (s->execpkt != nullptr) (void)cxpCloseStmtExec(s); // the new text is what this call reports on
        psp_freeTagMem(s->exectag, KIV_FALSE, __FILE__, __LINE__);
        psp_freeTagMem(s->rowtag, KIV_FALSE, __FILE__, __LINE__);
        psp_freeTagMem(s->stmttag, KIV_FALSE, __FILE__, __LINE__);
        s->stmtpkt = nullptr;
        s->stmtstr = nullptr;
        errDiagReset(c);
        _resetMemTags(s);
        s->stmtstr = kiv::tagStrdup(s->stmttag, text); // unwinds when it fails
        sqlParseReset(s->psp, s->stmtstr);
        stmtPrepare(s, false, 1, nullptr);
        return sOKAY;
    };
    return kiv::sql::framedCall(hstmt, kPrepareCall, body);
    KIV_API_CATCH(eSYS_ERROR)
}
