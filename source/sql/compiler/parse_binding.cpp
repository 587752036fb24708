// parse_binding.cpp - a statement's parse state and parser record, the
// parse of one text, and the parser's syntax-error callback
// (sql_compiler.h).
#include <cstdlib>

#include "sql/compiler/sql_compiler.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "sql/lexer/ssc_lex.h"
#include "psp/tag_new.h"

namespace {

// The most states the parser's stack holds for one statement. Every open
// phrase (a parenthesis, a subquery, a NOT, a CASE, a function's
// arguments) keeps a state or a few on it, so this bounds how deep a text
// nests, and with it how deep the compiler, the optimizer and the
// executor recurse over what the text builds.
constexpr size_t kMaxParseDepth = 3000;

} // namespace

KIV_RETCODE sqlParseBind(KIV_STMT hstmt, PSP_MEMTAG parsetag) {
    KIV_ASSERT(hstmt != nullptr && hstmt->psp == nullptr && parsetag != nullptr);
    auto *psp = kiv::tagNew<PARSE_STATE>(hstmt->stmthndltag);
    auto *pd = kiv::tagNew<B_YYPDATA>(hstmt->stmthndltag);
    if (psp == nullptr || pd == nullptr) return eNOMEMORY;
    psp->hLex = b_lexOpen("sscLex", KIV_TRUE, KIV_TRUE, hstmt->stmthndltag);
    if (psp->hLex == nullptr) return eNOMEMORY;
    b_lexSaveNamesAsWritten(psp->hLex, KIV_TRUE); // column headings show names as written
    psp->hdbc = hstmt->hdbc;
    psp->hstmt = hstmt;
    psp->parsetag = parsetag;
    psp->yypdata = pd;
    pd->yytoksize = sizeof(YYSTYPE);
    pd->yyctx = psp;
    pd->yytab = &zsql_spec;
    pd->yylex = sscLex;
    pd->yyacts = sscsqlActions;
    pd->yysyntaxerr = sscSyntaxError;
    pd->yytag = parsetag;
    pd->yymaxdepth = kMaxParseDepth;
    hstmt->psp = psp;
    hstmt->yypdata = pd;
    return sOKAY;
}

void sqlParseReset(PARSE_STATE *psp, const char *text) {
    KIV_ASSERT(psp != nullptr && text != nullptr);
    psp->state = 0;
    psp->phase = 0;
    psp->for_count = 0;
    psp->tree_level = 0;
    psp->hashsize = 0;
    psp->proc_x = nullptr;
    psp->proc_c = nullptr;
    psp->selstack = nullptr;
    psp->rewindPoint = nullptr;
    psp->if_exists = 0;
    psp->insert_def = 0;
    psp->currstmt = text;
    psp->start_token = 0;
    psp->norefcols = 0;
    psp->refcols = nullptr;
    psp->parsed = EXPR_PTR{};
}

int16_t sqlParse(PARSE_STATE *psp, const char *fileName, uint32_t lineno) {
    KIV_ASSERT(psp != nullptr && psp->currstmt != nullptr && psp->yypdata != nullptr);
    const KIV_RETCODE rc = b_lexInit(psp->hLex, psp->currstmt, fileName, lineno, psp->parsetag);
    if (rc != sOKAY) sqlRaiseAt(psp, rc, nullptr, nullptr);
    const int16_t result = b_yyparse(psp->yypdata);
    if (result == B_YY_TOO_DEEP) {
        // Reported as a syntax error where the parse stopped.
        const uint32_t line = b_lexGetLineNumber(psp->hLex);
        (void)kivErrorEx(psp->hstmt->hErr, eSYNTAX, "statement nested too deeply", b_lexGetFileName(psp->hLex),
                         line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line), 0, __FILE__,
                         __LINE__); // unwinds to the prepare frame
    }
    // The start rule and the DDL heads end the parse with 1; a syntax error
    // raises in sscSyntaxError. Any other end is a parse that stopped
    // without a statement.
    if (result != 1) sqlRaiseAt(psp, result == eNOMEMORY ? eNOMEMORY : eSYNTAX, nullptr, nullptr);
    KIV_ASSERT(psp->hstmt->stmtpkt != nullptr && psp->hstmt->stype != sqlNOSTMT);
    return result;
}

void sqlRaiseAt(PARSE_STATE *psp, KIV_RETCODE code, const char *info, const YYTOKPOS *pos) {
    (void)kivErrorEx(psp->hstmt->hErr, code, info, pos != nullptr ? pos->file : nullptr, pos != nullptr ? pos->line : 0,
                     pos != nullptr ? pos->column : 0, __FILE__,
                     __LINE__); // unwinds to the prepare frame
    // The compiler runs only inside a framed call; a raise that returned
    // would leave a parse that cannot go on.
    KIV_ASSERT_MSG(false, "the SQL compiler raised outside a framed call");
    std::abort();
}

void sscSyntaxError(B_PYYCONTEXT yyctx) {
    auto psp = static_cast<PARSE_STATE *>(yyctx);
    const uint32_t line = b_lexGetLineNumber(psp->hLex);
    (void)kivErrorEx(psp->hstmt->hErr, eSYNTAX, b_lexGetTokString(psp->hLex), b_lexGetFileName(psp->hLex),
                     line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line), 0, __FILE__,
                     __LINE__); // unwinds to the prepare frame
    KIV_ASSERT_MSG(false, "a syntax error was raised outside a framed call");
    std::abort();
}
