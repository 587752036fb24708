/*
 * kivvalue.h - the value interface: initialising, setting and reading a
 * KIV_VALUE, shallow and deep copies, equality, comparison with a constant,
 * sign changes, the value range of a type, export into a caller's buffer and
 * conversion to another type.
 *
 * The record itself and the type codes are public (kivvaluetypes.h). A value
 * does not own its payload: a pointed-to payload belongs to the memory tag a
 * setter or copy put it in, or to whoever made the pointer. Scalars are held
 * inline, so setting, reading and comparing them allocates nothing. A value
 * is used by one thread at a time.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVVALUE_H
#define KIVVALUE_H

#include <stddef.h>
#include <stdint.h>

#include "kivdatetypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* ---- initialisation ----------------------------------------------------
 * Each clears elts, len, the payload and the tag; a NULL value is ignored. */

KIV_EXPORT void kiv_valueInit(KIV_VALUE *value);
KIV_EXPORT void kiv_valueInitAndSetNull(KIV_VALUE *value);
KIV_EXPORT void kiv_valueInitWithType(KIV_VALUE *value, KIV_TYPE type);
KIV_EXPORT void kiv_valueInitWithStatusAndType(KIV_VALUE *value, VAL_STATUS status, KIV_TYPE type);

/* ---- scalar setters ----------------------------------------------------
 * Each sets the type, status vsOKAY, len 0, elts 0 and the payload, and
 * leaves the tag alone; a NULL value is ignored. */

KIV_EXPORT void kiv_valueSetBoolean(KIV_VALUE *value, KIV_BOOL_T v);
KIV_EXPORT void kiv_valueSetInt8(KIV_VALUE *value, int8_t v);
KIV_EXPORT void kiv_valueSetUInt8(KIV_VALUE *value, uint8_t v);
KIV_EXPORT void kiv_valueSetInt16(KIV_VALUE *value, int16_t v);
KIV_EXPORT void kiv_valueSetUInt16(KIV_VALUE *value, uint16_t v);
KIV_EXPORT void kiv_valueSetInt32(KIV_VALUE *value, int32_t v);
KIV_EXPORT void kiv_valueSetUInt32(KIV_VALUE *value, uint32_t v);
KIV_EXPORT void kiv_valueSetInt64(KIV_VALUE *value, int64_t v);
KIV_EXPORT void kiv_valueSetUInt64(KIV_VALUE *value, uint64_t v);
KIV_EXPORT void kiv_valueSetFloat(KIV_VALUE *value, float v);
KIV_EXPORT void kiv_valueSetDouble(KIV_VALUE *value, double v);
KIV_EXPORT void kiv_valueSetDate(KIV_VALUE *value, KIV_PACKED_DATE_T v);
KIV_EXPORT void kiv_valueSetTime(KIV_VALUE *value, KIV_PACKED_TIME_T v);
KIV_EXPORT void kiv_valueSetTimeTZ(KIV_VALUE *value, KIV_PACKED_TIMETZ_T v);
KIV_EXPORT void kiv_valueSetTimestamp(KIV_VALUE *value, KIV_PACKED_TIMESTAMP_T v);
KIV_EXPORT void kiv_valueSetRowId(KIV_VALUE *value, KIV_ROWID_T v);
/* The SQL engine's references carry their 16-bit number inline. */
KIV_EXPORT void kiv_valueSetParamRef(KIV_VALUE *value, int16_t v);
KIV_EXPORT void kiv_valueSetColRef(KIV_VALUE *value, int16_t v);
KIV_EXPORT void kiv_valueSetProcVar(KIV_VALUE *value, int16_t v);
KIV_EXPORT void kiv_valueSetResultCol(KIV_VALUE *value, uint16_t v);

/* Status vsERROR with the code as payload; type KIV_ZERODIV for eDIVBY0,
 * else KIV_NOVAL. */
KIV_EXPORT void kiv_valueSetError(KIV_VALUE *value, KIV_RETCODE code);
/* Only the status becomes vsNULL; type and payload stay. */
KIV_EXPORT void kiv_valueSetNull(KIV_VALUE *value);
/* Status vsNOVAL and type KIV_NOVAL; the rest stays. */
KIV_EXPORT void kiv_valueSetNoVal(KIV_VALUE *value);

/* ---- pointer setters ---------------------------------------------------
 * With a tag in the value the payload is first copied into a new block of
 * that tag (eNOMEMORY, value unchanged, when that fails); without one the
 * value keeps the caller's pointer. eINVNULLARG for a NULL value or a NULL
 * payload (a NULL buf is allowed with buflen 0). */

/* KIV_CHAR, len = strlen + 1. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueSetString(KIV_VALUE *value, const char *str);
/* KIV_BINARY, len = buflen. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueSetBinary(KIV_VALUE *value, const void *buf, size_t buflen);
/* KIV_UUID, len 0 (a UUID is always 16 bytes). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueSetUuid(KIV_VALUE *value, const KIV_UUID_T *uuid);

/* ---- getters -----------------------------------------------------------
 * eINVNULLARG for a NULL value or out-pointer, eINVARGTYPE for a type the
 * getter does not read (arrays included). */

