/*
 * format.cpp - the formatting engine: the format-string scanner, the integer,
 * string and floating-point conversions, and the bounded-buffer and
 * memory-tag entry points built on it.
 *
 * psp_vfnprintf hands every byte to an output callback. When the callback is
 * the bounded buffer's own (psp_emitCharAsUtf8) the engine writes runs of
 * bytes straight into the buffer instead, with exactly the same effect on the
 * buffer record, so psp_snprintf pays no indirect call per byte.
 *
 * Floating values are printed from the exact decimal expansion of the binary
 * value m * 2^e: the integer part by repeated division of a multi-word integer
 * by 10^19, the fraction by repeated multiplication by 10^19, and only as far
 * as the one digit after the last digit printed. Rounding is half up on the
 * magnitude, which that one digit decides, so nothing further is needed.
 * Nothing is allocated; the scratch space lives on the stack.
 */
#include "psp/psp_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "psp/psp.h"

namespace {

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
constexpr DigitPairs kPairs;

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

Binary decompose(double v) {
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

Binary decompose(long double v) {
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

// Digits of the magnitude for the conversion in f, laid out in ff; eRANGE for
// fixed notation of a magnitude the layout cannot hold.
template <class T>
__attribute__((noinline)) KIV_RETCODE prepareFloat(uint16_t flags, int prec, T mag, FLT_FORMAT &ff) {
    const bool gstyle = (flags & kGStyle) != 0;
    if (!(flags & (kEStyle | kGStyle)) && static_cast<long double>(mag) >= kFixedLimit) return eRANGE;

    const Binary b = decompose(mag);
    ExactDecimal<ScratchWords<T>::value> ed(b);

    if (flags & (kEStyle | kGStyle)) {
        // P significant digits and one more to round by.
        const int P = gstyle ? prec : prec + 1;
        char d[kMaxFloatPrecision + 3];
        int X = 0;
        if (b.m == 0) {
            std::memset(d, '0', static_cast<size_t>(P) + 1);
        } else if (size_t ni = ed.intCount(); ni > 0) {
            X = static_cast<int>(ni) - 1;
            size_t take = std::min(ni, static_cast<size_t>(P) + 1);
            std::memcpy(d, ed.intDigits(), take);
            ed.fracDigits(d + take, static_cast<size_t>(P) + 1 - take);
        } else {
            X = -static_cast<int>(ed.skipFracZeros()) - 1;
            ed.fracDigits(d, static_cast<size_t>(P) + 1);
        }
        if (d[P] >= '5' && incrementDigits(d, static_cast<size_t>(P))) {
            d[0] = '1';
            ++X;
        }
        if (gstyle && X >= -4 && X < prec) {
            // Fixed notation with P - 1 - X fraction digits: the same digits.
            ff.estyle = KIV_FALSE;
            if (X >= 0) {
                ff.ilen = X + 1;
                std::memcpy(ff.iconvert, d, static_cast<size_t>(ff.ilen));
                ff.flen = P - 1 - X;
                std::memcpy(ff.fconvert, d + ff.ilen, static_cast<size_t>(ff.flen));
            } else {
                ff.ilen = 1;
                ff.iconvert[0] = '0';
                ff.leadfraczeros = -X - 1;
                ff.flen = P;
                std::memcpy(ff.fconvert, d, static_cast<size_t>(P));
            }
        } else {
            ff.estyle = KIV_TRUE;
            ff.exponent = X;
            ff.ilen = 1;
            ff.iconvert[0] = d[0];
            ff.flen = P - 1;
            std::memcpy(ff.fconvert, d + 1, static_cast<size_t>(ff.flen));
        }
    } else {
        // The limit above keeps the integer part within 20 digits.
        size_t ni = ed.intCount();
        if (ni == 0) {
            ff.iconvert[1] = '0';
            ni = 1;
        } else {
            std::memcpy(ff.iconvert + 1, ed.intDigits(), ni);
        }
        ed.fracDigits(ff.fconvert, static_cast<size_t>(prec) + 1);
        ff.flen = prec;
        // iconvert[0] is room for a carry out of the top digit.
        if (ff.fconvert[prec] >= '5' && incrementDigits(ff.fconvert, static_cast<size_t>(prec)) &&
            incrementDigits(ff.iconvert + 1, ni)) {
            ff.iconvert[0] = '1';
            ++ni;
        } else {
            std::memmove(ff.iconvert, ff.iconvert + 1, ni);
        }
        ff.ilen = static_cast<int32_t>(ni);
    }

    if (gstyle && !(flags & kAlt)) {
        int32_t z = 0;
        while (z < ff.flen && ff.fconvert[ff.flen - 1 - z] == '0') ++z;
        ff.omitzeros = KIV_TRUE;
        ff.omitcount = z;
        ff.flen -= z;
        if (ff.flen == 0) ff.leadfraczeros = 0;
    }

    if (ff.estyle) {
        char *e = ff.econvert;
        *e++ = (flags & kUpper) ? 'E' : 'e';
        *e++ = ff.exponent < 0 ? '-' : '+';
        unsigned x = static_cast<unsigned>(ff.exponent < 0 ? -ff.exponent : ff.exponent);
        char tmp[8];
        char *t = putDecimal(x, tmp + sizeof tmp);
        if (x < 10) *--t = '0';
        size_t nd = static_cast<size_t>(tmp + sizeof tmp - t);
        std::memcpy(e, t, nd);
        ff.elen = static_cast<int32_t>(2 + nd);
    }
    return sOKAY;
}

// ---- output sinks ------------------------------------------------------------

// Any output callback: one call per byte.
struct CallbackSink {
    KIV_OUTPUT_FCN fcn;
    KIV_OUTPUT_CTX ctx;

    KIV_RETCODE put(const char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) KIV_TRY(fcn(ctx, static_cast<unsigned char>(p[i])));
        return sOKAY;
    }
    KIV_RETCODE fill(char c, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) KIV_TRY(fcn(ctx, static_cast<unsigned char>(c)));
        return sOKAY;
    }
};

// The bounded buffer, written a run at a time; the record ends up exactly as
// psp_emitCharAsUtf8 would leave it byte by byte.
struct BufferSink {
    KIV_OUTPUT_BUFF *b;

