// convert_from_text_test.cpp - the converters from text to numbers,
// booleans and row ids, reached through the converter table as the dispatch
// reaches them: the number syntax and its limits, integers of every width
// with their ranges and cut fractions, exponents, floating values, booleans
// as numbers and words, row ids, very long digit runs, and the text kinds
// and unterminated buffers of the value interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/types/convert.h"
#include "convert_text_fixture.h"
#include "kivtest.h"
#include "base/types/value.h"

namespace {
namespace convert_from_text_test {

using cnvtest::convert;
using cnvtest::convertExact;
using cnvtest::longText;
using cnvtest::Options;
using cnvtest::Result;

// ---- integers ----------------------------------------------------------------

struct IntCase {
    // Each row is one conversion checked exactly. The text goes to the converter that the fixture
    // picks for the type.
    const char *text;
    KIV_TYPE type;
    // Compared for equality, so a cut fraction has to come back as sTRUNCATE and not as sOKAY. A
    // negative code marks a refusal, and value is then not read.
    KIV_RETCODE rc;
    int64_t value; // read with the type's width and signedness
};

// Widens the stored result by the width and sign of its type, so that one int64 column can hold
// the expectation for all eight integer types. KIV_UINT64 falls to the default, where the upper
// half wraps to negative numbers: 18446744073709551615 comes back as -1, which is how the table
// spells it.
int64_t readSigned(const Result &r, KIV_TYPE type) {
    switch (type) {
        case KIV_INT8:
            return r.as<int8_t>();
        case KIV_UINT8:
            return r.as<uint8_t>();
        case KIV_INT16:
            return r.as<int16_t>();
        case KIV_UINT16:
            return r.as<uint16_t>();
        case KIV_INT32:
            return r.as<int32_t>();
        case KIV_UINT32:
            return r.as<uint32_t>();
        case KIV_INT64:
            return r.as<int64_t>();
        default:
            return static_cast<int64_t>(r.as<uint64_t>());
    }
}

// The 64-bit types share the default. A narrower type added to the table needs a case here and in
// readSigned, or it would be read as eight bytes.
size_t widthOf(KIV_TYPE type) {
    switch (type) {
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_INT32:
        case KIV_UINT32:
            return 4;
        default:
            return 8;
    }
}

// The status follows the spelling as well as the value. "12.0" and "1.5e3" report sTRUNCATE
// although the results 12 and 1500 lose nothing, while "5.", with no digit after the point, is
// sOKAY.
TEST(ConvertFromText, Integers) {
    // The cut comes before the range test. "-0.5" into an unsigned type becomes 0 and passes, and
    // "127.99" becomes 127 and still fits an int8, but "128.5" becomes 128 and is refused. The
    // exponent moves the point before the cut: "15e-1" is 1.5 and gives 1, "0.00001e5" gives 1.
    const IntCase cases[] = {
        // Ranges of every width.
        {"42", KIV_INT8, sOKAY, 42},
        {"-128", KIV_INT8, sOKAY, -128},
        {"127", KIV_INT8, sOKAY, 127},
        {"200", KIV_INT8, eRANGE, 0},
        {"-129", KIV_INT8, eRANGE, 0},
        {"255", KIV_UINT8, sOKAY, 255},
        {"256", KIV_UINT8, eRANGE, 0},
        {"-1", KIV_UINT8, eRANGE, 0},
        {"-32768", KIV_INT16, sOKAY, -32768},
        {"32768", KIV_INT16, eRANGE, 0},
        {"65535", KIV_UINT16, sOKAY, 65535},
        {"65536", KIV_UINT16, eRANGE, 0},
        {"-2147483648", KIV_INT32, sOKAY, INT32_MIN},
        {"2147483648", KIV_INT32, eRANGE, 0},
        {"4294967295", KIV_UINT32, sOKAY, 4294967295},
        {"4294967296", KIV_UINT32, eRANGE, 0},
        {"-1", KIV_UINT32, eRANGE, 0},
        {"9223372036854775807", KIV_INT64, sOKAY, INT64_MAX},
        {"-9223372036854775808", KIV_INT64, sOKAY, INT64_MIN},
        {"9223372036854775808", KIV_INT64, eRANGE, 0},
        {"-9223372036854775809", KIV_INT64, eRANGE, 0},
        {"12345678901234567890", KIV_INT64, eRANGE, 0},
        {"12345678901234567890", KIV_UINT64, sOKAY, static_cast<int64_t>(UINT64_C(12345678901234567890))},
        {"18446744073709551615", KIV_UINT64, sOKAY, -1},
        {"18446744073709551616", KIV_UINT64, eRANGE, 0},
        {"-1", KIV_UINT64, eRANGE, 0},
        {"-0", KIV_UINT64, sOKAY, 0},
        // Fractions are cut toward zero.
        {"12.9", KIV_INT8, sTRUNCATE, 12},
        {"-12.9", KIV_INT8, sTRUNCATE, -12},
        {"12.0", KIV_INT32, sTRUNCATE, 12},
        {"-0.5", KIV_UINT8, sTRUNCATE, 0},
        {"-0.5", KIV_UINT64, sTRUNCATE, 0},
        {"127.99", KIV_INT8, sTRUNCATE, 127},
        {"128.5", KIV_INT8, eRANGE, 0},
        {"9223372036854775807.9", KIV_INT64, sTRUNCATE, INT64_MAX},
        {"18446744073709551615.9", KIV_UINT64, sTRUNCATE, -1},
        // Exact even where a double would round.
        {"123456789012345678.9", KIV_INT64, sTRUNCATE, INT64_C(123456789012345678)},
        // Exponents are applied in every integer path.
        {"1e5", KIV_INT32, sOKAY, 100000},
        {"1E+2", KIV_INT16, sOKAY, 100},
        {"1.5e3", KIV_INT32, sTRUNCATE, 1500},
        {"-2.5e1", KIV_INT8, sTRUNCATE, -25},
        {"15e-1", KIV_INT32, sTRUNCATE, 1},
        {"1e-5", KIV_INT32, sTRUNCATE, 0},
        {"0.00001e5", KIV_INT32, sTRUNCATE, 1},
        {"1e3", KIV_INT8, eRANGE, 0},
        {"1e19", KIV_UINT64, sOKAY, static_cast<int64_t>(UINT64_C(10000000000000000000))},
        {"1e20", KIV_UINT64, eRANGE, 0},
        {"1e308", KIV_INT64, eRANGE, 0},
        {"0e308", KIV_INT64, sOKAY, 0},
        {"1e400", KIV_INT32, eRANGE, 0},
        {"1e-400", KIV_INT32, eRANGE, 0},
        {"1e400x", KIV_INT32, eRANGE, 0}, // the exponent limit is tested before the syntax
        // Blanks lead, never trail; zeros are zeros however written.
        {" 7", KIV_INT32, sOKAY, 7},
        {"\t\n 7", KIV_INT32, sOKAY, 7},
        {" 0", KIV_INT32, sOKAY, 0},
        {"00", KIV_INT32, sOKAY, 0},
        {"-0", KIV_INT32, sOKAY, 0},
        {"+0", KIV_INT32, sOKAY, 0},
        {"0000000000000000000000000042", KIV_INT8, sOKAY, 42},
        {"+5", KIV_INT8, sOKAY, 5},
        {"5.", KIV_INT8, sOKAY, 5},
        {".5", KIV_INT8, sTRUNCATE, 0},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" to " << c.type);
        const Result r = convert(c.type, c.text);
        // A wrong status ends the whole table here, because size and value mean nothing without
        // the right one. The trace above names the row.
        ASSERT_EQ(c.rc, r.rc);
        if (r.rc < 0) continue;
        // The size must be that of the destination type, not the room the fixture offered.
        EXPECT_EQ(widthOf(c.type), r.size);
        EXPECT_EQ(c.value, readSigned(r, c.type));
    }
}

// Text that is not a number, refused by every numeric destination alike.
TEST(ConvertFromText, NumberSyntaxErrors) {
    // Several entries are near misses of accepted text: "\r7" fails although tab, newline and
    // space may lead a number, "7 " fails because a blank may not follow, and "1e+" lacks the
    // exponent's digits. The non-Latin digit shows that only the ASCII digits count.
    const char *bad[] = {"",    "7 ",  "\r7", "+",    "-",     ".",    "+.", "-.e5", "e5",
                         "1e",  "1e+", "1e-", "1e+x", "1.2.3", "--1",  "1-", "0x10", "1,5",
                         "inf", "nan", "1 2", "١",    "1e5.0", "1ee5", "abc"};
    // KIV_BOOL is left out because it takes words too; its refusals are in the Booleans table. Row
    // ids and floating types stand beside the integers, so a change to the syntax for one of them
    // shows up here.
    const KIV_TYPE types[] = {KIV_INT8,  KIV_UINT8,  KIV_INT16, KIV_UINT16, KIV_INT32, KIV_UINT32,
                              KIV_INT64, KIV_UINT64, KIV_FLOAT, KIV_DOUBLE, KIV_ROWID};
    for (const char *text : bad)
        for (KIV_TYPE t : types) {
            const Result r = convert(t, text);
            EXPECT_EQ(eINVLITERAL, r.rc) << '"' << text << "\" to " << t;
            // This depends on the fixture having filled the output with 0xA5 before the call. Only
            // the first byte is looked at.
            EXPECT_EQ(0xA5, r.out[0]) << "nothing is written on failure";
        }
}

// A size query checks the text as well.
TEST(ConvertFromText, IntegerSizeQuery) {
    Options o;
    // Without a destination the converter still has to parse everything, since the caller learns
    // from the same call whether the text will convert. The results match those with a
    // destination: "1.2" would be cut, and 70000 is above 32767.
    o.withDst = false;
    EXPECT_EQ(sOKAY, convert(KIV_INT16, "12", o).rc);
    EXPECT_EQ(2u, convert(KIV_INT16, "12", o).size);
    EXPECT_EQ(sTRUNCATE, convert(KIV_INT16, "1.2", o).rc);
    EXPECT_EQ(eRANGE, convert(KIV_INT16, "70000", o).rc);
    EXPECT_EQ(eINVLITERAL, convert(KIV_INT16, "x", o).rc);
}

// ---- floating values ---------------------------------------------------------

TEST(ConvertFromText, Floating) {
    // Two limits lead to eRANGE, one on the exponent as written and one on the finished value. The
    // number 1e309 is refused in both spellings: "1e309" by its exponent, "10e308" only once the
    // value is formed. Rounding is not reported: -16777217 needs 25 bits, a float has 24, and the
    // neighbour -16777216 arrives with sOKAY.
    const struct {
        const char *text;
        KIV_TYPE type;
        KIV_RETCODE rc;
        double value;
    } cases[] = {
        {"1.5", KIV_DOUBLE, sOKAY, 1.5},
        {" +0.5", KIV_DOUBLE, sOKAY, 0.5},
        {"-2.5e-3", KIV_DOUBLE, sOKAY, -2.5e-3},
        {".5", KIV_DOUBLE, sOKAY, 0.5},
        {"5.", KIV_DOUBLE, sOKAY, 5.0},
        {"1e5", KIV_DOUBLE, sOKAY, 1e5},
        {"0.1", KIV_DOUBLE, sOKAY, 0.1},
        {"1e308", KIV_DOUBLE, sOKAY, 1e308},
        {"1e309", KIV_DOUBLE, eRANGE, 0},  // beyond the exponent limit
        {"10e308", KIV_DOUBLE, eRANGE, 0}, // overflows
        {"1e-308", KIV_DOUBLE, sOKAY, 1e-308},
        {"0.0001e-308", KIV_DOUBLE, sOKAY, 1e-312},              // subnormal, kept
        {"0.000000000000000000001e-308", KIV_DOUBLE, eRANGE, 0}, // underflows to 0
        {"1e-400", KIV_DOUBLE, eRANGE, 0},
        {"0", KIV_DOUBLE, sOKAY, 0.0},
        {"1e38", KIV_FLOAT, sOKAY, static_cast<double>(1e38f)},
        {"1e39", KIV_FLOAT, eRANGE, 0},
        {"-1e39", KIV_FLOAT, eRANGE, 0},
        {"1e-38", KIV_FLOAT, sOKAY, static_cast<double>(1e-38f)},
        {"1e-39", KIV_FLOAT, eRANGE, 0},
        {"3.5e38", KIV_FLOAT, eRANGE, 0}, // exponent within the limit, value beyond the type
        {"0.1", KIV_FLOAT, sOKAY, static_cast<double>(0.1f)},
        {"-16777217", KIV_FLOAT, sOKAY, -16777216.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" to " << c.type);
        const Result r = convert(c.type, c.text);
        ASSERT_EQ(c.rc, r.rc);
        if (r.rc < 0) continue;
        if (c.type == KIV_FLOAT) {
            EXPECT_EQ(4u, r.size);
            // The float rows that succeed list values a float holds exactly, so the cast back
            // loses nothing and plain equality is a fair test.
            EXPECT_EQ(static_cast<float>(c.value), r.as<float>());
        } else {
            EXPECT_EQ(8u, r.size);
            EXPECT_EQ(c.value, r.as<double>());
        }
    }
    // Minus zero compares equal to zero, so a table row could not notice a lost sign. Only the
    // sign bit tells them apart.
    const Result negZero = convert(KIV_DOUBLE, "-0");
    ASSERT_EQ(sOKAY, negZero.rc);
    EXPECT_TRUE(std::signbit(negZero.as<double>()));
}

// ---- booleans ----------------------------------------------------------------

TEST(ConvertFromText, Booleans) {
    // A number is cut to an integer before it is judged, so "0.5" and "1e-5" are false and "1.5"
    // is true. Size is no obstacle, as "1e300" shows, but the exponent limit still holds for
    // "1e400". Words match in any case and must fill the whole text: " 1" is accepted, " yes" is
    // not.
    const struct {
        const char *text;
        KIV_RETCODE rc;
        uint8_t value;
    } cases[] = {
        {"yes", sOKAY, 1},
        {"No", sOKAY, 0},
        {"TRUE", sOKAY, 1},
        {"false", sOKAY, 0},
        {"tRuE", sOKAY, 1},
        {"2", sOKAY, 1},
        {"0", sOKAY, 0},
        {"-3", sOKAY, 1},
        {"1.5", sOKAY, 1},
        {"0.5", sOKAY, 0},
        {"00", sOKAY, 0},
        {" 1", sOKAY, 1},
        {"1e300", sOKAY, 1},
        {"99999999999999999999999", sOKAY, 1},
        {"1e-5", sOKAY, 0},
        {"maybe", eINVLITERAL, 0},
        {" yes", eINVLITERAL, 0},
        {"yes ", eINVLITERAL, 0},
        {"", eINVLITERAL, 0},
        {"y", eINVLITERAL, 0},
        {"truefalse", eINVLITERAL, 0},
        {"1e400", eRANGE, 0},
    };
    for (const auto &c : cases) {
        const Result r = convert(KIV_BOOL, c.text);
        ASSERT_EQ(c.rc, r.rc) << '"' << c.text << '"';
        if (r.rc < 0) continue;
        EXPECT_EQ(1u, r.size);
        EXPECT_EQ(c.value, r.out[0]) << '"' << c.text << '"';
    }
}

// ---- row ids -------------------------------------------------------------------

TEST(ConvertFromText, RowIds) {
    // Any fraction or negative exponent is a type mismatch here, not a truncation, even where the
    // value is whole as in "15.0". The range comes first: "99999999999999999999.5" is eRANGE
    // despite its fraction. The limits are those of a signed 64-bit value, and -5 is stored as
    // 18446744073709551611.
    const struct {
        const char *text;
        KIV_RETCODE rc;
        uint64_t value;
    } cases[] = {
        {"15", sOKAY, 15},
        {"0", sOKAY, 0},
        {"1e5", sOKAY, 100000},
        {"9223372036854775807", sOKAY, UINT64_C(9223372036854775807)},
        {"-5", sOKAY, static_cast<uint64_t>(INT64_C(-5))}, // read as a signed 64-bit value
        {"15.0", eTYPEMISMATCH, 0},
        {"15e-1", eTYPEMISMATCH, 0},
        {".5", eTYPEMISMATCH, 0},
        {"9223372036854775808", eRANGE, 0},
        {"99999999999999999999.5", eRANGE, 0},
        {"abc", eINVLITERAL, 0},
    };
    for (const auto &c : cases) {
        const Result r = convert(KIV_ROWID, c.text);
        ASSERT_EQ(c.rc, r.rc) << '"' << c.text << '"';
        if (r.rc < 0) continue;
        EXPECT_EQ(8u, r.size);
        EXPECT_EQ(c.value, r.as<uint64_t>()) << '"' << c.text << '"';
    }
}

// Runs of 100000 digits go past any fixed digit buffer and would wrap a plain accumulator many
// times over, so the converters must decide from the digits that matter.
TEST(ConvertFromText, LongDigitRuns) {
    const std::string nines(100000, '9');
    for (KIV_TYPE t : {KIV_INT8, KIV_UINT32, KIV_INT64, KIV_UINT64, KIV_DOUBLE, KIV_FLOAT, KIV_ROWID})
        EXPECT_EQ(eRANGE, convertExact(t, nines, nines.size()).rc) << t;
    // A boolean has no upper range, so the same digits that overflow the numeric types are simply
    // true.
    EXPECT_EQ(1, convertExact(KIV_BOOL, nines, nines.size()).out[0]);

    // Leading zeros must not count toward the range: after all of them the value is 1 and fits
    // even an int8.
    const std::string one = longText('0', 100000, "1");
    Result r = convertExact(KIV_INT8, one, one.size());
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(1, r.as<int8_t>());
    r = convertExact(KIV_DOUBLE, one, one.size());
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(1.0, r.as<double>());

    // One text, two outcomes: cut to an integer it is a valid 0 with a status, but as a double a
    // nonzero number that vanishes is an error.
    const std::string tiny = "0." + longText('0', 100000, "1");
    r = convertExact(KIV_INT64, tiny, tiny.size());
    ASSERT_EQ(sTRUNCATE, r.rc);
    EXPECT_EQ(0, r.as<int64_t>());
    EXPECT_EQ(eRANGE, convertExact(KIV_DOUBLE, tiny, tiny.size()).rc); // underflows to 0

    // The exponent itself overflows any integer here. It must be caught while its digits are read,
    // or a wrapped exponent could look small and pass.
    const std::string bigExponent = "1e" + nines;
    EXPECT_EQ(eRANGE, convertExact(KIV_INT32, bigExponent, bigExponent.size()).rc);
    EXPECT_EQ(eRANGE, convertExact(KIV_DOUBLE, bigExponent, bigExponent.size()).rc);
}

// The base class supplies tag_, which the value interface takes as its last argument.
class ConvertFromTextValue : public kivtest::TagTest {};

TEST_F(ConvertFromTextValue, EveryTextKindReachesTheConverters) {
    for (KIV_TYPE kind : {KIV_CHAR, KIV_VARCHAR, KIV_WCHAR_UTF8, KIV_CLOB}) {
        SCOPED_TRACE(kind);
        KIV_VALUE src;
        kiv_valueInitWithStatusAndType(&src, vsOKAY, kind);
        static const char text[] = "1e5";
        src.vt.cv = text;
        // The length includes the terminating zero, four bytes for "1e5", so the terminator must
        // not be taken for part of the number.
        src.len = sizeof text;
        KIV_VALUE dst;
        kiv_valueInit(&dst);
        ASSERT_EQ(sOKAY, kiv_valueConvert(&dst, &src, KIV_INT32, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag_));
        EXPECT_EQ(KIV_INT32, dst.type);
        EXPECT_EQ(100000, dst.vt.i32v);
    }
}

TEST_F(ConvertFromTextValue, BufferWithoutTerminator) {
    // Four characters with no zero after them: the length alone has to end the read. 12.9 is cut
    // to 12 and reported.
    const char number[] = {'1', '2', '.', '9'};
    KIV_VALUE dst;
    ASSERT_EQ(sTRUNCATE, kiv_valueConvertFromBuffer(&dst, KIV_INT16, 0, number, KIV_CHAR, sizeof number, KIV_YYYYMMDD,
                                                    '-', KIV_HHMMSS, 0, tag_));
    EXPECT_EQ(KIV_INT16, dst.type);
    EXPECT_EQ(12, dst.vt.i16v);
}

TEST_F(ConvertFromTextValue, RefusalLeavesTheDestination) {
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_CHAR);
    static const char text[] = "maybe";
    src.vt.cv = text;
    src.len = sizeof text;
    KIV_VALUE dst;
    kiv_valueInit(&dst);
    // The source comes first here, whereas kiv_valueConvert takes the destination first.
    EXPECT_EQ(eINVLITERAL, b_convertKivValue(&src, &dst, KIV_BOOL, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag_));
    // The type is set only on success, so a refused conversion leaves the value as kiv_valueInit
    // made it.
    EXPECT_EQ(KIV_NOVAL, dst.type);
}

} // namespace convert_from_text_test
} // namespace
