// evaluator_test.cpp - the expression evaluator over code the compiler
// wrote: three-valued logic in conditions and in result columns, BETWEEN
// (SYMMETRIC too), IN and IS, short cuts counted on the scalar dispatch,
// deferred and immediate division by zero, arrays, formatted conversion
// refusals, parameters pushed by valPush, and the operations later floors
// supply refused by name until they exist.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval_run.h"
#include "kivvalue.h"
#include "sql/compiler/expr_code.h"
#include "sql/compiler/expr_compile.h"
#include "sql/sql_expr.h"
#include "sql/sql_params.h"
#include "sql/values/scalar_fcns.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::EvalResult;
using value_cases::dbl;
using value_cases::i16;
using value_cases::i32;
using value_cases::i64;
using value_cases::nullOf;

// The column order is the binding order: a is value 0, b 1, c 2, d 3, bo 4, bn 5 and arr 6. Moving
// or inserting a column shifts the values of the tests below, several of which fill the places
// before the wanted column with untyped values.
constexpr char kDdl[] =
    "CREATE TABLE t (a INT32, b INT32, c CHAR(10), d DOUBLE, bo BOOLEAN, bn BINARY(4), arr INT32 ARRAY[3]);\n";

// Function calls the scalar dispatch made since the counter was reset.
int gCalls = 0;
// Ignores which function was called, so a test that counts calls must have only the calls it means
// to count in its statement. The fixture's TearDown takes the hook off again, which keeps the
// count out of other tests.
void countCall(int16_t) { ++gCalls; }

class Evaluator : public kivtest::EvalTest {
  protected:
    // The base SetUp has to come first, because openDatabase works on the connection handle hdbc_.
    // Every test then starts with its own statement handle s_ and the table t.
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase(kDdl);
    }
};

// Bound value of a kind of operand: 1, 0, or NULL makes "a = 1" TRUE, FALSE
// or UNKNOWN.
KIV_VALUE operandOf(int16_t truth) {
    return truth == ZSQL_TRUE ? i32(1) : truth == ZSQL_FALSE ? i32(0) : nullOf(KIV_INT32);
}

// Runs each condition over all nine pairs of operand truths, once as a WHERE clause and once
// folded into a number in a result column, against one hand-written table. The IS predicates
// follow separately because they have no third truth value.
TEST_F(Evaluator, ThreeValuedLogicInConditionsAndResultColumns) {
    // Expected results written out by hand (rows: left T, F, U; columns:
    // right T, F, U).
    constexpr int16_t T = ZSQL_TRUE, F = ZSQL_FALSE, U = ZSQL_UNKNOWN;
    // The order T, F, U is also the order of the rows and columns of expect, so li and ri index
    // both this array and the table.
    const int16_t kinds[3] = {T, F, U};
    struct Op {
        const char *text;
        int16_t expect[3][3];
    };
    // Example for NOT (a = 1 AND b = 1), row U, column F: UNKNOWN AND FALSE is FALSE, and NOT
    // makes it TRUE, hence the T in the middle of {U, T, U}. The last two conditions reduce to
    // simpler ones: the first of them gives the table of a OR b, the second just follows the left
    // operand.
    const Op ops[] = {
        {"a = 1 AND b = 1", {{T, F, U}, {F, F, F}, {U, F, U}}},
        {"a = 1 OR b = 1", {{T, T, T}, {T, F, U}, {T, U, U}}},
        {"NOT (a = 1 AND b = 1)", {{F, T, U}, {T, T, T}, {U, T, U}}},
        {"NOT (a = 1 OR b = 1)", {{F, F, F}, {F, T, U}, {F, U, U}}},
        {"(a = 1 AND b = 1) OR (a = 1 OR b = 1)", {{T, T, T}, {T, F, U}, {T, U, U}}},
        {"a = 1 AND (b = 1 OR a = 1)", {{T, T, T}, {F, F, F}, {U, U, U}}},
    };
    for (const Op &op : ops) {
        for (int li = 0; li < 3; li++) {
            for (int ri = 0; ri < 3; ri++) {
                SCOPED_TRACE(std::string(op.text) + " with a " + std::to_string(kinds[li]) + ", b " +
                             std::to_string(kinds[ri]));
                const std::vector<KIV_VALUE> values = {operandOf(kinds[li]), operandOf(kinds[ri])};
                const EvalResult w = evalWhere(op.text, values);
                ASSERT_EQ(sOKAY, w.rc) << w.info;
                EXPECT_EQ(op.expect[li][ri], w.truth()) << "WHERE";
                // The same condition in a result column (a condition is
                // no select item: IF maps its three values to numbers).
                const std::string c3 = std::string("(") + op.text + ")";
                // TRUE gives 1. For FALSE the outer IF goes on to the inner one, where NOT makes
                // it TRUE and gives 0. UNKNOWN stays UNKNOWN under NOT, so both IFs take their
                // second value and give -1. These numbers are compared with the same ZSQL_
                // constants as the WHERE result.
                const EvalResult c = evalSelect("IF(" + c3 + ", 1, IF(NOT " + c3 + ", 0, -1))", values);
                ASSERT_EQ(sOKAY, c.rc) << c.info;
                // 9 is none of the three expected numbers, so a result that was never written
                // can't pass for a truth value.
                int64_t got = 9;
                ASSERT_EQ(sOKAY, kiv_valueGetInt64(&c.value, &got));
                EXPECT_EQ(op.expect[li][ri], got) << "result column";
            }
        }
    }
    // IS [NOT] NULL over a typed value and over NULL: OKAY SMALLINT truths.
    struct Is {
        const char *text;
        KIV_VALUE a;
        int16_t expect;
    };
    // IS never answers UNKNOWN, so a NULL operand still gives a plain TRUE or FALSE. In the last
    // case the NULL comes from the addition and not straight from the column.
    const Is cases[] = {
        {"a IS NULL", nullOf(KIV_INT32), T}, {"a IS NOT NULL", nullOf(KIV_INT32), F}, {"a IS NULL", i32(3), F},
        {"a IS NOT NULL", i32(3), T},        {"a + 1 IS NULL", nullOf(KIV_INT32), T},
    };
    for (const Is &c : cases) {
        SCOPED_TRACE(c.text);
        const EvalResult r = evalWhere(c.text, {c.a});
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.expect, r.truth());
        EXPECT_EQ(vsOKAY, r.value.status);
        EXPECT_EQ(KIV_INT16, r.value.type);
    }
}