    size_t room(uint64_t n) {
        size_t k = 0;
        if (b->buff != nullptr && !b->done) {
            size_t left = b->size - b->used_chars;
            k = n < left ? static_cast<size_t>(n) : left;
            if (n > left) b->done = KIV_TRUE;
        }
        b->needed_chars += n;
        b->needed_elems += n;
        return k;
    }
    KIV_RETCODE put(const char *p, size_t n) {
        const size_t at = b->used_chars;
        if (size_t k = room(n); k > 0) {
            std::memcpy(b->buff + at, p, k);
            b->used_chars += k;
            b->used_elems += k;
        }
        return sOKAY;
    }
    KIV_RETCODE fill(char c, uint64_t n) {
        const size_t at = b->used_chars;
        if (size_t k = room(n); k > 0) {
            std::memset(b->buff + at, c, k);
            b->used_chars += k;
            b->used_elems += k;
        }
        return sOKAY;
    }
};

// One formatting run over a sink.
template <class Sink>
class Engine {
  public:
    Engine(KIV_PRINTF_CTX &pc, Sink sink) : pc_(pc), f_(pc.fctx), sink_(sink) {}

    KIV_RETCODE run(const char *fmt);

  private:
    void count(uint64_t n) {
        uint64_t total = static_cast<uint64_t>(pc_.num) + n;
        pc_.num = total > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(total);
    }
    KIV_RETCODE put(const char *p, size_t n) {
        if (n == 0) return sOKAY;
        count(n);
        return sink_.put(p, n);
    }
    KIV_RETCODE fill(char c, int64_t n) {
        if (n <= 0) return sOKAY;
        count(static_cast<uint64_t>(n));
        return sink_.fill(c, static_cast<uint64_t>(n));
    }

    // The locale's numeric conventions, fetched once per run. nl_langinfo
    // reads the same values as localeconv without its shared static record.
    const struct lconv *numeric() {
        if (f_.lc == nullptr) {
            lconv_ = {};
            lconv_.decimal_point = nl_langinfo(RADIXCHAR);
            lconv_.thousands_sep = nl_langinfo(THOUSEP);
            f_.lc = &lconv_;
        }
        return f_.lc;
    }
    const char *thousandsSep() {
        const char *s = numeric()->thousands_sep;
        return s != nullptr ? s : ",";
    }
    const char *decimalPoint() {
        const char *s = numeric()->decimal_point;
        return s != nullptr && *s != '\0' ? s : ".";
    }

