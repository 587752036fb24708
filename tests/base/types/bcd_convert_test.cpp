// bcd_convert_test.cpp - tests of the DECIMAL conversions (bcd_convert.cpp):
// parsing and formatting text, integers, doubles and floats, the packed
// column form (byte layout, byte order equal to numeric order, round trips)
// and the ODBC numeric structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/types/bcd.h"

namespace {

// Formats through the library call itself, so a comparison on the returned text also tests the
// formatter. A scale of 255 prints the digits the value holds, with no padding or cutting. The
// helper takes the exponent switch before the scale, the reverse of the library call.
std::string text(const KIV_BCD_T &b, bool exponent = false, uint8_t scale = 255) {
    char buf[128];
    EXPECT_EQ(sOKAY, kiv_bcdToStringWithScale(&b, scale, exponent, buf, sizeof buf, nullptr));
    return buf;
}

// Demands exactly sOKAY, so a literal that would lose a digit (sPRECISIONLOSS) fails the test here
// and does not silently become a different operand.
KIV_BCD_T dec(const std::string &s) {
    KIV_BCD_T b;
    EXPECT_EQ(sOKAY, kiv_bcdFromString(s.c_str(), &b)) << s;
    return b;
}

// The address of a temporary, for the length of one call.
const KIV_BCD_T *ptr(const KIV_BCD_T &b) { return &b; }

// ---- text ----------------------------------------------------------------------

TEST(BcdText, Parse) {
    // A null value marks a row that must be refused, and the loop branches on that pointer, not on
    // the code.
    struct Case {
        const char *in;
        KIV_RETCODE rc;
        const char *value; // plain text of the result when the code is not an error
    };
    // The 32 positions on each side of the point set the limits: the highest digit stands for
    // 10^31 and the lowest for 10^-32. "0.01e33" is 10^-2 times 10^33 = 10^31 and just fits, while
    // "1e32" does not. Being too small has two outcomes: a digit written out past the last place
    // is dropped with sPRECISIONLOSS, but "1.55e-31" and "1e-33", where the exponent moves a digit
    // down to 10^-33, are eRANGE.
    const Case cases[] = {
        {"  -12.50  ", sOKAY, "-12.5"},
        {"1e3", sOKAY, "1000"},
        {"1E+2", sOKAY, "100"},
        {".5", sOKAY, "0.5"},
        {"5.", sOKAY, "5"},
        {"+7", sOKAY, "7"},
        {"- 5", sOKAY, "-5"},
        {"5e-3", sOKAY, "0.005"},
        {"000123.4500", sOKAY, "123.45"},
        {"-0", sOKAY, "0"},
        {"0.0e99999", sOKAY, "0"},
        {"1e-20", sOKAY, "0.00000000000000000001"},
        {"0.01e33", sOKAY, "10000000000000000000000000000000"},
        {"12.5 e1", sOKAY, "125"},
        {"1e31", sOKAY, "10000000000000000000000000000000"},
        {"99999999999999999999999999999999", sOKAY, "99999999999999999999999999999999"},
        {"0.00000000000000000000000000000001", sOKAY, "0.00000000000000000000000000000001"},
        // zeros beyond the last position are no loss
        {"1.0000000000000000000000000000000000000", sOKAY, "1"},
        // a non-zero digit beyond the last position is dropped
        {"1.0000000000000000000000000000000001", sPRECISIONLOSS, "1"},
        {"0.000000000000000000000000000000005", sPRECISIONLOSS, "0"},
        // the exponent decides which digits fall in the 32 positions
        {"0.000000000000000000000000000000000001e40", sOKAY, "10000"},
        {"0.000000000000000000000000000000012e5", sOKAY, "0.0000000000000000000000000012"},
        {"100000000000000000000000000000000e-1", sOKAY, "10000000000000000000000000000000"},
        {"123456789012345678901234567890123456e-4", sPRECISIONLOSS, "12345678901234567890123456789012"},
        {"1.99999999999999999999999999999999999e-1", sPRECISIONLOSS, "0.19999999999999999999999999999999"},
        {"1.55e-31", eRANGE, nullptr},
        {"1e32", eRANGE, nullptr},
        {"1e-33", eRANGE, nullptr},
        {"1e-99999", eRANGE, nullptr},
        {"100000000000000000000000000000000", eRANGE, nullptr},
        {"abc", eRANGE, nullptr},
        {"", eRANGE, nullptr},
        {"   ", eRANGE, nullptr},
        {".", eRANGE, nullptr},
        {"-.e5", eRANGE, nullptr},
        {"1e", eRANGE, nullptr},
        {"1.2.3", eRANGE, nullptr},
        {"12x", eRANGE, nullptr},
        // dropped digits do not make text that is no number acceptable
        {"1.0000000000000000000000000000000001x", eRANGE, nullptr},
    };
    for (const Case &c : cases) {
        KIV_BCD_T b;
        EXPECT_EQ(c.rc, kiv_bcdFromString(c.in, &b)) << "'" << c.in << "'";
        // Checked for refused text too: the output must be a well-formed value whatever the return
        // code.
        EXPECT_EQ(sOKAY, kiv_bcdValidate(&b)) << c.in;
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, text(b)) << "'" << c.in << "'";
            // The loss is recorded in the value as well as in the return code, and the two must
            // agree in both directions: a clean parse leaves the flags at 0.
            EXPECT_EQ(c.rc == sPRECISIONLOSS ? KIV_BCD_FLAG_PRECISIONLOSS : 0, b.flags) << c.in;
        } else {
            // A failed parse leaves a zero that fails the next operation.
            EXPECT_TRUE(kiv_bcdIsZero(&b));
            // The other operand is a valid 1, so the eRANGE can come only from b. Testing for zero
            // alone would not tell a failed parse from a real "0", which adds normally.
            KIV_BCD_T r, one = dec("1");
            EXPECT_EQ(eRANGE, kiv_bcdAdd(&b, &one, KIV_BCD_ROUND_UP, &r)) << c.in;
        }
    }
    KIV_BCD_T b;
    ASSERT_EQ(sOKAY, kiv_bcdFromString("1e3", &b));
    // The value is 0.d1d2d3... times 10^exp, with prec counting the stored digits. 1000 is 0.1000
    // x 10^4, so its trailing integer zeros are stored and both fields are 4. 0.005 is 0.5 x
    // 10^-2: leading zeros are not stored, which gives prec 1 and exp -2.
    EXPECT_EQ(4, b.prec);
    EXPECT_EQ(4, b.exp);
    ASSERT_EQ(sOKAY, kiv_bcdFromString("0.005", &b));
    EXPECT_EQ(1, b.prec);
    EXPECT_EQ(-2, b.exp);
}

