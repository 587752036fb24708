// time_timestamp_test.cpp - tests of TIME, TIME WITH TIME ZONE, TIMESTAMP and
// TIMESTAMP WITH TIME ZONE: packing, the seven time formats and 12-hour input,
// zone displacements, conversion between UTC and local time across midnight
// (against <chrono> arithmetic), timestamp text, and the clock. CTest runs
// every test with TZ=UTC; one test changes TZ in a child to show that the
// clock does not follow it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/types/datetime.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {
namespace time_timestamp_test {

using namespace std::chrono;

// Days are counted from 1 for 0001-01-01 in the Gregorian calendar carried back before its
// adoption, so day 0 is no date. The chrono helpers add this constant to a day count from 1970 to
// get the engine's day number.
constexpr int64_t kUnixEpochDay = 719163; // day number of 1970-01-01
// 24 * 60 * 60 * 10000. The largest time of day is one less, 863999999, so the tests also use this
// number as the first packed time that must be refused.
constexpr int64_t kTicksPerDay = 864000000;

// Computes the packed value by plain arithmetic instead of calling kiv_timePack, so expected
// values do not depend on the code under test. There is no range check: callers pass valid fields.
// hms(13, 5, 9, 1234) is 47109 seconds * 10000 + 1234 = 471091234. Being constexpr, it can also
// fill the kTimes table below.
constexpr KIV_PACKED_TIME_T hms(uint32_t h, uint32_t m, uint32_t s, uint32_t f = 0) {
    return ((h * 60 + m) * 60 + s) * 10000 + f;
}

// Unlike hms, this goes through the engine's own date packing. A failure is recorded as a test
// failure without stopping the caller, and n starts at 0, which is not a valid day, so it cannot
// pass for a real date.
KIV_PACKED_DATE_T ymd(int32_t y, uint16_t m, uint16_t d) {
    KIV_DATE_T du{y, m, d};
    KIV_PACKED_DATE_T n = 0;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &n));
    return n;
}

// The format is an int so that tables and loops can pass plain numbers. The check is EXPECT_EQ
// because the ASSERT macros return without a value and cannot be used in a function that returns a
// string. The longest text, 13 characters and the terminator, fits well within the buffer.
std::string timeText(KIV_PACKED_TIME_T t, int fmt) {
    char buf[32];
    EXPECT_EQ(sOKAY, kiv_timeToString(t, static_cast<KIV_TIME_FORMAT>(fmt), buf, sizeof buf, nullptr));
    return buf;
}

// The time field of t holds UTC, but the text shows the local time at t.tz followed by the zone.
// With time 08:00:00 and tz 120 the result is "10:00:00 +02:00".
std::string timetzText(KIV_PACKED_TIMETZ_T t, int fmt) {
    char buf[40];
    EXPECT_EQ(sOKAY, kiv_timetzToString(t, static_cast<KIV_TIME_FORMAT>(fmt), buf, sizeof buf, nullptr));
    return buf;
}

// The defaults give "YYYY-MM-DD HH:MM:SS". The longest form, with four fraction digits, is 24
// characters and fits in the buffer with its terminator.
std::string timestampText(KIV_PACKED_TIMESTAMP_T ts, int dfmt = KIV_YYYYMMDD, char sep = '-', int tfmt = KIV_HHMMSS) {
    char buf[48];
    EXPECT_EQ(sOKAY, kiv_timestampToString(ts, static_cast<KIV_DATE_FORMAT>(dfmt), sep,
                                           static_cast<KIV_TIME_FORMAT>(tfmt), buf, sizeof buf, nullptr));
    return buf;
}

// The date order and separator are fixed because the tests that read this text back parse it as
// KIV_YYYYMMDD. The date shown is the local one at ts.tz and can differ from ts.date by a day.
std::string timestamptzText(KIV_PACKED_TIMESTAMPTZ_T ts, int tfmt = KIV_HHMMSS) {
    char buf[48];
    EXPECT_EQ(sOKAY, kiv_timestamptzToString(ts, KIV_YYYYMMDD, '-', static_cast<KIV_TIME_FORMAT>(tfmt), buf, sizeof buf,
                                             nullptr));
    return buf;
}

// Ticks (1/10000 s) since the start of day 1 of a date and time.
int64_t ticksOf(KIV_PACKED_DATE_T date, KIV_PACKED_TIME_T time) {
    // The cast must come before the multiplication: day 719163 times 864000000 is about 6.2e14,
    // far beyond 32 bits.
    return static_cast<int64_t>(date) * kTicksPerDay + time;
}

// The same for a <chrono> instant of the system clock.
int64_t ticksOf(system_clock::time_point tp) {
    // One tick is 100 microseconds, hence the division. Adding the epoch day moves the origin from
    // 1970 to that of the other overload, so results of the two can be compared directly.
    return (duration_cast<microseconds>(tp.time_since_epoch()).count() / 100) + kUnixEpochDay * kTicksPerDay;
}

// ---- time of day ----

TEST(TimeOfDay, PackAndUnpack) {
    // The rows with a single 1 show the weight of one field at a time: a fraction counts 1, a
    // second 10000, a minute 600000 and an hour 36000000. The last row is the largest valid time.
    struct Case {
        KIV_TIME_T tu;
        KIV_PACKED_TIME_T packed;
    } cases[] = {
        {{0, 0, 0, 0}, 0},
        {{0, 0, 0, 1}, 1},
        {{0, 0, 1, 0}, 10000},
        {{0, 1, 0, 0}, 600000},
        {{1, 0, 0, 0}, 36000000},
        {{13, 5, 9, 1234}, 471091234},
        {{23, 59, 59, 9999}, 863999999},
    };
    for (const auto &c : cases) {
        KIV_PACKED_TIME_T t = 0;
        ASSERT_EQ(sOKAY, kiv_timePack(&c.tu, &t));
        EXPECT_EQ(c.packed, t);
        KIV_TIME_T back{};
        ASSERT_EQ(sOKAY, kiv_timeUnpack(t, &back));
        // back is zeroed before the call, and comparing the bytes covers the four fields in one
        // check.
        EXPECT_EQ(0, std::memcmp(&c.tu, &back, sizeof back));
        EXPECT_EQ(c.tu.hour, kiv_timeHour(t));
        EXPECT_EQ(c.tu.minute, kiv_timeMinute(t));
        EXPECT_EQ(c.tu.second, kiv_timeSecond(t));
        EXPECT_EQ(c.tu.fraction, kiv_timeFraction(t));
    }
    // Every second of the day round-trips.
    for (uint32_t s = 0; s < 86400; ++s) {
        KIV_TIME_T tu{};
        // The fraction changes along with the second, so the loop exercises the fraction as well.
        // Second 12345 gives 123452345, which unpacks to 03:25:45.2345.
        ASSERT_EQ(sOKAY, kiv_timeUnpack(s * 10000 + s % 10000, &tu));
        KIV_PACKED_TIME_T t = 0;
        ASSERT_EQ(sOKAY, kiv_timePack(&tu, &t));
        // ASSERT stops at the first mismatch, where EXPECT could report up to 86400 of them.
        ASSERT_EQ(s * 10000 + s % 10000, t);
    }
}