    KIV_RETCODE parseNumber(const char *&p, int64_t &out);
    KIV_RETCODE putGrouped(const char *digits, size_t len, const char *sep, size_t seplen);
    KIV_RETCODE padded(const char *s, size_t n);
    KIV_RETCODE integer(uint64_t mag, char sign);
    KIV_RETCODE floating();

    KIV_PRINTF_CTX &pc_;
    FORMAT_CTX &f_;
    Sink sink_;
    struct lconv lconv_; // filled by numeric()
};

template <class Sink>
KIV_RETCODE Engine<Sink>::parseNumber(const char *&p, int64_t &out) {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > kMaxField) return eRANGE;
    }
    out = v;
    return sOKAY;
}

// Digits with a separator after every digit whose count of remaining digits
// is a positive multiple of three.
template <class Sink>
KIV_RETCODE Engine<Sink>::putGrouped(const char *digits, size_t len, const char *sep, size_t seplen) {
    if (seplen == 0 || len <= 3) return put(digits, len);
    size_t first = len % 3 == 0 ? 3 : len % 3;
    KIV_TRY(put(digits, first));
    for (size_t i = first; i < len; i += 3) {
        KIV_TRY(put(sep, seplen));
        KIV_TRY(put(digits + i, 3));
    }
    return sOKAY;
}

// A text padded with blanks to the width.
template <class Sink>
KIV_RETCODE Engine<Sink>::padded(const char *s, size_t n) {
    int64_t pad = f_.width - static_cast<int64_t>(n);
    if (!(f_.flags & kLeft)) KIV_TRY(fill(' ', pad));
    KIV_TRY(put(s, n));
    if (f_.flags & kLeft) KIV_TRY(fill(' ', pad));
    return sOKAY;
}

