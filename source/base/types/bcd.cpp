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
 */
#include "base/types/bcd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace {

// ---- work forms ------------------------------------------------------------

constexpr int kPubDigits = KIV_BCD_MAXPREC; // digits of a public value
constexpr int kWorkDigits = 40;             // digits of a work value
constexpr int kDWorkDigits = 80;            // digits of a raw sum or product
constexpr int kPubLow = -32;                // lowest digit position of a public value
constexpr int kWorkLow = -40;               // lowest digit position of a work value

constexpr uint8_t kFlagLoss = KIV_BCD_FLAG_PRECISIONLOSS;
constexpr uint8_t kFlagRange = KIV_BCD_FLAG_RANGE;
constexpr uint8_t kFlagDivBy0 = KIV_BCD_FLAG_DIVBY0;
constexpr uint8_t kFlagUnderflow = KIV_BCD_FLAG_UNDERFLOW;
constexpr uint8_t kFlagNoMem = KIV_BCD_FLAG_NOMEMORY;
constexpr uint8_t kFlagNan = KIV_BCD_FLAG_NAN;
constexpr uint8_t kFlagFail = kFlagRange | kFlagDivBy0 | kFlagNan; // flags that end a computation
constexpr uint8_t kFlagPublic = 0x3F;                              // flags a public value may carry
constexpr uint8_t kFlagSticky = 0x80;                              // work values only: non-zero digits were cut

// Newton steps of the reciprocal: the seed has seven digits and each step
// doubles them, so four steps reach 40; the cap only guards against two
// truncated iterates chasing each other.
constexpr int kNewtonCap = 12;
// Steps of the final exactness check of a quotient or root; the candidate is
// off by a few units of its last digit at most.
constexpr int kFixCap = 64;
// Terms of a series; every series here converges long before.
constexpr int kSeriesCap = 400;

// Same four leading fields as KIV_BCD_T; data[0] is a carry digit, data[1]
// up to data[prec] the digits, most significant first. The value is
// 0.d1 d2 ... dprec * 10^exp.
template <int N>
struct Bcd {
    uint8_t prec;
    int8_t exp;
    uint8_t flags;
    int8_t sign;
    uint8_t data[static_cast<size_t>(N) + 1];
};
using WORK_BCD = Bcd<kWorkDigits>;
using DWORK_BCD = Bcd<kDWorkDigits>;
static_assert(sizeof(Bcd<kPubDigits>) == sizeof(KIV_BCD_T));
static_assert(sizeof(KIV_BCD_T) == 37 && sizeof(WORK_BCD) == 45 && sizeof(DWORK_BCD) == 85);

// Read-only digits of a value: digit i (1..prec) stands for position exp - i.
struct View {
    const uint8_t *d;
    int prec;
    int exp;
};

template <int N>
View view(const Bcd<N> &v) {
    return {v.data, v.prec, v.exp};
}

inline int digitAt(const View &v, int pos) {
    const int i = v.exp - pos;
    return (i >= 1 && i <= v.prec) ? v.d[i] : 0;
}

template <int N>
void clear(Bcd<N> &v, uint8_t flags) {
    std::memset(&v, 0, sizeof v);
    v.flags = flags;
    v.sign = 1;
}

// ---- constants ---------------------------------------------------------------

constexpr WORK_BCD mk(const char *digits, int exp, uint8_t flags) {
    WORK_BCD v{};
    int n = 0;
    while (digits[n] != '\0') {
        v.data[n + 1] = static_cast<uint8_t>(digits[n] - '0');
        ++n;
    }
    v.prec = static_cast<uint8_t>(n);
    v.exp = static_cast<int8_t>(exp);
    v.flags = flags;
    v.sign = 1;
    return v;
}

constexpr WORK_BCD c_1 = mk("1", 1, 0);
constexpr WORK_BCD c_1_2 = mk("5", 0, 0);
constexpr WORK_BCD c_2 = mk("2", 1, 0);
constexpr WORK_BCD kTen = mk("10", 2, 0);
constexpr WORK_BCD c_2_3 = mk("6666666666666666666666666666666666666667", 0, kFlagLoss);
constexpr WORK_BCD c_4_3 = mk("1333333333333333333333333333333333333333", 1, kFlagLoss);
constexpr WORK_BCD c_ln2 = mk("6931471805599453094172321214581765680755", 0, kFlagLoss);
constexpr WORK_BCD c_ln10 = mk("2302585092994045684017991454684364207601", 1, kFlagLoss);
constexpr WORK_BCD c_1_ln10 = mk("4342944819032518276511289189166050822944", 0, kFlagLoss);
constexpr WORK_BCD c_pi = mk("3141592653589793238462643383279502884197", 1, kFlagLoss);
constexpr WORK_BCD c_2pi = mk("6283185307179586476925286766559005768394", 1, kFlagLoss);
constexpr WORK_BCD c_e = mk("2718281828459045235360287471352662497757", 1, kFlagLoss);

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

using u128 = unsigned __int128;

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

