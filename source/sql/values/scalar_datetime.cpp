// scalar_datetime.cpp - the built-in date and time functions: the parts of
// a date (year .. dayofyear, week), of a time of day (hour, minute,
// second), the clock in the connection's zone (curdate, curtime,
// curtimestamp), age in whole years and trunctime, which rounds a time of
// day down to a unit of its table.
//
// A date argument is a DATE, TIMESTAMP or TIMESTAMPTZ read through its day
// number; a time argument a TIME, TIMETZ, TIMESTAMP or TIMESTAMPTZ read
// through its time of day. The zone forms are read as stored: the
// displacement plays no part. Any other kind, an array included, is
// refused with eSQL_FCNARG; text is not read as a date.
#include <strings.h>

#include <iterator>

#include "kivdate.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"
#include "sql/values/scalar_fcns.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

// The day number of a date argument into *day: sOKAY, eSQL_FCNARG for a
// value of another kind, eBASE_INVDATE for a day number outside the
// calendar (the accessors would read it as 0001-01-01).
KIV_RETCODE dayOf(const KIV_VALUE &v, KIV_PACKED_DATE_T *day) {
    if (v.elts != 0) return eSQL_FCNARG;
    KIV_PACKED_DATE_T d = 0;
    switch (v.type) {
        case KIV_DATE:
            d = v.vt.dtv;
            break;
        case KIV_TIMESTAMP:
            d = v.vt.tsv.date;
            break;
        case KIV_TIMESTAMPTZ:
            if (v.vt.tszv == nullptr) return eSQL_FCNARG;
            d = v.vt.tszv->date;
            break;
        default:
            return eSQL_FCNARG;
    }
    if (d < 1 || d > KIV_MAX_PACKED_DATE) return eBASE_INVDATE;
    *day = d;
    return sOKAY;
}

// The time of day of a time argument into *time: sOKAY or eSQL_FCNARG.
KIV_RETCODE timeOf(const KIV_VALUE &v, KIV_PACKED_TIME_T *time) {
    if (v.elts != 0) return eSQL_FCNARG;
    switch (v.type) {
        case KIV_TIME:
            *time = v.vt.tmv;
            return sOKAY;
        case KIV_TIMETZ:
            *time = v.vt.tmzv.time;
            return sOKAY;
        case KIV_TIMESTAMP:
            *time = v.vt.tsv.time;
            return sOKAY;
        case KIV_TIMESTAMPTZ:
            if (v.vt.tszv == nullptr) return eSQL_FCNARG;
            *time = v.vt.tszv->time;
            return sOKAY;
        default:
            return eSQL_FCNARG;
    }
}

// The connection's zone, in minutes; 0 without a statement.
int16_t zoneOf(KIV_STMT hstmt) { return hstmt != nullptr && hstmt->hdbc != nullptr ? hstmt->hdbc->time_zone : 0; }

// A SMALLINT part of the day of args[0] (year, month, ...).
template <uint16_t (*Part)(KIV_PACKED_DATE_T)>
int16_t datePart(KIV_VALUE *result, const KIV_VALUE *args) {
    KIV_PACKED_DATE_T day = 0;
    const KIV_RETCODE rc = dayOf(args[0], &day);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetInt16(result, static_cast<int16_t>(Part(day)));
    return 0;
}

uint16_t yearOf(KIV_PACKED_DATE_T day) { return static_cast<uint16_t>(kiv_dateYear(day)); }

// A part of the time of day of args[0] (hour, minute, second).
KIV_RETCODE timePart(const KIV_VALUE *args, uint16_t (*part)(KIV_PACKED_TIME_T), uint16_t *out) {
    KIV_PACKED_TIME_T time = 0;
    KIV_TRY(timeOf(args[0], &time));
    *out = part(time);
    return sOKAY;
}

// The units of trunctime and their length in 1/10000 s.
struct TruncUnit {
    const char *spec;
    uint32_t factor;
};
constexpr TruncUnit tts_tab[] = {
    {"1S", 10000},    {"5S", 50000},     {"10S", 100000},   {"15S", 150000},   {"20S", 200000},   {"30S", 300000},
    {"1M", 600000},   {"5M", 3000000},   {"10M", 6000000},  {"15M", 9000000},  {"20M", 12000000}, {"30M", 18000000},
    {"1H", 36000000}, {"3H", 108000000}, {"4H", 144000000}, {"6H", 216000000}, {"8H", 288000000}, {"12H", 432000000},
};
static_assert(std::size(tts_tab) == 18, "eighteen units");

constexpr bool unitsDivideTheDay() {
    for (const TruncUnit &u : tts_tab)
        if (u.factor == 0 || KIV_TIME_TICKS_PER_DAY % u.factor != 0) return false;
    return true;
}
static_assert(unitsDivideTheDay(), "a rounded time stays within its day");

// The factor of the unit text v, 0 when v is no narrow text or no unit.
uint32_t unitFactor(const KIV_VALUE &v) {
    if (v.elts != 0 || !valIsNarrowText(v.type) || v.vt.cv == nullptr) return 0;
    for (const TruncUnit &u : tts_tab)
        if (strcasecmp(v.vt.cv, u.spec) == 0) return u.factor;
    return 0;
}

