// bcd_test.cpp - tests of the DECIMAL arithmetic (bcd.cpp): the rounding step
// under all five modes, ranges, floor/ceiling/round, powers and the
// functions, flag propagation, and a differential run against libmpdec (the
// decimal module of Debian's Python 3) for add, subtract, multiply, divide
// and rounding to integers at 32 digits in every mode, square roots in the
// mode where libmpdec defines them (nearest-even), exp, ln, log10, sin and
// cos to one unit of the last digit, and decimal text with exponents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "kivtest.h"

namespace {
namespace bcd_test {

constexpr KIV_BCD_ROUNDING_MODE kModes[5] = {KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN,
                                             KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO, KIV_BCD_ROUND_UP,
                                             KIV_BCD_ROUND_DOWN, KIV_BCD_ROUND_TOWARDS_ZERO};

KIV_BCD_T dec(const std::string &s) {
    KIV_BCD_T b;
    const KIV_RETCODE rc = kiv_bcdFromString(s.c_str(), &b);
    EXPECT_EQ(sOKAY, rc) << s;
    return b;
}

std::string text(const KIV_BCD_T &b) {
    char buf[128];
    size_t n = 0;
    EXPECT_EQ(sOKAY, kiv_bcdToString(&b, KIV_FALSE, buf, sizeof buf, &n));
    return buf;
}

using BinaryFn = KIV_RETCODE (*)(const KIV_BCD_T *, const KIV_BCD_T *, KIV_BCD_ROUNDING_MODE, KIV_BCD_T *);
using UnaryFn = KIV_RETCODE (*)(const KIV_BCD_T *, KIV_BCD_ROUNDING_MODE, KIV_BCD_T *);

struct Result {
    KIV_RETCODE rc;
    std::string value;
};

Result apply(BinaryFn fn, const std::string &a, const std::string &b, KIV_BCD_ROUNDING_MODE mode) {
    const KIV_BCD_T x = dec(a), y = dec(b);
    KIV_BCD_T r;
    const KIV_RETCODE rc = fn(&x, &y, mode, &r);
    EXPECT_EQ(sOKAY, kiv_bcdValidate(&r));
    return {rc, text(r)};
}

Result apply(UnaryFn fn, const std::string &a, KIV_BCD_ROUNDING_MODE mode) {
    const KIV_BCD_T x = dec(a);
    KIV_BCD_T r;
    const KIV_RETCODE rc = fn(&x, mode, &r);
    EXPECT_EQ(sOKAY, kiv_bcdValidate(&r));
    return {rc, text(r)};
}

const std::string k31 = "10000000000000000000000000000000"; // 10^31, 32 digits

// ---- the rounding step -----------------------------------------------------

TEST(BcdRounding, OneThirdInEveryMode) {
    const char *expected[5] = {"0.33333333333333333333333333333333", "0.33333333333333333333333333333333",
                               "0.33333333333333333333333333333334", "0.33333333333333333333333333333333",
                               "0.33333333333333333333333333333333"};
    for (int m = 0; m < 5; ++m) {
        const Result r = apply(kiv_bcdDiv, "1", "3", kModes[m]);
        EXPECT_EQ(expected[m], r.value) << "mode " << m;
        EXPECT_EQ(sPRECISIONLOSS, r.rc);
        const Result neg = apply(kiv_bcdDiv, "-2", "3", kModes[m]);
        const char *negExpected[5] = {"-0.66666666666666666666666666666667", "-0.66666666666666666666666666666667",
                                      "-0.66666666666666666666666666666666", "-0.66666666666666666666666666666667",
                                      "-0.66666666666666666666666666666666"};
        EXPECT_EQ(negExpected[m], neg.value) << "mode " << m;
    }
}

// Exact quotients stay exact in every mode, with no precision-loss status.
TEST(BcdRounding, ExactQuotientsAreExact) {
    const char *cases[][3] = {{"1", "4", "0.25"},
                              {"1", "8", "0.125"},
                              {"10", "0.1", "100"},
                              {"7", "7", "1"},
                              {"1", "0.00000000000000000000000000000001", "range"},
                              {"99999999999999999999999999999999", "3", "33333333333333333333333333333333"},
                              {"0.00000000000000000000000000000003", "3", "0.00000000000000000000000000000001"},
                              {"-1.5", "0.5", "-3"}};
    for (const auto &c : cases) {
        for (KIV_BCD_ROUNDING_MODE m : kModes) {
            const Result r = apply(kiv_bcdDiv, c[0], c[1], m);
            if (std::string(c[2]) == "range") {
                EXPECT_EQ(eRANGE, r.rc) << c[0] << "/" << c[1];
            } else {
                EXPECT_EQ(sOKAY, r.rc) << c[0] << "/" << c[1] << " mode " << m;
                EXPECT_EQ(c[2], r.value) << c[0] << "/" << c[1] << " mode " << m;
            }
        }
    }
}

// One table per tie: the expected result under modes 0 to 4.
TEST(BcdRounding, TieTables) {
    struct Case {
        std::string a;
        std::string b;
        const char *expected[5];
    };
    const std::string up = "10000000000000000000000000000001";
    const std::string up2 = "10000000000000000000000000000002";
    const Case cases[] = {
        // exactly half, last kept digit even
        {k31, "0.5", {k31.c_str(), up.c_str(), up.c_str(), k31.c_str(), k31.c_str()}},
        // exactly half, last kept digit odd
        {up, "0.5", {up2.c_str(), up2.c_str(), up2.c_str(), up.c_str(), up.c_str()}},
        // more than half
        {k31, "0.51", {up.c_str(), up.c_str(), up.c_str(), k31.c_str(), k31.c_str()}},
        // less than half
        {k31, "0.49", {k31.c_str(), k31.c_str(), up.c_str(), k31.c_str(), k31.c_str()}},
        // half followed by a non-zero digit far beyond the 40 work digits
        {k31, "0.50000000000000000000000000000001", {up.c_str(), up.c_str(), up.c_str(), k31.c_str(), k31.c_str()}},
        // a tiny remainder far below the last kept digit
        {k31, "0.00000000000000000000000000000001", {k31.c_str(), k31.c_str(), up.c_str(), k31.c_str(), k31.c_str()}},
    };
    for (const Case &c : cases) {
        for (int m = 0; m < 5; ++m) {
            const Result r = apply(kiv_bcdAdd, c.a, c.b, kModes[m]);
            EXPECT_EQ(c.expected[m], r.value) << c.a << " + " << c.b << " mode " << m;
            EXPECT_EQ(sPRECISIONLOSS, r.rc);
            // The negated sum mirrors the directed modes.
            const Result n = apply(kiv_bcdSub, "-" + c.a, c.b, kModes[m]);
            const int mirrored = m == 2 ? 3 : (m == 3 ? 2 : m);
            EXPECT_EQ("-" + std::string(c.expected[mirrored]), n.value) << "-" << c.a << " - " << c.b << " mode " << m;
        }
    }
}

TEST(BcdRounding, ExactResultsKeepOkay) {
    EXPECT_EQ((Result{sOKAY, "1"}).value, apply(kiv_bcdAdd, "0.5", "0.5", KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN).value);
    EXPECT_EQ(sOKAY, apply(kiv_bcdAdd, "0.5", "0.5", KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN).rc);
    const Result big = apply(kiv_bcdMult, "99999999999999999999999999999999", "1", KIV_BCD_ROUND_UP);
    EXPECT_EQ(sOKAY, big.rc);
    EXPECT_EQ("99999999999999999999999999999999", big.value);
    const Result zero = apply(kiv_bcdSub, "123.456", "123.456", KIV_BCD_ROUND_DOWN);
    EXPECT_EQ(sOKAY, zero.rc);
    EXPECT_EQ("0", zero.value);
}

// Exact sums and differences: carries and borrows through every digit
// position, signs, the zero digits a result keeps (those of the integer part)
// and drops (those after the point), and the stored digit count.
TEST(BcdSums, ExactDigitsAndShape) {
    struct Case {
        const char *a;
        char op;
        const char *b;
        const char *value;
        int prec, exp;
    };
    const Case cases[] = {
        {"9999999999999999999999999999999", '+', "1", "10000000000000000000000000000000", 32, 32},
        {"0.9999999999999999999999999999999", '+', "0.0000000000000000000000000000001", "1", 1, 1},
        {"1000000000000000000000000000000", '-', "1", "999999999999999999999999999999", 30, 30},
        {"1", '-', "0.0000000000000000000000000000001", "0.9999999999999999999999999999999", 31, 0},
        {"0.0000000000000000000000000000001", '-', "1", "-0.9999999999999999999999999999999", 31, 0},
        {"5", '-', "7", "-2", 1, 1},
        {"-5", '+', "7", "2", 1, 1},
        {"-5", '-', "-7", "2", 1, 1},
        {"100", '+', "0.5", "100.5", 4, 3},
        {"100", '-', "0.5", "99.5", 3, 2},
        {"1.5", '+', "1.5", "3", 1, 1},
        {"10", '+', "10", "20", 2, 2},
        {"12345678901234567", '+', "1", "12345678901234568", 17, 17},
        {"98765432109876543.21", '-', "98765432109876543.2", "0.01", 1, -1},
        {"-0.000123", '+', "0.000023", "-0.0001", 1, -3},
        {"123.456", '-', "-0.000001", "123.456001", 9, 3},
        {"4567.89", '+', "5432.11", "10000", 5, 5},
    };
    for (const Case &c : cases) {
        for (KIV_BCD_ROUNDING_MODE m : kModes) {
            const KIV_BCD_T x = dec(c.a), y = dec(c.b);
            KIV_BCD_T r;
            const KIV_RETCODE rc = c.op == '+' ? kiv_bcdAdd(&x, &y, m, &r) : kiv_bcdSub(&x, &y, m, &r);
            const std::string what = std::string(c.a) + " " + c.op + " " + c.b;
            EXPECT_EQ(sOKAY, rc) << what;
            EXPECT_EQ(c.value, text(r)) << what;
            EXPECT_EQ(c.prec, r.prec) << what;
            EXPECT_EQ(c.exp, r.exp) << what;
        }
    }
    // Equal magnitudes of opposite sign: a zero of sign +1.
    const KIV_BCD_T half = dec("0.5"), minusHalf = dec("-0.5");
    KIV_BCD_T z;
    EXPECT_EQ(sOKAY, kiv_bcdAdd(&minusHalf, &half, KIV_BCD_ROUND_DOWN, &z));
    EXPECT_EQ(0, z.prec);
    EXPECT_EQ(0, z.exp);
    EXPECT_EQ(1, z.sign);
}

// An operand's zero digits after the point, a leading zero digit and bytes
// past its last digit change nothing: the sum is the same, byte for byte.
TEST(BcdSums, OperandShapeDoesNotMatter) {
    const char *pairs[][2] = {{"2.5", "1"},      {"-0.75", "0.25"},  {"123456789012345678.9", "-0.1"},
                              {"0.001", "1000"}, {"7", "-7.000001"}, {"1234567890123456789012345678", "0.5"}};
    for (const auto &p : pairs) {
        const KIV_BCD_T a = dec(p[0]), b = dec(p[1]);
        for (int shape = 0; shape < 3; ++shape) {
            KIV_BCD_T odd = a;
            if (shape == 0) { // a zero digit after the point
                odd.data[++odd.prec] = 0;
            } else if (shape == 1) { // a leading zero digit
                std::memmove(odd.data + 2, odd.data + 1, odd.prec);
                odd.data[1] = 0;
                ++odd.prec;
                ++odd.exp;
            } else { // stale bytes past the last digit
                std::memset(odd.data + odd.prec + 1, 7, sizeof odd.data - odd.prec - 1);
            }
            for (bool subtract : {false, true}) {
                KIV_BCD_T want, got;
                const auto fn = subtract ? kiv_bcdSub : kiv_bcdAdd;
                const KIV_RETCODE wantRc = fn(&a, &b, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &want);
                EXPECT_EQ(wantRc, fn(&odd, &b, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &got));
                EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want))
                    << p[0] << (subtract ? " - " : " + ") << p[1] << " shape " << shape << ": " << text(want)
                    << " against " << text(got);
                // The operand may be the result.
                KIV_BCD_T inPlace = odd;
                EXPECT_EQ(wantRc, fn(&inPlace, &b, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &inPlace));
                EXPECT_EQ(0, std::memcmp(&want, &inPlace, sizeof want)) << p[0] << " shape " << shape;
            }
        }
    }
}

