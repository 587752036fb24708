/*
 * bcd_functions.cpp - the functions of the DECIMAL type on the work path:
 * powers, the square root, the exponential and the logarithms, and the
 * circular functions, each a series or a Newton iteration on 40-digit work
 * values (bcd_work.h) rounded once to the public form.
 */
#include <algorithm>
#include <cstring>

#include "base/types/bcd_work.h"

namespace kiv::bcd {
namespace {

// ---- powers --------------------------------------------------------------------

WORK_BCD pow_uint64(const WORK_BCD &x, uint64_t n) {
    // Square-and-multiply by recursion: the power for n / 2 is squared, and an odd n takes one
    // more factor x. For n = 13 the calls go 13, 6, 3, 1 and come back as x^3, x^6, x^13. n must
    // be at least 1, since 0 / 2 stays 0 and the recursion would never end.
    if (n == 1) return x;
    const WORK_BCD h = pow_uint64(x, n / 2);
    WORK_BCD s = work_mult(h, h);
    if (n & 1u) s = work_mult(s, x);
    return s;
}

// x to the power n; n = 0 gives 1 (also for x = 0).
WORK_BCD work_powUInt64(const WORK_BCD &x, uint64_t n) {
    if (x.flags & kFlagFail) return failed(x.flags);
    if (n == 0) {
        WORK_BCD one = c_1;
        // The 1 is exact whatever x was, so the mark for cut digits is dropped while x's other
        // flags stay.
        one.flags = static_cast<uint8_t>(x.flags & ~kFlagSticky);
        return one;
    }
    if (isZero(x)) return x;
    return pow_uint64(x, n);
}

// The digits of a non-negative integer-valued work value below 10^19.
uint64_t toUInt64(const WORK_BCD &y) {
    uint64_t v = 0;
    // Positions beyond prec are trailing zeros that need not be stored: 1200 held as digits 1, 2
    // with exp 4 gives 1, 12, 120, 1200.
    for (int i = 1; i <= y.exp; ++i) v = v * 10u + (i <= y.prec ? y.data[i] : 0u);
    return v;
}

// x to the power of a positive integer-valued y of any size: below 10^19
// directly, above by halving y.
WORK_BCD pow_int(const WORK_BCD &x, const WORK_BCD &y) {
    // exp < 20 means at most 19 integer digits, which fits in 64 bits.
    if (y.exp < 20) return work_powUInt64(x, toUInt64(y));
    // An odd y leaves a half behind, and that fraction calls for the extra factor x below. For y =
    // 3 * 10^19 the halves are 1.5 * 10^19 and 7.5 * 10^18, and the second is short enough for the
    // direct path.
    const WORK_BCD half = work_mult(y, c_1_2);
    const WORK_BCD whole = workTrunc(half);
    const WORK_BCD h = pow_int(x, whole);
    WORK_BCD s = work_mult(h, h);
    if (hasFraction(half)) s = work_mult(s, x);
    return s;
}

// ---- exponential and logarithm -------------------------------------------------

WORK_BCD work_exp(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    if (isZero(x)) return work_powUInt64(x, 0);
    // The work is done on |x| and a negative sign is settled by a reciprocal at the end, so the
    // series adds only positive terms and loses no digits to cancellation.
    const WORK_BCD ax = magnitude(x);
    WORK_BCD partial = c_1;
    WORK_BCD whole;
    clear(whole, 0);
    // Splits e^2.5 into e^2, by integer powers, and e^0.5, by the series. With exp <= 0 there is
    // no integer part, so whole stays 0 and partial stays 1.
    if (ax.exp > 0) {
        whole = workTrunc(ax);
        partial = pow_int(c_e, whole);
    }
    if (hasFraction(ax) && !(partial.flags & kFlagRange)) {
        const WORK_BCD f = work_sub(ax, whole);
        WORK_BCD term = f;
        WORK_BCD sum = work_add(c_1, f);
        // Each term comes from the one before: f^k / k! = f^(k-1) / (k-1)! * f / k. For f = 0.5
        // the sum runs 1.5, 1.625, 1.6458... A term with exp <= -40 is below 10^-40 and ends the
        // loop.
        for (uint32_t k = 2; k < kSeriesCap; ++k) {
            term = workDivSmall(work_mult(term, f), k);
            if (isZero(term) || term.exp <= kWorkLow) break;
            sum = work_add(sum, term);
        }
        sum.flags |= kFlagSticky; // the series is cut
        partial = work_mult(partial, sum);
    }
    partial.flags |= static_cast<uint8_t>(x.flags & ~kFlagSticky);
    if (x.sign > 0) return partial;
    if (partial.flags & kFlagRange) {
        // e to a large negative power: a positive value below 10^-40.
        WORK_BCD tiny;
        // An overflow of e^|x| is no failure for negative x, so the range flag is removed. The
        // sticky flag records that the true value is not exactly zero.
        clear(tiny, static_cast<uint8_t>((partial.flags & ~kFlagRange) | kFlagSticky));
        return tiny;
    }
    return work_reciprocal(partial);
}

// Writes x as y * 10^k, brings y between 2/3 and 4/3 by doubling or halving, and collects the
// matching multiples of ln 10 and ln 2 in partial; the series adds the logarithm of what remains.
// For x = 500: k = 2, y goes 5, 2.5, 1.25, and the result is 2 ln 10 + 2 ln 2 + ln 1.25 =
// 6.2146...
WORK_BCD work_log(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    if (isZero(x) || x.sign < 0) return failed(x.flags | kFlagNan);
    // No fail flag can be set in x.flags here, so this is the ordinary result for ln 1 and not an
    // error.
    if (sameValue(x, c_1)) return failed(x.flags);
    if (sameValue(x, c_2)) return c_ln2;
    if (sameValue(x, kTen)) return c_ln10;
    WORK_BCD y = x;
    y.flags = 0;
    int k = 0;
    // Only exponents outside -1..1 are shifted. 0.00045 has exp -3, so k = -2 and y becomes 0.045
    // with exp -1.
    if (y.exp >= 2) k = y.exp - 1;
    if (y.exp <= -2) k = y.exp + 1;
    y.exp = static_cast<int8_t>(y.exp - k);
    WORK_BCD kk;
    clear(kk, 0);
    if (k != 0) {
        const int a = k < 0 ? -k : k;
        kk.sign = k < 0 ? -1 : 1;
        kk.prec = a >= 10 ? 2 : 1;
        kk.exp = static_cast<int8_t>(kk.prec);
        kk.data[1] = static_cast<uint8_t>(a >= 10 ? a / 10 : a);
        kk.data[2] = static_cast<uint8_t>(a >= 10 ? a % 10 : 0);
    }
    WORK_BCD partial = work_mult(kk, c_ln10);
    // Doubling y must take one ln 2 off partial to keep the total unchanged: 0.045 needs four
    // steps to reach 0.72. A y doubled from below 2/3 stays below 4/3, so the halving loop does
    // not undo this.
    for (int i = 0; i < kSeriesCap && ucompare(view(y), view(c_2_3)) < 0; ++i) {
        y = work_add(y, y);
        partial = work_sub(partial, c_ln2);
    }
    for (int i = 0; i < kSeriesCap && ucompare(view(y), view(c_4_3)) > 0; ++i) {
        y = work_mult(y, c_1_2);
        partial = work_add(partial, c_ln2);
    }
    bool invert = false;
    // A y below 1 is inverted so that z is never positive and the terms alternate. Since ln(1/y) =
    // -ln y, the sign change after the series is then left out.
    if (ucompare(view(y), view(c_1)) < 0) {
        y = work_reciprocal(y);
        invert = true;
    }
    // ln y = -(z + z^2/2 + z^3/3 + ...) with z = 1 - y in [-0.5, 0].
    const WORK_BCD z = work_sub(c_1, y);
    WORK_BCD power = z;
    WORK_BCD s = z;
    // At worst z = -0.5, where about 126 terms suffice, well inside the cap. For y = 1, z is zero
    // and the loop does not run.
    for (uint32_t n = 2; n < kSeriesCap && !isZero(power); ++n) {
        power = work_mult(power, z);
        const WORK_BCD term = workDivSmall(power, n);
        if (isZero(term) || term.exp <= kWorkLow) break;
        s = work_add(s, term);
    }
    s.flags |= kFlagSticky | kFlagLoss;
    if (!invert) s = negated(s);
    WORK_BCD r = work_add(partial, s);
    r.flags |= static_cast<uint8_t>(x.flags & ~kFlagSticky);
    return r;
}

// ---- circular functions ----------------------------------------------------------

// x reduced below 2 pi in magnitude, sign kept.
WORK_BCD work_mod(const WORK_BCD &x) {
    if (ucompare(view(x), view(c_2pi)) < 0) return x;
    // The fraction of x / 2 pi is the part of a turn left over: 10 / 2 pi = 1.5915..., and
    // 0.5915... * 2 pi = 3.7168... Integer digits of q use up work digits, so a larger x leaves
    // fewer for the fraction.
    const WORK_BCD q = work_div(x, c_2pi);
    const WORK_BCD frac = work_sub(q, workTrunc(q));
    return work_mult(frac, c_2pi);
}

// Taylor series from term = sum = start with the counter at n: each round
// multiplies the term by x / n twice, inverts its sign and adds it, so the
// signs alternate.
WORK_BCD taylor(const WORK_BCD &x, WORK_BCD term, uint32_t n) {
    WORK_BCD sum = term;
    for (int round = 0; round < kSeriesCap; ++round) {
        term = workDivSmall(work_mult(term, x), ++n);
        term = workDivSmall(work_mult(term, x), ++n);
        if (isZero(term) || term.exp < kWorkLow) break;
        term = negated(term);
        sum = work_add(sum, term);
    }
    // For x = 0 the start value is already the exact answer, so it is not marked as inexact.
    if (!isZero(x)) sum.flags |= kFlagSticky | kFlagLoss;
    return sum;
}

WORK_BCD work_sin(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    const WORK_BCD r = work_mod(x);
    // Starting with n = 1, the first round divides by 2 and 3, which gives r^3 / 3!.
    return taylor(r, r, 1);
}

WORK_BCD work_cos(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    const WORK_BCD r = work_mod(x);
    WORK_BCD one = c_1;
    // The series starts from 1 instead of r, so flags raised while reducing x have to be copied
    // over by hand.
    one.flags = r.flags;
    return taylor(r, one, 0);
}

} // namespace
} // namespace kiv::bcd

