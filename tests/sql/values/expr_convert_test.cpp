// expr_convert_test.cpp - conversions of expression values: through the
// matrix with and without a statement's settings, the lengths and raw
// assignments of the evaluator's stack, and the in-place conversions of
// the built-ins' arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../sql_fixture.h"
#include "value_cases.h"

namespace {
namespace expr_convert_test {

using namespace value_cases;

TEST(ValueConvert, MainPathsWithoutAStatement) {
    Store s;
    KIV_VALUE out;
    kiv_valueInit(&out);
    const KIV_VALUE text = s.text("2024-01-31");
    // The null statement means that no connection settings apply and that the return code is the
    // only report of the outcome.
    ASSERT_EQ(sOKAY, valConvert(&out, &text, KIV_DATE, 0, s.tag(), nullptr));
    EXPECT_EQ(KIV_DATE, out.type);
    EXPECT_EQ(day(2024, 1, 31), out.vt.dtv);

    const KIV_VALUE n = i32(-1234);
    ASSERT_EQ(sOKAY, valConvert(&out, &n, KIV_CHAR, 0, s.tag(), nullptr));
    EXPECT_STREQ("-1234", out.vt.cv);
    // Text cut to the room: the code comes back, nothing is raised.
    const KIV_VALUE longer = s.text("abcdef", KIV_VARCHAR);
    // The room of 3 bytes includes the terminator, so two characters of "abcdef" remain.
    EXPECT_EQ(sTRUNCATE, valConvert(&out, &longer, KIV_CHAR, 3, s.tag(), nullptr));
    EXPECT_STREQ("ab", out.vt.cv);
    // A failure is returned when there is no statement to raise it on.
    const KIV_VALUE bad = s.text("not a date");
    // Failures are negative codes; sTRUNCATE above is a warning that still leaves a usable result.
    EXPECT_LT(valConvert(&out, &bad, KIV_DATE, 0, s.tag(), nullptr), 0);

    // In place, with the length valMaxLen gives.
    KIV_VALUE sp = dbl(2.5);
    // The value is replaced by its converted form and the same pointer comes back.
    ASSERT_EQ(&sp, valConvertType(KIV_VARCHAR, &sp, s.tag(), nullptr));
    EXPECT_EQ(KIV_VARCHAR, sp.type);
    // The text is read back as a number, so the check does not depend on how many decimals were
    // written.
    EXPECT_EQ(2.5, std::strtod(sp.vt.cv, nullptr));
    KIV_VALUE keep = s.text("xyz");
    // The same pointer is returned after a failure too, so a caller has to look at the type to
    // learn whether the conversion took place.
    ASSERT_EQ(&keep, valConvertType(KIV_INT32, &keep, s.tag(), nullptr));
    EXPECT_EQ(KIV_CHAR, keep.type) << "a failed conversion leaves the value";
}

TEST(ValueConvert, MaxLenLengthAndAssign) {
    EXPECT_EQ(13u, valMaxLen(KIV_INT32, 0, KIV_VARCHAR)); // display size 11 + 2
    EXPECT_EQ(12u, valMaxLen(KIV_DATE, 4, KIV_CHAR));     // 10 + 2
    EXPECT_EQ(7u, valMaxLen(KIV_VARCHAR, 7, KIV_CLOB));   // the text's length
    // Two hex digits for each byte, and 3 more for the "0x" prefix and the terminator.
    EXPECT_EQ(2 * 5u + 3, valMaxLen(KIV_BINARY, 5, KIV_CHAR));
    EXPECT_EQ(42u, valMaxLen(KIV_UUID, 16, KIV_CHAR)); // 40 + 2
    // Types of fixed size ignore the source length of 40: a UUID takes 16 bytes and a decimal 37.
    // An INT64 needs 0, as it is held in the value itself.
    EXPECT_EQ(16u, valMaxLen(KIV_CHAR, 40, KIV_UUID));
    EXPECT_EQ(37u, valMaxLen(KIV_CHAR, 40, KIV_BCD));
    EXPECT_EQ(0u, valMaxLen(KIV_CHAR, 40, KIV_INT64));

    // Left uninitialised on purpose of the checks below: valAssign has to set status, type and
    // data by itself.
    KIV_VALUE v;
    const char *hello = "hello";
    // With length 0 a text is measured, terminator included, which gives 6 for "hello". The
    // pointer is stored and not the characters, so the source must outlive the value.
    valAssign(&v, KIV_VARCHAR, hello, 0);
    EXPECT_EQ(vsOKAY, v.status);
    EXPECT_EQ(hello, v.vt.cv);
    EXPECT_EQ(6u, v.len);
    EXPECT_EQ(6u, valLength(&v));
    const int64_t big = -42;
    // Integers are copied into the value, unlike texts and decimals, and their length is reported
    // as 0.
    valAssign(&v, KIV_INT64, &big, 0);
    EXPECT_EQ(-42, v.vt.i64v);
    EXPECT_EQ(0u, valLength(&v));
    const int16_t small = 7;
    valAssign(&v, KIV_INT16, &small, 0);
    EXPECT_EQ(7, v.vt.i16v);
    KIV_BCD_T bcd;
    ASSERT_EQ(sOKAY, kiv_bcdFromString("1.5", &bcd));
    valAssign(&v, KIV_BCD, &bcd, 0);
    // A decimal is kept by pointer as well, so bcd must stay in place while v is used.
    EXPECT_EQ(&bcd, v.vt.bcd);
    EXPECT_EQ(37u, valLength(&v));
    static const uint8_t bytes[] = {1, 2, 3};
    // Binary data has no terminator to measure by, so its size is passed explicitly.
    valAssign(&v, KIV_VARBINARY, bytes, sizeof bytes);
    EXPECT_EQ(3u, valLength(&v));
    const KIV_VALUE nul = nullOf(KIV_CHAR);
    EXPECT_EQ(0u, valLength(&nul));
}

// Blanks around the number are ignored, but anything else left over makes the text no number,
// apart from the sign case noted in the table. Blank and empty texts do not become 0.
TEST(ValueConvert, StringToNumber) {
    Store s;
    struct Case {
        const char *text;
        bool number;
        double value;
    } cases[] = {
        {"  12.5  ", true, 12.5}, {"-3e2", true, -300.0}, {"1E-2", true, 0.01}, {"+0007", true, 7.0},
        {"12-3", true, 12.0}, // a sign elsewhere ends the number
        {"inf", true, INFINITY},  {"abc", false, 0},      {"12a", false, 0},    {"1 2", false, 0},
        {"   ", false, 0},        {"", false, 0},         {".", false, 0},
    };
    for (const Case &c : cases) {
        KIV_VALUE v = s.text(c.text);
        // The conversion works in place and reports nothing: a changed type is the sign of
        // success, and a text that is no number stays as it was.
        convertStringToNumber(nullptr, &v);
        if (!c.number) {
            EXPECT_EQ(KIV_CHAR, v.type) << c.text;
            continue;
        }
        EXPECT_EQ(KIV_DOUBLE, v.type) << c.text;
        EXPECT_EQ(c.value, v.vt.dv) << c.text;
    }
}

// Conversion to an integer happens only when no information is lost; otherwise the value keeps its
// type, so callers must check the type before reading the integer.
TEST(ValueConvert, ToIntegerAndToDouble) {
    Store s;
    KIV_VALUE v = dbl(2.5);
    convertToInteger(nullptr, &v);
    EXPECT_EQ(KIV_DOUBLE, v.type) << "a fractional value stays";
    v = dbl(2.0);
    convertToInteger(nullptr, &v);
    EXPECT_EQ(KIV_INT64, v.type);
    EXPECT_EQ(2, v.vt.i64v);
    v = dbl(1e300);
    convertToInteger(nullptr, &v);
    EXPECT_EQ(KIV_DOUBLE, v.type) << "out of range stays";
    v = s.dec("-17");
    convertToInteger(nullptr, &v);
    EXPECT_EQ(KIV_INT64, v.type);
    EXPECT_EQ(-17, v.vt.i64v);
    v = s.text(" 42 ");
    convertToInteger(nullptr, &v);
    EXPECT_EQ(KIV_INT64, v.type);
    EXPECT_EQ(42, v.vt.i64v);
    v = date(2024, 1, 31);
    convertToInteger(nullptr, &v);
    // A date becomes its packed day number, which fits 32 bits.
    EXPECT_EQ(KIV_INT32, v.type);
    EXPECT_EQ(static_cast<int32_t>(day(2024, 1, 31)), v.vt.i32v);
    v = timestamp(2024, 1, 31, 1);
    convertToInteger(nullptr, &v);
    EXPECT_EQ(KIV_INT64, v.type);
    // A timestamp needs 64 bits: the day goes in the upper half and the time of day in the lower,
    // where 10000 is one second in ten-thousandths.
    EXPECT_EQ((static_cast<int64_t>(day(2024, 1, 31)) << 32) | 10000, v.vt.i64v);

    v = i16(-9);
    convertToDouble(nullptr, &v);
    EXPECT_EQ(KIV_DOUBLE, v.type);
    EXPECT_EQ(-9.0, v.vt.dv);
    v = s.dec("0.25");
    convertToDouble(nullptr, &v);
    // 0.25 is exact in binary, so the result can be compared without a tolerance.
    EXPECT_EQ(0.25, v.vt.dv);
}

class ValueConvertStmt : public kivtest::SqlTest {};

// Covers the conversions that depend on a connection, whose options are changed here after the
// statement was made and must still take effect.
TEST_F(ValueConvertStmt, ToStringUsesTheConnectionsFormats) {
    Store s;
    KIV_STMT st = newStmt();
    ASSERT_NE(nullptr, st);
    hdbc_->opts.date_format = KIV_DDMMYYYY;
    hdbc_->opts.date_sep = '.';
    static const uint8_t bytes[] = {0x0f, 0xa0};
    // Points at the static bytes above, so the length has to be set along with the pointer.
    KIV_VALUE bin = typed(KIV_BINARY);
    bin.vt.pv = bytes;
    bin.len = sizeof bytes;
    struct Case {
        const char *name;
        KIV_VALUE v;
        const char *text;
    } cases[] = {
        {"tinyint", i8(-5), "-5"},
        {"unsigned tinyint", u8(250), "250"},
        {"bigint", i64(INT64_MIN), "-9223372036854775808"},
        {"unsigned bigint", u64(UINT64_MAX), "18446744073709551615"},
        {"double", dbl(2.5), "2.500000"},
        {"large double", dbl(1e20), "1e+20"},
        {"decimal", s.dec("-1.25"), "-1.25"},
        {"date", date(2024, 1, 31), "31.01.2024"},
        {"binary", bin, "0x0fa0"},
        {"text stays", s.text("abc", KIV_VARCHAR), "abc"},
        {"wide text keeps its UTF-8", s.text("\xc3\xa9", KIV_WVARCHAR), "\xc3\xa9"},
    };
    for (const Case &c : cases) {
        // A copy is converted, because convertToString changes its argument and the table rows are
        // const here.
        KIV_VALUE v = c.v;
        ASSERT_EQ(sOKAY, convertToString(st, &v)) << c.name;
        EXPECT_EQ(KIV_CHAR, v.type) << c.name;
        EXPECT_STREQ(c.text, v.vt.cv) << c.name;
        // The length counts bytes and the terminator, so the accented letter gives 3.
        EXPECT_EQ(strlen(c.text) + 1, v.len) << c.name;
    }
    KIV_VALUE other = typed(KIV_BLOB);
    // A BLOB has no string form here and is refused with an argument error.
    EXPECT_EQ(eSQL_FCNARG, convertToString(st, &other));

    // With a statement, valConvert reads its connection's settings and
    // raises a failure on it.
    KIV_VALUE out;
    kiv_valueInit(&out);
    const KIV_VALUE text = s.text("31.01.2024");
    // The same options guide reading: 31.01.2024 is taken day first, as it was written above.
    ASSERT_EQ(sOKAY, valConvert(&out, &text, KIV_DATE, 0, s.tag(), st));
    EXPECT_EQ(day(2024, 1, 31), out.vt.dtv);
    const KIV_VALUE bad = s.text("2024-01-31x");
    const KIV_RETCODE rc = valConvert(&out, &bad, KIV_DATE, 0, s.tag(), st);
    EXPECT_LT(rc, 0);
    // The code returned and the one recorded on the connection's error handle must be the same.
    EXPECT_EQ(rc, kivErrorStat(hdbc_->hErr));
}

} // namespace expr_convert_test
} // namespace
