// convert_numeric_test.cpp - the converters between numbers: the range of
// every integer type from every other, integers into booleans, floating
// values, decimals, row ids and raw bytes, the truncation and limits of
// floating sources with NaN and the infinities, decimals and packed decimals
// into numbers, arrays element by element, and booleans, which are a
// KIV_BOOL_T in a value but one byte to the converters.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <iterator>
#include <string>

#include "base/types/bcd.h"
#include "base/types/convert.h"
#include "kivtest.h"
#include "base/types/value.h"

namespace {
namespace convert_numeric_test {

using i128 = __int128;

// Writes a 128-bit integer in decimal, since std::to_string has no overload for it. The remainder
// of a negative number is negative in C++, so each digit is flipped rather than the whole value,
// which would overflow for the lowest i128. For -128 the remainders are -8, -2 and -1, put in
// front of one another as "128" before the sign.
std::string str(i128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    std::string s;
    while (v != 0) {
        const int d = static_cast<int>(v % 10);
        s.insert(s.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
        v /= 10;
    }
    return neg ? "-" + s : s;
}

// Builds the block a converter takes. The fill with zeros matters: prec, scale and tSrcLen stay 0
// unless a test sets them. An element count of 0 stands for a single value, and a null dst makes
// the call a size request.
CNVCB context(const void *src, void *dst, size_t dstLen, uint32_t elems = 0) {
    CNVCB cb;
    memset(&cb, 0, sizeof cb);
    cb.pvSrc = src;
    cb.pvDst = dst;
    cb.tDstLen = dstLen;
    cb.uSrcNumElems = elems;
    return cb;
}

// Runs the converter that the matrix names for the pair.
KIV_RETCODE runPair(KIV_TYPE src, KIV_TYPE dst, CNVCB *cb) {
    // b_convertVerify gives the slot in cnvFcns for the pair. Its refusal is returned as it is, so
    // a test can expect eINVCONVERT for a pair that the matrix does not list.
    CNVCODE code = 0;
    const KIV_RETCODE rc = b_convertVerify(src, dst, &code);
    if (rc != sOKAY) return rc;
    // An empty slot is recorded as a failure instead of being called, so that the remaining cases
    // still run.
    if (cnvFcns[code] == nullptr) {
        ADD_FAILURE() << "no converter in slot " << code;
        return eINVCONVERT;
    }
    return cnvFcns[code](cb);
}

// One value of a source type converted into one element of dst.
template <class S, class D>
KIV_RETCODE one(KIV_TYPE srcType, S v, KIV_TYPE dstType, D *out) {
    // The room is the size of D, which may be more than the destination type needs;
    // checkFloatCases passes a uint64_t for an int8. S must have the layout the converter reads,
    // so a KIV_BOOL source is passed as a uint8_t.
    CNVCB cb = context(&v, out, sizeof *out);
    return runPair(srcType, dstType, &cb);
}

// Positive statuses are accepted. A text that cannot be read records a failure, but the test goes
// on with whatever bcd holds.
KIV_BCD_T decimal(const char *text) {
    KIV_BCD_T bcd;
    EXPECT_GE(kiv_bcdFromString(text, &bcd), 0) << text;
    return bcd;
}

// Whether a decimal is numerically the one a text spells.
::testing::AssertionResult sameDecimal(const KIV_BCD_T &bcd, const char *expect) {
    // The comparison is by value and not by bytes, so a different scale does not matter.
    // Validation comes first because only a valid decimal can be compared or printed.
    const KIV_BCD_T want = decimal(expect);
    if (kiv_bcdValidate(&bcd) == sOKAY && kiv_bcdCompare(&bcd, &want) == KIV_EQ) return ::testing::AssertionSuccess();
    char buf[80] = "(invalid)";
    size_t n = 0;
    if (kiv_bcdValidate(&bcd) == sOKAY) (void)kiv_bcdToString(&bcd, KIV_FALSE, buf, sizeof buf, &n); // for the message
    return ::testing::AssertionFailure() << buf << " is not " << expect;
}

// ---- the integer types among themselves ------------------------------------------

struct IntType {
    KIV_TYPE type;
    size_t width;
    bool isSigned;
    // Held in 128 bits so that one below INT64_MIN and one above UINT64_MAX can be formed without
    // overflow. RangesOfEveryPair steps over both edges.
    i128 lo, hi;
};

constexpr i128 kU64Max = static_cast<i128>(UINT64_MAX);
constexpr i128 kI64Min = -static_cast<i128>(INT64_MAX) - 1;

// Row ids are unsigned 64-bit values from 1 on; as a source a row id is read
// as a uint64, so 0 passes there.
const IntType kInts[] = {
    {KIV_INT8, 1, true, -128, 127},
    {KIV_UINT8, 1, false, 0, 255},
    {KIV_INT16, 2, true, -32768, 32767},
    {KIV_UINT16, 2, false, 0, 65535},
    {KIV_INT32, 4, true, -2147483648LL, 2147483647},
    {KIV_UINT32, 4, false, 0, 4294967295LL},
    {KIV_INT64, 8, true, kI64Min, INT64_MAX},
    {KIV_UINT64, 8, false, 0, kU64Max},
    {KIV_ROWID, 8, false, 1, kU64Max},
};

// The cast keeps the low 64 bits in two's complement, and the copy takes the first width bytes of
// them. For -2 and width 1 that is the single byte 0xFE.
void encode(i128 v, size_t width, uint8_t *out) {
    const auto bits = static_cast<uint64_t>(v);
    memcpy(out, &bits, width); // the host is little-endian
}

// The reverse of encode, reading the bytes by the type's own width and sign.
i128 decode(const uint8_t *in, const IntType &t) {
    uint64_t bits = 0;
    memcpy(&bits, in, t.width);
    // Extends the sign of a narrow value. The int8 byte 0x80 has its top bit set, so the bits
    // above it are filled and the result is -128. Width 8 is excluded because a shift by 64 is
    // undefined.
    if (t.isSigned && t.width < 8 && (bits >> (8 * t.width - 1)) != 0) bits |= ~uint64_t{0} << (8 * t.width);
    return t.isSigned ? static_cast<i128>(static_cast<int64_t>(bits)) : static_cast<i128>(bits);
}

// Every pair, at the destination's edges and one beyond, and at the source's
// own edges: values in the destination's range arrive unchanged, the others
// are eRANGE and leave the destination alone.
TEST(ConvertNumericIntegers, RangesOfEveryPair) {
    // Counts the cases that survive the source filter. The check at the end keeps the test from
    // passing with almost nothing run.
    int checked = 0;
    for (const IntType &s : kInts) {
        for (const IntType &d : kInts) {
            // A row id copied into a row id is not checked.
            const i128 srcLo = s.type == KIV_ROWID && d.type != KIV_ROWID ? 0 : s.lo;
            // For int16 into int8 these are -129, -128, -127, 126, 127 and 128, then the source's
            // edges -32768 and 32767, and the values around zero. Duplicates do no harm.
            const i128 candidates[] = {d.lo - 1, d.lo, d.lo + 1, d.hi - 1, d.hi, d.hi + 1, srcLo, s.hi, 0, 1, -1};
            for (i128 v : candidates) {
                // A candidate the source cannot hold would be wrapped by encode and test another
                // number, so it is skipped.
                if (v < srcLo || v > s.hi) continue;
                uint8_t in[8] = {};
                encode(v, s.width, in);
                uint8_t out[8];
                memset(out, 0xA5, sizeof out);
                // The room is exactly one destination element, so a converter that needed more
                // would be noticed.
                CNVCB cb = context(in, out, d.width);
                const KIV_RETCODE rc = runPair(s.type, d.type, &cb);
                const std::string what = std::to_string(s.type) + " " + str(v) + " -> " + std::to_string(d.type);
                if (v >= d.lo && v <= d.hi) {
                    ASSERT_EQ(sOKAY, rc) << what;
                    // Both sides pass through str, so a failure shows plain decimal numbers.
                    EXPECT_EQ(str(v), str(decode(out, d))) << what;
                    EXPECT_EQ(d.width, cb.tSize) << what;
                } else {
                    ASSERT_EQ(eRANGE, rc) << what;
                    // The fill byte still being there shows that the range is tested before
                    // anything is stored.
                    EXPECT_EQ(0xA5, out[0]) << what;
                }
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 500);
}

TEST(ConvertNumericIntegers, IntoBooleans) {
    // Any bit set anywhere in the value makes it true, not only the low byte.
    const struct {
        KIV_TYPE type;
        // Written out in full 64-bit width for all types. On the little-endian host a narrower
        // type reads just its own low bytes: int16 256 is seen as 00 01, whose first byte alone
        // would wrongly be false.
        int64_t v;
        uint8_t expect;
    } cases[] = {
        {KIV_INT8, -128, 1}, {KIV_INT16, 256, 1},       {KIV_UINT16, 0, 0}, {KIV_INT32, 0x10000, 1},
        {KIV_UINT32, 0, 0},  {KIV_INT64, INT64_MIN, 1}, {KIV_INT64, 0, 0},  {KIV_UINT64, 1LL << 40, 1},
        {KIV_UINT8, 200, 1}, {KIV_BOOL, 1, 1},          {KIV_BOOL, 0, 0},
    };
    for (const auto &c : cases) {
        uint8_t in[8] = {};
        encode(c.v, 8, in);
        // The second byte guards against a converter that writes a wider boolean.
        uint8_t out[2] = {0xEE, 0xEE};
        CNVCB cb = context(in, out, 1);
        ASSERT_EQ(sOKAY, runPair(c.type, KIV_BOOL, &cb)) << c.type << " " << c.v;
        EXPECT_EQ(c.expect, out[0]) << c.type << " " << c.v;
        EXPECT_EQ(0xEE, out[1]); // one byte per boolean
        EXPECT_EQ(1u, cb.tSize);
    }
}

TEST(ConvertNumericIntegers, IntoFloatAndDouble) {
    float f = 0;
    // The nearest float.
    EXPECT_EQ(sOKAY, one(KIV_INT32, int32_t{16777217}, KIV_FLOAT, &f));
    // 16777217 is 2^24 + 1, halfway between two floats, and goes to the even one. The rounding
    // leaves the status at sOKAY.
    EXPECT_EQ(16777216.0f, f);
    EXPECT_EQ(sOKAY, one(KIV_UINT32, uint32_t{4294967295u}, KIV_FLOAT, &f));
    // 2^32 - 1 has no float of its own and rounds up to 2^32.
    EXPECT_EQ(4294967296.0f, f);
    EXPECT_EQ(sOKAY, one(KIV_INT64, int64_t{3000000000}, KIV_FLOAT, &f));
    // A signed 64-bit source is not held to 32 bits, unlike the uint64 source that follows.
    EXPECT_EQ(3e9f, f);
    EXPECT_EQ(sOKAY, one(KIV_INT64, INT64_MIN, KIV_FLOAT, &f));
    EXPECT_EQ(-0x1p63f, f);
    // A uint64 or row id source is held to the signed 32-bit range.
    EXPECT_EQ(sOKAY, one(KIV_UINT64, uint64_t{2147483647}, KIV_FLOAT, &f));
    EXPECT_EQ(2147483648.0f, f);
    // A marker that no conversion below produces, so that the check after the refusals can tell
    // that f was left alone.
    f = 7;
    EXPECT_EQ(eRANGE, one(KIV_UINT64, uint64_t{2147483648u}, KIV_FLOAT, &f));
    EXPECT_EQ(eRANGE, one(KIV_UINT64, uint64_t{3000000000u}, KIV_FLOAT, &f));
    EXPECT_EQ(7.0f, f);
    EXPECT_EQ(eINVCONVERT, one(KIV_ROWID, uint64_t{5}, KIV_FLOAT, &f)); // not in the matrix

    double d = 0;
    EXPECT_EQ(sOKAY, one(KIV_UINT64, UINT64_MAX, KIV_DOUBLE, &d));
    // 2^64 - 1 lies beyond the 53 bits of a double and rounds up to 2^64.
    EXPECT_EQ(0x1p64, d);
    EXPECT_EQ(sOKAY, one(KIV_INT64, (int64_t{1} << 53) + 1, KIV_DOUBLE, &d));
    // 2^53 + 1 is the first integer a double cannot hold; the tie goes down to 2^53.
    EXPECT_EQ(0x1p53, d);
    EXPECT_EQ(sOKAY, one(KIV_INT8, int8_t{-128}, KIV_DOUBLE, &d));
    EXPECT_EQ(-128.0, d);
    EXPECT_EQ(sOKAY, one(KIV_BOOL, uint8_t{1}, KIV_DOUBLE, &d));
    EXPECT_EQ(1.0, d);
}

TEST(ConvertNumericIntegers, IntoDecimals) {
    const struct {
        KIV_TYPE type;
        // The bit pattern, read through its low bytes at the width of the type. A negative number
        // is cast first, so that its sign bit falls where the narrow type expects it.
        uint64_t bits;
        const char *expect;
    } cases[] = {
        {KIV_INT8, static_cast<uint64_t>(-128), "-128"},
        {KIV_UINT8, 255, "255"},
        {KIV_INT16, static_cast<uint64_t>(-32768), "-32768"},
        {KIV_UINT16, 65535, "65535"},
        {KIV_INT32, static_cast<uint64_t>(INT32_MIN), "-2147483648"},
        {KIV_UINT32, UINT32_MAX, "4294967295"},
        {KIV_INT64, static_cast<uint64_t>(INT64_MIN), "-9223372036854775808"},
        {KIV_UINT64, UINT64_MAX, "18446744073709551615"},
        {KIV_BOOL, 1, "1"},
        {KIV_INT32, 0, "0"},
    };
    for (const auto &c : cases) {
        KIV_BCD_T out;
        // A room of 0 with a destination present stands for a value's own storage, which holds one
        // element. RoomForWholeElements states this rule.
        CNVCB cb = context(&c.bits, &out, 0);
        ASSERT_EQ(sOKAY, runPair(c.type, KIV_BCD, &cb)) << c.expect;
        EXPECT_TRUE(sameDecimal(out, c.expect));
        EXPECT_EQ(37u, cb.tSize);
    }
}

TEST(ConvertNumericIntegers, IntoBytes) {
    // The negative middle element has all its upper bytes set, so a copy that narrowed or
    // reordered bytes would not match.
    const int32_t in[3] = {0x11223344, -2, 7};
    uint8_t out[12];
    memset(out, 0, sizeof out);
    CNVCB cb = context(in, out, sizeof out, 3);
    ASSERT_EQ(sOKAY, runPair(KIV_INT32, KIV_BINARY, &cb));
    EXPECT_EQ(12u, cb.tSize);
    EXPECT_EQ(0, memcmp(in, out, sizeof in));

    // Whole elements only; a buffer below one element receives nothing.
    memset(out, 0, sizeof out);
    cb = context(in, out, 6, 3);
    ASSERT_EQ(sTRUNCATE, runPair(KIV_INT32, KIV_BINARY, &cb));
    EXPECT_EQ(4u, cb.tSize);
    EXPECT_EQ(0, memcmp(in, out, 4));
    // Six bytes have room for one int32 and half of another; the half must not be copied.
    EXPECT_EQ(0, out[4]);
    // Bytes differ from numeric destinations here: a room smaller than one element is not taken as
    // storage for one, so nothing is written and the size is 0.
    cb = context(in, out, 3);
    memset(out, 0xCC, sizeof out);
    ASSERT_EQ(sTRUNCATE, runPair(KIV_INT32, KIV_BINARY, &cb));
    EXPECT_EQ(0u, cb.tSize);
    EXPECT_EQ(0xCC, out[0]);
    // The size request ignores the room of 0 and reports all three elements, 3 x 4 bytes.
    cb = context(in, nullptr, 0, 3);
    ASSERT_EQ(sOKAY, runPair(KIV_INT32, KIV_BINARY, &cb));
    EXPECT_EQ(12u, cb.tSize);

    // Booleans are single bytes; decimals whole 37-byte records.
    const uint8_t bools[3] = {1, 0, 1};
    cb = context(bools, out, sizeof out, 3);
    ASSERT_EQ(sOKAY, runPair(KIV_BOOL, KIV_BINARY, &cb));
    EXPECT_EQ(3u, cb.tSize);
    const KIV_BCD_T bcd = decimal("-12.5");
    uint8_t raw[40];
    cb = context(&bcd, raw, sizeof raw);
    ASSERT_EQ(sOKAY, runPair(KIV_BCD, KIV_BINARY, &cb));
    EXPECT_EQ(37u, cb.tSize);
    EXPECT_EQ(0, memcmp(&bcd, raw, 37));
    // One byte short of a decimal record, so no whole element fits.
    cb = context(&bcd, raw, 36);
    EXPECT_EQ(sTRUNCATE, runPair(KIV_BCD, KIV_BINARY, &cb));
    EXPECT_EQ(0u, cb.tSize);
}

// ---- floating sources ------------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
    // Kept as a double for both source types; checkFloatCases narrows it when the source is a
    // float, so a row for floats should use a value that survives that in the intended way.
    double v;
    KIV_TYPE dst;
    KIV_RETCODE rc;
    // Read only when the row expects sOKAY.
    i128 expect;
};

// A type that is not in kInts yields the int8 entry, so callers may ask only for the types listed
// there. KIV_BOOL is not among them.
const IntType &intType(KIV_TYPE t) {
    for (const IntType &i : kInts)
        if (i.type == t) return i;
    return kInts[0];
}

// Runs one table for either floating source. The output is eight aligned bytes, enough for the
// widest integer, and decode then reads just the width of the destination.
void checkFloatCases(KIV_TYPE srcType, const FloatCase *cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
        const FloatCase &c = cases[k];
        const IntType &d = intType(c.dst);
        alignas(8) uint8_t out[8];
        memset(out, 0xA5, sizeof out);
        KIV_RETCODE rc;
        if (srcType == KIV_FLOAT)
            rc = one(KIV_FLOAT, static_cast<float>(c.v), c.dst, reinterpret_cast<uint64_t *>(out));
        else
            rc = one(KIV_DOUBLE, c.v, c.dst, reinterpret_cast<uint64_t *>(out));
        const std::string what = std::to_string(srcType) + " " + std::to_string(c.v) + " -> " + std::to_string(c.dst);
        // An assertion that fails in a helper leaves only the helper: the rest of this table is
        // skipped, while the calling test carries on.
        ASSERT_EQ(c.rc, rc) << what;
        // Cut fractions are sOKAY here, unlike in the conversions from text, which report
        // sTRUNCATE for them.
        if (rc == sOKAY)
            EXPECT_EQ(str(c.expect), str(decode(out, d))) << what;
        else
            EXPECT_EQ(0xA5, out[0]) << what;
    }
}

// Fractions are cut toward zero without a word; a double reaches integers
// within the signed 64-bit range, so uint64 stops below 2^63.
TEST(ConvertNumericFloating, DoubleIntoIntegers) {
    // The range is judged after the cut: -128.9 becomes -128 and fits an int8, -0.5 becomes 0 and
    // fits an unsigned type, while 128.0 and -1.0 fail. At 64 bits the neighbours matter:
    // 9223372036854774784 is 2^63 - 1024, the last double below 2^63, and -2^63 - 2048 is the
    // first one below the lower limit.
    const FloatCase cases[] = {
        {2.9, KIV_INT8, sOKAY, 2},
        {-2.9, KIV_INT8, sOKAY, -2},
        {127.9, KIV_INT8, sOKAY, 127},
        {128.0, KIV_INT8, eRANGE, 0},
        {-128.9, KIV_INT8, sOKAY, -128},
        {-129.0, KIV_INT8, eRANGE, 0},
        {-0.5, KIV_UINT8, sOKAY, 0},
        {-1.0, KIV_UINT8, eRANGE, 0},
        {255.99, KIV_UINT8, sOKAY, 255},
        {256.0, KIV_UINT8, eRANGE, 0},
        {-32768.7, KIV_INT16, sOKAY, -32768},
        {32768.0, KIV_INT16, eRANGE, 0},
        {65535.5, KIV_UINT16, sOKAY, 65535},
        {65536.0, KIV_UINT16, eRANGE, 0},
        {2147483647.9, KIV_INT32, sOKAY, 2147483647},
        {2147483648.0, KIV_INT32, eRANGE, 0},
        {-2147483648.9, KIV_INT32, sOKAY, -2147483648LL},
        {-2147483649.0, KIV_INT32, eRANGE, 0},
        {4294967295.5, KIV_UINT32, sOKAY, 4294967295LL},
        {4294967296.0, KIV_UINT32, eRANGE, 0},
        {9223372036854774784.0, KIV_INT64, sOKAY, 9223372036854774784LL},
        {0x1p63, KIV_INT64, eRANGE, 0},
        {-0x1p63, KIV_INT64, sOKAY, kI64Min},
        {-0x1p63 - 2048.0, KIV_INT64, eRANGE, 0},
        {1e300, KIV_INT64, eRANGE, 0},
        {9223372036854774784.0, KIV_UINT64, sOKAY, 9223372036854774784LL},
        {0x1p63, KIV_UINT64, eRANGE, 0},
        {1e19, KIV_UINT64, eRANGE, 0},
        {-0.9, KIV_UINT64, sOKAY, 0},
    };
    checkFloatCases(KIV_DOUBLE, cases, std::size(cases));
}

// A float is cut through the signed 32-bit range, whatever the destination.
TEST(ConvertNumericFloating, FloatIntoIntegers) {
    // 2147483520 is 2^31 - 128, the last float below 2^31. The limit applies ahead of the
    // destination's own range, so 3e9 is refused for a uint32 and an int64 although both could
    // hold it.
    const FloatCase cases[] = {
        {2.9, KIV_INT8, sOKAY, 2},
        {-128.5, KIV_INT8, sOKAY, -128},
        {-0.9, KIV_UINT8, sOKAY, 0},
        {65535.0, KIV_UINT16, sOKAY, 65535},
        {-2147483648.0, KIV_INT32, sOKAY, -2147483648LL},
        {2147483520.0, KIV_INT32, sOKAY, 2147483520},
        {2147483648.0, KIV_INT32, eRANGE, 0},
        {2e9, KIV_INT64, sOKAY, 2000000000},
        {3e9, KIV_INT64, eRANGE, 0},
        {-3e9, KIV_INT64, eRANGE, 0},
        {2147483520.0, KIV_UINT32, sOKAY, 2147483520},
        {3e9, KIV_UINT32, eRANGE, 0},
        {2147483648.0, KIV_UINT64, eRANGE, 0},
        {1e30, KIV_INT16, eRANGE, 0},
    };
    checkFloatCases(KIV_FLOAT, cases, std::size(cases));
}

TEST(ConvertNumericFloating, NaNAndInfinities) {
    // These have no integer value, and casting them to an integer type is undefined in C++, so the
    // converters have to test for them before the cast.
    const double bad[] = {kNaN, kInf, -kInf};
    // KIV_BOOL is in the list on purpose: a NaN is refused and not taken as true merely because it
    // differs from zero.
    const KIV_TYPE dsts[] = {KIV_BOOL,  KIV_INT8,   KIV_UINT8, KIV_INT16, KIV_UINT16,
                             KIV_INT32, KIV_UINT32, KIV_INT64, KIV_UINT64};
    for (double v : bad) {
        for (KIV_TYPE t : dsts) {
            uint64_t out = 0xA5A5;
            EXPECT_EQ(eRANGE, one(KIV_DOUBLE, v, t, &out)) << v << " -> " << t;
            EXPECT_EQ(eRANGE, one(KIV_FLOAT, static_cast<float>(v), t, &out)) << v << " -> " << t;
            // Compared as a whole, so a write to any byte of the destination would show.
            EXPECT_EQ(0xA5A5u, out);
        }
        KIV_BCD_T bcd;
        EXPECT_EQ(eRANGE, one(KIV_DOUBLE, v, KIV_BCD, &bcd));
        // Between the floating types they carry over.
        float f = 0;
        ASSERT_EQ(sOKAY, one(KIV_DOUBLE, v, KIV_FLOAT, &f));
        double d = 0;
        ASSERT_EQ(sOKAY, one(KIV_FLOAT, static_cast<float>(v), KIV_DOUBLE, &d));
        // A NaN is unequal even to itself and needs isnan; the infinities can be compared
        // directly, signs included.
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(f));
            EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_EQ(static_cast<float>(v), f);
            EXPECT_EQ(v, d);
        }
    }
}

TEST(ConvertNumericFloating, BetweenFloatAndDouble) {
    // The range is tested on the double before narrowing. 3.4028235e38 lies just above FLT_MAX and
    // would round back to it, yet it is refused.
    const struct {
        double v;
        KIV_RETCODE rc;
        float expect;
    } cases[] = {
        {0.1, sOKAY, 0.1f},
        {-2.5, sOKAY, -2.5f},
        {3.4028234663852886e38, sOKAY, FLT_MAX},
        {-3.4028234663852886e38, sOKAY, -FLT_MAX},
        {3.4028235e38, eRANGE, 0},
        {1e39, eRANGE, 0},
        {-1e39, eRANGE, 0},
        {DBL_MAX, eRANGE, 0},
        {1e-50, sOKAY, 0.0f}, // too small for a float: zero, not an error
    };
    for (const auto &c : cases) {
        // The marker 42 stands for an untouched destination; the refused rows must leave it in
        // place.
        float f = 42.0f;
        EXPECT_EQ(c.rc, one(KIV_DOUBLE, c.v, KIV_FLOAT, &f)) << c.v;
        EXPECT_EQ(c.rc == sOKAY ? c.expect : 42.0f, f) << c.v;
    }
    double d = 0;
    ASSERT_EQ(sOKAY, one(KIV_FLOAT, 0.1f, KIV_DOUBLE, &d));
    EXPECT_EQ(static_cast<double>(0.1f), d); // exact widening
    ASSERT_EQ(sOKAY, one(KIV_FLOAT, FLT_MAX, KIV_DOUBLE, &d));
    EXPECT_EQ(3.4028234663852886e38, d);
}

TEST(ConvertNumericFloating, IntoBooleansAndDecimals) {
    // A floating source is compared with zero as it stands, without a cut, so -0.5 and 1e-300 are
    // true. This differs from text, where "0.5" is false. Minus zero is false.
    const struct {
        double v;
        uint8_t expect;
    } bools[] = {{0.0, 0}, {-0.0, 0}, {1e-300, 1}, {-0.5, 1}, {1e300, 1}};
    for (const auto &c : bools) {
        uint8_t b = 9;
        ASSERT_EQ(sOKAY, one(KIV_DOUBLE, c.v, KIV_BOOL, &b)) << c.v;
        EXPECT_EQ(c.expect, b) << c.v;
        // 1e300 does not fit a float, so only the double side uses it.
        if (std::fabs(c.v) < 1e38) {
            ASSERT_EQ(sOKAY, one(KIV_FLOAT, static_cast<float>(c.v), KIV_BOOL, &b)) << c.v;
            // 1e-300 is 0 as a float
            EXPECT_EQ(c.v == 1e-300 ? 0 : c.expect, b) << c.v;
        }
    }

    KIV_BCD_T bcd;
    ASSERT_EQ(sOKAY, one(KIV_DOUBLE, 2.5, KIV_BCD, &bcd));
    EXPECT_TRUE(sameDecimal(bcd, "2.5"));
    ASSERT_EQ(sOKAY, one(KIV_DOUBLE, -0.125, KIV_BCD, &bcd));
    EXPECT_TRUE(sameDecimal(bcd, "-0.125"));
    ASSERT_EQ(sOKAY, one(KIV_FLOAT, 0.5f, KIV_BCD, &bcd));
    EXPECT_TRUE(sameDecimal(bcd, "0.5"));
    // 1e32 has 33 digits before the point, one more than the longest whole number these tests put
    // into a decimal.
    EXPECT_EQ(eRANGE, one(KIV_DOUBLE, 1e32, KIV_BCD, &bcd));
    // Digits below 10^-32 are lost: a status, and the value is written.
    ASSERT_EQ(sPRECISIONLOSS, one(KIV_DOUBLE, 1.5e-30, KIV_BCD, &bcd));
    // Shows that the digits which do fit were stored and that the status did not come with a zero.
    EXPECT_FALSE(kiv_bcdIsZero(&bcd));
}

// ---- decimal sources ---------------------------------------------------------------

TEST(ConvertNumericDecimal, IntoIntegers) {
    // A decimal reaches the full uint64 range, up to 18446744073709551615, while a double stops
    // below 2^63. The fraction is cut before the range test without a status: 4294967295.999 still
    // fits a uint32.
    const struct {
        const char *v;
        KIV_TYPE dst;
        KIV_RETCODE rc;
        i128 expect;
    } cases[] = {
        {"12.75", KIV_INT16, sOKAY, 12},
        {"-12.75", KIV_INT16, sOKAY, -12},
        {"127.99", KIV_INT8, sOKAY, 127},
        {"128", KIV_INT8, eRANGE, 0},
        {"-128.5", KIV_INT8, sOKAY, -128},
        {"255", KIV_UINT8, sOKAY, 255},
        {"-1", KIV_UINT8, eRANGE, 0},
        {"65536", KIV_UINT16, eRANGE, 0},
        {"-2147483648", KIV_INT32, sOKAY, -2147483648LL},
        {"2147483648", KIV_INT32, eRANGE, 0},
        {"4294967295.999", KIV_UINT32, sOKAY, 4294967295LL},
        {"-9223372036854775808", KIV_INT64, sOKAY, kI64Min},
        {"9223372036854775808", KIV_INT64, eRANGE, 0},
        {"18446744073709551615", KIV_UINT64, sOKAY, kU64Max},
        {"18446744073709551616", KIV_UINT64, eRANGE, 0},
        {"1e31", KIV_UINT64, eRANGE, 0},
        {"0.000", KIV_INT32, sOKAY, 0},
    };
    for (const auto &c : cases) {
        const KIV_BCD_T bcd = decimal(c.v);
        uint8_t out[8];
        memset(out, 0xA5, sizeof out);
        // With a destination and a room of 0 the converter writes one element and has to take its
        // width from its own type.
        CNVCB cb = context(&bcd, out, 0);
        ASSERT_EQ(c.rc, runPair(KIV_BCD, c.dst, &cb)) << c.v << " -> " << c.dst;
        if (c.rc == sOKAY) {
            EXPECT_EQ(str(c.expect), str(decode(out, intType(c.dst)))) << c.v;
            EXPECT_EQ(intType(c.dst).width, cb.tSize);
        } else {
            EXPECT_EQ(0xA5, out[0]) << c.v;
        }
    }
}

TEST(ConvertNumericDecimal, IntoFloatingAndBooleans) {
    double d = 0;
    KIV_BCD_T bcd = decimal("0.1");
    ASSERT_EQ(sOKAY, one(KIV_BCD, bcd, KIV_DOUBLE, &d));
    // Equality with the literal demands correct rounding, not merely a close result.
    EXPECT_EQ(0.1, d);
    bcd = decimal("123.4500"); // trailing fraction zeros of a scale
    ASSERT_EQ(sOKAY, one(KIV_BCD, bcd, KIV_DOUBLE, &d));
    EXPECT_EQ(123.45, d);
    bcd = decimal("-2.5e10");
    ASSERT_EQ(sOKAY, one(KIV_BCD, bcd, KIV_DOUBLE, &d));
    EXPECT_EQ(-2.5e10, d);
    // A float is the nearest to the decimal, fractions that no float holds
    // exactly included.
    const struct {
        const char *v;
        float expect;
    } floats[] = {{"0.1", 0.1f},
                  {"-1234.5678", -1234.5678f},
                  {"12.75", 12.75f},
                  {"1e31", 1e31f},
                  {"3.14159265358979323846", 3.14159265358979323846f},
                  {"1e-32", 1e-32f}};
    for (const auto &c : floats) {
        float f = 0;
        // The expected side is a float literal, rounded once from the decimal digits. A converter
        // that went through a double first could round twice and land on the neighbouring float.
        ASSERT_EQ(sOKAY, one(KIV_BCD, decimal(c.v), KIV_FLOAT, &f)) << c.v;
        EXPECT_EQ(c.expect, f) << c.v;
    }
    // So is a double, however many digits the decimal has beyond the
    // fifteen that a double keeps for certain.
    const struct {
        const char *v;
        double expect;
    } doubles[] = {{"3.14159265358979323846", 3.14159265358979323846},
                   {"-0.12345678901234567890123456789012", -0.12345678901234567890123456789012},
                   {"1234567890.1234567", 1234567890.1234567},
                   {"99999999999999999999999999999999", 99999999999999999999999999999999.0},
                   {"1e-32", 1e-32}};
    for (const auto &c : doubles) {
        double x = 0;
        // The 32-digit values cannot be built up exactly in a double, so a digit-by-digit sum with
        // its repeated rounding could miss the nearest value.
        ASSERT_EQ(sOKAY, one(KIV_BCD, decimal(c.v), KIV_DOUBLE, &x)) << c.v;
        EXPECT_EQ(c.expect, x) << c.v;
    }

    // As with floating sources there is no cut before the test: -0.001 is true. Zeros in the
    // fraction do not make 0.000 true.
    const struct {
        const char *v;
        uint8_t expect;
    } bools[] = {{"0", 0}, {"0.000", 0}, {"-0.001", 1}, {"12345678901234567890", 1}};
    for (const auto &c : bools) {
        uint8_t b = 9;
        ASSERT_EQ(sOKAY, one(KIV_BCD, decimal(c.v), KIV_BOOL, &b)) << c.v;
        EXPECT_EQ(c.expect, b) << c.v;
    }
}

// A decimal whose digits are not digits is refused, not read as a number.
TEST(ConvertNumericDecimal, InvalidDecimals) {
    KIV_BCD_T bad = decimal("5");
    // A digit position may hold 0 to 9; 12 spoils the decimal while its other fields stay
    // plausible.
    bad.data[1] = 12;
    uint8_t b = 9;
    // The error depends on the destination: booleans answer eRANGE, numbers eINVBCD. Callers can
    // tell them apart, so both codes are pinned.
    EXPECT_EQ(eRANGE, one(KIV_BCD, bad, KIV_BOOL, &b));
    EXPECT_EQ(9, b);
    int32_t i = 9;
    EXPECT_EQ(eINVBCD, one(KIV_BCD, bad, KIV_INT32, &i));
    EXPECT_EQ(9, i);
    double d = 9;
    EXPECT_EQ(eINVBCD, one(KIV_BCD, bad, KIV_DOUBLE, &d));
    bad = decimal("5");
    // Here the digits are good and the precision alone is out of bounds.
    bad.prec = 40;
    EXPECT_EQ(eRANGE, one(KIV_BCD, bad, KIV_BOOL, &b));
    uint64_t u = 9;
    EXPECT_EQ(eINVBCD, one(KIV_BCD, bad, KIV_UINT64, &u));
}

TEST(ConvertNumericDecimal, PackedDecimals) {
    // The order matters: the nine converters occupy slots 219 to 227 of cnvFcns in just this
    // sequence. The tests below call them by name and not through runPair, because they need prec
    // and scale set.
    const CNV_FCN slots[] = {cnv_packedDecimalToInt16,  cnv_packedDecimalToUInt16, cnv_packedDecimalToInt32,
                             cnv_packedDecimalToUInt32, cnv_packedDecimalToInt64,  cnv_packedDecimalToUInt64,
                             cnv_packedDecimalToFloat,  cnv_packedDecimalToDouble, cnv_packedDecimalToDecimal};
    for (int i = 0; i < 9; i++) EXPECT_EQ(slots[i], cnvFcns[219 + i]) << 219 + i;

    // 123.45 in a column of precision 7 and scale 2.
    KIV_PACKED_BCD_T packed[KIV_PACKED_BCD_SIZE(7)];
    const KIV_BCD_T value = decimal("123.45");
    ASSERT_EQ(sOKAY, kiv_bcdPack(&value, packed, 7, 2));
    // The converters take the precision and scale of packed digits from the context. Each call
    // starts from a fresh block, which also resets tSrcLen to 0, a value the converters accept as
    // no stated length.
    auto packedContext = [&](void *dst, size_t dstLen) {
        CNVCB cb = context(packed, dst, dstLen);
        cb.prec = 7;
        cb.scale = 2;
        return cb;
    };
    int32_t i = 0;
    CNVCB cb = packedContext(&i, 0);
    ASSERT_EQ(sOKAY, cnv_packedDecimalToInt32(&cb));
    // The fraction .45 is dropped with sOKAY, as for an unpacked decimal.
    EXPECT_EQ(123, i);
    EXPECT_EQ(4u, cb.tSize);
    double d = 0;
    cb = packedContext(&d, 0);
    ASSERT_EQ(sOKAY, cnv_packedDecimalToDouble(&cb));
    EXPECT_EQ(123.45, d);
    KIV_BCD_T bcd;
    cb = packedContext(&bcd, sizeof bcd);
    ASSERT_EQ(sOKAY, cnv_packedDecimalToDecimal(&cb));
    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&value, &bcd));
    EXPECT_EQ(37u, cb.tSize);

    // The decimal destination must be whole; without one, its size.
    cb = packedContext(&bcd, 36);
    // A single decimal that does not fit is an error here, not the sTRUNCATE that an array short
    // of room gets.
    EXPECT_EQ(eDATALOST, cnv_packedDecimalToDecimal(&cb));
    cb = packedContext(nullptr, 0);
    ASSERT_EQ(sOKAY, cnv_packedDecimalToDecimal(&cb));
    EXPECT_EQ(37u, cb.tSize);

    // Negative values, and the range of the destination.
    const KIV_BCD_T neg = decimal("-70000.5");
    // -70000.5 fills the column: at scale 2 it is 70000.50, seven digits.
    ASSERT_EQ(sOKAY, kiv_bcdPack(&neg, packed, 7, 2));
    cb = packedContext(&i, 0);
    ASSERT_EQ(sOKAY, cnv_packedDecimalToInt32(&cb));
    EXPECT_EQ(-70000, i);
    int16_t s = 5;
    cb = packedContext(&s, 0);
    // -70000 lies below the int16 minimum of -32768, and the marker 5 must survive.
    EXPECT_EQ(eRANGE, cnv_packedDecimalToInt16(&cb));
    EXPECT_EQ(5, s);

    // A nibble that is no digit, and a source shorter than its precision.
    packed[1] = 0xF0;
    cb = packedContext(&i, 0);
    EXPECT_EQ(eINVBCD, cnv_packedDecimalToInt32(&cb));
    cb = packedContext(&bcd, sizeof bcd);
    EXPECT_EQ(eINVBCD, cnv_packedDecimalToDecimal(&cb));
    // Packs a good value again, so that the refusals below come from the length and the precision
    // and not from the nibble spoiled above.
    ASSERT_EQ(sOKAY, kiv_bcdPack(&value, packed, 7, 2));
    cb = packedContext(&i, 0);
    cb.tSrcLen = 3;
    EXPECT_EQ(eINVBCD, cnv_packedDecimalToInt32(&cb));
    cb.prec = 40;
    // Cleared so that the precision of 40 is the only thing left to refuse.
    cb.tSrcLen = 0;
    EXPECT_EQ(eINVBCD, cnv_packedDecimalToInt32(&cb));
}

