// date_test.cpp - tests of the DATE type: the calendar over every day number
// (against C++20 <chrono> civil dates), packing edge cases, the calendar
// accessors, date text in the three formats, and the date format names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "base/types/datetime.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {
namespace date_test {

using namespace std::chrono;

// Day number of 1970-01-01, the epoch of std::chrono::sys_days.
constexpr int64_t kUnixEpochDay = 719163;

// Converts a day number through the offset from 1970. The subtraction is signed 64-bit, so days
// before 1970 give negative offsets: day 1 becomes -719162, which is 0001-01-01.
year_month_day civilOf(KIV_PACKED_DATE_T n) {
    return year_month_day{sys_days{days{static_cast<int64_t>(n) - kUnixEpochDay}}};
}

// Shorthand for expected values in the tests below. It uses EXPECT because gtest's ASSERT macros
// return without a value and so do not compile in a function that returns one; a failed pack is
// reported and the test goes on.
KIV_PACKED_DATE_T pack(int32_t y, uint16_t m, uint16_t d) {
    KIV_DATE_T du{y, m, d};
    KIV_PACKED_DATE_T n = 0;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &n)) << y << "-" << m << "-" << d;
    return n;
}

// Formats into a buffer with room to spare, since the longest date text is ten characters plus the
// terminator. The string is read up to that terminator, so the reported size plays no part in the
// result.
std::string dateText(KIV_PACKED_DATE_T date, KIV_DATE_FORMAT fmt, char sep) {
    char buf[32];
    size_t size = 0;
    EXPECT_EQ(sOKAY, kiv_dateToString(date, fmt, sep, buf, sizeof buf, &size));
    return std::string(buf);
}

// ---- the calendar ----

// Every day number unpacks to the civil date <chrono> gives it, packs back to
// itself, and its day of week and day of year agree with <chrono> too.
TEST(DateCalendar, EveryDayNumberMatchesChrono) {
    // Anchors the offset constant first: if it were wrong, every comparison in the loop would be
    // off by the same number of days.
    EXPECT_EQ(year_month_day{1970y / January / 1}, civilOf(kUnixEpochDay));
    // Day numbers start at 1, as 0 is not a date, and the last one, 9999-12-31, is included.
    for (KIV_PACKED_DATE_T n = 1; n <= KIV_MAX_PACKED_DATE; ++n) {
        const year_month_day civil = civilOf(n);
        KIV_DATE_T du{};
        // ASSERT ends the test at the first wrong day, so one calendar error does not produce a
        // message for each of the millions of days.
        ASSERT_EQ(sOKAY, kiv_dateUnpack(n, &du)) << n;
        ASSERT_EQ(static_cast<int>(civil.year()), du.year) << n;
        ASSERT_EQ(static_cast<unsigned>(civil.month()), du.month) << n;
        ASSERT_EQ(static_cast<unsigned>(civil.day()), du.day) << n;
        KIV_PACKED_DATE_T back = 0;
        ASSERT_EQ(sOKAY, kiv_datePack(&du, &back));
        ASSERT_EQ(n, back);
        // c_encoding() counts from Sunday as 0, while kiv_dateDayOfWeek counts from Sunday as 1.
        // Day 1 is a Monday, so 1 + 1 gives 2.
        ASSERT_EQ(weekday{sys_days{civil}}.c_encoding() + 1, kiv_dateDayOfWeek(n)) << n;
        // Day of year is the distance from 1 January plus one, so 1 January itself is 1 and 31
        // December of a leap year is 366.
        const auto jan1 = sys_days{civil.year() / January / 1};
        ASSERT_EQ((sys_days{civil} - jan1).count() + 1, kiv_dateDayOfYear(n)) << n;
    }
}

