// ddl_lex_test.cpp - ddlLex over the shared lexer of a session: keywords in
// any case and quoted, function names with their codes, literals with their
// typed values, positions with the file name, UNIQUE KEY read as UNIQUE,
// names that are SQL reserved words refused, lexical errors raised with
// their place, and the terminal codes turned into the grammar's token
// numbers.
//
// Outside a statement an error comes back from the lexer as token 0 after
// being raised on the session's handle; inside one it ends the statement
// (ddl_session_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddl/lexer/ddl_lexer.h"
#include "../session/session_fixture.h"

namespace {

class DdlLex : public kivtest::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        open();
    }
    // Starts the session's lexer on text as the file "schema.sdl".
    void start(const char *text, const char *file = "schema.sdl") {
        ASSERT_EQ(sOKAY, b_lexInit(ddl->hLex, text, file, 1, ddl->parsetag));
    }
    int32_t next() { return ddlLexCode(ddl, &v); }
    // The codes up to and including the end of the text (or a 0).
    std::vector<int32_t> codes(const char *text) {
        start(text);
        std::vector<int32_t> out;
        for (int i = 0; i < 100; ++i) {
            out.push_back(next());
            if (out.back() == TK_END_OF_TEXT || out.back() == 0) break;
        }
        return out;
    }

    YYSTYPE v{};
};

TEST_F(DdlLex, KeywordsMatchInAnyCaseAndWhenQuoted) {
    start("create CREATE CrEaTe \"Create\" \"table\" tAbLe");
    for (int i = 0; i < 6; ++i) {
        const int32_t expected = i < 4 ? KW_CREATE : KW_TABLE;
        EXPECT_EQ(expected, next()) << i;
    }
    // A quoted keyword keeps its spelling as the token's text.
    start("\"Create\"");
    EXPECT_EQ(KW_CREATE, next());
    EXPECT_STREQ("Create", v.tok.tid);
    EXPECT_EQ(TK_END_OF_TEXT, next());
}

TEST_F(DdlLex, NamesComeAsIdentifiersWithTheirText) {
    start("customer \"MixedCase\" _x1");
    EXPECT_EQ(TK_IDENT, next());
    EXPECT_STREQ("CUSTOMER", v.tok.tid); // folded: SQL identifiers
    EXPECT_EQ(TK_IDENT, next());
    EXPECT_STREQ("MixedCase", v.tok.tid);
    EXPECT_EQ(TK_IDENT, next());
    EXPECT_STREQ("_X1", v.tok.tid);
}

TEST_F(DdlLex, FunctionNamesAndFunctionKeywordsCarryNameAndCode) {
    start("ceil LN substring database bit");
    EXPECT_EQ(TK_FUNCTION, next());
    EXPECT_STREQ("CEIL", v.tok.tfcn.name);
    EXPECT_EQ(FN_CEILING, v.tok.tfcn.code);
    EXPECT_EQ(TK_FUNCTION, next());
    EXPECT_EQ(FN_LOG, v.tok.tfcn.code);
    EXPECT_EQ(KW_SUBSTRING, next());
    EXPECT_EQ(FN_SUBSTRING, v.tok.tfcn.code);
    EXPECT_STREQ("SUBSTRING", v.tok.tid); // the name is also the token's text
    EXPECT_EQ(KW_DATABASE, next());
    EXPECT_EQ(FN_DATABASE, v.tok.tfcn.code);
    EXPECT_EQ(KW_BOOLEAN, next()); // BIT
    EXPECT_STREQ("BIT", v.tok.tid);
    EXPECT_EQ(FN_NONE, v.tok.tfcn.code);
}

TEST_F(DdlLex, LiteralsKeepTheirTypedValues) {
    start("42 18446744073709551615 2.5 0.1234567890123456789 'it''s' X'0aff' ( , ; ? ! = [");
    EXPECT_EQ(TK_INTEGER_LIT, next());
    EXPECT_EQ(42u, v.tok.tuint);
    EXPECT_EQ(TK_INTEGER_LIT, next());
    EXPECT_EQ(UINT64_MAX, v.tok.tuint);
    EXPECT_EQ(TK_DOUBLE_LIT, next());
    EXPECT_EQ(2.5, v.tok.tdouble);
    EXPECT_EQ(TK_DECIMAL_LIT, next());
    ASSERT_NE(nullptr, v.tok.tdec);
    EXPECT_EQ(TK_STRING_LIT, next());
    EXPECT_STREQ("it's", v.tok.tstr);
    EXPECT_EQ(TK_BINARY_LIT, next());
    ASSERT_EQ(2u, v.tok.tbin.len);
    EXPECT_EQ(0x0a, v.tok.tbin.data[0]);
    EXPECT_EQ(0xff, v.tok.tbin.data[1]);
    for (char c : std::string("(,;?!=[")) {
        EXPECT_EQ(c, next());
        EXPECT_EQ(c, v.tok.tchar);
    }
    EXPECT_EQ(TK_END_OF_TEXT, next());
    EXPECT_EQ(TK_END_OF_TEXT, next()); // and stays there
}