using namespace kiv::bcd;

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_bcdPowUInt64(const KIV_BCD_T *x, uint64_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [y](const WORK_BCD &w) { return work_powUInt64(w, y); });
}

KIV_EXPORT KIV_RETCODE kiv_bcdPowUInt32(const KIV_BCD_T *x, uint32_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return kiv_bcdPowUInt64(x, y, mode, res);
}

KIV_EXPORT KIV_RETCODE kiv_bcdPowInt64(const KIV_BCD_T *x, int64_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [y](const WORK_BCD &w) {
        if ((w.flags & kFlagFail) || y == 0) return work_powUInt64(w, 0);
        // y = 0 was answered above, so 0^0 is 1; a negative power of zero is a division by zero.
        if (isZero(w)) return y < 0 ? failed(w.flags | kFlagDivBy0) : w;
        if (y > 0) return work_powUInt64(w, static_cast<uint64_t>(y));
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // 2^63 has no signed form. Inverting before the power keeps a large base from overflowing
        // on the way to a tiny result.
        return work_powUInt64(work_reciprocal(w), uint64_t{0} - static_cast<uint64_t>(y));
    });
}

KIV_EXPORT KIV_RETCODE kiv_bcdPowInt32(const KIV_BCD_T *x, int32_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return kiv_bcdPowInt64(x, y, mode, res);
}