TEST_F(Evaluator, PredicatesWithNulls) {
    constexpr int16_t T = ZSQL_TRUE, F = ZSQL_FALSE, U = ZSQL_UNKNOWN;
    const KIV_VALUE null32 = nullOf(KIV_INT32);
    struct Case {
        const char *cond;
        std::vector<KIV_VALUE> ab;
        int16_t expect;
    };
    // SYMMETRIC behaves as two ranges joined by OR. For 3 BETWEEN SYMMETRIC 5 AND NULL, the range
    // 5 to NULL is FALSE because 3 < 5, the range NULL to 5 is UNKNOWN, and FALSE OR UNKNOWN is
    // UNKNOWN; the plain form has only the first range and answers FALSE. IN works as a chain of
    // equals: 3 IN (2, NULL) is FALSE OR UNKNOWN, which NOT leaves UNKNOWN, while a match such as
    // 2 IN (NULL, 2) wins over the NULL.
    const Case cases[] = {
        // x BETWEEN 5 AND NULL: below the low bound FALSE, else UNKNOWN.
        {"a BETWEEN 5 AND b", {i32(3), null32}, F},
        {"a BETWEEN 5 AND b", {i32(7), null32}, U},
        {"a NOT BETWEEN 5 AND b", {i32(3), null32}, T},
        {"a NOT BETWEEN 5 AND b", {i32(7), null32}, U},
        {"a BETWEEN 5 AND b", {i32(7), i32(9)}, T},
        {"a BETWEEN 10 AND b", {i32(7), i32(1)}, F},
        {"a BETWEEN b AND 9", {null32, i32(1)}, U},
        // SYMMETRIC: the bounds in either order; a NULL bound is UNKNOWN.
        {"a BETWEEN SYMMETRIC 10 AND b", {i32(7), i32(1)}, T},
        {"a BETWEEN SYMMETRIC b AND 10", {i32(7), i32(1)}, T},
        {"a BETWEEN SYMMETRIC 10 AND b", {i32(11), i32(1)}, F},
        {"a NOT BETWEEN SYMMETRIC 10 AND b", {i32(7), i32(1)}, F},
        {"a NOT BETWEEN SYMMETRIC 10 AND b", {i32(0), i32(1)}, T},
        {"a BETWEEN SYMMETRIC 5 AND b", {i32(3), null32}, U},
        {"a BETWEEN SYMMETRIC 5 AND b", {i32(7), null32}, U},
        {"a NOT BETWEEN SYMMETRIC b AND 5", {i32(3), null32}, U},
        {"a BETWEEN ASYMMETRIC 10 AND b", {i32(7), i32(1)}, F},
        // IN and NOT IN with NULL items and a NULL tested value.
        {"a IN (2, b)", {i32(3), null32}, U},
        {"a IN (b, 2)", {i32(3), null32}, U},
        {"a NOT IN (2, b)", {i32(3), null32}, U},
        {"a IN (1, 2)", {i32(3), null32}, F},
        {"a NOT IN (1, 2)", {i32(3), null32}, T},
        {"a IN (b, 2)", {i32(2), null32}, T},
        {"a IN (1, b)", {null32, i32(1)}, U},
        {"a NOT IN (1, b)", {null32, i32(1)}, U},
        {"a IN (1, 5, b)", {i32(5), i32(9)}, T},
        {"a NOT IN (1, 5, b)", {i32(5), i32(9)}, F},
    };
    // LIKE over a column: NULL text is UNKNOWN either way.
    value_cases::Store store;
    // Fills the places of a and b, so that the text is the third value and reaches column c.
    const KIV_VALUE u = value_cases::untyped();
    const Case likes[] = {
        {"c LIKE 'a%'", {u, u, store.text("abc")}, T},     {"c LIKE 'b%'", {u, u, store.text("abc")}, F},
        {"c NOT LIKE 'b%'", {u, u, store.text("abc")}, T}, {"c LIKE 'a%'", {u, u, nullOf(KIV_CHAR)}, U},
        {"c NOT LIKE 'a%'", {u, u, nullOf(KIV_CHAR)}, U},
    };
    for (const Case &c : likes) {
        SCOPED_TRACE(c.cond);
        const EvalResult r = evalWhere(c.cond, c.ab);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.expect, r.truth());
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cond);
        const EvalResult r = evalWhere(c.cond, c.ab);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.expect, r.truth());
    }
    // Without a WHERE clause the phase answers TRUE (the stack's base).
    const EvalResult none = evalText("SELECT a FROM t", {i32(1)}, EVAL_WHERE);
    ASSERT_EQ(sOKAY, none.rc) << none.info;
    EXPECT_EQ(T, none.truth());
    EXPECT_EQ(KIV_INT16, none.value.type);
}

