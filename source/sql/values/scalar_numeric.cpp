// scalar_numeric.cpp - the numeric built-in functions: magnitude, sign,
// rounding to integers, the remainder, the math library's functions over
// DOUBLE values, power, pi and the connection's random numbers.
//
// Functions whose result is "as the argument" keep the argument's type:
// integers pass through rounding unchanged, FLOAT and DOUBLE go through the
// floating functions, decimals through the decimal ones (their results are
// new payloads in the statement's row tag). The math functions read their
// arguments as DOUBLE and answer DOUBLE; a result of negative infinity is
// refused with eRANGE, a NaN is returned as it comes. An argument whose
// number overflowed earlier (status vsDATALOSS) is refused with eRANGE:
// no function of it would be right.
#include <cmath>
#include <cstring>

#include "kivbcd.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp_random.h"
#include "psp/psp_strutil.h"
#include "psp/tag_new.h"
#include "sql/values/scalar_fcns.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace kiv::numfcn {
namespace {

bool isIntegerClass(EXPR_TYPE c) { return c >= E_INT8 && c <= E_UINT64; }
bool isNumericClass(EXPR_TYPE c) { return c >= E_INT8 && c <= E_BCD; }

// The eight integer types proper (BOOL and ROWID are no numbers here).
bool isIntegerType(KIV_TYPE t) {
    switch (t) {
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
            return true;
        default:
            return false;
    }
}

bool isDateTime(KIV_TYPE t) {
    return t == KIV_DATE || t == KIV_TIME || t == KIV_TIMESTAMP || t == KIV_TIMETZ || t == KIV_TIMESTAMPTZ;
}

// Where a function's new payloads go: the statement's row tag; a direct
// call without a statement takes the thread's tag.
PSP_MEMTAG payloadTag(KIV_STMT hstmt) {
    PSP_MEMTAG tag = rowTagOf(hstmt);
    return tag != nullptr ? tag : PSP_TAG_THREAD;
}

bool overflowed(const KIV_VALUE *v) { return v->status == vsDATALOSS; }

int16_t setDouble(KIV_VALUE *result, double d) {
    kiv_valueSetDouble(result, d);
    return 0;
}

// A math result: negative infinity has no value to give.
int16_t mathResult(KIV_VALUE *result, double d) {
    if (std::isinf(d) && d < 0) return scalarFail(result, eRANGE);
    return setDouble(result, d);
}

// A decimal result as a new payload.
int16_t setDecimal(KIV_VALUE *result, const KIV_BCD_T &bcd, KIV_STMT hstmt) {
    auto *payload = kiv::tagNew<KIV_BCD_T>(payloadTag(hstmt), PSP_MEM_PLAIN);
    if (payload == nullptr) return scalarFail(result, eNOMEMORY);
    *payload = bcd;
    kiv_valueInitWithStatusAndType(result, vsOKAY, KIV_BCD);
    result->len = sizeof(KIV_BCD_T);
    result->vt.bcd = payload;
    return 0;
}

// An argument read as a DOUBLE in place: text that spells a number, any
// other number, a date or time as its packed number. A decimal becomes
// its nearest double even when that is not exact. False when the value
// has no such reading.
bool toDouble(KIV_STMT hstmt, KIV_VALUE *v) {
    if (v->status == vsOKAY && v->elts == 0 && v->type == KIV_BCD && v->vt.bcd != nullptr) {
        double d = 0.0;
        const KIV_RETCODE rc = kiv_bcdToDouble(v->vt.bcd, &d);
        // eRANGE only says that the double is the nearest, not the same.
        if ((rc >= 0 || rc == eRANGE) && std::isfinite(d)) kiv_valueSetDouble(v, d);
    } else {
        convertToDouble(hstmt, v);
    }
    return v->status == vsOKAY && v->elts == 0 && v->type == KIV_DOUBLE;
}

// A one-argument function of the math library.
int16_t unaryMath(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt, double (*fn)(double)) {
    KIV_ASSERT(result != nullptr && args != nullptr);
    if (overflowed(&args[0])) return scalarFail(result, eRANGE);
    if (!toDouble(hstmt, &args[0])) return scalarFail(result, eSQL_FCNARG);
    return mathResult(result, fn(args[0].vt.dv));
}

double degreesOf(double x) { return x * 57.29577951308232; }
double radiansOf(double x) { return x * 0.017453292519943295; }

// All digits of a decimal after its point are 0 (zero itself included).
bool decimalIsIntegral(const KIV_BCD_T &b) {
    KIV_ASSERT(b.prec <= KIV_BCD_MAXPREC);
    const int first = b.exp < 0 ? 1 : b.exp + 1; // the first digit after the point
    for (int i = first; i <= b.prec; ++i)
        if (b.data[i] != 0) return false;
    return true;
}

// ---- mod --------------------------------------------------------------------------

bool isZero(const KIV_VALUE *v, EXPR_TYPE c) {
    if (c == E_BCD) return v->vt.bcd != nullptr && kiv_valueIsZero(v);
    NORM_VAL n{};
    eeeNormType(c, v, &n);
    if (c == E_FLOAT || c == E_DOUBLE) return n.dv == 0.0;
    return n.uv == 0;
}

// The integer remainder with the dividend's sign, exact over the whole
// 64-bit ranges of either signedness.
void integerMod(const KIV_VALUE *x, EXPR_TYPE cx, const KIV_VALUE *y, EXPR_TYPE cy, KIV_VALUE *out) {
    KIV_ASSERT(isIntegerClass(cx) && isIntegerClass(cy));
    NORM_VAL a{};
    NORM_VAL b{};
    eeeNormType(cx, x, &a);
    eeeNormType(cy, y, &b);
    const bool bigA = cx == E_UINT64 && a.uv > static_cast<uint64_t>(INT64_MAX);
    const bool bigB = cy == E_UINT64 && b.uv > static_cast<uint64_t>(INT64_MAX);
    if (!bigA && !bigB) {
        KIV_ASSERT(b.bv != 0); // a zero divisor was refused before
        // INT64_MIN % -1 is 0, and computing it would trap.
        kiv_valueSetInt64(out, b.bv == -1 ? 0 : a.bv % b.bv);
        return;
    }
    if (bigA && bigB) {
        kiv_valueSetUInt64(out, a.uv % b.uv);
        return;
    }
    if (bigA) { // the sign follows the dividend, whatever the divisor's
        const uint64_t m = b.bv > 0 ? static_cast<uint64_t>(b.bv) : 0 - static_cast<uint64_t>(b.bv);
        kiv_valueSetUInt64(out, a.uv % m);
        return;
    }
    // A dividend within the signed range against a larger divisor: the
    // dividend itself.
    kiv_valueSetInt64(out, a.bv);
}

// A decimal or an integer as a decimal; false for anything else.
bool readDecimal(const KIV_VALUE *v, EXPR_TYPE c, KIV_BCD_T *out) {
    if (c == E_BCD) {
        if (v->vt.bcd == nullptr) return false;
        kiv_bcdCopy(v->vt.bcd, out);
        return true;
    }
    if (!isIntegerClass(c)) return false;
    NORM_VAL n{};
    eeeNormType(c, v, &n);
    const KIV_RETCODE rc = c == E_UINT64 ? kiv_bcdFromUInt64(n.uv, out) : kiv_bcdFromInt64(n.bv, out);
    return rc == sOKAY;
}

// x - trunc(x / y) * y in decimal arithmetic, so that mod(0.3, 0.1) is 0
// and not the binary neighbour of 0.1. False when the quotient has more
// integer digits than a decimal holds (the caller falls back to DOUBLE).
bool decimalMod(const KIV_BCD_T &x, const KIV_BCD_T &y, KIV_BCD_T *r) {
    KIV_ASSERT(!kiv_bcdIsZero(&y));
    KIV_BCD_T q;
    if (kiv_bcdDiv(&x, &y, KIV_BCD_ROUND_TOWARDS_ZERO, &q) < 0) return false;
    KIV_BCD_T whole;
    const KIV_RETCODE cut = kiv_bcdSign(&q) < 0 ? kiv_bcdCeiling(&q, &whole) : kiv_bcdFloor(&q, &whole);
    if (cut < 0) return false;
    KIV_BCD_T product;
    if (kiv_bcdMult(&whole, &y, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &product) < 0) return false;
    return kiv_bcdSub(&x, &product, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, r) >= 0;
}

} // namespace
} // namespace kiv::numfcn

