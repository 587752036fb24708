/*
 * bcd.h - the DECIMAL type's arithmetic and conversions: the library's side.
 *
 * The kiv_bcd* functions are public and declared, with their contracts, in
 * kivbcd.h (included here); this header adds the reader of the ODBC numeric
 * structure and the helpers shared by the sources of the module, none of
 * which leaves the library. bcd.cpp holds the arithmetic, bcd_convert.cpp the
 * conversions to and from text, integers, doubles, the sortable packed form of
 * decimal columns and the ODBC numeric structure.
 */
#ifndef KIV_BASE_BCD_H
#define KIV_BASE_BCD_H

#include "kivbcd.h"
#include "kivbcdtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The low eight bytes of val as a signed integer over 10^scale. */
double b_getDoubleFromNumeric(const KIV_NUMERIC_T *pVal);

KIV_EXTERN_C_END

#ifdef __cplusplus
/* Shared by the arithmetic and the conversions. */
namespace kiv::bcd {
/* The code of a set of condition flags, most serious first. */
KIV_NODISCARD KIV_RETCODE retcode(uint8_t flags);
/* In place: sign to +1/-1, carry digit folded in, leading zeros dropped, a
 * zero made prec 0, exp 0, sign +1. Zero digits after the point are kept. */
void normalize(KIV_BCD_T *bcd);
/* A zero of the given flags. */
void setZero(KIV_BCD_T *bcd, uint8_t flags);
/* Asserts (see kiv_assert.h) that bcd is a finished result of the
 * arithmetic: digits 0 to 9, at most 32, the first not 0, none below 10^-32
 * and at most 32 before the point, an empty carry digit and zeros past the
 * last digit, sign +1 or -1, public flags only, a zero as exponent 0 and
 * sign +1. Does nothing when assertions are compiled away. */
void checkFinished(const KIV_BCD_T *bcd);
/* in rounded to scale digits after the point with mode (the rule of the
 * arithmetic's own rounding) into *out; eRANGE when the result needs more
 * than prec digits (before or after a carry). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE roundToScale(const KIV_BCD_T &in, uint8_t prec, uint8_t scale,
                                                  KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *out);
} // namespace kiv::bcd
#endif

#endif /* KIV_BASE_BCD_H */
