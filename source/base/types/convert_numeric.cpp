/*
 * convert_numeric.cpp - the converters of the conversion matrix between
 * numbers: booleans, the eight integer types, float, double, decimals and
 * row ids, the packed decimal form of decimal columns as a source, and the
 * copies of numbers into raw bytes. The same-type copies live in
 * convert_identity.cpp.
 *
 * Every converter walks the source elements in order (an array, or one
 * value) and checks each against the destination's range before it is
 * stored. A boolean element is one byte, 0 or 1, on both sides; the value
 * interface keeps booleans in a KIV_BOOL_T and the dispatch narrows and
 * widens them around these converters. A row id is read as a uint64.
 */
#include "base/types/convert.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/types/bcd.h"
#include "psp/psp.h"

static_assert(sizeof(KIV_BCD_T) == 37, "a decimal element is 37 bytes");

namespace {

size_t elementCount(const CNVCB *cb) { return cb->uSrcNumElems != 0 ? cb->uSrcNumElems : 1; }

template <class T>
T load(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(uint8_t *p, const T &v) {
    memcpy(p, &v, sizeof v);
}

/* The element loop of every converter with a fixed-width destination. A
 * NULL destination asks for the size alone. The destination holds tDstLen /
 * DstWidth elements but always one (a value's own storage is passed with
 * tDstLen 0); elements beyond that are dropped with sTRUNCATE. one(value,
 * out) converts one element: an error ends the loop with the elements
 * before it written, and a positive status is kept as the result unless
 * whole elements are already missing. */
template <class Src, size_t DstWidth, class Fn>
KIV_RETCODE eachElement(CNVCB *cb, Fn one) {
    size_t n = elementCount(cb);
    if (cb->pvDst == nullptr) {
        cb->tSize = n * DstWidth;
        return sOKAY;
    }
    if (cb->pvSrc == nullptr) return eINVARG;
    KIV_RETCODE result = sOKAY;
    size_t room = cb->tDstLen / DstWidth;
    if (room == 0) room = 1;
    if (n > room) {
        n = room;
        result = sTRUNCATE;
    }
    cb->tSize = n * DstWidth;
    const auto *in = static_cast<const uint8_t *>(cb->pvSrc);
    auto *out = static_cast<uint8_t *>(cb->pvDst);
    for (size_t i = 0; i < n; i++) {
        const KIV_RETCODE rc = one(load<Src>(in + i * sizeof(Src)), out + i * DstWidth);
        if (rc < 0) return rc;
        if (rc > 0 && result == sOKAY) result = rc;
    }
    return result;
}

/* Numbers copied into raw bytes, whole elements only. Unlike a number
 * destination, a binary buffer is exactly as long as it says: one that
 * cannot take one element receives nothing. */
KIV_RETCODE convertToBinary(CNVCB *cb, size_t width) {
    size_t bytes = elementCount(cb) * width;
    if (cb->pvDst == nullptr) {
        cb->tSize = bytes;
        return sOKAY;
    }
    if (cb->pvSrc == nullptr) return eINVARG;
    KIV_RETCODE rc = sOKAY;
    if (bytes > cb->tDstLen) {
        bytes = cb->tDstLen / width * width;
        rc = sTRUNCATE;
    }
    if (bytes != 0) memmove(cb->pvDst, cb->pvSrc, bytes);
    cb->tSize = bytes;
    return rc;
}

/* ---- integer and boolean sources ------------------------------------------ */

KIV_RETCODE bcdFrom(int8_t v, KIV_BCD_T *bcd) { return kiv_bcdFromInt8(v, bcd); }
KIV_RETCODE bcdFrom(uint8_t v, KIV_BCD_T *bcd) { return kiv_bcdFromUInt8(v, bcd); }
KIV_RETCODE bcdFrom(int16_t v, KIV_BCD_T *bcd) { return kiv_bcdFromInt16(v, bcd); }
KIV_RETCODE bcdFrom(uint16_t v, KIV_BCD_T *bcd) { return kiv_bcdFromUInt16(v, bcd); }
KIV_RETCODE bcdFrom(int32_t v, KIV_BCD_T *bcd) { return kiv_bcdFromInt32(v, bcd); }
KIV_RETCODE bcdFrom(uint32_t v, KIV_BCD_T *bcd) { return kiv_bcdFromUInt32(v, bcd); }
KIV_RETCODE bcdFrom(int64_t v, KIV_BCD_T *bcd) { return kiv_bcdFromInt64(v, bcd); }
KIV_RETCODE bcdFrom(uint64_t v, KIV_BCD_T *bcd) { return kiv_bcdFromUInt64(v, bcd); }

template <class S>
KIV_RETCODE intToBoolean(CNVCB *cb) {
    return eachElement<S, 1>(cb, [](S v, uint8_t *out) {
        store(out, static_cast<uint8_t>(v != 0));
        return sOKAY;
    });
}

/* The value must lie in the destination's range, compared exactly whatever
 * the signs of the two types. */
template <class S, class D>
KIV_RETCODE intToInt(CNVCB *cb) {
    return eachElement<S, sizeof(D)>(cb, [](S v, uint8_t *out) {
        if (!std::in_range<D>(v)) return eRANGE;
        store(out, static_cast<D>(v));
        return sOKAY;
    });
}

/* The nearest float. A uint64 (or row id) source is limited to the signed
 * 32-bit range; the other sources are not checked. */
template <class S>
KIV_RETCODE intToFloat(CNVCB *cb) {
    return eachElement<S, sizeof(float)>(cb, [](S v, uint8_t *out) {
        if constexpr (std::is_same_v<S, uint64_t>) {
            if (v > static_cast<uint64_t>(INT32_MAX)) return eRANGE;
        }
        store(out, static_cast<float>(v));
        return sOKAY;
    });
}

template <class S>
KIV_RETCODE intToDouble(CNVCB *cb) {
    return eachElement<S, sizeof(double)>(cb, [](S v, uint8_t *out) {
        store(out, static_cast<double>(v));
        return sOKAY;
    });
}

/* Exact: every integer fits the 32 digits of a decimal. */
template <class S>
KIV_RETCODE intToDecimal(CNVCB *cb) {
    return eachElement<S, sizeof(KIV_BCD_T)>(cb, [](S v, uint8_t *out) {
        KIV_BCD_T bcd;
        KIV_TRY(bcdFrom(v, &bcd));
        store(out, bcd);
        return sOKAY;
    });
}

/* Row ids start at 1. */
template <class S>
KIV_RETCODE intToRowid(CNVCB *cb) {
    return eachElement<S, sizeof(KIV_ROWID_T)>(cb, [](S v, uint8_t *out) {
        if (std::cmp_less(v, 1)) return eRANGE;
        store(out, static_cast<KIV_ROWID_T>(v));
        return sOKAY;
    });
}

/* ---- float and double sources ----------------------------------------------- */

/* Truncation toward zero. The result must be finite and fit a signed 64-bit
 * integer for a double source (ceil_or_floor), a signed 32-bit integer for a
 * float source (f_ceil_or_floor); so a float reaches no integer beyond
 * 2147483647 whatever the destination. Bounds are tested on the double
 * before any conversion to an integer, which would be undefined outside the
 * integer's range. eRANGE otherwise. */
KIV_RETCODE ceil_or_floor(double dv, double *dvp) {
    if (!psp_validateDouble(dv, nullptr)) return eRANGE;
    const double t = std::trunc(dv);
    if (!(t >= -0x1p63 && t < 0x1p63)) return eRANGE;
    *dvp = t;
    return sOKAY;
}

KIV_RETCODE f_ceil_or_floor(float fv, double *dv) {
    if (!psp_validateFloat(fv, nullptr)) return eRANGE;
    const double t = static_cast<double>(std::trunc(fv));
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return eRANGE;
    *dv = t;
    return sOKAY;
}

inline KIV_RETCODE truncateToward0(double v, double *t) { return ceil_or_floor(v, t); }
inline KIV_RETCODE truncateToward0(float v, double *t) { return f_ceil_or_floor(v, t); }

bool isFinite(float v) { return psp_validateFloat(v, nullptr) != KIV_FALSE; }
bool isFinite(double v) { return psp_validateDouble(v, nullptr) != KIV_FALSE; }

template <class F>
KIV_RETCODE floatToBoolean(CNVCB *cb) {
    return eachElement<F, 1>(cb, [](F v, uint8_t *out) {
        if (!isFinite(v)) return eRANGE;
        store(out, static_cast<uint8_t>(v != 0));
        return sOKAY;
    });
}

/* The truncated value within the destination's bounds taken as doubles
 * (2^63 and 2^64 for the 64-bit types, which the truncation step already
 * keeps below 2^63). A dropped fraction is no error. */
template <class F, class D>
KIV_RETCODE floatToInt(CNVCB *cb) {
    return eachElement<F, sizeof(D)>(cb, [](F v, uint8_t *out) {
        double t = 0;
        KIV_TRY(truncateToward0(v, &t));
        constexpr double lo = static_cast<double>(std::numeric_limits<D>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<D>::max());
        if (t < lo || t > hi) return eRANGE;
        store(out, static_cast<D>(t));
        return sOKAY;
    });
}

/* Widening is exact. Narrowing rounds to the nearest float; a finite value
 * beyond the largest float is out of range, while NaN and the infinities
 * carry over. */
template <class F, class D>
KIV_RETCODE floatToFloat(CNVCB *cb) {
    return eachElement<F, sizeof(D)>(cb, [](F v, uint8_t *out) {
        if constexpr (sizeof(D) < sizeof(F)) {
            if (isFinite(v) && (v < -static_cast<double>(FLT_MAX) || v > static_cast<double>(FLT_MAX))) return eRANGE;
        }
        store(out, static_cast<D>(v));
        return sOKAY;
    });
}

/* An error of the decimal conversion ends the loop; a status (digits lost
 * below 10^-32) is the result, and the later elements are still converted
 * so that every element counted in tSize is written. */
template <class F>
KIV_RETCODE floatToDecimal(CNVCB *cb) {
    return eachElement<F, sizeof(KIV_BCD_T)>(cb, [](F v, uint8_t *out) {
        KIV_BCD_T bcd;
        KIV_RETCODE rc = sOKAY;
        if constexpr (std::is_same_v<F, float>)
            rc = kiv_bcdFromFloat(v, &bcd);
        else
            rc = kiv_bcdFromDouble(v, &bcd);
        if (rc < 0) return rc;
        store(out, bcd);
        return rc;
    });
}

/* ---- decimal sources --------------------------------------------------------------- */

KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, int8_t *v) { return kiv_bcdToInt8(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, uint8_t *v) { return kiv_bcdToUInt8(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, int16_t *v) { return kiv_bcdToInt16(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, uint16_t *v) { return kiv_bcdToUInt16(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, int32_t *v) { return kiv_bcdToInt32(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, uint32_t *v) { return kiv_bcdToUInt32(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, int64_t *v) { return kiv_bcdToInt64(bcd, v); }
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, uint64_t *v) { return kiv_bcdToUInt64(bcd, v); }
/* The nearest float or double to the decimal's digits. The decimal routines
 * for floating values check their result by converting it back to fifteen
 * digits, which fails for nearly every fraction of a float (0.1 comes back
 * as 0.100000001490116) and for every decimal of more than fifteen
 * significant digits; neither type holds all the digits of every decimal,
 * so the nearest value is the answer. Every decimal lies within both
 * ranges. */
KIV_RETCODE decimalText(const KIV_BCD_T *bcd, char *text, size_t size) {
    size_t n = 0;
    const KIV_RETCODE rc = kiv_bcdToStringWithScale(bcd, 255, KIV_FALSE, text, size, &n);
    return rc == sOKAY ? sOKAY : rc < 0 ? rc : eRANGE;
}
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, float *v) {
    char text[96]; /* 32 digits, a point, a sign and up to 31 leading zeros */
    KIV_TRY(decimalText(bcd, text, sizeof text));
    return psp_strtof(text, v);
}
KIV_RETCODE bcdTo(const KIV_BCD_T *bcd, double *v) {
    char text[96];
    KIV_TRY(decimalText(bcd, text, sizeof text));
    return psp_strtod(text, v);
}

/* A decimal whose digits are not 0 to 9 (or too many) is not read as a
 * number: the conversion routines would turn it into a wrong one. */
KIV_RETCODE checkDecimal(const KIV_BCD_T &bcd) { return kiv_bcdValidate(&bcd) < 0 ? eINVBCD : sOKAY; }

KIV_RETCODE decimalToBoolean(CNVCB *cb) {
    return eachElement<KIV_BCD_T, 1>(cb, [](const KIV_BCD_T &bcd, uint8_t *out) {
        const KIV_RETCODE rc = kiv_bcdValidate(&bcd);
        if (rc == eINVALID) return eRANGE;
        if (rc < 0) return rc;
        store(out, static_cast<uint8_t>(kiv_bcdIsZero(&bcd) == KIV_FALSE));
        return sOKAY;
    });
}

/* Fraction digits are cut without a word (sPRECISIONLOSS is dropped); an
 * integer part that does not fit is eRANGE. */
template <class D>
KIV_RETCODE decimalToInt(CNVCB *cb) {
    return eachElement<KIV_BCD_T, sizeof(D)>(cb, [](const KIV_BCD_T &bcd, uint8_t *out) {
        KIV_TRY(checkDecimal(bcd));
        D v{};
        KIV_RETCODE rc = bcdTo(&bcd, &v);
        if (rc < 0) return rc;
        if (rc == sPRECISIONLOSS) rc = sOKAY;
        store(out, v);
        return rc;
    });
}

/* The nearest float or double; a status of the routine is the result. */
template <class D>
KIV_RETCODE decimalToFloat(CNVCB *cb) {
    return eachElement<KIV_BCD_T, sizeof(D)>(cb, [](const KIV_BCD_T &bcd, uint8_t *out) {
        KIV_TRY(checkDecimal(bcd));
        D v{};
        const KIV_RETCODE rc = bcdTo(&bcd, &v);
        if (rc < 0) return rc;
        store(out, v);
        return rc;
    });
}

/* ---- packed decimal sources -------------------------------------------------------- */

/* The one packed decimal of the source, of the context's precision and
 * scale, unpacked; eINVBCD when it cannot be. A source length, when given,
 * must cover the packed bytes. */
KIV_RETCODE unpackBCD(const CNVCB *cb, KIV_BCD_T *bcdu) {
    if (cb->pvSrc == nullptr) return eINVARG;
    if (cb->tSrcLen != 0 && cb->tSrcLen < KIV_PACKED_BCD_SIZE(cb->prec)) return eINVBCD;
    if (kiv_bcdUnpack(static_cast<const KIV_PACKED_BCD_T *>(cb->pvSrc), bcdu, cb->prec, cb->scale) < 0) return eINVBCD;
    return sOKAY;
}

/* Unpacks, then converts the decimal as its converter would. */
KIV_RETCODE fromPacked(CNVCB *cb, CNV_FCN decimalConverter) {
    KIV_BCD_T bcdu;
    KIV_TRY(unpackBCD(cb, &bcdu));
    CNVCB one = *cb;
    one.pvSrc = &bcdu;
    one.tSrcLen = sizeof bcdu;
    one.uSrcNumElems = 0;
    const KIV_RETCODE rc = decimalConverter(&one);
    cb->tSize = one.tSize;
    return rc;
}

} // namespace

/* The converters, by source family. A boolean source is served by the uint8
 * family, a row id source by the uint64 family. */

/* int8 */
KIV_RETCODE cnv_int8ToBooleanTrunc(CNVCB *cb) { return intToBoolean<int8_t>(cb); }
KIV_RETCODE cnv_int8ToUInt8Trunc(CNVCB *cb) { return intToInt<int8_t, uint8_t>(cb); }
KIV_RETCODE cnv_int8ToInt16Trunc(CNVCB *cb) { return intToInt<int8_t, int16_t>(cb); }
KIV_RETCODE cnv_int8ToUInt16Trunc(CNVCB *cb) { return intToInt<int8_t, uint16_t>(cb); }
KIV_RETCODE cnv_int8ToInt32Trunc(CNVCB *cb) { return intToInt<int8_t, int32_t>(cb); }
KIV_RETCODE cnv_int8ToUInt32Trunc(CNVCB *cb) { return intToInt<int8_t, uint32_t>(cb); }
KIV_RETCODE cnv_int8ToInt64Trunc(CNVCB *cb) { return intToInt<int8_t, int64_t>(cb); }
KIV_RETCODE cnv_int8ToUInt64Trunc(CNVCB *cb) { return intToInt<int8_t, uint64_t>(cb); }
KIV_RETCODE cnv_int8ToFloatTrunc(CNVCB *cb) { return intToFloat<int8_t>(cb); }
KIV_RETCODE cnv_int8ToDoubleTrunc(CNVCB *cb) { return intToDouble<int8_t>(cb); }
KIV_RETCODE cnv_int8ToDecimalTrunc(CNVCB *cb) { return intToDecimal<int8_t>(cb); }
KIV_RETCODE cnv_int8ToRowidTrunc(CNVCB *cb) { return intToRowid<int8_t>(cb); }
KIV_RETCODE cnv_int8ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(int8_t)); }

/* uint8 */
KIV_RETCODE cnv_uint8ToInt8Trunc(CNVCB *cb) { return intToInt<uint8_t, int8_t>(cb); }
KIV_RETCODE cnv_uint8ToInt16Trunc(CNVCB *cb) { return intToInt<uint8_t, int16_t>(cb); }
KIV_RETCODE cnv_uint8ToUInt16Trunc(CNVCB *cb) { return intToInt<uint8_t, uint16_t>(cb); }
KIV_RETCODE cnv_uint8ToInt32Trunc(CNVCB *cb) { return intToInt<uint8_t, int32_t>(cb); }
KIV_RETCODE cnv_uint8ToUInt32Trunc(CNVCB *cb) { return intToInt<uint8_t, uint32_t>(cb); }
KIV_RETCODE cnv_uint8ToInt64Trunc(CNVCB *cb) { return intToInt<uint8_t, int64_t>(cb); }
KIV_RETCODE cnv_uint8ToUInt64Trunc(CNVCB *cb) { return intToInt<uint8_t, uint64_t>(cb); }
KIV_RETCODE cnv_uint8ToFloatTrunc(CNVCB *cb) { return intToFloat<uint8_t>(cb); }
KIV_RETCODE cnv_uint8ToDoubleTrunc(CNVCB *cb) { return intToDouble<uint8_t>(cb); }
KIV_RETCODE cnv_uint8ToDecimalTrunc(CNVCB *cb) { return intToDecimal<uint8_t>(cb); }
KIV_RETCODE cnv_uint8ToRowidTrunc(CNVCB *cb) { return intToRowid<uint8_t>(cb); }
KIV_RETCODE cnv_uint8ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(uint8_t)); }