// ---- arrays ----------------------------------------------------------------------------

TEST(ConvertNumericArrays, RoomForWholeElements) {
    const int16_t in[5] = {1, 2, 3, 4, 5};
    int32_t out[5] = {};
    // 6 bytes hold one int32.
    CNVCB cb = context(in, out, 6, 5);
    // Six bytes divided by four leaves one whole element. The four that are missing make the
    // status sTRUNCATE, and the second slot keeps its 0.
    ASSERT_EQ(sTRUNCATE, runPair(KIV_INT16, KIV_INT32, &cb));
    EXPECT_EQ(4u, cb.tSize);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0, out[1]);
    // A room below one element is a value's own storage: one element.
    int32_t single = 0;
    cb = context(in, &single, 0, 5);
    // One element is written, but five were asked for, hence the status. The next call uses the
    // same room of 0 with a count of 0, a single value, and is sOKAY.
    ASSERT_EQ(sTRUNCATE, runPair(KIV_INT16, KIV_INT32, &cb));
    EXPECT_EQ(1, single);
    EXPECT_EQ(4u, cb.tSize);
    cb = context(in + 2, &single, 0);
    ASSERT_EQ(sOKAY, runPair(KIV_INT16, KIV_INT32, &cb));
    EXPECT_EQ(3, single);
    // Enough room: all of them.
    cb = context(in, out, sizeof out, 5);
    ASSERT_EQ(sOKAY, runPair(KIV_INT16, KIV_INT32, &cb));
    EXPECT_EQ(20u, cb.tSize);
    EXPECT_EQ(5, out[4]);

    // Size requests: the element count times the destination's width.
    const struct {
        // The size depends on these types and the count alone. Each row reuses the ten bytes of in
        // as its source, so the converter must not read it: five decimals would take 185 bytes.
        KIV_TYPE src, dst;
        size_t size;
    } sizes[] = {{KIV_INT16, KIV_BCD, 5 * 37}, {KIV_DOUBLE, KIV_INT8, 5}, {KIV_BCD, KIV_DOUBLE, 40},
                 {KIV_UINT8, KIV_BOOL, 5},     {KIV_FLOAT, KIV_BOOL, 5},  {KIV_INT64, KIV_ROWID, 40}};
    for (const auto &s : sizes) {
        cb = context(in, nullptr, 0, 5);
        ASSERT_EQ(sOKAY, runPair(s.src, s.dst, &cb)) << s.src << " -> " << s.dst;
        EXPECT_EQ(s.size, cb.tSize) << s.src << " -> " << s.dst;
    }
}