TEST(BcdRounding, RangeAtThirtyThreeIntegerDigits) {
    for (KIV_BCD_ROUNDING_MODE m : kModes) {
        const Result r = apply(kiv_bcdMult, k31, "10", m);
        EXPECT_EQ(eRANGE, r.rc);
        EXPECT_EQ("0", r.value);
    }
    // Rounding itself can carry into the 33rd digit.
    const Result carry = apply(kiv_bcdAdd, "99999999999999999999999999999999", "0.5", KIV_BCD_ROUND_UP);
    EXPECT_EQ(eRANGE, carry.rc);
    const Result stays = apply(kiv_bcdAdd, "99999999999999999999999999999999", "0.5", KIV_BCD_ROUND_DOWN);
    EXPECT_EQ(sPRECISIONLOSS, stays.rc);
    EXPECT_EQ("99999999999999999999999999999999", stays.value);
}

// 10^-33 is below the last position: zero, or 10^-32 rounding upward.
TEST(BcdRounding, BelowTheLastPosition) {
    const std::string e32 = "0.00000000000000000000000000000001";
    const char *expected[5] = {"0", "0", e32.c_str(), "0", "0"};
    for (int m = 0; m < 5; ++m) {
        const Result r = apply(kiv_bcdMult, "0.0000000000000000000000000000001", "0.01", kModes[m]);
        EXPECT_EQ(expected[m], r.value) << "mode " << m;
        EXPECT_EQ(sPRECISIONLOSS, r.rc);
        // Far below 10^-40 the sign still decides the directed modes.
        const Result tiny = apply(kiv_bcdMult, "-0.00000000000000000000000000000001", e32, kModes[m]);
        EXPECT_EQ(m == 3 ? "-" + e32 : "0", tiny.value) << "mode " << m;
    }
    // Five units of 10^-33: a tie between 0 and 10^-32.
    EXPECT_EQ("0", apply(kiv_bcdDiv, e32, "2", KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN).value);
    EXPECT_EQ(e32, apply(kiv_bcdDiv, e32, "2", KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO).value);
}