/* int16 */
KIV_RETCODE cnv_int16ToBooleanTrunc(CNVCB *cb) { return intToBoolean<int16_t>(cb); }
KIV_RETCODE cnv_int16ToInt8Trunc(CNVCB *cb) { return intToInt<int16_t, int8_t>(cb); }
KIV_RETCODE cnv_int16ToUInt8Trunc(CNVCB *cb) { return intToInt<int16_t, uint8_t>(cb); }
KIV_RETCODE cnv_int16ToUInt16Trunc(CNVCB *cb) { return intToInt<int16_t, uint16_t>(cb); }
KIV_RETCODE cnv_int16ToInt32Trunc(CNVCB *cb) { return intToInt<int16_t, int32_t>(cb); }
KIV_RETCODE cnv_int16ToUInt32Trunc(CNVCB *cb) { return intToInt<int16_t, uint32_t>(cb); }
KIV_RETCODE cnv_int16ToInt64Trunc(CNVCB *cb) { return intToInt<int16_t, int64_t>(cb); }
KIV_RETCODE cnv_int16ToUInt64Trunc(CNVCB *cb) { return intToInt<int16_t, uint64_t>(cb); }
KIV_RETCODE cnv_int16ToFloatTrunc(CNVCB *cb) { return intToFloat<int16_t>(cb); }
KIV_RETCODE cnv_int16ToDoubleTrunc(CNVCB *cb) { return intToDouble<int16_t>(cb); }
KIV_RETCODE cnv_int16ToDecimalTrunc(CNVCB *cb) { return intToDecimal<int16_t>(cb); }
KIV_RETCODE cnv_int16ToRowidTrunc(CNVCB *cb) { return intToRowid<int16_t>(cb); }
KIV_RETCODE cnv_int16ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(int16_t)); }