TEST_F(DdlLex, EveryValueCarriesFileLineAndColumn) {
    start("create\n  table t (\n    c int32)");
    struct Where {
        int32_t code, line, column;
    };
    const Where expected[] = {{KW_CREATE, 1, 1}, {KW_TABLE, 2, 3}, {TK_IDENT, 2, 9}, {'(', 2, 11},
                              {TK_IDENT, 3, 5},  {KW_INT32, 3, 7}, {')', 3, 12}};
    for (const Where &w : expected) {
        EXPECT_EQ(w.code, next());
        EXPECT_STREQ("schema.sdl", v.pos.file);
        EXPECT_EQ(w.line, v.pos.line) << w.code;
        EXPECT_EQ(w.column, v.pos.column) << w.code;
    }
    // Text from memory has no file; a file name longer than a position holds
    // is cut to fit.
    start("x", nullptr);
    next();
    EXPECT_STREQ("", v.pos.file);
    const std::string longName(300, 'f');
    start("x", longName.c_str());
    next();
    EXPECT_EQ(std::string(YYTOKPOS_FILE_SIZE - 1, 'f'), std::string(v.pos.file));
}

TEST_F(DdlLex, UniqueKeyReadsAsUnique) {
    EXPECT_EQ(codes("unique (a)"), codes("UNIQUE KEY (a)"));
    EXPECT_EQ((std::vector<int32_t>{KW_UNIQUE, '(', TK_IDENT, ')', TK_END_OF_TEXT}), codes("unique key (a)"));
    // Anything else after UNIQUE stays where it was.
    EXPECT_EQ((std::vector<int32_t>{KW_UNIQUE, KW_INDEX, TK_IDENT, TK_END_OF_TEXT}), codes("unique index i"));
    EXPECT_EQ((std::vector<int32_t>{KW_UNIQUE, TK_END_OF_TEXT}), codes("unique"));
    EXPECT_EQ((std::vector<int32_t>{KW_UNIQUE, TK_INTEGER_LIT, TK_END_OF_TEXT}), codes("unique 7"));
}

TEST_F(DdlLex, SqlReservedWordsAreRefusedAsNames) {
    start("cust\n  select");
    EXPECT_EQ(TK_IDENT, next());
    EXPECT_EQ(0, next());
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ(eSQLRESERVED, err.raised[0].code);
    EXPECT_EQ("SELECT", err.raised[0].info);
    EXPECT_EQ("schema.sdl", err.raised[0].file);
    EXPECT_EQ(2, err.raised[0].line);
    EXPECT_EQ(3, err.raised[0].column);

    // Quoting keeps the spelling, not the right to the word.
    start("\"Values\"");
    EXPECT_EQ(0, next());
    EXPECT_EQ("Values", err.raised.back().info);
    // A reserved word that is a DDL keyword is the keyword.
    start("table check");
    EXPECT_EQ(KW_TABLE, next());
    EXPECT_EQ(KW_CHECK, next());
    EXPECT_EQ(2u, err.raised.size());
}

TEST_F(DdlLex, LexicalErrorsAreSyntaxErrorsAtTheirPlace) {
    start("a X'0' b");
    EXPECT_EQ(TK_IDENT, next());
    EXPECT_EQ(0, next());
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ(eDDL_SYNTAX, err.raised[0].code);
    EXPECT_EQ("bad binary literal", err.raised[0].info);
    EXPECT_EQ(1, err.raised[0].line);
    EXPECT_EQ(3, err.raised[0].column);
    // The lexer goes on after the error.
    EXPECT_EQ(TK_IDENT, next());
}

TEST_F(DdlLex, CodesBecomeTheGrammarsTokenNumbers) {
    // ddlLex hands the parser the numbers of the session's grammar: here the
    // test grammar, which declares its terminals with the codes of
    // ddl_tokens.h.
    const B_YYTABLES *tab = ddl->yypdata->yytab;
    const int16_t unknown = b_yyTokenNumber(tab, -1);
    start("create TABLE alter references check set x 7 ; (");
    for (int32_t code : {KW_CREATE, KW_TABLE, KW_ALTER, KW_REFERENCES, KW_CHECK, KW_SET, TK_IDENT, TK_INTEGER_LIT,
                         static_cast<int32_t>(';')}) {
        const int16_t number = ddlLex(ddl, &v);
        EXPECT_EQ(b_yyTokenNumber(tab, code), number) << code;
        EXPECT_NE(unknown, number) << code;
    }
    EXPECT_EQ(unknown, ddlLex(ddl, &v)); // '(' is no terminal of the test grammar
    EXPECT_EQ(b_yyTokenNumber(tab, TK_END_OF_TEXT), ddlLex(ddl, &v));
}

} // namespace