TEST(TimeOfDay, Refusals) {
    // Each of the first four values puts one field a single step past its limit and leaves the
    // others at 0, so a missing check on that field shows up by itself.
    for (const KIV_TIME_T &tu : {KIV_TIME_T{24, 0, 0, 0}, KIV_TIME_T{0, 60, 0, 0}, KIV_TIME_T{0, 0, 60, 0},
                                 KIV_TIME_T{0, 0, 0, 10000}, KIV_TIME_T{65535, 0, 0, 0}}) {
        // The start value 5 proves that a refused pack leaves the caller's result alone.
        KIV_PACKED_TIME_T t = 5;
        EXPECT_EQ(eINVLITERAL, kiv_timePack(&tu, &t));
        EXPECT_EQ(5u, t);
    }
    KIV_TIME_T tu{1, 2, 3, 4};
    // The first value past the end of the day is refused, and the hour set above must survive the
    // failed call.
    EXPECT_EQ(eINVLITERAL, kiv_timeUnpack(864000000, &tu));
    EXPECT_EQ(1, tu.hour);
    KIV_PACKED_TIME_T t;
    EXPECT_EQ(eINVNULLARG, kiv_timePack(nullptr, &t));
    EXPECT_EQ(eINVNULLARG, kiv_timePack(&tu, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_timeUnpack(0, nullptr));
}

TEST(TimeOfDay, AccessorsOfATimeBeyondADay) {
    // This is 25 hours, 61 seconds and 7 ticks, or 900610007. Dividing without a check would give
    // minute 1, second 1 and fraction 7. The expectations state the actual rule: the hour accessor
    // still divides and returns 25, while the other three return 0 for a time beyond the day.
    const KIV_PACKED_TIME_T t = 25 * 36000000u + 61 * 10000u + 7;
    EXPECT_EQ(25, kiv_timeHour(t));
    EXPECT_EQ(0, kiv_timeMinute(t));
    EXPECT_EQ(0, kiv_timeSecond(t));
    EXPECT_EQ(0, kiv_timeFraction(t));
}

// ---- time text ----

TEST(TimeText, SevenFormats) {
    const KIV_PACKED_TIME_T t = hms(13, 5, 9, 1234);
    const char *expected[] = {"13", "13:05", "13:05:09", "13:05:09.1", "13:05:09.12", "13:05:09.123", "13:05:09.1234"};
    // The format codes run without gaps from 1 to 7, so fmt - 1 is the index of the expected text.
    // Adding a code in the middle of the enumeration would shift this table.
    for (int fmt = KIV_HH; fmt <= KIV_HHMMSSFFFF; ++fmt) EXPECT_EQ(expected[fmt - 1], timeText(t, fmt)) << fmt;
    EXPECT_EQ("00:00:00.0000", timeText(0, KIV_HHMMSSFFFF));
    EXPECT_EQ("23:59:59.9999", timeText(hms(23, 59, 59, 9999), KIV_HHMMSSFFFF));
}

// The fraction is rounded half up at the last digit shown, then held at the largest value those
// digits can express, so it cannot carry into the seconds. With one digit, 8500 becomes (8500 +
// 500) / 1000 = 9 and 8499 becomes 8, while 9500 would become 10 and stays 9. With two digits,
// 9950 would become 100 and stays 99.
TEST(TimeText, FractionRoundsWithinItsDigits) {
    struct Case {
        uint16_t fraction;
        int fmt;
        const char *text;
    } cases[] = {
        {9999, KIV_HHMMSSF, "01:02:03.9"}, // rounding would give ten tenths
        {9999, KIV_HHMMSSFF, "01:02:03.99"},  {9999, KIV_HHMMSSFFF, "01:02:03.999"},
        {9500, KIV_HHMMSSF, "01:02:03.9"},    {9449, KIV_HHMMSSF, "01:02:03.9"},
        {8500, KIV_HHMMSSF, "01:02:03.9"},    {8499, KIV_HHMMSSF, "01:02:03.8"},
        {499, KIV_HHMMSSF, "01:02:03.0"},     {500, KIV_HHMMSSF, "01:02:03.1"},
        {49, KIV_HHMMSSFF, "01:02:03.00"},    {50, KIV_HHMMSSFF, "01:02:03.01"},
        {9950, KIV_HHMMSSFF, "01:02:03.99"},  {4, KIV_HHMMSSFFF, "01:02:03.000"},
        {5, KIV_HHMMSSFFF, "01:02:03.001"},   {9995, KIV_HHMMSSFFF, "01:02:03.999"},
        {5, KIV_HHMMSSFFFF, "01:02:03.0005"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.text, timeText(hms(1, 2, 3, c.fraction), c.fmt)) << c.fraction;
}

TEST(TimeText, FormatErrors) {
    char buf[16];
    // The filled buffer lets the check after the three refused calls prove that none of them wrote
    // a byte, not even a terminator.
    std::memset(buf, 'X', sizeof buf);
    // The values 0 and 8 lie directly outside the valid codes 1 to 7.
    EXPECT_EQ(eINVTIMEFMT, kiv_timeToString(0, static_cast<KIV_TIME_FORMAT>(0), buf, sizeof buf, nullptr));
    EXPECT_EQ(eINVTIMEFMT, kiv_timeToString(0, static_cast<KIV_TIME_FORMAT>(8), buf, sizeof buf, nullptr));
    EXPECT_EQ(eINVLITERAL, kiv_timeToString(864000000, KIV_HHMMSS, buf, sizeof buf, nullptr));
    EXPECT_EQ(std::string(16, 'X'), std::string(buf, 16));
    size_t size = 0;
    // Six bytes hold "13:05" and its terminator. On truncation the text is still terminated, and
    // size reports the bytes used including the terminator, not the length the full text would
    // need.
    EXPECT_EQ(sTRUNCATE, kiv_timeToString(hms(13, 5, 9), KIV_HHMMSS, buf, 6, &size));
    EXPECT_STREQ("13:05", buf);
    EXPECT_EQ(6u, size);
    // A null buffer of length 0 asks for the size needed and is not reported as truncation.
    // "13:05:09.1234" has 13 characters, so the answer with the terminator is 14.
    EXPECT_EQ(sOKAY, kiv_timeToString(hms(13, 5, 9), KIV_HHMMSSFFFF, nullptr, 0, &size));
    EXPECT_EQ(14u, size);
}

// Leading blanks are skipped, one-digit fields are accepted, and text after the time is ignored.
// The suffix pm adds 12 to hours below 12 and leaves 12 and 13 as they are; am turns 12 into 0.
// The last row shows that a suffix counts even when another letter follows it directly.
TEST(TimeText, Parse) {
    struct Case {
        const char *text;
        KIV_PACKED_TIME_T time;
    } cases[] = {
        {"13:05:09", hms(13, 5, 9)},
        {"  1:2:3", hms(1, 2, 3)},
        {"00:00:00", 0},
        {"23:59:59.9999", hms(23, 59, 59, 9999)},
        {"1:02:03.5", hms(1, 2, 3, 5000)}, // the digits are a decimal fraction
        {"1:02:03.5000", hms(1, 2, 3, 5000)},
        {"1:02:03.05", hms(1, 2, 3, 500)},
        {"1:02:03.123", hms(1, 2, 3, 1230)},
        {"1:02:03.0005", hms(1, 2, 3, 5)},
        {"1:02:03.00049", hms(1, 2, 3, 4)}, // digits past the fourth are cut
        {"1:02:03.99999999999", hms(1, 2, 3, 9999)},
        {"1:02:03.10000", hms(1, 2, 3, 1000)},
        {"1:02:03pm", hms(13, 2, 3)},
        {"1:02:03PM", hms(13, 2, 3)},
        {"1:02:03p", hms(13, 2, 3)},
        {"1:02:03.25pm", hms(13, 2, 3, 2500)},
        {"12:00:00pm", hms(12, 0, 0)},
        {"12:00:00am", 0},
        {"12:30:15AM", hms(0, 30, 15)},
        {"11:00:00am", hms(11, 0, 0)},
        {"13:00:00pm", hms(13, 0, 0)},
        {"10:20:30 and more", hms(10, 20, 30)},
        {"10:20:30pmx", hms(22, 20, 30)},
    };
    for (const auto &c : cases) {
        // Starting from 1 makes the two midnight rows meaningful, since a parser that returned
        // sOKAY without storing anything would fail them.
        KIV_PACKED_TIME_T t = 1;
        ASSERT_EQ(sOKAY, kiv_timeFromString(c.text, &t)) << c.text;
        EXPECT_EQ(c.time, t) << c.text;
    }
}

TEST(TimeText, ParseFailures) {
    // The seconds are required, so "12:30" is no time. A decimal point needs a digit after it, a
    // blank may not stand between a number and its colon, and a sign is refused. "24:00:00" is
    // refused as well: the end of a day has no spelling of its own.
    for (const char *text : {"12:30", "", "  ", "24:00:00", "23:60:00", "23:59:60", "1:02:03.", "1:02:03.x", ":02:03",
                             "1::03", "1:02:", "1 :02:03", "99999:00:00", "-1:00:00", "1-02-03", "x1:02:03"}) {
        KIV_PACKED_TIME_T t = 77;
        EXPECT_EQ(eINVLITERAL, kiv_timeFromString(text, &t)) << text;
        EXPECT_EQ(77u, t) << text;
    }
    KIV_PACKED_TIME_T t;
    EXPECT_EQ(eINVNULLARG, kiv_timeFromString(nullptr, &t));
    EXPECT_EQ(eINVNULLARG, kiv_timeFromString("10:00:00", nullptr));
}

TEST(TimeText, FormatThenParseRoundTrips) {
    // The step is about a hundredth of a day plus 7 ticks, so hours, minutes, seconds and fraction
    // all vary. The fraction grows by 7 per step, giving low digits that a round step would miss.
    for (KIV_PACKED_TIME_T t = 0; t < 864000000; t += 8640007) {
        KIV_PACKED_TIME_T back = 1;
        // Parsing must undo formatting exactly here because four fraction digits show the packed
        // value without rounding.
        ASSERT_EQ(sOKAY, kiv_timeFromString(timeText(t, KIV_HHMMSSFFFF).c_str(), &back));
        EXPECT_EQ(t, back);
    }
}

TEST(TimeFormatName, ParseCreateValidate) {
    kivtest::Tag tag;
    const char *names[] = {"HH", "HH:MM", "HH:MM:SS", "HH:MM:SS.F", "HH:MM:SS.FF", "HH:MM:SS.FFF", "HH:MM:SS.FFFF"};
    for (int f = KIV_HH; f <= KIV_HHMMSSFFFF; ++f) {
        char *text = nullptr;
        ASSERT_EQ(sOKAY, kiv_timeCreateFormatString(static_cast<KIV_TIME_FORMAT>(f), &text, tag));
        EXPECT_STREQ(names[f - 1], text);
        KIV_TIME_FORMAT tf{};
        // The created name is fed straight back to the parser, so the two functions are held to
        // the same spelling for the same code.
        ASSERT_EQ(sOKAY, kiv_timeParseFormatString(text, &tf));
        EXPECT_EQ(f, tf);
    }
    KIV_TIME_FORMAT tf{};
    // Names are matched without regard to case.
    ASSERT_EQ(sOKAY, kiv_timeParseFormatString("hh:mm:ss.fff", &tf));
    EXPECT_EQ(KIV_HHMMSSFFF, tf);
    // The whole string has to be a name: a blank before or after it, a point without F, a fifth F
    // and a name without hours are refused.
    for (const char *text : {"", "H", "HH:MM:SS.FFFFF", "HH:MM:SS.", "HH-MM", "MM:SS", " HH", "HH:MM:SS.FfF "}) {
        // tf is reset in the loop to a valid code, so the check after the call shows that a
        // refused name leaves the result unchanged.
        tf = KIV_HH;
        EXPECT_EQ(eINVTIMEFMT, kiv_timeParseFormatString(text, &tf)) << text;
        EXPECT_EQ(KIV_HH, tf);
    }
    char *text = nullptr;
    EXPECT_EQ(eINVTIMEFMT, kiv_timeCreateFormatString(static_cast<KIV_TIME_FORMAT>(8), &text, tag));
    EXPECT_EQ(nullptr, text);
    // The range starts below 1 and ends above 7, so both edges are tested from each side.
    for (int f = -1; f <= 9; ++f)
        EXPECT_EQ(f >= 1 && f <= 7 ? sOKAY : eINVTIMEFMT, kiv_timeValidateFormat(static_cast<KIV_TIME_FORMAT>(f)));
}

// ---- zones ----

TEST(TimeZone, ParseDisplacement) {
    // Two kinds of failure are kept apart. Text without the shape of sign, digits, colon, digits
    // gives eRANGE, and text of the right shape with hours above 24 or minutes above 59 gives
    // eINVLITERAL. The sign applies to the whole displacement: "-05:30" is -(5 * 60 + 30) = -330,
    // and "-0:45" is -45 although its hour is zero.
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        int16_t tz;
    } cases[] = {
        {"+02:00", sOKAY, 120},      {"-05:30", sOKAY, -330},    {"  +00:00", sOKAY, 0},
        {"-0:45", sOKAY, -45},       {"+24:00", sOKAY, 1440}, // no range check here
        {"+14:00 rest", sOKAY, 840}, {"+25:00", eINVLITERAL, 0}, {"+01:60", eINVLITERAL, 0},
        {"02:00", eRANGE, 0},        {"+0200", eRANGE, 0},       {"+:30", eRANGE, 0},
        {"+02:", eRANGE, 0},         {"+ 02:00", eRANGE, 0},     {"", eRANGE, 0},
    };
    for (const auto &c : cases) {
        // 999 is not the expected result of any row, so it marks a result that was not written.
        // For failing rows the tz column is ignored and 999 must still be there.
        int16_t tz = 999;
        EXPECT_EQ(c.rc, kiv_timezoneFromString(c.text, &tz)) << c.text;
        EXPECT_EQ(c.rc == sOKAY ? c.tz : 999, tz) << c.text;
    }
    int16_t tz;
    EXPECT_EQ(eINVNULLARG, kiv_timezoneFromString(nullptr, &tz));
    EXPECT_EQ(eINVNULLARG, kiv_timezoneFromString("+01:00", nullptr));
}

TEST(TimeZone, TimeWithZoneText) {
    KIV_PACKED_TIMETZ_T t{};
    ASSERT_EQ(sOKAY, kiv_timetzFromString("10:00:00 +02:00", &t));
    EXPECT_EQ(hms(8, 0, 0), t.time); // stored in UTC
    EXPECT_EQ(120, t.tz);
    EXPECT_EQ("10:00:00 +02:00", timetzText(t, KIV_HHMMSS));
    // The time format shortens the time part alone; the zone is written in full with hours and
    // minutes.
    EXPECT_EQ("10 +02:00", timetzText(t, KIV_HH));

    // UTC is the local time minus the displacement, taken modulo one day because there is no date
    // to carry into. 01:00 at +02:00 gives -1 hour, stored as 23:00, and 23:00 at -05:00 gives 28
    // hours, stored as 04:00. Writing the value adds the displacement back, so the text shows the
    // original local time.
    struct Case {
        const char *text;
        KIV_PACKED_TIME_T utc;
        int16_t tz;
        const char *shown; // format 7
    } cases[] = {
        {"01:00:00 +02:00", hms(23, 0, 0), 120, "01:00:00.0000 +02:00"}, // wraps back past midnight
        {"23:00:00 -05:00", hms(4, 0, 0), -300, "23:00:00.0000 -05:00"},
        {"12:34:56.7890-00:30", hms(13, 4, 56, 7890), -30, "12:34:56.7890 -00:30"},
        {"1:00:00pm+14:00", hms(23, 0, 0), 840, "13:00:00.0000 +14:00"},
        {"00:00:00 -14:00", hms(14, 0, 0), -840, "00:00:00.0000 -14:00"},
    };
    for (const auto &c : cases) {
        KIV_PACKED_TIMETZ_T v{};
        ASSERT_EQ(sOKAY, kiv_timetzFromString(c.text, &v)) << c.text;
        EXPECT_EQ(c.utc, v.time) << c.text;
        EXPECT_EQ(c.tz, v.tz) << c.text;
        EXPECT_EQ(c.shown, timetzText(v, KIV_HHMMSSFFFF));
    }

    // A zone is limited to 14 hours either way here, although kiv_timezoneFromString by itself
    // accepts "+24:00". The codes tell which part failed: a zone out of range gives
    // eBASE_INVTIMEZONE, a missing or unsigned zone eRANGE, and a time without seconds or a minute
    // of 61 in the zone eINVLITERAL.
    struct Bad {
        const char *text;
        KIV_RETCODE rc;
    } bad[] = {
        {"10:00:00 +15:00", eBASE_INVTIMEZONE},
        {"10:00:00 -14:01", eBASE_INVTIMEZONE},
        {"10:00:00", eRANGE},
        {"10:00:00 02:00", eRANGE},
        {"10:00:00 +02:61", eINVLITERAL},
        {"10:00 +02:00", eINVLITERAL},
    };
    for (const auto &b : bad) {
        // Both fields start at 5 so that a half-written result would show, for instance when the
        // time parsed and the zone did not.
        KIV_PACKED_TIMETZ_T v{5, 5};
        EXPECT_EQ(b.rc, kiv_timetzFromString(b.text, &v)) << b.text;
        EXPECT_EQ(5u, v.time);
        EXPECT_EQ(5, v.tz);
    }
    EXPECT_EQ(eINVNULLARG, kiv_timetzFromString(nullptr, &t));
    EXPECT_EQ(eINVNULLARG, kiv_timetzFromString("10:00:00 +02:00", nullptr));
}

TEST(TimeZone, TimeWithZoneToLocalTime) {
    // The stored zone of 60 must have no influence: the result depends on the UTC time and the
    // zone passed in. At 0 the answer is 23:30, not 00:30, and at 840 it is 23:30 + 14:00 = 37:30,
    // which wraps to 13:30.
    const KIV_PACKED_TIMETZ_T t{hms(23, 30, 0), 60};
    struct Case {
        int16_t local;
        KIV_PACKED_TIME_T time;
    } cases[] = {
        {0, hms(23, 30, 0)}, {60, hms(0, 30, 0)}, {-840, hms(9, 30, 0)}, {840, hms(13, 30, 0)}, {-30, hms(23, 0, 0)}};
    for (const auto &c : cases) {
        KIV_PACKED_TIME_T local = 0;
        ASSERT_EQ(sOKAY, kiv_timetzToTime(t, c.local, &local));
        EXPECT_EQ(c.time, local) << c.local;
        KIV_TIME_T tu{};
        ASSERT_EQ(sOKAY, kiv_timetzToKivTime(t, c.local, &tu));
        // The expected fields are divided out of the packed value, with 36000000 ticks to the hour
        // and 600000 to the minute, to check that the unpacked form agrees with kiv_timetzToTime.
        EXPECT_EQ(c.time / 36000000, tu.hour);
        EXPECT_EQ(c.time / 600000 % 60, tu.minute);
    }
    KIV_PACKED_TIME_T local = 3;
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timetzToTime(t, 841, &local));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timetzToTime(t, -841, nullptr)); // the zone is checked first
    // The stored time is checked too, not merely the zone argument. As with the two calls before
    // it, local keeps its 3.
    EXPECT_EQ(eINVLITERAL, kiv_timetzToTime(KIV_PACKED_TIMETZ_T{864000000, 0}, 0, &local));
    EXPECT_EQ(3u, local);
}