KIV_PACKED_TIME_T roundDown(KIV_PACKED_TIME_T t, uint32_t factor) { return t - t % factor; }

} // namespace

extern "C" int16_t fcnAge(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    KIV_PACKED_DATE_T day = 0;
    const KIV_RETCODE rc = dayOf(args[0], &day);
    if (rc != sOKAY) return scalarFail(result, rc);
    struct tm now {};
    if (psp_timeLocaltime(psp_timeSecs(), &now) == nullptr) return scalarFail(result, ePSP_FAILURE);
    KIV_DATE_T born{};
    if (kiv_dateUnpack(day, &born) != sOKAY) return scalarFail(result, eBASE_INVDATE);
    const int32_t month = now.tm_mon + 1;
    int32_t years = now.tm_year + 1900 - born.year;
    // Not yet this year's anniversary: one whole year fewer.
    if (month < born.month || (month == born.month && now.tm_mday < born.day)) --years;
    kiv_valueSetInt32(result, years);
    return 0;
}

extern "C" int16_t fcnCurDate(KIV_VALUE *result, KIV_VALUE *, KIV_STMT hstmt) {
    KIV_PACKED_DATE_T today = 0;
    const KIV_RETCODE rc = kiv_dateToday(zoneOf(hstmt), &today);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetDate(result, today);
    return 0;
}

extern "C" int16_t fcnCurTime(KIV_VALUE *result, KIV_VALUE *, KIV_STMT hstmt) {
    KIV_PACKED_TIME_T now = 0;
    const KIV_RETCODE rc = kiv_timeNow(zoneOf(hstmt), &now);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetTime(result, now);
    return 0;
}

extern "C" int16_t fcnCurTimestamp(KIV_VALUE *result, KIV_VALUE *, KIV_STMT hstmt) {
    KIV_PACKED_TIMESTAMP_T now{};
    const KIV_RETCODE rc = kiv_timestampNow(zoneOf(hstmt), &now);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetTimestamp(result, now);
    return 0;
}

extern "C" int16_t fcnDayOfMonth(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    return datePart<kiv_dateDayOfMonth>(result, args);
}

extern "C" int16_t fcnDayOfWeek(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    return datePart<kiv_dateDayOfWeek>(result, args);
}

extern "C" int16_t fcnDayOfYear(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    return datePart<kiv_dateDayOfYear>(result, args);
}

extern "C" int16_t fcnMonth(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    return datePart<kiv_dateMonth>(result, args);
}

extern "C" int16_t fcnQuarter(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    return datePart<kiv_dateQuarter>(result, args);
}

extern "C" int16_t fcnWeek(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    return datePart<kiv_dateWeek>(result, args);
}

extern "C" int16_t fcnYear(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) { return datePart<yearOf>(result, args); }

extern "C" int16_t fcnHour(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    uint16_t part = 0;
    const KIV_RETCODE rc = timePart(args, kiv_timeHour, &part);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetInt16(result, static_cast<int16_t>(part));
    return 0;
}

// minute is declared INTEGER: its value has that type too, so that a
// folded call and a call at run time give the column one type.
extern "C" int16_t fcnMinute(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    uint16_t part = 0;
    const KIV_RETCODE rc = timePart(args, kiv_timeMinute, &part);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetInt32(result, part);
    return 0;
}

extern "C" int16_t fcnSecond(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    uint16_t part = 0;
    const KIV_RETCODE rc = timePart(args, kiv_timeSecond, &part);
    if (rc != sOKAY) return scalarFail(result, rc);
    kiv_valueSetInt16(result, static_cast<int16_t>(part));
    return 0;
}

extern "C" int16_t fcnTruncTime(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_VALUE &v = args[0];
    const uint32_t factor = unitFactor(args[1]);
    if (factor == 0) return scalarFail(result, eSQL_FCNARG);
    KIV_PACKED_TIME_T time = 0;
    const KIV_RETCODE rc = timeOf(v, &time);
    if (rc != sOKAY) return scalarFail(result, rc);
    const KIV_PACKED_TIME_T rounded = roundDown(time, factor);
    switch (v.type) {
        case KIV_TIME:
            kiv_valueSetTime(result, rounded);
            return 0;
        case KIV_TIMETZ:
            kiv_valueSetTimeTZ(result, KIV_PACKED_TIMETZ_T{rounded, v.vt.tmzv.tz});
            return 0;
        case KIV_TIMESTAMP:
            kiv_valueSetTimestamp(result, KIV_PACKED_TIMESTAMP_T{v.vt.tsv.date, rounded});
            return 0;
        default: {
            // TIMESTAMPTZ: a new payload in the row tag, the argument's
            // own may belong to a row or a parameter.
            KIV_ASSERT(v.type == KIV_TIMESTAMPTZ);
            auto *ts = kiv::tagNew<KIV_PACKED_TIMESTAMPTZ_T>(rowTagOf(hstmt));
            if (ts == nullptr) return scalarFail(result, eNOMEMORY);
            *ts = *v.vt.tszv;
            ts->time = rounded;
            kiv_valueInitWithStatusAndType(result, vsOKAY, KIV_TIMESTAMPTZ);
            result->vt.tszv = ts;
            return 0;
        }
    }
}