using namespace kiv::numfcn;

extern "C" int16_t fcnMod(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_ASSERT(result != nullptr && args != nullptr);
    KIV_VALUE *x = &args[0];
    KIV_VALUE *y = &args[1];
    const KIV_TYPE firstType = x->type;
    const EXPR_TYPE cx = valXType(x->type);
    const EXPR_TYPE cy = valXType(y->type);
    if (x->elts != 0 || y->elts != 0) return scalarFail(result, eSQL_FCNARG);
    // A zero divisor of any numeric kind has no remainder.
    if (isNumericClass(cy) && isZero(y, cy)) return scalarFail(result, eDIVBY0);
    KIV_VALUE r;
    kiv_valueInit(&r);
    KIV_BCD_T dx;
    KIV_BCD_T dy;
    KIV_BCD_T dr;
    if (isIntegerClass(cx) && isIntegerClass(cy)) {
        integerMod(x, cx, y, cy, &r);
    } else if ((cx == E_BCD || cy == E_BCD) && readDecimal(x, cx, &dx) && readDecimal(y, cy, &dy) &&
               decimalMod(dx, dy, &dr)) {
        if (setDecimal(&r, dr, hstmt) != 0) return scalarFail(result, eNOMEMORY);
    } else {
        if (!toDouble(hstmt, x) || !toDouble(hstmt, y)) return scalarFail(result, eSQL_FCNARG);
        if (y->vt.dv == 0.0) return scalarFail(result, eDIVBY0);
        kiv_valueSetDouble(&r, std::fmod(x->vt.dv, y->vt.dv));
    }
    // Back to the first argument's type when it was a number (the remainder
    // is never larger than the dividend, so it fits).
    const KIV_TYPE want = isNumericClass(valXType(firstType)) && firstType != KIV_BOOL ? firstType : r.type;
    if (want == r.type) {
        *result = r;
        return 0;
    }
    const KIV_RETCODE rc = valConvert(result, &r, want, valMaxLen(r.type, 0, want), rowTagOf(hstmt), hstmt);
    if (rc < 0) return scalarFail(result, rc);
    return 0;
}