TEST(TimeZone, PackUnpackAndCompare) {
    KIV_TIMETZ_T tzu{8, 0, 0, 0, 120};
    KIV_PACKED_TIMETZ_T t{};
    ASSERT_EQ(sOKAY, kiv_timetzPack(&tzu, &t));
    EXPECT_EQ(hms(8, 0, 0), t.time); // the fields are UTC and kept as they are
    EXPECT_EQ(120, t.tz);
    KIV_TIMETZ_T back{};
    ASSERT_EQ(sOKAY, kiv_timetzUnpack(t, &back));
    EXPECT_EQ(0, std::memcmp(&tzu, &back, sizeof back));
    // One minute past the limit of 840. The other fields are still valid, so the error can come
    // from the zone alone.
    tzu.tz = 841;
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timetzPack(&tzu, &t));
    tzu = KIV_TIMETZ_T{24, 0, 0, 0, 0};
    EXPECT_EQ(eINVLITERAL, kiv_timetzPack(&tzu, &t));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timetzUnpack(KIV_PACKED_TIMETZ_T{0, -900}, &back));

    // The same instant written in two zones is equal; tz is not compared.
    const KIV_PACKED_TIMETZ_T a{hms(8, 0, 0), 120}, b{hms(8, 0, 0), -300}, c{hms(8, 0, 1), -840};
    // The order follows the UTC time field. c is one second later than a and b and compares
    // greater, although its zone is the furthest west.
    EXPECT_EQ(KIV_EQ, dt_timetzCompare(&a, &b));
    EXPECT_EQ(KIV_LT, dt_timetzCompare(&b, &c));
    EXPECT_EQ(KIV_GT, dt_timetzCompare(&c, &a));
}

