/*
 * arith.cpp - the arithmetic operators of SQL expressions: +, -, *, / and
 * MOD over integers, floating values, decimals, dates, times and
 * timestamps.
 *
 * Integer results are computed exactly (128-bit) and then given a type:
 * BIGINT when the exact result fits, UINT64 when it does not but fits
 * there (or when an unsigned 64-bit operand asks for it and the result is
 * not negative); a result that fits neither keeps its wrapped 64 bits and
 * the status vsDATALOSS. Every integer class widens the same way, so the
 * unsigned 8-, 16- and 32-bit classes meet BIGINT like the signed ones.
 * Overflow is never raised: a later store or fetch refuses the value.
 *
 * The operands are copied before the result is written: the evaluator
 * passes the left operand's slot as the result.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "kivbcd.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/values/value_ops.h"

namespace {

using Int128 = __int128;

// Evaluates one binary operator on two expression values. The exported functions only choose an Op
// and call arith, which settles missing values, NULLs, arrays, lossy operands and zero divisors in
// that order, then picks integer, floating, decimal or date arithmetic from the operand classes.
// Each path works on Operand copies and ends in a set function that writes type, value and status
// into the result. Pairs without a rule mostly give a no-value result, while some raise an error
// through eeeError.
enum class Op { Add, Sub, Mult, Div, Mod };

// One tick is 100 microseconds.
constexpr int64_t kTicksPerSecond = 10000;
constexpr int64_t kTicksPerDay = KIV_TIME_TICKS_PER_DAY;

const char *opText(Op op) {
    switch (op) {
        case Op::Add:
            return "+";
        case Op::Sub:
            return "-";
        case Op::Mult:
            return "*";
        case Op::Div:
            return "/";
        case Op::Mod:
            return "mod()";
    }
    return "";
}

/* One operand read whole: its value, class and widened number. */
struct Operand {
    // A shallow copy: a decimal's vt.bcd still points at the operand's own payload.
    KIV_VALUE v;
    EXPR_TYPE cls;
    // The class tells which member to read: uv for E_UINT64, bv for the signed classes, dv for the
    // floating ones.
    NORM_VAL n;
};

Operand readOperand(const KIV_VALUE *value) {
    Operand o{*value, valXType(value->type), {}};
    o.n.uv = 0;
    eeeNormType(o.cls, value, &o.n);
    return o;
}

// These tests are ranges, so they depend on the order of the EXPR_TYPE enumerators; a class
// inserted between E_INT8 and E_BCD changes their answers.
bool isSignedInt(EXPR_TYPE c) { return c >= E_INT8 && c <= E_INT64; }
bool isIntegral(EXPR_TYPE c) { return c >= E_INT8 && c <= E_UINT64; }
bool isReal(EXPR_TYPE c) { return c == E_FLOAT || c == E_DOUBLE; }
bool isNumber(EXPR_TYPE c) { return c >= E_INT8 && c <= E_BCD; }

// 128 bits hold both the signed and the unsigned 64-bit range, so mixed operands need no
// conversion that could change their value.
Int128 exactInt(const Operand &o) {
    return o.cls == E_UINT64 ? static_cast<Int128>(o.n.uv) : static_cast<Int128>(o.n.bv);
}

// For number classes only: whatever is neither integer nor floating is read as a decimal through
// its payload pointer.
double toDouble(const Operand &o) {
    if (o.cls == E_UINT64) return static_cast<double>(o.n.uv);
    if (isSignedInt(o.cls)) return static_cast<double>(o.n.bv);
    if (isReal(o.cls)) return o.n.dv;
    double d = 0.0;
    // The nearest double; the code only says whether it reads back alike.
    (void)kiv_bcdToDouble(o.v.vt.bcd, &d);
    return d;
}

// Floating operands must not come here, as the last branch would read bv for them; arith sends
// them to realOp first.
void toBcd(const Operand &o, KIV_BCD_T *out) {
    if (o.cls == E_BCD) {
        kiv_bcdCopy(o.v.vt.bcd, out);
    } else if (o.cls == E_UINT64) {
        (void)kiv_bcdFromUInt64(o.n.uv, out); // exact
    } else {
        (void)kiv_bcdFromInt64(o.n.bv, out); // exact
    }
}