/* uint16 */
KIV_RETCODE cnv_uint16ToBooleanTrunc(CNVCB *cb) { return intToBoolean<uint16_t>(cb); }
KIV_RETCODE cnv_uint16ToInt8Trunc(CNVCB *cb) { return intToInt<uint16_t, int8_t>(cb); }
KIV_RETCODE cnv_uint16ToUInt8Trunc(CNVCB *cb) { return intToInt<uint16_t, uint8_t>(cb); }
KIV_RETCODE cnv_uint16ToInt16Trunc(CNVCB *cb) { return intToInt<uint16_t, int16_t>(cb); }
KIV_RETCODE cnv_uint16ToInt32Trunc(CNVCB *cb) { return intToInt<uint16_t, int32_t>(cb); }
KIV_RETCODE cnv_uint16ToUInt32Trunc(CNVCB *cb) { return intToInt<uint16_t, uint32_t>(cb); }
KIV_RETCODE cnv_uint16ToInt64Trunc(CNVCB *cb) { return intToInt<uint16_t, int64_t>(cb); }
KIV_RETCODE cnv_uint16ToUInt64Trunc(CNVCB *cb) { return intToInt<uint16_t, uint64_t>(cb); }
KIV_RETCODE cnv_uint16ToFloatTrunc(CNVCB *cb) { return intToFloat<uint16_t>(cb); }
KIV_RETCODE cnv_uint16ToDoubleTrunc(CNVCB *cb) { return intToDouble<uint16_t>(cb); }
KIV_RETCODE cnv_uint16ToDecimalTrunc(CNVCB *cb) { return intToDecimal<uint16_t>(cb); }
KIV_RETCODE cnv_uint16ToRowidTrunc(CNVCB *cb) { return intToRowid<uint16_t>(cb); }
KIV_RETCODE cnv_uint16ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(uint16_t)); }

