// value_api_test.cpp - the value calls that function code uses: comparing,
// adding and dividing with the evaluator's rules (exact numbers across
// types, NULL first, overflow as a status, the connection's decimal
// rounding mode, a zero divisor refused with the result left alone), their
// refusals, and allocation failures answered with eNOMEMORY even while the
// statement's memory carries a running call's out-of-memory exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "kivbcd.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "psp/unwind.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {
namespace value_api_test {

using kivtest::SqlTest;

KIV_VALUE intVal(int64_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt64(&v, n);
    return v;
}
KIV_VALUE int32Val(int32_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt32(&v, n);
    return v;
}
KIV_VALUE realVal(double d) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetDouble(&v, d);
    return v;
}
KIV_VALUE textVal(const char *s) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    EXPECT_EQ(sOKAY, kiv_valueSetString(&v, s));
    return v;
}
KIV_VALUE nullVal() {
    KIV_VALUE v = int32Val(0);
    kiv_valueSetNull(&v);
    return v;
}

class ValueApi : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        if (HasFatalFailure()) return;
        s_ = newStmt();
        ASSERT_NE(nullptr, s_);
    }
    // A decimal value whose digits live in the test.
    KIV_VALUE bcdVal(const char *text) {
        bcds_.emplace_back();
        EXPECT_EQ(sOKAY, kiv_bcdFromString(text, &bcds_.back()));
        KIV_VALUE v;
        kiv_valueInit(&v);
        valAssign(&v, KIV_BCD, &bcds_.back(), 0);
        return v;
    }
    static std::string bcdText(const KIV_VALUE &v) {
        if (v.type != KIV_BCD || v.status != vsOKAY || v.vt.bcd == nullptr) return "<not a decimal>";
        char buf[80];
        size_t n = 0;
        EXPECT_EQ(sOKAY, kiv_bcdToString(v.vt.bcd, KIV_FALSE, buf, sizeof buf, &n));
        return buf;
    }
    KIV_STMT s_ = nullptr;
    std::deque<KIV_BCD_T> bcds_; // stays where it is as it grows
};

TEST_F(ValueApi, CompareOrdersValuesAsTheEvaluatorDoes) {
    struct Case {
        const char *what;
        KIV_VALUE l, r;
        KIV_COMPARE want;
    };
    const Case cases[] = {
        {"integer below a real", int32Val(1), realVal(1.5), KIV_LT},
        {"integers of two widths", intVal(7), int32Val(7), KIV_EQ},
        {"an integer beyond a double's precision", intVal(9007199254740993), realVal(9007199254740992.0), KIV_GT},
        {"a decimal equal to an integer", bcdVal("12.00"), int32Val(12), KIV_EQ},
        {"NULL first", nullVal(), intVal(INT64_MIN), KIV_LT},
        {"two NULLs", nullVal(), nullVal(), KIV_EQ},
        {"text byte-wise", textVal("b"), textVal("abc"), KIV_GT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_COMPARE got = c.want == KIV_LT ? KIV_GT : KIV_LT; // not the answer
        ASSERT_EQ(sOKAY, kiv_stmtValCompare(s_, &c.l, &c.r, &got));
        EXPECT_EQ(c.want, got);
        // The other way round gives the opposite.
        ASSERT_EQ(sOKAY, kiv_stmtValCompare(s_, &c.r, &c.l, &got));
        EXPECT_EQ(static_cast<KIV_COMPARE>(-static_cast<int>(c.want)), got);
    }
}

TEST_F(ValueApi, AddAndDivideFollowTheEvaluatorsArithmetic) {
    KIV_VALUE res;
    kiv_valueInit(&res);
    KIV_VALUE a = int32Val(7), b = int32Val(2);
    ASSERT_EQ(sOKAY, kiv_stmtValAdd(s_, &a, &b, &res));
    int64_t n = 0;
    ASSERT_EQ(sOKAY, kiv_valueGetInt64(&res, &n));
    EXPECT_EQ(9, n);
    ASSERT_EQ(sOKAY, kiv_stmtValDiv(s_, &a, &b, &res));
    ASSERT_EQ(sOKAY, kiv_valueGetInt64(&res, &n));
    EXPECT_EQ(3, n); // integer quotients are truncated
    KIV_VALUE r = realVal(2.0);
    ASSERT_EQ(sOKAY, kiv_stmtValDiv(s_, &a, &r, &res));
    double d = 0;
    ASSERT_EQ(sOKAY, kiv_valueGetDouble(&res, &d));
    EXPECT_EQ(3.5, d);
    // A decimal result keeps its digits in the statement's memory.
    KIV_VALUE x = bcdVal("1.25"), y = bcdVal("0.5");
    ASSERT_EQ(sOKAY, kiv_stmtValAdd(s_, &x, &y, &res));
    EXPECT_EQ("1.75", bcdText(res));
    // Overflow is a status, not a failure.
    KIV_VALUE low = intVal(INT64_MIN), minusOne = intVal(-1), one = intVal(1);
    ASSERT_EQ(sOKAY, kiv_stmtValAdd(s_, &low, &minusOne, &res));
    EXPECT_EQ(vsDATALOSS, res.status);
    // A NULL operand gives NULL.
    KIV_VALUE nil = nullVal();
    ASSERT_EQ(sOKAY, kiv_stmtValAdd(s_, &nil, &one, &res));
    EXPECT_EQ(vsNULL, res.status);
}

TEST_F(ValueApi, DivisionRoundsWithTheConnectionsMode) {
    struct Case {
        const char *mode;
        const char *want;
    };
    // 2/3 in 32 digits: the last digit is where the modes differ.
    const Case cases[] = {
        {"UP", "0.6666666666666666666666666666666667"},
        {"DOWN", "0.6666666666666666666666666666666666"},
        {"NEAREST_TIES_TO_EVEN", "0.6666666666666666666666666666666667"},
    };
    KIV_VALUE two = bcdVal("2"), three = bcdVal("3");
    std::vector<std::string> got;
    for (const Case &c : cases) {
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "roundingmode", c.mode));
        KIV_VALUE res;
        kiv_valueInit(&res);
        ASSERT_EQ(sOKAY, kiv_stmtValDiv(s_, &two, &three, &res));
        got.push_back(bcdText(res));
    }
    // Rounding up and down differ in the last digit; to nearest rounds up.
    ASSERT_EQ(3u, got.size());
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ('7', got[0].back()) << got[0];
    EXPECT_EQ('6', got[1].back()) << got[1];
    EXPECT_EQ(got[0].substr(0, got[0].size() - 1), got[1].substr(0, got[1].size() - 1));
}