KIV_EXPORT KIV_RETCODE kiv_bcdPow(const KIV_BCD_T *x, const KIV_BCD_T *y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return binary(x, y, mode, res, [](const WORK_BCD &b, const WORK_BCD &e) {
        const uint8_t flags = b.flags | e.flags;
        if (flags & kFlagFail) return failed(flags);
        if (isZero(e)) return work_powUInt64(b, 0);
        if (isZero(b)) return failed(e.sign < 0 ? flags | kFlagDivBy0 : flags);
        // Integer exponents use multiplication only, which also admits a negative base: (-2)^-3
        // becomes (-0.5)^3 = -0.125. Fractional ones go through the logarithm and need a positive
        // base.
        if (!hasFraction(e)) {
            const WORK_BCD base = e.sign < 0 ? work_reciprocal(b) : b;
            WORK_BCD r = pow_int(base, magnitude(e));
            r.flags |= static_cast<uint8_t>(flags & ~kFlagSticky);
            return r;
        }
        if (b.sign < 0) return failed(flags | kFlagNan);
        return work_exp(work_mult(e, work_log(b)));
    });
}

KIV_EXPORT KIV_RETCODE kiv_bcdReciprocal(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, work_reciprocal);
}

KIV_EXPORT KIV_RETCODE kiv_bcdSqrt(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [](const WORK_BCD &w) {
        if (w.flags & kFlagFail) return failed(w.flags);
        if (w.sign < 0 && !isZero(w)) return failed(w.flags | kFlagNan);
        if (isZero(w)) return failed(w.flags);
        // exp(ln x / 2) is good to a few units of the 38th digit; one Newton
        // step for x = s^2 takes that well below the 40th, and the check of
        // s^2 against x makes it the exact truncation.
        WORK_BCD s = work_exp(work_mult(work_log(w), c_1_2));
        s = work_mult(work_add(s, work_div(w, s)), c_1_2);
        // The series leave inexact marks even for a perfect square such as 4. They must go before
        // the exactness check, because clearing later would also erase any flag the check sets.
        s.flags = 0;
        fixSquareRoot(s, w);
        s.flags |= w.flags;
        return s;
    });
}