TEST(TimeZone, DisplacementText) {
    // The row for -30 guards the sign: its hour part is 0 and carries no sign, so the formatter
    // has to take the sign from the whole value to write "-00:30" and not "+00:30".
    struct Case {
        int16_t tz;
        const char *text;
    } cases[] = {{0, "+00:00"},   {120, "+02:00"},  {-330, "-05:30"}, {-30, "-00:30"},
                 {840, "+14:00"}, {-840, "-14:00"}, {61, "+01:01"}};
    for (const auto &c : cases) {
        std::string got;
        // dt_timezoneFormat hands its text to a callback one character at a time. The lambda
        // captures nothing, and the string to append to travels through ctx.
        auto put = [](KIV_OUTPUT_CTX ctx, uint32_t u) {
            static_cast<std::string *>(ctx)->push_back(static_cast<char>(u));
            return sOKAY;
        };
        ASSERT_EQ(sOKAY, dt_timezoneFormat(put, &got, c.tz));
        EXPECT_EQ(c.text, got);
    }
}

// ---- timestamps ----

TEST(Timestamp, PackUnpackAndAccessors) {
    KIV_TIMESTAMP_T tsu{2020, 1, 5, 13, 5, 9, 1234};
    KIV_PACKED_TIMESTAMP_T ts{};
    ASSERT_EQ(sOKAY, kiv_timestampPack(&tsu, &ts));
    EXPECT_EQ(ymd(2020, 1, 5), ts.date);
    EXPECT_EQ(hms(13, 5, 9, 1234), ts.time);
    KIV_TIMESTAMP_T back{};
    ASSERT_EQ(sOKAY, kiv_timestampUnpack(ts, &back));
    // back was zeroed before the call, so equal bytes mean that the date and time fields all
    // survived packing and unpacking.
    EXPECT_EQ(0, std::memcmp(&tsu, &back, sizeof back));

    EXPECT_EQ(2020, kiv_timestampYear(ts));
    EXPECT_EQ(1, kiv_timestampMonth(ts));
    EXPECT_EQ(5, kiv_timestampDayOfMonth(ts));
    EXPECT_EQ(5, kiv_timestampDayOfYear(ts));
    // Days of the week are numbered from Sunday as 1. 2020-01-05 was a Sunday, which the day name
    // below confirms.
    EXPECT_EQ(1, kiv_timestampDayOfWeek(ts));
    EXPECT_EQ(1, kiv_timestampWeek(ts));
    EXPECT_EQ(1, kiv_timestampQuarter(ts));
    EXPECT_STREQ("Sunday", kiv_timestampDayName(ts));
    EXPECT_STREQ("Sun", kiv_timestampDayAbr(ts));
    EXPECT_STREQ("January", kiv_timestampMonthName(ts));
    EXPECT_STREQ("Jan", kiv_timestampMonthAbr(ts));
    EXPECT_EQ(13, kiv_timestampHour(ts));
    EXPECT_EQ(5, kiv_timestampMinute(ts));
    EXPECT_EQ(9, kiv_timestampSecond(ts));
    EXPECT_EQ(1234, kiv_timestampFraction(ts));

    // A bad date part and a bad time part keep different codes: year 10000 or month 13 gives
    // eBASE_INVDATE, while hour 24 further down gives eINVLITERAL. Callers can tell the two apart.
    for (const KIV_TIMESTAMP_T &bad :
         {KIV_TIMESTAMP_T{10000, 1, 1, 0, 0, 0, 0}, KIV_TIMESTAMP_T{2020, 13, 1, 0, 0, 0, 0}}) {
        KIV_PACKED_TIMESTAMP_T out{7, 7};
        EXPECT_EQ(eBASE_INVDATE, kiv_timestampPack(&bad, &out));
        EXPECT_EQ(7u, out.date);
    }
    KIV_TIMESTAMP_T badTime{2020, 1, 1, 24, 0, 0, 0};
    EXPECT_EQ(eINVLITERAL, kiv_timestampPack(&badTime, &ts));
    // Day 0 lies before the calendar, and it is refused although its time is valid. The next line
    // does the reverse, with a valid day 1 and a time one tick too large.
    EXPECT_EQ(eBASE_INVDATE, kiv_timestampUnpack(KIV_PACKED_TIMESTAMP_T{0, 0}, &back));
    EXPECT_EQ(eINVLITERAL, kiv_timestampUnpack(KIV_PACKED_TIMESTAMP_T{1, 864000000}, &back));
    EXPECT_EQ(eINVNULLARG, kiv_timestampPack(nullptr, &ts));
    EXPECT_EQ(eINVNULLARG, kiv_timestampUnpack(ts, nullptr));
}

TEST(Timestamp, DaysDiffAndCompare) {
    const KIV_PACKED_DATE_T d = ymd(2020, 2, 28);
    // The difference counts full periods of 24 hours, not changes of date, and has no sign. From
    // 10:00 to 09:59:59.9999 the next day is one tick short and gives 0. From 09:00 on d to 08:00
    // on d + 3 is 2 days and 23 hours and gives 2.
    struct Case {
        KIV_PACKED_TIMESTAMP_T a, b;
        uint32_t days;
        KIV_COMPARE order;
    } cases[] = {
        {{d, hms(10, 0, 0)}, {d, hms(10, 0, 0)}, 0, KIV_EQ},
        {{d, hms(10, 0, 0)}, {d, hms(23, 0, 0)}, 0, KIV_LT},
        {{d, hms(10, 0, 0)}, {d + 1, hms(9, 59, 59, 9999)}, 0, KIV_LT},
        {{d, hms(10, 0, 0)}, {d + 1, hms(10, 0, 0)}, 1, KIV_LT},
        {{d, hms(9, 0, 0)}, {d + 3, hms(8, 0, 0)}, 2, KIV_LT},
        {{d + 3, hms(8, 0, 0)}, {d, hms(9, 0, 0)}, 2, KIV_GT}, // either order
        {{1, 0}, {KIV_MAX_PACKED_DATE, 0}, KIV_MAX_PACKED_DATE - 1, KIV_LT},
    };
    for (const auto &c : cases) {
        uint32_t days = 99;
        ASSERT_EQ(sOKAY, kiv_timestampDaysDiff(c.a, c.b, &days));
        EXPECT_EQ(c.days, days) << c.a.date << " " << c.a.time << " " << c.b.date << " " << c.b.time;
        EXPECT_EQ(c.order, dt_timestampCompare(&c.a, &c.b));
        // The same dates and times with unlike zones must compare the same way, since the date and
        // time fields already hold UTC and the zone takes no part in the order.
        const KIV_PACKED_TIMESTAMPTZ_T za{c.a.date, c.a.time, 120}, zb{c.b.date, c.b.time, -600};
        EXPECT_EQ(c.order, dt_timestamptzCompare(&za, &zb));
    }
    EXPECT_EQ(eINVNULLARG, kiv_timestampDaysDiff(cases[0].a, cases[0].b, nullptr));
}