TEST(BcdText, Format) {
    // The scale is the number of digits after the point in both notations, so one row checks the
    // same value and scale twice.
    struct Case {
        const char *in;
        uint8_t scale;
        const char *plain, *exponent;
    };
    // A scale smaller than the value's own cuts digits and does not round: -1234.5678 at scale 2
    // gives -1234.56, where rounding would give -1234.57. Stored zeros count as digits, so 100
    // prints as 1.00e+002 by default and as 1e+002 only at scale 0. The exponent has a sign and
    // three digits.
    const Case cases[] = {
        {"12.5", 255, "12.5", "1.25e+001"},
        {"0.05", 255, "0.05", "5e-002"},
        {"12.5", 3, "12.500", "1.250e+001"},
        {"-1234.5678", 2, "-1234.56", "-1.23e+003"},
        {"0", 255, "0", "0e+000"},
        {"0", 2, "0.00", "0.00e+000"},
        {"100", 255, "100", "1.00e+002"},
        {"100", 0, "100", "1e+002"},
        {"-0.00000000000000000000000000000001", 255, "-0.00000000000000000000000000000001", "-1e-032"},
        {"99999999999999999999999999999999", 255, "99999999999999999999999999999999",
         "9.9999999999999999999999999999999e+031"},
    };
    for (const Case &c : cases) {
        const KIV_BCD_T b = dec(c.in);
        EXPECT_EQ(c.plain, text(b, false, c.scale)) << c.in;
        EXPECT_EQ(c.exponent, text(b, true, c.scale)) << c.in;
        // The size reported without a buffer is the length with the terminator.
        for (bool e : {false, true}) {
            // The two notations need different sizes: 12.5 takes 5 bytes plain, but 10 as
            // "1.25e+001" with its terminator.
            size_t need = 0;
            ASSERT_EQ(sOKAY, kiv_bcdToStringWithScale(&b, c.scale, e, nullptr, 0, &need));
            EXPECT_EQ(text(b, e, c.scale).size() + 1, need) << c.in << (e ? " exponent" : " plain");
        }
    }
    // A column value keeps its zero digits after the point.
    KIV_PACKED_BCD_T packed[3];
    // With precision 5 and scale 2 the digits are 01230, and with the sign half-byte they fill
    // exactly the three bytes of the array. Unpacking keeps the last 0, which is why the text is
    // not "12.3".
    const KIV_BCD_T value = dec("12.3");
    ASSERT_EQ(sOKAY, kiv_bcdPack(&value, packed, 5, 2));
    KIV_BCD_T col;
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(packed, &col, 5, 2));
    EXPECT_EQ("12.30", text(col));
}