// ---- public operands on binary coefficients ----------------------------------------
//
// A public operand of normal shape has at most 32 digits, so its digit string
// is an integer below 10^32 < 2^107. Add, subtract, multiply and divide form
// the exact result (or, for a quotient, 34 or more of its digits and a sticky
// remainder) in 128-bit integers and round it once, which is what the work
// path gives too: there the only cuts before the rounding step keep a sticky
// bit, so its result is the exact value correctly rounded to at most 32
// digits and none below 10^-32. Operands of another shape, and results that
// would not fit 128 bits, take the work path.

constexpr std::array<u128, 39> makePow10() {
    std::array<u128, 39> t{};
    u128 v = 1;
    for (size_t i = 0; i < t.size(); ++i) {
        t[i] = v;
        v *= 10u;
    }
    return t;
}
constexpr std::array<u128, 39> kPow10 = makePow10();

// Decimal digits of m (0 for 0).
int digitCount(u128 m) {
    if (m == 0) return 0;
    const uint64_t hi = static_cast<uint64_t>(m >> 64);
    const int bits = hi != 0 ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(static_cast<uint64_t>(m));
    // bits * log10(2), low by at most one.
    const int t = (bits * 1233) >> 12;
    return t + (t < 39 && m >= kPow10[static_cast<size_t>(t)] ? 1 : 0);
}

// A public operand as sign * c * 10^e.
struct Coef {
    u128 c;
    int e;
    int sign;
};

// Eight digit bytes (the first the most significant) as their number, and
// whether one of them is above 9. A byte above 9 makes (byte + 0x76) or the
// byte itself reach 0x80.
inline uint64_t eightDigits(uint64_t v, bool &bad) {
    bad = bad || (((v + 0x7676767676767676ull) | v) & 0x8080808080808080ull) != 0;
    v = v * 10u + (v >> 8); // pairs in bytes 0, 2, 4 and 6
    v = ((v & 0x000000FF000000FFull) * (100u + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFull) * (1u + (10000ull << 32))) >>
        32;
    return v;
}

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads an operand whose load would be exact and that carries no failure:
// at most 32 valid digits, an empty carry digit, no digit above 10^40 or below
// 10^-40. Anything else goes the work path (which also reports what is wrong).
bool loadCoef(const KIV_BCD_T *p, Coef &out) {
    int prec = p->prec;
    if (prec > kPubDigits || p->data[0] != 0 || (p->flags & kFlagFail) != 0) return false;
    // Zero digits after the point go, as the work path drops them.
    while (prec > 0 && prec > p->exp && p->data[prec] == 0) --prec;
    if (p->exp > kWorkDigits || p->exp - prec < kWorkLow) return false;
    static_assert(std::endian::native == std::endian::little);
    // Digits 1 to prec in groups of eight from the end; the first group
    // holds what is left (the bytes after it are shifted out, so those past
    // prec are never looked at). Every read stays within data[1..32].
    bool bad = false;
    const int head = prec % 8;
    const uint8_t *d = p->data + 1;
    u128 c = 0;
    if (head != 0) {
        c = eightDigits(load64(d) << (8 * (8 - head)), bad);
        d += head;
    }
    for (int i = head; i < prec; i += 8, d += 8) c = c * 100000000u + eightDigits(load64(d), bad);
    if (bad) return false;
    out.c = c;
    out.e = p->exp - prec;
    out.sign = p->sign < 0 ? -1 : 1;
    return true;
}

// Trailing zero digits of a non-zero m.
int trailingZeros(u128 m) {
    constexpr uint64_t k1e19 = 10000000000000000000ull;
    int n = 0;
    uint64_t x;
    if (m >= k1e19) {
        const u128 q = m / k1e19;
        x = static_cast<uint64_t>(m - q * k1e19);
        if (x == 0) {
            n = 19;
            x = static_cast<uint64_t>(q); // below 10^20 for the quotients here
        }
    } else {
        x = static_cast<uint64_t>(m);
    }
    while (x % 10u == 0) {
        x /= 10u;
        ++n;
    }
    return n;
}

void storeZero(KIV_BCD_T *res, uint8_t flags) {
    std::memset(res, 0, sizeof *res);
    res->flags = flags;
    res->sign = 1;
}

// The digits of v (d of them, at most 39) into out[0..d-1], most
// significant first, two at a time.
void writeDigits(u128 v, int d, uint8_t *out) {
    constexpr uint64_t k1e19 = 10000000000000000000ull;
    while (d > 19) {
        const u128 q = v / k1e19;
        uint64_t low = static_cast<uint64_t>(v - q * k1e19);
        uint8_t *o = out + d - 1;
        for (int i = 0; i < 9; ++i, o -= 2) {
            const uint64_t r = low % 100u;
            low /= 100u;
            o[0] = static_cast<uint8_t>(r % 10u);
            o[-1] = static_cast<uint8_t>(r / 10u);
        }
        *o = static_cast<uint8_t>(low);
        v = q;
        d -= 19;
    }
    uint64_t x = static_cast<uint64_t>(v);
    int i = d - 1;
    for (; i >= 1; i -= 2) {
        const uint64_t r = x % 100u;
        x /= 100u;
        out[i] = static_cast<uint8_t>(r % 10u);
        out[i - 1] = static_cast<uint8_t>(r / 10u);
    }
    if (i == 0) out[0] = static_cast<uint8_t>(x);
}