// Resets the status, so a caller that reports vsDATALOSS must set it afterwards. The value in vt
// is left for the caller to fill.
void startResult(KIV_VALUE *res, KIV_TYPE type) {
    res->status = vsOKAY;
    res->type = type;
    res->elts = 0;
    res->len = 0;
}

constexpr Int128 kInt64Min = std::numeric_limits<int64_t>::min();
constexpr Int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr Int128 kUInt64Max = std::numeric_limits<uint64_t>::max();

/* The exact integer into res (see the file comment). */
void setInteger(KIV_VALUE *res, Int128 exact, bool preferUnsigned, bool overflowed = false) {
    const bool fitsSigned = !overflowed && exact >= kInt64Min && exact <= kInt64Max;
    const bool fitsUnsigned = !overflowed && exact >= 0 && exact <= kUInt64Max;
    // INT64_MAX + 1 fits only here and becomes UINT64 9223372036854775808 with vsOKAY. A negative
    // result never enters, even with preferUnsigned: UINT64 5 plus -7 gives BIGINT -2.
    if (fitsUnsigned && (preferUnsigned || !fitsSigned)) {
        startResult(res, KIV_UINT64);
        res->vt.u64v = static_cast<uint64_t>(exact);
    } else if (fitsSigned) {
        startResult(res, KIV_INT64);
        res->vt.i64v = static_cast<int64_t>(exact);
    } else {
        startResult(res, preferUnsigned ? KIV_UINT64 : KIV_INT64);
        // Keeps the low 64 bits: an exact 2^64 + 4 is stored as 4. If the product overflowed 128
        // bits, exact is already wrapped, but its low 64 bits are still right.
        res->vt.u64v = static_cast<uint64_t>(exact);
        res->status = vsDATALOSS;
    }
}

void setDouble(KIV_VALUE *res, double d) {
    startResult(res, KIV_DOUBLE);
    res->vt.dv = d;
}

// The result points to a fresh payload in hEee->mtag, and res stays untouched until that
// allocation has succeeded. eRANGE is let through because it becomes a status, not an error.
KIV_VALUE *setDecimal(KIV_VALUE *res, const KIV_BCD_T &bcd, KIV_RETCODE rc, Op op, EEE_DATA *hEee) {
    if (rc < 0 && rc != eRANGE) return eeeError(rc, nullptr, opText(op), hEee);
    auto *payload = kiv::tagNew<KIV_BCD_T>(hEee->mtag, PSP_MEM_PLAIN);
    if (payload == nullptr) return eeeError(eNOMEMORY, nullptr, opText(op), hEee);
    *payload = bcd;
    startResult(res, KIV_BCD);
    res->len = sizeof(KIV_BCD_T);
    res->vt.bcd = payload;
    // More than 32 integer digits: an overflow, carried like the integers'.
    if (rc == eRANGE) res->status = vsDATALOSS;
    return res;
}

KIV_VALUE *decimalOp(Op op, const Operand &l, const Operand &r, KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res,
                     EEE_DATA *hEee) {
    KIV_BCD_T a;
    KIV_BCD_T b;
    KIV_BCD_T out;
    toBcd(l, &a);
    toBcd(r, &b);
    KIV_RETCODE rc = sOKAY;
    switch (op) {
        case Op::Add:
            rc = kiv_bcdAdd(&a, &b, mode, &out);
            break;
        case Op::Sub:
            rc = kiv_bcdSub(&a, &b, mode, &out);
            break;
        case Op::Mult:
            rc = kiv_bcdMult(&a, &b, mode, &out);
            break;
        case Op::Div:
            rc = kiv_bcdDiv(&a, &b, mode, &out);
            break;
        // MOD has no decimal rule and gives no value, whatever the divisor; setDecimal is skipped
        // because out was never filled.
        case Op::Mod:
            kiv_valueSetNoVal(res);
            return res;
    }
    return setDecimal(res, out, rc, op, hEee);
}

/* ---- dates, times and timestamps ------------------------------------------------ */