TEST(BcdText, ShortBufferAndCallbackFailure) {
    const KIV_BCD_T b = dec("12.5");
    size_t n = 0;
    ASSERT_EQ(sOKAY, kiv_bcdToString(&b, KIV_FALSE, nullptr, 0, &n));
    EXPECT_EQ(5u, n);
    // Room for two characters and the terminator. The output is cut but still terminated, and n
    // then reports the 3 bytes stored, not the 5 needed; the call with a null buffer above is what
    // gives the full size.
    char buf[3];
    EXPECT_EQ(sUNDERFLOW, kiv_bcdToString(&b, KIV_FALSE, buf, sizeof buf, &n));
    EXPECT_STREQ("12", buf);
    EXPECT_EQ(3u, n);
    char exact[5];
    EXPECT_EQ(sOKAY, kiv_bcdToString(&b, KIV_FALSE, exact, sizeof exact, &n));
    EXPECT_STREQ("12.5", exact);
    EXPECT_EQ(5u, n);

    // The first non-zero code of the callback stops the output and is returned.
    struct Sink {
        std::string out;
        // Number of units accepted before the callback starts to fail.
        size_t limit;
    } sink{"", 3};
    // Receives the text one unit at a time. With a limit of 3 it stores '-', '1' and '2' and
    // refuses the fourth unit, so the sink ends with "-12": what was already delivered stays
    // delivered, and the formatter makes no attempt to undo it.
    auto fcn = [](KIV_OUTPUT_CTX ctx, uint32_t unit) -> KIV_RETCODE {
        auto *s = static_cast<Sink *>(ctx);
        if (s->out.size() == s->limit) return eNOMEMORY;
        s->out.push_back(static_cast<char>(unit));
        return sOKAY;
    };
    const KIV_BCD_T neg = dec("-123.45");
    EXPECT_EQ(eNOMEMORY, kiv_bcdFormat(&neg, KIV_FALSE, fcn, &sink));
    EXPECT_EQ("-12", sink.out);
}

// ---- integers -------------------------------------------------------------------

TEST(BcdIntegers, FromIntegersExactly) {
    KIV_BCD_T b;
    // INT64_MIN has no positive counterpart in int64_t, so a conversion that simply negated the
    // input would overflow. The way back has the same edge.
    ASSERT_EQ(sOKAY, kiv_bcdFromInt64(INT64_MIN, &b));
    EXPECT_EQ("-9223372036854775808", text(b));
    int64_t back = 0;
    EXPECT_EQ(sOKAY, kiv_bcdToInt64(&b, &back));
    EXPECT_EQ(INT64_MIN, back);
    ASSERT_EQ(sOKAY, kiv_bcdFromUInt64(UINT64_MAX, &b));
    EXPECT_EQ("18446744073709551615", text(b));
    ASSERT_EQ(sOKAY, kiv_bcdFromInt32(1000, &b));
    // Same stored form as parsing "1e3": the trailing zeros are digits, not just part of the
    // exponent.
    EXPECT_EQ(4, b.prec);
    EXPECT_EQ(4, b.exp);
    ASSERT_EQ(sOKAY, kiv_bcdFromInt16(-32768, &b));
    EXPECT_EQ("-32768", text(b));
    ASSERT_EQ(sOKAY, kiv_bcdFromUInt8(0, &b));
    // Zero has one standard form: no digits, and the sign field at 1, which stands for not
    // negative.
    EXPECT_EQ(0, b.prec);
    EXPECT_EQ(1, b.sign);
    ASSERT_EQ(sOKAY, kiv_bcdFromInt8(-128, &b));
    EXPECT_EQ("-128", text(b));
    ASSERT_EQ(sOKAY, kiv_bcdFromUInt16(65535, &b));
    EXPECT_EQ("65535", text(b));
    ASSERT_EQ(sOKAY, kiv_bcdFromUInt32(4294967295u, &b));
    EXPECT_EQ("4294967295", text(b));
}