constexpr uint64_t k1e8 = 100000000u;
constexpr uint64_t k1e16 = 10000000000000000u;

// A number below 10^8 as eight digit bytes, the most significant first (in
// memory order): halves of four digits, quarters of two, then single digits,
// every lane at once. The multipliers divide exactly in their ranges (x / 100
// = x * 10486 >> 20 for x < 10^4, x / 10 = x * 103 >> 10 for x < 100).
inline uint64_t digitBytes(uint64_t x) {
    uint64_t v = (x / 10000u) | ((x % 10000u) << 32);
    uint64_t q = ((v * 10486u) >> 20) & 0x0000007F0000007Full;
    v = q | ((v - q * 100u) << 16);
    q = ((v * 103u) >> 10) & 0x000F000F000F000Full;
    return q | ((v - q * 10u) << 8);
}

inline void store64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// m (below 10^32) as m / 10^16 and m % 10^16.
inline void split16(u128 m, uint64_t &hi, uint64_t &lo) {
    const uint64_t h = static_cast<uint64_t>(m >> 64), l = static_cast<uint64_t>(m);
    if (h == 0) {
        hi = l / k1e16;
        lo = l % k1e16;
        return;
    }
#if defined(__x86_64__)
    // One hardware division: the quotient is below 10^16, so it cannot fault
    // (the compiler would call the general 128-bit division).
    __asm__("divq %[v]" : "=a"(hi), "=d"(lo) : "d"(h), "a"(l), [v] "r"(k1e16) : "cc");
#else
    hi = static_cast<uint64_t>(m / k1e16);
    lo = static_cast<uint64_t>(m % k1e16);
#endif
}

// writeDigits for d of 1 to 32, eight digits at a time; writes out[0..7]
// even for fewer digits (the bytes past d as zeros).
void writeDigits32(u128 v, int d, uint8_t *out) {
    uint64_t hi, lo;
    split16(v, hi, lo);
    const uint64_t g[4] = {digitBytes(hi / k1e8), digitBytes(hi % k1e8), digitBytes(lo / k1e8), digitBytes(lo % k1e8)};
    const int groups = (d + 7) / 8, head = d - 8 * (groups - 1);
    // The head group shifted down to its significant digits, then the full
    // groups after it; each store ends where the next begins.
    store64(out, g[4 - groups] >> (8 * (8 - head)));
    out += head;
    switch (groups) {
        case 4:
            store64(out, g[1]);
            out += 8;
            [[fallthrough]];
        case 3:
            store64(out, g[2]);
            out += 8;
            [[fallthrough]];
        case 2:
            store64(out, g[3]);
            break;
        default:
            break;
    }
}

// Rounds sign * (m + a sticky fraction) * 10^e to at most 32 digits, none
// below 10^-32, under mode, and stores it: the rounding step for exact or
// sticky binary results. flags are the operands' public flags. Trailing zero
// digits below position keep (0 or more) are dropped, those above stay: the
// digits the work path would hold.
KIV_RETCODE roundCoef(u128 m, int e, bool sticky, int sign, uint8_t flags, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res,
                      int keep = 0) {
    KIV_ASSERT(m != 0 || !sticky);
    if (m == 0) {
        storeZero(res, flags);
        return kiv::bcd::retcode(flags);
    }
    const int d = digitCount(m);
    const int top = d + e; // exp of the value
    if (top > kPubDigits) {
        storeZero(res, static_cast<uint8_t>(flags | kFlagRange));
        return kiv::bcd::retcode(res->flags);
    }
    const int n = std::min(kPubDigits, top - kPubLow); // digits kept
    if (d > n || sticky) {
        const int k = d - n; // digits dropped, at least 1 unless only the sticky part goes
        u128 q = 0;
        int half = -1; // the dropped part against half a unit: -1 below, 0 equal, 1 above
        bool inexact = sticky;
        if (k > d || k >= static_cast<int>(kPow10.size())) {
            // m is below a tenth of the unit, or has 39 digits all dropped
            // (then m < 2^128 < 5 * 10^38, below half the unit).
            inexact = true;
        } else if (k > 0) {
            const u128 p = kPow10[static_cast<size_t>(k)];
            q = m / p;
            const u128 r = m - q * p;
            const u128 h = p / 2u;
            half = r < h ? -1 : (r > h ? 1 : (sticky ? 1 : 0));
            inexact = inexact || r != 0;
        } else {
            q = m; // only the sticky part is dropped: below half a unit
        }
        if (inexact) {
            flags |= kFlagLoss;
            bool up = false;
            switch (mode) {
                case KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO:
                    up = half >= 0;
                    break;
                case KIV_BCD_ROUND_UP:
                    up = sign > 0;
                    break;
                case KIV_BCD_ROUND_DOWN:
                    up = sign < 0;
                    break;
                case KIV_BCD_ROUND_TOWARDS_ZERO:
                    break;
                case KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN:
                default:
                    up = half > 0 || (half == 0 && (q & 1u) != 0);
                    break;
            }
            if (up) ++q;
        }
        m = q;
        e += std::max(k, 0);
        if (m == 0) {
            storeZero(res, flags);
            return kiv::bcd::retcode(flags);
        }
    }
    int digits = digitCount(m);
    const int exp = digits + e;
    if (exp > kPubDigits) { // a carry out of the 32nd integer digit
        storeZero(res, static_cast<uint8_t>(flags | kFlagRange));
        return kiv::bcd::retcode(res->flags);
    }
    // Written straight into the result (the operands were read before):
    // the digits, then zero digits after the point dropped again (those of
    // the integer part stay). A carry to 10^32 has 33 digits, of which at
    // most 32 stay; it goes through a buffer.
    uint8_t buf[kPubDigits + 8];
    uint8_t *digitsOut = digits <= kPubDigits ? res->data + 1 : buf;
    std::memset(res, 0, sizeof *res);
    if (digitsOut == buf) {
        writeDigits(m, digits, digitsOut);
    } else {
        writeDigits32(m, digits, digitsOut);
    }
    while (digits > exp - keep && digits > 0 && digitsOut[digits - 1] == 0) --digits;
    KIV_ASSERT(digits >= 1 && digits <= kPubDigits);
    if (digitsOut == buf) std::memcpy(res->data + 1, buf, static_cast<size_t>(digits));
    res->prec = static_cast<uint8_t>(digits);
    res->exp = static_cast<int8_t>(exp);
    res->flags = flags;
    res->sign = static_cast<int8_t>(sign);
    KIV_CHECK(kiv::bcd::checkFinished(res));
    return kiv::bcd::retcode(flags);
}

