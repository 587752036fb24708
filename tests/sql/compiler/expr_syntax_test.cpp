// expr_syntax_test.cpp - the expression and condition grammar as tables of
// texts and the trees they parse into: precedence and associativity,
// literals, references and markers, function calls, CONVERT, SUBSTRING,
// arrays, predicates, selectivity hints and LIKE, and the errors the
// grammar raises with their texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../expr_parse_run.h"
#include "kiverrorhandle.h"
#include "kivvalue.h"
#include "sql/compiler/expr_compile.h"
#include "../sql_fixture.h"

namespace {

using kivtest::Parsed;
using kivtest::parseExpr;
using kivtest::SqlTest;

// One input that must fail. rc is compared with the parse's return code and info with the text of
// the newest condition on the connection, so a row can pin down both the kind of error and the
// name it quotes.
struct ErrorCase {
    const char *text;
    KIV_RETCODE rc;
    const char *info; // the condition's text, or nullptr when any
};

// Each test parses many texts on the single statement made in SetUp, against the same column
// table. Since the handle is reused, a failed parse must leave it fit for the next one, and the
// error tables rely on this.
class ExprSyntax : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }

    // Columns: integers A B C, texts S1 S2 S3, a date D, an array ARR of 5
    // integers, X of table T1 and Y of table T2, and ID in both.
    const std::vector<REF_COLUMN> cols_ = {
        {nullptr, "A", KIV_INT32, 0}, {nullptr, "B", KIV_INT32, 0},   {nullptr, "C", KIV_INT32, 0},
        {nullptr, "S1", KIV_CHAR, 0}, {nullptr, "S2", KIV_CHAR, 0},   {nullptr, "S3", KIV_CHAR, 0},
        {nullptr, "D", KIV_DATE, 0},  {nullptr, "ARR", KIV_INT32, 5}, {"T1", "X", KIV_INT32, 0},
        {"T2", "Y", KIV_INT32, 0},    {"T1", "ID", KIV_INT32, 0},     {"T2", "ID", KIV_INT32, 0},
    };

    // The false selects the expression grammar, so a bare value is accepted here while cond()
    // refuses it.
    Parsed expr(const char *text) { return parseExpr(s_, text, false, cols_); }
    // The phase is handed on to the parse and defaults to 0. FOUND and NOT FOUND depend on it, as
    // they are accepted or refused by the kind of body being compiled.
    Parsed cond(const char *text, uint32_t phase = 0) {
        return parseExpr(s_, text, true, cols_, ZSQL_BLK_FROM_WHERE, phase);
    }

    // The text of the newest condition of the connection.
    std::string lastText() {
        // The newest condition stands at the front of the list. The empty check keeps front() from
        // being called on an empty container when nothing was raised.
        const auto c = conditions();
        return c.empty() ? std::string() : c.front().second;
    }

    // Each text fails with its code and, where one is given, its text.
    void expectErrors(const std::vector<ErrorCase> &cases, bool condition) {
        for (const ErrorCase &c : cases) {
            SCOPED_TRACE(c.text);
            // The parse runs inside this comparison, and lastText() below reads the condition it
            // left behind, so no other call on the connection may come between the two. EXPECT
            // lets the remaining rows run after a mismatch.
            EXPECT_EQ(c.rc, condition ? cond(c.text).rc : expr(c.text).rc);
            if (c.info != nullptr) {
                EXPECT_EQ(c.info, lastText());
            }
        }
    }

    KIV_STMT s_ = nullptr;
};

// The expected tree is written in prefix form with the operator first, so "a + b * c" is "(add A
// (mult B C))". Columns appear under their upper-case names, and constants carry their type, as in
// i16:1, which makes a change of literal type visible too.
struct TreeCase {
    const char *text;
    const char *tree;
};