TEST(BcdRounding, PiToThirtyTwoDigits) {
    const char *expected[5] = {"3.1415926535897932384626433832795", "3.1415926535897932384626433832795",
                               "3.1415926535897932384626433832796", "3.1415926535897932384626433832795",
                               "3.1415926535897932384626433832795"};
    for (int m = 0; m < 5; ++m) {
        KIV_BCD_T pi;
        EXPECT_EQ(sPRECISIONLOSS, kiv_bcdPi(kModes[m], &pi));
        EXPECT_EQ(expected[m], text(pi));
    }
}

// ---- failures and their propagation -----------------------------------------------

TEST(BcdFailures, CodesAndZeroResults) {
    const auto even = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    EXPECT_EQ(eDIVBY0, apply(kiv_bcdDiv, "1", "0", even).rc);
    EXPECT_EQ(eDIVBY0, apply(kiv_bcdReciprocal, "0", even).rc);
    EXPECT_EQ(eNOTANUMBER, apply(kiv_bcdLog, "0", even).rc);
    EXPECT_EQ(eNOTANUMBER, apply(kiv_bcdLog, "-1", even).rc);
    EXPECT_EQ(eNOTANUMBER, apply(kiv_bcdLog10, "-1", even).rc);
    EXPECT_EQ(eNOTANUMBER, apply(kiv_bcdSqrt, "-4", even).rc);
    EXPECT_EQ(eNOTANUMBER, apply(kiv_bcdPow, "-8", "0.5", even).rc);
    EXPECT_EQ(eDIVBY0, apply(kiv_bcdPow, "0", "-2", even).rc);
    EXPECT_EQ(eRANGE, apply(kiv_bcdExp, "80", even).rc);
    for (const Result &r : {apply(kiv_bcdDiv, "1", "0", even), apply(kiv_bcdLog, "0", even)}) EXPECT_EQ("0", r.value);
}

TEST(BcdFailures, FailedOperandTravelsThroughAChain) {
    KIV_BCD_T big = dec(k31), ten = dec("10"), one = dec("1"), zero = dec("0"), r1, r2, r3;
    ASSERT_EQ(eRANGE, kiv_bcdMult(&big, &ten, KIV_BCD_ROUND_UP, &r1));
    EXPECT_EQ(eRANGE, kiv_bcdAdd(&r1, &one, KIV_BCD_ROUND_UP, &r2));
    EXPECT_EQ(eRANGE, kiv_bcdSqrt(&r2, KIV_BCD_ROUND_UP, &r3));
    ASSERT_EQ(eDIVBY0, kiv_bcdDiv(&one, &zero, KIV_BCD_ROUND_UP, &r1));
    // The union of both operands' flags: division by zero ranks first.
    KIV_BCD_T rangeValue;
    ASSERT_EQ(eRANGE, kiv_bcdMult(&big, &ten, KIV_BCD_ROUND_UP, &rangeValue));
    EXPECT_EQ(eDIVBY0, kiv_bcdAdd(&rangeValue, &r1, KIV_BCD_ROUND_UP, &r2));
    // Operations without a rounding mode report the flag and leave the result.
    KIV_BCD_T untouched = dec("42");
    EXPECT_EQ(eRANGE, kiv_bcdFloor(&rangeValue, &untouched));
    EXPECT_EQ(eRANGE, kiv_bcdChgSign(&rangeValue, &untouched));
    EXPECT_EQ("42", text(untouched));
}

