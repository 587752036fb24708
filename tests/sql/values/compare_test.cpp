// compare_test.cpp - three-way comparison and the relational predicates:
// the sign over every pair of numeric classes against an exact reference,
// agreement of a < b with b > a, text against dates on either side, text,
// wide text, binary, NULL, and arrays.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "value_cases.h"

namespace {
namespace compare_test {

using namespace value_cases;

// Passed to every comparison in these tests, so that no expectation depends on a differing
// rounding mode.
constexpr KIV_BCD_ROUNDING_MODE kMode = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;

// Takes references so that the tests can pass temporaries; these live until the call returns.
// Failures go to cx, which the caller has to check, as the sign alone does not show them.
int16_t cmp(const KIV_VALUE &l, const KIV_VALUE &r, EEE_DATA *cx) { return eeeCompare(&l, &r, kMode, cx); }

// A number with its exact value: long double holds every 64-bit integer,
// every float and every double exactly (x86-64: 64-bit significand), and
// the decimals below are chosen to be exact in it as well.
struct Num {
    // v and exact must denote the same number, since exact alone decides what the test expects of
    // v.
    std::string name;
    KIV_VALUE v;
    long double exact;
};

// Gives -1, 0 or 1 without subtracting the numbers themselves, so neither overflow nor infinity
// can disturb it.
int16_t reference(long double a, long double b) {
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    // One NaN against a number gives 1 - 0 = 1, the reverse 0 - 1 = -1, and two NaNs give 0. They
    // need this branch because the relational operators below are false for a NaN and would report
    // a tie with every number.
    if (na || nb) return static_cast<int16_t>(na - nb); // NaN after every number
    return static_cast<int16_t>((a > b) - (a < b));
}

// Supplies the operands for the pairwise test, gathered around the places where converting one
// class to another goes wrong: the ends of each integer range, zero, 2^63 and 2^64, subnormals,
// infinities and NaN.
std::vector<Num> numbers(Store &s) {
    // With a 53-bit significand 2^64 - 1 would round to 2^64 and the reference would report a tie
    // that is none. Stopping the build is better than testing against a wrong reference.
    static_assert(std::numeric_limits<long double>::digits >= 64, "long double must hold 64-bit integers");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Neighbours matter more than quantity here. The double just below 2^63 is 2^63 - 1024, so the
    // largest BIGINT lies strictly between two adjacent doubles and must compare equal to neither.
    // A decimal may be added only if long double holds it exactly: 2^70 qualifies as a power of
    // two, whereas 0.1 does not and belongs in the pairs of the next test.
    std::vector<Num> n = {
        {"i8 min", i8(INT8_MIN), INT8_MIN},
        {"i8 -1", i8(-1), -1},
        {"i8 max", i8(INT8_MAX), INT8_MAX},
        {"u8 max", u8(UINT8_MAX), UINT8_MAX},
        {"i16 min", i16(INT16_MIN), INT16_MIN},
        {"u16 max", u16(UINT16_MAX), UINT16_MAX},
        {"i32 min", i32(INT32_MIN), INT32_MIN},
        {"i32 0", i32(0), 0},
        {"u32 max", u32(UINT32_MAX), UINT32_MAX},
        {"u32 1", u32(1), 1},
        {"i64 min", i64(INT64_MIN), static_cast<long double>(INT64_MIN)},
        {"i64 min+1", i64(INT64_MIN + 1), static_cast<long double>(INT64_MIN + 1)},
        {"i64 -1", i64(-1), -1},
        {"i64 1", i64(1), 1},
        {"i64 max-1", i64(INT64_MAX - 1), static_cast<long double>(INT64_MAX - 1)},
        {"i64 max", i64(INT64_MAX), static_cast<long double>(INT64_MAX)},
        {"u64 0", u64(0), 0},
        {"u64 2^63", u64(1ULL << 63), static_cast<long double>(1ULL << 63)},
        {"u64 2^63+1", u64((1ULL << 63) + 1), static_cast<long double>((1ULL << 63) + 1)},
        {"u64 max", u64(UINT64_MAX), static_cast<long double>(UINT64_MAX)},
        {"bool true", boolean(true), 1},
        {"float -inf", flt(-std::numeric_limits<float>::infinity()), -inf},
        {"float -max", flt(-FLT_MAX), -FLT_MAX},
        {"float -1.5", flt(-1.5f), -1.5L},
        {"float -0", flt(-0.0f), 0},
        {"float min subnormal", flt(std::numeric_limits<float>::denorm_min()),
         std::numeric_limits<float>::denorm_min()},
        {"float 2^63", flt(9223372036854775808.0f), 9223372036854775808.0L},
        {"float NaN", flt(std::numeric_limits<float>::quiet_NaN()), nan},
        {"double -max", dbl(-DBL_MAX), -DBL_MAX},
        {"double -2^63", dbl(-9223372036854775808.0), -9223372036854775808.0L},
        {"double below -2^63", dbl(std::nextafter(-9223372036854775808.0, -inf)),
         std::nextafter(-9223372036854775808.0, -inf)},
        {"double -0.5", dbl(-0.5), -0.5L},
        {"double 0", dbl(0.0), 0},
        {"double min subnormal", dbl(5e-324), 5e-324},
        {"double 0.5", dbl(0.5), 0.5L},
        {"double 1", dbl(1.0), 1},
        {"double 2^63", dbl(9223372036854775808.0), 9223372036854775808.0L},
        {"double below 2^63", dbl(std::nextafter(9223372036854775808.0, 0.0)),
         std::nextafter(9223372036854775808.0, 0.0)},
        {"double 2^64", dbl(18446744073709551616.0), 18446744073709551616.0L},
        {"double max", dbl(DBL_MAX), DBL_MAX},
        {"double inf", dbl(inf), inf},
        {"double NaN", dbl(nan), nan},
        {"dec -2^64", s.dec("-18446744073709551616"), -18446744073709551616.0L},
        {"dec -1.5", s.dec("-1.5"), -1.5L},
        {"dec 0", s.dec("0"), 0},
        {"dec 0.5", s.dec("0.5"), 0.5L},
        {"dec 1", s.dec("1"), 1},
        {"dec 2^63", s.dec("9223372036854775808"), 9223372036854775808.0L},
        {"dec 2^64-1", s.dec("18446744073709551615"), 18446744073709551615.0L},
        {"dec 2^70", s.dec("1180591620717411303424"), 1180591620717411303424.0L},
    };
    return n;
}

// Takes every number against every other and itself, so both orders of each pair and equality
// across classes are covered without listing expectations.
TEST(ValueCompare, NumericPairsAgreeWithExactComparison) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    const std::vector<Num> n = numbers(s);
    for (const Num &a : n) {
        for (const Num &b : n) {
            const int16_t want = reference(a.exact, b.exact);
            EXPECT_EQ(want, cmp(a.v, b.v, &cx)) << a.name << " against " << b.name;
        }
    }
    // The context is shared by all pairs; none of them, NaN and infinity included, may leave a
    // failure in it.
    EXPECT_EQ(sOKAY, cx.stat);
}

// Values a double cannot tell apart from an integer or a decimal still
// order by their exact value.
TEST(ValueCompare, ExactAcrossClassesWhereRoundingWouldTie) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    // Pairs that a comparison through a common type gets wrong. 2^53 + 1 is 9007199254740993 and
    // becomes 9007199254740992 as a double, a false tie. The double 0.1 lies slightly above one
    // tenth, so the decimal is smaller. UINT32_MAX and -1 have the same low 32 bits, so narrowing
    // the BIGINT would make them equal.
    struct Pair {
        const char *name;
        KIV_VALUE l, r;
        int16_t want;
    } pairs[] = {
        {"min against 1 (a subtraction would overflow)", i64(INT64_MIN), i64(1), -1},
        {"2^53+1 against its double", i64((1LL << 53) + 1), dbl(9007199254740992.0), 1},
        {"decimal 0.1 against double 0.1", s.dec("0.1"), dbl(0.1), -1},
        // The double 0.3 is 0.29999999999999998889...
        {"decimal 0.3 against double 0.3", s.dec("0.3"), dbl(0.3), 1},
        // The nearest double is 12345678901234566802609541218304.
        {"32-digit decimal against its nearest double", s.dec("12345678901234567890123456789012"),
         dbl(12345678901234567890123456789012.0), 1},
        {"32-digit decimal equal to a double", s.dec("12345678901234566802609541218304"),
         dbl(12345678901234567890123456789012.0), 0},
        {"uint32 against bigint", u32(UINT32_MAX), i64(-1), 1},
        {"uint8 against bigint", u8(200), i64(200), 0},
        {"-0.0 against 0", dbl(-0.0), i32(0), 0},
    };
    for (const Pair &p : pairs) {
        EXPECT_EQ(p.want, cmp(p.l, p.r, &cx)) << p.name;
        // Swapping the operands must negate the sign; a want of 0 stays 0.
        EXPECT_EQ(-p.want, cmp(p.r, p.l, &cx)) << p.name << " (reversed)";
    }
}

