// The date and time functions called through SQL: the parts of dates
// across the calendar's awkward edges (century years, leap days, the ends
// of the two-digit-year windows, the first and last day), the parts of
// times, trunctime with each of its units, the refusals of wrong kinds,
// and the clock functions and age against the C library's clock.
#include <ctime>

#include <chrono>
#include <cstdio>
#include <string>

#include "scalar_run.h"
#include "sql/zsqlsys.h"

namespace {

using namespace kivtest::scalar;

class ScalarDatetimeTest : public ScalarTest {
  protected:
    // The connection's zone in minutes. It has no SQL setter yet, so the
    // tests set the connection's field.
    void setZone(int16_t tz) { hdbc_->time_zone = tz; }

    // A call over an argument of a kind the function does not take: bound
    // to a marker it fails when it runs with eSQL_FCNARG; written as a
    // literal it fails at prepare, with the compiler's own check of the
    // argument kinds (eTYPEMISMATCH) or through the fold (eSQL_FCNARG).
    void checkRefused(const std::string &call, const FnArg &arg, int line) {
        const std::string where = "line " + std::to_string(line) + ": " + call + " of " + arg.literal;
        std::string folded = call;
        folded.replace(folded.find('?'), 1, arg.literal);
        const Want f = runOne(folded, {arg}, false);
        EXPECT_TRUE(f.rc == eSQL_FCNARG || f.rc == eTYPEMISMATCH) << where << " gave " << f.rc << " " << f.text;
        const Want r = runOne(call, {arg}, true);
        EXPECT_EQ(eSQL_FCNARG, r.rc) << where << " at run time gave " << r.text;
    }
};

std::string str(int64_t v) { return std::to_string(v); }

// ---- parts of a date ------------------------------------------------------

struct DateCase {
    int32_t y;
    uint16_t m, d;
    int dom, dow, doy, week, quarter;
};

// dow: Sunday 1 .. Saturday 7; week: whole weeks since January 1, plus 1.
constexpr DateCase kDates[] = {
    {1, 1, 1, 1, 2, 1, 1, 1},          // day 1 of the calendar, a Monday
    {1600, 12, 31, 31, 1, 366, 53, 4}, // a leap century year ends
    {1900, 2, 28, 28, 4, 59, 9, 1},    // 1900 has no February 29
    {1900, 3, 1, 1, 5, 60, 9, 1},      // so March 1 is day 60
    {1904, 2, 29, 29, 2, 60, 9, 1},    // the first leap day after 1900
    {1949, 12, 31, 31, 7, 365, 53, 4}, // the last day before a 1950 window
    {1950, 1, 1, 1, 1, 1, 1, 1},       //
    {2000, 2, 29, 29, 3, 60, 9, 1},    // a leap century year
    {2024, 12, 31, 31, 3, 366, 53, 4}, // a leap year ends
    {2049, 12, 31, 31, 6, 365, 53, 4}, // the last day of a 2049 window
    {2050, 1, 1, 1, 7, 1, 1, 1},       //
    {2100, 2, 28, 28, 1, 59, 9, 1},    // 2100 has no February 29
    {2100, 3, 1, 1, 2, 60, 9, 1},      //
    {2400, 2, 29, 29, 3, 60, 9, 1},    //
    {9999, 12, 31, 31, 6, 365, 53, 4}, // the last day of the calendar
};

TEST_F(ScalarDatetimeTest, PartsOfDatesAndTimestamps) {
    for (const DateCase &c : kDates) {
        const std::string at = std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d);
        SCOPED_TRACE(at);
        // The same parts from a DATE and from a TIMESTAMP at the last tick
        // of that day.
        for (const FnArg &a : {dateArg(c.y, c.m, c.d), stampArg(c.y, c.m, c.d, 23, 59, 59, 9999)}) {
            checkFn("year(?)", {a}, is(str(c.y)), __LINE__);
            checkFn("month(?)", {a}, is(str(c.m)), __LINE__);
            checkFn("dayofmonth(?)", {a}, is(str(c.dom)), __LINE__);
            checkFn("dayofweek(?)", {a}, is(str(c.dow)), __LINE__);
            checkFn("dayofyear(?)", {a}, is(str(c.doy)), __LINE__);
            checkFn("week(?)", {a}, is(str(c.week)), __LINE__);
            checkFn("quarter(?)", {a}, is(str(c.quarter)), __LINE__);
        }
    }
    // Each quarter's first and last month.
    const int months[][2] = {{1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}, {9, 3}, {10, 4}, {12, 4}};
    for (const auto &mq : months)
        checkFn("quarter(?)", {dateArg(2023, static_cast<uint16_t>(mq[0]), 15)}, is(str(mq[1])), __LINE__);
}