TEST(BcdFailures, MalformedOperands) {
    KIV_BCD_T bad = dec("12");
    bad.data[2] = 10;
    EXPECT_EQ(eINVALID, kiv_bcdValidate(&bad));
    KIV_BCD_T r, one = dec("1");
    EXPECT_EQ(eNOTANUMBER, kiv_bcdAdd(&bad, &one, KIV_BCD_ROUND_UP, &r));
    bad = dec("12");
    bad.prec = 33;
    EXPECT_EQ(eINVALID, kiv_bcdValidate(&bad));
    EXPECT_EQ(eNOTANUMBER, kiv_bcdMult(&one, &bad, KIV_BCD_ROUND_UP, &r));
    EXPECT_EQ(eINVALID, kiv_bcdRound(&bad, &r));
    EXPECT_EQ(sOKAY, kiv_bcdValidate(&one));
}

// ---- mixed operands ------------------------------------------------------------------

TEST(BcdMixed, IntegerAndDoubleOperands) {
    const auto even = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    const KIV_BCD_T x = dec("2.5");
    KIV_BCD_T r;
    EXPECT_EQ(sOKAY, kiv_bcdAddInt64(&x, INT64_MIN, even, &r));
    EXPECT_EQ("-9223372036854775805.5", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdSubFromUInt64(UINT64_MAX, &x, even, &r));
    EXPECT_EQ("18446744073709551612.5", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdMultInt32(&x, -4, even, &r));
    EXPECT_EQ("-10", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdDivUInt32(5, &x, even, &r));
    EXPECT_EQ("2", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdDivByInt64(&x, -2, even, &r));
    EXPECT_EQ("-1.25", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdSubInt32(&x, 3, even, &r));
    EXPECT_EQ("-0.5", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdAddDouble(&x, 0.25, even, &r));
    EXPECT_EQ("2.75", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdDivDouble(1.0, &x, even, &r));
    EXPECT_EQ("0.4", text(r));
    // A failed or lossy conversion is returned at once; the result is left.
    KIV_BCD_T kept = dec("7");
    EXPECT_EQ(eRANGE, kiv_bcdMultDouble(&x, 1e40, even, &kept));
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdAddDouble(&x, 1e-25, even, &kept));
    EXPECT_EQ("7", text(kept));
}

// ---- floor, ceiling, round, sign, compare ----------------------------------------------

// A value as a column stores it: fixed point with zero digits after the point.
KIV_BCD_T withTrailingZeros(const char *digits, int exp, int sign) {
    KIV_BCD_T b;
    memset(&b, 0, sizeof b);
    b.prec = static_cast<uint8_t>(strlen(digits));
    b.exp = static_cast<int8_t>(exp);
    b.sign = static_cast<int8_t>(sign);
    for (size_t i = 0; digits[i] != '\0'; ++i) b.data[i + 1] = static_cast<uint8_t>(digits[i] - '0');
    return b;
}

TEST(BcdToInteger, FloorCeilingRound) {
    struct Case {
        const char *in, *floor, *ceiling, *round;
    };
    const Case cases[] = {
        {"2.5", "2", "3", "3"},
        {"-2.5", "-3", "-2", "-3"},
        {"9.5", "9", "10", "10"},
        {"0.05", "0", "1", "0"},
        {"-0.05", "-1", "0", "0"},
        {"0.4", "0", "1", "0"},
        {"-0.7", "-1", "0", "-1"},
        {"0.5", "0", "1", "1"},
        {"99.99", "99", "100", "100"},
        {"-999.5", "-1000", "-999", "-1000"},
        {"7", "7", "7", "7"},
        {"0", "0", "0", "0"},
        {"1000", "1000", "1000", "1000"},
        {"1234567890123456789012345678901.5", "1234567890123456789012345678901", "1234567890123456789012345678902",
         "1234567890123456789012345678902"},
    };
    for (const Case &c : cases) {
        const KIV_BCD_T x = dec(c.in);
        KIV_BCD_T r;
        ASSERT_EQ(sOKAY, kiv_bcdFloor(&x, &r));
        EXPECT_EQ(c.floor, text(r)) << "floor " << c.in;
        ASSERT_EQ(sOKAY, kiv_bcdCeiling(&x, &r));
        EXPECT_EQ(c.ceiling, text(r)) << "ceiling " << c.in;
        ASSERT_EQ(sOKAY, kiv_bcdRound(&x, &r));
        EXPECT_EQ(c.round, text(r)) << "round " << c.in;
    }
    // -2.00 and 2.00 as stored in a column: no fraction to move past.
    for (int sign : {-1, 1}) {
        const KIV_BCD_T x = withTrailingZeros("200", 1, sign);
        const std::string expected = sign < 0 ? "-2" : "2";
        KIV_BCD_T r;
        ASSERT_EQ(sOKAY, kiv_bcdFloor(&x, &r));
        EXPECT_EQ(expected, text(r));
        ASSERT_EQ(sOKAY, kiv_bcdCeiling(&x, &r));
        EXPECT_EQ(expected, text(r));
        ASSERT_EQ(sOKAY, kiv_bcdRound(&x, &r));
        EXPECT_EQ(expected, text(r));
    }
}