TEST(ValueCompare, TextBinaryNullAndKinds) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    // A VARCHAR that is given no text at all, in contrast to the empty string, which is present
    // and has no characters. The two must not compare equal.
    KIV_VALUE absent = typed(KIV_VARCHAR);
    KIV_VALUE bin1 = typed(KIV_BINARY);
    KIV_VALUE bin2 = typed(KIV_VARBINARY);
    // The values below only point at these bytes and carry their lengths separately, as binary
    // data has no terminator. b2 is a prefix of b1.
    static const uint8_t b1[] = {1, 2, 3};
    static const uint8_t b2[] = {1, 2};
    bin1.vt.pv = b1;
    bin1.len = 3;
    bin2.vt.pv = b2;
    bin2.len = 2;
    // Within text, bytes decide: "B" is 0x42 and precedes "a", 0x61. The lead byte 0xC3 must count
    // as unsigned to come after "z", 0x7A; as a signed char it would be negative and come first.
    // Between kinds that have no common value the order is still fixed, with NULL lowest, so that
    // sorting mixed values has a defined outcome.
    struct Pair {
        const char *name;
        KIV_VALUE l, r;
        int16_t want;
    } pairs[] = {
        {"abc < abd", s.text("abc"), s.text("abd", KIV_VARCHAR), -1},
        {"case-sensitive", s.text("B"), s.text("a"), -1},
        {"prefix first", s.text("abc"), s.text("abcd"), -1},
        {"equal texts", s.text("x", KIV_WVARCHAR_UTF8), s.text("x"), 0},
        {"UTF-8 after ASCII", s.text("\xc3\xa9"), s.text("z"), 1},
        {"wide text ordered by its UTF-8", s.text("b", KIV_WVARCHAR), s.text("a"), 1},
        {"wide against wide", s.text("a", KIV_WCHAR), s.text("ab", KIV_WVARCHAR), -1},
        {"absent text first", absent, s.text(""), -1},
        {"binary prefix first", bin2, bin1, -1},
        {"NULL first", nullOf(KIV_INT32), i64(INT64_MIN), -1},
        {"NULL before empty text", nullOf(KIV_CHAR), s.text(""), -1},
        {"two NULLs", nullOf(KIV_INT32), nullOf(KIV_CHAR), 0},
        {"false before true", boolean(false), boolean(true), -1},
        {"text after numbers", s.text("1"), i32(5), 1},
        {"binary before text", bin1, s.text("a"), -1},
        {"dates after numbers", date(2024, 1, 1), i32(5), 1},
    };
    for (const Pair &p : pairs) {
        EXPECT_EQ(p.want, cmp(p.l, p.r, &cx)) << p.name;
        EXPECT_EQ(-p.want, cmp(p.r, p.l, &cx)) << p.name << " (reversed)";
    }
    EXPECT_EQ(sOKAY, cx.stat);
}