// The parser is passed in as a function so that one loop serves both expr() and cond(); the
// lambdas at the call sites only bind the fixture.
void expectTrees(const std::vector<TreeCase> &cases, const std::function<Parsed(const char *)> &parse) {
    for (const TreeCase &c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed got = parse(c.text);
        // The tree is compared only after a successful parse. A failing ASSERT returns from this
        // helper alone: the rest of the table is skipped, but the calling test goes on with its
        // next statement.
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.tree, got.tree);
    }
}

// Left association shows in the nesting: "a - b - c" has to be (a - b) - c, since the other
// grouping would change the value. Unary plus leaves no node at all. Folding 1 + 2 * 3 gives 1 + 6
// = 7, and the folded result is an i64 although each operand alone is an i16.
TEST_F(ExprSyntax, OperatorsBindByPrecedenceAndToTheLeft) {
    expectTrees(
        {
            {"a + b * c", "(add A (mult B C))"},
            {"a * b + c", "(add (mult A B) C)"},
            {"a - b - c", "(sub (sub A B) C)"},
            {"a / b % c", "(mod (div A B) C)"},
            {"(a + b) * c", "(mult (add A B) C)"},
            {"s1 || s2 || s3", "(cat (cat S1 S2) S3)"},
            {"s1 | | s2", "(cat S1 S2)"},
            {"-a * b", "(mult (chgsign A) B)"},
            {"- -a", "(chgsign (chgsign A))"},
            {"+a", "A"},
            // a negative literal is the constant itself
            {"-5", "i16:-5"},
            // constants fold in the order the grammar binds them
            {"1 + 2 * 3", "i64:7"},
            {"(1 + 2) * 3", "i64:9"},
        },
        [this](const char *t) { return expr(t); });
}

// Integer literals take the narrowest of the types shown, so the rows sit on the boundaries: 32767
// still fits i16, 32768 needs i32, 2147483648 (2^31) needs i64 and 9223372036854775808 (2^63)
// needs u64. 1.5 becomes a double, but 12345678901234567.1 has 18 significant digits, more than a
// double holds reliably, and becomes a BCD.
TEST_F(ExprSyntax, LiteralsOfEachKind) {
    expectTrees(
        {
            {"'it''s'", "str:it's"},
            {"32767", "i16:32767"},
            {"32768", "i32:32768"},
            {"2147483648", "i64:2147483648"},
            {"9223372036854775808", "u64:9223372036854775808"},
            {"1.5", "dbl:1.5"},
            {"12345678901234567.1", "bcd"},
            {"X'0aFF'", "bin:0aff"},
            {"TRUE", "bool:1"},
            {"false", "bool:0"},
            {"NULL", "null"},
            {"DATE '2024-02-29'", "date:2024-02-29"},
            {"TIME '10:00:00.5'", "time:10:00:00.5000"},
            {"TIMESTAMP '2024-02-29 10:11:12'", "ts:2024-02-29 10:11:12"},
            {"DATETIME '2024-02-29 10:11:12'", "ts:2024-02-29 10:11:12"},
            {"GUID '0123abcd-4567-89ab-cdef-0123456789ab'", "uuid:0123abcd-4567-89ab-cdef-0123456789ab"},
        },
        [this](const char *t) { return expr(t); });
}

TEST_F(ExprSyntax, DateLiteralsReadTheConnectionsDateFormat) {
    hdbc_->opts.date_format = KIV_DDMMYYYY;
    // The option has to be set before the parse, because the string is converted to a date while
    // the literal is parsed. Day 29 makes the order unambiguous: read month first, the text would
    // name month 29 and fail.
    const Parsed got = expr("DATE '29-02-2024'");
    ASSERT_EQ(sOKAY, got.rc);
    EXPECT_EQ("date:2024-02-29", got.tree);
}

