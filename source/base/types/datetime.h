/*
 * datetime.h - dates, times and timestamps, the library's side.
 *
 * The kiv_date*, kiv_time*, kiv_timestamp*, kiv_timetz* and kiv_timestamptz*
 * functions are public and declared, with their contracts, in kivdate.h
 * (included here); the types in kivdatetypes.h. The value model, the per-type
 * operations and the conversions of this library build on them and on the
 * helpers below, which do not leave the library: comparisons of the packed
 * forms, scanners of one part of a text, parsers without null checks and
 * formatting through an output callback (the C part), and the calendar and
 * text-scanning helpers shared by the sources of this module (the C++ part).
 */
#ifndef KIV_BASE_DATETIME_H
#define KIV_BASE_DATETIME_H

#include <stddef.h>
#include <string.h>

#include "kivdate.h"
#include "kivdatetypes.h"
#include "kivtypes.h"
#include "psp/psp_format.h"
#include "psp/psp_retcode.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Date, then time; the zone forms compare the UTC values and ignore tz. */
KIV_COMPARE dt_timestampCompare(const KIV_PACKED_TIMESTAMP_T *a, const KIV_PACKED_TIMESTAMP_T *b);
KIV_COMPARE dt_timetzCompare(const KIV_PACKED_TIMETZ_T *a, const KIV_PACKED_TIMETZ_T *b);
KIV_COMPARE dt_timestamptzCompare(const KIV_PACKED_TIMESTAMPTZ_T *a, const KIV_PACKED_TIMESTAMPTZ_T *b);

/* Scanners of one part of a text, from *str (blanks first skipped); on
 * success *str moves past what was read. The date part gives eBASE_INVDATE
 * (eINVDATEFMT for an unknown format), the time part eINVLITERAL, the zone
 * part eRANGE for malformed text and eINVLITERAL for hours above 24 or
 * minutes above 59. */
KIV_NODISCARD KIV_RETCODE convertStringToDatePortion(const char **str, KIV_DATE_FORMAT date_fmt, KIV_DATE_T *du);
KIV_NODISCARD KIV_RETCODE convertStringToTimePortion(const char **str, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_RETCODE convertStringToTimezonePortion(const char **str, int16_t *tz_disp);

/* Parsers without null checks; text after the value is ignored, and a failed
 * parse leaves the output unchanged. */
KIV_NODISCARD KIV_RETCODE dt_dateFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_DATE_T *date);
KIV_NODISCARD KIV_RETCODE dt_timetzFromString(const char *str, KIV_PACKED_TIMETZ_T *timetz);
KIV_NODISCARD KIV_RETCODE dt_timestampFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_TIMESTAMP_T *ts);
KIV_NODISCARD KIV_RETCODE dt_timestamptzFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                   KIV_PACKED_TIMESTAMPTZ_T *tstz);

/* Formatting through an output callback. Every value and format is checked
 * before the first byte goes out, so a failure emits nothing. */
KIV_NODISCARD KIV_RETCODE dt_dateFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_DATE_T date,
                                        KIV_DATE_FORMAT date_fmt, char date_sep);
KIV_NODISCARD KIV_RETCODE dt_timeFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIME_T time,
                                        KIV_TIME_FORMAT time_fmt);
KIV_NODISCARD KIV_RETCODE dt_timezoneFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, int16_t tz);
KIV_NODISCARD KIV_RETCODE dt_timetzFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMETZ_T timetz,
                                          KIV_TIME_FORMAT time_fmt);
KIV_NODISCARD KIV_RETCODE dt_timestampFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMESTAMP_T ts,
                                             KIV_DATE_FORMAT date_fmt, char date_sep, KIV_TIME_FORMAT time_fmt);
KIV_NODISCARD KIV_RETCODE dt_timestamptzFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMESTAMPTZ_T tstz,
                                               KIV_DATE_FORMAT date_fmt, char date_sep, KIV_TIME_FORMAT time_fmt);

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
inline void setTimestampTZ(KIV_PACKED_TIMESTAMPTZ_T *out, KIV_PACKED_DATE_T date, KIV_PACKED_TIME_T time, int16_t tz) {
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