TEST(ValueCompare, TextAgainstDateIsReadAsADateOnEitherSide) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    // The row with 2024-9-30 separates the two readings: by bytes "9" follows "1" and the text
    // would be later than October, by date it is earlier. The time rows use seconds since
    // midnight, so 3600 is 01:00:00, one second after 00:59:59.
    struct Pair {
        const char *name;
        KIV_VALUE dt, text;
        int16_t want; // date against text
    } pairs[] = {
        {"same day", date(2024, 1, 31), s.text("2024-01-31"), 0},
        {"day before", date(2024, 1, 30), s.text("2024-01-31"), -1},
        {"text compared by date, not by bytes", date(2024, 10, 1), s.text("2024-9-30"), 1},
        {"timestamp against text", timestamp(2024, 1, 31, 3600), s.text("2024-01-31 01:00:00"), 0},
        {"time against text", timeOfDay(3600), s.text("00:59:59"), 1},
    };
    for (const Pair &p : pairs) {
        EXPECT_EQ(p.want, cmp(p.dt, p.text, &cx)) << p.name;
        EXPECT_EQ(-p.want, cmp(p.text, p.dt, &cx)) << p.name << " (text on the left)";
        // Checks the predicates as well as the sign, because they too must read the text as a date
        // whichever side it is on.
        for (int32_t op : {EEE_REL_EQ, EEE_REL_LT}) {
            KIV_VALUE a;
            KIV_VALUE b;
            ASSERT_NE(nullptr, eeeRelCompare(op, &p.dt, &p.text, kMode, &a, &cx));
            // Swapping the operands turns less into greater and leaves equality alone, so a and b
            // must hold the same truth value.
            const int32_t mirrored = op == EEE_REL_EQ ? EEE_REL_EQ : EEE_REL_GT;
            ASSERT_NE(nullptr, eeeRelCompare(mirrored, &p.text, &p.dt, kMode, &b, &cx));
            EXPECT_EQ(a.vt.i16v, b.vt.i16v) << p.name << " op " << op;
        }
    }
    // A text that is no date is a failure of the comparison.
    const KIV_VALUE d = date(2024, 1, 1);
    // Placed on the left below, so the failure is also shown for a text operand that comes first.
    const KIV_VALUE bad = s.text("not a date");
    KIV_VALUE res;
    EXPECT_EQ(nullptr, eeeRelCompare(EEE_REL_EQ, &bad, &d, kMode, &res, &cx));
    // Requires some failure code, which is negative, without fixing which one.
    EXPECT_LT(cx.stat, 0);
}