template <class Sink>
KIV_RETCODE Engine<Sink>::integer(uint64_t mag, char sign) {
    INT_FORMAT fi; // tmp is written before it is read
    fi.sign = sign;
    fi.prefix = nullptr;
    fi.lspadlen = fi.rspadlen = fi.zpadlen = fi.separators = 0;
    fi.uval = mag;
    int64_t prec = f_.precision;
    const uint16_t flags = f_.flags;

    if (mag != 0) {
        if (f_.base == 8 && (flags & kAlt)) {
            fi.prefix = "0";
            if (prec > 0) --prec;
        } else if (f_.base == 16 && (flags & (kAlt | kPointer))) {
            fi.prefix = (flags & kUpper) ? "0X" : "0x";
        }
    }

    char *end = fi.tmp + sizeof fi.tmp;
    char *d = end;
    if (!(prec == 0 && mag == 0)) {
        if (f_.base == 10) {
            d = putDecimal(mag, end);
        } else if (f_.base == 8) {
            do {
                *--d = static_cast<char>('0' + (mag & 7));
                mag >>= 3;
            } while (mag != 0);
        } else {
            const char *hex = (flags & kUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
            do {
                *--d = hex[mag & 15];
                mag >>= 4;
            } while (mag != 0);
        }
    }
    fi.len = static_cast<int32_t>(end - d);

    const char *sep = nullptr;
    size_t seplen = 0;
    if ((flags & kGroup) && fi.len > 3) {
        sep = thousandsSep();
        seplen = std::strlen(sep);
        fi.separators = static_cast<int64_t>(static_cast<size_t>((fi.len + 2) / 3 - 1) * seplen);
    }

    const int64_t digits = fi.len + fi.separators;
    if (prec != kNoPrecision && prec > digits) fi.zpadlen = prec - digits;
    const size_t plen = fi.prefix != nullptr ? std::strlen(fi.prefix) : 0;
    const int64_t field = (sign != 0 ? 1 : 0) + static_cast<int64_t>(plen) + fi.zpadlen + digits;
    if (f_.width > field) {
        int64_t pad = f_.width - field;
        if (flags & kLeft)
            fi.rspadlen = pad;
        else if ((flags & kZero) && prec == kNoPrecision)
            fi.zpadlen += pad;
        else
            fi.lspadlen = pad;
    }

    KIV_TRY(fill(' ', fi.lspadlen));
    if (sign != 0) KIV_TRY(put(&fi.sign, 1));
    KIV_TRY(put(fi.prefix, plen));
    KIV_TRY(fill('0', fi.zpadlen));
    KIV_TRY(putGrouped(d, static_cast<size_t>(fi.len), sep, seplen));
    return fill(' ', fi.rspadlen);
}

template <class Sink>
KIV_RETCODE Engine<Sink>::floating() {
    const uint16_t flags = f_.flags;
    long double ld = 0;
    double dv = 0;
    const bool isLong = f_.conv == C_LDOUBLE;
    if (isLong)
        ld = va_arg(pc_.args, long double);
    else
        dv = va_arg(pc_.args, double);

    FLT_FORMAT ff{};
    const bool negative = isLong ? ld < 0 : dv < 0;
    ff.sign = negative ? '-' : (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : 0;

    const bool nan = isLong ? std::isnan(ld) : std::isnan(dv);
    const bool inf = isLong ? std::isinf(ld) : std::isinf(dv);
    if (nan || inf) {
        char text[4];
        size_t n = 0;
        if (ff.sign != 0) text[n++] = ff.sign;
        const char *word = nan ? ((flags & kUpper) ? "NAN" : "nan") : ((flags & kUpper) ? "INF" : "inf");
        std::memcpy(text + n, word, 3);
        return padded(text, n + 3);
    }

    int prec = f_.precision == kNoPrecision ? kDefaultFloatPrecision
                                            : static_cast<int>(std::min<int64_t>(f_.precision, kMaxFloatPrecision));
    if ((flags & kGStyle) && prec == 0) prec = 1;

    KIV_TRY(isLong ? prepareFloat(flags, prec, std::fabs(ld), ff) : prepareFloat(flags, prec, std::fabs(dv), ff));

    const int64_t fracShown = ff.leadfraczeros + ff.flen;
    const char *point = nullptr;
    if (fracShown > 0 || (flags & kAlt)) {
        point = decimalPoint();
        ff.emitpoint = static_cast<int32_t>(std::strlen(point));
    }
    const char *sep = nullptr;
    size_t seplen = 0;
    if ((flags & kGroup) && ff.ilen > 3) {
        sep = thousandsSep();
        seplen = std::strlen(sep);
        ff.separators = static_cast<int64_t>(static_cast<size_t>((ff.ilen + 2) / 3 - 1) * seplen);
    }

    const int64_t field = ff.elen + ff.ilen + fracShown + ff.emitpoint + (ff.sign != 0 ? 1 : 0) + ff.separators;
    int64_t zeros = 0;
    if (f_.width > field) {
        int64_t pad = f_.width - field;
        if (flags & kLeft)
            ff.rpadlen = pad;
        else if (flags & kZero)
            zeros = pad;
        else
            ff.lpadlen = pad;
    }

    KIV_TRY(fill(' ', ff.lpadlen));
    if (ff.sign != 0) KIV_TRY(put(&ff.sign, 1));
    KIV_TRY(fill('0', zeros));
    KIV_TRY(putGrouped(ff.iconvert, static_cast<size_t>(ff.ilen), sep, seplen));
    if (point != nullptr) KIV_TRY(put(point, static_cast<size_t>(ff.emitpoint)));
    KIV_TRY(fill('0', ff.leadfraczeros));
    KIV_TRY(put(ff.fconvert, static_cast<size_t>(ff.flen)));
    KIV_TRY(put(ff.econvert, static_cast<size_t>(ff.elen)));
    return fill(' ', ff.rpadlen);
}

template <class Sink>
KIV_RETCODE Engine<Sink>::run(const char *fmt) {
    const char *p = fmt;
    for (;;) {
        const char *pct = std::strchr(p, '%');
        if (pct == nullptr) return put(p, std::strlen(p));
        KIV_TRY(put(p, static_cast<size_t>(pct - p)));
        p = pct + 1;

        f_.flags = 0;
        f_.conv = C_DEFAULT;
        f_.base = 10;
        f_.width = 0;
        f_.precision = kNoPrecision;

        for (;; ++p) {
            switch (*p) {
                case ' ':
                    f_.flags |= kSpace;
                    continue;
                case '#':
                    f_.flags |= kAlt;
                    continue;
                case '\'':
                    f_.flags |= kGroup;
                    continue;
                case '+':
                    f_.flags |= kPlus;
                    continue;
                case '-':
                    f_.flags |= kLeft;
                    continue;
                case '0':
                    f_.flags |= kZero;
                    continue;
                default:
                    break;
            }
            break;
        }

        if (*p == '*') {
            ++p;
            int w = va_arg(pc_.args, int);
            if (w < 0) {
                f_.flags |= kLeft;
                f_.width = -static_cast<int64_t>(w);
            } else {
                f_.width = w;
            }
        } else {
            KIV_TRY(parseNumber(p, f_.width));
        }

        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int v = va_arg(pc_.args, int);
                f_.precision = v < 0 ? kNoPrecision : v;
            } else {
                KIV_TRY(parseNumber(p, f_.precision));
            }
        }

        switch (*p) {
            case 'h':
                if (p[1] == 'h') {
                    f_.conv = C_CHAR;
                    p += 2;
                } else {
                    f_.conv = C_SHORT;
                    ++p;
                }
                break;
            case 'l':
                if (p[1] == 'l') {
                    f_.conv = C_LLONG;
                    p += 2;
                } else {
                    f_.conv = C_LONG;
                    ++p;
                }
                break;
            case 'L':
                f_.conv = C_LDOUBLE;
                ++p;
                break;
            case 'j':
                f_.conv = C_INTMAX;
                ++p;
                break;
            case 'z':
                f_.conv = C_SIZE;
                ++p;
                break;
            case 't':
                f_.conv = C_PTRDIFF;
                ++p;
                break;
            default:
                break;
        }

        const char c = *p;
        if (c == '\0') return sOKAY; // the format ends inside a conversion
        f_.fmt = ++p;

        switch (c) {
            case '%':
                KIV_TRY(put("%", 1));
                break;
            case 'c': {
                char ch = static_cast<char>(va_arg(pc_.args, int));
                KIV_TRY(put(&ch, 1));
                break;
            }
            case 's': {
                const char *s = va_arg(pc_.args, const char *);
                if (s == nullptr) s = (f_.precision != kNoPrecision && f_.precision < 6) ? "" : "(null)";
                size_t n =
                    f_.precision == kNoPrecision ? std::strlen(s) : strnlen(s, static_cast<size_t>(f_.precision));
                KIV_TRY(padded(s, n));
                break;
            }
            case 'd':
            case 'i': {
                int64_t v;
                switch (f_.conv) {
                    case C_DEFAULT:
                        v = va_arg(pc_.args, int);
                        break;
                    case C_CHAR:
                        v = static_cast<signed char>(va_arg(pc_.args, int));
                        break;
                    case C_SHORT:
                        v = static_cast<short>(va_arg(pc_.args, int));
                        break;
                    case C_LDOUBLE:
                        v = 0;
                        break; // no argument
                    default:
                        v = va_arg(pc_.args, long long);
                        break;
                }
                char sign = v < 0 ? '-' : (f_.flags & kPlus) ? '+' : (f_.flags & kSpace) ? ' ' : 0;
                uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                KIV_TRY(integer(mag, sign));
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                f_.flags |= kUnsigned;
                f_.base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
                if (c == 'X') f_.flags |= kUpper;
                uint64_t v;
                switch (f_.conv) {
                    case C_DEFAULT:
                        v = va_arg(pc_.args, unsigned);
                        break;
                    case C_CHAR:
                        v = static_cast<unsigned char>(va_arg(pc_.args, unsigned));
                        break;
                    case C_SHORT:
                        v = static_cast<unsigned short>(va_arg(pc_.args, unsigned));
                        break;
                    case C_LDOUBLE:
                        v = 0;
                        break; // no argument
                    default:
                        v = va_arg(pc_.args, unsigned long long);
                        break;
                }
                KIV_TRY(integer(v, 0));
                break;
            }
            case 'p': {
                const void *ptr = va_arg(pc_.args, const void *);
                if (ptr == nullptr) {
                    KIV_TRY(padded("(nil)", 5));
                } else {
                    f_.flags |= kUnsigned | kPointer;
                    f_.base = 16;
                    KIV_TRY(integer(reinterpret_cast<uintptr_t>(ptr), 0));
                }
                break;
            }
            case 'n':
                switch (f_.conv) {
                    case C_DEFAULT:
                        *va_arg(pc_.args, int *) = pc_.num;
                        break;
                    case C_CHAR:
                        *va_arg(pc_.args, signed char *) = static_cast<signed char>(pc_.num);
                        break;
                    case C_SHORT:
                        *va_arg(pc_.args, short *) = static_cast<short>(pc_.num);
                        break;
                    case C_LDOUBLE:
                        break; // nothing stored, no argument
                    default:
                        *va_arg(pc_.args, long long *) = pc_.num;
                        break;
                }
                break;
            case 'F':
            case 'A':
                f_.flags |= kUpper;
                KIV_TRY(floating());
                break;
            case 'f':
            case 'a':
                KIV_TRY(floating());
                break;
            case 'E':
                f_.flags |= kUpper;
                [[fallthrough]];
            case 'e':
                f_.flags |= kEStyle;
                KIV_TRY(floating());
                break;
            case 'G':
                f_.flags |= kUpper;
                [[fallthrough]];
            case 'g':
                f_.flags |= kGStyle;
                KIV_TRY(floating());
                break;
            default:
                break; // no conversion: nothing printed, no argument taken
        }
    }
}