Int128 floorDiv(Int128 a, Int128 b) {
    // C++ division truncates toward zero, so an inexact quotient of operands with different signs
    // is lowered by one: -7 by 2 gives -3, then -4.
    Int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

void setDate(KIV_VALUE *res, Int128 day) {
    startResult(res, KIV_DATE);
    res->vt.dtv = static_cast<KIV_PACKED_DATE_T>(day);
    // Tests the 128-bit day, not the stored field, which may have been narrowed into a plausible
    // date. Valid days start at 1.
    if (day < 1 || day > KIV_MAX_PACKED_DATE) res->status = vsDATALOSS;
}

/* A time of day moves round the clock. */
void setTime(KIV_VALUE *res, Int128 ticks) {
    startResult(res, KIV_TIME);
    // The floored quotient keeps t from 0 to kTicksPerDay - 1. One second before midnight, -10000
    // ticks, becomes kTicksPerDay - 10000.
    const Int128 t = ticks - floorDiv(ticks, kTicksPerDay) * kTicksPerDay;
    res->vt.tmv = static_cast<KIV_PACKED_TIME_T>(t);
}

// Flattens day and time into one tick count, so that sums carry across midnight; setTimestamp
// splits it again.
Int128 timestampTicks(const KIV_VALUE &v) {
    return static_cast<Int128>(v.vt.tsv.date) * kTicksPerDay + static_cast<Int128>(v.vt.tsv.time);
}

void setTimestamp(KIV_VALUE *res, Int128 ticks) {
    // Flooring keeps the time part non-negative even when the ticks are negative; truncation would
    // leave a negative time of day.
    const Int128 day = floorDiv(ticks, kTicksPerDay);
    startResult(res, KIV_TIMESTAMP);
    res->vt.tsv.date = static_cast<KIV_PACKED_DATE_T>(day);
    res->vt.tsv.time = static_cast<KIV_PACKED_TIME_T>(ticks - day * kTicksPerDay);
    if (day < 1 || day > KIV_MAX_PACKED_DATE) res->status = vsDATALOSS;
}

/* Seconds as a real number, in ticks; false when they are no finite tick
 * count. */
bool realTicks(double seconds, Int128 *ticks) {
    // Part of a tick is dropped toward zero: 0.00019 seconds is 1.9 ticks and counts as 1, and the
    // negative counts as -1.
    const double t = std::trunc(seconds * static_cast<double>(kTicksPerSecond));
    // Converting a NaN, an infinity or a too large double to an integer is undefined. The bound of
    // 1e30 stays far below the 128-bit limit of about 1.7e38, which leaves room to add the
    // timestamp's own ticks.
    if (!std::isfinite(t) || std::fabs(t) > 1e30) return false;
    *ticks = static_cast<Int128>(t);
    return true;
}

/* date/time +/- number (sign +1 or -1); false when the pair has no rule. */
bool shiftDateTime(const Operand &dt, const Operand &n, int sign, KIV_VALUE *res) {
    if (isIntegral(n.cls)) {
        // Negated in 128 bits, so INT64_MIN as the number does not overflow.
        const Int128 k = exactInt(n) * sign;
        switch (dt.cls) {
            case E_DATE:
                // A whole number counts days on a date but seconds on a time or timestamp.
                setDate(res, static_cast<Int128>(dt.v.vt.dtv) + k);
                return true;
            case E_TIME:
                setTime(res, static_cast<Int128>(dt.v.vt.tmv) + k * kTicksPerSecond);
                return true;
            case E_TIMEST:
                setTimestamp(res, timestampTicks(dt.v) + k * kTicksPerSecond);
                return true;
            default:
                return false;
        }
    }
    // Fractional seconds apply to timestamps alone. A floating number with a date or time, and a
    // decimal with any of the three, falls through to false.
    if (isReal(n.cls) && dt.cls == E_TIMEST) {
        Int128 ticks = 0;
        if (realTicks(n.n.dv, &ticks)) {
            setTimestamp(res, timestampTicks(dt.v) + ticks * sign);
        } else {
            // The timestamp is kept unshifted and marked as lossy; the status comes second because
            // setTimestamp resets it.
            setTimestamp(res, timestampTicks(dt.v));
            res->status = vsDATALOSS;
        }
        return true;
    }
    return false;
}

bool isDateTime(EXPR_TYPE c) { return c == E_DATE || c == E_TIME || c == E_TIMEST; }

/* ---- the operators ------------------------------------------------------------- */

bool isZero(const Operand &o) {
    if (isSignedInt(o.cls)) return o.n.bv == 0;
    if (o.cls == E_UINT64) return o.n.uv == 0;
    if (isReal(o.cls)) return o.n.dv == 0.0; // a NaN divisor is not zero
    if (o.cls == E_BCD) return kiv_bcdIsZero(o.v.vt.bcd) != 0;
    return false;
}

// The divisor must not be zero for Div and Mod; arith has raised eDIVBY0 before calling.
KIV_VALUE *integerOp(Op op, const Operand &l, const Operand &r, KIV_VALUE *res) {
    const Int128 a = exactInt(l);
    const Int128 b = exactInt(r);
    // Only an unsigned left operand asks for UINT64 here: UINT64 5 + BIGINT 3 is UINT64 8, but
    // BIGINT 5 + UINT64 3 is BIGINT 8. A subtraction that goes below zero drops the wish, so even
    // a result under INT64_MIN is typed BIGINT.
    const bool preferUnsigned = l.cls == E_UINT64 && (op != Op::Sub || a >= b);
    switch (op) {
        case Op::Add:
            setInteger(res, a + b, preferUnsigned);
            break;
        case Op::Sub:
            setInteger(res, a - b, preferUnsigned);
            break;
        case Op::Mult: {
            Int128 p = 0;
            // Sums and differences of 64-bit operands always fit 128 bits, but a product of two
            // values near 2^64 approaches 2^128 and passes the signed limit. Unlike the other
            // operators, an unsigned operand on either side asks for UINT64.
            const bool overflowed = __builtin_mul_overflow(a, b, &p);
            setInteger(res, p, l.cls == E_UINT64 || r.cls == E_UINT64, overflowed);
            break;
        }
        case Op::Div:
            // The 128-bit division makes INT64_MIN / -1 harmless: it yields 2^63, stored as
            // UINT64.
            setInteger(res, a / b, preferUnsigned); // truncates toward zero
            break;
        case Op::Mod:
            // -7 mod 3 gives -1, and 7 mod -3 gives 1.
            setInteger(res, a % b, preferUnsigned); // the dividend's sign
            break;
    }
    return res;
}

KIV_VALUE *realOp(Op op, double a, double b, KIV_VALUE *res) {
    switch (op) {
        case Op::Add:
            setDouble(res, a + b);
            break;
        case Op::Sub:
            setDouble(res, a - b);
            break;
        case Op::Mult:
            setDouble(res, a * b);
            break;
        case Op::Div:
            setDouble(res, a / b);
            break;
        case Op::Mod:
            // MOD has no floating rule either, so mixing one floating operand into it gives no
            // value.
            kiv_valueSetNoVal(res);
            break;
    }
    return res;
}

KIV_VALUE *addDateTime(const Operand &l, const Operand &r, KIV_VALUE *res, EEE_DATA *hEee) {
    if (l.cls == E_DATE && r.cls == E_DATE) return eeeError(eRANGE, nullptr, "+", hEee);
    if ((l.cls == E_TIME && r.cls == E_TIME) || (l.cls == E_TIMEST && r.cls == E_TIMEST))
        return eeeError(eTYPEMISMATCH, nullptr, "+", hEee);
    // Addition works in both orders, so the number may stand on either side. A date plus a time
    // passes both attempts, as neither operand is a number, and ends with no value.
    if (isDateTime(l.cls) && shiftDateTime(l, r, 1, res)) return res;
    if (isDateTime(r.cls) && shiftDateTime(r, l, 1, res)) return res;
    kiv_valueSetNoVal(res);
    return res;
}

KIV_VALUE *subDateTime(const Operand &l, const Operand &r, KIV_VALUE *res) {
    if (l.cls == E_DATE && r.cls == E_DATE) {
        startResult(res, KIV_INT32);
        // The difference in days, negative when the left date is the earlier; widening first keeps
        // the packed types' signedness out of the subtraction.
        res->vt.i32v = static_cast<int32_t>(static_cast<int64_t>(l.v.vt.dtv) - static_cast<int64_t>(r.v.vt.dtv));
        return res;
    }
    if (l.cls == E_TIME && r.cls == E_TIME) {
        startResult(res, KIV_INT32);
        const int64_t diff = static_cast<int64_t>(l.v.vt.tmv) - static_cast<int64_t>(r.v.vt.tmv);
        // Whole seconds, cut toward zero: 15000 ticks give 1 and -15000 give -1.
        res->vt.i32v = static_cast<int32_t>(diff / kTicksPerSecond);
        return res;
    }
    if (l.cls == E_TIMEST && r.cls == E_TIMEST) {
        const Int128 diff = timestampTicks(l.v) - timestampTicks(r.v);
        // Timestamps keep the fraction that times lose: 15000 ticks give 1.5.
        setDouble(res, static_cast<double>(diff) / static_cast<double>(kTicksPerSecond));
        return res;
    }
    // Only the left side is tried, since a number minus a date has no meaning here and gives no
    // value.
    if (isDateTime(l.cls) && shiftDateTime(l, r, -1, res)) return res;
    kiv_valueSetNoVal(res);
    return res;
}

KIV_VALUE *arith(Op op, const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res,
                 EEE_DATA *hEee) {
    KIV_ASSERT(left != nullptr && right != nullptr && res != nullptr && hEee != nullptr);
    // Comes before the NULL test, so a missing value paired with a NULL gives no value rather than
    // NULL.
    if (left->type == KIV_NOVAL || right->type == KIV_NOVAL) {
        kiv_valueSetNoVal(res);
        return res;
    }
    if (left->status == vsNULL || right->status == vsNULL) {
        // A NULL result takes the left operand's type even when only the right one is NULL.
        const KIV_TYPE type = left->type;
        startResult(res, type);
        res->status = vsNULL;
        return res;
    }
    if (left->elts > 0 || right->elts > 0)
        return eeeError(eSQL_INVARRAYOP, nullptr, "only || allowed with arrays", hEee);
    // Both operands must be copied before anything below writes res, which may be the left
    // operand's slot.
    const Operand l = readOperand(left);
    const Operand r = readOperand(right);
    if (l.cls == E_NONE || r.cls == E_NONE) return eeeError(eTYPEMISMATCH, nullptr, opText(op), hEee);
    // An operand already marked as lossy is not computed with: the left value is passed on as
    // vsDATALOSS. Standing before the zero tests, this makes a lossy value divided by 0 lossy
    // instead of an eDIVBY0 error.
    if (l.v.status != vsOKAY || r.v.status != vsOKAY) {
        startResult(res, l.v.type);
        res->vt = l.v.vt;
        res->status = vsDATALOSS;
        return res;
    }
    // Covers floating and decimal zeros too, so dividing by 0.0 raises an error instead of giving
    // infinity. Only the divisor's class is tested, so a date divided by 0 also ends here.
    if (op == Op::Div && isNumber(r.cls) && isZero(r)) return eeeError(eDIVBY0, nullptr, nullptr, hEee);
    // Integer divisors only: a decimal or floating zero goes on to its operator and gives no
    // value.
    if (op == Op::Mod && isIntegral(r.cls) && isZero(r)) return eeeError(eDIVBY0, nullptr, "mod()", hEee);

    if (isIntegral(l.cls) && isIntegral(r.cls)) return integerOp(op, l, r, res);
    if (isNumber(l.cls) && isNumber(r.cls)) {
        // One floating operand makes the whole operation floating, so a decimal plus a double is a
        // double. Decimal arithmetic remains for a decimal with a decimal or an integer.
        if (isReal(l.cls) || isReal(r.cls)) return realOp(op, toDouble(l), toDouble(r), res);
        return decimalOp(op, l, r, mode, res, hEee);
    }
    if (op == Op::Add) return addDateTime(l, r, res, hEee);
    if (op == Op::Sub) return subDateTime(l, r, res);
    // Reached by *, / and MOD when an operand is not a number.
    kiv_valueSetNoVal(res);
    return res;
}

} // namespace

extern "C" KIV_VALUE *eeeAddVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode,
                                KIV_VALUE *res, EEE_DATA *hEee) {
    return arith(Op::Add, left, right, mode, res, hEee);
}

extern "C" KIV_VALUE *eeeSubVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode,
                                KIV_VALUE *res, EEE_DATA *hEee) {
    return arith(Op::Sub, left, right, mode, res, hEee);
}

extern "C" KIV_VALUE *eeeMultVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode,
                                 KIV_VALUE *res, EEE_DATA *hEee) {
    return arith(Op::Mult, left, right, mode, res, hEee);
}

extern "C" KIV_VALUE *eeeDivVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode,
                                KIV_VALUE *res, EEE_DATA *hEee) {
    return arith(Op::Div, left, right, mode, res, hEee);
}

extern "C" KIV_VALUE *eeeModVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_VALUE *res, EEE_DATA *hEee) {
    // The rounding mode only fills the parameter: integer MOD does not take it, and decimal MOD
    // returns before any rounding.
    return arith(Op::Mod, left, right, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, res, hEee);
}