extern "C" int16_t fcnAbs(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *x = &args[0];
    if (overflowed(x)) return scalarFail(result, eRANGE);
    convertStringToNumber(hstmt, x);
    if (isDateTime(x->type)) convertToInteger(hstmt, x);
    if (x->elts != 0 || x->status != vsOKAY) return scalarFail(result, eSQL_FCNARG);
    const KIV_COLUMN &v = x->vt;
    // The magnitude of a type's most negative value needs the next wider
    // type; it moves there (BIGINT's to UINT64) instead of wrapping.
    switch (x->type) {
        case KIV_INT8:
            if (v.i8v == INT8_MIN)
                kiv_valueSetInt16(result, -static_cast<int16_t>(v.i8v));
            else
                kiv_valueSetInt8(result, static_cast<int8_t>(v.i8v < 0 ? -v.i8v : v.i8v));
            return 0;
        case KIV_INT16:
            if (v.i16v == INT16_MIN)
                kiv_valueSetInt32(result, -static_cast<int32_t>(v.i16v));
            else
                kiv_valueSetInt16(result, static_cast<int16_t>(v.i16v < 0 ? -v.i16v : v.i16v));
            return 0;
        case KIV_INT32:
            if (v.i32v == INT32_MIN)
                kiv_valueSetInt64(result, -static_cast<int64_t>(v.i32v));
            else
                kiv_valueSetInt32(result, v.i32v < 0 ? -v.i32v : v.i32v);
            return 0;
        case KIV_INT64:
            if (v.i64v == INT64_MIN)
                kiv_valueSetUInt64(result, 0 - static_cast<uint64_t>(v.i64v));
            else
                kiv_valueSetInt64(result, v.i64v < 0 ? -v.i64v : v.i64v);
            return 0;
        case KIV_UINT8:
        case KIV_UINT16:
        case KIV_UINT32:
        case KIV_UINT64:
            *result = *x;
            return 0;
        case KIV_FLOAT:
            kiv_valueSetFloat(result, std::fabs(v.fv));
            return 0;
        case KIV_DOUBLE:
            return setDouble(result, std::fabs(v.dv));
        case KIV_BCD: {
            if (v.bcd == nullptr) return scalarFail(result, eSQL_FCNARG);
            KIV_BCD_T out;
            kiv_bcdCopy(v.bcd, &out);
            if (kiv_bcdSign(&out) < 0 && kiv_bcdChgSign(v.bcd, &out) < 0) return scalarFail(result, eSQL_FCNARG);
            return setDecimal(result, out, hstmt);
        }
        default:
            return scalarFail(result, eSQL_FCNARG);
    }
}