// Covers the century rule: 1900 and 2100 are divisible by 100 but not by 400 and are common years,
// while 2000 and 2400 are leap years.
TEST(DateCalendar, LeapYears) {
    struct Case {
        int32_t year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2004, true}, {2100, false}, {2400, true}, {1, false}, {4, true}};
    for (const auto &c : cases) {
        // In a leap year February 29 is a day of its own, else it is March 1.
        const KIV_PACKED_DATE_T feb29 = pack(c.year, 2, 29);
        // Packing accepts February 29 in any year, which is what makes this comparison possible.
        // In 1900 both dates pack to 693655; in 2000 they are one day apart.
        const KIV_PACKED_DATE_T mar1 = pack(c.year, 3, 1);
        EXPECT_EQ(c.leap, feb29 != mar1) << c.year;
        // A second, independent check: the distance between two successive New Year's days is the
        // length of the year.
        EXPECT_EQ(c.leap ? 366 : 365, pack(c.year + 1, 1, 1) - pack(c.year, 1, 1)) << c.year;
    }
}

// ---- packing ----

TEST(DatePack, EdgeCases) {
    // The input and the unpacked date are kept apart because packing normalizes. 2021-02-30 is two
    // days past February 28, so it packs to 737851 and unpacks as March 2. A caller that needs the
    // date as typed can't get it back from the packed number.
    struct Case {
        KIV_DATE_T in;
        KIV_PACKED_DATE_T packed;
        KIV_DATE_T out; // what the packed day unpacks to
    } cases[] = {
        {{1, 1, 1}, 1, {1, 1, 1}},
        {{9999, 12, 31}, 3652059, {9999, 12, 31}},
        {{2000, 2, 29}, 730179, {2000, 2, 29}},
        {{1900, 2, 29}, 693655, {1900, 3, 1}}, // a day past the month's end carries
        {{2021, 2, 30}, 737851, {2021, 3, 2}},
        {{2021, 4, 31}, 737911, {2021, 5, 1}},
        {{2021, 12, 31}, 738155, {2021, 12, 31}},
        {{1970, 1, 1}, 719163, {1970, 1, 1}},
    };
    for (const auto &c : cases) {
        KIV_PACKED_DATE_T n = 0;
        ASSERT_EQ(sOKAY, kiv_datePack(&c.in, &n)) << c.in.year << "-" << c.in.month << "-" << c.in.day;
        EXPECT_EQ(c.packed, n) << c.in.year << "-" << c.in.month << "-" << c.in.day;
        KIV_DATE_T du{};
        ASSERT_EQ(sOKAY, kiv_dateUnpack(n, &du));
        EXPECT_EQ(c.out.year, du.year);
        EXPECT_EQ(c.out.month, du.month);
        EXPECT_EQ(c.out.day, du.day);
    }
}

