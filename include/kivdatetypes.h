/*
 * kivdatetypes.h - date, time and timestamp types of the public interface:
 * the packed forms held in values and stored columns, the unpacked field
 * forms, and the date and time text formats.
 *
 * C99-clean: applications include it from C or C++. The functions working on
 * these types are declared in kivdate.h.
 */
#ifndef KIVDATETYPES_H
#define KIVDATETYPES_H

#include <stdint.h>

#include "kivtypes.h"

/* ---- packed forms ------------------------------------------------------ */

/* Day number of the proleptic Gregorian calendar: 0001-01-01 is 1,
 * 9999-12-31 is 3652059. */
typedef uint32_t KIV_PACKED_DATE_T;

/* Ten-thousandths of a second since midnight, below 864000000. */
typedef uint32_t KIV_PACKED_TIME_T;

/* Date and time of day, 8 bytes. */
typedef struct KIV_PACKED_TIMESTAMP_S {
    KIV_PACKED_DATE_T date;
    KIV_PACKED_TIME_T time;
} KIV_PACKED_TIMESTAMP_T;

/* Time of day in UTC and the displacement in minutes from UTC of the local
 * time it was written in, 8 bytes. */
typedef struct KIV_PACKED_TIMETZ_S {
    KIV_PACKED_TIME_T time;
    int16_t tz;
} KIV_PACKED_TIMETZ_T;

/* Date and time in UTC and the displacement in minutes, 12 bytes. */
typedef struct KIV_PACKED_TIMESTAMPTZ_S {
    KIV_PACKED_DATE_T date;
    KIV_PACKED_TIME_T time;
    int16_t tz;
} KIV_PACKED_TIMESTAMPTZ_T;

/* ---- unpacked forms ---------------------------------------------------- */

typedef struct KIV_DATE_S {
    int32_t year;
    uint16_t month; /* 1 to 12 */
    uint16_t day;   /* 1 to 31 */
} KIV_DATE_T;

typedef struct KIV_TIME_S {
    uint16_t hour;     /* 0 to 23 */
    uint16_t minute;   /* 0 to 59 */
    uint16_t second;   /* 0 to 59 */
    uint16_t fraction; /* 1/10000 s, 0 to 9999 */
} KIV_TIME_T;

typedef struct KIV_TIMESTAMP_S {
    int32_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t fraction;
} KIV_TIMESTAMP_T;

/* The zone forms hold the UTC fields as stored, beside the displacement. */
typedef struct KIV_TIMETZ_S {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t fraction;
    int16_t tz;
} KIV_TIMETZ_T;

typedef struct KIV_TIMESTAMPTZ_S {
    int32_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t fraction;
    int16_t tz;
} KIV_TIMESTAMPTZ_T;

/* ---- limits ------------------------------------------------------------ */

#define KIV_MAX_PACKED_DATE 3652059u      /* 9999-12-31 */
#define KIV_TIME_TICKS_PER_DAY 864000000u /* 1/10000 s in a day */
#define KIV_MIN_TIMEZONE (-840)           /* zone displacement, minutes */
#define KIV_MAX_TIMEZONE 840

/* ---- text formats ------------------------------------------------------ */

/* The formats are plain 32-bit integers rather than enumeration types: they
 * arrive from option values, and a value outside the list must be something a
 * function can receive and refuse (eINVDATEFMT, eINVTIMEFMT). */
typedef int32_t KIV_DATE_FORMAT;
enum { KIV_MMDDYYYY = 1, KIV_YYYYMMDD = 2, KIV_DDMMYYYY = 3 };

typedef int32_t KIV_TIME_FORMAT;
enum {
    KIV_HH = 1,        /* "HH" */
    KIV_HHMM = 2,      /* "HH:MM" */
    KIV_HHMMSS = 3,    /* "HH:MM:SS" */
    KIV_HHMMSSF = 4,   /* "HH:MM:SS.F" */
    KIV_HHMMSSFF = 5,  /* "HH:MM:SS.FF" */
    KIV_HHMMSSFFF = 6, /* "HH:MM:SS.FFF" */
    KIV_HHMMSSFFFF = 7 /* "HH:MM:SS.FFFF" */
};

#endif /* KIVDATETYPES_H */