// Two failures are told apart. A keyword without a string after it is a syntax error that names
// the expected form, with DATETIME reported as TIMESTAMP; a string that is present but does not
// convert raises the type's own error and quotes the string.
TEST_F(ExprSyntax, LiteralsThatDoNotParseRaiseWithTheirText) {
    expectErrors(
        {
            {"DATE 12", eSYNTAX, "expecting 'DATE string'"},
            {"a + DATE", eSYNTAX, "expecting 'DATE string'"},
            {"TIME 12", eSYNTAX, "expecting 'TIME string'"},
            {"TIMESTAMP a", eSYNTAX, "expecting 'TIMESTAMP string'"},
            {"DATETIME", eSYNTAX, "expecting 'TIMESTAMP string'"},
            {"DATE 'tomorrow'", eBASE_INVDATE, "tomorrow"},
            {"GUID 'nonsense'", ePSP_INVUUID, "nonsense"},
        },
        false);
}

// A table qualifier chooses the column but does not show in the tree, so "t1.id" renders as plain
// ID. Named markers are numbered by first appearance and ignore case: in ":p + :q + :P" p gets 0,
// q gets 1, and P is p again and reuses 0.
TEST_F(ExprSyntax, ReferencesAndParameterMarkers) {
    expectTrees(
        {
            {"a", "A"},
            {"\"S1\"", "S1"},
            {"t1.x + T2.y", "(add X Y)"},
            {"t1.id", "ID"},
            {"arr[b + 1]", "(arrayref ARR (add B i16:1))"},
            {"? + a", "(add param:0 A)"},
            {":p + :q + :P", "(add (add param:0 param:1) param:0)"},
        },
        [this](const char *t) { return expr(t); });
    const Parsed marker = expr("?");
    ASSERT_EQ(sOKAY, marker.rc);
    EXPECT_EQ(static_cast<uint32_t>(KIV_PARAMREF), marker.type);
    // The flag is masked out before comparing, so other bits in xflags do not matter to this
    // check.
    EXPECT_EQ(ZSQL_XF_PARAM, marker.xflags & ZSQL_XF_PARAM);
    EXPECT_EQ(1, marker.params);
    // Three markers are written but only two names are distinct, so the parameter count is 2.
    const Parsed named = cond("a = :p OR b = :q OR c = :P");
    ASSERT_EQ(sOKAY, named.rc);
    EXPECT_EQ(2, named.params);

    // The quoted name is folded to upper case and keeps the qualifiers as written. "t2.x" fails
    // although X exists, because X belongs to T1, and a bare "id" fails because both tables have
    // one.
    expectErrors(
        {
            {"nosuch", eSQL_NOCOLUMN, "NOSUCH"},
            {"t2.x", eSQL_NOCOLUMN, "T2.X"},
            {"db.t1.x", eSQL_NOCOLUMN, "DB.T1.X"},
            {"id", eSQL_AMBIGUOUSCOLREF, "ID"},
            {"@g", eSQL_UNDECLAREDVARREF, "@G"},
            {"a[1]", eSQL_NOTARRAY, "A"},
            {"arr['x']", eTYPEMISMATCH, nullptr},
        },
        false);
}

// Different spellings must meet in one tree, so later stages see a single form: the FROM/FOR and
// the comma versions of SUBSTRING give the same node, as do both versions of IF. When SUBSTRING
// has no length, the constant i32:-1 is filled in, so the node has three arguments either way.
TEST_F(ExprSyntax, FunctionCalls) {
    expectTrees(
        {
            {"abs(a)", "(scalar/1 A)"},
            {"CURRENT_DATE", "(scalar/14)"},
            {"left(s1, a)", "(scalar/28 S1 A)"},
            {"IF(a = 1, b, c)", "(if (eq A i16:1) B C)"},
            {"IF (a = 1) THEN b ELSE c ENDIF", "(if (eq A i16:1) B C)"},
            {"SUBSTRING(s1 FROM a)", "(scalar/53 S1 A i32:-1)"},
            {"SUBSTRING(s1, a)", "(scalar/53 S1 A i32:-1)"},
            {"SUBSTRING(s1, a, b)", "(scalar/53 S1 A B)"},
            {"SUBSTRING(s1 FROM a FOR b)", "(scalar/53 S1 A B)"},
        },
        [this](const char *t) { return expr(t); });
    // SUBSTRING needs at least two arguments, so none and one both fail on the count, with the
    // function's name quoted in lower case.
    expectErrors(
        {
            {"SUBSTRING()", eSQL_NUMFCNARGS, "substring"},
            {"SUBSTRING(s1)", eSQL_NUMFCNARGS, "substring"},
            {"CHARACTER(65)", eSYNTAX, "CHARACTER"},
            {"nosuchfcn(a)", eSQL_NOPROC, nullptr},
        },
        false);
}

