/*
 * convert.h - the conversion dispatch: the context record every converter
 * works on, the type table and the matrix of conversion codes, the table of
 * converters, and the entry points through which the SQL engine, the value
 * interface and the schema layer convert values between storage types.
 *
 * A conversion code is the slot of its converter in cnvFcns; code 0 means
 * the pair does not convert. The wide and large text and binary kinds fold
 * into KIV_CHAR and KIV_BINARY before the lookup. A slot that holds no
 * converter answers eINVCONVERT; the dispatch never calls an empty slot.
 */
#ifndef KIV_BASE_CONVERT_H
#define KIV_BASE_CONVERT_H

#include "kivdatetypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* One conversion, on the caller's stack. */
typedef struct CNVCB_S {
    const void *pvSrc;     /* the source payload, or its first array element */
    size_t tSrcLen;        /* bytes of a character or binary source; 0 otherwise */
    uint32_t uSrcNumElems; /* array elements of the source; 0 for one value */
    void *pvDst;           /* destination; NULL asks only for the size */
    size_t tDstLen;        /* destination capacity in bytes */
    size_t tSize;          /* out: bytes produced, or needed when pvDst is NULL */
    size_t offset;         /* read position of piecewise character and binary reads;
                            * an empty value's one piece moves it past the end */
    uint8_t prec;          /* precision of a packed decimal source */
    uint8_t scale;         /* scale of a packed decimal source */
    KIV_DATE_FORMAT date_format;
    char date_sep;
    KIV_TIME_FORMAT time_format;
    int16_t tz_disp; /* display time zone, minutes east of UTC */
    PSP_MEMTAG mtag; /* for any allocation a converter makes */
} CNVCB;

/* The slot of a converter in cnvFcns; 0: the pair does not convert. */
typedef uint16_t CNVCODE;

typedef KIV_RETCODE (*CNV_FCN)(CNVCB *cb);

/* A row of the type table; the row index is the matrix index of the type.
 * size is informative: converters use their own element widths. */
typedef struct KIV_TYPE_DATA_S {
    KIV_TYPE type;
    uint32_t size;
} KIV_TYPE_DATA;

#define CNV_TYPE_COUNT 22
#define CNV_FCN_COUNT 297

extern const KIV_TYPE_DATA typeData[CNV_TYPE_COUNT];
/* Row by row: the code of (source, destination) is at
 * source index * CNV_TYPE_COUNT + destination index. */
extern const CNVCODE cnv_codes[CNV_TYPE_COUNT * CNV_TYPE_COUNT];
extern const CNV_FCN cnvFcns[CNV_FCN_COUNT];

/* The code of a pair into *pCode (when not NULL). eINVCONVERT for a type
 * outside the table, a pair the matrix does not list, and every pair with
 * KIV_WCHAR: its text is never held in that form, so no conversion is
 * defined for it. */
KIV_NODISCARD KIV_RETCODE getConvertCode(KIV_TYPE srcType, KIV_TYPE dstType, CNVCODE *pCode);

/* The payload address of a value read as type: the inline union, the array
 * or data pointer held in it, or NULL for types without a payload here. */
const void *getKivValuePtr(const KIV_VALUE *value, KIV_TYPE type);

/* ---- entry points ------------------------------------------------------ */

/* Whether a pair converts, as getConvertCode; pCnvCode may be NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_convertVerify(KIV_TYPE typeSrc, KIV_TYPE typeDst, CNVCODE *pCnvCode);

/* Converts a value into a destination the caller prepared: inline types
 * receive the result in the union, which holds one value whatever
 * uDstMaxLen says; pointer types need a buffer of uDstMaxLen bytes already
 * in the destination (0: one value of a fixed-width type; a nonzero length
 * below one value is eDATALOST, nothing written). On success the destination
 * takes the source's status and elts, dstType and len = bytes produced;
 * a negative result leaves those fields alone. Arrays of booleans, integers
 * and floating values go element by element through b_convertKivArray. */
KIV_NODISCARD KIV_RETCODE b_convertKivValue(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                            size_t uDstMaxLen, KIV_DATE_FORMAT date_format, char date_sep,
                                            KIV_TIME_FORMAT time_format, int16_t tz_disp, PSP_MEMTAG mtag);

/* Converts an array of booleans, integers or floating values into a new
 * array of dstType (boolean, integer or floating) allocated from mtag.
 * Every element is converted; one that fails is left 0 and the first
 * failure is the result. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_convertKivArray(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                                       PSP_MEMTAG mtag);

/* Converts a value (an array whole) into the caller's buffer of bytesIn
 * bytes, booleans one byte each; a NULL buffer only reports the size.
 * Nothing is written past bytesIn: a buffer too small for one element of a
 * fixed-width type, or a buffer of 0 bytes for a result that has any, is
 * eDATALOST with nothing written. *pBytesOut (when not NULL) receives the
 * bytes produced unless the result is negative. pnOffset is not used. */
KIV_NODISCARD KIV_RETCODE b_convertKivValueToBuffer(const KIV_VALUE *pSrcVal, KIV_TYPE dstType,
                                                    KIV_DATE_FORMAT date_format, char date_sep,
                                                    KIV_TIME_FORMAT time_format, int16_t tz_disp, void *pvDstBuf,
                                                    size_t bytesIn, int32_t *pnOffset, size_t *pBytesOut);

