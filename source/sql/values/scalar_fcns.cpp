// scalar_fcns.cpp - the table of the built-in scalar functions (fnfcns)
// and its call with the NULL rule (scalarApply), mod, ifnull and typeof.
// The other functions live by group in scalar_numeric.cpp,
// scalar_string.cpp and scalar_datetime.cpp.
#include "sql/values/scalar_fcns.h"

#include <cmath>
#include <cstring>

#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

bool isIntegerClass(EXPR_TYPE c) { return c >= E_INT8 && c <= E_UINT64; }
bool isNumericClass(EXPR_TYPE c) { return c >= E_INT8 && c <= E_BCD; }

bool isZero(const KIV_VALUE *v, EXPR_TYPE c) {
    if (c == E_BCD) return v->vt.bcd != nullptr && kiv_valueIsZero(v);
    NORM_VAL n{};
    eeeNormType(c, v, &n);
    if (c == E_FLOAT || c == E_DOUBLE) return n.dv == 0.0;
    return n.uv == 0;
}

// The integer remainder with the dividend's sign, exact over the whole
// 64-bit ranges: false when the pair mixes an unsigned value above the
// signed range with a negative one (left to the floating path).
bool integerMod(const KIV_VALUE *x, EXPR_TYPE cx, const KIV_VALUE *y, EXPR_TYPE cy, KIV_VALUE *out) {
    NORM_VAL a{};
    NORM_VAL b{};
    eeeNormType(cx, x, &a);
    eeeNormType(cy, y, &b);
    const bool bigA = cx == E_UINT64 && a.uv > static_cast<uint64_t>(INT64_MAX);
    const bool bigB = cy == E_UINT64 && b.uv > static_cast<uint64_t>(INT64_MAX);
    if (!bigA && !bigB) {
        // INT64_MIN % -1 is 0, and computing it would trap.
        const int64_t r = b.bv == -1 ? 0 : a.bv % b.bv;
        kiv_valueSetInt64(out, r);
        return true;
    }
    if (bigA && (bigB || b.bv > 0)) {
        kiv_valueSetUInt64(out, bigB ? a.uv % b.uv : a.uv % static_cast<uint64_t>(b.bv));
        return true;
    }
    if (bigA) { // a negative divisor: the sign follows the dividend
        kiv_valueSetUInt64(out, a.uv % (0 - static_cast<uint64_t>(b.bv)));
        return true;
    }
    // A small dividend against a huge divisor: the dividend itself.
    kiv_valueSetInt64(out, a.bv);
    return true;
}

} // namespace

extern "C" PSP_MEMTAG rowTagOf(KIV_STMT hstmt) { return hstmt != nullptr ? hstmt->rowtag : nullptr; }

extern "C" int16_t scalarFail(KIV_VALUE *result, KIV_RETCODE rc) {
    kiv_valueSetError(result, rc);
    return 1;
}

extern "C" KIV_RETCODE scalarErrorCode(const KIV_VALUE *result) {
    return result->status == vsERROR && result->vt.err != sOKAY ? result->vt.err : eRANGE;
}

extern "C" int16_t scalarApply(const SCALAR_DEFN *d, KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_ASSERT(d != nullptr && d->fcn != nullptr);
    if (d->noargs > 0 && d->fcode != FN_IFNULL && d->fcode != FN_TYPEOF) {
        // A NULL or untyped argument gives a NULL of its type without a
        // call; a deferred division by zero goes on as it is.
        for (uint16_t i = 0; i < d->noargs; ++i) {
            const KIV_VALUE *a = &args[i];
            if (a->type == KIV_ZERODIV) {
                *result = *a;
                return 0;
            }
            if (a->status == vsNULL || a->type == KIV_NOVAL) {
                kiv_valueInitWithStatusAndType(result, a->status, a->type);
                return 0;
            }
        }
    }
    return d->fcn(result, args, hstmt);
}