TEST(BcdIntegers, ToIntegers) {
    int64_t i64 = 0;
    uint64_t u64 = 0;
    // Each limit is tested one step outside and exactly on it, since the negative side of int64_t
    // reaches one further than the positive side.
    EXPECT_EQ(eRANGE, kiv_bcdToInt64(ptr(dec("9223372036854775808")), &i64));
    EXPECT_EQ(sOKAY, kiv_bcdToInt64(ptr(dec("9223372036854775807")), &i64));
    EXPECT_EQ(INT64_MAX, i64);
    EXPECT_EQ(eRANGE, kiv_bcdToInt64(ptr(dec("-9223372036854775809")), &i64));
    // The fraction is cut toward zero for both signs: -2.9 gives -2, not the -3 that rounding down
    // would give.
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdToInt64(ptr(dec("2.9")), &i64));
    EXPECT_EQ(2, i64);
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdToInt64(ptr(dec("-2.9")), &i64));
    EXPECT_EQ(-2, i64);
    EXPECT_EQ(eRANGE, kiv_bcdToInt64(ptr(dec("1e31")), &i64));
    EXPECT_EQ(eRANGE, kiv_bcdToUInt64(ptr(dec("-1")), &u64));
    EXPECT_EQ(0u, u64);
    // The fraction goes first and leaves 0, which fits, so this is a loss and not a range error,
    // unlike -1 above.
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdToUInt64(ptr(dec("0.5")), &u64));
    EXPECT_EQ(0u, u64);
    EXPECT_EQ(sOKAY, kiv_bcdToUInt64(ptr(dec("18446744073709551615")), &u64));
    EXPECT_EQ(UINT64_MAX, u64);
    EXPECT_EQ(eRANGE, kiv_bcdToUInt64(ptr(dec("18446744073709551616")), &u64));

    // Zero digits after the point (a column value) are no loss.
    KIV_PACKED_BCD_T packed[4];
    KIV_BCD_T col;
    // -2 is stored in the column as 00200 and unpacks with two digits after the point. The loss
    // code depends on a dropped digit being non-zero, not on digits being there to drop.
    ASSERT_EQ(sOKAY, kiv_bcdPack(ptr(dec("-2")), packed, 5, 2));
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(packed, &col, 5, 2));
    EXPECT_EQ(sOKAY, kiv_bcdToInt64(&col, &i64));
    EXPECT_EQ(-2, i64);

    // The narrower forms store the value cut to their width even when out of
    // range.
    int8_t i8 = 0;
    EXPECT_EQ(eRANGE, kiv_bcdToInt8(ptr(dec("200")), &i8));
    // 200 is 0xC8, which reads as -56 in eight signed bits. The 70000 below likewise becomes 70000
    // - 65536 = 4464.
    EXPECT_EQ(static_cast<int8_t>(200), i8);
    // The fraction is cut before the range is judged: -128.5 becomes -128, the lowest int8_t, so
    // the code is sPRECISIONLOSS and not eRANGE.
    EXPECT_EQ(sPRECISIONLOSS, kiv_bcdToInt8(ptr(dec("-128.5")), &i8));
    EXPECT_EQ(-128, i8);
    uint16_t u16 = 0;
    EXPECT_EQ(eRANGE, kiv_bcdToUInt16(ptr(dec("70000")), &u16));
    EXPECT_EQ(static_cast<uint16_t>(70000), u16);
    int32_t i32 = 0;
    EXPECT_EQ(sOKAY, kiv_bcdToInt32(ptr(dec("-2147483648")), &i32));
    EXPECT_EQ(INT32_MIN, i32);
    EXPECT_EQ(eRANGE, kiv_bcdToInt32(ptr(dec("2147483648")), &i32));
    int16_t i16 = 0;
    EXPECT_EQ(eRANGE, kiv_bcdToInt16(ptr(dec("-40000")), &i16));
    uint32_t u32 = 0;
    EXPECT_EQ(eRANGE, kiv_bcdToUInt32(ptr(dec("-3")), &u32));
    uint8_t u8 = 0;
    EXPECT_EQ(sOKAY, kiv_bcdToUInt8(ptr(dec("255")), &u8));
    EXPECT_EQ(255, u8);
}

// ---- doubles --------------------------------------------------------------------

TEST(BcdDoubles, FromDouble) {
    struct Case {
        double in;
        KIV_RETCODE rc;
        const char *value;
    };
    // A double too small for the last position is treated more gently than text: 1e-40 gives zero
    // with sPRECISIONLOSS, while the text "1e-99999" is refused. Too large is eRANGE either way,
    // starting at 10^32, which needs a 33rd digit. Infinity and NaN have no decimal form and are
    // refused too.
    const Case cases[] = {
        {0.1, sOKAY, "0.1"},
        {-123.456, sOKAY, "-123.456"},
        {0.0, sOKAY, "0"},
        {-0.0, sOKAY, "0"},
        {0.5, sOKAY, "0.5"},
        {1e15, sOKAY, "1000000000000000"},
        // the exact binary value of 1e31, all 31 digits
        {1e31, sOKAY, "9999999999999999635896294965248"},
        {1e-25, sPRECISIONLOSS, "0.0000000000000000000000001"},
        {1e-40, sPRECISIONLOSS, "0"},
        {1e32, eRANGE, nullptr},
        {1e40, eRANGE, nullptr},
        {-1e300, eRANGE, nullptr},
        {std::numeric_limits<double>::infinity(), eRANGE, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), eRANGE, nullptr},
    };
    for (const Case &c : cases) {
        KIV_BCD_T b;
        EXPECT_EQ(c.rc, kiv_bcdFromDouble(c.in, &b)) << c.in;
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, text(b)) << c.in;
        }
    }
    KIV_BCD_T f;
    EXPECT_EQ(sOKAY, kiv_bcdFromFloat(0.5f, &f));
    EXPECT_EQ("0.5", text(f));
    // 0.1f is really 0.100000001490116..., and the conversion sees that widened value, so it
    // cannot come back as 0.1. Rounded at the 14th place, ...149011|6 becomes ...149012. 0.5 is
    // exact in binary and shows nothing of this.
    EXPECT_EQ(sOKAY, kiv_bcdFromFloat(0.1f, &f));
    EXPECT_EQ("0.10000000149012", text(f)); // the float's value, 14 digits after the point
}

