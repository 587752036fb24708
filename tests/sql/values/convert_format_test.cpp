// convert_format_test.cpp - CONVERT(value, CHAR, width, 'format'): numbers, dates,
// times and timestamps formatted through SQL (folded from literals and at
// run time from markers), and the formatters called directly where a
// table of widths and long format texts reads better: every text that
// would not fit the working buffer fails with eSQL_BADFORMAT, never
// writing past it (AddressSanitizer watches the writes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivbcd.h"
#include "kivdate.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "scalar_run.h"
#include "sql/values/format.h"

namespace fmt_test {

using namespace kivtest::scalar;

// Adds nothing to ScalarTest; it gives the tests that go through SQL a suite name apart from the
// direct ones below.
class FormatSql : public ScalarTest {};

std::string blanks(size_t n) { return std::string(n, ' '); }

// A DOUBLE written as its literal (real() writes its own exponent).
FnArg dblLit(const char *literal, double v) {
    // The literal and v must denote the same number, since one is the text of the argument and the
    // other the value bound to marker n. The lambda captures v by copy, so it stays valid after
    // this function has returned.
    return raw(literal, [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignDoubleParam(s, nullptr, n, v); });
}

// Literal text in a format stands between quotes, which are doubled here because the format is
// itself inside an SQL string: '''EUR ''#' reaches the formatter as 'EUR '#.
TEST_F(FormatSql, Numbers) {
    struct Case {
        const char *call;
        FnArg arg;
        Want want;
        // Taken in the table row, so that a failure reports the row and not the loop that runs
        // them all.
        int line;
    };
    // Without a justification prefix numbers are set to the right. '><' centres but writes no
    // blanks behind the text: 42 in width 7 leaves 5 spare places, of which 2 go in front. '(#'
    // keeps a place for the closing parenthesis even when the number is positive, so 5 ends in a
    // blank and its digit lines up with that of (5).
    const Case cases[] = {
        {"CONVERT(?, CHAR, 12, '#,#')", num(1234567), is("   1,234,567"), __LINE__},
        {"CONVERT(?, CHAR, 12, '<<#,#')", num(1234567), is("1,234,567"), __LINE__},
        {"CONVERT(?, CHAR, 12, '>>#,#')", num(-1234567), is("  -1,234,567"), __LINE__},
        {"CONVERT(?, CHAR, 7, '><#')", num(42), is("  42"), __LINE__},
        {"CONVERT(?, CHAR, 6, '(#')", num(-5), is("   (5)"), __LINE__},
        {"CONVERT(?, CHAR, 6, '(#')", num(5), is("    5 "), __LINE__},
        {"CONVERT(?, CHAR, 4, '-#')", num(-12), is(" -12"), __LINE__},
        {"CONVERT(?, CHAR, 8, '#.##')", real(3.14159), is("    3.14"), __LINE__},
        {"CONVERT(?, CHAR, 8, '#.##')", num(3), is("    3.00"), __LINE__},
        {"CONVERT(?, CHAR, 8, '#')", real(-2.4), is("      -2"), __LINE__},
        {"CONVERT(?, CHAR, 12, '$#,#.##')", real(1234.5), is("   $1,234.50"), __LINE__},
        {"CONVERT(?, CHAR, 5, '#%')", num(42), is("  42%"), __LINE__},
        {"CONVERT(?, CHAR, 12, '''EUR ''#')", num(7), is("       EUR 7"), __LINE__},
        {"CONVERT(?, CHAR, 10, '#'' kg''')", num(70), is("     70 kg"), __LINE__},
        {"CONVERT(?, CHAR, 10, '#.##e')", num(12345), is("  1.23e+04"), __LINE__},
        {"CONVERT(?, CHAR, 10, '#E')", real(0.5), is("     5e-01"), __LINE__},
        // Too wide: the width in '*'; a double first falls back to the
        // exponential form when the width is at least 6.
        {"CONVERT(?, CHAR, 4, '#')", num(123456), is("****"), __LINE__},
        {"CONVERT(?, CHAR, 7, '#.#')", real(1234567.0), is("1.2e+06"), __LINE__},
        {"CONVERT(?, CHAR, 5, '#')", real(1234567.0), is("1e+06"), __LINE__},
        {"CONVERT(?, CHAR, 6, '#')", real(1234567.0), is("******"), __LINE__},
        {"CONVERT(?, CHAR, 8, '#')", real(123456.0), is("  123456"), __LINE__},
        {"CONVERT(?, CHAR, 8, '#')", dblLit("1e300", 1e300), is("********"), __LINE__},
        {"CONVERT(?, CHAR, 3, '(#')", num(-50), is("***"), __LINE__},
        {"CONVERT(?, CHAR, 6, '#')", null(), is("NULL"), __LINE__},
        // Format errors.
        {"CONVERT(?, CHAR, 6, '999')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '##')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '#x')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '#,')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '<#')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '>x#')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '''ab')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '#''ab')", num(1), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 6, '')", num(1), fails(eSQL_BADFORMAT), __LINE__},
    };
    // The argument is passed apart from the call text, which holds a '?' in its place, so one row
    // can serve both as a literal and as a marker.
    for (const Case &c : cases) checkFn(c.call, {c.arg}, c.want, c.line);
}

TEST_F(FormatSql, Dates) {
    KIV_PACKED_DATE_T d = 0;
    const KIV_DATE_T du{2024, 1, 31};
    // The expected month and day names below are looked up from d, so the test stops here if the
    // date cannot be packed.
    ASSERT_EQ(sOKAY, kiv_datePack(&du, &d));
    struct Case {
        const char *call;
        FnArg arg;
        Want want;
        int line;
    };
    // The names come from the library, so the rows hold whatever language it uses; those rows must
    // keep to 2024-01-31, the date in d. 'yy' gives two digits only from 1950 to 2049, where they
    // are unambiguous: 2049 prints 49 and 1950 prints 50, but 2050 and 1949 print in full. A date
    // too long for the width is cut, not replaced by stars as a number is: 31/01/2024 in width 5
    // becomes 31/01.
    const Case cases[] = {
        {"CONVERT(?, CHAR, 10, 'dd/mm/yyyy')", dateArg(2024, 1, 31), is("31/01/2024"), __LINE__},
        {"CONVERT(?, CHAR, 12, 'mmm d, yyyy')", dateArg(2024, 1, 31),
         is(std::string(kiv_dateMonthAbr(d)) + " 31, 2024"), __LINE__},
        {"CONVERT(?, CHAR, 20, 'mon d')", dateArg(2024, 1, 31), is(std::string(kiv_dateMonthAbr(d)) + " 31"), __LINE__},
        {"CONVERT(?, CHAR, 20, 'mmmm')", dateArg(2024, 1, 31), is(kiv_dateMonthName(d)), __LINE__},
        {"CONVERT(?, CHAR, 20, 'month')", dateArg(2024, 1, 31), is(kiv_dateMonthName(d)), __LINE__},
        {"CONVERT(?, CHAR, 20, 'ddd')", dateArg(2024, 1, 31), is(kiv_dateDayAbr(d)), __LINE__},
        {"CONVERT(?, CHAR, 20, 'day')", dateArg(2024, 1, 31), is(kiv_dateDayAbr(d)), __LINE__},
        {"CONVERT(?, CHAR, 20, 'dddd')", dateArg(2024, 1, 31), is(kiv_dateDayName(d)), __LINE__},
        {"CONVERT(?, CHAR, 10, 'm/d')", dateArg(2024, 3, 5), is("3/5"), __LINE__},
        {"CONVERT(?, CHAR, 10, 'mm-dd')", dateArg(2024, 3, 5), is("03-05"), __LINE__},
        {"CONVERT(?, CHAR, 4, 'yy')", dateArg(2049, 6, 1), is("49"), __LINE__},
        {"CONVERT(?, CHAR, 4, 'yy')", dateArg(2050, 6, 1), is("2050"), __LINE__},
        {"CONVERT(?, CHAR, 4, 'yy')", dateArg(1950, 6, 1), is("50"), __LINE__},
        {"CONVERT(?, CHAR, 4, 'yy')", dateArg(1949, 6, 1), is("1949"), __LINE__},
        {"CONVERT(?, CHAR, 12, '''Day ''dd')", dateArg(2024, 1, 31), is("Day 31"), __LINE__},
        // Justification, and a text cut at the width.
        {"CONVERT(?, CHAR, 5, '>>dd')", dateArg(2024, 1, 31), is("   31"), __LINE__},
        {"CONVERT(?, CHAR, 6, '><dd')", dateArg(2024, 1, 31), is("  31"), __LINE__},
        {"CONVERT(?, CHAR, 6, '<<dd')", dateArg(2024, 1, 31), is("31"), __LINE__},
        {"CONVERT(?, CHAR, 5, 'dd/mm/yyyy')", dateArg(2024, 1, 31), is("31/01"), __LINE__},
        // Format errors, time parts of a date among them.
        {"CONVERT(?, CHAR, 10, 'yyy')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, 'mo')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, 'hh')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, 'dd x')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, '')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, '''dd')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, '<dd')", dateArg(2024, 1, 31), fails(eSQL_BADFORMAT), __LINE__},
    };
    for (const Case &c : cases) checkFn(c.call, {c.arg}, c.want, c.line);
}

TEST_F(FormatSql, TimesAndTimestamps) {
    struct Case {
        const char *call;
        FnArg arg;
        Want want;
        int line;
    };
    // The last argument of timeArg counts ten-thousandths of a second, so 2500 is .25. An AM/PM
    // part anywhere in the format turns the hour to the 12-hour clock, 13 becoming 01, while hour
    // 0 stays 0 and 12 stays 12. The marker follows the letter case and length of the format:
    // 'a/p' gives a, 'AM/PM' gives PM. 'mm' after an hour means minutes, and after a year the
    // month, as the timestamp row with both shows. Half a marker, such as 'a' or 'AM/P', is an
    // error.
    const Case cases[] = {
        {"CONVERT(?, CHAR, 13, 'hh:mm:ss.ffAM/PM')", timeArg(13, 5, 9, 2500), is("01:05:09.25PM"), __LINE__},
        // The blank enters the layout before the fraction is appended.
        {"CONVERT(?, CHAR, 14, 'hh:mm:ss.ff AM/PM')", timeArg(13, 5, 9, 2500), is("01:05:09 .25PM"), __LINE__},
        {"CONVERT(?, CHAR, 6, 'h:mm a/p')", timeArg(0, 30, 0), is("0:30 a"), __LINE__},
        {"CONVERT(?, CHAR, 8, 'h am/pm')", timeArg(12, 0, 0), is("12 pm"), __LINE__},
        {"CONVERT(?, CHAR, 8, 'hh A/P')", timeArg(11, 59, 0), is("11 A"), __LINE__},
        {"CONVERT(?, CHAR, 8, 'hh:mm')", timeArg(9, 7, 0), is("09:07"), __LINE__},
        {"CONVERT(?, CHAR, 8, 'h:m')", timeArg(9, 7, 0), is("9:7"), __LINE__},
        {"CONVERT(?, CHAR, 12, 'h:mm:s')", timeArg(9, 7, 3), is("9:07:3"), __LINE__},
        // Fraction digits are cut, never rounded into the next second.
        {"CONVERT(?, CHAR, 12, 'hh:mm:ss.f')", timeArg(13, 5, 9, 9999), is("13:05:09.9"), __LINE__},
        {"CONVERT(?, CHAR, 16, 'hh:mm:ss.ffffff')", timeArg(13, 5, 9, 2500), is("13:05:09.250000"), __LINE__},
        // A '%' of literal text in a time group prints as itself.
        {"CONVERT(?, CHAR, 10, 'hh''%d''mm')", timeArg(13, 5, 0), is("13%d05"), __LINE__},
        {"CONVERT(?, CHAR, 20, 'yyyy-mm-dd hh:mm')", stampArg(2024, 1, 31, 13, 5, 9), is("2024-01-31 13:05"), __LINE__},
        {"CONVERT(?, CHAR, 20, 'hh:mm dd')", stampArg(2024, 1, 31, 13, 5, 9), is("13:05 31"), __LINE__},
        {"CONVERT(?, CHAR, 10, 'dd')", timeArg(13, 5, 9), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, 'hh:mm a')", timeArg(13, 5, 9), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, 'hh:mm AM/P')", timeArg(13, 5, 9), fails(eSQL_BADFORMAT), __LINE__},
        {"CONVERT(?, CHAR, 10, 'hh''x')", timeArg(13, 5, 9), fails(eSQL_BADFORMAT), __LINE__},
    };
    for (const Case &c : cases) checkFn(c.call, {c.arg}, c.want, c.line);
}