// ---- parts of a time --------------------------------------------------------

TEST_F(ScalarDatetimeTest, PartsOfTimesAndTimestamps) {
    struct TimeCase {
        uint16_t h, mi, s, frac;
    };
    const TimeCase times[] = {{0, 0, 0, 0}, {10, 17, 45, 0}, {12, 0, 0, 1}, {23, 59, 59, 9999}};
    for (const TimeCase &c : times) {
        SCOPED_TRACE(str(c.h) + ":" + str(c.mi) + ":" + str(c.s) + "." + str(c.frac));
        for (const FnArg &a : {timeArg(c.h, c.mi, c.s, c.frac), stampArg(1900, 3, 1, c.h, c.mi, c.s, c.frac),
                               stampArg(2100, 2, 28, c.h, c.mi, c.s, c.frac)}) {
            checkFn("hour(?)", {a}, is(str(c.h)), __LINE__);
            checkFn("minute(?)", {a}, is(str(c.mi)), __LINE__);
            checkFn("second(?)", {a}, is(str(c.s)), __LINE__);
        }
    }
}

// ---- NULL and wrong kinds ------------------------------------------------------

TEST_F(ScalarDatetimeTest, NullGivesNullAndOtherKindsAreRefused) {
    const char *dateFns[] = {"year(?)",      "month(?)", "dayofmonth(?)", "dayofweek(?)",
                             "dayofyear(?)", "week(?)",  "quarter(?)"};
    for (const char *call : dateFns) {
        SCOPED_TRACE(call);
        checkFn(call, {null()}, is("NULL"), __LINE__);
        // Text is not read as a date; a time has no day.
        checkRefused(call, text("2020-01-31"), __LINE__);
        checkRefused(call, num(20200131), __LINE__);
        checkRefused(call, real(1.5), __LINE__);
        checkRefused(call, timeArg(10, 0, 0), __LINE__);
    }
    const char *timeFns[] = {"hour(?)", "minute(?)", "second(?)"};
    for (const char *call : timeFns) {
        SCOPED_TRACE(call);
        checkFn(call, {null()}, is("NULL"), __LINE__);
        checkRefused(call, text("10:17:45"), __LINE__);
        checkRefused(call, num(101745), __LINE__);
        // A date has no time of day.
        checkRefused(call, dateArg(2020, 1, 31), __LINE__);
    }
}

// ---- trunctime ---------------------------------------------------------------------

