// scalar_fcns.cpp - the table of the built-in scalar functions (fnfcns)
// and its call with the NULL rule (scalarApply), ifnull and typeof.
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

// Null without a statement; fcnTruncTime passes the tag straight on to tagNew for its TIMESTAMPTZ
// payload.
extern "C" PSP_MEMTAG rowTagOf(KIV_STMT hstmt) { return hstmt != nullptr ? hstmt->rowtag : nullptr; }

// Puts rc into result as an error value and returns 1, the failure return of these functions (0 is
// success), so a caller can end with a single return statement.
extern "C" int16_t scalarFail(KIV_VALUE *result, KIV_RETCODE rc) {
    kiv_valueSetError(result, rc);
    return 1;
}

// Reads back the code of a failed call. A result without error status, or one holding sOKAY, gives
// eRANGE, so that a failure is not reported as success.
extern "C" KIV_RETCODE scalarErrorCode(const KIV_VALUE *result) {
    return result->status == vsERROR && result->vt.err != sOKAY ? result->vt.err : eRANGE;
}

// args must hold at least d->noargs values. They are checked from left to right and the first
// special one decides: mod(NULL, deferred division by zero) gives NULL, the reverse order gives
// the deferred division.
extern "C" int16_t scalarApply(const SCALAR_DEFN *d, KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_ASSERT(d != nullptr && d->fcn != nullptr);
    // ifnull and typeof must see the NULL themselves: otherwise ifnull could not reach its second
    // argument, nor typeof answer "NULL".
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
                // The type is the argument's, not the function's: year of a NULL DATE is a NULL
                // DATE, though year otherwise yields a SMALLINT.
                kiv_valueInitWithStatusAndType(result, a->status, a->type);
                return 0;
            }
        }
    }
    // Apart from ifnull and typeof, a function gets here only with typed, non-NULL arguments,
    // which is why dayOf and timeOf test the kind but not the status.
    return d->fcn(result, args, hstmt);
}

// The chosen value is assigned whole, so a text or TIMESTAMPTZ result shares its payload with the
// argument. When both are NULL, the second one's type remains.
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
        // A type without a DDL name is refused, since strlen below needs a text.
        if (info == nullptr || info->ddl_type_text == nullptr) return scalarFail(result, eSQL_FCNARG);
        text = info->ddl_type_text;
    }
    kiv_valueInitWithStatusAndType(result, vsOKAY, KIV_CHAR);
    // Nothing is allocated: the result points at the literal or at the type information's own
    // text.
    result->vt.cv = text;
    // The length includes the closing NUL: "NULL" gives 5.
    result->len = std::strlen(text) + 1;
    return 0;
}