TEST(ValueCompare, DatesTimesAndTimestamps) {
    // No Store and a null tag, because these values are built without text, decimals or arrays.
    EEE_DATA cx = quietContext(nullptr);
    EXPECT_EQ(0, cmp(date(2024, 1, 1), timestamp(2024, 1, 1, 500), &cx)); // by day only
    EXPECT_EQ(-1, cmp(timestamp(2024, 1, 1, 5), timestamp(2024, 1, 1, 6), &cx));
    EXPECT_EQ(1, cmp(timestamp(2024, 1, 2, 5), timestamp(2024, 1, 1, 6), &cx));
    EXPECT_EQ(-1, cmp(timeOfDay(5), timestamp(2000, 1, 1, 6), &cx)); // time of day
    EXPECT_EQ(1, cmp(timestamp(2000, 1, 1, 6), timeOfDay(5), &cx));
    // A tie here does not mean equal values: a date and a time of day share no part that could be
    // ordered.
    EXPECT_EQ(0, cmp(date(2024, 1, 1), timeOfDay(5), &cx)); // nothing in common
}

TEST(ValueCompare, RelationalPredicates) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    // a12 and b12 hold the same numbers in different element types, so equality has to go by value
    // and not by bytes.
    const KIV_VALUE a12 = s.array<int32_t>(KIV_INT32, {1, 2});
    const KIV_VALUE b12 = s.array<int64_t>(KIV_INT64, {1, 2});
    const KIV_VALUE a13 = s.array<int32_t>(KIV_INT32, {1, 3});
    const KIV_VALUE a123 = s.array<int32_t>(KIV_INT32, {1, 2, 3});
    struct Case {
        const char *name;
        int32_t op;
        KIV_VALUE l, r;
        // Three outcomes: 1 for true, 0 for false and -1 for unknown, which is what a NULL or
        // untyped operand gives.
        int16_t truth;
    } cases[] = {
        {"1 < 2", EEE_REL_LT, i32(1), i64(2), 1},
        {"1 >= 2", EEE_REL_GE, i32(1), i64(2), 0},
        {"2 <= 2", EEE_REL_LE, u8(2), dbl(2.0), 1},
        {"1 != 1", EEE_REL_NE, i8(1), s.dec("1.0"), 0},
        {"min > 1 is false", EEE_REL_GT, i64(INT64_MIN), i64(1), 0},
        {"NULL = 1", EEE_REL_EQ, nullOf(KIV_INT32), i32(1), -1},
        {"untyped = 1", EEE_REL_EQ, untyped(), i32(1), -1},
        {"equal arrays =", EEE_REL_EQ, a12, b12, 1},
        {"equal arrays !=", EEE_REL_NE, a12, b12, 0},
        {"[1,2] = [1,3]", EEE_REL_EQ, a12, a13, 0},
        {"[1,2] != [1,3]", EEE_REL_NE, a12, a13, 1},
        {"lengths differ =", EEE_REL_EQ, a12, a123, 0},
        {"lengths differ !=", EEE_REL_NE, a123, a12, 1},
        {"array = scalar", EEE_REL_EQ, a12, i32(1), 0},
    };
    for (const Case &c : cases) {
        KIV_VALUE res;
        kiv_valueInit(&res);
        ASSERT_EQ(&res, eeeRelCompare(c.op, &c.l, &c.r, kMode, &res, &cx)) << c.name;
        EXPECT_EQ(KIV_INT16, res.type) << c.name;
        // Unknown is an ordinary INT16 value with a good status, not a NULL result, so callers
        // must test for -1 and not merely for non-zero.
        EXPECT_EQ(vsOKAY, res.status) << c.name;
        EXPECT_EQ(c.truth, res.vt.i16v) << c.name;
    }
    KIV_VALUE res;
    // Arrays know only equality and inequality. Asking for their order answers null and leaves the
    // code in the context; it comes last since the rows above share that context.
    EXPECT_EQ(nullptr, eeeRelCompare(EEE_REL_LT, &a12, &a13, kMode, &res, &cx));
    EXPECT_EQ(eSQL_INVARRAYOP, cx.stat);
}

} // namespace compare_test
} // namespace