uint8_t unionFlags(const KIV_BCD_T *l, const KIV_BCD_T *r) {
    return static_cast<uint8_t>((l->flags | r->flags) & kFlagPublic);
}

// l + r (r negated when subtract is set); false when the operands or the
// aligned sum do not fit this path.
bool addCoef(const KIV_BCD_T *l, const KIV_BCD_T *r, bool subtract, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res,
             KIV_RETCODE &rc) {
    Coef a, b;
    if (!loadCoef(l, a) || !loadCoef(r, b)) return false;
    if (subtract) b.sign = -b.sign;
    const uint8_t flags = unionFlags(l, r);
    if (a.c == 0) {
        rc = roundCoef(b.c, b.e, false, b.sign, flags, mode, res);
        return true;
    }
    if (b.c == 0) {
        rc = roundCoef(a.c, a.e, false, a.sign, flags, mode, res);
        return true;
    }
    // Align on the lower exponent; both sides stay below 10^38 so that the
    // sum fits.
    Coef &hi = a.e >= b.e ? a : b;
    const int shift = hi.e - std::min(a.e, b.e);
    if (shift > 38 || hi.c >= kPow10[static_cast<size_t>(38 - shift)]) return false;
    hi.c *= kPow10[static_cast<size_t>(shift)];
    hi.e -= shift;
    if (a.sign == b.sign) {
        rc = roundCoef(a.c + b.c, a.e, false, a.sign, flags, mode, res);
    } else if (a.c >= b.c) {
        rc = roundCoef(a.c - b.c, a.e, false, a.sign, flags, mode, res);
    } else {
        rc = roundCoef(b.c - a.c, a.e, false, b.sign, flags, mode, res);
    }
    return true;
}

// ---- sums in the digit form ------------------------------------------------------------
//
// A sum whose operands span at most 31 digit positions together (from the
// highest digit of either down to the lowest of either, none below 10^-32
// and none above 10^32) is exact in 32 positions with one to spare for the
// carry, so it needs no rounding and no binary form. Each operand's digits
// are packed four bits each into a 128-bit number (the first digit in the
// top four bits), moved to a common decimal point, and added or subtracted
// as packed decimal: binary carries corrected to decimal ones. Zero digits
// after the point that an operand carries change nothing (the result drops
// them). Zero operands go to addCoef, which keeps the other operand's own
// digits.

constexpr u128 repeat64(uint64_t w) { return (static_cast<u128>(w) << 64) | w; }
constexpr u128 kNibbles6 = repeat64(0x6666666666666666ull);
constexpr u128 kNibbleCarries = repeat64(0x1111111111111111ull) & ~static_cast<u128>(1); // bit 4i, i >= 1

// Non-zero when one of the eight bytes of v is above 9 (see eightDigits).
inline uint64_t badDigits(uint64_t v) { return ((v + 0x7676767676767676ull) | v) & 0x8080808080808080ull; }

// Eight digit bytes, the first in the top byte, as eight four-bit digits.
inline uint64_t packEight(uint64_t w) {
    w = (w | (w >> 4)) & 0x00FF00FF00FF00FFull;
    w = (w | (w >> 8)) & 0x0000FFFF0000FFFFull;
    return (w | (w >> 16)) & 0xFFFFFFFFull;
}

// The reverse: eight four-bit digits (the first in the top bits) as eight
// bytes in memory order.
inline uint64_t unpackEight(uint64_t x) {
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    return __builtin_bswap64(x);
}