// Below 10^15 a double written with at most 14 significant digits comes
// back as exactly that decimal, at every magnitude down to 10^-18.
TEST(BcdDoubles, ShortDecimalsSurviveTheDouble) {
    // The fixed seed and the plain remainders give the same values on every run and platform, so a
    // failure can be repeated.
    std::mt19937_64 rng(7);
    int checked = 0;
    for (int i = 0; i < 2000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 14);
        std::string mant;
        // The first digit is drawn from 1 to 9, so the number is not zero and has exactly the
        // chosen count of significant digits.
        for (int k = 0; k < digits; ++k) mant += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
        // The draw picks the power of ten of the leading digit; subtracting digits - 1 turns it
        // into the exponent of the whole-number mantissa. With 3 digits and a draw of 20, the
        // magnitude is 2 and e is 0, as in 125e0. The lowest last digit falls at 10^(-18-13) =
        // 10^-31, still inside the format, so dec() accepts every string.
        const int e = static_cast<int>(rng() % 33) - 18 - digits + 1; // magnitude 10^-18 to 10^14
        const std::string s = (rng() % 2 ? "-" : "") + mant + "e" + std::to_string(e);
        const double d = std::strtod(s.c_str(), nullptr);
        if (std::fabs(d) >= 1e15) continue;
        const KIV_BCD_T expected = dec(s);
        KIV_BCD_T b;
        ASSERT_EQ(sOKAY, kiv_bcdFromDouble(d, &b)) << s;
        EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&b, &expected)) << s << " gave " << text(b);
        // The way back must hit the same double bit for bit, which holds because at most 14 digits
        // are well within what a double keeps.
        double back = 0;
        EXPECT_EQ(sOKAY, kiv_bcdToDouble(&expected, &back)) << s;
        EXPECT_EQ(d, back) << s;
        ++checked;
    }
    // Guards against a pass in which too few values were really compared.
    EXPECT_GT(checked, 1500);
}

// From 10^15 up to 10^32 the decimal is the exact integer value of the
// double, through the exact fixed-point formatter.
TEST(BcdDoubles, LargeDoublesAreExact) {
    std::mt19937_64 rng(9);
    // Edges first: the start of the exact range, and the largest double below the 10^32 limit.
    // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
    // 9007199254740992 and that is the text expected.
    std::vector<double> values = {1e15, 1e31, std::nextafter(1e32, 0.0), 4492051898e19, 9007199254740993.0};
    for (int i = 0; i < 500; ++i) {
        // The top 53 random bits divided by 2^53 give a fraction from 0 up to 1, so the mantissa
        // lies between 1 and 2. An exponent of at least 53 moves all its fraction bits above the
        // point, leaving an integer.
        values.push_back(std::ldexp(1.0 + static_cast<double>(rng() >> 11) / 9007199254740992.0,
                                    53 + static_cast<int>(rng() % 51))); // integers up to 2^104
    }
    for (double d : values) {
        if (d >= 1e32) continue;
        // Gives a reference that does not use the library: 128 bits hold values up to about 3.4 x
        // 10^38, so the cast is exact. The loop below peels off the lowest digit first and
        // therefore inserts at the front.
        unsigned __int128 v = static_cast<unsigned __int128>(d);
        std::string expected;
        while (v != 0) {
            expected.insert(expected.begin(), static_cast<char>('0' + static_cast<int>(v % 10u)));
            v /= 10u;
        }
        KIV_BCD_T b;
        ASSERT_EQ(sOKAY, kiv_bcdFromDouble(-d, &b)) << d;
        EXPECT_EQ("-" + expected, text(b));
        double back = 0;
        // Up to 32 digits, yet sOKAY, because the decimal is exactly the value of a double. A
        // 32-digit number that is not one, such as the row of nines in the next test, is eRANGE.
        EXPECT_EQ(sOKAY, kiv_bcdToDouble(&b, &back)) << expected;
        EXPECT_EQ(-d, back);
    }
}

TEST(BcdDoubles, ToDoubleAndFloat) {
    double d = 0;
    // Success does not mean an exact binary value: 0.1 has none, but so few digits identify their
    // double without doubt.
    EXPECT_EQ(sOKAY, kiv_bcdToDouble(ptr(dec("0.1")), &d));
    EXPECT_EQ(0.1, d);
    EXPECT_EQ(sOKAY, kiv_bcdToDouble(ptr(dec("-1e-25")), &d));
    EXPECT_EQ(-1e-25, d);
    // More digits than a double keeps: out of range, but the nearest double
    // is stored.
    EXPECT_EQ(eRANGE, kiv_bcdToDouble(ptr(dec("1.2345678901234567")), &d));
    EXPECT_EQ(1.2345678901234567, d);
    EXPECT_EQ(eRANGE, kiv_bcdToDouble(ptr(dec("99999999999999999999999999999999")), &d));
    EXPECT_EQ(1e32, d);
    float f = 0;
    EXPECT_EQ(sOKAY, kiv_bcdToFloat(ptr(dec("-0.375")), &f));
    EXPECT_EQ(-0.375f, f);
    // The limit depends on the target type: 0.1 is sOKAY as a double but eRANGE as a float, though
    // the nearest float is still stored. -0.375 is exactly -3/8 and passes.
    EXPECT_EQ(eRANGE, kiv_bcdToFloat(ptr(dec("0.1")), &f));
    EXPECT_EQ(0.1f, f);
}

