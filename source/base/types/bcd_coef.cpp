/*
 * bcd_coef.cpp - the fast roads of DECIMAL arithmetic on public operands: sums
 * of at most 31 digit positions added as packed decimal, other sums, products
 * and quotients of operands of up to 32 digits formed in 128-bit binary
 * coefficients and rounded once, and the comparison of normal values. What
 * they do not take falls back on the work path (bcd_work.h).
 *
 * These are the hot paths of decimal columns: their helpers stay in this
 * translation unit so that they inline into the public entry points.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/types/bcd_work.h"

namespace kiv::bcd {
namespace {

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
// Sums that the digit form does not take, kept out of line so that the
// public entry points stay small.
[[gnu::noinline]] KIV_RETCODE addSlow(const KIV_BCD_T *l, const KIV_BCD_T *r, bool subtract, KIV_BCD_ROUNDING_MODE mode,
                                      KIV_BCD_T *res) {
    KIV_RETCODE rc;
    if (addCoef(l, r, subtract, mode, res, rc)) return rc;
    return subtract ? binary(l, r, mode, res, work_sub) : binary(l, r, mode, res, work_add);
}

} // namespace
} // namespace kiv::bcd

using namespace kiv::bcd;

extern "C" {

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
} // extern "C"