// The first prec (1 to 32) digits of an operand, packed; bad collects bytes
// above 9 among the words read (data[1..16], or data[1..32] for more than 16
// digits): any there sends the sum elsewhere, as they would spill into their
// neighbours.
inline u128 loadNibbles(const KIV_BCD_T *p, uint64_t &bad) {
    const uint8_t *d = p->data + 1;
    const uint64_t w0 = load64(d), w1 = load64(d + 8);
    bad |= badDigits(w0) | badDigits(w1);
    const uint64_t hi = (packEight(__builtin_bswap64(w0)) << 32) | packEight(__builtin_bswap64(w1));
    uint64_t lo = 0;
    if (p->prec > 16) { // data[17..32] only when digits are there
        const uint64_t w2 = load64(d + 16), w3 = load64(d + 24);
        bad |= badDigits(w2) | badDigits(w3);
        lo = (packEight(__builtin_bswap64(w2)) << 32) | packEight(__builtin_bswap64(w3));
    }
    return ((static_cast<u128>(hi) << 64) | lo) & (~static_cast<u128>(0) << (4 * (kPubDigits - p->prec)));
}

// a + b in packed decimal, the top digit of both 0: with 6 added to every
// digit a binary carry comes out exactly where a decimal one is due; the
// digits that gave none take the 6 back (the top digit never gives one).
inline u128 addPacked(u128 a, u128 b) {
    const u128 t1 = a + kNibbles6, t2 = t1 + b;
    const u128 none = ~(t2 ^ t1 ^ b) & kNibbleCarries; // bit 4(i+1): no carry out of digit i
    return t2 - ((none >> 2) | (none >> 3) | (static_cast<u128>(6) << 124));
}

// a - b in packed decimal for a >= b: a digit that borrowed holds 16 more
// than its due, of which 6 go back.
inline u128 subPacked(u128 a, u128 b) {
    const u128 t = a - b;
    const u128 borrow = (t ^ a ^ b) & kNibbleCarries; // bit 4(i+1): digit i borrowed
    return t - ((borrow >> 2) | (borrow >> 3));
}

inline int leadingZeros128(u128 v) {
    const uint64_t h = static_cast<uint64_t>(v >> 64);
    return h != 0 ? __builtin_clzll(h) : 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

inline int trailingZeros128(u128 v) {
    const uint64_t lo = static_cast<uint64_t>(v);
    return lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<uint64_t>(v >> 64));
}

// l + r (r negated when subtract is set) on the digits; false when the
// operands do not fit this path.
inline bool addInDigits(const KIV_BCD_T *l, const KIV_BCD_T *r, bool subtract, KIV_BCD_T *res, KIV_RETCODE &rc) {
    const int el = l->exp, er = r->exp;
    const int lowL = el - l->prec, lowR = er - r->prec;
    const int top = std::max(el, er), low = std::min(lowL, lowR);
    if (l->prec == 0 || r->prec == 0 || l->prec > kPubDigits || r->prec > kPubDigits ||
        (l->data[0] | r->data[0]) != 0 || ((l->flags | r->flags) & kFlagFail) != 0 || top > kPubDigits ||
        low < kPubLow || top - low > kPubDigits - 1)
        return false;
    uint64_t bad = 0;
    u128 a = loadNibbles(l, bad), b = loadNibbles(r, bad);
    if (bad != 0 || a == 0 || b == 0) return false;
    // Digit i (from the top, 0 first) stands for position top - i; digit 0
    // is free for a carry. No operand digit falls off the end: the span is
    // at most 31.
    a >>= 4 * (top + 1 - el);
    b >>= 4 * (top + 1 - er);
    const int sl = l->sign < 0 ? -1 : 1;
    int sr = r->sign < 0 ? -1 : 1;
    if (subtract) sr = -sr;
    const uint8_t flags = unionFlags(l, r);
    u128 m;
    int sign = sl;
    if (sl == sr) {
        m = addPacked(a, b);
    } else if (a >= b) {
        m = subPacked(a, b);
    } else {
        m = subPacked(b, a);
        sign = sr;
    }
    if (m == 0) {
        storeZero(res, flags);
        rc = kiv::bcd::retcode(flags);
        return true;
    }
    const int lead = leadingZeros128(m) / 4;
    const int exp = top + 1 - lead;
    if (exp > kPubDigits) return false; // a carry past 10^32: out of range
    const int used = top + 1 - low;     // digits 0 to used - 1 hold positions
    const int trail = trailingZeros128(m) / 4 - (kPubDigits - used);
    const int prec = used - lead - std::min(trail, std::max(0, -low)); // zero digits after the point go
    KIV_ASSERT(used <= kPubDigits && trail >= 0 && prec >= 1 && prec <= used - lead);
    m <<= 4 * lead;
    const uint64_t hi = static_cast<uint64_t>(m >> 64), lo = static_cast<uint64_t>(m);
    store64(res->data + 1, unpackEight(hi >> 32));
    store64(res->data + 9, unpackEight(hi & 0xFFFFFFFFull));
    store64(res->data + 17, lo != 0 ? unpackEight(lo >> 32) : 0); // at most 16 digits: zeros
    store64(res->data + 25, lo != 0 ? unpackEight(lo & 0xFFFFFFFFull) : 0);
    // prec, exp, flags, sign and the empty carry digit in one go
    static_assert(offsetof(KIV_BCD_T, data) == 4 && std::endian::native == std::endian::little);
    const uint64_t head = static_cast<uint64_t>(prec) | (static_cast<uint64_t>(static_cast<uint8_t>(exp)) << 8) |
                          (static_cast<uint64_t>(flags) << 16) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(sign)) << 24);
    std::memcpy(res, &head, 5);
    KIV_CHECK(kiv::bcd::checkFinished(res));
    rc = kiv::bcd::retcode(flags);
    return true;
}