// COUNT(*) leaves its mark in two places, on the query block and on the expression. MAX(a) + 1
// shows that the aggregate flag travels up from the call to the enclosing addition, while the
// block's count flag stays clear.
TEST_F(ExprSyntax, AggregatesAndCount) {
    const Parsed count = expr("COUNT(*)");
    ASSERT_EQ(sOKAY, count.rc);
    EXPECT_EQ(ZSQL_SF_COUNT, count.blockFlags & ZSQL_SF_COUNT);
    EXPECT_EQ(ZSQL_XF_AGGREGATE, count.xflags & ZSQL_XF_AGGREGATE);
    const Parsed max = expr("MAX(a) + 1");
    ASSERT_EQ(sOKAY, max.rc);
    EXPECT_EQ(0, max.blockFlags & ZSQL_SF_COUNT);
    EXPECT_EQ(ZSQL_XF_AGGREGATE, max.xflags & ZSQL_XF_AGGREGATE);
    EXPECT_EQ(sOKAY, expr("COUNT(DISTINCT a)").rc);
    EXPECT_EQ(sOKAY, expr("EVERY(a = 1)").rc);
    // "*" passes the grammar with any aggregate; the compiler refuses it
    EXPECT_EQ(eSQL_FCNARG, expr("AVG(*)").rc);
}