TEST_F(FormatSql, WideDisplayWidths) {
    // The widths lie on both sides of 255 and 256, and the padding must be complete at each: for
    // 300 the number has 299 blanks before its 5, and the year has 296 before 2024.
    for (int w : {254, 255, 256, 300}) {
        SCOPED_TRACE(w);
        const std::string width = std::to_string(w);
        const auto n = static_cast<size_t>(w);
        checkFn("CONVERT(?, CHAR, " + width + ", '#')", {num(5)}, is(blanks(n - 1) + "5"), __LINE__);
        checkFn("CONVERT(?, CHAR, " + width + ", '>>yyyy')", {dateArg(2024, 1, 31)}, is(blanks(n - 4) + "2024"),
                __LINE__);
    }
    // Width 0: the text at its own length.
    checkFn("CONVERT(?, CHAR, 0, '#,#')", {num(1234567)}, is("1,234,567"), __LINE__);
    // With width 0 there is no room to justify in, so '>>' is accepted but adds no blanks.
    checkFn("CONVERT(?, CHAR, 0, '>>dd/mm/yyyy')", {dateArg(2024, 1, 31)}, is("31/01/2024"), __LINE__);
    // The formatted number holds 255 bytes with its sign place.
    checkFn("CONVERT(?, CHAR, 300, '#')", {dblLit("2e253", 2e253)}, fails(eSQL_BADFORMAT), __LINE__);
    // 1e252 has 253 digits, which still fit with the sign place, unlike the 254 digits of 2e253
    // above. In width 300 that leaves 47 blanks before the leading 1.
    const Want big = runOne("CONVERT(1e252, CHAR, 300, '#')", {}, false);
    ASSERT_EQ(sOKAY, big.rc) << lastInfo();
    EXPECT_EQ(300u, big.text.size());
    // Only the padding and the first digit are compared; the size check above covers the rest of
    // the text.
    EXPECT_EQ(blanks(47) + "1", big.text.substr(0, 48));
}