bool multCoef(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res, KIV_RETCODE &rc) {
    Coef a, b;
    if (!loadCoef(l, a) || !loadCoef(r, b)) return false;
    u128 m;
    if (__builtin_mul_overflow(a.c, b.c, &m)) return false;
    rc = roundCoef(m, a.e + b.e, false, a.sign * b.sign, unionFlags(l, r), mode, res);
    return true;
}

bool divCoef(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res, KIV_RETCODE &rc) {
    Coef a, b;
    if (!loadCoef(l, a) || !loadCoef(r, b) || b.c == 0) return false;
    const uint8_t flags = unionFlags(l, r);
    if (a.c == 0) {
        storeZero(res, flags);
        rc = kiv::bcd::retcode(flags);
        return true;
    }
    const int dl = digitCount(a.c), dd = digitCount(b.c);
    // a.c * 10^s / b.c has 34 or 35 digits: more than the 32 kept, so the
    // first dropped digit is there and the remainder is the sticky part.
    const int s0 = 34 - dl + dd;
    int s = s0;
    const int e = a.e - b.e - s;
    int step = std::min(s, 38 - dl);
    u128 num = a.c * kPow10[static_cast<size_t>(step)];
    u128 q = num / b.c;
    u128 rem = num - q * b.c;
    s -= step;
    // The remainder is below b.c < 10^dd, so rem * 10^(38 - dd) fits.
    while (s > 0 && rem != 0) {
        step = std::min(s, 38 - dd);
        num = rem * kPow10[static_cast<size_t>(step)];
        const u128 part = num / b.c;
        rem = num - part * b.c;
        q = q * kPow10[static_cast<size_t>(step)] + part;
        s -= step;
    }
    if (s > 0) q *= kPow10[static_cast<size_t>(s)];
    // An exact quotient keeps the zero digits down to where the long division
    // of the work path stopped: the integer quotient of the digit strings
    // (at position a.e - b.e), then groups of six digits until nothing is
    // left; zeros among them after the point are dropped all the same.
    int keep = 0;
    if (rem == 0) {
        const int fraction = std::max(s0 - trailingZeros(q), 0); // digits needed below a.e - b.e
        keep = std::max(a.e - b.e - (fraction + 5) / 6 * 6, 0);
    }
    rc = roundCoef(q, e, rem != 0, a.sign * b.sign, flags, mode, res, keep);
    return true;
}

// Orders the magnitudes of two normal public values (first digit not 0 or a
// zero, empty carry digit, at most 32 digits).
int ucomparePublic(const KIV_BCD_T *a, const KIV_BCD_T *b) {
    if (a->prec == 0 || b->prec == 0) return a->prec == b->prec ? 0 : (a->prec == 0 ? -1 : 1);
    if (a->exp != b->exp) return a->exp > b->exp ? 1 : -1;
    const int n = std::min(a->prec, b->prec);
    const int c = std::memcmp(a->data + 1, b->data + 1, static_cast<size_t>(n));
    if (c != 0) return c > 0 ? 1 : -1;
    // The longer one is larger unless it only adds zero digits.
    const KIV_BCD_T *longer = a->prec > n ? a : b;
    for (int i = n + 1; i <= longer->prec; ++i) {
        if (longer->data[i] != 0) return longer == a ? 1 : -1;
    }
    return 0;
}

bool normalShape(const KIV_BCD_T *v) {
    return v->prec <= kPubDigits && v->data[0] == 0 && (v->prec == 0 || v->data[1] != 0);
}

// ---- powers --------------------------------------------------------------------

WORK_BCD pow_uint64(const WORK_BCD &x, uint64_t n) {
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
        one.flags = static_cast<uint8_t>(x.flags & ~kFlagSticky);
        return one;
    }
    if (isZero(x)) return x;
    return pow_uint64(x, n);
}

// The digits of a non-negative integer-valued work value below 10^19.
uint64_t toUInt64(const WORK_BCD &y) {
    uint64_t v = 0;
    for (int i = 1; i <= y.exp; ++i) v = v * 10u + (i <= y.prec ? y.data[i] : 0u);
    return v;
}