/* int32 */
KIV_RETCODE cnv_int32ToBooleanTrunc(CNVCB *cb) { return intToBoolean<int32_t>(cb); }
KIV_RETCODE cnv_int32ToInt8Trunc(CNVCB *cb) { return intToInt<int32_t, int8_t>(cb); }
KIV_RETCODE cnv_int32ToUInt8Trunc(CNVCB *cb) { return intToInt<int32_t, uint8_t>(cb); }
KIV_RETCODE cnv_int32ToInt16Trunc(CNVCB *cb) { return intToInt<int32_t, int16_t>(cb); }
KIV_RETCODE cnv_int32ToUInt16Trunc(CNVCB *cb) { return intToInt<int32_t, uint16_t>(cb); }
KIV_RETCODE cnv_int32ToUInt32Trunc(CNVCB *cb) { return intToInt<int32_t, uint32_t>(cb); }
KIV_RETCODE cnv_int32ToInt64Trunc(CNVCB *cb) { return intToInt<int32_t, int64_t>(cb); }
KIV_RETCODE cnv_int32ToUInt64Trunc(CNVCB *cb) { return intToInt<int32_t, uint64_t>(cb); }
KIV_RETCODE cnv_int32ToFloatTrunc(CNVCB *cb) { return intToFloat<int32_t>(cb); }
KIV_RETCODE cnv_int32ToDoubleTrunc(CNVCB *cb) { return intToDouble<int32_t>(cb); }
KIV_RETCODE cnv_int32ToDecimalTrunc(CNVCB *cb) { return intToDecimal<int32_t>(cb); }
KIV_RETCODE cnv_int32ToRowidTrunc(CNVCB *cb) { return intToRowid<int32_t>(cb); }
KIV_RETCODE cnv_int32ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(int32_t)); }

