/*
 * bcd.cpp - arithmetic of the DECIMAL type (KIV_BCD_T, up to 32 significant
 * digits, one digit per byte).
 *
 * Every operation computes in a work value of 40 digits (WORK_BCD); raw sums,
 * differences and products are formed exactly in 80 digits (DWORK_BCD) and
 * then cut to 40. The eight extra digits absorb the truncation inside a
 * computation so that only the last step, assign_result, rounds, once, to the
 * public form under one of the five rounding modes.
 *
 * A cut never loses the fact that something was cut: a work value carries an
 * internal sticky bit (kFlagSticky, never stored in a public value) that says
 * the true magnitude is a little larger than the digits held. The rounding
 * step counts it as "further digits follow", so add, subtract, multiply,
 * divide and the square root are correctly rounded in every mode, and a tiny
 * non-zero result still rounds up to 10^-32 under ROUND_UP. A quotient of
 * operands of up to 32 digits (every public division) is found by long
 * division in 128-bit integers; one of 40-digit work values inside the
 * functions by Newton's reciprocal followed by a check of the candidate
 * against the operands (q * d <= l < (q + ulp) * d), and the square root by
 * the same check. Either way the work value is the exact quotient cut to 40
 * digits, so that 1/4 is 0.25 and never 0.2499...9.
 *
 * Public operands take shorter roads to the same bytes: a sum whose operands
 * span at most 31 digit positions is added as packed decimal (four bits a
 * digit in a 128-bit integer) and needs no rounding; other sums, products and
 * quotients of operands of up to 32 digits are formed in 128-bit binary
 * coefficients and rounded once (roundCoef). The work path takes everything
 * else, and malformed operands.
 *
 * Nothing allocates: work values live on the stack.
 *
 * Assertion builds check the digits wherever a value is made: every work
 * value that normalization produces, and every public result (digits 0 to
 * 9, at most 32 of them, none below 10^-32 and at most 32 before the point).
 *
 * This file holds the work path (digit arithmetic, normalization, division,
 * rounding to the public form) and the simple public calls; the fast roads on
 * public operands live in bcd_coef.cpp, the functions (powers, roots,
 * exponential, logarithms, circular) in bcd_functions.cpp, and the work forms
 * they share in bcd_work.h.
 */
#include "base/types/bcd_work.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace kiv::bcd {

// Reciprocal seeds: row k (k = 10..99, the first two digits of an operand
// in [0.1, 1)) holds 200 / (2k + 1), the reciprocal of the middle of
// [0.k, 0.k+1), rounded half up to seven significant digits: {prec, exp,
// seven digits}, trailing zeros not counted in prec.
using SeedRow = std::array<uint8_t, 9>;
constexpr std::array<SeedRow, 90> makeSeeds() {
    std::array<SeedRow, 90> t{};
    for (int k = 10; k <= 99; ++k) {
        // Every seed lies in (1, 10): seven significant digits are six decimals.
        const uint32_t v = (400000000u / static_cast<uint32_t>(2 * k + 1) + 1u) / 2u;
        SeedRow &row = t[static_cast<size_t>(k - 10)];
        uint32_t x = v;
        for (int i = 8; i >= 2; --i) {
            row[static_cast<size_t>(i)] = static_cast<uint8_t>(x % 10u);
            x /= 10u;
        }
        int prec = 7;
        while (prec > 1 && row[static_cast<size_t>(prec + 1)] == 0) --prec;
        row[0] = static_cast<uint8_t>(prec);
        row[1] = 1;
    }
    return t;
}
constexpr std::array<SeedRow, 90> x0_start = makeSeeds();
static_assert(x0_start[2][0] == 1 && x0_start[2][2] == 8);                        // 200 / 25 = 8
static_assert(x0_start[0][0] == 6 && x0_start[0][2] == 9 && x0_start[0][7] == 1); // 9.52381

// ---- digit arithmetic on magnitudes -----------------------------------------