TEST(Timestamp, Parse) {
    // Either part may be missing, but not both. A month written by name is understood whatever
    // numeric order is asked for. A day past the end of a shorter month runs on into the next one:
    // 2021-02-29 becomes 2021-03-01, because 2021 is not a leap year.
    struct Case {
        const char *text;
        int fmt;
        KIV_PACKED_TIMESTAMP_T ts;
    } cases[] = {
        {"2020-01-05 12:30:00", KIV_YYYYMMDD, {ymd(2020, 1, 5), hms(12, 30, 0)}},
        {"2020-01-05 12:30:00.5 tail", KIV_YYYYMMDD, {ymd(2020, 1, 5), hms(12, 30, 0, 5000)}},
        {"12:30:00", KIV_YYYYMMDD, {1, hms(12, 30, 0)}}, // a time alone: day 1
        {"  1:00:00pm", KIV_MMDDYYYY, {1, hms(13, 0, 0)}},
        {"2020-01-05", KIV_YYYYMMDD, {ymd(2020, 1, 5), 0}}, // a date alone: midnight
        {"2020-01-05   ", KIV_YYYYMMDD, {ymd(2020, 1, 5), 0}},
        {"01/05/2020 1:00:00pm", KIV_MMDDYYYY, {ymd(2020, 1, 5), hms(13, 0, 0)}},
        {"March5, 2020 10:00:00", KIV_DDMMYYYY, {ymd(2020, 3, 5), hms(10, 0, 0)}},
        {"2021-02-29 00:00:01", KIV_YYYYMMDD, {ymd(2021, 3, 1), hms(0, 0, 1)}},
    };
    for (const auto &c : cases) {
        KIV_PACKED_TIMESTAMP_T ts{};
        ASSERT_EQ(sOKAY, kiv_timestampFromString(c.text, static_cast<KIV_DATE_FORMAT>(c.fmt), &ts)) << c.text;
        EXPECT_EQ(c.ts.date, ts.date) << c.text;
        EXPECT_EQ(c.ts.time, ts.time) << c.text;
    }
    // After a date, what follows must be blank or start with a complete time, so " 12:30" without
    // seconds spoils the whole text. An unknown format code is reported as eINVDATEFMT even though
    // the text itself is good.
    struct Bad {
        const char *text;
        int fmt;
        KIV_RETCODE rc;
    } bad[] = {
        {"10000-01-01 00:00:00", KIV_YYYYMMDD, eBASE_INVDATE}, // not day 1 and a time
        {"2020-01-05 25:00:00", KIV_YYYYMMDD, eINVLITERAL},
        {"2020-01-05 12:30", KIV_YYYYMMDD, eINVLITERAL},
        {"2020-01-05 x", KIV_YYYYMMDD, eINVLITERAL},
        {"", KIV_YYYYMMDD, eINVLITERAL}, // neither a date nor a time
        {"abc", KIV_YYYYMMDD, eINVLITERAL},
        {"2020-01-05 12:30:00", 9, eINVDATEFMT},
    };
    for (const auto &b : bad) {
        // Both fields are checked afterwards, so a parser that stored the date before failing on
        // the time would be caught.
        KIV_PACKED_TIMESTAMP_T ts{3, 3};
        EXPECT_EQ(b.rc, kiv_timestampFromString(b.text, static_cast<KIV_DATE_FORMAT>(b.fmt), &ts)) << b.text;
        EXPECT_EQ(3u, ts.date) << b.text;
        EXPECT_EQ(3u, ts.time) << b.text;
    }
    KIV_PACKED_TIMESTAMP_T ts;
    EXPECT_EQ(eINVNULLARG, kiv_timestampFromString(nullptr, KIV_YYYYMMDD, &ts));
    EXPECT_EQ(eINVNULLARG, kiv_timestampFromString("2020-01-05", KIV_YYYYMMDD, nullptr));
}

TEST(Timestamp, Text) {
    const KIV_PACKED_TIMESTAMP_T ts{ymd(2020, 1, 5), hms(13, 5, 9, 1234)};
    EXPECT_EQ("2020-01-05 13:05:09", timestampText(ts));
    EXPECT_EQ("01/05/2020 13:05:09.1234", timestampText(ts, KIV_MMDDYYYY, '/', KIV_HHMMSSFFFF));
    EXPECT_EQ("05.01.2020 13", timestampText(ts, KIV_DDMMYYYY, '.', KIV_HH));

    // Any bad part fails before a byte is written.
    struct Bad {
        KIV_PACKED_TIMESTAMP_T ts;
        int dfmt;
        char sep;
        int tfmt;
        KIV_RETCODE rc;
    } bad[] = {
        {ts, KIV_YYYYMMDD, '-', 0, eINVTIMEFMT},
        {{ts.date, 864000000}, KIV_YYYYMMDD, '-', KIV_HHMMSS, eINVLITERAL},
        {{0, ts.time}, KIV_YYYYMMDD, '-', KIV_HHMMSS, eBASE_INVDATE},
        {ts, 0, '-', KIV_HHMMSS, eINVDATEFMT},
        {ts, KIV_YYYYMMDD, '_', KIV_HHMMSS, eINVDATESEP},
    };
    for (const auto &b : bad) {
        char buf[40];
        // A formatter that wrote the date first and then found the time bad would leave its digits
        // in this buffer.
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(b.rc, kiv_timestampToString(b.ts, static_cast<KIV_DATE_FORMAT>(b.dfmt), b.sep,
                                              static_cast<KIV_TIME_FORMAT>(b.tfmt), buf, sizeof buf, nullptr));
        EXPECT_EQ(std::string(40, 'X'), std::string(buf, 40));
    }
    // Twelve bytes hold the 10-character date, the blank and the terminator, so the cut falls
    // before the time. The full text has 19 characters, and the size query below accordingly
    // answers 20.
    char buf[12];
    size_t size = 0;
    EXPECT_EQ(sTRUNCATE, kiv_timestampToString(ts, KIV_YYYYMMDD, '-', KIV_HHMMSS, buf, sizeof buf, &size));
    EXPECT_STREQ("2020-01-05 ", buf);
    EXPECT_EQ(12u, size);
    EXPECT_EQ(sOKAY, kiv_timestampToString(ts, KIV_YYYYMMDD, '-', KIV_HHMMSS, nullptr, 0, &size));
    EXPECT_EQ(20u, size);
}

// ---- timestamps with zone ----

// The UTC day and time <chrono> gives for a local date and time at tz.
KIV_PACKED_TIMESTAMP_T chronoToUtc(KIV_PACKED_TIMESTAMP_T local, int tz) {
    // A positive tz lies east of UTC, where clocks run ahead, so it is subtracted to reach UTC.
    // One tick is 100 microseconds.
    const auto instant = sys_days{days{static_cast<int64_t>(local.date) - kUnixEpochDay}} +
                         microseconds{static_cast<int64_t>(local.time) * 100} - minutes{tz};
    // floor is needed because many of the dates lie before 1970 and have negative counts.
    // Truncating toward zero would pick the following day for them and make instant - day
    // negative, which does not fit the unsigned time.
    const auto day = floor<days>(instant);
    return KIV_PACKED_TIMESTAMP_T{
        static_cast<KIV_PACKED_DATE_T>(day.time_since_epoch().count() + kUnixEpochDay),
        static_cast<KIV_PACKED_TIME_T>(duration_cast<microseconds>(instant - day).count() / 100)};
}

TEST(TimestampTz, ConversionCarriesTheDateLikeChrono) {
    // These are the places where a shift of one day changes more than the day number: ends of
    // months and years, and February in leap years (2000, 2020) and common ones (1900, 2021). The
    // list begins at day 2 and ends one day before the last, because a shift of up to 14 hours
    // must stay inside the calendar here.
    const KIV_PACKED_DATE_T dates[] = {ymd(2019, 12, 31),      ymd(2020, 1, 1),  ymd(2020, 2, 28), ymd(2020, 2, 29),
                                       ymd(2020, 3, 1),        ymd(2021, 2, 28), ymd(2021, 3, 1),  ymd(1900, 2, 28),
                                       ymd(1900, 3, 1),        ymd(2000, 2, 29), ymd(2020, 4, 30), ymd(1, 1, 2),
                                       KIV_MAX_PACKED_DATE - 1};
    const KIV_PACKED_TIME_T times[] = {
        0, hms(0, 0, 0, 1), hms(0, 59, 59), hms(12, 0, 0), hms(13, 59, 0), hms(23, 0, 0), hms(23, 59, 59, 9999)};
    // The zones include both limits and odd minutes on either side of zero. With the times above
    // they land close to midnight: 13:59 at 840 is one minute before the day starts, giving 23:59
    // on the previous day, and 00:00 at 1 gives the same time.
    const int16_t zones[] = {-840, -600, -61, -1, 0, 1, 59, 330, 840};
    for (KIV_PACKED_DATE_T d : dates) {
        for (KIV_PACKED_TIME_T t : times) {
            for (int16_t tz : zones) {
                const KIV_PACKED_TIMESTAMP_T local{d, t};
                KIV_PACKED_TIMESTAMPTZ_T tstz{};
                ASSERT_EQ(sOKAY, kiv_timestamptzFromTimestamp(local, tz, &tstz));
                const KIV_PACKED_TIMESTAMP_T utc = chronoToUtc(local, tz);
                ASSERT_EQ(utc.date, tstz.date) << d << " " << t << " " << tz;
                ASSERT_EQ(utc.time, tstz.time) << d << " " << t << " " << tz;
                ASSERT_EQ(tz, tstz.tz);
                KIV_PACKED_TIMESTAMP_T again{};
                // Converting back at the same zone must restore the local value, so the two
                // directions are tested as inverses as well as against chrono.
                ASSERT_EQ(sOKAY, kiv_timestamptzToTimestamp(tstz, tz, &again));
                ASSERT_EQ(d, again.date);
                ASSERT_EQ(t, again.time);
            }
        }
    }
}

