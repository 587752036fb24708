// bcd_invariants_test.cpp - the check every decimal result of the arithmetic
// passes (kiv::bcd::checkFinished): results of operations across the range
// pass it, and each way a value can be malformed is caught and named.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "psp/kiv_assert.h"
#include "kivtest.h"

namespace {
namespace bcd_invariants_test {

// Builds decimals from text and runs the check on them from two sides: on what the arithmetic
// leaves behind, and on a good value damaged on purpose. The check reports a malformed value by
// ending the process, so the first test passes by surviving and the second needs death tests. Both
// depend on assertions being compiled in, which the fixture settles before either body runs.
class BcdInvariants : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away in this build";
        // The threadsafe style re-runs the test binary for each death test instead of continuing
        // in a bare fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

KIV_BCD_T dec(const char *s) {
    KIV_BCD_T b;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a parse
    // failure the test carries on with whatever b holds.
    EXPECT_EQ(sOKAY, kiv_bcdFromString(s, &b)) << s;
    return b;
}

TEST_F(BcdInvariants, ResultsAtTheEdgesOfTheRangePass) {
    // Each operation checks its own result; these reach the largest and the
    // smallest positions, carries out of the top digit, rounding to zero
    // and failures.
    const KIV_BCD_T big = dec("99999999999999999999999999999999");
    const KIV_BCD_T tiny = dec("0.00000000000000000000000000000001");
    const KIV_BCD_T third = dec("0.33333333333333333333333333333333");
    struct Case {
        const KIV_BCD_T *l;
        const KIV_BCD_T *r;
        KIV_RETCODE (*op)(const KIV_BCD_T *, const KIV_BCD_T *, KIV_BCD_ROUNDING_MODE, KIV_BCD_T *);
    } cases[] = {
        {&big, &tiny, kiv_bcdAdd}, {&big, &big, kiv_bcdAdd},     {&tiny, &tiny, kiv_bcdMult},
        {&tiny, &big, kiv_bcdDiv}, {&third, &tiny, kiv_bcdSub},  {&big, &third, kiv_bcdMult},
        {&big, &tiny, kiv_bcdSub}, {&third, &third, kiv_bcdDiv}, {&tiny, &big, kiv_bcdMult},
    };
    for (const Case &c : cases) {
        for (int mode = 0; mode < 5; ++mode) {
            KIV_BCD_T res;
            (void)c.op(c.l, c.r, static_cast<KIV_BCD_ROUNDING_MODE>(mode), &res);
            // The return code is dropped because a failed operation must leave a well-formed value
            // too: big + big needs 33 integer digits and is out of range, yet res is still
            // checked.
            kiv::bcd::checkFinished(&res);
        }
    }
}

TEST_F(BcdInvariants, EachMalformedValueIsCaught) {
    struct Case {
        const char *name;
        std::function<void(KIV_BCD_T &)> spoil;
        const char *message;
    };
    // Messages are regular expressions, hence the escaped bars. Digits start at data[1], after the
    // carry digit, and the last one stands at 10^(exp - prec): with 3 digits, exponent -30 puts it
    // at 10^-33, one place too low.
    const std::vector<Case> cases = {
        {"digit above 9", [](KIV_BCD_T &v) { v.data[2] = 10; }, "decimal digit 2 is 10"},
        {"more than 32 digits", [](KIV_BCD_T &v) { v.prec = 33; }, "decimal of 33 digits"},
        {"carry digit left", [](KIV_BCD_T &v) { v.data[0] = 1; }, "decimal with carry digit 1"},
        {"digit past the last", [](KIV_BCD_T &v) { v.data[v.prec + 1] = 4; }, "decimal digit 4 is 4"},
        {"leading zero", [](KIV_BCD_T &v) { v.data[1] = 0; }, "decimal result with a leading zero"},
        {"more than 32 positions before the point", [](KIV_BCD_T &v) { v.exp = 33; },
         "decimal result of 3 digits at exponent 33"},
        {"a digit below 10^-32", [](KIV_BCD_T &v) { v.exp = -30; }, "decimal result of 3 digits at exponent -30"},
        {"no sign", [](KIV_BCD_T &v) { v.sign = 0; }, "assertion failed: v.sign == 1 \\|\\| v.sign == -1"},
        {"internal flag", [](KIV_BCD_T &v) { v.flags = 0x80; }, "decimal result with flags 0x80"},
        {"zero off exponent 0",
         [](KIV_BCD_T &v) {
             std::memset(v.data, 0, sizeof v.data);
             v.prec = 0;
             // The sign stays 1 from the good value, so only the exponent is wrong for a zero.
             v.exp = 5;
         },
         "decimal zero at exponent 5 with sign 1"},
    };
    const KIV_BCD_T good = dec("12.3"); // prec 3, exp 2
    // The unspoiled value must pass first, so that each death below comes from its own change.
    kiv::bcd::checkFinished(&good);
    for (const Case &c : cases) {
        EXPECT_DEATH(
            {
                KIV_BCD_T v = good;
                c.spoil(v);
                kiv::bcd::checkFinished(&v);
            },
            c.message)
            << c.name;
    }
}

} // namespace bcd_invariants_test
} // namespace