// A result column named in WHERE is computed there (OP_FETCH) from the
// stack's base: what the condition holds on the stack must survive it.
TEST_F(Evaluator, ResultColumnInWhereKeepsTheStack) {
    struct Case {
        const char *text;
        int16_t expect;
    };
    // With a = 2 and b = 4, s is 6. In the first case FALSE from a < 0 is waiting on the stack
    // while s is computed, and FALSE OR 6 > 100 is FALSE. In the third TRUE is waiting, and TRUE
    // AND 12 > 100 is FALSE.
    const Case cases[] = {
        {"SELECT a + b AS s FROM t WHERE a < 0 OR s > 100", ZSQL_FALSE},
        {"SELECT a + b AS s FROM t WHERE a < 0 OR s = 6", ZSQL_TRUE},
        {"SELECT a + b AS s FROM t WHERE a > 0 AND s * 2 > 100", ZSQL_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const EvalResult r = evalText(c.text, {i32(2), i32(4)}, EVAL_WHERE);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.expect, r.truth());
    }
}

TEST_F(Evaluator, BetweenSymmetricHasItsOwnOpcodes) {
    // One statement holds all three forms, so a single listing can be searched for each of them.
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM t WHERE a BETWEEN SYMMETRIC 1 AND b OR a NOT BETWEEN SYMMETRIC b AND 3 "
                             "OR a BETWEEN 4 AND b"));
    const auto *q = packet();
    const uint8_t *code = q->data + q->pcodepos;
    char *text = nullptr;
    kivtest::Tag tag;
    // The condition's code is found by its offset and length inside the packet's data area. The
    // listing text is allocated on tag, which must therefore live until the text has been copied.
    ASSERT_EQ(sOKAY, sscCodeListing(code, q->pcodelen, 0, tag, &text));
    const std::string listing = text;
    EXPECT_NE(std::string::npos, listing.find("between symmetric")) << listing;
    EXPECT_NE(std::string::npos, listing.find("not between symmetric")) << listing;
    // The newline right behind the word keeps the symmetric names from matching here, since they
    // go on after "between".
    EXPECT_NE(std::string::npos, listing.find(" between\n")) << listing;
}