// Ends the engine's copy of the argument list however the run leaves.
struct VaCopy {
    va_list &list;
    ~VaCopy() { va_end(list); }
};

// ---- exact fixed notation without bounds -------------------------------------

template <class Sink>
KIV_RETCODE fixedExact(Sink &sink, double value, uint32_t fracDigits) {
    if (!std::isfinite(value)) return eRANGE;
    if (value < 0) KIV_TRY(sink.put("-", 1));
    const Binary b = decompose(std::fabs(value));
    ExactDecimal<ScratchWords<double>::value> ed(b);

    // Fraction digits the value has; past them every digit is zero.
    const size_t exactFrac = (b.m != 0 && b.e < 0) ? static_cast<size_t>(-b.e) : 0;
    // One place in front for a carry, then the integer digits (309 at most).
    char idig[1 + 320];
    size_t ni = ed.intCount();
    idig[0] = '0';
    if (ni == 0) {
        idig[1] = '0';
        ni = 1;
    } else {
        std::memcpy(idig + 1, ed.intDigits(), ni);
    }

    if (fracDigits >= exactFrac) {
        KIV_TRY(sink.put(idig + 1, ni));
        if (fracDigits == 0) return sOKAY;
        KIV_TRY(sink.put(".", 1));
        char fdig[1080];
        ed.fracDigits(fdig, exactFrac);
        KIV_TRY(sink.put(fdig, exactFrac));
        return sink.fill('0', fracDigits - exactFrac);
    }

    char fdig[1080]; // the fraction digits kept and the one to round by
    ed.fracDigits(fdig, static_cast<size_t>(fracDigits) + 1);
    const char *istart = idig + 1;
    if (fdig[fracDigits] >= '5' && incrementDigits(fdig, fracDigits) && incrementDigits(idig + 1, ni)) {
        idig[0] = '1';
        istart = idig;
        ++ni;
    }
    KIV_TRY(sink.put(istart, ni));
    if (fracDigits == 0) return sOKAY;
    KIV_TRY(sink.put(".", 1));
    return sink.put(fdig, fracDigits);
}

} // namespace