extern "C" int16_t fcnMod(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *x = &args[0];
    KIV_VALUE *y = &args[1];
    const KIV_TYPE firstType = x->type;
    EXPR_TYPE cx = valXType(x->type);
    EXPR_TYPE cy = valXType(y->type);
    if (x->elts != 0 || y->elts != 0) return scalarFail(result, eSQL_FCNARG);
    // A zero divisor of any numeric kind has no remainder.
    if (isNumericClass(cy) && isZero(y, cy)) return scalarFail(result, eDIVBY0);
    KIV_VALUE r;
    kiv_valueInit(&r);
    if (isIntegerClass(cx) && isIntegerClass(cy)) {
        (void)integerMod(x, cx, y, cy, &r);
    } else {
        convertToDouble(hstmt, x);
        convertToDouble(hstmt, y);
        if (x->type != KIV_DOUBLE || y->type != KIV_DOUBLE) return scalarFail(result, eSQL_FCNARG);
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

extern "C" int16_t fcnIfNull(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    const KIV_VALUE &first = args[0];
    *result = first.type != KIV_NOVAL && first.status != vsNULL ? first : args[1];
    return 0;
}

extern "C" int16_t fcnTypeOf(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    // A deferred division by zero has no type to name: it goes on as it is.
    if (args[0].type == KIV_ZERODIV) {
        *result = args[0];
        return 0;
    }
    const char *text = "NULL";
    if (args[0].status != vsNULL) {
        const KIV_TYPE_INFO *info = b_typeGetInfo(args[0].type);
        if (info == nullptr || info->ddl_type_text == nullptr) return scalarFail(result, eSQL_FCNARG);
        text = info->ddl_type_text;
    }
    kiv_valueInitWithStatusAndType(result, vsOKAY, KIV_CHAR);
    result->vt.cv = text;
    result->len = std::strlen(text) + 1;
    return 0;
}

#define FN(code, name, n)                                                                                              \
    { code, name, n, nullptr }
#define FNI(code, name, n, fcn)                                                                                        \
    { code, name, n, fcn }

constexpr SCALAR_DEFN fnfcns[SCALAR_FCN_COUNT] = {
    FN(FN_ABS, "abs", 1),
    FN(FN_ACOS, "acos", 1),
    FN(FN_AGE, "age", 1),
    FNI(FN_ASCII, "ascii", 1, fcnAscii),
    FN(FN_ASIN, "asin", 1),
    FN(FN_ATAN, "atan", 1),
    FN(FN_ATAN2, "atan2", 2),
    FN(FN_CEILING, "ceiling", 1),
    FNI(FN_CHAR, "char", 1, fcnChar),
    FNI(FN_CHARLENGTH, "char_length", 1, fcnCharLength),
    FNI(FN_CONCAT, "concat", 2, fcnConcat),
    FN(FN_COS, "cos", 1),
    FN(FN_COT, "cot", 1),
    FN(FN_CURDATE, "curdate", 0),
    FN(FN_CURTIME, "curtime", 0),
    FN(FN_CURTS, "curtimestamp", 0),
    FNI(FN_DATABASE, "database", 0, fcnDatabase),
    FN(FN_DAYOFMONTH, "dayofmonth", 1),
    FN(FN_DAYOFWEEK, "dayofweek", 1),
    FN(FN_DAYOFYEAR, "dayofyear", 1),
    FN(FN_DEGREES, "degrees", 1),
    FN(FN_EXP, "exp", 1),
    FN(FN_FLOOR, "floor", 1),
    FN(FN_HOUR, "hour", 1),
    FNI(FN_IFNULL, "ifnull", 2, fcnIfNull),
    FNI(FN_INSSTR, "insstr", 4, fcnInsStr),
    FNI(FN_LCASE, "lcase", 1, fcnLcase),
    FNI(FN_LEFT, "left", 2, fcnLeft),
    FNI(FN_LENGTH, "length", 1, fcnLength),
    FNI(FN_LOCATE, "locate", 3, fcnLocate),
    FN(FN_LOG, "log", 1),
    FNI(FN_LTRIM, "ltrim", 1, fcnLtrim),
    FN(FN_MINUTE, "minute", 1),
    FNI(FN_MOD, "mod", 2, fcnMod),
    FN(FN_MONTH, "month", 1),
    FNI(FN_OCTETLENGTH, "octet_length", 1, fcnOctetLength),
    FN(FN_PI, "pi", 0),
    FNI(FN_POSITION, "position", 2, fcnPosition),
    FN(FN_POWER, "power", 2),
    FN(FN_QUARTER, "quarter", 1),
    FN(FN_RADIANS, "radians", 1),
    FN(FN_RAND, "rand", 1),
    FNI(FN_REPEAT, "repeat", 2, fcnRepeat),
    FNI(FN_REPLACE, "replace", 3, fcnReplace),
    FNI(FN_RIGHT, "right", 2, fcnRight),
    FN(FN_ROUND, "round", 1),
    FNI(FN_ROWNUMBER, "rownumber", 0, fcnRowNumber),
    FNI(FN_RTRIM, "rtrim", 1, fcnRtrim),
    FN(FN_SECOND, "second", 1),
    FN(FN_SIGN, "sign", 1),
    FN(FN_SIN, "sin", 1),
    FN(FN_SQRT, "sqrt", 1),
    FNI(FN_SUBSTRING, "substring", 3, fcnSubstring),
    FN(FN_TAN, "tan", 1),
    FNI(FN_TRIM, "trim", 3, fcnTrim),
    FN(FN_TRUNCTIME, "trunctime", 2),
    FNI(FN_TYPEOF, "typeof", 1, fcnTypeOf),
    FNI(FN_UCASE, "ucase", 1, fcnUcase),
    FNI(FN_UNICODE, "unicode", 1, fcnUnicode),
    FN(FN_WEEK, "week", 1),
    FN(FN_YEAR, "year", 1),
    FNI(FN_TRIM_ARRAY, "trim_array", 2, fcnTrimArray),
    FNI(FN_CARDINALITY, "cardinality", 1, fcnCardinality),
};

#undef FN
#undef FNI

namespace {
constexpr bool slotsInOrder() {
    for (int32_t i = 0; i < SCALAR_FCN_COUNT; ++i)
        if (fnfcns[i].fcode != static_cast<FCN_CODE>(i + 1)) return false;
    return SCALAR_FCN_COUNT == FN_CARDINALITY;
}
static_assert(slotsInOrder(), "slot code - 1 holds function code");
} // namespace