/* uint32 */
KIV_RETCODE cnv_uint32ToBooleanTrunc(CNVCB *cb) { return intToBoolean<uint32_t>(cb); }
KIV_RETCODE cnv_uint32ToInt8Trunc(CNVCB *cb) { return intToInt<uint32_t, int8_t>(cb); }
KIV_RETCODE cnv_uint32ToUInt8Trunc(CNVCB *cb) { return intToInt<uint32_t, uint8_t>(cb); }
KIV_RETCODE cnv_uint32ToInt16Trunc(CNVCB *cb) { return intToInt<uint32_t, int16_t>(cb); }
KIV_RETCODE cnv_uint32ToUInt16Trunc(CNVCB *cb) { return intToInt<uint32_t, uint16_t>(cb); }
KIV_RETCODE cnv_uint32ToInt32Trunc(CNVCB *cb) { return intToInt<uint32_t, int32_t>(cb); }
KIV_RETCODE cnv_uint32ToInt64Trunc(CNVCB *cb) { return intToInt<uint32_t, int64_t>(cb); }
KIV_RETCODE cnv_uint32ToUInt64Trunc(CNVCB *cb) { return intToInt<uint32_t, uint64_t>(cb); }
KIV_RETCODE cnv_uint32ToFloatTrunc(CNVCB *cb) { return intToFloat<uint32_t>(cb); }
KIV_RETCODE cnv_uint32ToDoubleTrunc(CNVCB *cb) { return intToDouble<uint32_t>(cb); }
KIV_RETCODE cnv_uint32ToDecimalTrunc(CNVCB *cb) { return intToDecimal<uint32_t>(cb); }
KIV_RETCODE cnv_uint32ToRowidTrunc(CNVCB *cb) { return intToRowid<uint32_t>(cb); }
KIV_RETCODE cnv_uint32ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(uint32_t)); }