// ---- the engine ---------------------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE psp_vfnprintf(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *fmt, va_list args) {
    if (fcn == nullptr || fmt == nullptr) return eINVNULLARG;
    KIV_PRINTF_CTX pc{};
    pc.fcn = fcn;
    pc.ctx = ctx;
    va_copy(pc.args, args);
    VaCopy guard{pc.args};
    if (fcn == psp_emitCharAsUtf8)
        return Engine<BufferSink>(pc, BufferSink{static_cast<KIV_OUTPUT_BUFF *>(ctx)}).run(fmt);
    return Engine<CallbackSink>(pc, CallbackSink{fcn, ctx}).run(fmt);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_fnprintf(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_vfnprintf(fcn, ctx, fmt, args);
}

// ---- the bounded buffer -----------------------------------------------------

extern "C" KIV_EXPORT void psp_utf8BuffInit(KIV_OUTPUT_BUFF *info, char *buff, size_t size) {
    std::memset(info, 0, sizeof *info);
    if (buff != nullptr && size > 0) {
        info->buff = buff;
        info->size = size - 1;
    }
}

extern "C" KIV_EXPORT void psp_utf8BuffTerm(KIV_OUTPUT_BUFF *info) {
    if (info->buff != nullptr) {
        ++info->size;
        info->done = KIV_FALSE;
    }
    (void)psp_emitCharAsUtf8(info, 0); // the terminator is below 0x100: it cannot fail
}