TEST_F(ScalarDatetimeTest, TrunctimeRoundsDownToEachUnit) {
    // The last tick of a day, rounded down by every unit of the table.
    struct Unit {
        const char *unit;
        const char *time;
    };
    const Unit units[] = {
        {"1S", "23:59:59.0000"},  {"5S", "23:59:55.0000"},  {"10S", "23:59:50.0000"}, {"15S", "23:59:45.0000"},
        {"20S", "23:59:40.0000"}, {"30S", "23:59:30.0000"}, {"1M", "23:59:00.0000"},  {"5M", "23:55:00.0000"},
        {"10M", "23:50:00.0000"}, {"15M", "23:45:00.0000"}, {"20M", "23:40:00.0000"}, {"30M", "23:30:00.0000"},
        {"1H", "23:00:00.0000"},  {"3H", "21:00:00.0000"},  {"4H", "20:00:00.0000"},  {"6H", "18:00:00.0000"},
        {"8H", "16:00:00.0000"},  {"12H", "12:00:00.0000"},
    };
    for (const Unit &u : units) {
        SCOPED_TRACE(u.unit);
        checkFn("trunctime(?, ?)", {timeArg(23, 59, 59, 9999), text(u.unit)}, is(u.time), __LINE__);
        // A timestamp keeps its day, also at the ends of the windows.
        checkFn("trunctime(?, ?)", {stampArg(1949, 12, 31, 23, 59, 59, 9999), text(u.unit)},
                is(std::string("1949-12-31 ") + u.time), __LINE__);
    }
    checkFn("trunctime(?, ?)", {timeArg(10, 17, 45), text("15m")}, is("10:15:00.0000"), __LINE__);
    checkFn("trunctime(?, ?)", {timeArg(10, 17, 45), text("15M")}, is("10:15:00.0000"), __LINE__);
    checkFn("truncate_time(?, ?)", {timeArg(10, 17, 45), text("15m")}, is("10:15:00.0000"), __LINE__);
    checkFn("trunctime(?, ?)", {stampArg(2050, 1, 1, 10, 17, 45), text("15m")}, is("2050-01-01 10:15:00.0000"),
            __LINE__);
    // On a boundary already: unchanged; midnight stays midnight.
    checkFn("trunctime(?, ?)", {timeArg(10, 15, 0), text("15m")}, is("10:15:00.0000"), __LINE__);
    checkFn("trunctime(?, ?)", {timeArg(0, 0, 0), text("12h")}, is("00:00:00.0000"), __LINE__);
}

TEST_F(ScalarDatetimeTest, TrunctimeRefusesWhatIsNoUnitOrNoTime) {
    const FnArg t = timeArg(10, 17, 45);
    for (const char *unit : {"7m", "", "15", "m", "15 m", " 15m", "15mm", "1d", "60S", "24H"}) {
        SCOPED_TRACE(std::string("unit '") + unit + "'");
        checkFn("trunctime(?, ?)", {t, text(unit)}, fails(eSQL_FCNARG), __LINE__);
    }
    checkRefused("trunctime(TIME '10:17:45', ?)", num(15), __LINE__);
    checkRefused("trunctime(?, '1h')", dateArg(2020, 1, 31), __LINE__);
    checkRefused("trunctime(?, '1h')", num(101745), __LINE__);
    checkRefused("trunctime(?, '1h')", text("10:17:45"), __LINE__);
    checkFn("trunctime(?, ?)", {null(), text("1h")}, is("NULL"), __LINE__);
    checkFn("trunctime(?, ?)", {t, null()}, is("NULL"), __LINE__);
}

// ---- the zone forms ---------------------------------------------------------------