// ---- the packed form ------------------------------------------------------------

std::vector<uint8_t> pack(const std::string &value, uint8_t prec, uint8_t scale, KIV_RETCODE expected = sOKAY) {
    // The size follows from the precision alone; the scale is not stored in the bytes.
    std::vector<uint8_t> out(KIV_PACKED_BCD_SIZE(prec));
    EXPECT_EQ(expected, kiv_bcdPack(ptr(dec(value)), out.data(), prec, scale)) << value;
    return out;
}

TEST(BcdPacked, ByteForms) {
    // The first half-byte is the sign, 4 for zero and above, followed by the digits padded on the
    // left to the precision: 4, then 01234. A negative value has 0 there and each digit taken from
    // 9, so 01234 becomes 98765. That makes larger magnitudes sort lower among the negatives and
    // puts all of them below zero.
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x12, 0x34}), pack("12.34", 5, 2));
    EXPECT_EQ((std::vector<uint8_t>{0x09, 0x87, 0x65}), pack("-12.34", 5, 2));
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x00, 0x00}), pack("0", 5, 2));
    // An even precision leaves half a byte over at the end, which is filled with 0: 4, 1234, 0.
    EXPECT_EQ((std::vector<uint8_t>{0x41, 0x23, 0x40}), pack("12.34", 4, 2));
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x01, 0x23}), pack("1.239", 5, 2, sPRECISIONLOSS));
    EXPECT_EQ((std::vector<uint8_t>{0x49}), pack("9", 1, 0));
    // Precision 5 with scale 2 leaves three digits before the point and this value has four. Lost
    // fraction digits are tolerated, lost integer digits are not.
    pack("1234.5", 5, 2, eRANGE);
    // A negative value cut to nothing packs as the zero it now is.
    EXPECT_EQ(pack("0", 5, 2), pack("-0.001", 5, 2, sPRECISIONLOSS));
    // Changing the sign of zero must not create a second byte form: two equal values with
    // different bytes would break comparison by bytes.
    KIV_BCD_T negZero, zero = dec("0");
    ASSERT_EQ(sOKAY, kiv_bcdChgSign(&zero, &negZero));
    std::vector<uint8_t> out(3);
    ASSERT_EQ(sOKAY, kiv_bcdPack(&negZero, out.data(), 5, 2));
    EXPECT_EQ(pack("0", 5, 2), out);
    // 32 is the highest precision and the highest scale; beyond it even a zero is refused.
    EXPECT_EQ(eRANGE, kiv_bcdPack(&zero, out.data(), 33, 2));
    EXPECT_EQ(eRANGE, kiv_bcdPack(&zero, out.data(), 5, 33));
}

TEST(BcdPacked, Unpack) {
    const uint8_t bytes[] = {0x40, 0x12, 0x34};
    KIV_BCD_T b;
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(bytes, &b, 5, 2));
    EXPECT_EQ("12.34", text(b));
    // The padding zero of 01234 is not kept: four digits remain, as 0.1234 x 10^2.
    EXPECT_EQ(4, b.prec);
    EXPECT_EQ(2, b.exp);
    // The same bytes mean 1234 when read with scale 0, so the caller must pass the precision and
    // scale that were used to pack.
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(bytes, &b, 5, 0));
    EXPECT_EQ("1234", text(b));
    const uint8_t neg[] = {0x09, 0x87, 0x65};
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(neg, &b, 5, 2));
    EXPECT_EQ("-12.34", text(b));
    // Negative sign with all nines: each digit taken from 9 gives 0, so this is a minus zero. It
    // must unpack to the ordinary zero, with sign 1 and no digits.
    const uint8_t zero[] = {0x09, 0x99, 0x99};
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(zero, &b, 5, 2));
    EXPECT_EQ(0, b.prec);
    EXPECT_EQ(0, b.exp);
    EXPECT_EQ(1, b.sign);
    // The half-byte A is not a decimal digit. Bad stored data has its own code, distinct from the
    // eRANGE for a bad precision argument.
    const uint8_t corrupt[] = {0x40, 0x1A, 0x34};
    EXPECT_EQ(eDBCORRUPTED, kiv_bcdUnpack(corrupt, &b, 5, 2));
    EXPECT_EQ(eRANGE, kiv_bcdUnpack(bytes, &b, 40, 2));
}