TEST_F(ExprSyntax, ConvertTakesTypeKeywordsAndExactTypeNames) {
    struct Case {
        const char *text;
        // The type the conversion must yield; 0 marks a row that must fail with a syntax error
        // instead.
        uint32_t type;
    };
    const Case cases[] = {
        {"CONVERT(a, SQL_INTEGER)", KIV_INT32},
        {"CONVERT(a, \"SQL_BIGINT\")", KIV_INT64},
        {"CONVERT(a, SQL_SMALLINT)", KIV_INT16},
        {"CONVERT(a, SQL_BIT)", KIV_BOOL},
        {"CONVERT(s1, SQL_TYPE_DATE)", KIV_DATE},
        {"CONVERT(s1, SQL_GUID)", KIV_UUID},
        {"CONVERT(a, SQL_REAL)", KIV_FLOAT},
        {"CONVERT(a, SQL_DECIMAL)", KIV_BCD},
        {"CONVERT(a, INTEGER)", KIV_INT32},
        {"CONVERT(a, SMALLINT)", KIV_INT16},
        {"CONVERT(a, TINYINT)", KIV_INT8},
        {"CONVERT(a, BOOLEAN)", KIV_BOOL},
        {"CONVERT(a, REAL)", KIV_FLOAT},
        {"CONVERT(a, DECIMAL)", KIV_BCD},
        {"CONVERT(s1, TIMESTAMP)", KIV_TIMESTAMP},
        {"CONVERT(a, CHAR)", KIV_CHAR},
        {"CONVERT(a, VARBINARY)", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed got = expr(c.text);
        if (c.type == 0) {
            EXPECT_EQ(eSYNTAX, got.rc);
            continue;
        }
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.type, got.type);
        // The opening "CONVERT(" takes indexes 0 to 7, so text[8] is the first letter of the
        // argument: 'a' for column A, otherwise the text is about s1. New rows must convert one of
        // these two columns and have no space after the parenthesis.
        EXPECT_EQ("(convert/" + kivtest::typeName(c.type) + (c.text[8] == 'a' ? " A)" : " S1)"), got.tree);
    }
    // the names are matched as written: lower case is no type name
    for (const char *text : {"CONVERT(a, sql_integer)", "CONVERT(a, Sql_Integer)", "CONVERT(a, SQL_INT)"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(eINVSQLTYPE, expr(text).rc);
        // The error must quote the type name exactly as written. "CONVERT(a, " is 11 characters
        // long, and dropping the closing parenthesis as well leaves length - 12 for the name:
        // "CONVERT(a, SQL_INT)" has 19 characters, so 7 are taken, SQL_INT.
        EXPECT_EQ(std::string(text).substr(11, strlen(text) - 12), lastText());
    }
    // With a format the node becomes a different operator that keeps the format and the number as
    // operands, while the expression's type is still the target type.
    const Parsed fmt = expr("CONVERT(d, CHAR, 'YYYY', 10)");
    ASSERT_EQ(sOKAY, fmt.rc);
    EXPECT_EQ("(convertfmt D str:YYYY i16:10)", fmt.tree);
    EXPECT_EQ(static_cast<uint32_t>(KIV_CHAR), fmt.type);
}

TEST_F(ExprSyntax, Arrays) {
    expectTrees({{"ARRAY[a, b + 1]", "(array A (add B i16:1))"}}, [this](const char *t) { return expr(t); });
    // The cardinality is known from the column's declaration (5 for ARR), so the call is replaced
    // by a constant and no function node remains.
    const Parsed card = expr("ARRAY_MAX_CARDINALITY(arr)");
    ASSERT_EQ(sOKAY, card.rc);
    EXPECT_EQ("u16:5", card.tree);

    // The element check looks at what the element yields, not just at its outermost keyword:
    // joining two arrays with || inside ARRAY[...] is refused like a directly nested array.
    expectErrors(
        {
            {"ARRAY[1, ARRAY[2]]", eSQL_INVARRAYTYPE, "arrays of arrays are not supported"},
            {"ARRAY[ARRAY[1] || ARRAY[2]]", eSQL_INVARRAYTYPE, "arrays of arrays are not supported"},
            {"ARRAY_MAX_CARDINALITY(a)", eSQL_NOTARRAY, "A"},
            {"ARRAY_MAX_CARDINALITY(arr[1])", eSQL_NOTARRAY, "ARR"},
        },
        false);
    // two arrays side by side are no nesting
    EXPECT_EQ(sOKAY, expr("ARRAY[1] || ARRAY[2]").rc) << lastText();
}

// NOT leaves no node of its own in these trees; it is pushed down into the comparisons. NOT (a = 1
// AND b < 2) turns into a <> 1 OR b >= 2, with AND and OR exchanged. The AND inside BETWEEN
// belongs to BETWEEN, so the next AND joins conditions. "=*" is stored as "*=" with its operands
// swapped.
TEST_F(ExprSyntax, ConditionsBindByPrecedence) {
    expectTrees(
        {
            {"a = 1 OR b = 2 AND c = 3", "(or (eq A i16:1) (and (eq B i16:2) (eq C i16:3)))"},
            {"(a = 1 OR b = 2) AND c = 3", "(and (or (eq A i16:1) (eq B i16:2)) (eq C i16:3))"},
            {"a = 1 AND b = 2 AND c = 3", "(and (and (eq A i16:1) (eq B i16:2)) (eq C i16:3))"},
            {"a = b", "(eq A B)"},
            {"a == b", "(eq A B)"},
            {"a != b", "(ne A B)"},
            {"a <> b", "(ne A B)"},
            {"a < b", "(lt A B)"},
            {"a <= b", "(le A B)"},
            {"a > b", "(gt A B)"},
            {"a >= b", "(ge A B)"},
            {"(a) + 1 = b", "(eq (add A i16:1) B)"},
            {"NOT a = b", "(ne A B)"},
            {"NOT (a = 1 AND b < 2)", "(or (ne A i16:1) (ge B i16:2))"},
            {"a IS NULL", "(is A)"},
            {"a IS NOT NULL", "(notis A)"},
            {"a BETWEEN 1 AND b AND c = 1", "(and (between A i16:1 B) (eq C i16:1))"},
            {"a BETWEEN ASYMMETRIC 1 AND b", "(between A i16:1 B)"},
            {"a NOT BETWEEN SYMMETRIC 1 AND b", "(notbetween/sym A i16:1 B)"},
            {"a IN (1, b, 3)", "(in A i16:1 B i16:3)"},
            {"a NOT IN (1)", "(notin A i16:1)"},
            {"t1.x *= t2.y", "(stareq X Y)"},
            {"t1.x =* t2.y", "(stareq Y X)"},
            {"IF(a = 1, b, c) > 0", "(gt (if (eq A i16:1) B C) i16:0)"},
        },
        [this](const char *t) { return cond(t); });
    // an expression alone is no condition, nor is text after one
    for (const char *text : {"a", "a = 1 b", "a = 1;", "NOT a", "(a = 1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(eSYNTAX, cond(text).rc);
    }
    EXPECT_EQ(eSQL_USEINPROCONLY, cond("FOUND").rc);
    EXPECT_EQ(eSQL_USEINPROCONLY, cond("FOUND", ZSQL_PH_TRIGGER).rc);
    // Only the procedure and function phases accept FOUND; the default and trigger phases above
    // refuse it. NOT FOUND becomes an operator of its own rather than a negation around FOUND.
    for (const uint32_t phase : {ZSQL_PH_PROCEDURE, ZSQL_PH_FUNCTION}) {
        const Parsed found = cond("NOT FOUND", phase);
        ASSERT_EQ(sOKAY, found.rc);
        EXPECT_EQ("(notfound)", found.tree);
    }
}

TEST_F(ExprSyntax, SelectivityHints) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        // The expected selectivity as a fraction; -1.0 stands for a condition without a hint.
        // Failing rows carry an unused 0.
        double emult;
    };
    // A whole number is a percentage and a decimal is a fraction, so 25 gives 0.25 and 0.5 stays
    // 0.5. Zero in either form becomes 0.000001 rather than 0. The row 1.00000000000000000001
    // would round to exactly 1.0 as a double, so its rejection shows that the limit is checked on
    // the more precise value.
    const Case cases[] = {
        {"(a = 1, 25)", sOKAY, 0.25},
        {"(a = 1, 100)", sOKAY, 1.0},
        {"(a = 1, 0)", sOKAY, 0.000001},
        {"(a = 1, 0.5)", sOKAY, 0.5},
        {"(a = 1, 0.0)", sOKAY, 0.000001},
        {"(a = 1, 1.5)", eRANGE, 0},
        {"(a = 1, 101)", eRANGE, 0},
        {"(a = 1, 1.00000000000000000001)", eRANGE, 0},
        {"(a = 1, 0.12345678901234567)", sOKAY, 0.12345678901234567},
        {"(a = 1, -1)", eSYNTAX, 0},
        {"(a LIKE 'x', 50)", sOKAY, 0.5},
        {"a = 1", sOKAY, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed got = cond(c.text);
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc == sOKAY) {
            EXPECT_DOUBLE_EQ(c.emult, got.emult);
        }
    }
}