/* int64 */
KIV_RETCODE cnv_int64ToBooleanTrunc(CNVCB *cb) { return intToBoolean<int64_t>(cb); }
KIV_RETCODE cnv_int64ToInt8Trunc(CNVCB *cb) { return intToInt<int64_t, int8_t>(cb); }
KIV_RETCODE cnv_int64ToUInt8Trunc(CNVCB *cb) { return intToInt<int64_t, uint8_t>(cb); }
KIV_RETCODE cnv_int64ToInt16Trunc(CNVCB *cb) { return intToInt<int64_t, int16_t>(cb); }
KIV_RETCODE cnv_int64ToUInt16Trunc(CNVCB *cb) { return intToInt<int64_t, uint16_t>(cb); }
KIV_RETCODE cnv_int64ToInt32Trunc(CNVCB *cb) { return intToInt<int64_t, int32_t>(cb); }
KIV_RETCODE cnv_int64ToUInt32Trunc(CNVCB *cb) { return intToInt<int64_t, uint32_t>(cb); }
KIV_RETCODE cnv_int64ToUInt64Trunc(CNVCB *cb) { return intToInt<int64_t, uint64_t>(cb); }
KIV_RETCODE cnv_int64ToFloatTrunc(CNVCB *cb) { return intToFloat<int64_t>(cb); }
KIV_RETCODE cnv_int64ToDoubleTrunc(CNVCB *cb) { return intToDouble<int64_t>(cb); }
KIV_RETCODE cnv_int64ToDecimalTrunc(CNVCB *cb) { return intToDecimal<int64_t>(cb); }
KIV_RETCODE cnv_int64ToRowidTrunc(CNVCB *cb) { return intToRowid<int64_t>(cb); }
KIV_RETCODE cnv_int64ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(int64_t)); }