// The first element that fails ends the conversion with its error; the
// elements before it are written, the ones after it are not touched.
TEST(ConvertNumericArrays, FirstFailureStops) {
    // 300 does not fit an int8. The 4 after it would, so its slot still holding 9 shows that the
    // loop really ended.
    const int32_t in[4] = {1, 2, 300, 4};
    int8_t out[4] = {9, 9, 9, 9};
    CNVCB cb = context(in, out, sizeof out, 4);
    ASSERT_EQ(eRANGE, runPair(KIV_INT32, KIV_INT8, &cb));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);
    EXPECT_EQ(9, out[2]);
    EXPECT_EQ(9, out[3]);

    // The 1.5 before the NaN is cut to 1 and stays written; 2.5 is never reached.
    const double din[3] = {1.5, kNaN, 2.5};
    int64_t lout[3] = {9, 9, 9};
    cb = context(din, lout, sizeof lout, 3);
    ASSERT_EQ(eRANGE, runPair(KIV_DOUBLE, KIV_INT64, &cb));
    EXPECT_EQ(1, lout[0]);
    EXPECT_EQ(9, lout[1]);
    EXPECT_EQ(9, lout[2]);

    // Decimal sources follow the same rule: -1 has no uint16 and stops the run after the first
    // element.
    KIV_BCD_T bin[3] = {decimal("1"), decimal("-1"), decimal("2")};
    uint16_t uout[3] = {9, 9, 9};
    cb = context(bin, uout, sizeof uout, 3);
    ASSERT_EQ(eRANGE, runPair(KIV_BCD, KIV_UINT16, &cb));
    EXPECT_EQ(1, uout[0]);
    EXPECT_EQ(9, uout[1]);
}