TEST(BcdCompare, OrderSignAndZeroes) {
    const char *ordered[] = {"-1e31",
                             "-12.5",
                             "-12.4999",
                             "-0.00000000000000000000000000000001",
                             "0",
                             "0.00000000000000000000000000000001",
                             "0.1",
                             "1",
                             "1.5",
                             "10",
                             "99999999999999999999999999999999"};
    const size_t n = sizeof ordered / sizeof ordered[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const KIV_BCD_T a = dec(ordered[i]), b = dec(ordered[j]);
            const KIV_COMPARE expected = i < j ? KIV_LT : (i > j ? KIV_GT : KIV_EQ);
            EXPECT_EQ(expected, kiv_bcdCompare(&a, &b)) << ordered[i] << " vs " << ordered[j];
        }
    }
    // Equal values in different layouts, and the zero of sign -1.
    const KIV_BCD_T two = dec("2"), twoStored = withTrailingZeros("200", 1, 1), zero = dec("0");
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&two, &twoStored));
    KIV_BCD_T negZero;
    ASSERT_EQ(sOKAY, kiv_bcdChgSign(&zero, &negZero));
    EXPECT_EQ(-1, negZero.sign);
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&negZero, &zero));
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&zero, &negZero));
    EXPECT_EQ(0, kiv_bcdSign(&negZero));
    EXPECT_TRUE(kiv_bcdIsZero(&negZero));
    const KIV_BCD_T neg = dec("-3");
    EXPECT_EQ(-1, kiv_bcdSign(&neg));
    EXPECT_FALSE(kiv_bcdIsZero(&neg));
    KIV_BCD_T same = neg;
    ASSERT_EQ(sOKAY, kiv_bcdChgSign(&same, &same));
    EXPECT_EQ("3", text(same));
}

TEST(BcdCompare, CopyZeroFillsBeyondPrec) {
    KIV_BCD_T src = dec("1.25"), dst;
    src.data[10] = 7; // garbage beyond prec
    memset(&dst, 0xEE, sizeof dst);
    kiv_bcdCopy(&src, &dst);
    EXPECT_EQ(src.prec, dst.prec);
    EXPECT_EQ(src.exp, dst.exp);
    for (int i = 0; i <= src.prec; ++i) EXPECT_EQ(src.data[i], dst.data[i]);
    for (int i = src.prec + 1; i <= 32; ++i) EXPECT_EQ(0, dst.data[i]) << i;
    EXPECT_EQ(32, kiv_bcdMaxprec());
    EXPECT_EQ(32, kiv_bcdMaxscale());
}

// ---- powers and functions ------------------------------------------------------------

TEST(BcdPowers, IntegerAndRealPowers) {
    const auto even = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    KIV_BCD_T r;
    const KIV_BCD_T zero = dec("0"), two = dec("2"), half = dec("0.5"), ten = dec("10");
    EXPECT_EQ(sOKAY, kiv_bcdPowInt64(&zero, 0, even, &r));
    EXPECT_EQ("1", text(r));
    EXPECT_EQ(eDIVBY0, kiv_bcdPowInt64(&zero, -1, even, &r));
    EXPECT_EQ(sOKAY, kiv_bcdPowUInt64(&two, 100, even, &r));
    EXPECT_EQ("1267650600228229401496703205376", text(r));
    EXPECT_EQ(sOKAY, kiv_bcdPowInt32(&two, -10, even, &r));
    EXPECT_EQ("0.0009765625", text(r));
    EXPECT_EQ(eRANGE, kiv_bcdPowUInt32(&ten, 32, even, &r));
    // Underflow far below 10^-40 on the way is still a tiny positive value.
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdPowUInt64(&half, 1000, KIV_BCD_ROUND_UP, &r));
    EXPECT_EQ("0.00000000000000000000000000000001", text(r));
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdPowUInt64(&half, UINT64_MAX, even, &r));
    EXPECT_EQ("0", text(r));
    EXPECT_EQ(eRANGE, kiv_bcdPowInt64(&two, INT64_MAX, even, &r));

    EXPECT_EQ("-8", apply(kiv_bcdPow, "-2", "3", even).value);
    EXPECT_EQ("-0.125", apply(kiv_bcdPow, "-2", "-3", even).value);
    EXPECT_EQ("1", apply(kiv_bcdPow, "-2", "0", even).value);
    EXPECT_EQ("1", apply(kiv_bcdPow, "1", "1e31", even).value);
    EXPECT_EQ(sOKAY, apply(kiv_bcdPow, "-1", "12345678901234567890123", even).rc);
    EXPECT_EQ("-1", apply(kiv_bcdPow, "-1", "12345678901234567890123", even).value);
    EXPECT_EQ(eRANGE, apply(kiv_bcdPow, "1.0001", "1e31", even).rc);
    EXPECT_EQ("1.4142135623730950488016887242097", apply(kiv_bcdPow, "2", "0.5", even).value);
    EXPECT_EQ("0", apply(kiv_bcdPow, "0", "2.5", even).value);
}

TEST(BcdFunctions, ExactAnswersAreExact) {
    const auto down = KIV_BCD_ROUND_TOWARDS_ZERO;
    const char *cases[][3] = {{"sqrt", "4", "2"}, {"sqrt", "0.0001", "0.01"}, {"sqrt", "1e30", "1000000000000000"},
                              {"log", "1", "0"},  {"log10", "1000", "3"},     {"log10", "0.001", "-3"},
                              {"exp", "0", "1"},  {"sin", "0", "0"},          {"cos", "0", "1"},
                              {"sqrt", "0", "0"}};
    for (const auto &c : cases) {
        const std::string fn = c[0];
        const UnaryFn f = fn == "sqrt"    ? kiv_bcdSqrt
                          : fn == "log"   ? kiv_bcdLog
                          : fn == "log10" ? kiv_bcdLog10
                          : fn == "exp"   ? kiv_bcdExp
                          : fn == "sin"   ? kiv_bcdSin
                                          : kiv_bcdCos;
        const Result r = apply(f, c[1], down);
        EXPECT_EQ(sOKAY, r.rc) << fn << "(" << c[1] << ")";
        EXPECT_EQ(c[2], r.value) << fn << "(" << c[1] << ")";
    }
}

TEST(BcdFunctions, QuotientsOfTheCircularFunctions) {
    const auto even = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    // tan 1, cot 1, sec 1, csc 1
    EXPECT_EQ("1.5574077246549022305069748074584", apply(kiv_bcdTan, "1", even).value);
    EXPECT_EQ("0.64209261593433070300641998659427", apply(kiv_bcdCot, "1", even).value);
    EXPECT_EQ("1.8508157176809256179117532413987", apply(kiv_bcdSec, "1", even).value);
    EXPECT_EQ("1.1883951057781212162615994523746", apply(kiv_bcdCsc, "1", even).value);
    EXPECT_EQ(eDIVBY0, apply(kiv_bcdCot, "0", even).rc);
    EXPECT_EQ(eDIVBY0, apply(kiv_bcdCsc, "0", even).rc);
    // exp of a large negative argument is a tiny positive value, not a range error
    EXPECT_EQ(sPRECISIONLOSS, apply(kiv_bcdExp, "-200", even).rc);
    EXPECT_EQ("0.00000000000000000000000000000001", apply(kiv_bcdExp, "-200", KIV_BCD_ROUND_UP).value);
}