KIV_EXPORT KIV_RETCODE kiv_bcdExp(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, work_exp);
}

KIV_EXPORT KIV_RETCODE kiv_bcdLog(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, work_log);
}

KIV_EXPORT KIV_RETCODE kiv_bcdLog10(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [](const WORK_BCD &w) {
        // A power of ten has an exact logarithm.
        bool powerOfTen = !(w.flags & kFlagFail) && w.sign > 0 && w.prec > 0 && w.data[1] == 1;
        for (int i = 2; powerOfTen && i <= w.prec; ++i) powerOfTen = w.data[i] == 0;
        if (powerOfTen) {
            // The value is 0.1 * 10^exp, so the logarithm is exp - 1: 1000 has exp 4 and gives 3,
            // 0.01 has exp -1 and gives -2.
            WORK_BCD r = loadInt(w.exp - 1);
            r.flags |= w.flags;
            return r;
        }
        return work_mult(work_log(w), c_1_ln10);
    });
}

KIV_EXPORT KIV_RETCODE kiv_bcdSin(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, work_sin);
}

KIV_EXPORT KIV_RETCODE kiv_bcdCos(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, work_cos);
}

KIV_EXPORT KIV_RETCODE kiv_bcdTan(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    // Sine and cosine each reduce w and run their own series; only the quotient is rounded to the
    // public form.
    return unary(x, mode, res, [](const WORK_BCD &w) { return work_div(work_sin(w), work_cos(w)); });
}

KIV_EXPORT KIV_RETCODE kiv_bcdCot(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [](const WORK_BCD &w) { return work_div(work_cos(w), work_sin(w)); });
}

KIV_EXPORT KIV_RETCODE kiv_bcdCsc(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [](const WORK_BCD &w) { return work_reciprocal(work_sin(w)); });
}

KIV_EXPORT KIV_RETCODE kiv_bcdSec(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [](const WORK_BCD &w) { return work_reciprocal(work_cos(w)); });
}

// The constant has 40 digits and a public value at most 32, so the last digit depends on mode: the
// digits ...2795 are followed by 02884197.
KIV_EXPORT KIV_RETCODE kiv_bcdPi(KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) { return assign_result(c_pi, mode, res); }

} // extern "C"