// The escape character follows the slash and is a backslash when no ESCAPE is given. A constant or
// marker pattern comes first, before the text; with a column as pattern, the first operand renders
// as type:0x0 and the pattern follows the text. One character operand is enough: "a LIKE s1"
// passes, but "a LIKE b" with two integers is refused.
TEST_F(ExprSyntax, LikeChecksItsEscapeAndItsOperands) {
    expectTrees(
        {
            {"s1 LIKE 'x%'", "(like/\\ str:x% S1)"},
            {"s1 NOT LIKE 'x!%' ESCAPE '!'", "(notlike/! str:x!% S1)"},
            {"a LIKE s1", "(like/\\ type:0x0 A S1)"},
            {"s1 LIKE ?", "(like/\\ param:0 S1)"},
        },
        [this](const char *t) { return cond(t); });
    const Parsed like = cond("s1 LIKE 'x'");
    ASSERT_EQ(sOKAY, like.rc);
    EXPECT_EQ(static_cast<uint32_t>(KIV_INT16), like.type);

    expectErrors(
        {
            // % and _ are the connection's wildcards
            {"s1 LIKE 'x%' ESCAPE '%'", eSQL_ESCAPECHAR, "%"},
            {"s1 LIKE 'x%' ESCAPE '_'", eSQL_ESCAPECHAR, "_"},
            {"s1 LIKE 'x%' ESCAPE 'ab'", eSQL_ESCAPECHAR, "ab"},
            {"s1 LIKE 'x%' ESCAPE ''", eSQL_ESCAPECHAR, ""},
            {"a LIKE b", eSQL_CHARREQD, "for LIKE"},
            {"a LIKE 5", eSYNTAX, nullptr},
        },
        true);
    // with other wildcards, % may escape
    hdbc_->opts.wildAll = '*';
    const Parsed escaped = cond("s1 LIKE 'x%' ESCAPE '%'");
    ASSERT_EQ(sOKAY, escaped.rc) << lastText();
    EXPECT_EQ("(like/% str:x% S1)", escaped.tree);
    // The refusal follows the connection's option: now that '*' is the wildcard, it is the one
    // that may not escape.
    EXPECT_EQ(eSQL_ESCAPECHAR, cond("s1 LIKE 'x%' ESCAPE '*'").rc);
}