// Orders two magnitudes from the highest position present down to the lowest.
int ucompare(const View &a, const View &b) {
    const bool az = a.prec == 0, bz = b.prec == 0;
    if (az || bz) return az && bz ? 0 : (az ? -1 : 1);
    // Normalized values (no leading zero) order by their exponent first.
    if (a.d[1] != 0 && b.d[1] != 0 && a.exp != b.exp) return a.exp > b.exp ? 1 : -1;
    const int top = std::max(a.exp, b.exp) - 1;
    const int bottom = std::min(a.exp - a.prec, b.exp - b.prec);
    for (int p = top; p >= bottom; --p) {
        const int x = digitAt(a, p), y = digitAt(b, p);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// Bounds of the positions two operands occupy: top is one above the highest
// digit, bottom the lowest digit. Zeros occupy nothing.
void span(const View &a, const View &b, int &top, int &bottom) {
    if (a.prec == 0) {
        top = b.exp;
        bottom = b.exp - b.prec;
    } else if (b.prec == 0) {
        top = a.exp;
        bottom = a.exp - a.prec;
    } else {
        top = std::max(a.exp, b.exp);
        bottom = std::min(a.exp - a.prec, b.exp - b.prec);
    }
}

// Lays the digits of v into out.data so that index k stands for position
// top - k, with op deciding how a digit meets what is there.
template <int M, class Op>
void place(const View &v, int top, Bcd<M> &out, Op op) {
    const int first = top - v.exp + 1; // index of v's digit 1
    for (int i = 1; i <= v.prec; ++i) op(out.data[first + i - 1], v.d[i]);
}

// |a| + |b| aligned on the point, exactly, into out (carry into data[0]).
template <int M>
void uadd(const View &a, const View &b, Bcd<M> &out) {
    int top, bottom;
    span(a, b, top, bottom);
    const int w = top - bottom;
    std::memset(out.data, 0, static_cast<size_t>(w) + 1);
    place(a, top, out, [](uint8_t &o, uint8_t d) { o = d; });
    place(b, top, out, [](uint8_t &o, uint8_t d) { o = static_cast<uint8_t>(o + d); });
    int carry = 0;
    for (int k = w; k >= 1; --k) {
        const int s = out.data[k] + carry;
        carry = s >= 10;
        out.data[k] = static_cast<uint8_t>(carry ? s - 10 : s);
    }
    out.data[0] = static_cast<uint8_t>(carry);
    out.prec = static_cast<uint8_t>(w);
    out.exp = static_cast<int8_t>(top);
    KIV_ASSERT(w <= M);
}

// |a| - |b| for |a| >= |b|, exactly, into out.
template <int M>
void usub(const View &a, const View &b, Bcd<M> &out) {
    int top, bottom;
    span(a, b, top, bottom);
    const int w = top - bottom;
    // Digits of a plus 10, less those of b, then the borrows: no digit
    // underflows the byte.
    std::memset(out.data, 10, static_cast<size_t>(w) + 1);
    place(a, top, out, [](uint8_t &o, uint8_t d) { o = static_cast<uint8_t>(o + d); });
    place(b, top, out, [](uint8_t &o, uint8_t d) { o = static_cast<uint8_t>(o - d); });
    int borrow = 0;
    for (int k = w; k >= 1; --k) {
        const int s = out.data[k] - 10 - borrow;
        borrow = s < 0;
        out.data[k] = static_cast<uint8_t>(borrow ? s + 10 : s);
    }
    out.data[0] = 0;
    out.prec = static_cast<uint8_t>(w);
    out.exp = static_cast<int8_t>(top);
    // A borrow out of the top digit would mean |a| < |b|.
    KIV_ASSERT(borrow == 0 && w <= M);
}

// |a| * |b|, schoolbook with column sums, exactly, into out.
template <int M>
void umul(const View &a, const View &b, Bcd<M> &out) {
    const int w = a.prec + b.prec;
    uint32_t acc[static_cast<size_t>(M) + 2];
    std::memset(acc, 0, sizeof(uint32_t) * static_cast<size_t>(w + 2));
    for (int i = 1; i <= a.prec; ++i) {
        const uint32_t ai = a.d[i];
        if (ai == 0) continue;
        uint32_t *col = acc + i;
        for (int j = 1; j <= b.prec; ++j) col[j] += ai * b.d[j];
    }
    uint32_t carry = 0;
    for (int k = w; k >= 1; --k) {
        const uint32_t s = acc[k] + carry;
        out.data[k] = static_cast<uint8_t>(s % 10u);
        carry = s / 10u;
    }
    out.data[0] = static_cast<uint8_t>(carry);
    out.prec = static_cast<uint8_t>(w);
    out.exp = static_cast<int8_t>(a.exp + b.exp);
    KIV_ASSERT(w <= M && carry <= 9);
}

// ---- normalization ------------------------------------------------------------

// Cuts a raw value to a work value: the carry digit and leading zeros go,
// at most 40 digits and none below 10^-40 are kept (non-zero digits cut set
// the sticky bit), zero digits after the point are dropped, and more than 40
// digits before the point give a zero with the range flag.
// A normal work value: at most 40 digits, the first not 0, none below
// 10^-40 and at most 40 before the point, each 0 to 9, nothing in the carry
// digit or past the last digit.
void checkWork(const WORK_BCD &w) {
    KIV_ASSERT_MSG(w.prec <= kWorkDigits, "work decimal of %d digits", w.prec);
    KIV_ASSERT(w.data[0] == 0);
    KIV_ASSERT_MSG(w.prec == 0 || w.data[1] != 0, "work decimal with a leading zero");
    KIV_ASSERT_MSG(w.prec == 0 || (w.exp <= kWorkDigits && w.exp - w.prec >= kWorkLow),
                   "work decimal of %d digits at exponent %d", w.prec, w.exp);
    for (int i = 1; i <= kWorkDigits; ++i)
        KIV_ASSERT_MSG(i <= w.prec ? w.data[i] <= 9 : w.data[i] == 0, "work decimal digit %d is %d", i, w.data[i]);
}

template <int N>
void normalizeInto(const Bcd<N> &raw, WORK_BCD &out) {
    const uint8_t flags = raw.flags;
    const int8_t sign = raw.sign < 0 ? -1 : 1;
    int f = 0;
    while (f <= raw.prec && raw.data[f] == 0) ++f;
    if (f > raw.prec) {
        clear(out, flags);
        if (flags & kFlagSticky) out.sign = sign; // a tiny value keeps its sign
        return;
    }
    const int exp = raw.exp - f + 1;
    if (exp > kWorkDigits) {
        clear(out, static_cast<uint8_t>((flags & ~kFlagSticky) | kFlagRange));
        return;
    }
    const int avail = raw.prec - f + 1;
    int n = std::min({avail, kWorkDigits, exp - kWorkLow});
    uint8_t sticky = 0;
    if (n < avail) {
        for (int i = f + std::max(n, 0); i <= raw.prec; ++i) {
            if (raw.data[i] != 0) {
                sticky = kFlagSticky;
                break;
            }
        }
    }
    if (n <= 0) {
        clear(out, static_cast<uint8_t>(flags | sticky));
        out.sign = sign;
        return;
    }
    while (n > 0 && n > exp && raw.data[f + n - 1] == 0) --n;
    // out is never raw itself (normalizeWork works on a copy).
    out.prec = static_cast<uint8_t>(n);
    out.exp = static_cast<int8_t>(exp);
    out.flags = static_cast<uint8_t>(flags | sticky);
    out.sign = sign;
    out.data[0] = 0;
    std::memcpy(out.data + 1, raw.data + f, static_cast<size_t>(n));
    std::memset(out.data + 1 + n, 0, static_cast<size_t>(kWorkDigits - n));
    KIV_CHECK(checkWork(out));
}

void normalizeWork(WORK_BCD &w) {
    const WORK_BCD raw = w;
    normalizeInto(raw, w);
}

bool isZero(const WORK_BCD &w) { return w.prec == 0; }

bool sameValue(const WORK_BCD &a, const WORK_BCD &b) {
    return a.prec == b.prec && a.exp == b.exp && a.sign == b.sign && std::memcmp(a.data + 1, b.data + 1, a.prec) == 0;
}

WORK_BCD failed(uint8_t flags) {
    WORK_BCD w;
    clear(w, static_cast<uint8_t>(flags & ~kFlagSticky));
    return w;
}

WORK_BCD magnitude(WORK_BCD w) {
    w.sign = 1;
    return w;
}

WORK_BCD negated(WORK_BCD w) {
    w.sign = static_cast<int8_t>(-w.sign);
    return w;
}

// ---- work arithmetic ---------------------------------------------------------

// a + b, or a - b when subtract is set.
WORK_BCD workAddSub(const WORK_BCD &a, const WORK_BCD &b, bool subtract) {
    const uint8_t flags = a.flags | b.flags;
    if (flags & kFlagFail) return failed(flags);
    const int8_t sb = subtract ? static_cast<int8_t>(-b.sign) : b.sign;
    DWORK_BCD raw;
    raw.flags = flags;
    if (a.sign == sb || isZero(a) || isZero(b)) {
        uadd(view(a), view(b), raw);
        raw.sign = isZero(a) ? sb : a.sign;
    } else {
        const int c = ucompare(view(a), view(b));
        if (c == 0) {
            WORK_BCD z;
            clear(z, flags);
            return z;
        }
        if (c > 0) {
            usub(view(a), view(b), raw);
            raw.sign = a.sign;
        } else {
            usub(view(b), view(a), raw);
            raw.sign = sb;
        }
    }
    WORK_BCD out;
    normalizeInto(raw, out);
    return out;
}

WORK_BCD work_add(const WORK_BCD &a, const WORK_BCD &b) { return workAddSub(a, b, false); }
WORK_BCD work_sub(const WORK_BCD &a, const WORK_BCD &b) { return workAddSub(a, b, true); }

WORK_BCD work_mult(const WORK_BCD &a, const WORK_BCD &b) {
    const uint8_t flags = a.flags | b.flags;
    if (flags & kFlagFail) return failed(flags);
    WORK_BCD out;
    if (isZero(a) || isZero(b)) {
        clear(out, flags);
        if (flags & kFlagSticky) out.sign = static_cast<int8_t>(a.sign * b.sign);
        return out;
    }
    DWORK_BCD raw;
    umul(view(a), view(b), raw);
    raw.flags = flags;
    raw.sign = static_cast<int8_t>(a.sign * b.sign);
    normalizeInto(raw, out);
    return out;
}

// a / k for a small positive integer k, by short division, cut to 40 digits.
WORK_BCD workDivSmall(const WORK_BCD &a, uint32_t k) {
    if (a.flags & kFlagFail) return failed(a.flags);
    if (isZero(a)) return a;
    // Quotient digits from position a.exp - 1 down; at most 40 significant
    // ones and none below 10^-40.
    DWORK_BCD raw;
    std::memset(raw.data, 0, sizeof raw.data);
    const View v = view(a);
    uint32_t rem = 0;
    int n = 0, significant = 0;
    for (int p = a.exp - 1; p >= kWorkLow && significant < kWorkDigits + 1; --p) {
        rem = rem * 10u + static_cast<uint32_t>(digitAt(v, p));
        const uint32_t q = rem / k;
        rem -= q * k;
        raw.data[++n] = static_cast<uint8_t>(q);
        if (q != 0 || significant > 0) ++significant;
        if (p < a.exp - a.prec && rem == 0) break;
    }
    raw.prec = static_cast<uint8_t>(n);
    raw.exp = a.exp;
    raw.sign = a.sign;
    raw.flags = static_cast<uint8_t>(a.flags | (rem != 0 ? kFlagSticky : 0));
    WORK_BCD out;
    normalizeInto(raw, out);
    return out;
}

// The integer part of a value (its first exp digits), same sign.
WORK_BCD workTrunc(const WORK_BCD &a) {
    if (a.exp <= 0) {
        WORK_BCD z;
        clear(z, static_cast<uint8_t>(a.flags & ~kFlagSticky));
        return z;
    }
    WORK_BCD t = a;
    if (t.prec > t.exp) {
        std::memset(t.data + t.exp + 1, 0, static_cast<size_t>(t.prec - t.exp));
        t.prec = static_cast<uint8_t>(t.exp);
    }
    t.flags &= static_cast<uint8_t>(~kFlagSticky);
    return t;
}

bool hasFraction(const WORK_BCD &a) { return a.prec > a.exp; }

// One unit at position pos added to (dir 1) or taken from (dir -1) the
// magnitude of q.
void stepUlp(WORK_BCD &q, int pos, int dir) {
    const uint8_t one = 1;
    const uint8_t unit[2] = {0, one};
    const View u{unit, 1, pos + 1};
    DWORK_BCD raw;
    if (dir > 0) {
        uadd(view(q), u, raw);
    } else {
        usub(view(q), u, raw);
    }
    raw.flags = static_cast<uint8_t>(q.flags & ~kFlagSticky);
    raw.sign = q.sign;
    normalizeInto(raw, q);
}

// Makes q (a non-negative candidate for the quotient or root) the exact
// value cut to 40 digits and none below 10^-40, with the sticky bit when
// something was cut: the largest q of that form with f(q) <= target, where f
// is monotonic (q * d, or q * q) and computed exactly by image().
template <class Image>
void fixTruncation(WORK_BCD &q, const View &target, Image image) {
    for (int i = 0; i < kFixCap; ++i) {
        if (q.flags & kFlagFail) return;
        const int ulp = std::max(q.exp - kWorkDigits, kWorkLow);
        DWORK_BCD p;
        image(q, p);
        const int c = ucompare(view(p), target);
        if (c > 0) {
            stepUlp(q, ulp, -1);
            continue;
        }
        WORK_BCD up = q;
        stepUlp(up, ulp, 1);
        if (up.flags & kFlagFail) return; // the next candidate leaves the range
        DWORK_BCD pu;
        image(up, pu);
        if (ucompare(view(pu), target) <= 0) {
            q = up;
            continue;
        }
        q.flags = static_cast<uint8_t>((q.flags & ~kFlagSticky) | (c != 0 ? kFlagSticky : 0));
        return;
    }
    q.flags |= kFlagSticky;
}

// An approximation of 1 / t, where t is |x| scaled into [0.1, 1), by
// Newton's iteration r' = r + r (1 - r t) seeded from x0_start. The caller
// scales the result back by 10^-x.exp.
WORK_BCD reciprocalScaled(const WORK_BCD &x) {
    WORK_BCD t = magnitude(x);
    t.flags = 0;
    t.exp = 0;
    const int k = t.data[1] * 10 + (t.prec > 1 ? t.data[2] : 0);
    const SeedRow &row = x0_start[static_cast<size_t>(k - 10)];
    WORK_BCD r;
    clear(r, 0);
    r.prec = row[0];
    r.exp = static_cast<int8_t>(row[1]);
    std::memcpy(r.data + 1, row.data() + 2, r.prec);
    for (int i = 0; i < kNewtonCap && !(r.flags & kFlagFail); ++i) {
        const WORK_BCD p = work_mult(r, t);
        if (sameValue(p, c_1)) break;
        const WORK_BCD next = work_add(r, work_mult(r, work_sub(c_1, p)));
        if (sameValue(next, r)) break;
        r = next;
    }
    r.flags = 0;
    return r;
}

u128 digitsAsInteger(const WORK_BCD &v) {
    u128 n = 0;
    for (int i = 1; i <= v.prec; ++i) n = n * 10u + v.data[i];
    return n;
}

// l / d for operands of at most 32 digits (every public value), by long
// division of their digit strings as 128-bit integers, six digits a step:
// a remainder is below d < 10^32, so remainder * 10^6 < 10^38 < 2^128.
WORK_BCD divLong(const WORK_BCD &l, const WORK_BCD &d) {
    const u128 den = digitsAsInteger(d);
    u128 num = digitsAsInteger(l);
    DWORK_BCD raw;
    std::memset(raw.data, 0, sizeof raw.data);
    int n = 0;
    // Integer digits of the quotient of the digit strings.
    u128 q = num / den;
    u128 rem = num - q * den;
    uint8_t rev[kPubDigits + 1];
    int k = 0;
    for (; q != 0; q /= 10u) rev[k++] = static_cast<uint8_t>(q % 10u);
    const int intDigits = k;
    while (k > 0) raw.data[++n] = rev[--k];
    // Fraction digits until 41 significant ones are there (the 41st only
    // decides whether the cut drops something).
    int significant = n;
    while (rem != 0 && significant < kWorkDigits + 1 && n + 6 <= kDWorkDigits) {
        rem *= 1000000u;
        uint32_t chunk = static_cast<uint32_t>(rem / den);
        rem -= static_cast<u128>(chunk) * den;
        for (int i = 5; i >= 0; --i) {
            raw.data[n + 1 + i] = static_cast<uint8_t>(chunk % 10u);
            chunk /= 10u;
        }
        for (int i = 1; i <= 6; ++i) {
            if (significant > 0 || raw.data[n + i] != 0) ++significant;
        }
        n += 6;
    }
    raw.prec = static_cast<uint8_t>(n);
    // l / d = (L / D) * 10^((l.exp - l.prec) - (d.exp - d.prec)).
    raw.exp = static_cast<int8_t>(intDigits + (l.exp - l.prec) - (d.exp - d.prec));
    raw.flags = static_cast<uint8_t>(l.flags | d.flags | (rem != 0 ? kFlagSticky : 0));
    raw.sign = static_cast<int8_t>(l.sign * d.sign);
    WORK_BCD out;
    normalizeInto(raw, out);
    return out;
}

// l / d, the exact quotient cut to 40 digits.
WORK_BCD work_div(const WORK_BCD &l, const WORK_BCD &d) {
    const uint8_t flags = l.flags | d.flags;
    if (flags & kFlagFail) return failed(flags);
    if (isZero(d)) return failed(flags | kFlagDivBy0);
    if (isZero(l)) return failed(flags);
    if (l.prec <= kPubDigits && d.prec <= kPubDigits) return divLong(l, d);
    // Work values of up to 40 digits: Newton's reciprocal, then the check.
    // Both operands scaled into [0.1, 1) so that the estimate cannot leave
    // the range; the exponents are applied afterwards.
    WORK_BCD lt = magnitude(l);
    lt.flags = 0;
    lt.exp = 0;
    WORK_BCD q = work_mult(lt, reciprocalScaled(d));
    q.flags = 0;
    q.exp = static_cast<int8_t>(q.exp + l.exp - d.exp);
    normalizeWork(q);
    if (q.flags & kFlagFail) return failed(flags | q.flags);
    const View dv{d.data, d.prec, d.exp};
    fixTruncation(q, view(l), [&](const WORK_BCD &c, DWORK_BCD &out) { umul(view(c), dv, out); });
    q.flags |= flags;
    q.sign = isZero(q) && !(q.flags & kFlagSticky) ? 1 : static_cast<int8_t>(l.sign * d.sign);
    return q;
}

WORK_BCD work_reciprocal(const WORK_BCD &x) { return work_div(c_1, x); }
// ---- rounding to the public form ---------------------------------------------------

bool roundsUp(KIV_BCD_ROUNDING_MODE mode, int dropped, bool further, bool lastOdd, int sign) {
    switch (mode) {
        case KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO:
            return dropped >= 5;
        case KIV_BCD_ROUND_UP:
            return sign > 0;
        case KIV_BCD_ROUND_DOWN:
            return sign < 0;
        case KIV_BCD_ROUND_TOWARDS_ZERO:
            return false;
        case KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN:
        default:
            return dropped > 5 || (dropped == 5 && (further || lastOdd));
    }
}

// The digits of a value made from valid digits: at most 32, each 0 to 9,
// an empty carry digit and zeros past the last digit.
void checkDigits(const KIV_BCD_T &v) {
    KIV_ASSERT_MSG(v.prec <= kPubDigits, "decimal of %d digits", v.prec);
    KIV_ASSERT_MSG(v.data[0] == 0, "decimal with carry digit %d", v.data[0]);
    for (int i = 1; i <= kPubDigits; ++i)
        KIV_ASSERT_MSG(i <= v.prec ? v.data[i] <= 9 : v.data[i] == 0, "decimal digit %d is %d", i, v.data[i]);
    KIV_ASSERT(v.sign == 1 || v.sign == -1);
}

void store(const WORK_BCD &w, KIV_BCD_T *res) {
    KIV_BCD_T out;
    std::memset(&out, 0, sizeof out);
    out.prec = w.prec;
    out.exp = w.exp;
    out.flags = static_cast<uint8_t>(w.flags & kFlagPublic);
    out.sign = w.prec == 0 ? 1 : w.sign;
    std::memcpy(out.data + 1, w.data + 1, w.prec);
    KIV_CHECK(kiv::bcd::checkFinished(&out));
    *res = out;
}

// Rounds a work value to at most 32 digits, none below 10^-32, and stores it.
KIV_RETCODE assign_result(WORK_BCD w, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    if (w.flags & kFlagFail) {
        clear(w, static_cast<uint8_t>(w.flags & kFlagPublic));
        store(w, res);
        return kiv::bcd::retcode(w.flags);
    }
    // Work values are normal already; after a rounding step it is done anew.
    for (int round = 0; round < 3; ++round) {
        const bool sticky = (w.flags & kFlagSticky) != 0;
        if (w.prec == 0 && !sticky) {
            clear(w, w.flags);
            break;
        }
        if (w.exp > kPubDigits) {
            clear(w, static_cast<uint8_t>((w.flags & kFlagPublic) | kFlagRange));
            break;
        }
        int n = std::min(kPubDigits, w.exp - kPubLow);
        if (!sticky && w.prec <= n) break;
        int dropped = 0;
        bool further = sticky;
        if (n < 0) {
            // Everything lies below 10^-33.
            further = true;
            std::memset(w.data, 0, sizeof w.data);
            w.exp = kPubLow;
            n = 0;
        } else {
            if (n + 1 <= w.prec) dropped = w.data[n + 1];
            for (int i = n + 2; i <= w.prec && !further; ++i) further = w.data[i] != 0;
            for (int i = n + 1; i <= kWorkDigits; ++i) w.data[i] = 0;
        }
        w.prec = static_cast<uint8_t>(n);
        w.flags &= static_cast<uint8_t>(~kFlagSticky);
        if (dropped == 0 && !further) continue;
        w.flags |= kFlagLoss;
        if (roundsUp(mode, dropped, further, n > 0 && (w.data[n] & 1u), w.sign)) {
            int i = n;
            while (i > 0 && w.data[i] == 9) w.data[i--] = 0;
            ++w.data[i];
        }
        normalizeWork(w);
    }
    store(w, res);
    return kiv::bcd::retcode(w.flags);
}

// ---- loading operands ------------------------------------------------------------

bool validPublic(const KIV_BCD_T *p) {
    if (p->prec > kPubDigits) return false;
    for (int i = 0; i <= p->prec; ++i) {
        if (p->data[i] > 9) return false;
    }
    return true;
}

// A public operand as a work value. A malformed one (more than 32 digits or
// a digit above 9) is not a number.
WORK_BCD load(const KIV_BCD_T *p) {
    const uint8_t flags = static_cast<uint8_t>(p->flags & kFlagPublic);
    if (!validPublic(p)) return failed(flags | kFlagNan);
    Bcd<kPubDigits> raw;
    std::memcpy(&raw, p, sizeof raw);
    raw.flags = flags;
    WORK_BCD w;
    normalizeInto(raw, w);
    return w;
}

WORK_BCD loadInt(int64_t v) {
    KIV_BCD_T t;
    (void)kiv_bcdFromInt64(v, &t); // every 64-bit integer fits in 32 digits
    return load(&t);
}

// ---- floor, ceiling and round ---------------------------------------------------

// The operand as a normal public value without zero digits after the point.
bool loadPlain(const KIV_BCD_T *op, KIV_BCD_T &v) {
    if (!validPublic(op)) return false;
    v = *op;
    kiv::bcd::normalize(&v);
    while (v.prec > 0 && v.prec > v.exp && v.data[v.prec] == 0) --v.prec;
    if (v.prec == 0) kiv::bcd::setZero(&v, v.flags);
    return true;
}

void truncateTo(KIV_BCD_T &v) {
    if (v.exp <= 0) {
        kiv::bcd::setZero(&v, v.flags);
        return;
    }
    if (v.prec > v.exp) {
        std::memset(v.data + v.exp + 1, 0, static_cast<size_t>(v.prec - v.exp));
        v.prec = static_cast<uint8_t>(v.exp);
    }
}

// The next integer away from zero (unchanged when there is no fraction).
void increaseTo(KIV_BCD_T &v) {
    if (v.prec <= v.exp) return;
    if (v.exp < 0) {
        const int8_t sign = v.sign;
        kiv::bcd::setZero(&v, v.flags);
        v.prec = 1;
        v.exp = 1;
        v.data[1] = 1;
        v.sign = sign;
        return;
    }
    std::memset(v.data + v.exp + 1, 0, static_cast<size_t>(v.prec - v.exp));
    v.prec = static_cast<uint8_t>(v.exp);
    int i = v.exp;
    while (i > 0 && v.data[i] == 9) v.data[i--] = 0;
    ++v.data[i];
    kiv::bcd::normalize(&v);
}

enum class ToInteger { Floor, Ceiling, Round };

KIV_RETCODE toInteger(const KIV_BCD_T *op, KIV_BCD_T *result, ToInteger how) {
    if (op->flags & kFlagFail) return kiv::bcd::retcode(op->flags);
    KIV_BCD_T v;
    if (!loadPlain(op, v)) return eINVALID;
    if (v.prec != 0) {
        bool increase = false;
        switch (how) {
            case ToInteger::Floor:
                increase = v.sign < 0;
                break;
            case ToInteger::Ceiling:
                increase = v.sign > 0;
                break;
            case ToInteger::Round:
                increase = v.exp >= 0 && v.prec > v.exp && v.data[v.exp + 1] >= 5;
                break;
        }
        if (increase) {
            increaseTo(v);
        } else {
            truncateTo(v);
        }
    }
    KIV_CHECK(checkDigits(v));
    *result = v;
    return sOKAY;
}

// The square root's candidate s made the exact truncation of sqrt(x):
// s * s <= x < (s + ulp)^2.
void fixSquareRoot(WORK_BCD &s, const WORK_BCD &x) {
    fixTruncation(s, view(x), [](const WORK_BCD &c, DWORK_BCD &out) { umul(view(c), view(c), out); });
}

// ---- shared helpers ------------------------------------------------------------------

KIV_RETCODE retcode(uint8_t flags) {
    if (flags & kFlagNoMem) return eNOMEMORY;
    if (flags & kFlagDivBy0) return eDIVBY0;
    if (flags & kFlagNan) return eNOTANUMBER;
    if (flags & kFlagRange) return eRANGE;
    if (flags & kFlagLoss) return sPRECISIONLOSS;
    if (flags & kFlagUnderflow) return sUNDERFLOW;
    return sOKAY;
}

void checkFinished(const KIV_BCD_T *v) {
    checkDigits(*v);
    KIV_ASSERT_MSG(v->prec == 0 || v->data[1] != 0, "decimal result with a leading zero");
    KIV_ASSERT_MSG(v->exp <= kPubDigits && v->exp - v->prec >= kPubLow, "decimal result of %d digits at exponent %d",
                   v->prec, v->exp);
    KIV_ASSERT_MSG((v->flags & ~kFlagPublic) == 0, "decimal result with flags %#x", v->flags);
    KIV_ASSERT_MSG(v->prec != 0 || (v->exp == 0 && v->sign == 1), "decimal zero at exponent %d with sign %d", v->exp,
                   v->sign);
}

void setZero(KIV_BCD_T *bcd, uint8_t flags) {
    std::memset(bcd, 0, sizeof *bcd);
    bcd->flags = flags;
    bcd->sign = 1;
}

void normalize(KIV_BCD_T *bcd) {
    const int prec = std::min<int>(bcd->prec, kPubDigits);
    int f = 0;
    while (f <= prec && bcd->data[f] == 0) ++f;
    if (f > prec) {
        setZero(bcd, bcd->flags);
        return;
    }
    // A carry digit makes one more digit; the last one then falls off, which
    // only happens to values that were never finished.
    const int n = std::min(prec - f + 1, kPubDigits);
    uint8_t digits[kPubDigits + 1] = {};
    std::memcpy(digits + 1, bcd->data + f, static_cast<size_t>(n));
    std::memcpy(bcd->data, digits, sizeof digits);
    bcd->exp = static_cast<int8_t>(bcd->exp - f + 1);
    bcd->prec = static_cast<uint8_t>(n);
    bcd->sign = bcd->sign < 0 ? -1 : 1;
}

// in rounded to scale digits after the point with mode, in *out; eRANGE
// when the result needs more than prec digits.
KIV_RETCODE roundToScale(const KIV_BCD_T &in, uint8_t prec, uint8_t scale, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *out) {
    const int last = -static_cast<int>(scale);
    const View digits{in.data, in.prec, in.exp};
    const int dropped = digitAt(digits, last - 1);
    bool further = false;
    for (int i = 1; i <= in.prec && !further; ++i) further = in.exp - i < last - 1 && in.data[i] != 0;
    KIV_BCD_T cut = in;
    // The integer part is checked here and again after a carry (99.995 to
    // 100.00 in a DECIMAL(4,2)).
    if (kiv_bcdAdjust(&cut, prec, scale) < 0) return eRANGE;
    cut.flags = 0;
    KIV_BCD_T result = cut;
    if ((dropped != 0 || further) &&
        roundsUp(mode, dropped, further, (digitAt(digits, last) & 1) != 0, in.sign < 0 ? -1 : 1)) {
        KIV_BCD_T unit{};
        unit.prec = 1;
        unit.exp = static_cast<int8_t>(1 + last);
        unit.sign = static_cast<int8_t>(in.sign < 0 ? -1 : 1);
        unit.data[1] = 1;
        // Both operands have at most prec digits at or above the last kept
        // position: the sum is exact.
        if (kiv_bcdAdd(&cut, &unit, KIV_BCD_ROUND_TOWARDS_ZERO, &result) < 0) return eRANGE;
        result.flags = 0;
        KIV_BCD_T check = result;
        if (kiv_bcdAdjust(&check, prec, scale) < 0) return eRANGE;
    }
    *out = result;
    return sOKAY;
}

} // namespace kiv::bcd

using namespace kiv::bcd;

// ---- public interface ------------------------------------------------------------------

extern "C" {

KIV_EXPORT int32_t kiv_bcdMaxprec(void) { return KIV_BCD_MAXPREC; }
KIV_EXPORT int32_t kiv_bcdMaxscale(void) { return KIV_BCD_MAXSCALE; }

KIV_EXPORT KIV_RETCODE kiv_bcdChgSign(const KIV_BCD_T *operand, KIV_BCD_T *result) {
    if (operand->flags & kFlagFail) return kiv::bcd::retcode(operand->flags);
    if (!validPublic(operand)) return eINVALID;
    KIV_BCD_T v = *operand;
    kiv::bcd::normalize(&v);
    v.sign = static_cast<int8_t>(-v.sign);
    KIV_CHECK(checkDigits(v));
    *result = v;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_bcdFloor(const KIV_BCD_T *operand, KIV_BCD_T *result) {
    return toInteger(operand, result, ToInteger::Floor);
}

KIV_EXPORT KIV_RETCODE kiv_bcdCeiling(const KIV_BCD_T *operand, KIV_BCD_T *result) {
    return toInteger(operand, result, ToInteger::Ceiling);
}

KIV_EXPORT KIV_RETCODE kiv_bcdRound(const KIV_BCD_T *operand, KIV_BCD_T *result) {
    return toInteger(operand, result, ToInteger::Round);
}

KIV_EXPORT int16_t kiv_bcdSign(const KIV_BCD_T *bcd) { return bcd->prec == 0 ? 0 : bcd->sign; }

KIV_EXPORT KIV_BOOL_T kiv_bcdIsZero(const KIV_BCD_T *bcd) {
    const int prec = std::min<int>(bcd->prec, kPubDigits);
    for (int i = 0; i <= prec; ++i) {
        if (bcd->data[i] != 0) return KIV_FALSE;
    }
    return KIV_TRUE;
}

KIV_EXPORT void kiv_bcdCopy(const KIV_BCD_T *src, KIV_BCD_T *dest) {
    KIV_BCD_T v;
    std::memset(&v, 0, sizeof v);
    v.prec = src->prec;
    v.exp = src->exp;
    v.flags = src->flags;
    v.sign = src->sign;
    const int n = std::min<int>(src->prec, kPubDigits);
    std::memcpy(v.data, src->data, static_cast<size_t>(n) + 1);
    *dest = v;
}

KIV_EXPORT KIV_RETCODE kiv_bcdValidate(const KIV_BCD_T *bcd) { return validPublic(bcd) ? sOKAY : eINVALID; }

} // extern "C"