TEST(TimestampTz, CarryPastTheCalendarIsRefused) {
    KIV_PACKED_TIMESTAMPTZ_T tstz{9, 9, 9};
    // 23:00 at -02:00 is 01:00 UTC on the following day, which does not exist after the last day.
    EXPECT_EQ(eBASE_INVDATE, kiv_timestamptzFromTimestamp({KIV_MAX_PACKED_DATE, hms(23, 0, 0)}, -120, &tstz));
    // 00:30 at +01:00 is 23:30 UTC on the day before day 1. The refusal must leave tstz as it was.
    EXPECT_EQ(eBASE_INVDATE, kiv_timestamptzFromTimestamp({1, hms(0, 30, 0)}, 60, &tstz));
    EXPECT_EQ(9u, tstz.date);
    KIV_PACKED_TIMESTAMP_T ts{9, 9};
    // The opposite direction has the same two edges: 00:30 UTC on day 1 is the previous day at
    // -01:00, and 23:30 UTC on the last day is the next one at +01:00.
    EXPECT_EQ(eBASE_INVDATE, kiv_timestamptzToTimestamp({1, hms(0, 30, 0), 0}, -60, &ts));
    EXPECT_EQ(eBASE_INVDATE, kiv_timestamptzToTimestamp({KIV_MAX_PACKED_DATE, hms(23, 30, 0), 0}, 60, &ts));
    EXPECT_EQ(eINVLITERAL, kiv_timestamptzToTimestamp({5, 864000000, 0}, 0, &ts));
    EXPECT_EQ(9u, ts.date);
    // The zone argument is checked first.
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestamptzToTimestamp({5, 0, 0}, 900, nullptr));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestamptzFromTimestamp({5, 0}, -900, nullptr));
    // With a valid zone the null result is noticed. The two calls above pass null as well and
    // report the zone instead, which fixes the order of the checks.
    EXPECT_EQ(eINVNULLARG, kiv_timestamptzToTimestamp({5, 0, 0}, 0, nullptr));
}

TEST(TimestampTz, ParseAndText) {
    // v is the stored UTC value and shown the text written from it, in which the local date must
    // reappear. 23:00 on 2020-12-31 at -14:00 is 37:00, so it is stored as 13:00 on 2021-01-01 and
    // still shown as 2020-12-31.
    struct Case {
        const char *text;
        KIV_PACKED_TIMESTAMPTZ_T v;
        const char *shown;
    } cases[] = {
        {"2020-01-01 01:00:00 +02:00", {ymd(2019, 12, 31), hms(23, 0, 0), 120}, "2020-01-01 01:00:00 +02:00"},
        {"2019-12-31 23:30:00 -01:00", {ymd(2020, 1, 1), hms(0, 30, 0), -60}, "2019-12-31 23:30:00 -01:00"},
        {"2020-03-01 00:30:00+01:00", {ymd(2020, 2, 29), hms(23, 30, 0), 60}, "2020-03-01 00:30:00 +01:00"},
        {"2020-06-15 12:00:00 +00:00", {ymd(2020, 6, 15), hms(12, 0, 0), 0}, "2020-06-15 12:00:00 +00:00"},
        {"Dec31, 2020 11:00:00pm -14:00", {ymd(2021, 1, 1), hms(13, 0, 0), -840}, "2020-12-31 23:00:00 -14:00"},
    };
    for (const auto &c : cases) {
        KIV_PACKED_TIMESTAMPTZ_T v{};
        ASSERT_EQ(sOKAY, kiv_timestamptzFromString(c.text, KIV_YYYYMMDD, &v)) << c.text;
        EXPECT_EQ(c.v.date, v.date) << c.text;
        EXPECT_EQ(c.v.time, v.time) << c.text;
        EXPECT_EQ(c.v.tz, v.tz) << c.text;
        EXPECT_EQ(c.shown, timestamptzText(v)) << c.text;
    }
    // The zone is mandatory, and a date followed directly by a zone is refused although a date
    // alone is a valid timestamp. A time without a date stands for day 1, and 01:00 there at
    // +02:00 would fall on the day before, hence eBASE_INVDATE. The rows for years 9999 and 0001
    // cross the two ends of the calendar.
    struct Bad {
        const char *text;
        KIV_RETCODE rc;
    } bad[] = {
        {"2020-01-01 01:00:00", eRANGE},
        {"2020-01-01 +02:00", eINVLITERAL},
        {"01:00:00 +02:00", eBASE_INVDATE},
        {"2020-01-01 01:00:00 +15:00", eBASE_INVTIMEZONE},
        {"2020-01-01 01:00:00 +02:60", eINVLITERAL},
        {"9999-12-31 23:00:00 -02:00", eBASE_INVDATE},
        {"0001-01-01 00:30:00 +01:00", eBASE_INVDATE},
        {"10000-01-01 00:00:00 +00:00", eBASE_INVDATE},
    };
    for (const auto &b : bad) {
        KIV_PACKED_TIMESTAMPTZ_T v{4, 4, 4};
        EXPECT_EQ(b.rc, kiv_timestamptzFromString(b.text, KIV_YYYYMMDD, &v)) << b.text;
        EXPECT_EQ(4u, v.date);
        EXPECT_EQ(4, v.tz);
    }
    KIV_PACKED_TIMESTAMPTZ_T v;
    EXPECT_EQ(eINVNULLARG, kiv_timestamptzFromString(nullptr, KIV_YYYYMMDD, &v));
    EXPECT_EQ(eINVNULLARG, kiv_timestamptzFromString("x", KIV_YYYYMMDD, nullptr));
}

TEST(TimestampTz, PackUnpackAndBadStoredValues) {
    KIV_TIMESTAMPTZ_T f{2020, 1, 5, 8, 0, 0, 0, -300};
    KIV_PACKED_TIMESTAMPTZ_T v{};
    ASSERT_EQ(sOKAY, kiv_timestamptzPack(&f, &v));
    EXPECT_EQ(ymd(2020, 1, 5), v.date); // UTC fields are stored unchanged
    EXPECT_EQ(hms(8, 0, 0), v.time);
    EXPECT_EQ(-300, v.tz);
    KIV_TIMESTAMPTZ_T back{};
    ASSERT_EQ(sOKAY, kiv_timestamptzUnpack(v, &back));
    // The fields are compared singly, so the result does not depend on padding bytes the struct
    // may have.
    EXPECT_EQ(f.year, back.year);
    EXPECT_EQ(f.month, back.month);
    EXPECT_EQ(f.day, back.day);
    EXPECT_EQ(f.hour, back.hour);
    EXPECT_EQ(f.minute, back.minute);
    EXPECT_EQ(f.second, back.second);
    EXPECT_EQ(f.fraction, back.fraction);
    EXPECT_EQ(f.tz, back.tz);
    // Packing did no conversion, but writing does: 08:00 UTC minus 5 hours is shown as 03:00.
    EXPECT_EQ("2020-01-05 03:00:00 -05:00", timestamptzText(v));

    f.tz = 841;
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestamptzPack(&f, &v));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestamptzUnpack({1, 0, -841}, &back));

    // Stored values that cannot be shown: the zone, the local day, the time.
    struct Bad {
        KIV_PACKED_TIMESTAMPTZ_T v;
        KIV_RETCODE rc;
    } bad[] = {
        {{ymd(2020, 1, 5), 0, 900}, eBASE_INVTIMEZONE},
        {{1, hms(0, 30, 0), -60}, eBASE_INVDATE},
        {{ymd(2020, 1, 5), 864000000, 0}, eINVLITERAL},
    };
    for (const auto &b : bad) {
        char buf[40];
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(b.rc, kiv_timestamptzToString(b.v, KIV_YYYYMMDD, '-', KIV_HHMMSS, buf, sizeof buf, nullptr));
        EXPECT_EQ(std::string(40, 'X'), std::string(buf, 40));
    }
    const KIV_PACKED_TIMETZ_T badTz{0, 1000};
    char buf[8];
    // The buffer is also too short for the text, but the zone error is the one reported.
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timetzToString(badTz, KIV_HHMMSS, buf, sizeof buf, nullptr));
}