// Ordered by function code, not by name: FN_ABS, code 1, is in slot 0, while trim_array and
// cardinality follow year. The number is the argument count scalarApply checks, so it must cover
// what the function reads.
constexpr SCALAR_DEFN fnfcns[SCALAR_FCN_COUNT] = {
    {FN_ABS, "abs", 1, fcnAbs},
    {FN_ACOS, "acos", 1, fcnAcos},
    {FN_AGE, "age", 1, fcnAge},
    {FN_ASCII, "ascii", 1, fcnAscii},
    {FN_ASIN, "asin", 1, fcnAsin},
    {FN_ATAN, "atan", 1, fcnAtan},
    {FN_ATAN2, "atan2", 2, fcnAtan2},
    {FN_CEILING, "ceiling", 1, fcnCeiling},
    {FN_CHAR, "char", 1, fcnChar},
    {FN_CHARLENGTH, "char_length", 1, fcnCharLength},
    {FN_CONCAT, "concat", 2, fcnConcat},
    {FN_COS, "cos", 1, fcnCos},
    {FN_COT, "cot", 1, fcnCot},
    {FN_CURDATE, "curdate", 0, fcnCurDate},
    {FN_CURTIME, "curtime", 0, fcnCurTime},
    {FN_CURTS, "curtimestamp", 0, fcnCurTimestamp},
    {FN_DATABASE, "database", 0, fcnDatabase},
    {FN_DAYOFMONTH, "dayofmonth", 1, fcnDayOfMonth},
    {FN_DAYOFWEEK, "dayofweek", 1, fcnDayOfWeek},
    {FN_DAYOFYEAR, "dayofyear", 1, fcnDayOfYear},
    {FN_DEGREES, "degrees", 1, fcnDegrees},
    {FN_EXP, "exp", 1, fcnExp},
    {FN_FLOOR, "floor", 1, fcnFloor},
    {FN_HOUR, "hour", 1, fcnHour},
    {FN_IFNULL, "ifnull", 2, fcnIfNull},
    {FN_INSSTR, "insstr", 4, fcnInsStr},
    {FN_LCASE, "lcase", 1, fcnLcase},
    {FN_LEFT, "left", 2, fcnLeft},
    {FN_LENGTH, "length", 1, fcnLength},
    {FN_LOCATE, "locate", 3, fcnLocate},
    {FN_LOG, "log", 1, fcnLog},
    {FN_LTRIM, "ltrim", 1, fcnLtrim},
    {FN_MINUTE, "minute", 1, fcnMinute},
    {FN_MOD, "mod", 2, fcnMod},
    {FN_MONTH, "month", 1, fcnMonth},
    {FN_OCTETLENGTH, "octet_length", 1, fcnOctetLength},
    {FN_PI, "pi", 0, fcnPi},
    {FN_POSITION, "position", 2, fcnPosition},
    {FN_POWER, "power", 2, fcnPower},
    {FN_QUARTER, "quarter", 1, fcnQuarter},
    {FN_RADIANS, "radians", 1, fcnRadians},
    {FN_RAND, "rand", 1, fcnRand},
    {FN_REPEAT, "repeat", 2, fcnRepeat},
    {FN_REPLACE, "replace", 3, fcnReplace},
    {FN_RIGHT, "right", 2, fcnRight},
    {FN_ROUND, "round", 1, fcnRound},
    {FN_ROWNUMBER, "rownumber", 0, fcnRowNumber},
    {FN_RTRIM, "rtrim", 1, fcnRtrim},
    {FN_SECOND, "second", 1, fcnSecond},
    {FN_SIGN, "sign", 1, fcnSign},
    {FN_SIN, "sin", 1, fcnSin},
    {FN_SQRT, "sqrt", 1, fcnSqrt},
    {FN_SUBSTRING, "substring", 3, fcnSubstring},
    {FN_TAN, "tan", 1, fcnTan},
    {FN_TRIM, "trim", 3, fcnTrim},
    {FN_TRUNCTIME, "trunctime", 2, fcnTruncTime},
    {FN_TYPEOF, "typeof", 1, fcnTypeOf},
    {FN_UCASE, "ucase", 1, fcnUcase},
    {FN_UNICODE, "unicode", 1, fcnUnicode},
    {FN_WEEK, "week", 1, fcnWeek},
    {FN_YEAR, "year", 1, fcnYear},
    {FN_TRIM_ARRAY, "trim_array", 2, fcnTrimArray},
    {FN_CARDINALITY, "cardinality", 1, fcnCardinality},
};

namespace {
// Evaluated at compile time. A row left out leaves a zeroed last slot, whose code 0 differs from i
// + 1, and so stops the build.
constexpr bool slotsInOrder() {
    for (int32_t i = 0; i < SCALAR_FCN_COUNT; ++i)
        if (fnfcns[i].fcode != static_cast<FCN_CODE>(i + 1)) return false;
    // Ties the table's size to the last code; a code added after FN_CARDINALITY has to replace it
    // here.
    return SCALAR_FCN_COUNT == FN_CARDINALITY;
}
static_assert(slotsInOrder(), "slot code - 1 holds function code");
} // namespace