// ---- the differential run against libmpdec ---------------------------------------------

// The oracle: Python's decimal module, which is libmpdec. A context of 32
// digits with Emax 31 and Emin -1 has exactly the range of KIV_BCD_T: at most
// 32 integer digits and no digit below 10^-32 (Etiny = Emin - prec + 1).
// Each case line is "op mode a [b]"; each answer line is the result in plain
// notation, normalized, and the flags I (inexact), O (overflow) and U
// (underflow: a result below 0.1 that lost digits below 10^-32). exp, ln
// and log10 are correctly rounded to nearest-even by libmpdec; sin and cos
// are summed at 80 digits here. "parse" reads the text a in the context.
const char *kOracle = R"PY(
import sys
from decimal import *
R = [ROUND_HALF_EVEN, ROUND_HALF_UP, ROUND_CEILING, ROUND_FLOOR, ROUND_DOWN]
PI = Decimal("3.14159265358979323846264338327950288419716939937510582097494459230781640628620899862803482534211706798")
wide = Context(prec=120)
setcontext(Context(prec=90))  # for the unary operators of the series
def sincos(x, which):
    c = Context(prec=80)
    x = c.remainder(x, c.multiply(2, PI))
    term = x if which == "sin" else Decimal(1)
    s, n = term, (1 if which == "sin" else 0)
    while True:
        n += 1; term = c.divide(c.multiply(term, x), n)
        n += 1; term = c.divide(c.multiply(term, x), n)
        term = -term
        if term == 0 or abs(term) < Decimal("1e-78"): break
        s = c.add(s, term)
    return s
out = []
for line in open(sys.argv[1]):
    f = line.split()
    op, m, a = f[0], int(f[1]), Decimal(f[2])
    b = Decimal(f[3]) if len(f) > 3 else None
    c = Context(prec=32, rounding=R[m], Emax=31, Emin=-1, traps=[])
    if op == "add": r = c.add(a, b)
    elif op == "sub": r = c.subtract(a, b)
    elif op == "mul": r = c.multiply(a, b)
    elif op == "div": r = c.divide(a, b)
    elif op == "sqrt": r = c.sqrt(a)
    elif op == "floor": r = a.to_integral_value(rounding=ROUND_FLOOR)
    elif op == "ceil": r = a.to_integral_value(rounding=ROUND_CEILING)
    elif op == "round": r = a.to_integral_value(rounding=ROUND_HALF_UP)
    elif op == "exp": r = c.exp(a)
    elif op == "ln": r = c.ln(a)
    elif op == "log10": r = c.log10(a)
    elif op in ("sin", "cos"): r = c.plus(sincos(a, op))
    elif op == "parse": r = c.create_decimal(f[2])
    flags = "".join(k for k, s in (("I", Inexact), ("O", Overflow), ("U", Underflow)) if c.flags[s])
    if c.flags[Overflow]:
        text = "inf"
    elif r == 0:
        text = "0"
    else:
        text = format(r.normalize(wide), "f")
    out.append(text + " " + (flags or "-"))
sys.stdout.write("\n".join(out) + "\n")
)PY";

struct Case {
    std::string op;
    int mode;
    std::string a, b;
};

// A random decimal in plain notation with 1 to 32 digits, none below 10^-32
// and at most 32 before the point; magnitudes near 1 are favoured.
std::string randomDecimal(std::mt19937_64 &rng) {
    const int prec = static_cast<int>(rng() % 4 == 0 ? 32 : 1 + rng() % 32);
    std::string digits;
    const int pattern = static_cast<int>(rng() % 8);
    for (int i = 0; i < prec; ++i) {
        char d = static_cast<char>('0' + rng() % 10);
        if (pattern == 0) d = '9';
        if (pattern == 1) d = (i == prec - 1) ? '5' : d;
        digits += d;
    }
    if (digits[0] == '0') digits[0] = '1';
    const int lo = prec - 32; // exp - prec >= -32
    int exp;
    if (rng() % 2 == 0) {
        exp = std::max(lo, static_cast<int>(rng() % 9) - 3);
    } else {
        exp = lo + static_cast<int>(rng() % static_cast<uint64_t>(32 - lo + 1));
    }
    std::string s;
    if (exp <= 0) {
        s = "0." + std::string(static_cast<size_t>(-exp), '0') + digits;
    } else if (exp >= prec) {
        s = digits + std::string(static_cast<size_t>(exp - prec), '0');
    } else {
        s = digits.substr(0, static_cast<size_t>(exp)) + "." + digits.substr(static_cast<size_t>(exp));
    }
    return rng() % 2 ? "-" + s : s;
}

bool isZeroText(const std::string &s) {
    const KIV_BCD_T b = dec(s);
    return kiv_bcdIsZero(&b) != KIV_FALSE;
}