TEST_F(ScalarDatetimeTest, ZoneFormsAreReadAsStored) {
    // No literal writes these kinds: bound to markers only.
    const KIV_TIMESTAMP_T fields{2100, 2, 28, 10, 17, 45, 0};
    KIV_PACKED_TIMESTAMP_T ts{};
    ASSERT_EQ(sOKAY, kiv_timestampPack(&fields, &ts));
    const KIV_PACKED_TIMESTAMPTZ_T tstz{ts.date, ts.time, 330};
    const KIV_PACKED_TIMETZ_T ttz{ts.time, -120};
    auto bindTstz = [&](KIV_STMT s, uint16_t n) {
        return kiv_stmtAssignParam(s, nullptr, n, KIV_TIMESTAMPTZ, &tstz, sizeof tstz);
    };
    auto bindTtz = [&](KIV_STMT s, uint16_t n) {
        return kiv_stmtAssignParam(s, nullptr, n, KIV_TIMETZ, &ttz, sizeof ttz);
    };
    struct Case {
        const char *call;
        bool stamp;
        const char *want;
    };
    const Case cases[] = {
        {"year(?)", true, "2100"},   {"month(?)", true, "2"},    {"dayofmonth(?)", true, "28"},
        {"hour(?)", true, "10"},     {"minute(?)", true, "17"},  {"second(?)", true, "45"},
        {"hour(?)", false, "10"},    {"minute(?)", false, "17"}, {"second(?)", false, "45"},
        {"year(?)", false, nullptr}, // a time has no day
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.stamp ? " of a timestamp with zone" : " of a time with zone"));
        FnArg a = raw("", c.stamp ? std::function<KIV_RETCODE(KIV_STMT, uint16_t)>(bindTstz)
                                  : std::function<KIV_RETCODE(KIV_STMT, uint16_t)>(bindTtz));
        const Want got = runOne(c.call, {a}, true);
        if (c.want == nullptr) {
            EXPECT_EQ(eSQL_FCNARG, got.rc);
        } else {
            EXPECT_EQ(sOKAY, got.rc) << lastInfo();
            EXPECT_EQ(c.want, got.text);
        }
    }
    // trunctime keeps the kind and the zone and rounds the stored time:
    // the parts of the result are the rounded parts.
    for (bool stamp : {true, false}) {
        FnArg a = raw("", stamp ? std::function<KIV_RETCODE(KIV_STMT, uint16_t)>(bindTstz)
                                : std::function<KIV_RETCODE(KIV_STMT, uint16_t)>(bindTtz));
        const Want kind = runOne("typeof(trunctime(?, '15m'))", {a}, true);
        EXPECT_EQ(sOKAY, kind.rc) << lastInfo();
        EXPECT_EQ(stamp ? "timestamptz" : "timetz", kind.text);
        const Want h = runOne("hour(trunctime(?, '15m'))", {a}, true);
        const Want m = runOne("minute(trunctime(?, '15m'))", {a}, true);
        const Want s = runOne("second(trunctime(?, '15m'))", {a}, true);
        EXPECT_EQ("10 15 0", h.text + " " + m.text + " " + s.text) << (stamp ? "timestamp" : "time");
    }
}

TEST_F(ScalarDatetimeTest, DayNumbersOutsideTheCalendarAreRefused) {
    // No literal writes them; a bound day number can (the accessors would
    // read them as 0001-01-01).
    for (KIV_PACKED_DATE_T day : {0u, KIV_MAX_PACKED_DATE + 1, UINT32_MAX}) {
        FnArg a = raw("", [day](KIV_STMT s, uint16_t n) { return kiv_stmtAssignDateParam(s, nullptr, n, day); });
        for (const char *call : {"year(?)", "dayofweek(?)", "dayofyear(?)", "week(?)", "age(?)"}) {
            SCOPED_TRACE(std::string(call) + " of day " + str(day));
            EXPECT_EQ(eBASE_INVDATE, runOne(call, {a}, true).rc);
        }
    }
}

// ---- the calendar against an independent one ---------------------------------------

TEST(DateCalendar, EveryDayAgreesWithTheStandardCalendar) {
    using namespace std::chrono;
    const int64_t dayOne = sys_days{year{1} / January / 1}.time_since_epoch().count();
    int bad = 0;
    for (KIV_PACKED_DATE_T p = 1; p <= KIV_MAX_PACKED_DATE && bad < 5; ++p) {
        const sys_days sd{days{dayOne + p - 1}};
        const year_month_day ymd{sd};
        const int y = static_cast<int>(ymd.year());
        const unsigned m = static_cast<unsigned>(ymd.month());
        const unsigned d = static_cast<unsigned>(ymd.day());
        const int64_t doy = (sd - sys_days{ymd.year() / January / 1}).count() + 1;
        const unsigned dow = weekday{sd}.c_encoding() + 1;
        const bool ok = kiv_dateYear(p) == y && kiv_dateMonth(p) == m && kiv_dateDayOfMonth(p) == d &&
                        kiv_dateDayOfYear(p) == doy && kiv_dateDayOfWeek(p) == dow &&
                        kiv_dateWeek(p) == (doy - 1) / 7 + 1 && kiv_dateQuarter(p) == (m + 2) / 3;
        if (!ok) {
            ++bad;
            ADD_FAILURE() << "day " << p << " is " << y << "-" << m << "-" << d;
        }
    }
}

