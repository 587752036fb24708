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
    const void *pvSrc;         /* the source payload, or its first array element */
    size_t tSrcLen;            /* bytes of a character or binary source; 0 otherwise */
    uint32_t uSrcNumElems;     /* array elements of the source; 0 for one value */
    void *pvDst;               /* destination; NULL asks only for the size */
    size_t tDstLen;            /* destination capacity in bytes */
    size_t tSize;              /* out: bytes produced, or needed when pvDst is NULL */
    size_t offset;             /* read position of piecewise character and binary reads */
    uint8_t prec;              /* precision of a packed decimal source */
    uint8_t scale;             /* scale of a packed decimal source */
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
 * receive the result in the union, pointer types need a buffer of
 * uDstMaxLen bytes already in the destination. On success the destination
 * takes the source's status and elts, dstType and len = bytes produced;
 * a negative result leaves those fields alone. Arrays of booleans, integers
 * and floating values go element by element through b_convertKivArray. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_convertKivValue(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                         size_t uDstMaxLen, KIV_DATE_FORMAT date_format, char date_sep,
                                         KIV_TIME_FORMAT time_format, int16_t tz_disp, PSP_MEMTAG mtag);

/* Converts an array of booleans, integers or floating values into a new
 * array of dstType (boolean, integer or floating) allocated from mtag.
 * Every element is converted; one that fails is left 0 and the first
 * failure is the result. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_convertKivArray(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                         PSP_MEMTAG mtag);

/* Converts a value (an array whole) into the caller's buffer of bytesIn
 * bytes; a NULL buffer only reports the size. *pBytesOut (when not NULL)
 * receives the bytes produced unless the result is negative. pnOffset is
 * not used. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_convertKivValueToBuffer(const KIV_VALUE *pSrcVal, KIV_TYPE dstType,
                                                 KIV_DATE_FORMAT date_format, char date_sep,
                                                 KIV_TIME_FORMAT time_format, int16_t tz_disp, void *pvDstBuf,
                                                 size_t bytesIn, int32_t *pnOffset, size_t *pBytesOut);

/* The number a text spells, 0 for text that is not a number. */
KIV_EXPORT double b_convertAsciiToDouble(const char *str);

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
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_convertArrayToString(const KIV_VALUE *pVal, char **ppString, uint16_t width,
                                                            uint16_t precision, PSP_MEMTAG mtag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_CONVERT_H */