/* uint64 */
KIV_RETCODE cnv_uint64ToBooleanTrunc(CNVCB *cb) { return intToBoolean<uint64_t>(cb); }
KIV_RETCODE cnv_uint64ToInt8Trunc(CNVCB *cb) { return intToInt<uint64_t, int8_t>(cb); }
KIV_RETCODE cnv_uint64ToUInt8Trunc(CNVCB *cb) { return intToInt<uint64_t, uint8_t>(cb); }
KIV_RETCODE cnv_uint64ToInt16Trunc(CNVCB *cb) { return intToInt<uint64_t, int16_t>(cb); }
KIV_RETCODE cnv_uint64ToUInt16Trunc(CNVCB *cb) { return intToInt<uint64_t, uint16_t>(cb); }
KIV_RETCODE cnv_uint64ToInt32Trunc(CNVCB *cb) { return intToInt<uint64_t, int32_t>(cb); }
KIV_RETCODE cnv_uint64ToUInt32Trunc(CNVCB *cb) { return intToInt<uint64_t, uint32_t>(cb); }
KIV_RETCODE cnv_uint64ToInt64Trunc(CNVCB *cb) { return intToInt<uint64_t, int64_t>(cb); }
KIV_RETCODE cnv_uint64ToFloatTrunc(CNVCB *cb) { return intToFloat<uint64_t>(cb); }
KIV_RETCODE cnv_uint64ToDoubleTrunc(CNVCB *cb) { return intToDouble<uint64_t>(cb); }
KIV_RETCODE cnv_uint64ToDecimalTrunc(CNVCB *cb) { return intToDecimal<uint64_t>(cb); }
KIV_RETCODE cnv_uint64ToRowidTrunc(CNVCB *cb) { return intToRowid<uint64_t>(cb); }
KIV_RETCODE cnv_uint64ToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(uint64_t)); }

/* float */
KIV_RETCODE cnv_floatToBooleanTrunc(CNVCB *cb) { return floatToBoolean<float>(cb); }
KIV_RETCODE cnv_floatToInt8Trunc(CNVCB *cb) { return floatToInt<float, int8_t>(cb); }
KIV_RETCODE cnv_floatToUInt8Trunc(CNVCB *cb) { return floatToInt<float, uint8_t>(cb); }
KIV_RETCODE cnv_floatToInt16Trunc(CNVCB *cb) { return floatToInt<float, int16_t>(cb); }
KIV_RETCODE cnv_floatToUInt16Trunc(CNVCB *cb) { return floatToInt<float, uint16_t>(cb); }
KIV_RETCODE cnv_floatToInt32Trunc(CNVCB *cb) { return floatToInt<float, int32_t>(cb); }
KIV_RETCODE cnv_floatToUInt32Trunc(CNVCB *cb) { return floatToInt<float, uint32_t>(cb); }
KIV_RETCODE cnv_floatToInt64Trunc(CNVCB *cb) { return floatToInt<float, int64_t>(cb); }
KIV_RETCODE cnv_floatToUInt64Trunc(CNVCB *cb) { return floatToInt<float, uint64_t>(cb); }
KIV_RETCODE cnv_floatToDoubleTrunc(CNVCB *cb) { return floatToFloat<float, double>(cb); }
KIV_RETCODE cnv_floatToDecimalTrunc(CNVCB *cb) { return floatToDecimal<float>(cb); }
KIV_RETCODE cnv_floatToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(float)); }

