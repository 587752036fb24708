// eval_review_test.cpp - faults found by reviewing the evaluator against
// the compiler's code shapes: an IF whose second value is long enough that
// its jump distance reads like the end of an AND, a deferred division by
// zero handed to typeof, a negation over a truth that no predicate made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_run.h"
#include "kivvalue.h"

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

} // namespace