// ---- the formatters called directly ----------------------------------------------

class FormatDirect : public ::testing::Test {
  protected:
    // Each test has its own memory tag, passed to the formatters for the texts they return. The
    // assertion matters because every later call in the test uses tag_.
    void SetUp() override {
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag_);
    }
    // Texts returned by the formatters must not be used after this point, so the helpers below
    // hand out copies.
    void TearDown() override { PSP_FREE_TAG(tag_); }

    // The text is empty whenever rc is not sOKAY, which is why the failing rows of the tables
    // expect a length of 0.
    struct Out {
        KIV_RETCODE rc;
        std::string text;
    };
    // Calls numericFormat without SQL in between, so the width and the format reach it unchanged.
    // The text pointer is read only on sOKAY and when it was set; an empty text alone therefore
    // does not prove a failure, and rc has to be checked as well.
    Out number(const KIV_VALUE &v, size_t width, const std::string &fmt) {
        char *text = nullptr;
        const KIV_RETCODE rc = numericFormat(&v, width, fmt.c_str(), tag_, &text);
        return {rc, rc == sOKAY && text != nullptr ? std::string(text) : std::string()};
    }
    // Date and time are both passed for every type, always the fixture's own values; the type
    // decides which parts the format may use.
    Out datetime(KIV_TYPE type, size_t width, const std::string &fmt) {
        char *text = nullptr;
        const KIV_RETCODE rc = _dateTimeFormat(type, date_, time_, width, fmt.c_str(), &text, tag_);
        return {rc, rc == sOKAY && text != nullptr ? std::string(text) : std::string()};
    }

    PSP_MEMTAG tag_ = nullptr;
    KIV_PACKED_DATE_T date_ = 738916;                                    // some day; only lengths are checked
    // Ten-thousandths of a second since midnight: 13:05:09 is 47109 seconds, which makes
    // 471090000, and 2500 more for the quarter second.
    KIV_PACKED_TIME_T time_ = (13 * 3600 + 5 * 60 + 9) * 10000u + 2500u; // 13:05:09.25
};