/* double */
KIV_RETCODE cnv_doubleToBooleanTrunc(CNVCB *cb) { return floatToBoolean<double>(cb); }
KIV_RETCODE cnv_doubleToInt8Trunc(CNVCB *cb) { return floatToInt<double, int8_t>(cb); }
KIV_RETCODE cnv_doubleToUInt8Trunc(CNVCB *cb) { return floatToInt<double, uint8_t>(cb); }
KIV_RETCODE cnv_doubleToInt16Trunc(CNVCB *cb) { return floatToInt<double, int16_t>(cb); }
KIV_RETCODE cnv_doubleToUInt16Trunc(CNVCB *cb) { return floatToInt<double, uint16_t>(cb); }
KIV_RETCODE cnv_doubleToInt32Trunc(CNVCB *cb) { return floatToInt<double, int32_t>(cb); }
KIV_RETCODE cnv_doubleToUInt32Trunc(CNVCB *cb) { return floatToInt<double, uint32_t>(cb); }
KIV_RETCODE cnv_doubleToInt64Trunc(CNVCB *cb) { return floatToInt<double, int64_t>(cb); }
KIV_RETCODE cnv_doubleToUInt64Trunc(CNVCB *cb) { return floatToInt<double, uint64_t>(cb); }
KIV_RETCODE cnv_doubleToFloatTrunc(CNVCB *cb) { return floatToFloat<double, float>(cb); }
KIV_RETCODE cnv_doubleToDecimalTrunc(CNVCB *cb) { return floatToDecimal<double>(cb); }
KIV_RETCODE cnv_doubleToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(double)); }

/* decimal */
KIV_RETCODE cnv_decimalToBooleanTrunc(CNVCB *cb) { return decimalToBoolean(cb); }
KIV_RETCODE cnv_decimalToInt8Trunc(CNVCB *cb) { return decimalToInt<int8_t>(cb); }
KIV_RETCODE cnv_decimalToUInt8Trunc(CNVCB *cb) { return decimalToInt<uint8_t>(cb); }
KIV_RETCODE cnv_decimalToInt16Trunc(CNVCB *cb) { return decimalToInt<int16_t>(cb); }
KIV_RETCODE cnv_decimalToUInt16Trunc(CNVCB *cb) { return decimalToInt<uint16_t>(cb); }
KIV_RETCODE cnv_decimalToInt32Trunc(CNVCB *cb) { return decimalToInt<int32_t>(cb); }
KIV_RETCODE cnv_decimalToUInt32Trunc(CNVCB *cb) { return decimalToInt<uint32_t>(cb); }
KIV_RETCODE cnv_decimalToInt64Trunc(CNVCB *cb) { return decimalToInt<int64_t>(cb); }
KIV_RETCODE cnv_decimalToUInt64Trunc(CNVCB *cb) { return decimalToInt<uint64_t>(cb); }
KIV_RETCODE cnv_decimalToFloatTrunc(CNVCB *cb) { return decimalToFloat<float>(cb); }
KIV_RETCODE cnv_decimalToDoubleTrunc(CNVCB *cb) { return decimalToFloat<double>(cb); }
KIV_RETCODE cnv_decimalToBinary(CNVCB *cb) { return convertToBinary(cb, sizeof(KIV_BCD_T)); }

/* packed */
KIV_RETCODE cnv_packedDecimalToInt16(CNVCB *cb) { return fromPacked(cb, cnv_decimalToInt16Trunc); }
KIV_RETCODE cnv_packedDecimalToUInt16(CNVCB *cb) { return fromPacked(cb, cnv_decimalToUInt16Trunc); }
KIV_RETCODE cnv_packedDecimalToInt32(CNVCB *cb) { return fromPacked(cb, cnv_decimalToInt32Trunc); }
KIV_RETCODE cnv_packedDecimalToUInt32(CNVCB *cb) { return fromPacked(cb, cnv_decimalToUInt32Trunc); }
KIV_RETCODE cnv_packedDecimalToInt64(CNVCB *cb) { return fromPacked(cb, cnv_decimalToInt64Trunc); }
KIV_RETCODE cnv_packedDecimalToUInt64(CNVCB *cb) { return fromPacked(cb, cnv_decimalToUInt64Trunc); }
KIV_RETCODE cnv_packedDecimalToFloat(CNVCB *cb) { return fromPacked(cb, cnv_decimalToFloatTrunc); }
KIV_RETCODE cnv_packedDecimalToDouble(CNVCB *cb) { return fromPacked(cb, cnv_decimalToDoubleTrunc); }

/* The packed decimal straight into a decimal destination, which must be
 * whole. */
KIV_RETCODE cnv_packedDecimalToDecimal(CNVCB *cb) {
    if (cb->pvDst == nullptr) {
        cb->tSize = sizeof(KIV_BCD_T);
        return sOKAY;
    }
    if (cb->tDstLen < sizeof(KIV_BCD_T)) return eDATALOST;
    KIV_BCD_T bcdu;
    KIV_TRY(unpackBCD(cb, &bcdu));
    memcpy(cb->pvDst, &bcdu, sizeof bcdu);
    cb->tSize = sizeof bcdu;
    return sOKAY;
}