/* The number a text spells, 0 for text that is not a number. */
double b_convertAsciiToDouble(const char *str);

/* Rewrites the ODBC escape clauses of SQL text ({d|t|ts '...'}, {fn ...},
 * {oj ...}, {call ...}, {escape '...'} and the long form
 * --(*vendor(...),product(...) ...*)--) into the system's dialect: date and
 * time literals become '@' and the quoted text, fn and oj leave one blank
 * before the body, call and escape keep their keyword. Quoted text is copied
 * as it is. pszOut receives the text and its terminator within tOutLen
 * bytes; *ptResLen (when not NULL) its length. eESCAPE for a malformed
 * clause (what was written before stays, terminated); eDATALOST when the
 * text does not fit (pszOut and *ptResLen then hold the first tOutLen - 1
 * characters); eINVNULLARG for a NULL text or buffer, eINVARG for a
 * tOutLen of 0. The output is never longer than the input. */
KIV_NODISCARD KIV_RETCODE b_convertEscapesToSQL(const char *pszIn, char *pszOut, size_t tOutLen, size_t *ptResLen);

/* ---- converters ---------------------------------------------------------
 * Each is reached only through cnvFcns. A fixed-width destination holds
 * tDstLen / width elements but always at least one; excess source elements
 * are dropped with sTRUNCATE. */

