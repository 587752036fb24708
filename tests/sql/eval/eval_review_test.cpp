// eval_review_test.cpp - the evaluator against the code shapes the
// compiler writes: an IF whose second value is long enough that its jump
// distance could read like the end of an AND, a built-in function's
// division by zero carried through typeof, subscripts and array
// constructors, constructs nested deeper than the smallest stack, a folded
// sign change against the evaluated one, and arrays of decimals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval_run.h"
#include "base/types/typeinfo.h"
#include "kivbcd.h"
#include "kivvalue.h"
#include "sql/compiler/expr_code.h"
#include "sql/sql_expr.h"

namespace {

using kivtest::EvalResult;
using value_cases::i32;
using value_cases::nullOf;

constexpr char kReviewDdl[] = "CREATE TABLE t (a INT32, b INT32, bo BOOLEAN, arr INT32 ARRAY[3]);\n";

class EvalReview : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase(kReviewDdl);
    }
};

// IF(c, 'x', long) takes its second value for every c but TRUE, however
// long that value's code is: the IF's skip must not be read as an AND's
// (whose skip is taken only for FALSE, and never in HAVING).
TEST_F(EvalReview, IfWithALongSecondValueTakesItUnlessTrue) {
    // Lengths of the second value's text around the jump distances whose
    // high byte equals the opcode of AND, and two away from them.
    for (const size_t len :
         {size_t{25000}, size_t{26099}, size_t{26100}, size_t{26200}, size_t{26355}, size_t{26400}, size_t{27000}}) {
        const std::string other(len, 'y');
        const std::string expr = "IF(a > 1, 'x', '" + other + "') = 'x'";
        struct Case {
            KIV_VALUE a;
            int16_t truth;
        };
        const Case cases[] = {{i32(5), ZSQL_TRUE}, {i32(0), ZSQL_FALSE}, {nullOf(KIV_INT32), ZSQL_FALSE}};
        for (const Case &c : cases) {
            SCOPED_TRACE("length " + std::to_string(len) + ", a " +
                         (c.a.status == vsNULL ? std::string("NULL") : std::to_string(c.a.vt.i32v)));
            const EvalResult w = evalWhere(expr, {c.a});
            ASSERT_EQ(sOKAY, w.rc) << w.info;
            EXPECT_EQ(c.truth, w.truth()) << "WHERE";
            const EvalResult h = evalText("SELECT a FROM t GROUP BY a HAVING " + expr, {c.a}, EVAL_HAVING);
            ASSERT_EQ(sOKAY, h.rc) << h.info;
            EXPECT_EQ(c.truth, h.truth()) << "HAVING";
        }
    }
}

// A built-in function's division by zero is carried to where the value is
// stored: the operations it passes through on the way hand it on rather
// than failing with an error of their own. In a condition it leaves the
// comparison UNKNOWN; in a result column it raises eDIVBY0.
TEST_F(EvalReview, DeferredDivisionByZeroPassesThroughEveryOperation) {
    value_cases::Store store;
    const KIV_VALUE arr = store.array<int32_t>(KIV_INT32, {10, 20, 30});
    const KIV_VALUE u = value_cases::untyped();
    const std::vector<KIV_VALUE> row = {i32(5), i32(0), u, arr};
    struct Case {
        const char *expr;
        const char *compared; // a value of its type; NULL: no condition
    };
    const Case cases[] = {
        {"typeof(mod(a, b))", "'x'"},
        {"ifnull(typeof(mod(a, b)), 'x')", "'x'"},
        {"arr[mod(a, b)]", "1"},
        // An array constructor is no subscripted operand: stored only.
        {"ARRAY[mod(a, b), 1]", nullptr},
        {"ARRAY[1, mod(a, b), a]", nullptr},
    };
    for (const Case &k : cases) {
        const char *expr = k.expr;
        SCOPED_TRACE(expr);
        if (k.compared != nullptr) {
            const EvalResult w = evalWhere(std::string(expr) + " = " + k.compared, row);
            EXPECT_EQ(sOKAY, w.rc) << w.info;
            EXPECT_EQ(ZSQL_UNKNOWN, w.truth());
        }
        const EvalResult c = evalSelect(expr, row);
        EXPECT_EQ(eDIVBY0, c.rc) << c.info;
    }
}

// Shapes that nest deeper than the smallest stack, one construct each,
// right-nested so that every level holds one more value: each runs clean
// on the stack the compiler sized (the asan build allocates the stack as a
// block of its own, and every push is asserted).
class EvalReviewDepth : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase("CREATE TABLE t (a0 INT32, a1 INT32, a2 INT32, a3 INT32, c CHAR(200), p CHAR(20), "
                     "arr INT32 ARRAY[3]);\n");
    }
};

