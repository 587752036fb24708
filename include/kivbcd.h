/*
 * kivbcd.h - the DECIMAL type's arithmetic and conversions.
 *
 * A KIV_BCD_T (kivbcdtypes.h) is a base-10 floating number of up to 32
 * significant digits, one digit per byte, with no digit below 10^-32 and no
 * more than 32 before the point. Every kiv_bcd* function that takes a
 * rounding mode computes in a wider work form (40 digits, 80 for raw sums and
 * products) and rounds once, at the end, to the public form; its result code
 * follows from the condition flags of the result.
 *
 * Operands are read-only and results writable; an operand may be the result.
 * A non-zero flag 2, 4 or 32 on an operand (a failed earlier step) makes the
 * result a zero carrying that flag, so a chain of operations reports its first
 * failure. The functions hold no state: they allocate nothing, take no lock
 * and are safe from any thread; the caller owns every operand and result.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVBCD_H
#define KIVBCD_H

#include <stddef.h>
#include <stdint.h>

#include "kivbcdtypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* ---- limits ------------------------------------------------------------- */

KIV_EXPORT int32_t kiv_bcdMaxprec(void);  /* 32 */
KIV_EXPORT int32_t kiv_bcdMaxscale(void); /* 32 */

/* ---- arithmetic with a rounding mode --------------------------------------
 * Each returns the code of the final rounding: sOKAY, sPRECISIONLOSS when a
 * digit was dropped, eRANGE (more than 32 integer digits), eDIVBY0,
 * eNOTANUMBER; the result is then zero. The forms with an integer or double
 * operand convert it first (kiv_bcdFromInt64, kiv_bcdFromUInt64,
 * kiv_bcdFromDouble) and return a non-zero code of that conversion at once,
 * leaving the result unwritten. */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAdd(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAddInt32(const KIV_BCD_T *l, int32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAddUInt32(const KIV_BCD_T *l, uint32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAddInt64(const KIV_BCD_T *l, int64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAddUInt64(const KIV_BCD_T *l, uint64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAddDouble(const KIV_BCD_T *l, double r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSub(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubInt32(const KIV_BCD_T *l, int32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubUInt32(const KIV_BCD_T *l, uint32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubInt64(const KIV_BCD_T *l, int64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubUInt64(const KIV_BCD_T *l, uint64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubDouble(const KIV_BCD_T *l, double r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubFromInt32(int32_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                         KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubFromUInt32(uint32_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                          KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubFromInt64(int64_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                         KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubFromUInt64(uint64_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                          KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSubFromDouble(double l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                          KIV_BCD_T *res);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdMult(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                 KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdMultInt32(const KIV_BCD_T *l, int32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdMultUInt32(const KIV_BCD_T *l, uint32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                       KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdMultInt64(const KIV_BCD_T *l, int64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdMultUInt64(const KIV_BCD_T *l, uint64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                       KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdMultDouble(const KIV_BCD_T *l, double r, KIV_BCD_ROUNDING_MODE mode,
                                                       KIV_BCD_T *res);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDiv(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivByInt32(const KIV_BCD_T *l, int32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                       KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivByUInt32(const KIV_BCD_T *l, uint32_t r, KIV_BCD_ROUNDING_MODE mode,
                                                        KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivByInt64(const KIV_BCD_T *l, int64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                       KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivByUInt64(const KIV_BCD_T *l, uint64_t r, KIV_BCD_ROUNDING_MODE mode,
                                                        KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivByDouble(const KIV_BCD_T *l, double r, KIV_BCD_ROUNDING_MODE mode,
                                                        KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivInt32(int32_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivUInt32(uint32_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivInt64(int64_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivUInt64(uint64_t l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdDivDouble(double l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);

/* x to the power y. An integer power is exact up to the final rounding as
 * long as the intermediate powers fit 40 digits; a fractional one is
 * exp(y * ln x) and needs x > 0 (eNOTANUMBER otherwise). 0 to a negative
 * power is eDIVBY0; anything to the power 0 is 1. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPowUInt64(const KIV_BCD_T *x, uint64_t y, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPowUInt32(const KIV_BCD_T *x, uint32_t y, KIV_BCD_ROUNDING_MODE mode,
                                                      KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPowInt64(const KIV_BCD_T *x, int64_t y, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPowInt32(const KIV_BCD_T *x, int32_t y, KIV_BCD_ROUNDING_MODE mode,
                                                     KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPow(const KIV_BCD_T *x, const KIV_BCD_T *y, KIV_BCD_ROUNDING_MODE mode,
                                                KIV_BCD_T *res);

/* Unary functions; angles in radians. Division and the square root are
 * correctly rounded; exp, the logarithms and the circular functions carry
 * eight guard digits. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdReciprocal(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSqrt(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdExp(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdLog(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdLog10(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSin(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdCos(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdTan(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdCsc(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdSec(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdCot(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
/* pi rounded to 32 digits; always sPRECISIONLOSS. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPi(KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);

/* ---- operations without a rounding mode ----------------------------------- */

/* Normal copy with the sign inverted (a zero becomes a zero of sign -1, which
 * still compares equal to zero). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdChgSign(const KIV_BCD_T *operand, KIV_BCD_T *result);
/* To an integer: toward minus infinity, toward plus infinity, and half away
 * from zero. Zero digits after the point count as no fraction. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFloor(const KIV_BCD_T *operand, KIV_BCD_T *result);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdCeiling(const KIV_BCD_T *operand, KIV_BCD_T *result);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdRound(const KIV_BCD_T *operand, KIV_BCD_T *result);
/* 0 for prec 0, else the sign field. */
KIV_EXPORT int16_t kiv_bcdSign(const KIV_BCD_T *bcd);
/* True when the carry digit and all prec digits are 0. */
KIV_EXPORT KIV_BOOL_T kiv_bcdIsZero(const KIV_BCD_T *bcd);
/* Numeric order; zeros of either sign are equal. */
KIV_EXPORT KIV_COMPARE kiv_bcdCompare(const KIV_BCD_T *left, const KIV_BCD_T *right);
/* Copies the four fields, the carry digit and prec digits; zero-fills the
 * rest. */
KIV_EXPORT void kiv_bcdCopy(const KIV_BCD_T *src, KIV_BCD_T *dest);
/* eINVALID when prec exceeds 32 or a byte of data[0..prec] exceeds 9. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdValidate(const KIV_BCD_T *bcd);

/* ---- text ----------------------------------------------------------------- */

/* Parses [blanks][sign][blanks]digits[.digits][blanks][e[sign]digits][blanks]
 * (at least one mantissa digit). The exponent is applied first; then the
 * value keeps its first 32 significant digits and none below 10^-32, cut, not
 * rounded. eRANGE for text that is no number, a magnitude of 10^32 or more,
 * or a magnitude below 0.1 that loses a non-zero digit below 10^-32 when the
 * text has a non-zero exponent; sPRECISIONLOSS when any other non-zero digit
 * was dropped. A failed parse leaves a zero with flag 2. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromString(const char *str, KIV_BCD_T *bcd);
/* Writes the text through fcn without a terminator: plain ("-12.5") or with
 * one integer digit and an exponent ("1.25e+001"); scale fraction digits, cut
 * not rounded, or every stored fraction digit for scale 255. Returns the
 * first non-zero code of fcn. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFormatWithScale(const KIV_BCD_T *bcd, uint8_t scale,
                                                            KIV_BOOL_T use_exponent, KIV_OUTPUT_FCN fcn,
                                                            KIV_OUTPUT_CTX ctx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFormat(const KIV_BCD_T *bcd, KIV_BOOL_T use_exponent, KIV_OUTPUT_FCN fcn,
                                                   KIV_OUTPUT_CTX ctx);
/* Into str (len bytes, always terminated); bytesOut receives the bytes stored
 * with the terminator. With no buffer (str NULL or len 0) bytesOut receives
 * the size needed with the terminator. sUNDERFLOW when the text was cut. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToStringWithScale(const KIV_BCD_T *bcd, uint8_t scale,
                                                              KIV_BOOL_T use_exponent, char *str, size_t len,
                                                              size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToString(const KIV_BCD_T *bcd, KIV_BOOL_T use_exp, char *str, size_t len,
                                                     size_t *bytesOut);

/* ---- integers ------------------------------------------------------------- */

/* Exact; always sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt64(uint64_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt32(uint32_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt16(uint16_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt8(uint8_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromInt64(int64_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromInt32(int32_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromInt16(int16_t value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromInt8(int8_t value, KIV_BCD_T *bcd);

/* Truncation toward zero: sPRECISIONLOSS when a non-zero fraction digit was
 * cut, eRANGE when the integer does not fit (a negative value for the
 * unsigned forms). The narrower forms store the value cut to their width even
 * then. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToUInt64(const KIV_BCD_T *bcd, uint64_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToUInt32(const KIV_BCD_T *bcd, uint32_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToUInt16(const KIV_BCD_T *bcd, uint16_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToUInt8(const KIV_BCD_T *bcd, uint8_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToInt64(const KIV_BCD_T *bcd, int64_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToInt32(const KIV_BCD_T *bcd, int32_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToInt16(const KIV_BCD_T *bcd, int16_t *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToInt8(const KIV_BCD_T *bcd, int8_t *value);

/* ---- floating point ------------------------------------------------------- */

/* Through the exact decimal expansion, cut to about fifteen significant
 * digits. eRANGE for NaN, infinities and magnitudes of 10^32 or more;
 * sPRECISIONLOSS when fewer digits fit below 10^-32. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromDouble(double value, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromFloat(float value, KIV_BCD_T *bcd);
/* The nearest double (float); eRANGE when converting it back does not give
 * the same decimal. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToDouble(const KIV_BCD_T *bcd, double *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToFloat(const KIV_BCD_T *bcd, float *value);

/* ---- the packed form of decimal columns ----------------------------------- */

/* Writes KIV_PACKED_BCD_SIZE(prec) bytes: the value as fixed point with prec
 * digits of which scale follow the point. eRANGE when prec or scale exceeds
 * 32 or the integer part does not fit (zero bytes are written then);
 * sPRECISIONLOSS when non-zero fraction digits were cut. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdPack(const KIV_BCD_T *bcdu, KIV_PACKED_BCD_T *p, uint8_t prec,
                                                 uint8_t scale);
/* Reads KIV_PACKED_BCD_SIZE(prec) bytes; zero digits after the point are
 * kept. eRANGE for prec or scale above 32, eDBCORRUPTED for a nibble above 9. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdUnpack(const KIV_PACKED_BCD_T *p, KIV_BCD_T *bcdu, uint8_t prec,
                                                   uint8_t scale);
/* Rewrites bcd as exactly prec digit positions, scale of them after the
 * point (leading zeros included). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdAdjust(KIV_BCD_T *bcd, uint8_t prec, uint8_t scale);

/* ---- the ODBC numeric structure ------------------------------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdFromNumericStruct(const KIV_NUMERIC_T *pVal, uint8_t prec, uint8_t scale,
                                                              KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *bcd);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_bcdToNumericStruct(const KIV_BCD_T *bcd, uint8_t prec, uint8_t scale,
                                                            KIV_BCD_ROUNDING_MODE mode, KIV_NUMERIC_T *pVal);

KIV_EXTERN_C_END

#endif /* KIVBCD_H */