TEST(BcdPacked, AdjustToFixedPoint) {
    KIV_BCD_T b = dec("12.3");
    ASSERT_EQ(sOKAY, kiv_bcdAdjust(&b, 5, 2));
    // The result always has exactly the asked number of digits, with exp = precision - scale = 3:
    // 12.3 becomes 0.01230 x 10^3, leading zero included.
    EXPECT_EQ(5, b.prec);
    EXPECT_EQ(3, b.exp);
    const uint8_t digits[] = {0, 1, 2, 3, 0};
    // Digits start at data[1], hence the shift by one.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(digits[i], b.data[i + 1]);
    EXPECT_EQ("12.30", text(b));
    b = dec("0");
    ASSERT_EQ(sOKAY, kiv_bcdAdjust(&b, 3, 1));
    // Here a zero carries three real zero digits, so prec == 0 is not a valid test for zero;
    // kiv_bcdIsZero also recognises this form.
    EXPECT_EQ(3, b.prec);
    EXPECT_EQ(2, b.exp);
    EXPECT_TRUE(kiv_bcdIsZero(&b));
    b = dec("123");
    // Precision 4 with scale 2 leaves two integer digits for a three-digit number. The value is
    // changed in place, so it must still be well formed after the refusal.
    EXPECT_EQ(eRANGE, kiv_bcdAdjust(&b, 4, 2));
    EXPECT_EQ(sOKAY, kiv_bcdValidate(&b));
    b = dec("0.05");
    ASSERT_EQ(sOKAY, kiv_bcdAdjust(&b, 2, 3)); // a scale beyond the precision
    EXPECT_EQ("0.050", text(b));
}

// A random value that fits (prec, scale): up to prec - scale integer digits
// and up to scale fraction digits.
std::string randomFitting(std::mt19937_64 &rng, int prec, int scale) {
    // The + 1 makes the upper count reachable, and with scale equal to precision the only choice
    // is no integer digits at all.
    const int intDigits = static_cast<int>(rng() % static_cast<uint64_t>(prec - scale + 1));
    const int fracDigits = static_cast<int>(rng() % static_cast<uint64_t>(scale + 1));
    std::string s = rng() % 2 ? "-" : "";
    // A quarter of the draws force a 9, the digit that turns into 0 in a packed negative value.
    for (int i = 0; i < intDigits; ++i) s += static_cast<char>('0' + (rng() % 4 == 0 ? 9 : rng() % 10));
    // Without this, a draw of no digits on either side would leave an empty string or a bare "-",
    // which the parser refuses.
    if (intDigits == 0) s += '0';
    if (fracDigits > 0) {
        s += '.';
        for (int i = 0; i < fracDigits; ++i) s += static_cast<char>('0' + rng() % 10);
    }
    return s;
}

// Unsigned byte order of packed values is the numeric order, and unpacking
// gives the value back.
TEST(BcdPacked, ByteOrderIsNumericOrder) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 12; ++round) {
        const int prec = 1 + static_cast<int>(rng() % 32);
        const int scale = static_cast<int>(rng() % static_cast<uint64_t>(prec + 1));
        std::vector<KIV_BCD_T> values;
        std::vector<std::vector<uint8_t>> packed;
        for (int i = 0; i < 120; ++i) {
            const KIV_BCD_T v = dec(randomFitting(rng, prec, scale));
            std::vector<uint8_t> p(KIV_PACKED_BCD_SIZE(prec));
            ASSERT_EQ(sOKAY, kiv_bcdPack(&v, p.data(), static_cast<uint8_t>(prec), static_cast<uint8_t>(scale)));
            KIV_BCD_T back;
            ASSERT_EQ(sOKAY, kiv_bcdUnpack(p.data(), &back, static_cast<uint8_t>(prec), static_cast<uint8_t>(scale)));
            // Compared by value, not field by field: an unpacked column value may hold trailing
            // zeros that the parsed text did not have.
            EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&back, &v)) << text(v) << " (" << prec << "," << scale << ")";
            values.push_back(v);
            packed.push_back(p);
        }
        // Every pair is tried in both orders and against itself, so equal values must also have
        // identical bytes.
        for (size_t i = 0; i < values.size(); ++i) {
            for (size_t j = 0; j < values.size(); ++j) {
                const int bytes = std::memcmp(packed[i].data(), packed[j].data(), packed[i].size());
                // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 to
                // match the comparison codes.
                const int byteOrder = (bytes > 0) - (bytes < 0);
                ASSERT_EQ(static_cast<int>(kiv_bcdCompare(&values[i], &values[j])), byteOrder)
                    << text(values[i]) << " vs " << text(values[j]) << " (" << prec << "," << scale << ")";
            }
        }
    }
}

// ---- the numeric structure -------------------------------------------------------

