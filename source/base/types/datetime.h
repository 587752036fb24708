/*
 * datetime.h - dates, times and timestamps: packing and unpacking, calendar
 * accessors, conversion between zones, text parsing and formatting, the
 * format-name strings of the date and time options, and the clock.
 *
 * A date is a day number of the proleptic Gregorian calendar (0001-01-01 is
 * 1), a time a count of 1/10000 s since midnight; the zone forms hold UTC
 * beside a displacement in minutes (-840 to 840). The value model, the
 * per-type operations, the conversions and the SQL date functions build on
 * these routines. The types are public (kivdatetypes.h).
 *
 * The C part is the interface of the library; the C++ part at the end holds
 * the calendar and text-scanning helpers shared by the sources of this module.
 */
#ifndef KIV_BASE_DATETIME_H
#define KIV_BASE_DATETIME_H

#include <stddef.h>
#include <string.h>

#include "kivdatetypes.h"
#include "kivtypes.h"
#include "psp_format.h"
#include "psp_retcode.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* ---- zero values ------------------------------------------------------- */

KIV_EXPORT extern const KIV_PACKED_DATE_T kiv_dateZero;             /* 0001-01-01 */
KIV_EXPORT extern const KIV_PACKED_TIME_T kiv_timeZero;             /* 00:00:00 */
KIV_EXPORT extern const KIV_PACKED_TIMETZ_T kiv_timetzZero;         /* {0, 0} */
KIV_EXPORT extern const KIV_PACKED_TIMESTAMP_T kiv_timestampZero;   /* {1, 0} */
KIV_EXPORT extern const KIV_PACKED_TIMESTAMPTZ_T kiv_timestamptzZero; /* {1, 0, 0} */

/* ---- pack and unpack --------------------------------------------------- */

/* Year 1 to 9999, month 1 to 12, day 1 to 31, else eBASE_INVDATE; a day past
 * the month's end carries into the next month (2021-02-30 is 2021-03-02),
 * but not past 9999-12-31. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_datePack(const KIV_DATE_T *du, KIV_PACKED_DATE_T *date);
/* eBASE_INVDATE for a day number outside 1 to 3652059. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateUnpack(KIV_PACKED_DATE_T date, KIV_DATE_T *du);
/* Hour 0 to 23, minute and second 0 to 59, fraction 0 to 9999, else
 * eINVLITERAL; unpacking a time of 24 hours or more gives eINVLITERAL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timePack(const KIV_TIME_T *tu, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeUnpack(KIV_PACKED_TIME_T time, KIV_TIME_T *tu);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampPack(const KIV_TIMESTAMP_T *tsu, KIV_PACKED_TIMESTAMP_T *ts);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampUnpack(KIV_PACKED_TIMESTAMP_T ts, KIV_TIMESTAMP_T *tsu);
/* The zone forms check tz (eBASE_INVTIMEZONE) and keep the fields as they
 * are: the fields are UTC. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzPack(const KIV_TIMETZ_T *tzu, KIV_PACKED_TIMETZ_T *timetz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzUnpack(KIV_PACKED_TIMETZ_T timetz, KIV_TIMETZ_T *tzu);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzPack(const KIV_TIMESTAMPTZ_T *tsu, KIV_PACKED_TIMESTAMPTZ_T *tstz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzUnpack(KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_TIMESTAMPTZ_T *tsu);

/* ---- calendar accessors ------------------------------------------------ */

KIV_EXPORT int32_t kiv_dateYear(KIV_PACKED_DATE_T date);
KIV_EXPORT uint16_t kiv_dateMonth(KIV_PACKED_DATE_T date);
KIV_EXPORT uint16_t kiv_dateDayOfMonth(KIV_PACKED_DATE_T date);
KIV_EXPORT uint16_t kiv_dateDayOfYear(KIV_PACKED_DATE_T date);
/* 1 Sunday to 7 Saturday. */
KIV_EXPORT uint16_t kiv_dateDayOfWeek(KIV_PACKED_DATE_T date);
/* Whole weeks since January 1, plus 1. */
KIV_EXPORT uint16_t kiv_dateWeek(KIV_PACKED_DATE_T date);
KIV_EXPORT uint16_t kiv_dateQuarter(KIV_PACKED_DATE_T date);
KIV_EXPORT const char *kiv_dateDayName(KIV_PACKED_DATE_T date);
KIV_EXPORT const char *kiv_dateDayAbr(KIV_PACKED_DATE_T date);
KIV_EXPORT const char *kiv_dateMonthName(KIV_PACKED_DATE_T date);
KIV_EXPORT const char *kiv_dateMonthAbr(KIV_PACKED_DATE_T date);