/* Signed integers sign-extended, unsigned ones zero-extended; a uint64 above
 * INT64_MAX is eRANGE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueGetInt64(const KIV_VALUE *value, int64_t *out);
/* Integers as their bits of the type's width (an int8 of -1 gives 255), row
 * ids, and float and double truncated toward zero (eRANGE for NaN and values
 * outside the 64-bit range). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueGetUInt64(const KIV_VALUE *value, uint64_t *out);
/* As kiv_valueGetUInt64 for the eight integer types only. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueGetSizeT(const KIV_VALUE *value, size_t *out);
/* Every integer, float, double, decimal (its conversion's code is returned),
 * and date and time as their packed numbers. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueGetDouble(const KIV_VALUE *value, double *out);
/* -1, 0 or 1 for the integers, float, double (NaN gives 1) and decimal. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueGetSign(const KIV_VALUE *value, int16_t *out);

/* ---- queries ----------------------------------------------------------- */

/* True for an integer, floating or decimal value that reads as 0.0. */
KIV_EXPORT KIV_BOOL_T kiv_valueIsZero(const KIV_VALUE *value);
/* The value's byte length (text with its terminator, binary and large
 * objects their len, decimal 37, UUID 16, otherwise 0). eINVARG for a value
 * with status vsNOVAL or vsNULL; a NULL len only checks. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueLength(const KIV_VALUE *value, size_t *len);

/* ---- comparison with a constant ----------------------------------------
 * The value's type must be exactly the function's type (a scalar), else
 * eTYPEMISMATCH. Writes KIV_LT, KIV_EQ or KIV_GT for value against constant;
 * a NULL cmp writes nothing. A NaN on either side compares equal. */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToInt8(const KIV_VALUE *value, int8_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToUInt8(const KIV_VALUE *value, uint8_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToInt16(const KIV_VALUE *value, int16_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToUInt16(const KIV_VALUE *value, uint16_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToInt32(const KIV_VALUE *value, int32_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToUInt32(const KIV_VALUE *value, uint32_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToInt64(const KIV_VALUE *value, int64_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToUInt64(const KIV_VALUE *value, uint64_t c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToFloat(const KIV_VALUE *value, float c, KIV_COMPARE *cmp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCompareToDouble(const KIV_VALUE *value, double c, KIV_COMPARE *cmp);

/* ---- copy, compare, change --------------------------------------------- */

/* Shallow copy: status, type, elts and the 8-byte payload (a pointer payload
 * is shared); dst keeps its len and tag. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCopy(KIV_VALUE *dst, const KIV_VALUE *src);
/* Deep copy with pointed-to payloads copied into tag (shared when tag is
 * NULL). maxLen limits text values, counting the terminator; 0 sets no
 * limit. dst keeps its own tag. eNOMEMORY (dst unchanged) when a copy cannot
 * be allocated. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueCopyEx(KIV_VALUE *dst, const KIV_VALUE *src, size_t maxLen,
                                                     PSP_MEMTAG tag);
/* Same status, type, elts, len and value. */
KIV_EXPORT KIV_BOOL_T kiv_valueEqual(const KIV_VALUE *first, const KIV_VALUE *second);
/* Negates a value in place; unsigned values move to the next wider signed
 * type, and a uint64 above 2^63 gets status vsDATALOSS. */
KIV_EXPORT void kiv_valueChangeSign(KIV_VALUE *value);
/* The value becomes a double holding the lowest / highest value of type: the
 * range the optimizer assumes for a column without statistics. */
KIV_EXPORT void kiv_valueTypeMin(KIV_VALUE *value, KIV_TYPE type);
KIV_EXPORT void kiv_valueTypeMax(KIV_VALUE *value, KIV_TYPE type);

/* ---- export and conversion --------------------------------------------- */

/* Writes the value's bytes into buffer (maxLen bytes of room) and reports
 * their length through outLen; a NULL buffer only reports. A NULL value
 * reports (size_t)-1. Text and binary data are cut to the room with
 * sTRUNCATE; a fixed-width value that does not fit a nonzero maxLen is
 * eDATALOST with nothing written. eINVARGTYPE for other types. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueToBuffer(const KIV_VALUE *value, void *buffer, size_t maxLen,
                                                       size_t *outLen);

/* Converts src into dst of dstType, dst's payload allocated from mtag.
 * Values without a value, NULL values and same-type requests are deep
 * copies that keep the source's type. dstMaxLen limits text made from
 * text or from numbers, dates, times, decimals and UUIDs (the terminator
 * counted); without it, and always for a large object, the payload takes
 * the whole result. Binary data as text is always whole. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueConvert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE dstType,
                                                      size_t dstMaxLen, KIV_DATE_FORMAT date_format, char date_sep,
                                                      KIV_TIME_FORMAT time_format, int16_t tz_disp, PSP_MEMTAG mtag);
/* The same from srcLen raw bytes of one value of srcType. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_valueConvertFromBuffer(KIV_VALUE *dst, KIV_TYPE dstType, size_t dstMaxLen,
                                                                const void *src, KIV_TYPE srcType, size_t srcLen,
                                                                KIV_DATE_FORMAT date_format, char date_sep,
                                                                KIV_TIME_FORMAT time_format, int16_t tz_disp,
                                                                PSP_MEMTAG mtag);

KIV_EXTERN_C_END

#endif /* KIVVALUE_H */