// level with {i} the level's column number and {x} the level below.
std::string nest(const std::string &level, const std::string &bottom, int n) {
    std::string text = bottom;
    for (int k = n; k > 0; --k) {
        std::string l = level;
        for (size_t at; (at = l.find("{i}")) != std::string::npos;) l.replace(at, 3, std::to_string(k % 4));
        l.replace(l.find("{x}"), 3, text);
        text = l;
    }
    return text;
}

TEST_F(EvalReviewDepth, NestedConstructsRunOnTheStackTheCompilerSized) {
    value_cases::Store store;
    const KIV_VALUE arr = store.array<int32_t>(KIV_INT32, {1, 2, 3});
    const std::vector<KIV_VALUE> row = {i32(3), i32(5), i32(7), i32(9), store.text("ab"), store.text("a%"), arr};
    struct Shape {
        const char *level;
        const char *bottom;
        const char *condition; // the nest as {x} in a condition (WHERE); NULL: a value
    };
    const Shape shapes[] = {
        {"mod(a{i} + 100, ({x}) + 1)", "a0", nullptr},
        {"ifnull(a{i}, 0) + ({x})", "a0", nullptr},
        {"a{i} + ifnull({x}, 0)", "a0", nullptr},
        {"IF(a{i} > 4, a{i} + ({x}), a{i} - 1)", "a0", nullptr},
        {"IF(a{i} < 4, a{i} - 1, a{i} + ({x}))", "a0", nullptr},
        {"IF(a{i} + ({x}) > 4, 1, 2)", "a0", nullptr},
        {"a{i} + CONVERT({x}, SQL_BIGINT)", "a0", nullptr},
        {"a{i} + arr[mod({x}, 3) + 1]", "a0", nullptr},
        {"a{i} + (-({x}))", "a0", nullptr},
        {"c || ({x})", "c", nullptr},
        {"a{i} + IF(a{i} IN (a0, a1, {x}), 1, 0)", "a0", nullptr},
        {"a{i} + IF(a{i} BETWEEN a0 AND {x}, 1, 0)", "a0", nullptr},
        {"a{i} + IF(a{i} BETWEEN SYMMETRIC {x} AND a0, 1, 0)", "a0", nullptr},
        {"a{i} + IF(({x}) IS NULL, 1, 0)", "a0", nullptr},
        {"a{i} = 3 OR (a{i} < 0 AND ({x}))", "a0 = 3", "{x}"},
        {"a{i} = 3 AND (a{i} > 0 OR ({x}))", "a0 = 3", "{x}"},
        {"c || ({x})", "c", "{x} LIKE p"},
        {"a{i} + ({x})", "a0", "a0 IN (a1, a2, a3, {x})"},
        {"a{i} + ({x})", "a0", "a0 BETWEEN a1 AND {x}"},
        {"a{i} + ({x})", "a0", "a0 NOT BETWEEN SYMMETRIC a1 AND {x}"},
    };
    for (const Shape &sh : shapes) {
        for (const int n : {6, 12}) {
            std::string text = nest(sh.level, sh.bottom, n);
            if (sh.condition != nullptr) {
                std::string cond = sh.condition;
                cond.replace(cond.find("{x}"), 3, text);
                text = cond;
            }
            SCOPED_TRACE(text);
            if (sh.condition != nullptr) {
                const EvalResult w = evalWhere(text, row);
                EXPECT_EQ(sOKAY, w.rc) << w.info;
                const EvalResult h =
                    evalText("SELECT a0 FROM t GROUP BY a0, a1, a2, a3, c, p HAVING " + text, row, EVAL_HAVING);
                EXPECT_EQ(sOKAY, h.rc) << h.info;
                EXPECT_EQ(w.truth(), h.truth());
            } else {
                const EvalResult c = evalSelect(text, row);
                EXPECT_EQ(sOKAY, c.rc) << c.info;
                const EvalResult w = evalWhere(text + " IS NULL", row);
                EXPECT_EQ(sOKAY, w.rc) << w.info;
            }
            if (s_->stmtpkt != nullptr) {
                EXPECT_GT(packet()->xstacksz, static_cast<uint32_t>(n));
            }
        }
    }
    // A result column read by a deeper condition: the column runs from the
    // stack's base in the middle of the condition.
    const std::string deep = nest("a{i} + ({x})", "a0", 10);
    const EvalResult f =
        evalText("SELECT " + deep + " AS s FROM t WHERE " + nest("a{i} + ({x})", "s", 10) + " > 0", row, EVAL_WHERE);
    EXPECT_EQ(sOKAY, f.rc) << f.info;
    EXPECT_EQ(ZSQL_TRUE, f.truth());
}

// A sign change the compiler folds over a constant gives what the
// evaluator gives over a column holding that constant: the most negative
// value of a signed type moves to the wider type holding its negation.
class EvalReviewValues : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase("CREATE TABLE t (a INT32, b INT64);\n");
    }
};