// x to the power of a positive integer-valued y of any size: below 10^19
// directly, above by halving y.
WORK_BCD pow_int(const WORK_BCD &x, const WORK_BCD &y) {
    if (y.exp < 20) return work_powUInt64(x, toUInt64(y));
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
    const WORK_BCD ax = magnitude(x);
    WORK_BCD partial = c_1;
    WORK_BCD whole;
    clear(whole, 0);
    if (ax.exp > 0) {
        whole = workTrunc(ax);
        partial = pow_int(c_e, whole);
    }
    if (hasFraction(ax) && !(partial.flags & kFlagRange)) {
        const WORK_BCD f = work_sub(ax, whole);
        WORK_BCD term = f;
        WORK_BCD sum = work_add(c_1, f);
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
        clear(tiny, static_cast<uint8_t>((partial.flags & ~kFlagRange) | kFlagSticky));
        return tiny;
    }
    return work_reciprocal(partial);
}

WORK_BCD work_log(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    if (isZero(x) || x.sign < 0) return failed(x.flags | kFlagNan);
    if (sameValue(x, c_1)) return failed(x.flags);
    if (sameValue(x, c_2)) return c_ln2;
    if (sameValue(x, kTen)) return c_ln10;
    WORK_BCD y = x;
    y.flags = 0;
    int k = 0;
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
    for (int i = 0; i < kSeriesCap && ucompare(view(y), view(c_2_3)) < 0; ++i) {
        y = work_add(y, y);
        partial = work_sub(partial, c_ln2);
    }
    for (int i = 0; i < kSeriesCap && ucompare(view(y), view(c_4_3)) > 0; ++i) {
        y = work_mult(y, c_1_2);
        partial = work_add(partial, c_ln2);
    }
    bool invert = false;
    if (ucompare(view(y), view(c_1)) < 0) {
        y = work_reciprocal(y);
        invert = true;
    }
    // ln y = -(z + z^2/2 + z^3/3 + ...) with z = 1 - y in [-0.5, 0].
    const WORK_BCD z = work_sub(c_1, y);
    WORK_BCD power = z;
    WORK_BCD s = z;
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
    if (!isZero(x)) sum.flags |= kFlagSticky | kFlagLoss;
    return sum;
}

WORK_BCD work_sin(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    const WORK_BCD r = work_mod(x);
    return taylor(r, r, 1);
}

WORK_BCD work_cos(const WORK_BCD &x) {
    if (x.flags & kFlagFail) return failed(x.flags);
    const WORK_BCD r = work_mod(x);
    WORK_BCD one = c_1;
    one.flags = r.flags;
    return taylor(r, one, 0);
}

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

template <class Op>
KIV_RETCODE unary(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res, Op op) {
    return assign_result(op(load(x)), mode, res);
}

template <class Op>
KIV_RETCODE binary(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res, Op op) {
    return assign_result(op(load(l), load(r)), mode, res);
}

// Sums that the digit form does not take, kept out of line so that the
// public entry points stay small.
[[gnu::noinline]] KIV_RETCODE addSlow(const KIV_BCD_T *l, const KIV_BCD_T *r, bool subtract, KIV_BCD_ROUNDING_MODE mode,
                                      KIV_BCD_T *res) {
    KIV_RETCODE rc;
    if (addCoef(l, r, subtract, mode, res, rc)) return rc;
    return subtract ? binary(l, r, mode, res, work_sub) : binary(l, r, mode, res, work_add);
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

} // namespace

// ---- shared helpers ------------------------------------------------------------------

namespace kiv::bcd {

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

} // namespace kiv::bcd

// ---- public interface ------------------------------------------------------------------