namespace kiv::numfcn {
namespace {

// ceiling and floor: integers unchanged, FLOAT, DOUBLE and decimals to
// the next integer in the direction asked.
int16_t roundTo(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt, bool up) {
    KIV_ASSERT(result != nullptr && args != nullptr);
    KIV_VALUE *x = &args[0];
    if (overflowed(x)) return scalarFail(result, eRANGE);
    convertStringToNumber(hstmt, x);
    if (x->elts != 0 || x->status != vsOKAY) return scalarFail(result, eSQL_FCNARG);
    if (isIntegerType(x->type)) {
        *result = *x;
        return 0;
    }
    switch (x->type) {
        case KIV_FLOAT:
            kiv_valueSetFloat(result, up ? std::ceil(x->vt.fv) : std::floor(x->vt.fv));
            return 0;
        case KIV_DOUBLE:
            return setDouble(result, up ? std::ceil(x->vt.dv) : std::floor(x->vt.dv));
        case KIV_BCD: {
            if (x->vt.bcd == nullptr) return scalarFail(result, eSQL_FCNARG);
            KIV_BCD_T out;
            const KIV_RETCODE rc = up ? kiv_bcdCeiling(x->vt.bcd, &out) : kiv_bcdFloor(x->vt.bcd, &out);
            if (rc < 0) return scalarFail(result, rc);
            return setDecimal(result, out, hstmt);
        }
        default:
            return scalarFail(result, eSQL_FCNARG);
    }
}

} // namespace
} // namespace kiv::numfcn

extern "C" int16_t fcnCeiling(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return roundTo(result, args, hstmt, true);
}

extern "C" int16_t fcnFloor(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return roundTo(result, args, hstmt, false);
}

extern "C" int16_t fcnRound(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *x = &args[0];
    if (overflowed(x)) return scalarFail(result, eRANGE);
    if (x->elts != 0 || x->status != vsOKAY) return scalarFail(result, eSQL_FCNARG);
    if (isIntegerType(x->type)) {
        *result = *x;
        return 0;
    }
    switch (x->type) {
        case KIV_FLOAT:
            kiv_valueSetFloat(result, static_cast<float>(psp_round(static_cast<double>(x->vt.fv))));
            return 0;
        case KIV_DOUBLE:
            return setDouble(result, psp_round(x->vt.dv));
        case KIV_BCD: {
            if (x->vt.bcd == nullptr) return scalarFail(result, eSQL_FCNARG);
            KIV_BCD_T out;
            const KIV_RETCODE rc = kiv_bcdRound(x->vt.bcd, &out);
            if (rc < 0) return scalarFail(result, rc);
            return setDecimal(result, out, hstmt);
        }
        default:
            return scalarFail(result, eSQL_FCNARG);
    }
}

