// arith_test.cpp - the arithmetic operators over one table of cases: the
// type and status of each result, its value, and the failures with their
// codes (kept in the context when it has no error handle).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kiverrorhandle.h"
#include "value_cases.h"

namespace {
namespace arith_test {

using namespace value_cases;

// Selects the operator of a table row. A new enumerator needs its own case in run, or its rows get
// a null result.
enum class Op { Add, Sub, Mult, Div, Mod };

// Gives the five operators one signature so that a single loop can drive them. The remainder takes
// no rounding mode; the others share ties-to-even.
KIV_VALUE *run(Op op, const KIV_VALUE &l, const KIV_VALUE &r, KIV_VALUE *res, EEE_DATA *cx) {
    constexpr KIV_BCD_ROUNDING_MODE m = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    switch (op) {
        case Op::Add:
            return eeeAddVal(&l, &r, m, res, cx);
        case Op::Sub:
            return eeeSubVal(&l, &r, m, res, cx);
        case Op::Mult:
            return eeeMultVal(&l, &r, m, res, cx);
        case Op::Div:
            return eeeDivVal(&l, &r, m, res, cx);
        case Op::Mod:
            return eeeModVal(&l, &r, res, cx);
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return nullptr;
}

// Whether two results hold the same value of the same type.
bool samePayload(const KIV_VALUE &a, const KIV_VALUE &b) {
    // The type of a alone picks the member that is read from both values, so the caller compares
    // the types first.
    switch (a.type) {
        // Both 64-bit types are compared by their bit pattern, which is enough once the types are
        // known to agree: -5 equals only the pattern of -5.
        case KIV_INT64:
        case KIV_UINT64:
            return a.vt.u64v == b.vt.u64v;
        case KIV_INT32:
            return a.vt.i32v == b.vt.i32v;
        case KIV_DOUBLE:
            // A NaN is unequal even to itself, so two NaNs are accepted explicitly. The row
            // dividing 1.0 by NaN depends on this.
            return a.vt.dv == b.vt.dv || (std::isnan(a.vt.dv) && std::isnan(b.vt.dv));
        case KIV_DATE:
            return a.vt.dtv == b.vt.dtv;
        case KIV_TIME:
            return a.vt.tmv == b.vt.tmv;
        case KIV_TIMESTAMP:
            return a.vt.tsv.date == b.vt.tsv.date && a.vt.tsv.time == b.vt.tsv.time;
        case KIV_BCD:
            // Decimals are compared by value through the library rather than by their stored form.
            return kiv_bcdCompare(a.vt.bcd, b.vt.bcd) == KIV_EQ;
        // Other types count as equal without a look at their value. A row that checks the payload
        // of a further type needs a case here first.
        default:
            return true;
    }
}

// One row of the table. When rc is a failure the loop stops after the code and the null answer, so
// expect and checkPayload are then not read.
struct Case {
    std::string name;
    Op op;
    KIV_VALUE left, right;
    KIV_RETCODE rc;    // sOKAY, or the failure left in the context
    KIV_VALUE expect;  // type, status and value of the result
    bool checkPayload; // false for a data-loss result whose bits are not meant
};

// The edges between the result types: kMax + 1 is 9223372036854775808, which no longer fits BIGINT
// but fits UINT64, while kMin - 1 and kUMax + 1 fit neither.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

// The expected result of an overflow: the type is still fixed, only the value is lost. No payload
// is set here, so rows using it pass false for checkPayload.
KIV_VALUE lost(KIV_TYPE type) { return withStatus(typed(type), vsDATALOSS); }

// Runs each row through run and checks code, returned pointer, type, status and, where asked, the
// value. Some rows succeed with an untyped result: an operation that has no meaning, such as
// multiplying a date, is not reported as a failure.
TEST(ValueArithmetic, TableOfCases) {
    Store s;
    // Fills the expect column of rows that fail, where no result is compared.
    const KIV_VALUE ok = typed(KIV_NOVAL);
    // Quotients truncate toward zero, so 200 / -7 gives -28, and the remainder keeps the sign of
    // the left operand: -7 = 3 * -2 - 1 gives -1. From 1 January to 1 March 2024 are 31 + 29 = 60
    // days. Time fractions count ten-thousandths of a second, so 10 s plus 1.5 gives second 11 and
    // fraction 5000, while the difference of two times drops them: 100.9999 - 10 gives 90. Between
    // the two timestamps lie 60 s up to midnight and 30 s after it, hence 90.0.
    const Case cases[] = {
        // integers: exact, BIGINT where it fits, UINT64 above it, data loss beyond
        {"max+1 is unsigned", Op::Add, i64(kMax), i64(1), sOKAY, u64(9223372036854775808ULL), true},
        {"min-1 loses data", Op::Sub, i64(kMin), i64(1), sOKAY, lost(KIV_INT64), false},
        {"u64 max+1 loses data", Op::Add, u64(kUMax), i8(1), sOKAY, lost(KIV_UINT64), false},
        {"u64 plus a negative", Op::Add, u64(5), i32(-10), sOKAY, i64(-5), true},
        {"int plus u64", Op::Add, i16(-3), u64(10), sOKAY, i64(7), true},
        {"u64 minus larger u64", Op::Sub, u64(3), u64(10), sOKAY, i64(-7), true},
        {"u64 minus smaller u64", Op::Sub, u64(10), u64(3), sOKAY, u64(7), true},
        {"uint32 with bigint widens", Op::Add, u32(4000000000U), i64(kMax - 4000000000LL), sOKAY, i64(kMax), true},
        {"uint16 times bigint", Op::Mult, u16(2), i64(-5), sOKAY, i64(-10), true},
        {"uint8 by bigint", Op::Div, u8(200), i64(-7), sOKAY, i64(-28), true},
        {"uint32 mod bigint", Op::Mod, u32(17), i64(5), sOKAY, i64(2), true},
        {"product above bigint is unsigned", Op::Mult, i64(1LL << 62), i8(2), sOKAY, u64(1ULL << 63), true},
        {"negative product below bigint", Op::Mult, i64(kMin), i8(2), sOKAY, lost(KIV_INT64), false},
        {"u64 square overflows", Op::Mult, u64(1ULL << 40), u64(1ULL << 40), sOKAY, lost(KIV_UINT64), false},
        {"u64 times a negative", Op::Mult, u64(3), i8(-2), sOKAY, i64(-6), true},
        {"7 / 2", Op::Div, i32(7), i32(2), sOKAY, i64(3), true},
        {"-7 / 2 truncates", Op::Div, i32(-7), i32(2), sOKAY, i64(-3), true},
        {"min / -1 is exact", Op::Div, i64(kMin), i8(-1), sOKAY, u64(1ULL << 63), true},
        {"u64 above bigint / 2", Op::Div, u64(kUMax), i8(2), sOKAY, u64(kUMax / 2), true},
        {"-7 mod 3", Op::Mod, i32(-7), i32(3), sOKAY, i64(-1), true},
        {"7 mod -3", Op::Mod, i32(7), i32(-3), sOKAY, i64(1), true},
        {"bool counts as integer", Op::Add, boolean(true), i8(1), sOKAY, i64(2), true},
        // division by zero
        {"7 / 0", Op::Div, i32(7), i32(0), eDIVBY0, ok, false},
        {"7.0 / 0.0", Op::Div, dbl(7.0), dbl(0.0), eDIVBY0, ok, false},
        {"7 / 0.0f", Op::Div, i32(7), flt(0.0f), eDIVBY0, ok, false},
        {"7 / decimal 0", Op::Div, i32(7), s.dec("0"), eDIVBY0, ok, false},
        {"7 mod 0", Op::Mod, i32(7), u64(0), eDIVBY0, ok, false},
        {"NaN divisor is not zero", Op::Div, dbl(1.0), dbl(std::nan("")), sOKAY, dbl(std::nan("")), true},
        // reals and decimals
        {"7.0 / 2", Op::Div, dbl(7.0), i32(2), sOKAY, dbl(3.5), true},
        {"float plus u64", Op::Add, flt(0.5f), u64(2), sOKAY, dbl(2.5), true},
        {"decimal plus real", Op::Add, s.dec("1.25"), dbl(1.0), sOKAY, dbl(2.25), true},
        {"int plus decimal", Op::Add, i32(2), s.dec("0.5"), sOKAY, s.dec("2.5"), true},
        {"decimal minus u64", Op::Sub, s.dec("1.5"), u64(2), sOKAY, s.dec("-0.5"), true},
        {"decimal times decimal", Op::Mult, s.dec("1.5"), s.dec("-4"), sOKAY, s.dec("-6"), true},
        {"u64 over decimal", Op::Div, u64(3), s.dec("2"), sOKAY, s.dec("1.5"), true},
        {"decimal over int", Op::Div, s.dec("1"), i8(4), sOKAY, s.dec("0.25"), true},
        {"decimal overflow loses data", Op::Mult, s.dec("1e31"), s.dec("1e31"), sOKAY, lost(KIV_BCD), false},
        {"real mod has no value", Op::Mod, dbl(7.5), i8(2), sOKAY, untyped(), false},
        // dates, times, timestamps
        {"date plus 1", Op::Add, date(2024, 2, 28), i8(1), sOKAY, date(2024, 2, 29), true},
        {"1 plus date", Op::Add, u64(1), date(2024, 12, 31), sOKAY, date(2025, 1, 1), true},
        {"date minus 1", Op::Sub, date(2024, 3, 1), i32(1), sOKAY, date(2024, 2, 29), true},
        {"date minus date", Op::Sub, date(2024, 3, 1), date(2024, 1, 1), sOKAY, i32(60), true},
        {"date before year 1 loses data", Op::Sub, date(1, 1, 1), i8(1), sOKAY, lost(KIV_DATE), false},
        {"date plus date", Op::Add, date(2024, 1, 1), date(2024, 1, 1), eRANGE, ok, false},
        {"time plus 61 s", Op::Add, timeOfDay(10), i8(61), sOKAY, timeOfDay(71), true},
        {"time wraps round midnight", Op::Add, timeOfDay(86399), i8(2), sOKAY, timeOfDay(1), true},
        {"time minus time", Op::Sub, timeOfDay(100, 9999), timeOfDay(10), sOKAY, i32(90), true},
        {"time plus time", Op::Add, timeOfDay(1), timeOfDay(1), eTYPEMISMATCH, ok, false},
        {"timestamp plus 1.5", Op::Add, timestamp(2024, 1, 1, 10), dbl(1.5), sOKAY, timestamp(2024, 1, 1, 11, 5000),
         true},
        {"timestamp crosses a day", Op::Add, timestamp(2024, 1, 31, 86399), i8(1), sOKAY, timestamp(2024, 2, 1, 0),
         true},
        {"timestamp minus timestamp", Op::Sub, timestamp(2024, 1, 2, 30), timestamp(2024, 1, 1, 86340), sOKAY,
         dbl(90.0), true},
        {"timestamp plus timestamp", Op::Add, timestamp(2024, 1, 1, 0), timestamp(2024, 1, 1, 0), eTYPEMISMATCH, ok,
         false},
        {"int minus date has no result", Op::Sub, i8(1), date(2024, 1, 1), sOKAY, untyped(), false},
        {"dates do not multiply", Op::Mult, date(2024, 1, 1), i8(2), sOKAY, untyped(), false},
        // the common start
        {"untyped operand", Op::Add, untyped(), i8(1), sOKAY, untyped(), false},
        {"NULL takes the left type", Op::Sub, i16(1), nullOf(KIV_DOUBLE), sOKAY, nullOf(KIV_INT16), false},
        {"array operand", Op::Add, s.array<int32_t>(KIV_INT32, {1, 2}), i8(1), eSQL_INVARRAYOP, ok, false},
        {"text operand", Op::Add, s.text("1"), i8(1), eTYPEMISMATCH, ok, false},
        {"data loss carries", Op::Add, withStatus(i64(1), vsDATALOSS), i8(1), sOKAY, lost(KIV_INT64), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each row, so a code left by one failing row cannot be taken for the
        // outcome of the next.
        EEE_DATA cx = quietContext(s.tag());
        KIV_VALUE res;
        kiv_valueInit(&res);
        KIV_VALUE *out = run(c.op, c.left, c.right, &res, &cx);
        EXPECT_EQ(c.rc, cx.stat);
        // A failure must answer null. res holds no result then, so the remaining checks are
        // skipped.
        if (c.rc != sOKAY) {
            EXPECT_EQ(nullptr, out);
            continue;
        }
        // Success answers the caller's own slot, not some other value. This is fatal because the
        // checks below read res.
        ASSERT_EQ(&res, out);
        EXPECT_EQ(c.expect.type, res.type);
        EXPECT_EQ(c.expect.status, res.status);
        if (c.checkPayload) {
            EXPECT_TRUE(samePayload(c.expect, res));
        }
    }
}

// The evaluator writes the result into the left operand's slot.
TEST(ValueArithmetic, ResultMayBeTheLeftOperand) {
    // Result and left operand are the same object here, so an operator has to finish reading the
    // operand before it overwrites type or value. The first sum even changes the type in place,
    // from INT64 to UINT64.
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    KIV_VALUE v = i64(kMax);
    const KIV_VALUE one = i8(1);
    ASSERT_EQ(&v, eeeAddVal(&v, &one, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &v, &cx));
    EXPECT_EQ(KIV_UINT64, v.type);
    EXPECT_EQ(9223372036854775808ULL, v.vt.u64v);
    // The same for a decimal, whose value is replaced while it is an operand: 2.5 * 2 = 5.
    KIV_VALUE d = s.dec("2.5");
    const KIV_VALUE two = i8(2);
    ASSERT_EQ(&d, eeeMultVal(&d, &two, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &d, &cx));
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(d.vt.bcd, s.dec("5").vt.bcd));
}

// With an error handle the failure is raised on it (no catch frame here, so
// the raise records the code and the operation answers null).
TEST(ValueArithmetic, FailuresAreRaisedOnTheErrorHandle) {
    Store s;
    KIV_ERR hErr = nullptr;
    ASSERT_EQ(sOKAY, kivErrorOpen(s.tag(), &hErr));
    // Unlike the contexts of the other tests, this one carries an error handle, next to its status
    // and memory tag.
    EEE_DATA cx{sOKAY, hErr, s.tag()};
    const KIV_VALUE seven = i32(7);
    const KIV_VALUE zero = i32(0);
    KIV_VALUE res;
    kiv_valueInit(&res);
    EXPECT_EQ(nullptr, eeeModVal(&seven, &zero, &res, &cx));
    // The code has to arrive in both places, the context and the handle, so callers may look at
    // either.
    EXPECT_EQ(eDIVBY0, cx.stat);
    EXPECT_EQ(eDIVBY0, kivErrorStat(hErr));
    // Starts as null so that the assertion below shows the call has supplied a text.
    const char *info = nullptr;
    (void)kivErrorInfoEx(hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, info);
    // The additional information names the operation that failed, not its operands.
    EXPECT_STREQ("mod()", info);
    // Closed last, because info was obtained from the handle and is read just above.
    EXPECT_EQ(sOKAY, kivErrorClose(hErr));
}

} // namespace arith_test
} // namespace