std::vector<Case> differentialCases() {
    std::mt19937_64 rng(20240607);
    std::vector<Case> cases;
    const char *binary[] = {"add", "sub", "mul", "div"};
    for (int i = 0; i < 400; ++i) {
        std::string a = randomDecimal(rng), b = randomDecimal(rng);
        if (i % 5 == 0) {
            // Nearly equal operands: cancellation in sums and differences.
            b = a;
            b[b.size() - 1] = static_cast<char>('0' + rng() % 10);
            if (rng() % 2) b = b[0] == '-' ? b.substr(1) : "-" + b;
        }
        for (const char *op : binary) {
            if (std::string(op) == "div" && isZeroText(b)) continue;
            for (int m = 0; m < 5; ++m) cases.push_back({op, m, a, b});
        }
        for (const char *op : {"floor", "ceil", "round"}) cases.push_back({op, 0, a, ""});
        const std::string pos = a[0] == '-' ? a.substr(1) : a;
        // libmpdec rounds square roots to nearest-even whatever the mode.
        cases.push_back({"sqrt", 0, pos, ""});
        cases.push_back({"ln", 0, pos, ""});
        cases.push_back({"log10", 0, pos, ""});
    }
    // Divisors at every seed row of the reciprocal and at the edges of the
    // range, so that no divisor keeps the iteration from ending.
    std::vector<std::string> divisors = {"0.1",
                                         "0.99999999999999999999999999999999",
                                         "99999999999999999999999999999999",
                                         "0.00000000000000000000000000000001",
                                         "0.10000000000000000000000000000001",
                                         "3",
                                         "7",
                                         "0.3",
                                         "9.9999999999999999999999999999999",
                                         "1"};
    for (int k = 10; k <= 99; ++k) divisors.push_back("0." + std::to_string(k) + "9999999999999999999999999999");
    for (const std::string &d : divisors) {
        for (int m = 0; m < 5; ++m) {
            cases.push_back({"div", m, "1", d});
            cases.push_back({"div", m, "-98765432109876543210987654321098", d});
        }
    }
    // exp, sin and cos on arguments where the result stays in range.
    for (int i = 0; i < 150; ++i) {
        const int whole = static_cast<int>(rng() % 140) - 70;
        const std::string frac = std::to_string(rng() % 100000000000000ull);
        const std::string x = std::to_string(whole) + "." + std::string(14 - frac.size(), '0') + frac;
        cases.push_back({"exp", 0, x, ""});
        if (whole > -40 && whole < 40) {
            cases.push_back({"sin", 0, x, ""});
            cases.push_back({"cos", 0, x, ""});
        }
    }
    return cases;
}

KIV_RETCODE expectedCode(const std::string &flags) {
    if (flags.find('O') != std::string::npos) return eRANGE;
    if (flags.find('I') != std::string::npos) return sPRECISIONLOSS;
    return sOKAY;
}

// Within one unit of the 32nd digit (or of 10^-32) of the oracle's value.
bool withinOneUnit(const KIV_BCD_T &ours, const std::string &theirs) {
    const KIV_BCD_T t = dec(theirs);
    KIV_BCD_T diff;
    // A difference too large to hold is not within one unit.
    if (const KIV_RETCODE rc = kiv_bcdSub(&ours, &t, KIV_BCD_ROUND_TOWARDS_ZERO, &diff);
        rc != sOKAY && rc != sPRECISIONLOSS)
        return false;
    if (kiv_bcdIsZero(&diff)) return true;
    const int unit = std::max(t.prec == 0 ? -32 : t.exp - 32, -32);
    diff.sign = 1;
    KIV_BCD_T bound;
    EXPECT_EQ(sOKAY, kiv_bcdFromString(("1e" + std::to_string(unit)).c_str(), &bound));
    return kiv_bcdCompare(&diff, &bound) != KIV_GT;
}

// (value, flags) from the oracle, one per case.
using Answers = std::vector<std::pair<std::string, std::string>>;

void askOracle(const kivtest::TempDir &tmp, const std::vector<Case> &cases, Answers &answers) {
    const std::string caseFile = tmp.file("cases.txt"), script = tmp.file("oracle.py");
    {
        std::ofstream s(script);
        s << kOracle;
        std::ofstream c(caseFile);
        for (const Case &k : cases) c << k.op << ' ' << k.mode << ' ' << k.a << ' ' << k.b << '\n';
    }
    // python3 is installed by scripts/setup; without it this test fails.
    FILE *p = popen(("/usr/bin/python3 " + script + " " + caseFile).c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t sp = s.rfind(' ');
        answers.emplace_back(s.substr(0, sp), s.substr(sp + 1));
    }
    ASSERT_EQ(0, pclose(p)) << "the oracle (/usr/bin/python3 with the decimal module) did not run";
    ASSERT_EQ(cases.size(), answers.size());
}

class BcdDifferential : public kivtest::TempDirTest {};

TEST_F(BcdDifferential, AgreesWithLibmpdec) {
    const std::vector<Case> cases = differentialCases();
    Answers answers;
    ASSERT_NO_FATAL_FAILURE(askOracle(tmp_, cases, answers));

    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 20; ++i) {
        const Case &c = cases[i];
        const auto &[value, flags] = answers[i];
        const KIV_BCD_T a = dec(c.a);
        const KIV_BCD_T b = c.b.empty() ? a : dec(c.b);
        const KIV_BCD_ROUNDING_MODE m = kModes[c.mode];
        KIV_BCD_T r;
        KIV_RETCODE rc = sOKAY;
        bool exact = true;
        if (c.op == "add")
            rc = kiv_bcdAdd(&a, &b, m, &r);
        else if (c.op == "sub")
            rc = kiv_bcdSub(&a, &b, m, &r);
        else if (c.op == "mul")
            rc = kiv_bcdMult(&a, &b, m, &r);
        else if (c.op == "div")
            rc = kiv_bcdDiv(&a, &b, m, &r);
        else if (c.op == "sqrt")
            rc = kiv_bcdSqrt(&a, m, &r);
        else if (c.op == "floor")
            rc = kiv_bcdFloor(&a, &r);
        else if (c.op == "ceil")
            rc = kiv_bcdCeiling(&a, &r);
        else if (c.op == "round")
            rc = kiv_bcdRound(&a, &r);
        else {
            exact = false;
            if (c.op == "exp")
                rc = kiv_bcdExp(&a, m, &r);
            else if (c.op == "ln")
                rc = kiv_bcdLog(&a, m, &r);
            else if (c.op == "log10")
                rc = kiv_bcdLog10(&a, m, &r);
            else if (c.op == "sin")
                rc = kiv_bcdSin(&a, m, &r);
            else
                rc = kiv_bcdCos(&a, m, &r);
        }
        const std::string what = c.op + " mode " + std::to_string(c.mode) + " " + c.a + " " + c.b;
        bool ok;
        if (value == "inf") {
            ok = rc == eRANGE;
        } else if (exact) {
            const bool integral = c.op == "floor" || c.op == "ceil" || c.op == "round";
            ok = text(r) == value && (integral ? rc == sOKAY : rc == expectedCode(flags));
        } else {
            ok = rc >= 0 && withinOneUnit(r, value);
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << what << ": ours " << text(r) << " (" << rc << "), libmpdec " << value << " " << flags;
        }
    }
    EXPECT_EQ(0, failures);
}