extern "C" KIV_EXPORT KIV_RETCODE psp_emitCharAsUtf8(KIV_OUTPUT_CTX ctx, uint32_t uchar) {
    if (uchar > 0xFF) return eINVUNICODE;
    auto *info = static_cast<KIV_OUTPUT_BUFF *>(ctx);
    if (info->buff != nullptr) {
        if (!info->done && info->used_chars < info->size) {
            info->buff[info->used_chars++] = static_cast<char>(uchar);
            ++info->used_elems;
        } else {
            info->done = KIV_TRUE;
        }
    }
    ++info->needed_chars;
    ++info->needed_elems;
    return sOKAY;
}

extern "C" int psp_vsnprintf(char *str, size_t size, const char *fmt, va_list args) {
    KIV_OUTPUT_BUFF info;
    psp_utf8BuffInit(&info, str, size);
    KIV_RETCODE rc = psp_vfnprintf(psp_emitCharAsUtf8, &info, fmt, args);
    psp_utf8BuffTerm(&info);
    if (rc != sOKAY || info.needed_chars > 2147483646u) return -1;
    return static_cast<int>(info.needed_chars - 1);
}

extern "C" KIV_EXPORT int psp_snprintf(char *str, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_vsnprintf(str, size, fmt, args);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_outputString(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *str) {
    if (str == nullptr) return sOKAY;
    for (; *str != '\0'; ++str) KIV_TRY(fcn(ctx, static_cast<unsigned char>(*str)));
    return sOKAY;
}

// ---- strings in memory tags ---------------------------------------------------

extern "C" KIV_EXPORT char *psp_makeStrV(const char *file, int32_t line, PSP_MEMTAG tag, const char *fmt,
                                         va_list args) {
    int len = psp_vsnprintf(nullptr, 0, fmt, args);
    if (len < 0) return nullptr;
    auto *s = static_cast<char *>(psp_getMem(static_cast<size_t>(len) + 1, tag, PSP_MEM_PLAIN, nullptr, file, line));
    if (s == nullptr) return nullptr;
    psp_vsnprintf(s, static_cast<size_t>(len) + 1, fmt, args);
    return s;
}

extern "C" KIV_EXPORT char *psp_makeStrVA(const char *file, int32_t line, PSP_MEMTAG tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_makeStrV(file, line, tag, fmt, args);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_makeStrVA_rc(const char *file, int32_t line, char **res, PSP_MEMTAG tag,
                                                   const char *fmt, ...) {
    if (res == nullptr) return eINVNULLARG;
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    *res = psp_makeStrV(file, line, tag, fmt, args);
    return *res != nullptr ? sOKAY : eNOMEMORY;
}

extern "C" KIV_EXPORT char *psp_appendStrV(const char *file, int32_t line, PSP_MEMTAG tag, char *str, const char *fmt,
                                           va_list args) {
    int len = psp_vsnprintf(nullptr, 0, fmt, args);
    if (len < 0) return nullptr;
    size_t old = str != nullptr ? std::strlen(str) : 0;
    auto *s = static_cast<char *>(
        psp_extendMem(str, old + static_cast<size_t>(len) + 1, tag, PSP_MEM_PLAIN, 0, nullptr, file, line));
    if (s == nullptr) return nullptr;
    psp_vsnprintf(s + old, static_cast<size_t>(len) + 1, fmt, args);
    return s;
}

extern "C" char *psp_appendStrVA(const char *file, int32_t line, PSP_MEMTAG tag, char *str, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_appendStrV(file, line, tag, str, fmt, args);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_appendStrVA_rc(const char *file, int32_t line, char **res, PSP_MEMTAG tag,
                                                     char *str, const char *fmt, ...) {
    if (res == nullptr) return eINVNULLARG;
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    *res = psp_appendStrV(file, line, tag, str, fmt, args);
    return *res != nullptr ? sOKAY : eNOMEMORY;
}

// ---- exact fixed notation -----------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE psp_formatFixedExact(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, double value,
                                                       uint32_t fracDigits) {
    if (fcn == nullptr) return eINVNULLARG;
    if (fcn == psp_emitCharAsUtf8) {
        BufferSink sink{static_cast<KIV_OUTPUT_BUFF *>(ctx)};
        return fixedExact(sink, value, fracDigits);
    }
    CallbackSink sink{fcn, ctx};
    return fixedExact(sink, value, fracDigits);
}