TEST_F(Evaluator, ShortCutsSkipTheRightSideExceptInHaving) {
    // mod serves as the probe: it goes through the scalar dispatch, so the count tells whether the
    // side of the condition holding it was evaluated.
    eeeSetScalarHook(countCall);
    struct Case {
        const char *text;
        EVAL_TYPE phase;
        int32_t a;
        int16_t truth;
        int calls;
    };
    // b is bound to 4 in every case, so mod(b, 3) is 1. With a = 1, a = 2 is FALSE and settles the
    // AND without a call; with a = 2 the right side decides and is called once. In HAVING with a =
    // 1 the AND is already FALSE, yet mod(a, 3) is still called, while a TRUE left side of OR
    // skips the right side there too.
    const Case cases[] = {
        {"SELECT a FROM t WHERE a = 2 AND mod(b, 3) = 1", EVAL_WHERE, 1, ZSQL_FALSE, 0},
        {"SELECT a FROM t WHERE a = 2 AND mod(b, 3) = 1", EVAL_WHERE, 2, ZSQL_TRUE, 1},
        {"SELECT a FROM t WHERE a = 1 OR mod(b, 3) = 1", EVAL_WHERE, 1, ZSQL_TRUE, 0},
        {"SELECT a FROM t WHERE a = 2 OR mod(b, 3) = 1", EVAL_WHERE, 1, ZSQL_TRUE, 1},
        // UNKNOWN AND x still needs x.
        {"SELECT a FROM t WHERE a + b IS NULL AND mod(b, 3) = 2", EVAL_WHERE, 1, ZSQL_FALSE, 0},
        // In HAVING a FALSE left side of AND does not skip the right.
        {"SELECT a FROM t GROUP BY a HAVING a = 2 AND mod(a, 3) = 1", EVAL_HAVING, 1, ZSQL_FALSE, 1},
        {"SELECT a FROM t GROUP BY a HAVING a = 1 OR mod(a, 3) = 1", EVAL_HAVING, 1, ZSQL_TRUE, 0},
        // The same skip in a result column.
        {"SELECT IF(a = 2 AND mod(b, 3) = 1, 1, 0) FROM t", EVAL_COLUMNS, 1, ZSQL_FALSE, 0},
        {"SELECT IF(a = 2 AND mod(b, 3) = 1, 1, 0) FROM t", EVAL_COLUMNS, 2, ZSQL_TRUE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Reset before the statement is prepared, so the count covers preparing, building the
        // state and the single run.
        gCalls = 0;
        const EvalResult r = evalText(c.text, {i32(c.a), i32(4)}, c.phase);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        int64_t truth = 9;
        // Reads both kinds of result alike: the truth left by a condition phase and the number an
        // IF stored in the result column.
        ASSERT_EQ(sOKAY, kiv_valueGetInt64(&r.value, &truth));
        EXPECT_EQ(c.truth, truth);
        EXPECT_EQ(c.calls, gCalls);
    }
}

TEST_F(Evaluator, IfTakesItsFirstValueOnlyForTrue) {
    struct Case {
        const char *expr;
        KIV_VALUE a;
        int32_t expect;
    };
    // With b = 4 and a = 5 both conditions hold, the inner IF gives 1 and the sum is 11; with a =
    // 2 the inner IF gives 2 and the sum is 12; with b = 5 in the test the outer IF gives 3 and
    // the sum is 13. The + 10 shows that each branch leaves exactly one value and goes on behind
    // the IF. A NULL a makes a > 1 UNKNOWN, which takes the second value, 7.
    const Case cases[] = {
        {"IF(a > 1, b, 7)", i32(5), 4},
        {"IF(a > 1, b, 7)", i32(0), 7},
        {"IF(a > 1, b, 7)", nullOf(KIV_INT32), 7},
        {"IF(a > 1 AND b = 4, IF(a > 3, 1, 2), 3) + 10", i32(5), 11},
        {"IF(a > 1 AND b = 4, IF(a > 3, 1, 2), 3) + 10", i32(2), 12},
        {"IF(a > 1 AND b = 5, IF(a > 3, 1, 2), 3) + 10", i32(5), 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        const EvalResult r = evalSelect(c.expr, {c.a, i32(4)});
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        int64_t got = 0;
        ASSERT_EQ(sOKAY, kiv_valueGetInt64(&r.value, &got));
        EXPECT_EQ(c.expect, got);
        // As a condition too.
        const EvalResult w = evalWhere(std::string(c.expr) + " = " + std::to_string(c.expect), {c.a, i32(4)});
        ASSERT_EQ(sOKAY, w.rc) << w.info;
        EXPECT_EQ(ZSQL_TRUE, w.truth());
    }
}

// A zero divisor in mod leaves a marked value instead of raising. The mark has to survive further
// arithmetic, a nested mod, IN and BETWEEN, and raises only when the value is stored as a result.
// The slash has no such delay, so the same operands raise even inside a condition.
TEST_F(Evaluator, DivisionByZeroDeferredForModImmediateForSlash) {
    const std::vector<KIV_VALUE> fiveZero = {i32(5), i32(0)};
    // mod(5, 0) in a condition raises nothing: it compares as UNKNOWN.
    for (const char *cond : {"mod(a, b) = 1", "mod(a, b) <> 1", "mod(a, b) + 1 > 0", "mod(mod(a, b), 2) = 0",
                             "mod(a, b) IN (1, 2)", "mod(a, b) BETWEEN 0 AND 9"}) {
        SCOPED_TRACE(cond);
        const EvalResult r = evalWhere(cond, fiveZero);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(ZSQL_UNKNOWN, r.truth());
    }
    // Stored into a result column it raises.
    for (const char *expr : {"mod(a, b)", "mod(a, b) * 2", "ifnull(mod(a, b), 1)"}) {
        SCOPED_TRACE(expr);
        // The ifnull case shows that the deferred error does not count as NULL: it is not replaced
        // by 1 but raises like the others.
        const EvalResult r = evalSelect(expr, fiveZero);
        EXPECT_EQ(eDIVBY0, r.rc);
    }
    // "/" raises wherever it is evaluated.
    EXPECT_EQ(eDIVBY0, evalWhere("a / b = 1", fiveZero).rc);
    EXPECT_EQ(eDIVBY0, evalSelect("a / b", fiveZero).rc);
    // A DOUBLE dividend over an integer zero raises as well and gives no infinity. The untyped
    // value stands in the place of c, so that 2.5 reaches d.
    EXPECT_EQ(eDIVBY0, evalSelect("d / b", {i32(5), i32(0), value_cases::untyped(), dbl(2.5)}).rc);
    // The remainder itself.
    struct Mod {
        KIV_VALUE a, b;
        int64_t expect;
    };
    // The remainder takes the sign of the dividend: -7 is 3 * -2 - 1, and 7 is -3 * -2 + 1.
    // INT32_MIN with -1 needs its own care because the quotient 2147483648 does not fit an INT32,
    // which makes the plain C++ operator undefined; the answer must be 0.
    const Mod mods[] = {{i32(7), i32(3), 1}, {i32(-7), i32(3), -1}, {i32(7), i32(-3), 1}, {i32(INT32_MIN), i32(-1), 0}};
    for (const Mod &m : mods) {
        const EvalResult r = evalSelect("mod(a, b)", {m.a, m.b});
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(KIV_INT32, r.value.type);
        EXPECT_EQ(m.expect, r.value.vt.i32v);
    }
    // 7.5 is 3 * 2 + 1.5, so the fraction is kept and the result is a DOUBLE although the divisor
    // is an integer.
    const EvalResult real = evalSelect("mod(d, a)", {i32(2), i32(0), value_cases::untyped(), dbl(7.5)});
    ASSERT_EQ(sOKAY, real.rc) << real.info;
    EXPECT_EQ(KIV_DOUBLE, real.value.type);
    EXPECT_DOUBLE_EQ(1.5, real.value.vt.dv);
    const EvalResult realZero = evalSelect("mod(d, 0.0)", {i32(2), i32(0), value_cases::untyped(), dbl(7.5)});
    EXPECT_EQ(eDIVBY0, realZero.rc);
}

TEST_F(Evaluator, ScalarFunctionsAndTheNullRule) {
    struct Case {
        const char *expr;
        std::vector<KIV_VALUE> ab;
        VAL_STATUS status;
        KIV_TYPE type;
        int32_t i32; // for an INT32 result
        const char *text;
    };
    const KIV_VALUE null32 = nullOf(KIV_INT32);
    // A NULL argument makes the result NULL, but still typed. ifnull and typeof are the
    // exceptions: they get to see the NULL and give an ordinary value for it.
    const Case cases[] = {
        {"mod(a, b)", {null32, i32(3)}, vsNULL, KIV_INT32, 0, nullptr},
        {"mod(a, b)", {i32(7), null32}, vsNULL, KIV_INT32, 0, nullptr},
        {"ifnull(a, b)", {null32, i32(5)}, vsOKAY, KIV_INT32, 5, nullptr},
        {"ifnull(a, b)", {i32(3), i32(5)}, vsOKAY, KIV_INT32, 3, nullptr},
        {"typeof(a)", {null32, i32(5)}, vsOKAY, KIV_CHAR, 0, "NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        const EvalResult r = evalSelect(c.expr, c.ab);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.status, r.value.status);
        EXPECT_EQ(c.type, r.value.type);
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, r.value.vt.cv);
        } else if (c.status == vsOKAY) {
            EXPECT_EQ(c.i32, r.value.vt.i32v);
        }
    }
    const EvalResult t = evalSelect("typeof(a)", {i32(1)});
    ASSERT_EQ(sOKAY, t.rc) << t.info;
    // The name of the type is left open here; it only has to be a non-empty text other than the
    // one for NULL.
    EXPECT_STRNE("NULL", t.value.vt.cv);
    EXPECT_GT(std::strlen(t.value.vt.cv), 0u);
    // A function with one argument over a value and over a NULL.
    const EvalResult a = evalSelect("abs(a)", {i32(-3)});
    ASSERT_EQ(sOKAY, a.rc) << a.info;
    EXPECT_EQ(KIV_INT32, a.value.type);
    EXPECT_EQ(3, a.value.vt.i32v);
    const EvalResult n = evalSelect("abs(a)", {null32});
    ASSERT_EQ(sOKAY, n.rc) << n.info;
    EXPECT_EQ(vsNULL, n.value.status);
    EXPECT_EQ(KIV_INT32, n.value.type);
}

TEST_F(Evaluator, ScalarTableMatchesTheCompilersFunctions) {
    // The compiler and the evaluator each keep their own function table, looked up by the same
    // code. A difference in name or argument count would compile a call for one function and run
    // it as another, so a new function has to enter both. One with a code beyond FN_CARDINALITY
    // also needs this upper bound moved.
    for (int32_t code = FN_ABS; code <= FN_CARDINALITY; code++) {
        const SCALAR_DEFN *d = scalarFcn(code);
        const SQL_FCN_DEFN *c = sscFcnFind(static_cast<FCN_CODE>(code));
        ASSERT_NE(nullptr, d);
        ASSERT_NE(nullptr, c);
        EXPECT_STREQ(c->name, d->name) << code;
        EXPECT_EQ(c->noargs, d->noargs) << c->name;
    }
    EXPECT_EQ(nullptr, scalarFcn(0));
    EXPECT_EQ(nullptr, scalarFcn(FN_CARDINALITY + 1));
}

TEST_F(Evaluator, UnaryMinusKeepsOperandsAndValues) {
    // The negated value 2147483648 is one more than an INT32 can hold, so the result must change
    // its type to INT64 and not wrap around.
    const EvalResult big = evalSelect("-a", {i32(INT32_MIN)});
    ASSERT_EQ(sOKAY, big.rc) << big.info;
    EXPECT_EQ(KIV_INT64, big.value.type);
    EXPECT_EQ(2147483648LL, big.value.vt.i64v);
    // A decimal is negated into a copy: the bound value keeps its digits.
    value_cases::Store store;
    const KIV_VALUE dec = store.dec("12.5");
    const EvalResult neg = evalSelect("-a", {dec});
    ASSERT_EQ(sOKAY, neg.rc) << neg.info;
    EXPECT_EQ(KIV_BCD, neg.value.type);
    // A decimal value holds only a pointer to its digits. Changing the sign through a shared
    // pointer would also change the caller's bound value, and a second use of the column would
    // then see the wrong sign. The decimal is bound to an INT32 column, so the result follows the
    // bound value's type, not the declared one.
    EXPECT_NE(dec.vt.bcd, neg.value.vt.bcd);
    EXPECT_EQ(1, kiv_bcdSign(dec.vt.bcd));
    EXPECT_EQ(-1, kiv_bcdSign(neg.value.vt.bcd));
}

TEST_F(Evaluator, ArraysBuildWidenAndCheckSubscripts) {
    const EvalResult wide = evalSelect("ARRAY[CONVERT(a, SMALLINT), CONVERT(b, SQL_BIGINT)]", {i32(7), i32(5000000)});
    ASSERT_EQ(sOKAY, wide.rc) << wide.info;
    EXPECT_EQ(KIV_INT64, wide.value.type);
    ASSERT_EQ(2u, wide.value.elts);
    int64_t elems[2];
    // The elements lie one behind the other at their full width, so reading two int64_t is right
    // only for an INT64 array with two elements.
    std::memcpy(elems, wide.value.vt.pv, sizeof elems);
    EXPECT_EQ(7, elems[0]);
    EXPECT_EQ(5000000, elems[1]);

    // The same with the array typed by its first element: the evaluator
    // widens it when the wider element comes.
    ASSERT_EQ(sOKAY, prepare("SELECT ARRAY[CONVERT(a, SMALLINT), CONVERT(b, SQL_BIGINT)] FROM t"));
    ASSERT_NE(nullptr, exec());
    // The type has to be changed after exec() has built the state and before run() uses it.
    // evalSelect can't be used here, as it would prepare again and build a new state. The first
    // element is negative so that a widening that loses the sign would show.
    sxp_->arrays[0].type = KIV_INT16;
    bind({i32(-7), i32(5000000)});
    const EvalResult widened = run(EVAL_COLUMNS);
    ASSERT_EQ(sOKAY, widened.rc) << widened.info;
    EXPECT_EQ(KIV_INT64, widened.value.type);
    ASSERT_EQ(2u, widened.value.elts);
    std::memcpy(elems, widened.value.vt.pv, sizeof elems);
    EXPECT_EQ(-7, elems[0]);
    EXPECT_EQ(5000000, elems[1]);

    value_cases::Store store;
    const KIV_VALUE arr = store.array<int32_t>(KIV_INT32, {10, 20, 30});
    const KIV_VALUE u = value_cases::untyped();
    struct Case {
        KIV_VALUE sub;
        KIV_RETCODE rc;
        int64_t value;
    };
    // Subscripts count from 1, so for three elements 1 and 3 are the ends and 0 and 4 lie just
    // outside. The subscript may be a SMALLINT or a BIGINT, and a value beyond the INT32 range is
    // refused like any other bad one.
    const Case cases[] = {{i32(1), sOKAY, 10},
                          {i32(3), sOKAY, 30},
                          {i16(2), sOKAY, 20},
                          {i32(0), eSQL_BADSUBSCRIPT, 0},
                          {i32(4), eSQL_BADSUBSCRIPT, 0},
                          {i32(-1), eSQL_BADSUBSCRIPT, 0},
                          {i64(int64_t{1} << 33), eSQL_BADSUBSCRIPT, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub.vt.i64v);
        // arr is the seventh column, so five untyped values stand between the subscript in a and
        // the array.
        const EvalResult r = evalSelect("arr[a]", {c.sub, u, u, u, u, u, arr});
        ASSERT_EQ(c.rc, r.rc) << r.info;
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(KIV_INT32, r.value.type);
        // An element count of 0 marks a single value, so the element taken out must not keep the
        // count of its array.
        EXPECT_EQ(0u, r.value.elts);
        EXPECT_EQ(c.value, r.value.vt.i32v);
    }
    // A NULL array, or a NULL subscript, gives a NULL element.
    for (const std::vector<KIV_VALUE> &row : {std::vector<KIV_VALUE>{i32(1), u, u, u, u, u, nullOf(KIV_INT32)},
                                              std::vector<KIV_VALUE>{nullOf(KIV_INT32), u, u, u, u, u, arr}}) {
        const EvalResult r = evalSelect("arr[a] + 1", row);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(vsNULL, r.value.status);
    }
    EXPECT_EQ(eSQL_INVARRAYOP, evalSelect("-ARRAY[1, a]", {i32(1)}).rc);
    // Has to be read before the next evaluation, because each framed call clears lastInfo_ first.
    EXPECT_EQ("only || allowed with arrays", lastInfo_);
    // An array takes no NULL element: the second item is refused when its value turns out to be
    // NULL.
    EXPECT_EQ(eTYPEMISMATCH, evalSelect("ARRAY[1, a]", {nullOf(KIV_INT32)}).rc);
}

// eeeEvalExpr over code written by hand onto the execution state of a
// prepared statement (OP_READ 0, OP_VALUE i16 1, OP_ARRAYREF, OP_END): the
// code position moves behind OP_END and the top comes back.
TEST_F(Evaluator, EvalExprRunsCodeOfItsCaller) {
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM t"));
    ASSERT_NE(nullptr, exec());
    KIV_VALUE nullArray = nullOf(KIV_INT32);
    // The two bytes behind OP_READ are the index of the column reference. Both are 0, so the code
    // reads tcols[0] whatever the byte order.
    std::vector<uint8_t> code = {OP_READ, 0, 0, OP_VALUE};
    KIV_VALUE one = i16(1);
    uint8_t rec[32];
    size_t n = 0;
    ASSERT_EQ(sOKAY, sscValueRecordWrite(&one, rec, sizeof rec, &n));
    code.insert(code.end(), rec, rec + n);
    code.push_back(OP_ARRAYREF);
    code.push_back(OP_END);
    // Set directly and not through bind(), since the code has only this one reference. The value
    // must live until the evaluation is over.
    sxp_->tcols[0].pVal = &nullArray;
    KIV_VALUE top{};
    const KIV_RETCODE rc = framed([&](KIV_STMT) {
        const uint8_t *xb = code.data();
        // The stack pointer starts on the base slot and a push moves it up first. OP_READ fills
        // slot 1, OP_VALUE slot 2, and OP_ARRAYREF folds the two into slot 1, which is why the
        // pointer is expected at xstack + 1.
        KIV_VALUE *sp = sxp_->xstack;
        eeeEvalExpr(&xb, &sp, EVAL_WHERE, sxp_);
        EXPECT_EQ(code.data() + code.size(), xb);
        EXPECT_EQ(sxp_->xstack + 1, sp);
        top = *sp;
        return sOKAY;
    });
    ASSERT_EQ(sOKAY, rc) << lastInfo_;
    EXPECT_EQ(vsNULL, top.status);
    // The NULL element keeps the element type of the array.
    EXPECT_EQ(KIV_INT32, top.type);
}

TEST_F(Evaluator, FormattedConversionRefusals) {
    struct Case {
        const char *expr;
        KIV_RETCODE rc;
        const char *info;
    };
    // Each case breaks one condition: the width, the format argument, or the type of the value
    // being formatted. In the last one all of these are right but the format text is refused, and
    // the info then carries that text itself.
    const Case cases[] = {
        {"CONVERT(a, CHAR, 'x', '999')", eTYPEMISMATCH, "display width must be smallint"},
        {"CONVERT(a, CHAR, 10, 5)", eTYPEMISMATCH, "format specifier must be string"},
        {"CONVERT(c, CHAR, 10, '999')", eTYPEMISMATCH, "can't format char values"},
        {"CONVERT(bn, CHAR, 10, '999')", eTYPEMISMATCH, "can't format binary values"},
        {"CONVERT(bo, CHAR, 10, '999')", eTYPEMISMATCH, "unsupported type"},
        {"CONVERT(a, CHAR, 10, '999')", eSQL_BADFORMAT, "999"},
    };
    value_cases::Store store;
    // Given in the table's column order, so that c, bo and bn each supply a value of the type
    // their case refuses.
    const std::vector<KIV_VALUE> row = {
        i32(5), i32(1), store.text("abc"), dbl(1.0), value_cases::boolean(true), store.text("ab", KIV_BINARY)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        const EvalResult r = evalSelect(c.expr, row);
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.info, r.info);
    }
}