// What the engine writes at each precision reads back as the value shown:
// the same hours, minutes and seconds, a fraction that differs from the
// written one by less than the last digit shown and has nothing below it,
// and the same text when written again. The formats without seconds (HH,
// HH:MM) are not time text the parsers take.
class WrittenTimesReadBack : public ::testing::Test {
  protected:
    // Index f selects both the format here and its step in kStep, so the two arrays must keep the
    // same order and length.
    static constexpr int kFormats[] = {KIV_HHMMSS, KIV_HHMMSSF, KIV_HHMMSSFF, KIV_HHMMSSFFF, KIV_HHMMSSFFFF};
    static constexpr uint32_t kStep[] = {10000, 1000, 100, 10, 1}; // of the last digit, by format
    // Besides ordinary times, these sit beside the rounding limits: 49 and 50 split at two digits,
    // 500 rounds up at one digit, and 9950, 9995 and 9999 reach the cap. With 23:59:59.9999 a
    // carry would run past the end of the day.
    static constexpr KIV_PACKED_TIME_T kTimes[] = {
        0,
        hms(0, 0, 0, 5),
        hms(0, 0, 0, 500),
        hms(1, 2, 3, 1234),
        hms(12, 0, 0, 5000),
        hms(12, 30, 45, 49),
        hms(12, 30, 45, 50),
        hms(9, 8, 7, 999),
        hms(13, 5, 9, 9950),
        hms(23, 59, 59, 9995),
        hms(23, 59, 59, 9999),
        hms(6, 7, 8, 4321),
    };

    // Takes the value before writing and the value read back, both in ticks, and compares seconds
    // and fraction separately. 13:05:09.9950 with two digits is written as .99 and read as 9900:
    // the seconds agree, 9900 is a multiple of 100, and the difference of 50 is below 100.
    static void expectShown(KIV_PACKED_TIME_T written, KIV_PACKED_TIME_T read, size_t f, const std::string &text) {
        EXPECT_EQ(written / 10000, read / 10000) << text;
        EXPECT_EQ(0u, read % kStep[f]) << text;
        const uint32_t wf = written % 10000, rf = read % 10000;
        // The smaller value is subtracted from the larger because these are unsigned and a
        // negative difference would wrap. The limit is a full step, not half of one, since a
        // capped fraction can be off by more than half: 9999 shown as .9 reads back as 9000.
        EXPECT_LT(wf > rf ? wf - rf : rf - wf, kStep[f]) << text;
    }
};

TEST_F(WrittenTimesReadBack, Times) {
    for (size_t f = 0; f < std::size(kFormats); ++f) {
        for (KIV_PACKED_TIME_T t : kTimes) {
            const std::string text = timeText(t, kFormats[f]);
            KIV_PACKED_TIME_T back = 1;
            ASSERT_EQ(sOKAY, kiv_timeFromString(text.c_str(), &back)) << text;
            expectShown(t, back, f, text);
            // Writing the value read back must not round it a second time. 12:30:45.0050 with two
            // digits becomes .01, reads back as 100 ticks, and is written as .01 again.
            EXPECT_EQ(text, timeText(back, kFormats[f]));
        }
    }
}

TEST_F(WrittenTimesReadBack, TimesWithZone) {
    for (size_t f = 0; f < std::size(kFormats); ++f) {
        for (KIV_PACKED_TIME_T t : kTimes) {
            // Zones are whole minutes, so conversion leaves seconds and fraction alone and the UTC
            // values can be compared with expectShown even when the local time wraps around
            // midnight.
            for (int16_t tz : std::initializer_list<int16_t>{-840, -330, 0, 45, 840}) {
                const KIV_PACKED_TIMETZ_T v{t, tz};
                const std::string text = timetzText(v, kFormats[f]);
                // Nonzero start values make sure that midnight and zone 0 are really stored by the
                // parser.
                KIV_PACKED_TIMETZ_T back{1, 1};
                ASSERT_EQ(sOKAY, kiv_timetzFromString(text.c_str(), &back)) << text;
                EXPECT_EQ(tz, back.tz) << text;
                expectShown(t, back.time, f, text);
                EXPECT_EQ(text, timetzText(back, kFormats[f]));
            }
        }
    }
}

TEST_F(WrittenTimesReadBack, Timestamps) {
    // The first and last dates leave one day free at their end of the calendar, because the zone
    // loop below moves the stored UTC date by up to 14 hours. 9999-12-30 23:59:59 at -14:00 is
    // stored on 9999-12-31.
    const KIV_PACKED_DATE_T dates[] = {ymd(1, 1, 2), ymd(2020, 2, 29), ymd(9999, 12, 30)};
    for (size_t f = 0; f < std::size(kFormats); ++f) {
        for (KIV_PACKED_TIME_T t : kTimes) {
            for (KIV_PACKED_DATE_T d : dates) {
                // The text is parsed with the order it was written in. The digits alone do not
                // tell the order: 01/02 could be read either way.
                for (int df : {KIV_MMDDYYYY, KIV_YYYYMMDD, KIV_DDMMYYYY}) {
                    const KIV_PACKED_TIMESTAMP_T ts{d, t};
                    const std::string text = timestampText(ts, df, '/', kFormats[f]);
                    KIV_PACKED_TIMESTAMP_T back{};
                    ASSERT_EQ(sOKAY, kiv_timestampFromString(text.c_str(), static_cast<KIV_DATE_FORMAT>(df), &back))
                        << text;
                    EXPECT_EQ(d, back.date) << text;
                    expectShown(t, back.time, f, text);
                    EXPECT_EQ(text, timestampText(back, df, '/', kFormats[f]));

                    // With a zone: the written local time reads back at its zone.
                    for (int16_t tz : std::initializer_list<int16_t>{-840, 0, 330}) {
                        KIV_PACKED_TIMESTAMPTZ_T v{};
                        // ts is taken as the local time at tz. The comparisons below are made with
                        // the converted UTC value v, not with ts.
                        ASSERT_EQ(sOKAY, kiv_timestamptzFromTimestamp(ts, tz, &v));
                        const std::string tztext = timestamptzText(v, kFormats[f]);
                        KIV_PACKED_TIMESTAMPTZ_T vback{};
                        ASSERT_EQ(sOKAY, kiv_timestamptzFromString(tztext.c_str(), KIV_YYYYMMDD, &vback)) << tztext;
                        EXPECT_EQ(v.date, vback.date) << tztext;
                        EXPECT_EQ(tz, vback.tz) << tztext;
                        expectShown(v.time, vback.time, f, tztext);
                        EXPECT_EQ(tztext, timestamptzText(vback, kFormats[f]));
                    }
                }
            }
        }
    }
}

TEST(DateTimeZeroValues, Values) {
    // The zero date is day 1 because 0 is not a valid day. The same holds for the date fields of
    // the two timestamp constants below.
    EXPECT_EQ(1u, kiv_dateZero);
    EXPECT_EQ(0u, kiv_timeZero);
    EXPECT_EQ(0u, kiv_timetzZero.time);
    EXPECT_EQ(0, kiv_timetzZero.tz);
    EXPECT_EQ(1u, kiv_timestampZero.date);
    EXPECT_EQ(0u, kiv_timestampZero.time);
    EXPECT_EQ(1u, kiv_timestamptzZero.date);
    EXPECT_EQ(0u, kiv_timestamptzZero.time);
    EXPECT_EQ(0, kiv_timestamptzZero.tz);
    // Sizes are checked when compiling, so a change of layout stops the build. The two forms with
    // a zone are larger than their fields need, and a later test checks the spare bytes.
    static_assert(sizeof(KIV_PACKED_TIMESTAMP_T) == 8 && sizeof(KIV_PACKED_TIMETZ_T) == 8 &&
                  sizeof(KIV_PACKED_TIMESTAMPTZ_T) == 12);
}

// ---- the clock ----

// Ticks of kiv_timestampNow(tz) lie between the system clock's readings
// before and after it, shifted by tz.
void expectNowBetween(int16_t tz) {
    // One minute is 60 * 10000 = 600000 ticks. The engine returns local time at tz, so both system
    // readings are moved by the same amount before comparing.
    const int64_t shift = static_cast<int64_t>(tz) * 600000;
    // The order matters: one reading before the call and one after it enclose the value whatever
    // the delay between them, so no tolerance is needed. Equality is allowed because two readings
    // can fall in the same tick.
    const int64_t before = ticksOf(system_clock::now());
    KIV_PACKED_TIMESTAMP_T ts{};
    ASSERT_EQ(sOKAY, kiv_timestampNow(tz, &ts));
    const int64_t after = ticksOf(system_clock::now());
    EXPECT_LE(before + shift, ticksOf(ts.date, ts.time)) << tz;
    EXPECT_GE(after + shift, ticksOf(ts.date, ts.time)) << tz;
}