// ---- the clock ----------------------------------------------------------------------

// The UTC fields of a calendar time shifted by tz minutes.
struct tm shiftedUtc(time_t at, int tz) {
    const time_t t = at + static_cast<time_t>(tz) * 60;
    struct tm out {};
    gmtime_r(&t, &out);
    return out;
}

std::string dateText(const struct tm &t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

// The wall clock to the second as the engine reads it: time() can trail
// the precise clock by a tick, so a stamp taken just after a second turned
// would seem to come after a later time().
time_t wallClockSeconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

TEST_F(ScalarDatetimeTest, ClockFunctionsFollowTheConnectionsZone) {
    KIV_DATE_FORMAT df{};
    char ds = 0;
    KIV_TIME_FORMAT tf{};
    ASSERT_EQ(sOKAY, kiv_sqlGetDateTimeFormat(hdbc_, &df, &ds, &tf, nullptr));
    ASSERT_EQ(KIV_YYYYMMDD, df);
    ASSERT_EQ('-', ds);
    ASSERT_EQ(KIV_HHMMSSFFFF, tf);
    // The zones 28 hours apart give different days at any hour.
    for (int zone : {0, 840, -840, 330}) {
        const auto tz = static_cast<int16_t>(zone);
        SCOPED_TRACE("zone " + std::to_string(tz));
        setZone(tz);

        const time_t before = wallClockSeconds();
        const Want date = runOne("curdate()", {}, false);
        const Want clock = runOne("curtime()", {}, false);
        const Want stamp = runOne("curts()", {}, false);
        const time_t after = wallClockSeconds();
        ASSERT_EQ(sOKAY, date.rc) << lastInfo();
        ASSERT_EQ(sOKAY, clock.rc) << lastInfo();
        ASSERT_EQ(sOKAY, stamp.rc) << lastInfo();

        const std::string d0 = dateText(shiftedUtc(before, tz));
        const std::string d1 = dateText(shiftedUtc(after, tz));
        EXPECT_TRUE(date.text == d0 || date.text == d1) << date.text << " is not " << d0;

        // The time of day within the seconds the calls took (the clock is
        // read to the tick, the C library's to the second).
        int h = -1, mi = -1, s = -1, f = -1;
        ASSERT_EQ(4, std::sscanf(clock.text.c_str(), "%d:%d:%d.%d", &h, &mi, &s, &f)) << clock.text;
        const long got = h * 3600L + mi * 60L + s;
        const struct tm b = shiftedUtc(before, tz);
        const long from = b.tm_hour * 3600L + b.tm_min * 60L + b.tm_sec;
        const long elapsed = ((got - from) % 86400 + 86400) % 86400;
        EXPECT_LE(elapsed, static_cast<long>(after - before)) << clock.text;

        struct tm st {};
        ASSERT_EQ(6, std::sscanf(stamp.text.c_str(), "%d-%d-%d %d:%d:%d", &st.tm_year, &st.tm_mon, &st.tm_mday,
                                 &st.tm_hour, &st.tm_min, &st.tm_sec))
            << stamp.text;
        st.tm_year -= 1900;
        st.tm_mon -= 1;
        const time_t stampAt = timegm(&st) - static_cast<time_t>(tz) * 60;
        EXPECT_GE(stampAt, before) << stamp.text;
        EXPECT_LE(stampAt, after) << stamp.text;
    }
    // A zone the clock refuses fails the call.
    setZone(900);
    for (const char *call : {"curdate()", "curtime()", "curts()"})
        EXPECT_EQ(eBASE_INVTIMEZONE, runOne(call, {}, false).rc);
    setZone(0);
}

TEST_F(ScalarDatetimeTest, ClockFunctionsAreNotFolded) {
    // Prepared once and run twice a second apart: a folded value would
    // keep the time of the prepare.
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT curts()"));
    std::string seen[2];
    for (std::string &out : seen) {
        if (&out != seen) psp_sleep(1100);
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n)) << lastInfo();
        ASSERT_EQ(1, n);
        ASSERT_EQ(sOKAY, render(vals[0], &out));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// Whole years from y-m-d to the local date t.
int yearsTo(const struct tm &t, int y, int m, int d) {
    int years = t.tm_year + 1900 - y;
    if (t.tm_mon + 1 < m || (t.tm_mon + 1 == m && t.tm_mday < d)) --years;
    return years;
}

TEST_F(ScalarDatetimeTest, AgeCountsWholeYearsToTheLocalToday) {
    const time_t now = time(nullptr);
    struct tm today {};
    ASSERT_NE(nullptr, localtime_r(&now, &today));
    // Yesterday, today and tomorrow of 32 years ago (a year of the same
    // leap kind, so each exists).
    auto dayOf = [&](int shift) {
        struct tm t = today;
        t.tm_mday += shift;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        (void)mktime(&t); // normalizes the day into its month
        return t;
    };
    struct Birth {
        int y, m, d;
    };
    std::vector<Birth> births;
    for (int shift : {-1, 0, 1}) {
        const struct tm t = dayOf(shift);
        births.push_back({t.tm_year + 1900 - 32, t.tm_mon + 1, t.tm_mday});
    }
    // The first of the months before and after this one: the month alone
    // decides.
    for (int month : {today.tm_mon, today.tm_mon + 2})
        if (month >= 1 && month <= 12) births.push_back({today.tm_year + 1900 - 32, month, 1});
    for (Birth b : {Birth{1900, 3, 1}, Birth{1904, 2, 29}, Birth{1949, 12, 31}, Birth{2050, 1, 1}, Birth{2100, 2, 28},
                    Birth{1, 1, 1}, Birth{9999, 12, 31}})
        births.push_back(b);

    for (const Birth &b : births) {
        const auto y = static_cast<int32_t>(b.y);
        const auto m = static_cast<uint16_t>(b.m);
        const auto d = static_cast<uint16_t>(b.d);
        for (const FnArg &a : {dateArg(y, m, d), stampArg(y, m, d, 23, 59, 59)}) {
            SCOPED_TRACE("age(" + a.literal + ")");
            const time_t t0 = wallClockSeconds();
            const Want folded = runOne("age(" + a.literal + ")", {}, false);
            const Want run = runOne("age(?)", {a}, true);
            const time_t t1 = wallClockSeconds();
            struct tm l0 {};
            struct tm l1 {};
            ASSERT_NE(nullptr, localtime_r(&t0, &l0));
            ASSERT_NE(nullptr, localtime_r(&t1, &l1));
            // Across a local midnight either day's count is right.
            const std::string e0 = str(yearsTo(l0, b.y, b.m, b.d));
            const std::string e1 = str(yearsTo(l1, b.y, b.m, b.d));
            for (const Want &w : {folded, run}) {
                ASSERT_EQ(sOKAY, w.rc) << lastInfo();
                EXPECT_TRUE(w.text == e0 || w.text == e1) << w.text << " is not " << e0;
            }
        }
    }
    // Tomorrow 32 years ago is not yet 32 years: the rule, not the
    // oracle's copy of it.
    const struct tm tomorrow = dayOf(1);
    if (tomorrow.tm_year == today.tm_year) {
        const Want w = runOne("age(?)",
                              {dateArg(tomorrow.tm_year + 1900 - 32, static_cast<uint16_t>(tomorrow.tm_mon + 1),
                                       static_cast<uint16_t>(tomorrow.tm_mday))},
                              true);
        EXPECT_EQ("31", w.text);
    }
    checkFn("age(?)", {null()}, is("NULL"), __LINE__);
    checkRefused("age(?)", timeArg(10, 0, 0), __LINE__);
    checkRefused("age(?)", text("1949-12-31"), __LINE__);
    checkRefused("age(?)", num(1949), __LINE__);
}

} // namespace