TEST(BcdNumeric, ToStruct) {
    KIV_NUMERIC_T n;
    std::memset(&n, 0xFF, sizeof n); // bytes left from an earlier value
    ASSERT_EQ(sOKAY, kiv_bcdToNumericStruct(ptr(dec("2.56")), 3, 2, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &n));
    EXPECT_EQ(3, n.precision);
    EXPECT_EQ(2, n.scale);
    EXPECT_EQ(1, n.sign);
    // The number is stored without its point, lowest byte first: 2.56 at scale 2 is 256 = 0x0100,
    // so the 1 lands in val[1]. The other fourteen bytes must be cleared of the 0xFF put there
    // above.
    EXPECT_EQ(0x00, n.val[0]);
    EXPECT_EQ(0x01, n.val[1]);
    for (int i = 2; i < 16; ++i) EXPECT_EQ(0, n.val[i]) << i;
    EXPECT_DOUBLE_EQ(2.56, b_getDoubleFromNumeric(&n));

    // The digit past the scale is cut even under the nearest rounding mode passed here: 1.239
    // stores 123, not 124. A sign of 0 means negative.
    ASSERT_EQ(sPRECISIONLOSS, kiv_bcdToNumericStruct(ptr(dec("-1.239")), 5, 2, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &n));
    EXPECT_EQ(0, n.sign);
    EXPECT_EQ(123, n.val[0]);
    EXPECT_EQ(2, n.scale);
    EXPECT_DOUBLE_EQ(-1.23, b_getDoubleFromNumeric(&n));
    EXPECT_EQ(eRANGE, kiv_bcdToNumericStruct(ptr(dec("1234.5")), 5, 2, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &n));
    EXPECT_EQ(eRANGE, kiv_bcdToNumericStruct(ptr(dec("1")), 33, 2, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &n));
}

TEST(BcdNumeric, FromStructAndRoundTrip) {
    KIV_NUMERIC_T n{};
    n.precision = 3;
    n.scale = 7; // the structure's own scale is not read
    n.sign = 0;
    n.val[1] = 1; // 256
    KIV_BCD_T b;
    ASSERT_EQ(sOKAY, kiv_bcdFromNumericStruct(&n, 3, 2, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &b));
    EXPECT_EQ("-2.56", text(b));
    // The sign field still says negative, but a magnitude of zero must come back with sign 1.
    std::memset(n.val, 0, sizeof n.val);
    ASSERT_EQ(sOKAY, kiv_bcdFromNumericStruct(&n, 3, 2, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &b));
    EXPECT_EQ(1, b.sign);
    EXPECT_TRUE(kiv_bcdIsZero(&b));
    // 10^32 - 1 fits, 10^32 does not.
    KIV_BCD_T max = dec("99999999999999999999999999999999");
    ASSERT_EQ(sOKAY, kiv_bcdToNumericStruct(&max, 32, 0, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &n));
    ASSERT_EQ(sOKAY, kiv_bcdFromNumericStruct(&n, 32, 0, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &b));
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&b, &max));
    // Adds one to the 16-byte number, lowest byte first. The carry is taken before the increment,
    // because a byte of 0xFF wraps to 0. 10^32 is a multiple of 2^32, so 10^32 - 1 ends in four
    // 0xFF bytes and the carry runs into the fifth.
    for (int i = 0, carry = 1; i < 16 && carry; ++i) {
        carry = n.val[i] == 0xFF;
        ++n.val[i];
    }
    EXPECT_EQ(eRANGE, kiv_bcdFromNumericStruct(&n, 32, 0, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &b));
    // The largest value the bytes can express, about 3.4 x 10^38, is far beyond 32 digits.
    std::memset(n.val, 0xFF, sizeof n.val);
    EXPECT_EQ(eRANGE, kiv_bcdFromNumericStruct(&n, 32, 0, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &b));

    std::mt19937_64 rng(5);
    for (int i = 0; i < 300; ++i) {
        const int prec = 1 + static_cast<int>(rng() % 32);
        const int scale = static_cast<int>(rng() % static_cast<uint64_t>(prec + 1));
        const KIV_BCD_T v = dec(randomFitting(rng, prec, scale));
        ASSERT_EQ(sOKAY, kiv_bcdToNumericStruct(&v, static_cast<uint8_t>(prec), static_cast<uint8_t>(scale),
                                                KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &n));
        // Passes on the precision and scale that the first call wrote, so wrong fields would show
        // up as a wrong value. n is reused between rounds, which also exposes bytes left from a
        // longer number.
        ASSERT_EQ(sOKAY, kiv_bcdFromNumericStruct(&n, n.precision, static_cast<uint8_t>(n.scale),
                                                  KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &b));
        EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&b, &v)) << text(v);
    }
}

TEST(BcdNumeric, DoubleOfTheLowBytes) {
    KIV_NUMERIC_T n{};
    const int64_t v = 12345;
    // Writes the low eight bytes by hand, lowest first: 12345 is 0x3039, giving 0x39 and then
    // 0x30. The cast to unsigned keeps the shift well defined.
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    n.scale = 2;
    n.sign = 0;
    EXPECT_DOUBLE_EQ(-123.45, b_getDoubleFromNumeric(&n));
    n.scale = 0;
    n.sign = 1;
    EXPECT_DOUBLE_EQ(12345.0, b_getDoubleFromNumeric(&n));
    // A negative scale acts as 0 and does not multiply: the result is 12345, not 12345000.
    n.scale = -3;
    EXPECT_DOUBLE_EQ(12345.0, b_getDoubleFromNumeric(&n));
    n.scale = 12; // beyond an int32 power of ten
    EXPECT_DOUBLE_EQ(12345e-12, b_getDoubleFromNumeric(&n));
}

} // namespace