extern "C" {

KIV_EXPORT int32_t kiv_bcdMaxprec(void) { return KIV_BCD_MAXPREC; }
KIV_EXPORT int32_t kiv_bcdMaxscale(void) { return KIV_BCD_MAXSCALE; }

KIV_EXPORT KIV_RETCODE kiv_bcdAdd(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    KIV_RETCODE rc;
    if (addInDigits(l, r, false, res, rc)) return rc;
    return addSlow(l, r, false, mode, res);
}

KIV_EXPORT KIV_RETCODE kiv_bcdSub(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    KIV_RETCODE rc;
    if (addInDigits(l, r, true, res, rc)) return rc;
    return addSlow(l, r, true, mode, res);
}

KIV_EXPORT KIV_RETCODE kiv_bcdMult(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    KIV_RETCODE rc;
    if (multCoef(l, r, mode, res, rc)) return rc;
    return binary(l, r, mode, res, work_mult);
}

KIV_EXPORT KIV_RETCODE kiv_bcdDiv(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    KIV_RETCODE rc;
    if (divCoef(l, r, mode, res, rc)) return rc;
    return binary(l, r, mode, res, work_div);
}

// Mixed operands: the number becomes a decimal first; a failed conversion
// returns its code and leaves the result alone.
#define KIV_BCD_MIXED_RIGHT(name, op, type, conv)                                                                      \
    KIV_EXPORT KIV_RETCODE name(const KIV_BCD_T *l, type r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {              \
        KIV_BCD_T t;                                                                                                   \
        KIV_TRY(conv(r, &t));                                                                                          \
        return op(l, &t, mode, res);                                                                                   \
    }
#define KIV_BCD_MIXED_LEFT(name, op, type, conv)                                                                       \
    KIV_EXPORT KIV_RETCODE name(type l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {              \
        KIV_BCD_T t;                                                                                                   \
        KIV_TRY(conv(l, &t));                                                                                          \
        return op(&t, r, mode, res);                                                                                   \
    }

KIV_BCD_MIXED_RIGHT(kiv_bcdAddInt32, kiv_bcdAdd, int32_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdAddUInt32, kiv_bcdAdd, uint32_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdAddInt64, kiv_bcdAdd, int64_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdAddUInt64, kiv_bcdAdd, uint64_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdAddDouble, kiv_bcdAdd, double, kiv_bcdFromDouble)

KIV_BCD_MIXED_RIGHT(kiv_bcdSubInt32, kiv_bcdSub, int32_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdSubUInt32, kiv_bcdSub, uint32_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdSubInt64, kiv_bcdSub, int64_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdSubUInt64, kiv_bcdSub, uint64_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdSubDouble, kiv_bcdSub, double, kiv_bcdFromDouble)
KIV_BCD_MIXED_LEFT(kiv_bcdSubFromInt32, kiv_bcdSub, int32_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdSubFromUInt32, kiv_bcdSub, uint32_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdSubFromInt64, kiv_bcdSub, int64_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdSubFromUInt64, kiv_bcdSub, uint64_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdSubFromDouble, kiv_bcdSub, double, kiv_bcdFromDouble)

KIV_BCD_MIXED_RIGHT(kiv_bcdMultInt32, kiv_bcdMult, int32_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdMultUInt32, kiv_bcdMult, uint32_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdMultInt64, kiv_bcdMult, int64_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdMultUInt64, kiv_bcdMult, uint64_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdMultDouble, kiv_bcdMult, double, kiv_bcdFromDouble)

KIV_BCD_MIXED_RIGHT(kiv_bcdDivByInt32, kiv_bcdDiv, int32_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdDivByUInt32, kiv_bcdDiv, uint32_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdDivByInt64, kiv_bcdDiv, int64_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdDivByUInt64, kiv_bcdDiv, uint64_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_RIGHT(kiv_bcdDivByDouble, kiv_bcdDiv, double, kiv_bcdFromDouble)
KIV_BCD_MIXED_LEFT(kiv_bcdDivInt32, kiv_bcdDiv, int32_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdDivUInt32, kiv_bcdDiv, uint32_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdDivInt64, kiv_bcdDiv, int64_t, kiv_bcdFromInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdDivUInt64, kiv_bcdDiv, uint64_t, kiv_bcdFromUInt64)
KIV_BCD_MIXED_LEFT(kiv_bcdDivDouble, kiv_bcdDiv, double, kiv_bcdFromDouble)

#undef KIV_BCD_MIXED_RIGHT
#undef KIV_BCD_MIXED_LEFT

KIV_EXPORT KIV_RETCODE kiv_bcdPowUInt64(const KIV_BCD_T *x, uint64_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [y](const WORK_BCD &w) { return work_powUInt64(w, y); });
}

KIV_EXPORT KIV_RETCODE kiv_bcdPowUInt32(const KIV_BCD_T *x, uint32_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return kiv_bcdPowUInt64(x, y, mode, res);
}

KIV_EXPORT KIV_RETCODE kiv_bcdPowInt64(const KIV_BCD_T *x, int64_t y, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) {
    return unary(x, mode, res, [y](const WORK_BCD &w) {
        if ((w.flags & kFlagFail) || y == 0) return work_powUInt64(w, 0);
        if (isZero(w)) return y < 0 ? failed(w.flags | kFlagDivBy0) : w;
        if (y > 0) return work_powUInt64(w, static_cast<uint64_t>(y));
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
        s.flags = 0;
        fixTruncation(s, view(w), [](const WORK_BCD &c, DWORK_BCD &out) { umul(view(c), view(c), out); });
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

KIV_EXPORT KIV_RETCODE kiv_bcdPi(KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res) { return assign_result(c_pi, mode, res); }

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

KIV_EXPORT KIV_COMPARE kiv_bcdCompare(const KIV_BCD_T *left, const KIV_BCD_T *right) {
    if (normalShape(left) && normalShape(right)) {
        const int sa = left->sign < 0 ? -1 : 1, sb = right->sign < 0 ? -1 : 1;
        if (sa != sb) {
            if (left->prec == 0 && right->prec == 0) return KIV_EQ;
            return sa < 0 ? KIV_LT : KIV_GT;
        }
        const int c = sa < 0 ? -ucomparePublic(left, right) : ucomparePublic(left, right);
        return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ);
    }
    KIV_BCD_T a = *left, b = *right;
    a.prec = static_cast<uint8_t>(std::min<int>(a.prec, kPubDigits));
    b.prec = static_cast<uint8_t>(std::min<int>(b.prec, kPubDigits));
    kiv::bcd::normalize(&a);
    kiv::bcd::normalize(&b);
    const int sa = left->sign < 0 ? -1 : 1, sb = right->sign < 0 ? -1 : 1;
    if (sa != sb) {
        if (a.prec == 0 && b.prec == 0) return KIV_EQ;
        return sa < 0 ? KIV_LT : KIV_GT;
    }
    int c = ucompare(View{a.data, a.prec, a.exp}, View{b.data, b.prec, b.exp});
    if (sa < 0) c = -c;
    return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ);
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
