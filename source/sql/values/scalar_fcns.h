/*
 * scalar_fcns.h - the built-in scalar functions by code: fnfcns, slot
 * code - 1 for the codes FN_ABS .. FN_CARDINALITY (ddl/ddl_fcn_codes.h),
 * each with its name, its argument count and its implementation.
 *
 * Calling convention: the arguments are consecutive values starting at
 * args (the evaluator's stack elements; an implementation may convert them
 * in place); result starts as status vsOKAY with no type and no payload.
 * An implementation fills result and returns 0, or stores an error code in
 * it (kiv_valueSetError) and returns 1 (1 without a code means eRANGE); a
 * division by zero becomes the error value of type KIV_ZERODIV, which the
 * evaluator lets flow until it is stored. hstmt is the running statement,
 * or the statement being compiled when the compiler folds a constant call:
 * texts made go to its row tag (rowTagOf), its connection gives the
 * settings. Direct calls may pass NULL: an implementation then allocates
 * untagged and uses default settings.
 *
 * The NULL rule (a NULL or untyped argument gives a NULL of its type
 * without a call) is scalarApply's, except for ifnull and typeof, which
 * are always called. Every slot has its implementation.
 *
 * Constant data; implementations keep no state. C++ only.
 */
#ifndef KIV_ZSQL_VALUES_SCALAR_FCNS_H
#define KIV_ZSQL_VALUES_SCALAR_FCNS_H

#include <stdint.h>

#include "ddl/ddl_fcn_codes.h"
#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The implementation of one function: 0 with result filled, 1 with an
 * error code in result. */
typedef int16_t (*SCALAR_FCN)(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);

typedef struct SCALAR_DEFN_S {
    FCN_CODE fcode;
    const char *name;
    uint16_t noargs; /* arguments a call has on the stack */
    SCALAR_FCN fcn;
} SCALAR_DEFN;

/* Number of slots: the scalar codes FN_ABS .. FN_CARDINALITY. */
#define SCALAR_FCN_COUNT 63

/* Slot code - 1 describes function code. */
extern const SCALAR_DEFN fnfcns[SCALAR_FCN_COUNT];

/* The slot of fcode, or NULL for a code that is no scalar function. */
inline const SCALAR_DEFN *scalarFcn(int32_t fcode) {
    return fcode >= FN_ABS && fcode <= FN_CARDINALITY ? &fnfcns[fcode - 1] : nullptr;
}

/* Calls d over the arguments at args with the NULL rule above: the
 * implementation's flag (0: result filled; 1: an error in result). */
int16_t scalarApply(const SCALAR_DEFN *d, KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);

/* The code of a failed call's result: its error code, else eRANGE. */
KIV_RETCODE scalarErrorCode(const KIV_VALUE *result);

/* The row tag of hstmt, NULL without a statement. */
PSP_MEMTAG rowTagOf(KIV_STMT hstmt);

/* Stores rc in result as its error and returns 1: the failure return of
 * an implementation. */
int16_t scalarFail(KIV_VALUE *result, KIV_RETCODE rc);

/* ---- numeric functions (scalar_numeric.cpp) ---- */

/* mod(x, y): the remainder with the dividend's sign, of the first
 * argument's type, exact for integers and decimals; a zero divisor of any
 * numeric type gives the error value of eDIVBY0; arguments that are no
 * numbers eSQL_FCNARG. */
int16_t fcnMod(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* abs(x): the magnitude, of x's type (text read as a number, dates and
 * times as their packed numbers); unsigned values unchanged; the most
 * negative value of a signed type moves to the next wider type. */