// Builds a DOUBLE for a direct call, so that magnitudes such as 1e300 reach the formatter without
// passing through SQL text.
KIV_VALUE dbl(double d) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetDouble(&v, d);
    return v;
}
KIV_VALUE i64(int64_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt64(&v, n);
    return v;
}

TEST_F(FormatDirect, Decimals) {
    // A decimal keeps its own digits, rounded to the decimals asked for.
    struct Case {
        const char *value;
        size_t width;
        const char *fmt;
        const char *want;
    };
    // Unlike a double, a decimal under a plain '#' keeps its fraction: 1.25 with '(#' prints as
    // 1.25 and the blank for the parenthesis, 5 characters set right in 8. The 30-digit value
    // takes 9 separators, 39 characters in all, and so gets one blank in width 40. In '$-#.##' the
    // sign stands where the format puts it, behind the currency sign.
    const Case cases[] = {
        {"12.5", 8, "#.##", "   12.50"},
        {"-1234.5", 12, "(#,#.#", "   (1,234.5)"},
        {"1.25", 8, "(#", "   1.25 "},
        {"123456789012345678901234567890", 40, "#,#", " 123,456,789,012,345,678,901,234,567,890"},
        {"-0.5", 0, "$-#.##", "$-0.50"},
        {"99999", 4, "#", "****"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The value below only points to this decimal, so it must live until the formatter has
        // returned; both are made anew for each row.
        KIV_BCD_T bcd{};
        ASSERT_EQ(sOKAY, kiv_bcdFromString(c.value, &bcd));
        KIV_VALUE v;
        kiv_valueInit(&v);
        // The value is filled by hand, so status, type and pointer must all be set before it is
        // formatted.
        v.status = vsOKAY;
        v.type = KIV_BCD;
        v.vt.bcd = &bcd;
        const Out o = number(v, c.width, c.fmt);
        EXPECT_EQ(sOKAY, o.rc);
        EXPECT_EQ(c.want, o.text);
    }
}

// Width 0 means no limit and no padding: the result is as long as the formatted text, so neither
// stars nor cutting can occur.
TEST_F(FormatDirect, WidthZeroKeepsTheTextAsItIs) {
    EXPECT_EQ("1,234,567", number(i64(1234567), 0, "#,#").text);
    EXPECT_EQ("(5)", number(i64(-5), 0, "(#").text);
    EXPECT_EQ("3.14", number(dbl(3.14159), 0, "#.##").text);
    EXPECT_EQ("01:05:09.25PM", datetime(KIV_TIME, 0, "hh:mm:ss.ffAM/PM").text);
    EXPECT_EQ("13", datetime(KIV_TIME, 0, ">>hh").text);
}

// Two limits act here and must not be confused. A number too wide for the requested width yields
// stars and sOKAY, while a text too long for the working buffer fails with eSQL_BADFORMAT,
// whatever the width.
TEST_F(FormatDirect, NumbersBoundedByTheWorkingBuffer) {
    struct Case {
        KIV_VALUE v;
        size_t width;
        std::string fmt;
        KIV_RETCODE rc;
        // For a success this equals the width unless the width is 0; for a failure it is 0,
        // because number() then returns an empty text.
        size_t len; // of the result
    };
    // The pair sits on either side of the limit: with the sign place, the 1 and the point, 251
    // decimals make 254 bytes and 252 make 255, which leaves no place for the terminator.
    const std::string d251 = "#." + std::string(251, '#');
    const std::string d252 = "#." + std::string(252, '#');
    // Literal text has a tighter bound of its own: 20 characters before the number are accepted
    // and 21 are not, and 21 after it fail too. The rows use width 30 and the value 7, so the
    // 255-byte limit plays no part.
    const std::string pre20 = "'" + std::string(20, 'p') + "'#";
    const std::string pre21 = "'" + std::string(21, 'p') + "'#";
    const std::string suf21 = "#'" + std::string(21, 's') + "'";
    // Separators count towards the limit, one for every three digits after the first group: 1e200
    // needs 201 + 66 = 267 bytes and fails, 1e180 needs 181 + 60 = 241 and fits. INT64_MIN is
    // included because its magnitude, 9223372036854775808, has no int64_t, so it cannot simply be
    // negated to drop the sign.
    const Case cases[] = {
        {dbl(1.5), 300, d251, sOKAY, 300}, // " 1." and 251 digits fill 254 bytes
        {dbl(1.5), 300, d252, eSQL_BADFORMAT, 0},
        {dbl(1.5), 0, d252, eSQL_BADFORMAT, 0},
        {dbl(1.5), 300, "#." + std::string(1000, '#'), eSQL_BADFORMAT, 0},
        {dbl(1e300), 300, "#", eSQL_BADFORMAT, 0}, // the exponential fallback with 294 digits
        {dbl(1e300), 256, "#", eSQL_BADFORMAT, 0},
        {dbl(1e300), 255, "#", eSQL_BADFORMAT, 0},
        {dbl(1e300), 254, "#", eSQL_BADFORMAT, 0},
        {dbl(1e300), 0, "#", eSQL_BADFORMAT, 0},
        {dbl(1e250), 255, "#", sOKAY, 255},        // 251 digits: 20 from the value, then zeros
        {dbl(2e253), 300, "#", eSQL_BADFORMAT, 0}, // 254 digits and the sign place
        {dbl(1.5), 300, "#.##e", sOKAY, 300},
        {dbl(1.5), 300, "#." + std::string(247, '#') + "e", sOKAY, 300}, // 1 + '.' + 247 + "e+00"
        {dbl(1.5), 300, "#." + std::string(248, '#') + "e", eSQL_BADFORMAT, 0},
        {dbl(1e200), 300, "#,#", eSQL_BADFORMAT, 0}, // 201 digits and 66 separators
        {dbl(1e180), 300, "#,#", sOKAY, 300},        // 181 digits and 60 separators
        {dbl(1e250), 300, "#e", sOKAY, 300},
        {i64(7), 30, pre20, sOKAY, 30},
        {i64(7), 30, pre21, eSQL_BADFORMAT, 0},
        {i64(7), 30, suf21, eSQL_BADFORMAT, 0},
        {i64(INT64_MIN), 300, "(#,#", sOKAY, 300},
        {i64(INT64_MIN), 10, "(#,#", sOKAY, 10}, // stars
    };
    for (const Case &c : cases) {
        // Only the start of the format is traced, since some rows have a thousand characters.
        SCOPED_TRACE(c.fmt.substr(0, 20) + " width " + std::to_string(c.width));
        const Out o = number(c.v, c.width, c.fmt);
        EXPECT_EQ(c.rc, o.rc);
        EXPECT_EQ(c.len, o.text.size());
    }
    // The table compares lengths only; here the texts of the two INT64_MIN rows are checked. The
    // full form has 19 digits, 6 separators and 2 parentheses, 27 characters, and so 273 blanks in
    // width 300.
    EXPECT_EQ(std::string(10, '*'), number(i64(INT64_MIN), 10, "(#,#").text);
    EXPECT_EQ(blanks(273) + "(9,223,372,036,854,775,808)", number(i64(INT64_MIN), 300, "(#,#").text);
    // Digits past the printf engine's are zeros.
    EXPECT_EQ("1.5" + std::string(29, '0'), number(dbl(1.5), 0, "#." + std::string(30, '#')).text);
    // In the exponential form the zeros must go in before the exponent, not at the end of the
    // text: 30 decimals are the 5, 29 zeros, and then e+00.
    EXPECT_EQ("1.5" + std::string(29, '0') + "e+00", number(dbl(1.5), 0, "#." + std::string(30, '#') + "e").text);
    // All 21 integer digits are written out, followed by the single decimal asked for.
    EXPECT_EQ("100000000000000000000.0", number(dbl(1e20), 0, "#.#").text);
}

// The same limit of 254 characters plus terminator holds for dates and times. It applies to the
// formatted text, so a width of 300 does not raise it.
TEST_F(FormatDirect, DatesAndTimesBoundedByTheWorkingBuffer) {
    struct Case {
        KIV_TYPE type;
        size_t width;
        std::string fmt;
        KIV_RETCODE rc;
        size_t len;
    };
    // The quotes are not part of the result, so these give 254 and 255 characters: the longest
    // text that fits and the first that does not.
    const std::string q254 = "'" + std::string(254, 'x') + "'";
    const std::string q255 = "'" + std::string(255, 'x') + "'";
    // For times the layout has to fit as well as the result. "hh" takes 4 bytes there as "%02d",
    // so 250 more characters fill 254 although the result has only 252. Each literal '%' takes 2:
    // 125 of them make 4 + 250 = 254 and print as 127 characters, while 126 make 256 and fail.
    // Fraction digits are bounded by the result: "hh:mm:ss." is 9 characters, which leaves room
    // for 245.
    const Case cases[] = {
        {KIV_DATE, 0, q254, sOKAY, 254},
        {KIV_DATE, 300, q254, sOKAY, 254}, // no justification: as it is
        {KIV_DATE, 300, ">>" + q254, sOKAY, 300},
        {KIV_DATE, 10, q254, sOKAY, 10}, // cut at the width
        {KIV_DATE, 0, q255, eSQL_BADFORMAT, 0},
        {KIV_DATE, 300, q255, eSQL_BADFORMAT, 0},
        {KIV_DATE, 300, "yyyy" + q254, eSQL_BADFORMAT, 0},
        {KIV_DATE, 300, "'" + std::string(5000, 'x') + "'", eSQL_BADFORMAT, 0},
        {KIV_DATE, 300, std::string(300, '-'), eSQL_BADFORMAT, 0},
        {KIV_DATE, 300, std::string(254, '-'), sOKAY, 254},
        // The time layout: "%02d" and the literal text; '%' doubled there.
        {KIV_TIME, 0, "hh'" + std::string(250, 'x') + "'", sOKAY, 252},
        {KIV_TIME, 0, "hh'" + std::string(251, 'x') + "'", eSQL_BADFORMAT, 0},
        {KIV_TIME, 0, "hh'" + std::string(125, '%') + "'", sOKAY, 127},
        {KIV_TIME, 0, "hh'" + std::string(126, '%') + "'", eSQL_BADFORMAT, 0},
        {KIV_TIME, 0, "hh" + std::string(250, ':'), sOKAY, 252},
        {KIV_TIME, 0, "hh" + std::string(251, ':'), eSQL_BADFORMAT, 0},
        // Fraction digits past the buffer.
        {KIV_TIME, 300, "hh:mm:ss." + std::string(245, 'f'), sOKAY, 254},
        {KIV_TIME, 300, "hh:mm:ss." + std::string(246, 'f'), eSQL_BADFORMAT, 0},
        {KIV_TIME, 300, "hh:mm:ss." + std::string(1000, 'f'), eSQL_BADFORMAT, 0},
        {KIV_TIMESTAMP, 256, ">>yyyy-mm-dd hh:mm:ss.ffff", sOKAY, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt.substr(0, 24) + " width " + std::to_string(c.width));
        const Out o = datetime(c.type, c.width, c.fmt);
        EXPECT_EQ(c.rc, o.rc);
        EXPECT_EQ(c.len, o.text.size());
    }
    // A type that is neither date nor time is refused as a type mismatch, even though the format
    // itself is valid.
    EXPECT_EQ(eTYPEMISMATCH, datetime(KIV_INT32, 10, "dd").rc);
}

// These helpers write into the caller's buffer, which must hold the width and a terminator.
// Centring puts half of the spare room in front, rounded down, and nothing behind: (7 - 2) / 2 = 2
// blanks. Text longer than the width is cut, and width 0 leaves just the terminator.
TEST_F(FormatDirect, Placing) {
    char out[16];
    txtCenter(out, "ab", 7);
    EXPECT_STREQ("  ab", out);
    txtCenter(out, "abcdef", 4);
    EXPECT_STREQ("abcd", out);
    txtRightJustify(out, "ab", 5);
    EXPECT_STREQ("   ab", out);
    txtRightJustify(out, "abcdef", 4);
    EXPECT_STREQ("abcd", out);
    txtRightJustify(out, "", 0);
    EXPECT_STREQ("", out);
}

} // namespace fmt_test