// Month and day are checked against fixed ranges, 1 to 12 and 1 to 31, not against the length of
// the month. That is why 2021-02-30 packs in the test above while 2020-01-32 is refused here.
TEST(DatePack, RefusesFieldsOutOfRange) {
    const KIV_DATE_T bad[] = {
        {0, 1, 1},           {-5, 1, 1},    {2020, 0, 1},  {2020, 13, 1},
        {2020, 1, 0},        {2020, 1, 32}, {10000, 1, 1}, // would pack to a day number that unpacks as something else
        {9999, 12, 32},                                    // carries past the last day of the calendar
        {INT32_MAX, 12, 31},
    };
    for (const auto &du : bad) {
        // 77 is a marker: a refused date must leave the caller's variable as it was.
        KIV_PACKED_DATE_T n = 77;
        EXPECT_EQ(eBASE_INVDATE, kiv_datePack(&du, &n)) << du.year << "-" << du.month << "-" << du.day;
        EXPECT_EQ(77u, n);
    }
    // A valid date, so that the null pointer is the only reason for the refusals below. n needs no
    // value, because it is never read.
    KIV_DATE_T du{2020, 1, 1};
    KIV_PACKED_DATE_T n;
    EXPECT_EQ(eINVNULLARG, kiv_datePack(nullptr, &n));
    EXPECT_EQ(eINVNULLARG, kiv_datePack(&du, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_dateUnpack(1, nullptr));
}

TEST(DatePack, UnpackRefusesDayNumbersOutsideTheCalendar) {
    // Just below the calendar, just above it, and the largest 32-bit value. The elements of the
    // braced list must share one type, hence 0u and not 0.
    for (KIV_PACKED_DATE_T n : {0u, KIV_MAX_PACKED_DATE + 1, UINT32_MAX}) {
        KIV_DATE_T du{7, 7, 7};
        EXPECT_EQ(eBASE_INVDATE, kiv_dateUnpack(n, &du)) << n;
        EXPECT_EQ(7, du.year);
    }
}

// ---- accessors ----

TEST(DateAccessors, DayOne) {
    // Days of the week run from Sunday as 1 to Saturday as 7, so Monday is 2.
    EXPECT_EQ(2, kiv_dateDayOfWeek(1));
    EXPECT_STREQ("Monday", kiv_dateDayName(1));
    EXPECT_STREQ("Mon", kiv_dateDayAbr(1));
    EXPECT_EQ(1, kiv_dateYear(1));
    EXPECT_EQ(1, kiv_dateMonth(1));
    EXPECT_EQ(1, kiv_dateDayOfMonth(1));
    EXPECT_EQ(1, kiv_dateDayOfYear(1));
    EXPECT_EQ(1, kiv_dateWeek(1));
    EXPECT_EQ(1, kiv_dateQuarter(1));
}

// Weeks are counted in blocks of seven days from 1 January, whatever weekday that is, so (day of
// year - 1) / 7 + 1 gives the expected column. Day 7 is still week 1, day 8 starts week 2, and day
// 366 gives 365 / 7 + 1 = 53. This is not ISO week numbering, and the week does not change on a
// Sunday or Monday.
TEST(DateAccessors, Table) {
    struct Case {
        int32_t y;
        uint16_t m, d;
        uint16_t dow, doy, week, quarter;
        const char *day, *dayAbr, *month, *monthAbr;
    } cases[] = {
        {2020, 1, 5, 1, 5, 1, 1, "Sunday", "Sun", "January", "Jan"},
        {2020, 1, 7, 3, 7, 1, 1, "Tuesday", "Tue", "January", "Jan"},
        {2020, 1, 8, 4, 8, 2, 1, "Wednesday", "Wed", "January", "Jan"},
        {2020, 3, 31, 3, 91, 13, 1, "Tuesday", "Tue", "March", "Mar"},
        {2020, 4, 1, 4, 92, 14, 2, "Wednesday", "Wed", "April", "Apr"},
        {2020, 9, 30, 4, 274, 40, 3, "Wednesday", "Wed", "September", "Sep"},
        {2020, 12, 31, 5, 366, 53, 4, "Thursday", "Thu", "December", "Dec"},
        {2021, 12, 31, 6, 365, 53, 4, "Friday", "Fri", "December", "Dec"},
        {2024, 2, 29, 5, 60, 9, 1, "Thursday", "Thu", "February", "Feb"},
        {2023, 6, 3, 7, 154, 22, 2, "Saturday", "Sat", "June", "Jun"},
    };
    for (const auto &c : cases) {
        const KIV_PACKED_DATE_T n = pack(c.y, c.m, c.d);
        // Adds the date to every failure message in this pass, since the checks below don't print
        // it themselves.
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(c.y, kiv_dateYear(n));
        EXPECT_EQ(c.m, kiv_dateMonth(n));
        EXPECT_EQ(c.d, kiv_dateDayOfMonth(n));
        EXPECT_EQ(c.dow, kiv_dateDayOfWeek(n));
        EXPECT_EQ(c.doy, kiv_dateDayOfYear(n));
        EXPECT_EQ(c.week, kiv_dateWeek(n));
        EXPECT_EQ(c.quarter, kiv_dateQuarter(n));
        EXPECT_STREQ(c.day, kiv_dateDayName(n));
        EXPECT_STREQ(c.dayAbr, kiv_dateDayAbr(n));
        EXPECT_STREQ(c.month, kiv_dateMonthName(n));
        EXPECT_STREQ(c.monthAbr, kiv_dateMonthAbr(n));
    }
}

// ---- text ----

TEST(DateText, Formats) {
    // Day and month differ, so a format that swapped them would show up in the text.
    const KIV_PACKED_DATE_T d = pack(2020, 1, 5);
    EXPECT_EQ("01/05/2020", dateText(d, KIV_MMDDYYYY, '/'));
    EXPECT_EQ("05.01.2020", dateText(d, KIV_DDMMYYYY, '.'));
    EXPECT_EQ("2020-01-05", dateText(d, KIV_YYYYMMDD, '-'));
    // Years below 1000 are padded with zeros to four digits, so all dates have the same text
    // length.
    EXPECT_EQ("0001-01-01", dateText(1, KIV_YYYYMMDD, '-'));
    EXPECT_EQ("12.31.9999", dateText(KIV_MAX_PACKED_DATE, KIV_MMDDYYYY, '.'));
}

TEST(DateText, FormatErrorsWriteNothing) {
    struct Case {
        KIV_PACKED_DATE_T date;
        // Held as int so the table can also carry 0 and 4, which lie just outside the valid
        // formats 1 to 3.
        int fmt;
        char sep;
        KIV_RETCODE rc;
    } cases[] = {
        {100, KIV_YYYYMMDD, ' ', eINVDATESEP},
        {100, KIV_YYYYMMDD, ':', eINVDATESEP},
        {100, 0, '-', eINVDATEFMT},
        {100, 4, '-', eINVDATEFMT},
        {0, KIV_YYYYMMDD, '-', eBASE_INVDATE},
        {KIV_MAX_PACKED_DATE + 1, KIV_DDMMYYYY, '-', eBASE_INVDATE},
    };
    for (const auto &c : cases) {
        char buf[16];
        // The 16 bytes exceed the 11 a date needs, so lack of room can't cause the error. The fill
        // has no terminator, which is why the comparison below passes an explicit length.
        std::memset(buf, 'X', sizeof buf);
        size_t size = 99;
        EXPECT_EQ(c.rc, kiv_dateToString(c.date, static_cast<KIV_DATE_FORMAT>(c.fmt), c.sep, buf, sizeof buf, &size));
        EXPECT_EQ(std::string(16, 'X'), std::string(buf, 16));
        EXPECT_EQ(99u, size);
    }
}

TEST(DateText, BufferSizes) {
    const KIV_PACKED_DATE_T d = pack(2020, 1, 5);
    char buf[16];
    size_t size = 0;
    // Too short: what fits, terminated, and the bytes stored.
    EXPECT_EQ(sTRUNCATE, kiv_dateToString(d, KIV_YYYYMMDD, '-', buf, 5, &size));
    // Five bytes hold four characters and the terminator, and the size reported counts both.
    EXPECT_STREQ("2020", buf);
    EXPECT_EQ(5u, size);
    // One byte short of the 11 needed: the last digit is lost and the text still ends in a
    // terminator.
    EXPECT_EQ(sTRUNCATE, kiv_dateToString(d, KIV_YYYYMMDD, '-', buf, 10, &size));
    EXPECT_STREQ("2020-01-0", buf);
    // Exactly enough.
    EXPECT_EQ(sOKAY, kiv_dateToString(d, KIV_YYYYMMDD, '-', buf, 11, &size));
    EXPECT_STREQ("2020-01-05", buf);
    EXPECT_EQ(11u, size);
    // No buffer: the size needed.
    size = 0;
    EXPECT_EQ(sOKAY, kiv_dateToString(d, KIV_YYYYMMDD, '-', nullptr, 0, &size));
    EXPECT_EQ(11u, size);
    size = 0;
    // A capacity of zero asks for the size even when a buffer is passed, and returns sOKAY, not
    // sTRUNCATE.
    EXPECT_EQ(sOKAY, kiv_dateToString(d, KIV_YYYYMMDD, '-', buf, 0, &size));
    EXPECT_EQ(11u, size);
}

// An output callback that takes `room` bytes and then fails.
struct FailingSink {
    std::string got;
    size_t room;
    // Static, so it can be passed as a plain function pointer; the object arrives through ctx.
    static KIV_RETCODE put(KIV_OUTPUT_CTX ctx, uint32_t unit) {
        auto *s = static_cast<FailingSink *>(ctx);
        // Tested before storing, so got never grows beyond room, and once full the sink refuses
        // every further character.
        if (s->got.size() == s->room) return eNOMEMORY;
        s->got.push_back(static_cast<char>(unit));
        return sOKAY;
    }
};

TEST(DateText, CallbackFailureStopsFormatting) {
    FailingSink sink{"", 4};
    // The four places take the year, so the first separator is refused. The callback's own code
    // must come back unchanged from dt_dateFormat.
    EXPECT_EQ(eNOMEMORY, dt_dateFormat(FailingSink::put, &sink, pack(2020, 1, 5), KIV_YYYYMMDD, '-'));
    EXPECT_EQ("2020", sink.got);
}

// The separator may be any of the three and isn't tied to the format, and leading zeros are
// optional. The format only decides the order of the numbers.
TEST(DateText, ParseNumeric) {
    struct Case {
        const char *text;
        int fmt;
        int32_t y;
        uint16_t m, d;
    } cases[] = {
        {"2020-01-05", KIV_YYYYMMDD, 2020, 1, 5},
        {"2020/1/5", KIV_YYYYMMDD, 2020, 1, 5},
        {"2020.01.05", KIV_YYYYMMDD, 2020, 1, 5},
        {"01/05/2020", KIV_MMDDYYYY, 2020, 1, 5},
        {"05.01.2020", KIV_DDMMYYYY, 2020, 1, 5},
        {"   2020-01-05", KIV_YYYYMMDD, 2020, 1, 5},       // leading blanks
        {"2020-01-05 trailing", KIV_YYYYMMDD, 2020, 1, 5}, // text after is ignored
        {"0001-01-01", KIV_YYYYMMDD, 1, 1, 1},
        {"9999-12-31", KIV_YYYYMMDD, 9999, 12, 31},
        {"2021-02-30", KIV_YYYYMMDD, 2021, 3, 2}, // carries like packing does
        {"2000-02-29", KIV_YYYYMMDD, 2000, 2, 29},
    };
    for (const auto &c : cases) {
        KIV_PACKED_DATE_T n = 0;
        ASSERT_EQ(sOKAY, kiv_dateFromString(c.text, static_cast<KIV_DATE_FORMAT>(c.fmt), &n)) << c.text;
        EXPECT_EQ(pack(c.y, c.m, c.d), n) << c.text;
    }
}

TEST(DateText, ParseNamed) {
    const KIV_PACKED_DATE_T march5 = pack(2020, 3, 5);
    // The month name settles which part is which, so each text must give the same date under every
    // format. The loop relies on the format constants being consecutive.
    for (int fmt = KIV_MMDDYYYY; fmt <= KIV_DDMMYYYY; ++fmt) {
        // Covers full and three-letter names, any letter case, a comma or a blank before the year,
        // blanks around the comma, a zero before the day, and text after the year.
        for (const char *text : {"March5, 2020", "march5 2020", "MAR5,2020", "  Mar5 ,  2020", "March05,2020x"}) {
            KIV_PACKED_DATE_T n = 0;
            ASSERT_EQ(sOKAY, kiv_dateFromString(text, static_cast<KIV_DATE_FORMAT>(fmt), &n)) << text << " " << fmt;
            EXPECT_EQ(march5, n) << text;
        }
    }
    KIV_PACKED_DATE_T n = 0;
    ASSERT_EQ(sOKAY, kiv_dateFromString("Sep30, 1999", KIV_YYYYMMDD, &n));
    EXPECT_EQ(pack(1999, 9, 30), n);
    ASSERT_EQ(sOKAY, kiv_dateFromString("december31 9999", KIV_YYYYMMDD, &n));
    EXPECT_EQ(KIV_MAX_PACKED_DATE, n);
}

// Malformed text and out-of-range dates share one code, eBASE_INVDATE. An unknown format is
// reported as eINVDATEFMT, shown with text that would otherwise parse.
TEST(DateText, ParseFailures) {
    struct Case {
        const char *text;
        int fmt;
        KIV_RETCODE rc;
    } cases[] = {
        {"", KIV_YYYYMMDD, eBASE_INVDATE},
        {"   ", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020-01", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020-01/05", KIV_YYYYMMDD, eBASE_INVDATE},  // separators differ
        {"2020 -01-05", KIV_YYYYMMDD, eBASE_INVDATE}, // blank before separator
        {"2020- 01-05", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020:01:05", KIV_YYYYMMDD, eBASE_INVDATE},
        {"-2020-01-05", KIV_YYYYMMDD, eBASE_INVDATE},
        {"0000-01-05", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020-00-05", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020-13-05", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020-01-00", KIV_YYYYMMDD, eBASE_INVDATE},
        {"2020-01-32", KIV_YYYYMMDD, eBASE_INVDATE},
        {"32768-01-05", KIV_YYYYMMDD, eBASE_INVDATE}, // each number at most 32767
        {"10000-01-01", KIV_YYYYMMDD, eBASE_INVDATE}, // beyond the calendar
        {"9999-12-32", KIV_YYYYMMDD, eBASE_INVDATE},
        {"13/05/2020", KIV_MMDDYYYY, eBASE_INVDATE},
        {"2020-01-05", 0, eINVDATEFMT},
        {"2020-01-05", 4, eINVDATEFMT},
        {"March 5, 2020", KIV_YYYYMMDD, eBASE_INVDATE}, // the day follows the month directly
        {"Marc5, 2020", KIV_YYYYMMDD, eBASE_INVDATE},
        {"Marchx5, 2020", KIV_YYYYMMDD, eBASE_INVDATE},
        {"March5", KIV_YYYYMMDD, eBASE_INVDATE},
        {"March32, 2020", KIV_YYYYMMDD, eBASE_INVDATE},
        {"March5, 0", KIV_YYYYMMDD, eBASE_INVDATE},
        {"Marchmarchmarchmarchmarchmarchmarchmarchmarchmarch5, 2020", KIV_YYYYMMDD, eBASE_INVDATE},
    };
    for (const auto &c : cases) {
        // As with packing, a failed parse must not touch the output; 4242 is the marker that shows
        // it.
        KIV_PACKED_DATE_T n = 4242;
        EXPECT_EQ(c.rc, kiv_dateFromString(c.text, static_cast<KIV_DATE_FORMAT>(c.fmt), &n)) << c.text;
        EXPECT_EQ(4242u, n) << c.text;
    }
    KIV_PACKED_DATE_T n;
    EXPECT_EQ(eINVNULLARG, kiv_dateFromString(nullptr, KIV_YYYYMMDD, &n));
    EXPECT_EQ(eINVNULLARG, kiv_dateFromString("2020-01-05", KIV_YYYYMMDD, nullptr));
}

// The scanner works on a moving pointer so that a caller can go on with what follows the date,
// such as a time of day.
TEST(DateText, ScannerAdvancesPastTheDate) {
    const char *text = " 2020-01-05 12:00:00";
    const char *p = text;
    KIV_DATE_T du{};
    ASSERT_EQ(sOKAY, convertStringToDatePortion(&p, KIV_YYYYMMDD, &du));
    // One leading blank plus ten characters of date: the pointer stops at the blank before the
    // time, which is not consumed.
    EXPECT_EQ(text + 11, p);
    // Unpacked: the day is not checked against the month here.
    p = "2021-02-31";
    ASSERT_EQ(sOKAY, convertStringToDatePortion(&p, KIV_YYYYMMDD, &du));
    // The day stays 31 although February 2021 has 28. The carry into March happens only when the
    // fields are packed, as kiv_dateFromString shows for 2021-02-30.
    EXPECT_EQ(31, du.day);
}

TEST(DateText, FormatThenParseRoundTrips) {
    // A step of 997 samples 3664 dates from year 1 to 9999, each tried with all nine pairs of
    // format and separator.
    for (KIV_PACKED_DATE_T n = 1; n <= KIV_MAX_PACKED_DATE; n += 997) {
        for (int fmt = KIV_MMDDYYYY; fmt <= KIV_DDMMYYYY; ++fmt) {
            for (char sep : {'-', '/', '.'}) {
                const std::string text = dateText(n, static_cast<KIV_DATE_FORMAT>(fmt), sep);
                KIV_PACKED_DATE_T back = 0;
                ASSERT_EQ(sOKAY, kiv_dateFromString(text.c_str(), static_cast<KIV_DATE_FORMAT>(fmt), &back)) << text;
                ASSERT_EQ(n, back) << text;
            }
        }
    }
}

// ---- format names ----

TEST(DateFormatName, Parse) {
    struct Case {
        const char *text;
        int fmt;
        char sep;
    } good[] = {
        {"dd/mm/yyyy", KIV_DDMMYYYY, '/'},
        {"YYYY-MM-DD", KIV_YYYYMMDD, '-'},
        {"mm.dd.yyyy", KIV_MMDDYYYY, '.'},
        {"Yyyy.mM.dD", KIV_YYYYMMDD, '.'},
    };
    for (const auto &c : good) {
        KIV_DATE_FORMAT fmt{};
        char sep = 0;
        ASSERT_EQ(sOKAY, kiv_dateParseFormatString(c.text, &fmt, &sep)) << c.text;
        EXPECT_EQ(c.fmt, fmt) << c.text;
        EXPECT_EQ(c.sep, sep) << c.text;
    }
    for (const char *text : {"yyyy-mm/dd", "yyyy--mm", "", "yyyymmdd", "yyyy-mm-dd-", "-yyyy-mm-dd", "yyyy-mm-dd-x",
                             "yyyy-dd-mm", "yy-mm-dd", "yyyy-mm-d", " yyyy-mm-dd"}) {
        // Both outputs start with recognizable values, because a refused name must change neither
        // of them.
        KIV_DATE_FORMAT fmt = KIV_MMDDYYYY;
        char sep = 'z';
        EXPECT_EQ(eINVDATEFMT, kiv_dateParseFormatString(text, &fmt, &sep)) << text;
        EXPECT_EQ(KIV_MMDDYYYY, fmt);
        EXPECT_EQ('z', sep);
    }
}

TEST(DateFormatName, CreateAndValidate) {
    kivtest::Tag tag;
    struct Case {
        int fmt;
        char sep;
        const char *text;
    } cases[] = {
        {KIV_YYYYMMDD, '-', "YYYY-MM-DD"},
        {KIV_MMDDYYYY, '/', "MM/DD/YYYY"},
        {KIV_DDMMYYYY, '.', "DD.MM.YYYY"},
    };
    for (const auto &c : cases) {
        char *text = nullptr;
        ASSERT_EQ(sOKAY, kiv_dateCreateFormatString(static_cast<KIV_DATE_FORMAT>(c.fmt), c.sep, &text, tag));
        EXPECT_STREQ(c.text, text);
        // Parsing the created name must give back the same format and separator, so the two
        // functions stay inverse to each other. Created names are in upper case.
        KIV_DATE_FORMAT fmt{};
        char sep = 0;
        ASSERT_EQ(sOKAY, kiv_dateParseFormatString(text, &fmt, &sep));
        EXPECT_EQ(c.fmt, fmt);
        EXPECT_EQ(c.sep, sep);
    }
    char *text = nullptr;
    // Each call has exactly one bad argument, so each error code can be tied to its cause. The
    // pointer must still be null after both.
    EXPECT_EQ(eINVDATEFMT, kiv_dateCreateFormatString(static_cast<KIV_DATE_FORMAT>(4), '-', &text, tag));
    EXPECT_EQ(eINVDATESEP, kiv_dateCreateFormatString(KIV_YYYYMMDD, ',', &text, tag));
    EXPECT_EQ(nullptr, text);

    for (int f = -1; f <= 5; ++f)
        EXPECT_EQ(f >= 1 && f <= 3 ? sOKAY : eINVDATEFMT, kiv_dateValidateFormat(static_cast<KIV_DATE_FORMAT>(f)));
    // Starts at 1, so the zero character is left out. Values above 127 turn negative where char is
    // signed and must be refused as well.
    for (int c = 1; c < 256; ++c) {
        const bool ok = c == '-' || c == '/' || c == '.';
        EXPECT_EQ(ok ? sOKAY : eINVDATESEP, kiv_dateValidateSeparator(static_cast<char>(c))) << c;
    }
}

} // namespace date_test
} // namespace
