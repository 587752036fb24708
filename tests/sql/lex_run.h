// lex_run.h - runs the SQL lexer over a text inside a statement's framed
// call, as a prepare would, and renders the tokens as text for tables of
// cases.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#include "sql/compiler/sql_compiler.h"
#include "sql/frame/sql_frame.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_tokens.h"

namespace kivtest {

// A token as text: "id:NAME", "i16:5", "str:..", "kw<code>:TEXT" for a
// keyword (with "/code/noitems" when it carries a function), "fn:" and
// "agg:" for the shared function tokens, the operators and characters as
// themselves.
inline std::string renderToken(int32_t code, const YYSTYPE &v) {
    char buf[96];
    auto fcn = [&](const char *prefix) {
        snprintf(buf, sizeof buf, "%s%s/%d/%u", prefix, v.tok.tfcn.fname, static_cast<int>(v.tok.tfcn.fcode),
                 static_cast<unsigned>(v.tok.tfcn.noitems));
        return std::string(buf);
    };
    switch (code) {
        case IDENTIFIER:
            return std::string("id:") + v.tok.tid;
        case INT16_LITERAL:
            return "i16:" + std::to_string(v.tok.ti16);
        case INT32_LITERAL:
            return "i32:" + std::to_string(v.tok.ti32);
        case INT64_LITERAL:
            return "i64:" + std::to_string(v.tok.ti64);
        case UINT64_LITERAL:
            return "u64:" + std::to_string(v.tok.tu64);
        case DOUBLE_LITERAL:
            snprintf(buf, sizeof buf, "dbl:%g", v.tok.tdouble);
            return buf;
        case DECIMAL_LITERAL:
            return "dec";
        case STRING_LITERAL:
            return std::string("str:") + v.tok.tstr;
        case BINARY_LITERAL: {
            std::string s = "bin:";
            for (uint32_t i = 0; i < v.tok.tbin.len; ++i) {
                snprintf(buf, sizeof buf, "%02x", v.tok.tbin.data[i]);
                s += buf;
            }
            return s;
        }
        case STAR_EQ:
            return "*=";
        case EQ_STAR:
            return "=*";
        case SCALAR_FUNCTION:
            return fcn("fn:");
        case AGGREGATE_FUNCTION:
            return fcn("agg:");
        default:
            break;
    }
    if (code < 256) return std::string(1, static_cast<char>(code));
    const std::string kw = "kw" + std::to_string(code) + ":";
    if (code == K_CHAR || code == K_SUBSTRING || code == K_ANY || code == K_SOME || code == K_COUNT) {
        if (v.tok.tfcn.fcode != FN_NONE) return fcn(kw.c_str());
    }
    return kw + v.tok.tid;
}

// What one run of the lexer gave: the result of the framed call and the
// tokens before EOS (or before the failure), separated by blanks.
struct Lexed {
    KIV_RETCODE rc = sOKAY;
    std::string tokens;
    std::string positions; // "line:column" of each token
};

// Lexes text on hstmt's parse state, with block (may be NULL) as the
// current query block.
inline Lexed lexText(KIV_STMT hstmt, const char *text, SELECT_DATA *block = nullptr) {
    static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
    Lexed out;
    SEL_STACK top{nullptr, block};
    auto body = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        PARSE_STATE *psp = s->psp;
        sqlParseReset(psp, text);
        if (block != nullptr) psp->selstack = &top;
        const KIV_RETCODE rc = b_lexInit(psp->hLex, text, nullptr, 1, psp->parsetag);
        if (rc != sOKAY) return rc;
        for (int guard = 0; guard < 10000; ++guard) {
            YYSTYPE v{};
            const int32_t code = sscLexCode(psp, &v);
            if (code == EOS) break;
            if (!out.tokens.empty()) out.tokens += ' ';
            out.tokens += renderToken(code, v);
            if (!out.positions.empty()) out.positions += ' ';
            out.positions += std::to_string(v.pos.line) + ":" + std::to_string(v.pos.column);
        }
        psp->selstack = nullptr;
        return sOKAY;
    };
    out.rc = kiv::sql::framedCall(hstmt, kCall, body);
    return out;
}

} // namespace kivtest