TEST(DateTimeClock, NowFollowsTheSystemClockInUtc) {
    for (int16_t tz : std::initializer_list<int16_t>{0, 120, -330, 840, -840}) expectNowBetween(tz);

    // One pair of readings encloses the four calls below.
    const int64_t before = ticksOf(system_clock::now());
    KIV_PACKED_TIMETZ_T ttz{};
    ASSERT_EQ(sOKAY, kiv_timetzNow(90, &ttz));
    KIV_PACKED_TIMESTAMPTZ_T tstz{};
    ASSERT_EQ(sOKAY, kiv_timestamptzNow(-90, &tstz));
    KIV_PACKED_DATE_T today = 0;
    ASSERT_EQ(sOKAY, kiv_dateToday(0, &today));
    KIV_PACKED_TIME_T now = 0;
    ASSERT_EQ(sOKAY, kiv_timeNow(0, &now));
    const int64_t after = ticksOf(system_clock::now());
    // The zone forms hold UTC.
    EXPECT_EQ(90, ttz.tz);
    EXPECT_EQ(-90, tstz.tz);
    // No shift is applied here, although the zone was -90. Local time in the date and time fields
    // would miss these bounds by an hour and a half.
    EXPECT_LE(before, ticksOf(tstz.date, tstz.time));
    EXPECT_GE(after, ticksOf(tstz.date, tstz.time));
    // Dividing ticks by the length of a day gives back the day number, and the remainder used
    // below gives the time of day.
    EXPECT_LE(before / kTicksPerDay, today);
    EXPECT_GE(after / kTicksPerDay, today);
    // If midnight passes between the two readings, the time of day starts again from 0 and the
    // bounds no longer enclose it. The time checks are skipped in that case, while the date checks
    // above still hold.
    if (before / kTicksPerDay == after / kTicksPerDay) {
        EXPECT_LE(before % kTicksPerDay, ttz.time);
        EXPECT_GE(after % kTicksPerDay, ttz.time);
        EXPECT_LE(before % kTicksPerDay, now);
        EXPECT_GE(after % kTicksPerDay, now);
    }
}

TEST(DateTimeClock, ZoneCheckedFirstAndNullResultReadsNothing) {
    // The value must survive the refused call. 841 is one minute past the permitted zone.
    KIV_PACKED_DATE_T d = 5;
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_dateToday(841, &d));
    EXPECT_EQ(5u, d);
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timeNow(-841, nullptr));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestampNow(1000, nullptr));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timetzNow(-1000, nullptr));
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestamptzNow(841, nullptr));
    // With a valid zone a null result is accepted and reported as sOKAY, unlike in the pack,
    // unpack and parse functions, which return eINVNULLARG.
    EXPECT_EQ(sOKAY, kiv_dateToday(0, nullptr));
    EXPECT_EQ(sOKAY, kiv_timeNow(0, nullptr));
    EXPECT_EQ(sOKAY, kiv_timestampNow(0, nullptr));
    EXPECT_EQ(sOKAY, kiv_timetzNow(0, nullptr));
    EXPECT_EQ(sOKAY, kiv_timestamptzNow(0, nullptr));
    char buf[64];
    EXPECT_EQ(eBASE_INVTIMEZONE, kiv_timestampNowAsString(900, buf, sizeof buf));
}

TEST(DateTimeClock, NowAsString) {
    char buf[64];
    const int64_t before = ticksOf(system_clock::now());
    ASSERT_EQ(sOKAY, kiv_timestampNowAsString(60, buf, sizeof buf));
    const int64_t after = ticksOf(system_clock::now());
    // The date takes 10 characters, the blank 1 and the time with four fraction digits 13.
    EXPECT_EQ(24u, std::strlen(buf)) << buf; // YYYY-MM-DD HH:MM:SS.FFFF
    KIV_PACKED_TIMESTAMP_T ts{};
    ASSERT_EQ(sOKAY, kiv_timestampFromString(buf, KIV_YYYYMMDD, &ts)) << buf;
    // The text holds local time at zone 60, so the bounds move by 60 * 600000 = 36000000 ticks.
    EXPECT_LE(before + 36000000, ticksOf(ts.date, ts.time));
    EXPECT_GE(after + 36000000, ticksOf(ts.date, ts.time));

    ASSERT_EQ(sOKAY, kiv_timestamptzNowAsString(-330, buf, sizeof buf));
    EXPECT_EQ(31u, std::strlen(buf)) << buf;
    // The zone begins directly after the 24 characters of the timestamp and takes 7 with its
    // leading blank, which makes the 31 checked above.
    EXPECT_STREQ(" -05:30", buf + 24);
    KIV_PACKED_TIMESTAMPTZ_T tstz{};
    ASSERT_EQ(sOKAY, kiv_timestamptzFromString(buf, KIV_YYYYMMDD, &tstz)) << buf;
    EXPECT_EQ(-330, tstz.tz);

    ASSERT_EQ(sOKAY, kiv_dateNowAsString(0, buf, sizeof buf));
    KIV_PACKED_DATE_T d = 0;
    ASSERT_EQ(sOKAY, kiv_dateFromString(buf, KIV_YYYYMMDD, &d));
    EXPECT_EQ(10u, std::strlen(buf));
    ASSERT_EQ(sOKAY, kiv_timeNowAsString(0, buf, sizeof buf));
    EXPECT_EQ(13u, std::strlen(buf)) << buf;
    ASSERT_EQ(sOKAY, kiv_timetzNowAsString(840, buf, sizeof buf));
    EXPECT_EQ(20u, std::strlen(buf)) << buf;
    // Without a date the zone starts after the 13 characters of the time, for a total of 20.
    EXPECT_STREQ(" +14:00", buf + 13);

    // A short buffer keeps what fit and is not reported.
    ASSERT_EQ(sOKAY, kiv_timestampNowAsString(0, buf, 5));
    EXPECT_EQ(4u, std::strlen(buf));
}

TEST(DateTimeClock, NowAsDoubleIsTheNanosecondClock) {
    // The reference readings are in seconds as double, like the value tested. A double cannot hold
    // a large nanosecond count exactly, so close readings may come out equal and both bounds allow
    // equality.
    const double before = static_cast<double>(psp_timeNanoSecs()) / 1e9;
    const double now = kiv_timestampNowAsDouble();
    const double after = static_cast<double>(psp_timeNanoSecs()) / 1e9;
    EXPECT_LE(before, now);
    EXPECT_GE(after, now);
}

// The clock is read in UTC whatever the process's TZ says.
TEST(DateTimeClock, IgnoresTheLocalZone) {
    // setenv changes the whole process, so this runs in a child and the tests that follow keep
    // their TZ.
    KIV_EXPECT_CHILD_OK([] {
        ASSERT_EQ(0, setenv("TZ", "EST+5", 1));
        // tzset makes the C library take up the new TZ at once. In this notation EST+5 is five
        // hours west of UTC, the reverse of the engine's sign. A clock that followed it would be
        // five hours off and fall outside the bounds of expectNowBetween.
        tzset();
        expectNowBetween(0);
        // The second zone lies east of UTC and is not a whole number of hours, so an error in the
        // other direction would show too.
        ASSERT_EQ(0, setenv("TZ", "IST-5:30", 1));
        tzset();
        expectNowBetween(0);
    });
}

// Values with a zone are stored and compared as bytes: every byte of one is
// set, its padding to zero, whatever the memory held before.
TEST(TimeZone, PackedValuesWithAZoneHaveZeroPadding) {
    // Returns true when the bytes from offset from up to size are all zero. It reads the object as
    // raw bytes because padding cannot be reached through its fields.
    const auto zeroPadding = [](const void *p, size_t from, size_t size) {
        const auto *b = static_cast<const uint8_t *>(p);
        for (size_t i = from; i < size; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    // The padding begins right after tz, the last field. The time form uses 6 of its 8 bytes and
    // the timestamp form 10 of its 12, which leaves two to check in each.
    constexpr size_t kTimeTzUsed = offsetof(KIV_PACKED_TIMETZ_T, tz) + sizeof(int16_t);
    constexpr size_t kTimestampTzUsed = offsetof(KIV_PACKED_TIMESTAMPTZ_T, tz) + sizeof(int16_t);

    KIV_PACKED_TIMESTAMPTZ_T tstz;
    // The pattern is nonzero, so padding that a function skipped would still hold 0xA5. It is
    // written again before the next call, because the zero bytes left by the previous one would
    // hide such a gap.
    memset(&tstz, 0xA5, sizeof tstz);
    ASSERT_EQ(sOKAY, kiv_timestamptzFromTimestamp({ymd(2024, 2, 5), hms(0, 30, 0)}, 60, &tstz));
    EXPECT_TRUE(zeroPadding(&tstz, kTimestampTzUsed, sizeof tstz));
    memset(&tstz, 0xA5, sizeof tstz);
    // Parsing and reading the clock are tested besides conversion, so that each of these ways to
    // produce a value is shown to set the padding.
    ASSERT_EQ(sOKAY, kiv_timestamptzFromString("2024-02-05 00:30:00+01:00", KIV_YYYYMMDD, &tstz));
    EXPECT_TRUE(zeroPadding(&tstz, kTimestampTzUsed, sizeof tstz));
    memset(&tstz, 0xA5, sizeof tstz);
    ASSERT_EQ(sOKAY, kiv_timestamptzNow(60, &tstz));
    EXPECT_TRUE(zeroPadding(&tstz, kTimestampTzUsed, sizeof tstz));

    KIV_PACKED_TIMETZ_T timetz;
    // The shorter type has its own offset and needs its own check.
    memset(&timetz, 0xA5, sizeof timetz);
    ASSERT_EQ(sOKAY, kiv_timetzNow(-90, &timetz));
    EXPECT_TRUE(zeroPadding(&timetz, kTimeTzUsed, sizeof timetz));
}

} // namespace time_timestamp_test
} // namespace
