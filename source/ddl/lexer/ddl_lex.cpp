// ddl_lex.cpp - ddlLex, the lexer callback of the DDL grammar: the shared
// lexer's next token as a DDL terminal with its typed value and position.
//
// Keywords are looked up in any case, quoted or not (a quoted keyword is
// still the keyword: quoting cannot make one a name). A name that is no
// keyword but an SQL reserved word is refused, so that every table and
// column name stays usable from SQL. UNIQUE swallows a following KEY, so
// UNIQUE KEY and UNIQUE read the same.
#include <cstring>

#include "ddl/lexer/ddl_lexer.h"
#include "ddl/ddl_raise.h"
#include "base/parse/lexer.h"
#include "psp/kiv_assert.h"

namespace {

// An identifier: a keyword token, or TK_IDENT for a name that is no SQL
// reserved word.
int32_t identifier(KIV_DDL ddl, const B_TOKEN &tok, YYSTYPE *yylval) {
    // The shared lexer gives a name with its length and terminator.
    KIV_ASSERT(tok.v.id != nullptr && tok.len == strlen(tok.v.id) + 1);
    FCN_CODE code = FN_NONE;
    const int32_t token = ddlIdLookup(tok.v.id, &code);
    // A keyword token, the function token, or a plain name.
    KIV_ASSERT(token == TK_IDENT || token == TK_FUNCTION || (token >= KW_FIRST && token <= KW_LAST));
    KIV_ASSERT(code == FN_NONE || token != TK_IDENT);
    if (token == TK_IDENT) {
        if (b_lexSQLReserved(tok.v.id)) {
            (void)DDL_RAISE(ddl, eSQLRESERVED, tok.v.id, &yylval->pos); // ends the statement
            return 0;
        }
        yylval->tok.tid = tok.v.id;
        return TK_IDENT;
    }
    if (token == KW_UNIQUE) {
        B_TOKEN next{};
        if (b_lexGet(ddl->hLex, &next) == tokIDENTIFIER && ddlIdLookup(next.v.id, nullptr) == KW_KEY)
            b_lexTokenFree(ddl->hLex, &next);
        else
            b_lexPutback(ddl->hLex, &next);
    }
    if (code != FN_NONE) {
        yylval->tok.tfcn.name = tok.v.id;
        yylval->tok.tfcn.code = code;
    } else {
        yylval->tok.tid = tok.v.id;
    }
    return token;
}

} // namespace

extern "C" {

int32_t ddlLexCode(B_PYYCONTEXT yyctx, YYSTYPE *yylval) {
    auto ddl = static_cast<KIV_DDL>(yyctx);
    KIV_ASSERT(ddl->hLex != nullptr);
    memset(&yylval->tok, 0, sizeof yylval->tok);
    B_TOKEN tok{};
    const B_TOKTYPE type = b_lexGet(ddl->hLex, &tok);
    b_lexTokenPosition(ddl->hLex, &tok, &yylval->pos);
    // A place in the text: lines and columns count from where they began.
    KIV_ASSERT(yylval->pos.line >= 0 && yylval->pos.column >= 0);
    switch (type) {
        case tokEOS:
            return TK_END_OF_TEXT;
        case tokIDENTIFIER:
            return identifier(ddl, tok, yylval);
        case tokERROR: {
            // Running out of memory is no syntax error of the text.
            const KIV_RETCODE code = tok.v.str == kiv::kLexMsgNoMemory ? eNOMEMORY : eDDL_SYNTAX;
            (void)DDL_RAISE(ddl, code, tok.v.str, &yylval->pos); // ends the statement
            return 0;
        }
        case tokINTEGER:
            yylval->tok.tuint = tok.v.iv;
            return TK_INTEGER_LIT;
        case tokDECIMAL:
            yylval->tok.tdec = tok.v.bcd;
            return TK_DECIMAL_LIT;
        case tokDOUBLE:
            yylval->tok.tdouble = tok.v.dv;
            return TK_DOUBLE_LIT;
        case tokSTRING:
            KIV_ASSERT(tok.v.str != nullptr && tok.len == strlen(tok.v.str) + 1);
            yylval->tok.tstr = tok.v.str;
            return TK_STRING_LIT;
        case tokBINARY:
            KIV_ASSERT(tok.len == 0 || tok.v.bv != nullptr);
            yylval->tok.tbin.data = tok.v.bv;
            yylval->tok.tbin.len = tok.len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(tok.len);
            return TK_BINARY_LIT;
        default:
            // A punctuation character; the grammar refuses the ones it has no use for.
            yylval->tok.tchar = static_cast<char>(tok.v.tok);
            return static_cast<int32_t>(type);
    }
}

int16_t ddlLex(B_PYYCONTEXT yyctx, B_PYYSTYPE yylval) {
    auto ddl = static_cast<KIV_DDL>(yyctx);
    // The statement checked the grammar before it started the parse.
    KIV_ASSERT(ddl->yypdata != nullptr && ddl->yypdata->yytab != nullptr);
    const int32_t code = ddlLexCode(yyctx, static_cast<YYSTYPE *>(yylval));
    if (code == 0) return 0;
    return b_yyTokenNumber(ddl->yypdata->yytab, code);
}

} // extern "C"