// ---- text with an exponent, against libmpdec ----------------------------------------

// Texts whose exponent moves digits across the 32-digit window: leading zeros
// that it makes significant, trailing zeros it turns into integer or fraction
// digits, digits beyond the 32nd that come into the window or stay cut,
// all-nine tails that a rounding parser would carry, and values that
// overflow 10^32 or underflow 10^-32. libmpdec reads them with ROUND_DOWN,
// because the parser cuts.
std::vector<std::string> exponentTexts() {
    std::vector<std::string> texts = {
        "0.000000000000000000000000000000000001e40", // 10000
        "0.000000000000000000000000000000012e5",     // 1.2E-27
        "100000000000000000000000000000000e-1",      // 1E+31
        "0.00000000000000000000000000000000000000000000000000000000000000000000000123e72",
        "123456789012345678901234567890123456789e-7",
        "123456789012345678901234567890123456789e-8",
        "99999999999999999999999999999999.999e0",
        "9.99999999999999999999999999999999999e31",
        "9.99999999999999999999999999999999999e32",
        "1.99999999999999999999999999999999999e-1",
        "1.99999999999999999999999999999999999e-2",
        "12345678901234567890123456789012e-32",
        "12345678901234567890123456789012e-33",
        "1234567890123456789012345678901200000e-37",
        "1.00000000000000000000000000000001e-1",
        "1.00000000000000000000000000000001e-2",
        "1.55e-31",
        "1e-32",
        "10e-33",
        "1e-33",
        "0.000000000000000000000000000000012",
        "-0.000000000000000000000000000000012e5",
        "0.0000000000000000000000000000000000000000e-50",
        "-0e50",
        "1e-0",
        "1E+31",
        "000000000000000000000000000000000000000000001.5e30",
        "1.0000000000000000000000000000000000000000000000000000000e31",
    };
    const char *mantissas[] = {
        "1",
        "1.5",
        "12345678901234567890123456789012",
        "123456789012345678901234567890129",
        "1234567890123456789012345678901234567899",
        "99999999999999999999999999999999999",
        "0.000000000000000000000000000000000000012",
        "0.000000000000000000000000000000000000000000000000987654321098765432109876543210987654321",
        "1000000000000000000000000000000000000000",
        "1.00000000000000000000000000000000000000000000001",
        "50000000000000000000000000000000.0000000000000000000000000000000005",
        "-0.5",
    };
    for (const char *m : mantissas)
        for (int e = -75; e <= 75; ++e) texts.push_back(std::string(m) + (e % 2 ? "E" : "e") + std::to_string(e));
    // Random mantissas of up to 45 digits with up to 40 leading zeros, the
    // point anywhere, and exponents that put the digits anywhere near the range.
    std::mt19937_64 rng(20240921);
    for (int i = 0; i < 1500; ++i) {
        std::string digits(rng() % 41, '0');
        const size_t significant = 1 + rng() % 45;
        for (size_t k = 0; k < significant; ++k) digits += static_cast<char>('0' + rng() % 10);
        const size_t point = rng() % (digits.size() + 1);
        std::string t = rng() % 4 == 0 ? "-" : "";
        t += digits.substr(0, point) + "." + digits.substr(point);
        t += "e" + std::to_string(static_cast<int>(rng() % 141) - 70);
        texts.push_back(t);
    }
    return texts;
}

// Whether the text has an exponent other than zero.
bool hasExponent(const std::string &t) {
    const size_t e = t.find_first_of("eE");
    return e != std::string::npos && t.find_first_of("123456789", e) != std::string::npos;
}

TEST_F(BcdDifferential, ParsesExponentsLikeLibmpdec) {
    const std::vector<std::string> texts = exponentTexts();
    std::vector<Case> cases;
    for (const std::string &t : texts) cases.push_back({"parse", 4, t, ""}); // mode 4: ROUND_DOWN
    Answers answers;
    ASSERT_NO_FATAL_FAILURE(askOracle(tmp_, cases, answers));

    int failures = 0, outOfRange = 0, cut = 0, exact = 0;
    for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
        const auto &[value, flags] = answers[i];
        // Overflow is out of range; so is an underflow (a value below 0.1
        // that loses a digit below 10^-32) written with an exponent. Plain
        // text merely has more fraction digits than fit.
        const bool range = value == "inf" || (flags.find('U') != std::string::npos && hasExponent(texts[i]));
        const KIV_RETCODE want = range ? eRANGE : expectedCode(flags);
        KIV_BCD_T b;
        const KIV_RETCODE rc = kiv_bcdFromString(texts[i].c_str(), &b);
        bool ok = rc == want && kiv_bcdValidate(&b) == sOKAY;
        if (ok && range) {
            ok = kiv_bcdIsZero(&b) && b.flags == KIV_BCD_FLAG_RANGE;
            ++outOfRange;
        } else if (ok) {
            ok = text(b) == value && b.flags == (want == sPRECISIONLOSS ? KIV_BCD_FLAG_PRECISIONLOSS : 0);
            ++(want == sPRECISIONLOSS ? cut : exact);
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "'" << texts[i] << "': ours " << text(b) << " (" << rc << "), libmpdec " << value << " "
                          << flags;
        }
    }
    EXPECT_EQ(0, failures);
    // The table reaches every outcome.
    EXPECT_GT(outOfRange, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(exact, 0);
}

} // namespace bcd_test
} // namespace