// An error names the line and column of the phrase that is wrong; LIKE's
// operand check names the query block's.
TEST_F(ExprSyntax, ErrorsNameTheirPhrasesPosition) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        int32_t line;
        int32_t column;
    };
    const Case cases[] = {
        {"a = 1 AND\n  nosuch = 2", eSQL_NOCOLUMN, 2, 3},
        {"a = 1 AND\n  t1.nosuch = 2", eSQL_NOCOLUMN, 2, 3},
        {"s1 LIKE 'x'\n   ESCAPE 'ab'", eSQL_ESCAPECHAR, 2, 11},
        {"a = 1 AND b = DATE\n 12", eSYNTAX, 1, 15},
        {"(a = 1,\n    1.5)", eRANGE, 2, 5},
        {"a = 1 OR\n a LIKE b", eSQL_CHARREQD, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The position belongs to the last error raised, so it must be read before the next parse
        // on this connection.
        ASSERT_EQ(c.rc, cond(c.text).rc);
        int32_t line = 0;
        int32_t column = 0;
        // The frame has reported the error and reset the handle's status;
        // the position of the last raise stays.
        (void)kivErrorFileAndPosition(hdbc_->hErr, nullptr, &line, &column);
        EXPECT_EQ(c.line, line);
        EXPECT_EQ(c.column, column);
    }
}