// A status of one element (digits lost) does not stop the others: every
// element that tSize counts is written.
TEST(ConvertNumericArrays, StatusesKeepConverting) {
    // The imprecise value comes first, so a converter that stopped at its status would leave the
    // other two slots at the fill byte.
    const double in[3] = {1.5e-30, 2.5, -4.0};
    KIV_BCD_T out[3];
    memset(out, 0xEE, sizeof out);
    CNVCB cb = context(in, out, sizeof out, 3);
    // The status of the first element is remembered and returned at the end, although the two
    // after it convert exactly.
    ASSERT_EQ(sPRECISIONLOSS, runPair(KIV_DOUBLE, KIV_BCD, &cb));
    EXPECT_EQ(3 * 37u, cb.tSize);
    ASSERT_EQ(sOKAY, kiv_bcdValidate(&out[0])); // the imprecise element is written too
    EXPECT_FALSE(kiv_bcdIsZero(&out[0]));
    EXPECT_TRUE(sameDecimal(out[1], "2.5"));
    EXPECT_TRUE(sameDecimal(out[2], "-4"));

    // Missing whole elements outrank it.
    memset(out, 0xEE, sizeof out);
    // Room for two records of three. sPRECISIONLOSS from the first element and sTRUNCATE from the
    // missing one compete, and the caller is told of the missing one.
    cb = context(in, out, 2 * 37, 3);
    ASSERT_EQ(sTRUNCATE, runPair(KIV_DOUBLE, KIV_BCD, &cb));
    EXPECT_EQ(2 * 37u, cb.tSize);
    EXPECT_TRUE(sameDecimal(out[1], "2.5"));
    // The third record lies outside the stated room and must keep its fill.
    EXPECT_EQ(0xEE, reinterpret_cast<const uint8_t *>(&out[2])[0]);
}

