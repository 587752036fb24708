// ssc_lex_test.cpp - the SQL lexer as one table of texts and the tokens
// they give (literal size classes, operators, names, keywords and function
// keywords, strings and binaries), its failures, the positions it records
// and the ANY/SOME switch over the current query block's state.
#include <gtest/gtest.h>

#include <string>

#include "../lex_run.h"
#include "../sql_fixture.h"

namespace {

using kivtest::lexText;
using kivtest::SqlTest;

class SscLex : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }
    KIV_STMT s_ = nullptr;
};

std::string kw(int code, const std::string &text) { return "kw" + std::to_string(code) + ":" + text; }

TEST_F(SscLex, TextsGiveTheirTokens) {
    struct Case {
        const char *text;
        std::string tokens;
    };
    const Case cases[] = {
        // integers by size class; a sign is never part of a literal
        {"32767 32768", "i16:32767 i32:32768"},
        {"2147483647 2147483648", "i32:2147483647 i64:2147483648"},
        {"9223372036854775807 9223372036854775808", "i64:9223372036854775807 u64:9223372036854775808"},
        {"-1", "- i16:1"},
        {"0 1.5", "i16:0 dbl:1.5"},
        {"12345678901234567.1", "dec"},
        // the two-token operators, with or without white space between
        {"a*=b", "id:A *= id:B"},
        {"a * = b", "id:A *= id:B"},
        {"a=*b", "id:A =* id:B"},
        {"a = * b", "id:A =* id:B"},
        {"a = b * c", "id:A = id:B * id:C"},
        {"a *", "id:A *"},
        {"a*(b)", "id:A * ( id:B )"},
        // names: unquoted ones in upper case, quoted ones as written
        {"mixedCase \"MixedCase\" a$b_1", "id:MIXEDCASE id:MixedCase id:A$B_1"},
        // quoting keeps the case but does not make a keyword a name
        {"\"select\"", kw(K_SELECT, "select")},
        // keywords in any case; a keyword carrying a function code
        {"select SeLeCt ENDIF", kw(K_SELECT, "SELECT") + " " + kw(K_SELECT, "SELECT") + " " + kw(K_ENDIF, "ENDIF")},
        {"integer int", kw(K_INT, "INTEGER") + " " + kw(K_INT, "INT")},
        {"MAX(a)", "agg:MAX/1002/1 ( id:A )"},
        {"substring pi insstr", kw(K_SUBSTRING, "SUBSTRING/53/3") + " fn:PI/37/0 " + kw(K_INSSTR, "INSSTR")},
        {"localtime lower ceil", "fn:LOCALTIME/15/0 fn:LOWER/27/1 fn:CEIL/8/1"},
        {"char character", kw(K_CHAR, "CHAR/9/1") + " " + kw(K_CHAR, "CHARACTER")},
        // strings and binaries
        {"'it''s' U&'\\00e9'", "str:it's str:\xc3\xa9"},
        {"X'0aFF' 0x0a", "bin:0aff bin:0a"},
        // comments and the characters the grammar uses
        {"a -- rest of line\n b /* c */ d", "id:A id:B id:D"},
        {"( ) , . ; : ? @ [ ] + - / % | ! < >", "( ) , . ; : ? @ [ ] + - / % | ! < >"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const kivtest::Lexed got = lexText(s_, c.text);
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.tokens, got.tokens);
    }
}

// Base-lexer failures end the statement with eSYNTAX and the lexer's own
// words as the condition's text.
TEST_F(SscLex, BaseLexerFailuresAreSyntaxErrorsInTheirOwnWords) {
    struct Case {
        const char *text;
        const char *words;
    };
    const Case cases[] = {
        {"a \x7f b", "unsupported character"},
        {"a 'open", "string literal missing terminal quote"},
        {"X'0g'", "bad binary literal"},
        {"U&'\\zz'", "invalid escape sequence"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const kivtest::Lexed got = lexText(s_, c.text);
        EXPECT_EQ(eSYNTAX, got.rc);
        const auto conds = conditions();
        ASSERT_FALSE(conds.empty());
        EXPECT_EQ(eSYNTAX, conds.front().first);
        EXPECT_NE(std::string::npos, conds.front().second.find(c.words)) << conds.front().second;
        EXPECT_EQ(SS_LIMBO, s_->state);
        ASSERT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
    }
}

// A value records the line and column of its first base token, also for a
// combined operator.
TEST_F(SscLex, PositionsAreThoseOfTheFirstBaseToken) {
    const kivtest::Lexed got = lexText(s_, "SELECT\n  a *\n = b");
    ASSERT_EQ(sOKAY, got.rc);
    EXPECT_EQ(kw(K_SELECT, "SELECT") + " id:A *= id:B", got.tokens);
    EXPECT_EQ("1:1 2:3 2:5 3:4", got.positions);
}

// ANY and SOME are the aggregate FN_ANY in a query block outside its
// FROM/WHERE and HAVING conditions, and quantifier keywords inside them or
// outside any query block.
TEST_F(SscLex, AnyAndSomeFollowTheCurrentBlockState) {
    struct Case {
        bool block;
        uint32_t state;
        bool aggregate;
    };
    const Case cases[] = {
        {false, 0, false},     {true, 0, true}, {true, 0x0001, true}, // select list
        {true, 0x0002, false},                                        // FROM list and WHERE
        {true, 0x0006, false},                                        // a trigger's WHEN
        {true, 0x0020, false},                                        // HAVING
        {true, 0x0080, true},                                         // a subquery's select list
        {true, 0x0100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + (c.block ? "" : " (no block)"));
        SELECT_DATA block{};
        block.state = c.state;
        const kivtest::Lexed got = lexText(s_, "any Some", c.block ? &block : nullptr);
        ASSERT_EQ(sOKAY, got.rc);
        if (c.aggregate)
            EXPECT_EQ("agg:ANY/1004/1 agg:SOME/1004/1", got.tokens);
        else
            EXPECT_EQ(kw(K_ANY, "ANY/1004/1") + " " + kw(K_SOME, "SOME/1004/1"), got.tokens);
    }
}

} // namespace