int16_t fcnAbs(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* ceiling(x), floor(x): x's type; integers unchanged. round(x): half away
 * from zero, without reading text. */
int16_t fcnCeiling(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnFloor(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnRound(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* sign(x): SMALLINT -1, 0 or 1. */
int16_t fcnSign(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* The math library over DOUBLE arguments: a DOUBLE result; negative
 * infinity gives eRANGE; cot of a zero tangent eDIVBY0 (deferred). */
int16_t fcnAcos(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnAsin(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnAtan(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnAtan2(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnCos(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnCot(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnDegrees(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnExp(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnLog(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnRadians(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnSin(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnSqrt(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnTan(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* pi(): the double nearest pi. */
int16_t fcnPi(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* power(b, e): eSQL_FCNARG for 0 to a negative power and for a negative
 * base to a power with a fraction. */
int16_t fcnPower(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* rand(seed): the next draw in [0, 1) of the connection's generator, first
 * reseeded when seed is not 0; a seed that is no number gives the code of
 * reading it. Never folded. */
int16_t fcnRand(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* ---- string, system and array functions (scalar_string.cpp) ---- */

/* ascii(x): the first byte of x as text, as SMALLINT (0 for ""). */
int16_t fcnAscii(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* char(n): the one-byte text of an integer below 256 (its low 8 bits);
 * eSQL_FCNARG otherwise. */
int16_t fcnChar(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* char_length(x), octet_length(s): the byte length, as INTEGER; length(x)
 * the same without trailing white space. */
int16_t fcnCharLength(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnOctetLength(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnLength(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* concat(x, y): the two as text, joined. */
int16_t fcnConcat(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* insstr(s, start, count, t): s with count bytes from start replaced by t
 * (start 0 appends). */
int16_t fcnInsStr(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* lcase(x), ucase(s): ASCII letters to lower / upper case. */
int16_t fcnLcase(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnUcase(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* left(x, n), right(x, n): the first / last n bytes. */
int16_t fcnLeft(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnRight(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* locate(needle, text, start): the 1-based place of needle in text at or
 * after start (0 counts as 1), 0 when absent. position(text, needle): the
 * same from the start (1 for an empty needle). */
int16_t fcnLocate(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnPosition(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* ltrim(s), rtrim(s): leading / trailing white space removed. */
int16_t fcnLtrim(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnRtrim(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* repeat(x, n): x n times, binary for a binary x; a result beyond 4 GiB is
 * eRANGE. */
int16_t fcnRepeat(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* replace(s, find, with): every occurrence of find, left to right, not
 * overlapping, replaced. s may be a CLOB; one not loaded is read (its first
 * 2,047 characters) from the table column the expression read last, and is
 * eSQL_BLOBEXPR when there is none. */
int16_t fcnReplace(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* substring(s, start, length): up to length bytes from byte start (1-based;
 * length -1: to the end). Start 0 or a length below -1 is eRANGE. */
int16_t fcnSubstring(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* trim(s, c, mode): the first byte of c removed repeatedly from the front
 * (mode bit 1) and from the back (bit 2). */
int16_t fcnTrim(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* unicode(s): the code point of the first UTF-8 character; 0 for "" or an
 * invalid lead byte. */
int16_t fcnUnicode(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* database(): the names of the connection's open databases, in table
 * order, joined by ",". */
int16_t fcnDatabase(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* rownumber(): the number of the result row being made, as BIGINT. */
int16_t fcnRowNumber(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* trim_array(a, n): a's first n elements; n 0 or above the count eRANGE. */
int16_t fcnTrimArray(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* cardinality(a): the element count as unsigned INTEGER (0 for a scalar). */
int16_t fcnCardinality(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);

/* ---- date and time functions (scalar_datetime.cpp) ---- */

/* A date argument is a DATE, TIMESTAMP or TIMESTAMPTZ, a time argument a
 * TIME, TIMETZ, TIMESTAMP or TIMESTAMPTZ (the zone forms read as stored);
 * another kind gives eSQL_FCNARG, a day number outside the calendar
 * eBASE_INVDATE. */

/* age(d): whole years from d to the process's local today (INTEGER). */
int16_t fcnAge(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* curdate(), curtime(), curtimestamp(): now in the connection's zone. */
int16_t fcnCurDate(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnCurTime(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnCurTimestamp(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* The parts of a date as SMALLINT: day of month, day of week (Sunday 1 ..
 * Saturday 7), day of year, month, quarter, week (whole weeks since
 * January 1, plus 1), year. */
int16_t fcnDayOfMonth(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnDayOfWeek(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnDayOfYear(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnMonth(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnQuarter(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnWeek(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnYear(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* The parts of a time of day: hour and second SMALLINT, minute INTEGER. */
int16_t fcnHour(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnMinute(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
int16_t fcnSecond(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* trunctime(t, unit): t of its own type with the time of day rounded down
 * to a multiple of the unit ("1s" .. "30s", "1m" .. "30m", "1h" .. "12h",
 * any case); a unit not in the table eSQL_FCNARG. */
int16_t fcnTruncTime(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);

/* ---- other functions (scalar_fcns.cpp) ---- */

/* ifnull(x, y): x when it is typed and not NULL, else y (shallow). */
int16_t fcnIfNull(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);
/* typeof(x): "NULL" for a NULL, else the DDL keyword of x's type, as CHAR
 * text (constant). */
int16_t fcnTypeOf(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_VALUES_SCALAR_FCNS_H */