// ---- booleans: a KIV_BOOL_T in a value, one byte to the converters ---------------------

KIV_VALUE fresh() {
    KIV_VALUE v;
    kiv_valueInit(&v);
    return v;
}

// Passes no memory tag, and is used here for scalar results only. The conversion of an array below
// calls b_convertKivValue itself with tag_.
KIV_RETCODE toValue(const KIV_VALUE *src, KIV_VALUE *dst, KIV_TYPE type) {
    return b_convertKivValue(src, dst, type, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, nullptr);
}

// The destination comes first, as in kiv_valueConvert, while toValue takes the source first.
KIV_RETCODE viaValueInterface(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE type, PSP_MEMTAG tag) {
    return kiv_valueConvert(dst, src, type, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag);
}

class ConvertNumericValues : public kivtest::TagTest {};

// At this level neighbouring booleans are one byte apart on both sides. Reading them at the width
// of a KIV_BOOL_T would merge elements and run past the array.
TEST_F(ConvertNumericValues, BooleansAreOneByteToConverters) {
    const uint8_t in[3] = {1, 0, 1};
    int32_t out[3] = {};
    CNVCB cb = context(in, out, sizeof out, 3);
    ASSERT_EQ(sOKAY, runPair(KIV_BOOL, KIV_INT32, &cb));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(1, out[2]);

    const int64_t nums[3] = {5, 0, -1};
    uint8_t bytes[8];
    memset(bytes, 0xEE, sizeof bytes);
    // The room of eight bytes is larger than needed: three are written, and the fourth must keep
    // its fill.
    cb = context(nums, bytes, sizeof bytes, 3);
    ASSERT_EQ(sOKAY, runPair(KIV_INT64, KIV_BOOL, &cb));
    EXPECT_EQ(3u, cb.tSize);
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
    EXPECT_EQ(1, bytes[2]);
    EXPECT_EQ(0xEE, bytes[3]);
}

