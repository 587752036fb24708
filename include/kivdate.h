/*
 * kivdate.h - dates, times and timestamps: packing and unpacking, calendar
 * accessors, conversion between zones, text parsing and formatting, the
 * format-name strings of the date and time options, and the clock.
 *
 * A date is a day number of the proleptic Gregorian calendar (0001-01-01 is
 * 1), a time a count of 1/10000 s since midnight; the zone forms hold UTC
 * beside a displacement in minutes (-840 to 840). The types are in
 * kivdatetypes.h. The functions hold no state and take no lock; only the
 * format-name builders allocate (from the caller's tag), and only the clock
 * functions read the system.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVDATE_H
#define KIVDATE_H

#include <stddef.h>
#include <stdint.h>

#include "kivdatetypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* ---- zero values ------------------------------------------------------- */

KIV_EXPORT extern const KIV_PACKED_DATE_T kiv_dateZero;               /* 0001-01-01 */
KIV_EXPORT extern const KIV_PACKED_TIME_T kiv_timeZero;               /* 00:00:00 */
KIV_EXPORT extern const KIV_PACKED_TIMETZ_T kiv_timetzZero;           /* {0, 0} */
KIV_EXPORT extern const KIV_PACKED_TIMESTAMP_T kiv_timestampZero;     /* {1, 0} */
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

/* ---- zones ------------------------------------------------------------- */

/* The UTC time plus local_timezone minutes, wrapped into one day; the stored
 * tz is not read. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzToTime(KIV_PACKED_TIMETZ_T timetz, int16_t local_timezone,
                                                      KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzToKivTime(KIV_PACKED_TIMETZ_T timetz, int16_t local_timezone,
                                                         KIV_TIME_T *time);
/* UTC plus local_tz minutes, the date carried across midnight. A carry past
 * either end of the calendar gives eBASE_INVDATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzToTimestamp(KIV_PACKED_TIMESTAMPTZ_T tstz, int16_t local_tz,
                                                                KIV_PACKED_TIMESTAMP_T *ts);
/* Local date and time at tz into UTC, tz stored. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzFromTimestamp(KIV_PACKED_TIMESTAMP_T ts, int16_t tz,
                                                                  KIV_PACKED_TIMESTAMPTZ_T *tstz);

/* ---- text -------------------------------------------------------------- */

/* Parse one value of the kind from text (leading blanks skipped, text after
 * the value ignored); a failed parse leaves the output unchanged. eINVNULLARG
 * for a NULL argument; the date part gives eBASE_INVDATE (eINVDATEFMT for an
 * unknown format), the time part eINVLITERAL, the zone part eRANGE for
 * malformed text and eINVLITERAL for hours above 24 or minutes above 59; the
 * forms with a zone give eBASE_INVTIMEZONE for a displacement outside -840 to
 * 840. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                        KIV_PACKED_DATE_T *date);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeFromString(const char *str, KIV_PACKED_TIME_T *time);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzFromString(const char *str, KIV_PACKED_TIMETZ_T *timetz);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                             KIV_PACKED_TIMESTAMP_T *ts);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                               KIV_PACKED_TIMESTAMPTZ_T *tstz);
/* A zone "+hh:mm" or "-hh:mm" with no check of its range. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timezoneFromString(const char *str, int16_t *tz_disp);

/* Formatting into buf (bufSize bytes, terminator included). With a buffer:
 * sTRUNCATE when text and terminator did not fit, *puSize the bytes stored
 * (terminator included). Without one (or bufSize 0): *puSize the bytes
 * needed. puSize may be NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateToString(KIV_PACKED_DATE_T date, KIV_DATE_FORMAT date_fmt, char date_sep,
                                                      char *buf, size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timeToString(KIV_PACKED_TIME_T time, KIV_TIME_FORMAT time_fmt, char *buf,
                                                      size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timetzToString(KIV_PACKED_TIMETZ_T timetz, KIV_TIME_FORMAT time_fmt, char *buf,
                                                        size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestampToString(KIV_PACKED_TIMESTAMP_T ts, KIV_DATE_FORMAT date_fmt,
                                                           char date_sep, KIV_TIME_FORMAT time_fmt, char *buf,
                                                           size_t bufSize, size_t *puSize);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_timestamptzToString(KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_DATE_FORMAT date_fmt,
                                                             char date_sep, KIV_TIME_FORMAT time_fmt, char *buf,
                                                             size_t bufSize, size_t *puSize);

/* ---- format names ------------------------------------------------------ */

/* "yyyy-mm-dd", "mm/dd/yyyy", "dd.mm.yyyy" ... (any case) into format and
 * separator; eINVDATEFMT otherwise. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateParseFormatString(const char *format, KIV_DATE_FORMAT *df, char *sep_char);
/* "YYYY-MM-DD" and the like (the separator ds), allocated from tag, which
 * owns the text; eINVDATEFMT for an unknown format, eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dateCreateFormatString(KIV_DATE_FORMAT df, char ds, char **fmtString,
                                                                PSP_MEMTAG tag);
/* One of "HH", "HH:MM", "HH:MM:SS", "HH:MM:SS.F" ... "HH:MM:SS.FFFF" (formats
 * 1 to 7), any case; eINVTIMEFMT otherwise. The builder gives that name,
 * allocated from tag as above. The validators give sOKAY or eINVDATEFMT,
 * eINVDATESEP ('-', '/' or '.'), eINVTIMEFMT. */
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

#endif /* KIVDATE_H */