TEST_F(EvalReviewValues, FoldedSignChangeOfTheMostNegativeValueEqualsTheEvaluated) {
    struct Case {
        const char *folded;    // over constants only
        const char *evaluated; // the same over the columns below
    };
    const Case cases[] = {
        {"-((-9223372036854775807) - 1)", "-b"},
        {"-(-((-9223372036854775807) - 1))", "-(-b)"},
        {"-((-2147483647) - 1)", "-a"},
        {"-(-9223372036854775807)", "-(b + 1)"},
    };
    const std::vector<KIV_VALUE> row = {i32(INT32_MIN), value_cases::i64(INT64_MIN)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folded);
        const EvalResult f = evalSelect(c.folded, row);
        const EvalResult e = evalSelect(c.evaluated, row);
        ASSERT_EQ(e.rc, f.rc) << f.info << " / " << e.info;
        if (e.rc != sOKAY) continue;
        EXPECT_EQ(e.value.status, f.value.status);
        EXPECT_EQ(e.value.type, f.value.type);
        EXPECT_EQ(e.value.vt.u64v, f.value.vt.u64v);
    }
}

// Arrays of an element type whose value is held behind a pointer (a
// decimal, a UUID): an array constructor stores the element's data, not
// the pointer and what lies beside it, and a subscript gives the element
// back as a value of that type.
TEST_F(EvalReviewValues, ArraysOfDecimalsHoldTheirDigits) {
    ASSERT_EQ(sOKAY, catalogSet(hdbc_, "CREATE TABLE dt (n DECIMAL(20,4), m DECIMAL(20,4), k INT32, "
                                       "na DECIMAL(20,4) ARRAY[3]);\n"));
    ZSQL_DBID no = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "revdec", KIV_OPEN_SHARED, &no));
    value_cases::Store store;
    const KIV_VALUE n = store.dec("12.5");
    const KIV_VALUE m = store.dec("-3.25");
    const std::vector<KIV_VALUE> row = {n, m, i32(7), value_cases::untyped()};
    struct Case {
        const char *expr;
        std::vector<const char *> elements; // as decimals
    };
    const Case cases[] = {
        {"ARRAY[n, m]", {"12.5", "-3.25"}},
        {"ARRAY[m, n, m]", {"-3.25", "12.5", "-3.25"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        const EvalResult r = evalSelect(c.expr, row, "dt");
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        ASSERT_EQ(KIV_BCD, r.value.type);
        ASSERT_EQ(c.elements.size(), r.value.elts);
        const size_t size = b_typeGetLength(KIV_BCD);
        for (size_t i = 0; i < c.elements.size(); ++i) {
            const KIV_VALUE want = store.dec(c.elements[i]);
            const auto *got =
                reinterpret_cast<const KIV_BCD_T *>(static_cast<const uint8_t *>(r.value.vt.pv) + size * i);
            EXPECT_EQ(KIV_EQ, kiv_bcdCompare(got, want.vt.bcd)) << "element " << i;
        }
    }
    // Subscripted (code written by hand: OP_READ 0, OP_VALUE 2,
    // OP_ARRAYREF, OP_END): the element as a decimal value.
    const KIV_VALUE digits[3] = {store.dec("1.5"), store.dec("2.75"), store.dec("-4")};
    const size_t size = b_typeGetLength(KIV_BCD);
    std::vector<uint8_t> storage(3 * size);
    for (size_t i = 0; i < 3; ++i) std::memcpy(storage.data() + i * size, digits[i].vt.bcd, size);
    KIV_VALUE na = value_cases::typed(KIV_BCD);
    na.elts = 3;
    na.vt.pv = storage.data();
    ASSERT_EQ(sOKAY, prepare("SELECT n FROM dt"));
    ASSERT_NE(nullptr, exec());
    std::vector<uint8_t> code = {OP_READ, 0, 0, OP_VALUE};
    const KIV_VALUE two = value_cases::i16(2);
    uint8_t rec[32];
    size_t len = 0;
    ASSERT_EQ(sOKAY, sscValueRecordWrite(&two, rec, sizeof rec, &len));
    code.insert(code.end(), rec, rec + len);
    code.push_back(OP_ARRAYREF);
    code.push_back(OP_END);
    sxp_->tcols[0].pVal = &na;
    KIV_VALUE top{};
    ASSERT_EQ(sOKAY, framed([&](KIV_STMT) {
                  const uint8_t *xb = code.data();
                  KIV_VALUE *sp = sxp_->xstack;
                  eeeEvalExpr(&xb, &sp, EVAL_COLUMNS, sxp_);
                  top = *sp;
                  return sOKAY;
              }))
        << lastInfo_;
    ASSERT_EQ(KIV_BCD, top.type);
    EXPECT_EQ(0u, top.elts);
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(top.vt.bcd, digits[1].vt.bcd));
}

} // namespace