TEST_F(ConvertNumericValues, BooleansAreWholeInValues) {
    // True with a clear low byte.
    KIV_VALUE src = fresh();
    // 256 is true as a whole, but its low byte is 0. Handing the converter the first byte of the
    // value would turn it into false.
    kiv_valueSetBoolean(&src, 256);
    KIV_VALUE dst = fresh();
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_INT32));
    EXPECT_EQ(1, dst.vt.i32v);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_DOUBLE));
    EXPECT_EQ(1.0, dst.vt.dv);

    // A false result into a destination that held something else.
    kiv_valueSetInt8(&src, 0);
    // Sets all bits of the int32 the destination holds. If a false result wrote only one byte, the
    // rest would keep the boolean nonzero and so true.
    kiv_valueSetInt32(&dst, -1);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_BOOL));
    EXPECT_EQ(KIV_BOOL, dst.type);
    EXPECT_EQ(0, dst.vt.bv);
    // The only set bit is above the low 32, so a converter that narrowed first would yield false.
    kiv_valueSetUInt64(&src, uint64_t{1} << 40);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_BOOL));
    EXPECT_EQ(1, dst.vt.bv);
    // A failure leaves the destination's boolean as it was.
    kiv_valueSetDouble(&src, kNaN);
    // Every byte is different, so a partial write before the refusal would change the value.
    kiv_valueSetBoolean(&dst, 0x01020304);
    EXPECT_EQ(eRANGE, toValue(&src, &dst, KIV_BOOL));
    EXPECT_EQ(0x01020304, dst.vt.bv);

    // The value interface.
    KIV_VALUE v = fresh();
    kiv_valueSetBoolean(&src, 512);
    ASSERT_EQ(sOKAY, viaValueInterface(&v, &src, KIV_INT64, tag_));
    EXPECT_EQ(1, v.vt.i64v);
    // A negative fraction is true: the value is not cut to 0 on its way to a boolean.
    kiv_valueSetDouble(&src, -0.25);
    ASSERT_EQ(sOKAY, viaValueInterface(&v, &src, KIV_BOOL, tag_));
    EXPECT_EQ(KIV_BOOL, v.type);
    EXPECT_EQ(vsOKAY, v.status);
    EXPECT_EQ(1, v.vt.bv);
    kiv_valueSetDouble(&src, kNaN);
    EXPECT_EQ(eRANGE, viaValueInterface(&v, &src, KIV_BOOL, tag_));
}