TEST_F(Evaluator, ValPushResolvesParameters) {
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM t WHERE a = ?"));
    ASSERT_NE(nullptr, exec());
    ASSERT_GE(s_->nopars, 1);
    // The bindings are an array indexed by parameter number. The test writes into it directly, and
    // ref names entry 0, the only question mark of the statement.
    auto *par = static_cast<PAR_BINDING *>(s_->params);
    KIV_VALUE ref{};
    kiv_valueSetParamRef(&ref, 0);
    struct Case {
        size_t len;
        KIV_VALUE val;
        VAL_STATUS status;
        KIV_TYPE type;
    };
    const Case cases[] = {
        {static_cast<size_t>(-1), i32(9), vsNULL, KIV_NOVAL},    // a null value
        {static_cast<size_t>(-2), i32(9), vsOKAY, KIV_PARAMREF}, // data at execution: the reference
        {0, i32(9), vsOKAY, KIV_INT32},                          // the value itself
    };
    for (const Case &c : cases) {
        par[0].val = c.val;
        // The length works as the indicator and is set after the copy, which would otherwise
        // overwrite it. The value stays 9 in all cases, so only the length decides what is pushed.
        par[0].val.len = c.len;
        KIV_VALUE got{};
        ASSERT_EQ(sOKAY, framed([&](KIV_STMT s) {
                      // KIV_KIVVALUE says that the pointer leads to a whole KIV_VALUE, which may
                      // then be a parameter reference to resolve. Other types, as in the last step
                      // of this test, point at the raw data.
                      KIV_VALUE *sp = valPush(sxp_->xstack, KIV_KIVVALUE, &ref, 0, s);
                      EXPECT_EQ(sxp_->xstack + 1, sp);
                      got = *sp;
                      return sOKAY;
                  }))
            << lastInfo_;
        EXPECT_EQ(c.status, got.status);
        EXPECT_EQ(c.type, got.type);
        if (c.type == KIV_INT32) {
            EXPECT_EQ(9, got.vt.i32v);
        }
        if (c.type == KIV_PARAMREF) {
            EXPECT_EQ(0, got.vt.i16v);
        }
    }
    // Through the code: the condition reads the bound parameter.
    par[0].val = i32(4);
    bind({i32(4)});
    EXPECT_EQ(ZSQL_TRUE, run(EVAL_WHERE).truth());
    par[0].val = i32(4);
    par[0].val.len = static_cast<size_t>(-1);
    // The same state runs again with only the indicator changed: the parameter now reads as NULL,
    // and 4 = NULL is UNKNOWN.
    EXPECT_EQ(ZSQL_UNKNOWN, run(EVAL_WHERE).truth());
    // A raw value of another type is assigned.
    KIV_VALUE raw{};
    const int32_t seven = 7;
    ASSERT_EQ(sOKAY, framed([&](KIV_STMT s) {
                  raw = *valPush(sxp_->xstack, KIV_INT32, &seven, 0, s);
                  return sOKAY;
              }));
    EXPECT_EQ(KIV_INT32, raw.type);
    EXPECT_EQ(7, raw.vt.i32v);
}