/* For a time of 24 hours or more the hour is still time / 36000000 and the
 * other three give 0. */
KIV_EXPORT uint16_t kiv_timeHour(KIV_PACKED_TIME_T time);
KIV_EXPORT uint16_t kiv_timeMinute(KIV_PACKED_TIME_T time);
KIV_EXPORT uint16_t kiv_timeSecond(KIV_PACKED_TIME_T time);
KIV_EXPORT uint16_t kiv_timeFraction(KIV_PACKED_TIME_T time);

KIV_EXPORT int32_t kiv_timestampYear(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampMonth(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampDayOfMonth(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampDayOfYear(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampDayOfWeek(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampWeek(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampQuarter(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT const char *kiv_timestampDayName(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT const char *kiv_timestampDayAbr(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT const char *kiv_timestampMonthName(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT const char *kiv_timestampMonthAbr(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampHour(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampMinute(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampSecond(KIV_PACKED_TIMESTAMP_T ts);
KIV_EXPORT uint16_t kiv_timestampFraction(KIV_PACKED_TIMESTAMP_T ts);

/* Whole days between two timestamps, in either order. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampDaysDiff(KIV_PACKED_TIMESTAMP_T start, KIV_PACKED_TIMESTAMP_T end,
                                             uint32_t *diff);

/* Date, then time; the zone forms compare the UTC values and ignore tz. */
KIV_EXPORT KIV_COMPARE dt_timestampCompare(const KIV_PACKED_TIMESTAMP_T *a, const KIV_PACKED_TIMESTAMP_T *b);
KIV_EXPORT KIV_COMPARE dt_timetzCompare(const KIV_PACKED_TIMETZ_T *a, const KIV_PACKED_TIMETZ_T *b);
KIV_EXPORT KIV_COMPARE dt_timestamptzCompare(const KIV_PACKED_TIMESTAMPTZ_T *a, const KIV_PACKED_TIMESTAMPTZ_T *b);

/* ---- zones ------------------------------------------------------------- */

/* The UTC time plus local_timezone minutes, wrapped into one day; the stored
 * tz is not read. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzToTime(KIV_PACKED_TIMETZ_T timetz, int16_t local_timezone, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzToKivTime(KIV_PACKED_TIMETZ_T timetz, int16_t local_timezone, KIV_TIME_T *time);
/* UTC plus local_tz minutes, the date carried across midnight. A carry past
 * either end of the calendar gives eBASE_INVDATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzToTimestamp(KIV_PACKED_TIMESTAMPTZ_T tstz, int16_t local_tz,
                                                  KIV_PACKED_TIMESTAMP_T *ts);
/* Local date and time at tz into UTC, tz stored. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzFromTimestamp(KIV_PACKED_TIMESTAMP_T ts, int16_t tz,
                                                    KIV_PACKED_TIMESTAMPTZ_T *tstz);

/* ---- text -------------------------------------------------------------- */

/* Scanners of one part of a text, from *str (blanks first skipped); on
 * success *str moves past what was read. The date part gives eBASE_INVDATE
 * (eINVDATEFMT for an unknown format), the time part eINVLITERAL, the zone
 * part eRANGE for malformed text and eINVLITERAL for hours above 24 or
 * minutes above 59. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE convertStringToDatePortion(const char **str, KIV_DATE_FORMAT date_fmt, KIV_DATE_T *du);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE convertStringToTimePortion(const char **str, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE convertStringToTimezonePortion(const char **str, int16_t *tz_disp);

/* Parsers without null checks; text after the value is ignored, and a failed
 * parse leaves the output unchanged. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_dateFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_DATE_T *date);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timetzFromString(const char *str, KIV_PACKED_TIMETZ_T *timetz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timestampFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_TIMESTAMP_T *ts);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timestamptzFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                KIV_PACKED_TIMESTAMPTZ_T *tstz);

/* The same with null checks (eINVNULLARG). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_DATE_T *date);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeFromString(const char *str, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzFromString(const char *str, KIV_PACKED_TIMETZ_T *timetz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_TIMESTAMP_T *ts);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                 KIV_PACKED_TIMESTAMPTZ_T *tstz);
/* A zone "+hh:mm" or "-hh:mm" with no check of its range. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timezoneFromString(const char *str, int16_t *tz_disp);

/* Formatting through an output callback. Every value and format is checked
 * before the first byte goes out, so a failure emits nothing. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_dateFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_DATE_T date,
                                     KIV_DATE_FORMAT date_fmt, char date_sep);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timeFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIME_T time,
                                     KIV_TIME_FORMAT time_fmt);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timezoneFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, int16_t tz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timetzFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMETZ_T timetz,
                                       KIV_TIME_FORMAT time_fmt);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timestampFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMESTAMP_T ts,
                                          KIV_DATE_FORMAT date_fmt, char date_sep, KIV_TIME_FORMAT time_fmt);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dt_timestamptzFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMESTAMPTZ_T tstz,
                                            KIV_DATE_FORMAT date_fmt, char date_sep, KIV_TIME_FORMAT time_fmt);

/* Formatting into buf (bufSize bytes, terminator included). With a buffer:
 * sTRUNCATE when text and terminator did not fit, *puSize the bytes stored
 * (terminator included). Without one (or bufSize 0): *puSize the bytes
 * needed. puSize may be NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateToString(KIV_PACKED_DATE_T date, KIV_DATE_FORMAT date_fmt, char date_sep, char *buf,
                                        size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeToString(KIV_PACKED_TIME_T time, KIV_TIME_FORMAT time_fmt, char *buf, size_t bufSize,
                                        size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzToString(KIV_PACKED_TIMETZ_T timetz, KIV_TIME_FORMAT time_fmt, char *buf,
                                          size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampToString(KIV_PACKED_TIMESTAMP_T ts, KIV_DATE_FORMAT date_fmt, char date_sep,
                                             KIV_TIME_FORMAT time_fmt, char *buf, size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzToString(KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_DATE_FORMAT date_fmt,
                                               char date_sep, KIV_TIME_FORMAT time_fmt, char *buf, size_t bufSize,
                                               size_t *puSize);

/* ---- format names ------------------------------------------------------ */

/* "yyyy-mm-dd", "mm/dd/yyyy", "dd.mm.yyyy" ... (any case) into format and
 * separator; eINVDATEFMT otherwise. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateParseFormatString(const char *format, KIV_DATE_FORMAT *df, char *sep_char);
/* "YYYY-MM-DD" and the like, allocated from tag. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateCreateFormatString(KIV_DATE_FORMAT df, char ds, char **fmtString, PSP_MEMTAG tag);
/* One of the names of timeFormats, any case; eINVTIMEFMT otherwise. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeParseFormatString(const char *format, KIV_TIME_FORMAT *tf);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeCreateFormatString(KIV_TIME_FORMAT tf, char **fmtString, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateValidateFormat(KIV_DATE_FORMAT df);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateValidateSeparator(char ds);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeValidateFormat(KIV_TIME_FORMAT tf);

/* ---- clock ------------------------------------------------------------- */

/* Now in UTC shifted by time_zone minutes. The displacement is checked
 * first; a NULL result pointer then returns sOKAY without reading the clock. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateToday(int16_t time_zone, KIV_PACKED_DATE_T *date);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeNow(int16_t time_zone, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampNow(int16_t time_zone, KIV_PACKED_TIMESTAMP_T *ts);
/* Now in UTC, stored with tz. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzNow(int16_t tz, KIV_PACKED_TIMETZ_T *timetz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzNow(int16_t tz, KIV_PACKED_TIMESTAMPTZ_T *tstz);
/* The matching value of now as text: "YYYY-MM-DD", "HH:MM:SS.FFFF". The
 * clock's code is returned; a short buffer holds what fit. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateNowAsString(int16_t tz, char *buf, size_t buflen);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeNowAsString(int16_t tz, char *buf, size_t buflen);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzNowAsString(int16_t tz, char *buf, size_t buflen);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampNowAsString(int16_t tz, char *buf, size_t buflen);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzNowAsString(int16_t tz, char *buf, size_t buflen);
/* The platform's nanosecond clock in seconds. */
KIV_EXPORT double kiv_timestampNowAsDouble(void);

KIV_EXTERN_C_END

#ifdef __cplusplus

// Helpers shared by the sources of the date and time module.
namespace kiv::dt {

// Name tables. Days are indexed by day number mod 7: 0 is Sunday (day 1,
// 0001-01-01, is a Monday); months by month - 1; time formats by format - 1.
extern const char *const dayNames[7];
extern const char *const dayAbbreviations[7];
extern const char *const monthNames[12];
extern const char *const monthAbbrev[12];
extern const uint16_t daysPerMonth[12];
extern const char *const timeFormats[7];

// The packed values with a zone have padding bytes, and values are stored and
// compared as bytes: these fill every byte, the padding with zeros, where an
// assignment of a whole struct could copy undefined padding.
inline void setTimeTZ(KIV_PACKED_TIMETZ_T *out, KIV_PACKED_TIME_T time, int16_t tz) {
    memset(out, 0, sizeof *out);
    out->time = time;
    out->tz = tz;
}
inline void setTimestampTZ(KIV_PACKED_TIMESTAMPTZ_T *out, KIV_PACKED_DATE_T date, KIV_PACKED_TIME_T time,
                           int16_t tz) {
    memset(out, 0, sizeof *out);
    out->date = date;
    out->time = time;
    out->tz = tz;
}

constexpr uint32_t kTicksPerSecond = 10000;
constexpr uint32_t kTicksPerMinute = 600000;
constexpr uint32_t kTicksPerHour = 36000000;
constexpr uint32_t kTicksPerDay = KIV_TIME_TICKS_PER_DAY;

inline bool validTimezone(int32_t tz) { return tz >= KIV_MIN_TIMEZONE && tz <= KIV_MAX_TIMEZONE; }

bool isLeapYear(int32_t year);
uint16_t lastDayOfMonth(int32_t year, uint16_t month);
// Day number of a year, month and day; the day may run past the month's end.
// Meaningful for years 1 to 9999 (and 10000 for a carry past the last day).
int64_t makeDate(int32_t year, uint16_t month, uint16_t day);
// Year, month and day of a day number; numbers outside 1 to 3652059 give
// 0001-01-01.
KIV_DATE_T queryDate(KIV_PACKED_DATE_T date);
// Moves a date by one day (+1 or -1); eBASE_INVDATE when that leaves the
// calendar.
KIV_NODISCARD KIV_RETCODE setDate(KIV_PACKED_DATE_T *date, int32_t days);
// Shifts a UTC date and time by tz minutes, carrying the date. The time must
// be below a day (eINVLITERAL otherwise).
KIV_NODISCARD KIV_RETCODE shiftTimestamp(KIV_PACKED_DATE_T *date, KIV_PACKED_TIME_T *time, int32_t tz);
// The local date and time of a value with zone, at its own displacement.
KIV_NODISCARD KIV_RETCODE timestamptzToLocalTimestamp(const KIV_PACKED_TIMESTAMPTZ_T *tstz, KIV_PACKED_TIMESTAMP_T *ts);
// Now, in UTC.
KIV_NODISCARD KIV_RETCODE getCurrentUTC(KIV_PACKED_DATE_T *date, KIV_PACKED_TIME_T *time);

// Fields of a time below a day (false for 24 hours or more).
bool splitTime(KIV_PACKED_TIME_T time, KIV_TIME_T *tu);

// ---- text scanning ----
inline bool isDateSeparator(char c) { return c == '-' || c == '/' || c == '.'; }
inline bool isTimeSeparator(char c) { return c == ':'; }
inline bool isFractionSeparator(char c) { return c == '.'; }
inline bool isTimezoneSign(char c) { return c == '+' || c == '-'; }

void skipSpaces(const char **str);
// One or more decimal digits; eRANGE for none or a value beyond the type.
KIV_NODISCARD KIV_RETCODE parseInt32(const char **str, int32_t *value);
KIV_NODISCARD KIV_RETCODE parseUInt16(const char **str, uint16_t *value);
// One character that pred accepts, else eRANGE.
KIV_NODISCARD KIV_RETCODE getSeparator(const char **str, bool (*pred)(char), char *sep);

// Runs format(fcn, ctx) into the bounded buffer (buf, bufSize) and terminates
// it, with the size and truncation rules of the kiv_*ToString functions.
template <typename Format>
KIV_NODISCARD KIV_RETCODE formatToBuffer(char *buf, size_t bufSize, size_t *puSize, Format &&format);

} // namespace kiv::dt

template <typename Format>
KIV_RETCODE kiv::dt::formatToBuffer(char *buf, size_t bufSize, size_t *puSize, Format &&format) {
    KIV_OUTPUT_BUFF out;
    psp_utf8BuffInit(&out, buf, bufSize);
    KIV_TRY(format(psp_emitCharAsUtf8, static_cast<KIV_OUTPUT_CTX>(&out)));
    psp_utf8BuffTerm(&out);
    if (out.buff == nullptr) {
        if (puSize != nullptr) *puSize = out.needed_chars;
        return sOKAY;
    }
    if (puSize != nullptr) *puSize = out.used_chars;
    return out.needed_chars > out.used_chars ? sTRUNCATE : sOKAY;
}

#endif /* __cplusplus */

#endif /* KIV_BASE_DATETIME_H */