TEST_F(ConvertNumericValues, ArraysOfBooleans) {
    // The 256 in last place repeats the clear low byte, now inside an array, where the elements
    // are KIV_BOOL_T wide and must be narrowed one by one.
    KIV_BOOL_T bools[3] = {1, 0, 256};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_BOOL);
    src.vt.ba = bools;
    src.elts = 3;

    // Element by element into a new array.
    KIV_VALUE dst = fresh();
    // The destination starts empty and receives a new array, so tag_ is passed for its memory.
    ASSERT_EQ(sOKAY, b_convertKivValue(&src, &dst, KIV_INT16, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag_));
    EXPECT_EQ(1, dst.vt.i16a[0]);
    EXPECT_EQ(0, dst.vt.i16a[1]);
    EXPECT_EQ(1, dst.vt.i16a[2]);

    // Whole, into a caller's buffer: the KIV_BOOL_T elements narrowed first.
    int8_t out[4] = {9, 9, 9, 9};
    size_t n = 0;
    ASSERT_EQ(sOKAY, b_convertKivValueToBuffer(&src, KIV_INT8, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, out, sizeof out,
                                               nullptr, &n));
    // Three int8 results take three bytes, and the fourth byte of the buffer stays as it was.
    EXPECT_EQ(3u, n);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(1, out[2]);
    EXPECT_EQ(9, out[3]);

    KIV_VALUE scalar = fresh();
    // A scalar takes the same narrowing on its way into a caller's buffer: 0x100 has to arrive as
    // 1.
    kiv_valueSetBoolean(&scalar, 0x100);
    uint16_t u = 0;
    ASSERT_EQ(sOKAY, b_convertKivValueToBuffer(&scalar, KIV_UINT16, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, &u, sizeof u,
                                               nullptr, &n));
    EXPECT_EQ(1, u);
}

