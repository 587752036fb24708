// ssc_lex.cpp - sscLex: the base lexer's tokens as SQL grammar terminals
// (ssc_lex.h).
#include "sql/lexer/ssc_lex.h"

#include <cstdlib>
#include <cstring>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "sql/lexer/sql_keywords.h"
#include "sql/sql_tokens.h"

namespace {

constexpr uint64_t kMaxInt16 = 32767;
constexpr uint64_t kMaxInt32 = 2147483647;
constexpr uint64_t kMaxInt64 = 9223372036854775807ULL;

[[noreturn]] void raiseAt(const PARSE_STATE *psp, KIV_RETCODE code, const char *info, const YYTOKPOS &pos) {
    (void)kivErrorEx(psp->hstmt->hErr, code, info, pos.file, pos.line, pos.column, __FILE__,
                     __LINE__); // unwinds to the prepare frame
    // The lexer runs only inside a framed call, whose frame the raise
    // unwinds to; a raise that returned would leave a parse that cannot go on.
    KIV_ASSERT_MSG(false, "the SQL lexer ran outside a framed call");
    std::abort();
}

// The query block being parsed, or none.
const SELECT_DATA *currentBlock(const PARSE_STATE *psp) {
    return psp->selstack != nullptr ? psp->selstack->sdp : nullptr;
}

// An identifier: a keyword token with its text or function, or IDENTIFIER.
int32_t identifier(const SELECT_DATA *block, char *text, YYSTYPE *yylval) {
    const keyword_entry *kw = sqlKeywordFind(text);
    if (kw == nullptr) {
        yylval->tok.tid = text;
        return IDENTIFIER;
    }
    FCN_CODE code = kw->code;
    int32_t token = kw->lx;
    // ANY and SOME are quantifiers inside a condition of the current block
    // (FROM and WHERE, or HAVING) and aggregates elsewhere in a query.
    if ((token == K_ANY || token == K_SOME) && block != nullptr &&
        (block->state & (ZSQL_BLK_FROM_WHERE | ZSQL_BLK_HAVING)) == 0) {
        token = AGGREGATE_FUNCTION;
        code = FN_ANY;
    }
    if (code == FN_NONE) {
        yylval->tok.tid = text;
        return token;
    }
    const uint16_t noitems = code > FN_AGG ? 1 : sqlScalarArgCount(code);
    yylval->tok.tfcn = FCN_TOK{text, noitems, code};
    return token;
}

} // namespace

static_assert(offsetof(FCN_TOK, fname) == 0, "a function keyword's text reads the same through tid");

int32_t sscLexCode(PARSE_STATE *psp, YYSTYPE *yylval) {
    KIV_ASSERT(psp != nullptr && psp->hLex != nullptr && yylval != nullptr);
    const SELECT_DATA *block = currentBlock(psp);
    memset(&yylval->tok, 0, sizeof yylval->tok);
    if (psp->start_token != 0) {
        // A parse of one expression or condition: its start token comes
        // first, at the text's first position, once.
        const int32_t start = psp->start_token;
        psp->start_token = 0;
        yylval->pos = YYTOKPOS{};
        yylval->pos.line = 1;
        yylval->pos.column = 1;
        return start;
    }
    B_TOKEN tok{};
    const B_TOKTYPE type = b_lexGet(psp->hLex, &tok);
    b_lexTokenPosition(psp->hLex, &tok, &yylval->pos);
    switch (type) {
        case tokEOS:
            return EOS;
        case tokERROR:
            // Running out of memory is no syntax error of the text.
            raiseAt(psp, tok.v.str == kiv::kLexMsgNoMemory ? eNOMEMORY : eSYNTAX, tok.v.str, yylval->pos);
        case tokINTEGER: {
            const uint64_t v = tok.v.iv;
            if (v <= kMaxInt16) {
                yylval->tok.ti16 = static_cast<int16_t>(v);
                return INT16_LITERAL;
            }
            if (v <= kMaxInt32) {
                yylval->tok.ti32 = static_cast<int32_t>(v);
                return INT32_LITERAL;
            }
            if (v <= kMaxInt64) {
                yylval->tok.ti64 = static_cast<int64_t>(v);
                return INT64_LITERAL;
            }
            yylval->tok.tu64 = v;
            return UINT64_LITERAL;
        }
        case tokDOUBLE:
            yylval->tok.tdouble = tok.v.dv;
            return DOUBLE_LITERAL;
        case tokDECIMAL:
            yylval->tok.tbcd = tok.v.bcd;
            return DECIMAL_LITERAL;
        case tokSTRING:
            yylval->tok.tstr = tok.v.str;
            return STRING_LITERAL;
        case tokBINARY:
            yylval->tok.tbin.len = tok.len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(tok.len);
            yylval->tok.tbin.data = tok.v.bv;
            return BINARY_LITERAL;
        case tokIDENTIFIER:
            return identifier(block, tok.v.id, yylval);
        case tokSTAR:
        case tokEQ: {
            // "*" "=" and "=" "*" are one operator each, however far apart.
            const B_TOKTYPE second = type == tokSTAR ? tokEQ : tokSTAR;
            B_TOKEN next{};
            if (b_lexGet(psp->hLex, &next) == second) return type == tokSTAR ? STAR_EQ : EQ_STAR;
            b_lexPutback(psp->hLex, &next);
            yylval->tok.tchar = static_cast<char>(type);
            return static_cast<int32_t>(type);
        }
        default:
            yylval->tok.tchar = static_cast<char>(tok.v.tok);
            return static_cast<int32_t>(type);
    }
}

int16_t sscLex(B_PYYCONTEXT yyctx, B_PYYSTYPE yylval) {
    auto psp = static_cast<PARSE_STATE *>(yyctx);
    KIV_ASSERT(psp->yypdata != nullptr && psp->yypdata->yytab != nullptr);
    const int32_t code = sscLexCode(psp, static_cast<YYSTYPE *>(yylval));
    return b_yyTokenNumber(psp->yypdata->yytab, code);
}