/* Same-type copies. */
KIV_NODISCARD KIV_RETCODE cnv_strcpyTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_memcpyTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_dateToDate(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeToTime(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeTZToTimeTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampToTimestamp(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampTZToTimestampTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uuidToUuidTrunc(CNVCB *cb);

/* ---- conversions to text ----------------------------------------------
 * The destination is character text; tSize counts it with its terminator.
 * Numbers, decimals and UUIDs print as a list: one element, or
 * "ARRAY[e1,e2,...]" for an array, cut to whole elements with sTRUNCATE;
 * a value of which not even one element fits gives eDATALOST and writes
 * nothing. tDstLen 0 sets no limit for these. Floating values print with
 * %.7G (float) or %.15G (double), NaN and infinities as "NAN", "-NAN",
 * "INF", "-INF". Binary data prints as "0x" and upper-case hexadecimal,
 * piecewise through offset, sNODATA after the last piece. Dates and times
 * use the context's formats; a cut text is eDATALOST, except a timestamp
 * without zone that loses only fraction digits (sTRUNCATE). */
KIV_NODISCARD KIV_RETCODE cnv_int8ToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToString(CNVCB *cb); /* also KIV_BOOL */
KIV_NODISCARD KIV_RETCODE cnv_int16ToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToString(CNVCB *cb); /* also KIV_ROWID */
KIV_NODISCARD KIV_RETCODE cnv_floatToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uuidToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_binaryToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_dateToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeTZToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampToString(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampTZToString(CNVCB *cb);

/* An array value of booleans ("true", "false"), integers or floating values
 * as "ARRAY[e1,e2,...]" in a string allocated from mtag into *ppString.
 * Floating elements print in fixed notation with precision fraction digits,
 * right-aligned in width characters when width is not 0. eINVCONVERT for a
 * NULL ppString, a scalar, or an array of another type; eNOMEMORY when the
 * string cannot be allocated. */
KIV_NODISCARD KIV_RETCODE b_convertArrayToString(const KIV_VALUE *pVal, char **ppString, uint16_t width,
                                                 uint16_t precision, PSP_MEMTAG mtag);

/* ---- numeric conversions ------------------------------------------------
 * Between booleans, the integer types, float, double, decimals and row ids,
 * and numbers into raw bytes (convert_numeric.cpp). A boolean element is one
 * byte, 0 or 1, on both sides; a boolean source is served by the uint8
 * family and a row id source by the uint64 family. Integer destinations
 * take only values in their range (eRANGE otherwise); floating sources are
 * truncated toward zero, a float within the signed 32-bit range, a double
 * within the signed 64-bit range. The packed-decimal converters read one
 * packed decimal of precision prec and scale scale. */
/* int8 */
KIV_NODISCARD KIV_RETCODE cnv_int8ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int8ToBinary(CNVCB *cb);
/* uint8 */
KIV_NODISCARD KIV_RETCODE cnv_uint8ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint8ToBinary(CNVCB *cb);
/* int16 */
KIV_NODISCARD KIV_RETCODE cnv_int16ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int16ToBinary(CNVCB *cb);
/* uint16 */
KIV_NODISCARD KIV_RETCODE cnv_uint16ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint16ToBinary(CNVCB *cb);
/* int32 */
KIV_NODISCARD KIV_RETCODE cnv_int32ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int32ToBinary(CNVCB *cb);
/* uint32 */
KIV_NODISCARD KIV_RETCODE cnv_uint32ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint32ToBinary(CNVCB *cb);
/* int64 */
KIV_NODISCARD KIV_RETCODE cnv_int64ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_int64ToBinary(CNVCB *cb);
/* uint64 */
KIV_NODISCARD KIV_RETCODE cnv_uint64ToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToRowidTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uint64ToBinary(CNVCB *cb);
/* float */
KIV_NODISCARD KIV_RETCODE cnv_floatToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_floatToBinary(CNVCB *cb);
/* double */
KIV_NODISCARD KIV_RETCODE cnv_doubleToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToDecimalTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_doubleToBinary(CNVCB *cb);
/* decimal */
KIV_NODISCARD KIV_RETCODE cnv_decimalToBooleanTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToUInt8Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToUInt16Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToUInt32Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToUInt64Trunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToFloatTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToDoubleTrunc(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_decimalToBinary(CNVCB *cb);
/* packed */
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToInt16(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToUInt16(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToInt32(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToUInt32(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToInt64(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToUInt64(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToFloat(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToDouble(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_packedDecimalToDecimal(CNVCB *cb);

/* Binary data and UUIDs (convert_binary.cpp): raw bytes without
 * interpretation. cnv_memcpy serves every integer, float and double
 * destination; cnv_binaryToUuid reads a long source piecewise through
 * offset. Row ids have no converters of their own: as a source they are read
 * as uint64, as a destination they are written by the integer and text
 * converters. */
KIV_NODISCARD KIV_RETCODE cnv_memcpy(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_binaryToBoolean(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_binaryToUuid(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_uuidToBinary(CNVCB *cb);

/* Dates and times among the five types (convert_datetime.cpp). A part the
 * source lacks is taken from the clock in the display zone tz_disp; a value
 * with zone converted to a type without one is read in its own zone. A
 * destination with tDstLen 0 holds one value; a smaller nonzero room is
 * eDATALOST with nothing written. */
KIV_NODISCARD KIV_RETCODE cnv_dateToTimestamp(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_dateToTimestampTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeToTimeTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeToTimestamp(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeToTimestampTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeTZToTime(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeTZToTimestamp(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timeTZToTimestampTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampToDate(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampToTime(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampToTimeTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampToTimestampTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampTZToDate(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampTZToTime(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampTZToTimeTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_timestampTZToTimestamp(CNVCB *cb);

/* From text (KIV_CHAR and the kinds folded into it). The source is the
 * bytes before the first NUL within tSrcLen (a tSrcLen of 0: a terminated
 * text); nothing past tSrcLen is read. One value, never an array.
 *
 * Numbers: leading blanks, tabs and newlines, a sign, digits with at most
 * one point, an optional exponent with at least one digit, nothing after;
 * else eINVLITERAL. An exponent beyond +-308 (+-38 for KIV_FLOAT) is eRANGE.
 * Integers are exact, the exponent applied; a value outside the type is
 * eRANGE; a fraction (fraction digits or a negative exponent) is cut toward
 * zero with sTRUNCATE. A row id is a signed 64-bit whole number
 * (eTYPEMISMATCH for a fraction). Floating values are correctly rounded;
 * overflow, or underflow to 0, is eRANGE. */
KIV_NODISCARD KIV_RETCODE cnv_stringToInt8(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToUInt8(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToInt16(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToUInt16(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToInt32(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToUInt32(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToInt64(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToUInt64(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToFloat(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToDouble(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToRowid(CNVCB *cb);
/* A number (true when its integer part is not 0) or, in any case, TRUE,
 * YES, FALSE, NO; one byte 0 or 1. */
KIV_NODISCARD KIV_RETCODE cnv_stringToBoolean(CNVCB *cb);
/* The decimal text of kiv_bcdFromString; a value beyond the type is
 * eINVLITERAL like a malformed one. A size query does not read the text. */
KIV_NODISCARD KIV_RETCODE cnv_stringToDecimal(CNVCB *cb);
/* [DATE|TIMESTAMP|@] ['|"]YYYY-M[M]-D[D]['|"], 8 to 25 characters, text
 * after the day ignored; in another date_format or with another date_sep
 * the fields are first reordered (bare digits only). eINVLITERAL, or the
 * code of kiv_datePack for an impossible date. */
KIV_NODISCARD KIV_RETCODE cnv_stringToDate(CNVCB *cb);
/* The time and timestamp parsers of the date module (timestamps in the
 * context's date_format); their codes are returned. */
KIV_NODISCARD KIV_RETCODE cnv_stringToTime(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToTimeTZ(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToTimestamp(CNVCB *cb);
KIV_NODISCARD KIV_RETCODE cnv_stringToTimestampTZ(CNVCB *cb);
/* The 8-4-4-4-12 form; eINVLITERAL for anything else. A size query does not
 * read the text. */
KIV_NODISCARD KIV_RETCODE cnv_stringToUuid(CNVCB *cb);
/* Hexadecimal digits in pairs after an optional "0x"; eINVBINLITERAL for an
 * odd count or a non-digit. Piecewise: offset counts the bytes delivered; a
 * short destination takes what fits with sTRUNCATE; sNODATA after the end. */
KIV_NODISCARD KIV_RETCODE cnv_stringToBinary(CNVCB *cb);

KIV_EXTERN_C_END

#endif /* KIV_BASE_CONVERT_H */