// ---- through the value interface ---------------------------------------------------------

TEST_F(ConvertNumericValues, RangesThroughTheValueInterface) {
    KIV_VALUE src = fresh();
    KIV_VALUE v = fresh();
    kiv_valueSetInt16(&src, 200);
    EXPECT_EQ(eRANGE, viaValueInterface(&v, &src, KIV_INT8, tag_));
    // The lower edge of an int8, just after 200 was refused as above the upper one.
    kiv_valueSetInt16(&src, -128);
    ASSERT_EQ(sOKAY, viaValueInterface(&v, &src, KIV_INT8, tag_));
    EXPECT_EQ(-128, v.vt.i8v);
    kiv_valueSetUInt32(&src, 4294967295u);
    EXPECT_EQ(eRANGE, viaValueInterface(&v, &src, KIV_INT32, tag_));
    kiv_valueSetRowId(&src, 300);
    // 300 is too large for a uint8 but fits the int16 of the next call: a row id is refused for
    // its value, not for its type.
    EXPECT_EQ(eRANGE, viaValueInterface(&v, &src, KIV_UINT8, tag_));
    ASSERT_EQ(sOKAY, viaValueInterface(&v, &src, KIV_INT16, tag_));
    EXPECT_EQ(300, v.vt.i16v);
    kiv_valueSetInt32(&src, 0);
    // Row ids made from integers begin at 1, so 0 is out of range. Text is different: "0" converts
    // to a row id.
    EXPECT_EQ(eRANGE, viaValueInterface(&v, &src, KIV_ROWID, tag_));

    // Decimals in and out.
    const KIV_BCD_T bcd = decimal("12.75");
    KIV_VALUE dec;
    kiv_valueInitWithStatusAndType(&dec, vsOKAY, KIV_BCD);
    // The value only points at the local decimal, so bcd has to outlive dec.
    dec.vt.bcd = &bcd;
    dec.len = sizeof bcd;
    ASSERT_EQ(sOKAY, viaValueInterface(&v, &dec, KIV_INT16, tag_));
    EXPECT_EQ(12, v.vt.i16v);
    kiv_valueSetInt64(&src, INT64_MIN);
    ASSERT_EQ(sOKAY, viaValueInterface(&v, &src, KIV_BCD, tag_));
    // The assertion comes first because the next line reads through the pointer.
    ASSERT_NE(nullptr, v.vt.bcd);
    EXPECT_TRUE(sameDecimal(*v.vt.bcd, "-9223372036854775808"));
}

// Every pair of numbers the matrix lists has its converter.
TEST(ConvertNumericTables, EveryNumericPairConverts) {
    const KIV_TYPE numbers[] = {KIV_BOOL,  KIV_INT8,   KIV_UINT8, KIV_INT16,  KIV_UINT16, KIV_INT32, KIV_UINT32,
                                KIV_INT64, KIV_UINT64, KIV_FLOAT, KIV_DOUBLE, KIV_BCD,    KIV_ROWID};
    int pairs = 0;
    for (KIV_TYPE s : numbers) {
        for (KIV_TYPE d : numbers) {
            CNVCODE code = 0;
            // Unlisted pairs are skipped in silence; the total at the end catches a pair that
            // drops out of the matrix.
            if (b_convertVerify(s, d, &code) != sOKAY) continue;
            EXPECT_NE(nullptr, cnvFcns[code]) << s << " -> " << d;
            pairs++;
        }
        CNVCODE code = 0;
        // Bytes are only a destination here, so each source is tried once outside the inner loop.
        if (b_convertVerify(s, KIV_BINARY, &code) == sOKAY) {
            EXPECT_NE(nullptr, cnvFcns[code]) << s << " -> binary";
            pairs++;
        }
    }
    // 13 x 13 less the pairs the matrix leaves out: booleans, floating values
    // and decimals to row ids, row ids to booleans, floating values, decimals
    // and bytes.
    EXPECT_EQ(13 * 13 - 4 - 4 + 12, pairs);
}

} // namespace convert_numeric_test
} // namespace