TEST_F(Evaluator, OperationsOfLaterFloorsAreRefusedByName) {
    // The aggregates reach their executors through the executor's table;
    // a state built for the evaluator alone has no running values for
    // them, so it refuses even a built-in one.
    const EvalResult agg = evalText("SELECT SUM(a) FROM t", {i32(1)}, EVAL_AGGRESULTS);
    EXPECT_EQ(eNOTIMPLEMENTED, agg.rc);
    // The same code is raised for different operations, so the info text is what tells which one
    // was refused.
    EXPECT_EQ("aggregate", agg.info);
    const EvalResult sub = evalWhere("a IN (SELECT b FROM t)", {i32(1), i32(2)});
    EXPECT_EQ(eNOTIMPLEMENTED, sub.rc);
    EXPECT_EQ("subquery", sub.info);
}

} // namespace

namespace {

// Building the state and evaluating under failing allocations: the nth
// allocation fails, n = 1, 2, ... until none does. Each failure answers
// eNOMEMORY through the frame and leaves no tag behind; the run that gets
// through computes the values.
TEST_F(Evaluator, FailingAllocationsAnswerNoMemory) {
    // Each column needs memory for its result: the joined array, the joined text and the negated
    // copy of the decimal. This gives the loop below several different places to fail in.
    ASSERT_EQ(sOKAY, prepare("SELECT ARRAY[a, b] || ARRAY[b], c || 'x', -d FROM t"));
    value_cases::Store store;
    const std::vector<KIV_VALUE> row = {i32(1), i32(2), store.text("ab"), store.dec("2.5")};
    size_t failures = 0;
    bool through = false;
    // The limit only keeps a run that never gets through from looping without end; reaching it
    // leaves through FALSE and fails the test.
    for (uint64_t n = 1; n < 200 && !through; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        // Both tags are emptied before the fault is armed, so that every round starts from the
        // same point and a growing n reaches one allocation further each time.
        psp_freeTagMem(s_->rowtag, KIV_FALSE, __FILE__, __LINE__);
        psp_freeTagMem(s_->exectag, KIV_FALSE, __FILE__, __LINE__);
        KIV_VALUE cols[3]{};
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = framed([&](KIV_STMT s) {
            // Built here and not by exec(), which expects success and would report each wanted
            // failure as an error. A raise leaves the body at the call that raised, so sxp is used
            // without a check.
            STMT_EXEC *sxp = initStmtExecPacket(s, s->stype, s->stmtpkt);
            for (uint16_t i = 0; i < packet()->notcols; i++) {
                TCOL_REF &t = sxp->tcols[i];
                // The row covers a to d only. A statement that also names a later column needs a
                // longer row, since colNdx is used without a bounds check.
                t.pVal = const_cast<KIV_VALUE *>(&row[t.colNdx]);
            }
            (void)eeeEvaluate(EVAL_COLUMNS, sxp);
            // Only the value heads are copied; the array, the text and the digits stay in the
            // statement's memory. They have to be checked in this round, before the next one
            // empties the tags.
            for (int i = 0; i < 3; i++) cols[i] = sxp->row[i];
            return sOKAY;
        });
        // The flag is read before the reset, and the reset comes before the checks, so that
        // nothing after the evaluation runs with a fault still armed.
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(tags, psp_liveTagCount());
        // Success alone is not enough: if an allocation failed and the call still answered sOKAY,
        // the round counts neither as through nor as a failure, and the loop goes on. With a = 1
        // and b = 2 the array must be 1, 2, 2.
        if (rc == sOKAY && !hit) {
            ASSERT_EQ(3u, cols[0].elts);
            int32_t e[3];
            std::memcpy(e, cols[0].vt.pv, sizeof e);
            EXPECT_EQ(1, e[0]);
            EXPECT_EQ(2, e[1]);
            EXPECT_EQ(2, e[2]);
            EXPECT_STREQ("abx", cols[1].vt.cv);
            EXPECT_EQ(-1, kiv_bcdSign(cols[2].vt.bcd));
            through = true;
        }
        if (rc != sOKAY) {
            ++failures;
            ASSERT_EQ(eNOMEMORY, rc);
        }
    }
    EXPECT_TRUE(through);
    // Without a minimum the test would also pass if the injected failures hardly ever reached the
    // code under test.
    EXPECT_GT(failures, 3u);
}

} // namespace
