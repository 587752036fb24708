// format_internal.h - what the parts of the formatter share: the flag bits
// and limits of a conversion, and the exact decimal expansion of a binary
// floating value (ExactDecimal), from which format.cpp prints fixed notation
// without bounds and format_float.cpp lays out the digits of %f, %e and %g.
//
// Floating values are printed from the exact decimal expansion of the binary
// value m * 2^e: the integer part by repeated division of a multi-word integer
// by 10^19, the fraction by repeated multiplication by 10^19, and only as far
// as the one digit after the last digit printed. Nothing is allocated; the
// scratch space lives on the stack.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_format.h"

namespace kiv::fmt {

using u128 = unsigned __int128;

static_assert(LDBL_MANT_DIG <= 64, "long double significands must fit in 64 bits");

// Bits of FORMAT_CTX.flags.
constexpr uint16_t kLeft = 0x001;
constexpr uint16_t kPlus = 0x002;
constexpr uint16_t kSpace = 0x004;
constexpr uint16_t kAlt = 0x008;
constexpr uint16_t kZero = 0x010;
constexpr uint16_t kGroup = 0x020;
constexpr uint16_t kUpper = 0x040;
constexpr uint16_t kUnsigned = 0x080;
constexpr uint16_t kGStyle = 0x100;
constexpr uint16_t kEStyle = 0x200;
constexpr uint16_t kPointer = 0x400;

constexpr int64_t kNoPrecision = -1;
constexpr int64_t kMaxField = INT32_MAX;
constexpr int kDefaultFloatPrecision = 6;
constexpr int kMaxFloatPrecision = 19;
constexpr uint64_t kPow19 = 10000000000000000000ull; // 10^19, the largest power of ten below 2^64
// Fixed notation of a magnitude at or above this fails with eRANGE.
constexpr long double kFixedLimit = 18446744073709551615.0L;

struct DigitPairs {
    char d[200];
    constexpr DigitPairs() : d() {
        for (int i = 0; i < 100; ++i) {
            d[2 * i] = static_cast<char>('0' + i / 10);
            d[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs kPairs;

// Writes the decimal digits of v ending just before `end`; returns the first.
inline char *putDecimal(uint64_t v, char *end) {
    while (v >= 100) {
        unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        end -= 2;
        std::memcpy(end, kPairs.d + 2 * r, 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kPairs.d + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Writes exactly 19 digits of v (< 10^19), with leading zeros.
inline void put19(uint64_t v, char *out) {
    char *end = out + 19;
    for (int i = 0; i < 9; ++i) {
        unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        end -= 2;
        std::memcpy(end, kPairs.d + 2 * r, 2);
    }
    *--end = static_cast<char>('0' + v);
}

// Adds one to the n-digit decimal number at d; true when it carried out of
// the top digit (all nines became zeros).
inline bool incrementDigits(char *d, size_t n) {
    while (n > 0) {
        if (d[n - 1] != '9') {
            ++d[n - 1];
            return false;
        }
        d[--n] = '0';
    }
    return true;
}

// ---- exact decimal expansion ---------------------------------------------

// A finite non-negative binary value m * 2^e.
struct Binary {
    uint64_t m;
    int e;
};

inline Binary decompose(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    int ex = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t frac = bits & ((1ull << 52) - 1);
    Binary b = ex == 0 ? Binary{frac, -1074} : Binary{frac | (1ull << 52), ex - 1075};
    if (b.m != 0) {
        int tz = __builtin_ctzll(b.m);
        b.m >>= tz;
        b.e += tz;
    }
    return b;
}

inline Binary decompose(long double v) {
    if (v == 0) return Binary{0, 0};
    int ex;
    long double frac = std::frexp(v, &ex); // [0.5, 1), exact
    Binary b{static_cast<uint64_t>(std::ldexp(frac, 64)), ex - 64};
    int tz = __builtin_ctzll(b.m);
    b.m >>= tz;
    b.e += tz;
    return b;
}

// Decimal digits of m * 2^e: all integer digits at once, fraction digits on
// demand. W words of scratch hold the larger of the integer part and the
// fraction's denominator: 17 for double, 257 for the x87 long double.
template <size_t W>
class ExactDecimal {
  public:
    explicit ExactDecimal(Binary b) {
        intStart_ = intBuf_ + sizeof intBuf_;
        if (b.m == 0) return;
        if (b.e >= 0) {
            int bits = 64 - __builtin_clzll(b.m);
            if (bits + b.e <= 64)
                intStart_ = putDecimal(b.m << b.e, intStart_);
            else
                bigInteger(b.m, b.e);
            return;
        }
        unsigned k = static_cast<unsigned>(-b.e); // fraction bits
        uint64_t ipart = k < 64 ? b.m >> k : 0;
        uint64_t fpart = k < 64 ? b.m & ((1ull << k) - 1) : b.m;
        if (ipart != 0) intStart_ = putDecimal(ipart, intStart_);
        if (fpart == 0) return;
        // Scale the fraction so that its denominator is 2^(64 n).
        n_ = (k + 63) / 64;
        KIV_ASSERT(n_ <= W); // the scratch holds the finest fraction
        u128 v = static_cast<u128>(fpart) << (n_ * 64 - k);
        w_[0] = static_cast<uint64_t>(v);
        hi_ = 0;
        if (n_ > 1) {
            w_[1] = static_cast<uint64_t>(v >> 64);
            if (w_[1] != 0) hi_ = 1;
        }
        lo_ = w_[0] != 0 ? 0 : 1;
        fracZero_ = false;
    }

    const char *intDigits() const { return intStart_; }
    size_t intCount() const { return static_cast<size_t>(intBuf_ + sizeof intBuf_ - intStart_); }

    // Copies the next n fraction digits, truncated (zeros past the end).
    void fracDigits(char *out, size_t n) {
        KIV_ASSERT(pos_ <= 19);
        while (n > 0) {
            if (pos_ == 19 && !nextChunk()) {
                std::memset(out, '0', n);
                return;
            }
            size_t take = std::min(n, 19 - pos_);
            std::memcpy(out, chunk_ + pos_, take);
            out += take;
            pos_ += take;
            n -= take;
        }
    }

    // Skips the zero fraction digits before the first nonzero one.
    size_t skipFracZeros() {
        size_t zeros = 0;
        for (;;) {
            if (pos_ == 19 && !nextChunk()) return zeros;
            while (pos_ < 19 && chunk_[pos_] == '0') {
                ++pos_;
                ++zeros;
            }
            if (pos_ < 19) return zeros;
        }
    }

  private:
    // The next 19 fraction digits into chunk_; false when none are left.
    bool nextChunk() {
        if (fracZero_) return false;
        KIV_ASSERT(lo_ <= hi_ && hi_ < n_ && n_ <= W); // the live words of the fraction
        u128 carry = 0;
        for (size_t i = lo_; i <= hi_; ++i) {
            carry += static_cast<u128>(w_[i]) * kPow19;
            w_[i] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        uint64_t out = 0;
        if (hi_ + 1 < n_) {
            if (carry != 0) w_[++hi_] = static_cast<uint64_t>(carry);
        } else {
            out = static_cast<uint64_t>(carry);
        }
        while (lo_ <= hi_ && w_[lo_] == 0) ++lo_;
        if (lo_ > hi_) fracZero_ = true;
        put19(out, chunk_);
        pos_ = 0;
        return true;
    }

    // Integer part of 2^64 or more: divide by 10^19 until nothing is left.
    void bigInteger(uint64_t m, int e) {
        size_t n = (static_cast<size_t>(64 - __builtin_clzll(m)) + static_cast<size_t>(e) + 63) / 64;
        KIV_ASSERT(n >= 2 && n <= W); // at least 2^64, at most the largest value
        std::fill(w_, w_ + n, 0);
        u128 v = static_cast<u128>(m) << (e % 64);
        w_[e / 64] = static_cast<uint64_t>(v);
        if (static_cast<size_t>(e / 64) + 1 < n) w_[e / 64 + 1] = static_cast<uint64_t>(v >> 64);
        size_t top = n - 1;
        char *p = intBuf_ + sizeof intBuf_;
        for (;;) {
            u128 rem = 0;
            for (size_t i = top + 1; i-- > 0;) {
                u128 cur = (rem << 64) | w_[i];
                w_[i] = static_cast<uint64_t>(cur / kPow19);
                rem = cur % kPow19;
            }
            while (top > 0 && w_[top] == 0) --top;
            if (top == 0 && w_[0] == 0) {
                p = putDecimal(static_cast<uint64_t>(rem), p);
                break;
            }
            p -= 19;
            KIV_ASSERT(p >= intBuf_);
            put19(static_cast<uint64_t>(rem), p);
        }
        intStart_ = p;
    }

    uint64_t w_[W];
    size_t lo_ = 0, hi_ = 0, n_ = 0;
    bool fracZero_ = true;
    char chunk_[19];
    size_t pos_ = 19;
    char intBuf_[W * 20];
    char *intStart_;
};

// Words for the finest fraction (2^-1074 for double) or the largest integer.
template <class T>
struct ScratchWords;
template <>
struct ScratchWords<double> {
    static constexpr size_t value = (DBL_MANT_DIG - DBL_MIN_EXP + 64) / 64;
};
template <>
struct ScratchWords<long double> {
    static constexpr size_t value = (LDBL_MANT_DIG - LDBL_MIN_EXP + 64) / 64;
};

// Digits of the magnitude for the conversion with the given flags and
// precision (at most kMaxFloatPrecision), laid out in ff; eRANGE for fixed
// notation of a magnitude the layout cannot hold. For double and long double.
template <class T>
KIV_RETCODE prepareFloat(uint16_t flags, int prec, T mag, FLT_FORMAT &ff);
extern template KIV_RETCODE prepareFloat<double>(uint16_t, int, double, FLT_FORMAT &);
extern template KIV_RETCODE prepareFloat<long double>(uint16_t, int, long double, FLT_FORMAT &);

} // namespace kiv::fmt