extern "C" int16_t fcnSign(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *x = &args[0];
    if (overflowed(x)) return scalarFail(result, eRANGE);
    convertStringToNumber(hstmt, x);
    int16_t sign = 0;
    if (x->elts != 0 || x->status != vsOKAY || x->type == KIV_BOOL || kiv_valueGetSign(x, &sign) < 0)
        return scalarFail(result, eSQL_FCNARG);
    kiv_valueSetInt16(result, sign);
    return 0;
}

extern "C" int16_t fcnAcos(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::acos(x); });
}
extern "C" int16_t fcnAsin(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::asin(x); });
}
extern "C" int16_t fcnAtan(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::atan(x); });
}
extern "C" int16_t fcnCos(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::cos(x); });
}
extern "C" int16_t fcnExp(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::exp(x); });
}
extern "C" int16_t fcnLog(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::log(x); });
}
extern "C" int16_t fcnSin(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::sin(x); });
}
extern "C" int16_t fcnSqrt(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::sqrt(x); });
}
extern "C" int16_t fcnTan(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, [](double x) { return std::tan(x); });
}
extern "C" int16_t fcnDegrees(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, degreesOf);
}
extern "C" int16_t fcnRadians(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return unaryMath(result, args, hstmt, radiansOf);
}

extern "C" int16_t fcnAtan2(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    if (overflowed(&args[0]) || overflowed(&args[1])) return scalarFail(result, eRANGE);
    if (!toDouble(hstmt, &args[0]) || !toDouble(hstmt, &args[1])) return scalarFail(result, eSQL_FCNARG);
    return mathResult(result, std::atan2(args[0].vt.dv, args[1].vt.dv));
}

extern "C" int16_t fcnCot(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    if (overflowed(&args[0])) return scalarFail(result, eRANGE);
    if (!toDouble(hstmt, &args[0])) return scalarFail(result, eSQL_FCNARG);
    const double t = std::tan(args[0].vt.dv);
    if (std::isinf(t) && t < 0) return scalarFail(result, eRANGE);
    // A zero tangent is a division by zero, left to the store.
    if (t == 0.0) return scalarFail(result, eDIVBY0);
    return mathResult(result, 1.0 / t);
}

extern "C" int16_t fcnPi(KIV_VALUE *result, KIV_VALUE *, KIV_STMT) { return setDouble(result, M_PI); }

extern "C" int16_t fcnPower(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *base = &args[0];
    KIV_VALUE *exponent = &args[1];
    if (overflowed(base) || overflowed(exponent)) return scalarFail(result, eRANGE);
    if (!toDouble(hstmt, base)) return scalarFail(result, eSQL_FCNARG);
    // An exponent is integral when its type says so or, for a decimal or a
    // floating value, when it has no fraction: (-2)^2.0 is 4 and no error.
    const bool integerTyped = isIntegerType(exponent->type);
    const bool integralDecimal = exponent->type == KIV_BCD && exponent->elts == 0 && exponent->vt.bcd != nullptr &&
                                 decimalIsIntegral(*exponent->vt.bcd);
    if (!toDouble(hstmt, exponent)) return scalarFail(result, eSQL_FCNARG);
    const double b = base->vt.dv;
    const double e = exponent->vt.dv;
    const bool integral = integerTyped || integralDecimal || (std::isfinite(e) && std::trunc(e) == e);
    if (b == 0.0 && e < 0) return scalarFail(result, eSQL_FCNARG);
    if (b < 0 && !integral) return scalarFail(result, eSQL_FCNARG);
    return mathResult(result, std::pow(b, e));
}

extern "C" int16_t fcnRand(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    if (hstmt == nullptr || hstmt->hdbc == nullptr || hstmt->hdbc->rnd == nullptr) return scalarFail(result, eINVARG);
    uint64_t seed = 0;
    const KIV_RETCODE rc = kiv_valueGetUInt64(&args[0], &seed);
    if (rc < 0) return scalarFail(result, rc);
    // A seed restarts the connection's sequence (its low 32 bits are the
    // generator's seed); 0 draws on from where the sequence stands.
    if (seed != 0) psp_randResetSeed(hstmt->hdbc->rnd, static_cast<uint32_t>(seed));
    return setDouble(result, psp_randGetDouble(hstmt->hdbc->rnd));
}
