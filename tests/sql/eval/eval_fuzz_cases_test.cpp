// eval_fuzz_cases_test.cpp - inputs the evaluator's fuzz target found, kept
// as tests: a result column read by a later one through its name while its
// own value has no type.
#include <gtest/gtest.h>

#include <vector>

#include "eval_run.h"

namespace {

class EvalFuzzCases : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase("CREATE TABLE t (a INT32, n DECIMAL(12,2));\n");
    }
};

// n % 2 over a decimal has no rule, so the first column's value has no
// type; the second column reads it by its name a (OP_FETCH), and a fetched
// column without a type is computed again by running the result columns,
// which reach the fetch again. The read inside that computation takes the
// column as it stands, so the run ends: the columns stay without a value
// instead of the process dying of a stack overflow.
TEST_F(EvalFuzzCases, AColumnWithoutATypeReadByName) {
    value_cases::Store store;
    const std::vector<KIV_VALUE> values = {value_cases::i32(7), store.dec("1234.56")};
    for (const char *text : {"SELECT n % 2 a, a + 1 FROM t", "SELECT n * 2 % n / A a, 3 % 5, mod(a, 0) FROM t"}) {
        SCOPED_TRACE(text);
        const kivtest::EvalResult r = evalText(text, values, EVAL_COLUMNS);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(KIV_NOVAL, r.value.type); // the first column
    }
}

} // namespace
