/*
 * kivbcdtypes.h - public types of the DECIMAL type: the 32-digit decimal
 * value, its rounding modes, the sortable packed form stored in columns and
 * the ODBC-style numeric structure.
 *
 * C99-clean: applications include it from C or C++. The functions working on
 * these types are declared in kivbcd.h.
 */
#ifndef KIVBCDTYPES_H
#define KIVBCDTYPES_H

#include <stdint.h>

#include "kivtypes.h"

/* Most significant digits a decimal holds, and the most fraction digits. */
#define KIV_BCD_MAXPREC 32
#define KIV_BCD_MAXSCALE 32

/* Condition bits of KIV_BCD_T.flags. */
#define KIV_BCD_FLAG_PRECISIONLOSS 0x01 /* digits were dropped by rounding */
#define KIV_BCD_FLAG_RANGE 0x02         /* value out of range */
#define KIV_BCD_FLAG_DIVBY0 0x04        /* division by zero */
#define KIV_BCD_FLAG_UNDERFLOW 0x08     /* value underflow */
#define KIV_BCD_FLAG_NOMEMORY 0x10      /* out of memory */
#define KIV_BCD_FLAG_NAN 0x20           /* not a number */

/* Decimal value: 0.d1 d2 ... dprec times 10 to the power exp, with sign.
 * prec 0 is the value zero. data[0] is a carry digit (0 in a finished
 * value); data[1] .. data[prec] are the digits 0 to 9, most significant
 * first; bytes beyond index prec are 0. 37 bytes, no padding. */
typedef struct KIV_BCD_S {
    uint8_t prec;  /* digits stored, 0 to 32 */
    int8_t exp;    /* position of the decimal point */
    uint8_t flags; /* KIV_BCD_FLAG_* */
    int8_t sign;   /* +1 or -1 */
    uint8_t data[KIV_BCD_MAXPREC + 1];
} KIV_BCD_T;

/* Rounding applied when a result is brought back to 32 digits. */
typedef enum KIV_BCD_ROUNDING_MODE_E {
    KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN = 0,
    KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO = 1,
    KIV_BCD_ROUND_UP = 2,   /* toward plus infinity */
    KIV_BCD_ROUND_DOWN = 3, /* toward minus infinity */
    KIV_BCD_ROUND_TOWARDS_ZERO = 4
} KIV_BCD_ROUNDING_MODE;

/* Packed decimal of a column of precision P and scale S: a byte string of
 * KIV_PACKED_BCD_SIZE(P) bytes whose unsigned byte order is the numeric
 * order. Byte 0 holds bit 0x40 for a non-negative value and digit 1 in its
 * low nibble; each further byte holds two digits; negative values store
 * every digit d as 9 - d. */
typedef uint8_t KIV_PACKED_BCD_T;
#define KIV_PACKED_BCD_SIZE(prec) ((size_t)(prec) / 2u + 1u)
#define KIV_PACKED_BCD_SIGN_BIT 0x40

/* ODBC numeric structure: val is the magnitude as an unsigned 128-bit
 * integer, least significant byte first; the value is val / 10^scale.
 * 19 bytes, no padding. */
#define KIV_NUMERIC_VAL_LEN 16
typedef struct KIV_NUMERIC_S {
    uint8_t precision;
    int8_t scale;
    uint8_t sign; /* 1 positive or zero, 0 negative */
    uint8_t val[KIV_NUMERIC_VAL_LEN];
} KIV_NUMERIC_T;

#endif /* KIVBCDTYPES_H */