// x IN (subquery) is x = SOME (subquery), x NOT IN (subquery) is x <> ALL
// (subquery), and negating the one gives the other. Subqueries are parsed
// with query blocks, which come with the query compiler: the forms are
// checked here on a subquery block made by hand, selecting one integer.
TEST_F(ExprSyntax, InSubqueryIsAQuantifiedComparison) {
    struct Case {
        OP_CODE op;
        // With left-hand index 0, the code reduces to r * 2, where r is the comparison (0 for =, 1
        // for <>) plus 6 times the quantifier. Each row's negatedCode is the other row's code.
        int16_t code;        // ((0 * 21 + r) * 2 + 0)
        int16_t negatedCode; // the other form's
    };
    const Case cases[] = {
        {OP_IN, (0 + 6 * Q_SOME) * 2, (1 + 6 * Q_ALL) * 2},
        {OP_NOTIN, (1 + 6 * Q_ALL) * 2, (0 + 6 * Q_SOME) * 2},
    };
    static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
    for (const Case &c : cases) {
        SCOPED_TRACE(kivtest::opName(c.op));
        // The tree lives in the parse tag's memory, which the body frees before it returns. What
        // the checks need is therefore copied into code, negated and compared, and result must not
        // be followed after the call.
        EXPR_PTR result{};
        int16_t code = 0;
        int16_t negated = 0;
        std::string compared;
        auto body = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            PARSE_STATE *psp = s->psp;
            sqlParseReset(psp, "a");
            SELECT_DATA *blk = nullptr;
            // The parse also hands back its query block through blk, which renderExpr needs later
            // to show the left operand as A.
            EXPR_PTR left = sqlParseExpression(psp, START_EXPRESSION, ZSQL_BLK_FROM_WHERE, cols_.data(),
                                               static_cast<uint16_t>(cols_.size()), &blk);
            // Both structures come zeroed from the parse tag, so fields not set below are zero and
            // they are released together with the tag.
            auto *subq = static_cast<SELECT_DATA *>(
                psp_getMem(sizeof(SELECT_DATA), psp->parsetag, PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
            auto *rcol = static_cast<EXPR_DATA *>(
                psp_getMem(sizeof(EXPR_DATA), psp->parsetag, PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
            subq->psp = psp;
            subq->xstackmax = subq->xstackcur = ZSQL_XSTACK_INITIAL;
            KIV_VALUE one;
            kiv_valueInit(&one);
            kiv_valueSetInt32(&one, 1);
            sscExprLeaf(OP_VALUE, &one, nullptr, &rcol->expr, psp);
            // The zeroed memory would leave 0 here, which is a valid column index; this result
            // column is a constant and reads no table column.
            rcol->tcolno = -1;
            subq->rcols = rcol;
            subq->norcols = subq->maxrcols = 1;
            sscInSubquery(psp, c.op, &left, subq, &result);
            // The kind is tested first because p.leaf may be followed only for a leaf. If another
            // shape came back, compared would stay unset and the check for "A" would fail.
            if (result.type == X_LEAF && result.p.leaf->op == OP_SUBQUERY) {
                code = result.p.leaf->val.vt.i16v;
                compared = kivtest::renderExpr(result.p.leaf->expr, blk);
                // Negation works on result through its pointer, so the first code and the rendered
                // operand have to be taken before this call.
                sscExprNegate(&result, psp);
                negated = result.p.leaf->val.vt.i16v;
            }
            psp_freeTagMem(psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
            // The block stack may still point into the memory just freed, so it is cleared before
            // the statement is used again.
            psp->selstack = nullptr;
            return sOKAY;
        };
        ASSERT_EQ(sOKAY, kiv::sql::framedCall(s_, kCall, body)) << lastText();
        EXPECT_EQ(c.code, code);
        EXPECT_EQ("A", compared);
        EXPECT_EQ(c.negatedCode, negated);
    }
}

// Statements and parses of one expression share the grammar: neither start
// token can be written, and a statement text still parses as before.
TEST_F(ExprSyntax, StatementsAreUnchanged) {
    // All three calls use the same handle in this order, so the last parse also shows that neither
    // a failed nor a successful prepare disturbs a later expression parse.
    EXPECT_EQ(eSYNTAX, kiv_stmtPrepare(s_, "a + 1"));
    EXPECT_EQ(sOKAY, kiv_stmtPrepare(s_, "DROP TABLE t"));
    const Parsed again = expr("a + 1");
    ASSERT_EQ(sOKAY, again.rc);
    EXPECT_EQ("(add A i16:1)", again.tree);
}

} // namespace