TEST_F(ValueApi, RefusalsLeaveTheOutputAlone) {
    KIV_VALUE a = int32Val(7), zero = int32Val(0), txt = textVal("x");
    KIV_VALUE res = int32Val(42);
    EXPECT_EQ(eDIVBY0, kiv_stmtValDiv(s_, &a, &zero, &res));
    EXPECT_EQ(KIV_INT32, res.type);
    EXPECT_EQ(42, res.vt.i32v);
    EXPECT_EQ(eTYPEMISMATCH, kiv_stmtValAdd(s_, &a, &txt, &res));
    EXPECT_EQ(42, res.vt.i32v);
    KIV_COMPARE cmp = KIV_GT;
    KIV_VALUE date;
    kiv_valueInit(&date);
    kiv_valueSetDate(&date, 0);
    KIV_VALUE notADate = textVal("not a date");
    EXPECT_GT(0, kiv_stmtValCompare(s_, &notADate, &date, &cmp));
    EXPECT_EQ(KIV_GT, cmp);
    using Call = std::function<KIV_RETCODE(KIV_STMT, const KIV_VALUE *, const KIV_VALUE *)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"compare",
         [&](KIV_STMT s, const KIV_VALUE *l, const KIV_VALUE *r) { return kiv_stmtValCompare(s, l, r, &cmp); }},
        {"add", [&](KIV_STMT s, const KIV_VALUE *l, const KIV_VALUE *r) { return kiv_stmtValAdd(s, l, r, &res); }},
        {"divide", [&](KIV_STMT s, const KIV_VALUE *l, const KIV_VALUE *r) { return kiv_stmtValDiv(s, l, r, &res); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eINVNULLARG, call(s_, nullptr, &a));
        EXPECT_EQ(eINVNULLARG, call(s_, &a, nullptr));
        EXPECT_EQ(eINVHANDLE, call(nullptr, &a, &a));
    }
    EXPECT_EQ(eINVNULLARG, kiv_stmtValCompare(s_, &a, &a, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_stmtValAdd(s_, &a, &a, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_stmtValDiv(s_, &a, &a, nullptr));
}

// A function called while the statement runs finds the statement's memory
// armed with the running call's exit: a failed allocation must come back
// from the value call as eNOMEMORY, never unwind through the function.
TEST_F(ValueApi, AnAllocationFailureIsACodeEvenUnderARunningCall) {
    KIV_VALUE x = bcdVal("1.5"), y = bcdVal("2.25"), txt = textVal("copied");
    kiv::UnwindFrame frame;
    hdbc_->NoMemoryExit = frame.target();
    hdbc_->exitStmt = s_;
    psp_resetTag(frame.target(), s_->exectag);
    struct Op {
        const char *name;
        std::function<KIV_RETCODE(KIV_VALUE *)> run;
    };
    const Op ops[] = {
        {"add", [&](KIV_VALUE *out) { return kiv_stmtValAdd(s_, &x, &y, out); }},
        {"divide", [&](KIV_VALUE *out) { return kiv_stmtValDiv(s_, &y, &x, out); }},
        {"copy", [&](KIV_VALUE *out) { return kiv_stmtValCopy(s_, out, &txt); }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        uint64_t failures = 0;
        for (uint64_t n = 1; n < 50; ++n) {
            KIV_VALUE out = int32Val(5);
            KIV_RETCODE rc = sOKAY;
            kiv::fault::failAllocAt(n);
            const int unwound = frame.run([&] { rc = op.run(&out); });
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            ASSERT_EQ(0, unwound) << "the failure unwound past the call";
            if (!hit) {
                EXPECT_EQ(sOKAY, rc);
                break;
            }
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(KIV_INT32, out.type);
            EXPECT_EQ(5, out.vt.i32v);
        }
        EXPECT_GT(failures, 0u);
    }
    // The statement's memory carries the call's exit again.
    kiv::fault::failAllocAt(1);
    const int unwound = frame.run([&] { (void)PSP_GET_MEM(16, s_->exectag, 0, nullptr); });
    kiv::fault::reset();
    EXPECT_NE(0, unwound);
    psp_resetTag(nullptr, s_->exectag);
    hdbc_->NoMemoryExit = nullptr;
    hdbc_->exitStmt = nullptr;
}

} // namespace value_api_test
} // namespace
