/*
 * bcd_convert.cpp - conversions of the DECIMAL type (KIV_BCD_T): decimal text
 * (parsed by a small state table, written plainly or with an exponent),
 * signed and unsigned integers, doubles and floats (through text with about
 * fifteen significant digits and a round-trip check), the packed form in
 * which decimal columns are stored, and the ODBC numeric structure.
 *
 * The packed form is fixed point with P digit positions, half a byte each,
 * behind a sign bit, with negative values stored in nines' complement, so
 * that comparing two packed values of one column as unsigned byte strings
 * orders them numerically. Index keys rely on that order.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/types/bcd.h"
#include "psp/psp_format.h"
#include "psp/psp_retcode.h"

namespace {

using kiv::bcd::normalize;
using kiv::bcd::setZero;

constexpr int kMaxDigits = KIV_BCD_MAXPREC;
constexpr uint8_t kFlagLoss = KIV_BCD_FLAG_PRECISIONLOSS;
constexpr uint8_t kFlagRange = KIV_BCD_FLAG_RANGE;

// A normal copy that reads no digit beyond the 32 a value can hold.
KIV_BCD_T normalCopy(const KIV_BCD_T *bcd) {
    KIV_BCD_T v = *bcd;
    if (v.prec > kMaxDigits) v.prec = kMaxDigits;
    normalize(&v);
    return v;
}

// Digit i (1..prec) of a value, 0 outside.
inline int digitOf(const KIV_BCD_T &v, int i) { return (i >= 1 && i <= v.prec) ? v.data[i] : 0; }

KIV_RETCODE rangeError(KIV_BCD_T *bcd) {
    setZero(bcd, kFlagRange);
    return eRANGE;
}

// ---- parsing text ------------------------------------------------------------

enum Action : uint8_t { kActNone, kActSign, kActDigit, kActPoint, kActExpSign, kActExpDigit };

// One entry of the scanner: the character it matches (' ' any blank, '#'
// any decimal digit, '*' anything, '\0' the end of the text), what it does,
// whether it consumes the character, and the next state (-2 accept, -1
// reject).
struct Entry {
    char ch;
    Action action;
    bool advance;
    int8_t next;
};
constexpr int kAccept = -2;
constexpr int kReject = -1;

struct State {
    Entry entries[5];
    int count;
};

constexpr State kScanner[9] = {
    // 0: leading blanks and the sign
    {{{' ', kActNone, true, 0}, {'+', kActNone, true, 1}, {'-', kActSign, true, 1}, {'*', kActNone, false, 1}}, 4},
    // 1: blanks after the sign, the first digit or the point
    {{{' ', kActNone, true, 1}, {'#', kActDigit, true, 2}, {'.', kActPoint, true, 3}, {'*', kActNone, false, kReject}},
     4},
    // 2: integer digits
    {{{'#', kActDigit, true, 2},
      {'.', kActPoint, true, 3},
      {'\0', kActNone, false, kAccept},
      {'*', kActNone, false, 4}},
     4},
    // 3: fraction digits
    {{{'#', kActDigit, true, 3}, {'*', kActNone, false, 4}}, 2},
    // 4: blanks before the exponent
    {{{' ', kActNone, true, 4},
      {'e', kActNone, true, 5},
      {'E', kActNone, true, 5},
      {'\0', kActNone, false, kAccept},
      {'*', kActNone, false, kReject}},
     5},
    // 5: the exponent's sign
    {{{'+', kActNone, true, 6}, {'-', kActExpSign, true, 6}, {'*', kActNone, false, 6}}, 3},
    // 6: the first exponent digit
    {{{'#', kActExpDigit, true, 7}, {'*', kActNone, false, kReject}}, 2},
    // 7: further exponent digits
    {{{'#', kActExpDigit, true, 7}, {'*', kActNone, false, 8}}, 2},
    // 8: trailing blanks
    {{{' ', kActNone, true, 8}, {'\0', kActNone, false, kAccept}, {'*', kActNone, false, kReject}}, 3},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool matches(char pattern, char c) {
    switch (pattern) {
        case '*':
            return true;
        case '#':
            return c >= '0' && c <= '9';
        case ' ':
            return isBlank(c);
        default:
            return pattern == c;
    }
}

// What the scan has collected. Digits are counted from the first non-zero
// one, wherever the point is: which of them the value keeps depends on the
// exponent, which comes last.
struct Scan {
    uint8_t digits[kMaxDigits + 1] = {}; // the first 32 significant digits
    int64_t significant = 0;             // digits from the first non-zero one on
    int64_t lastNonZero = 0;             // index (1-based) of the last non-zero one
    int64_t intDigits = 0;               // significant digits before the point
    int64_t leadZeros = 0;               // zeros after the point ahead of the first non-zero digit
    bool anyDigit = false;               // a mantissa digit was seen
    bool pointSeen = false;
    int sign = 1;
    int expSign = 1;
    int64_t expValue = 0;
};

// Far beyond any exponent that can matter, yet far from overflowing the
// position arithmetic below: a longer text could not be held in memory.
constexpr int64_t kExpCap = INT64_C(1000000000000000);

void digitAction(Scan &s, int d) {
    s.anyDigit = true;
    if (s.significant == 0 && d == 0) {
        if (s.pointSeen) ++s.leadZeros;
        return;
    }
    if (!s.pointSeen) ++s.intDigits;
    ++s.significant;
    if (s.significant <= kMaxDigits) s.digits[s.significant] = static_cast<uint8_t>(d);
    if (d != 0) s.lastNonZero = s.significant;
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromString(const char *str, KIV_BCD_T *bcd) {
    setZero(bcd, 0);
    if (str == nullptr) return rangeError(bcd);
    Scan s;
    int state = 0;
    const char *p = str;
    while (state >= 0) {
        const State &st = kScanner[state];
        const char c = *p;
        const Entry *e = nullptr;
        for (int i = 0; i < st.count; ++i) {
            if (matches(st.entries[i].ch, c)) {
                e = &st.entries[i];
                break;
            }
        }
        switch (e->action) {
            case kActSign:
                s.sign = -1;
                break;
            case kActDigit:
                digitAction(s, c - '0');
                break;
            case kActPoint:
                s.pointSeen = true;
                break;
            case kActExpSign:
                s.expSign = -1;
                break;
            case kActExpDigit:
                s.expValue = std::min(s.expValue * 10 + (c - '0'), kExpCap);
                break;
            case kActNone:
                break;
        }
        if (e->advance) ++p;
        state = e->next;
    }
    // Text that is no number is an error, whatever its digits; so is a
    // mantissa without a digit (".", "-.e5").
    if (state == kReject || !s.anyDigit) return rangeError(bcd);
    if (s.lastNonZero == 0) return sOKAY; // a zero, whatever its exponent

    // The value is 0.d1 d2 d3 ... * 10^top once the exponent is applied.
    const int64_t e = s.expSign * s.expValue;
    const int64_t top = s.intDigits - s.leadZeros + e;
    if (top > kMaxDigits) return rangeError(bcd);
    // At most 32 digits are kept, and none below 10^-32; the rest are cut.
    const int64_t kept = std::min({int64_t{kMaxDigits}, top + kMaxDigits, s.lastNonZero});
    const bool dropped = kept < s.lastNonZero;
    // A value below 0.1 cannot keep 32 digits: what it drops lies below
    // 10^-32. Written with an exponent that is out of range; plain text
    // merely has more fraction digits than fit.
    if (dropped && top < 0 && e != 0) return rangeError(bcd);
    const uint8_t flags = dropped ? kFlagLoss : 0;
    const KIV_RETCODE rc = dropped ? sPRECISIONLOSS : sOKAY;
    bcd->flags = flags;
    if (kept <= 0) return rc;
    int n = static_cast<int>(kept);
    while (s.digits[n] == 0) --n; // zeros after the point at the end go; digit 1 is not zero
    // Zeros the exponent adds before the point count as digits.
    bcd->prec = static_cast<uint8_t>(std::max<int64_t>(n, top));
    bcd->exp = static_cast<int8_t>(top);
    bcd->sign = static_cast<int8_t>(s.sign);
    std::memcpy(bcd->data + 1, s.digits + 1, static_cast<size_t>(n));
    normalize(bcd);
    return rc;
}

// ---- writing text --------------------------------------------------------------

namespace {

// The shape of the text of a value.
struct Layout {
    bool negative;
    int intDigits;  // plain form: digits before the point
    int fracDigits; // digits after the point
    int exponent;   // exponent form: the printed power of ten
};

Layout layoutOf(const KIV_BCD_T &v, uint8_t scale, bool useExponent) {
    Layout l{};
    l.negative = v.sign < 0 && v.prec > 0;
    if (useExponent) {
        l.intDigits = 1;
        l.fracDigits = scale == 255 ? (v.prec > 1 ? v.prec - 1 : 0) : scale;
        l.exponent = v.prec == 0 ? 0 : v.exp - 1;
    } else {
        l.intDigits = v.exp >= 1 ? v.exp : 1;
        l.fracDigits = scale == 255 ? (v.prec > v.exp ? v.prec - v.exp : 0) : scale;
    }
    return l;
}

// Bytes of the text with its terminator.
size_t neededSize(const Layout &l, bool useExponent) {
    size_t n = useExponent
                   ? static_cast<size_t>(l.fracDigits > 0 ? l.fracDigits + 8 : 7)
                   : static_cast<size_t>(l.intDigits) + static_cast<size_t>(l.fracDigits > 0 ? l.fracDigits + 2 : 1);
    return n + (l.negative ? 1u : 0u);
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFormatWithScale(const KIV_BCD_T *bcd, uint8_t scale, KIV_BOOL_T use_exponent,
                                                         KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    const KIV_BCD_T v = normalCopy(bcd);
    const Layout l = layoutOf(v, scale, use_exponent != 0);
    KIV_RETCODE rc = sOKAY;
    auto put = [&](int c) {
        if (rc == sOKAY) rc = fcn(ctx, static_cast<uint32_t>(c));
        return rc == sOKAY;
    };
    if (l.negative && !put('-')) return rc;
    if (use_exponent) {
        if (!put('0' + digitOf(v, 1))) return rc;
        if (l.fracDigits > 0 && !put('.')) return rc;
        for (int k = 1; k <= l.fracDigits; ++k) {
            if (!put('0' + digitOf(v, 1 + k))) return rc;
        }
        char e[16];
        psp_snprintf(e, sizeof e, "e%+04hd", static_cast<short>(l.exponent));
        for (const char *q = e; *q != '\0'; ++q) {
            if (!put(*q)) return rc;
        }
        return rc;
    }
    if (v.exp >= 1) {
        for (int i = 1; i <= v.exp; ++i) {
            if (!put('0' + digitOf(v, i))) return rc;
        }
    } else if (!put('0')) {
        return rc;
    }
    if (l.fracDigits > 0 && !put('.')) return rc;
    for (int k = 1; k <= l.fracDigits; ++k) {
        if (!put('0' + digitOf(v, v.exp + k))) return rc;
    }
    return rc;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFormat(const KIV_BCD_T *bcd, KIV_BOOL_T use_exponent, KIV_OUTPUT_FCN fcn,
                                                KIV_OUTPUT_CTX ctx) {
    return kiv_bcdFormatWithScale(bcd, 255, use_exponent, fcn, ctx);
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToStringWithScale(const KIV_BCD_T *bcd, uint8_t scale, KIV_BOOL_T use_exponent,
                                                           char *str, size_t len, size_t *bytesOut) {
    if (str == nullptr || len == 0) {
        if (bytesOut != nullptr) {
            const KIV_BCD_T v = normalCopy(bcd);
            *bytesOut = neededSize(layoutOf(v, scale, use_exponent != 0), use_exponent != 0);
        }
        return sOKAY;
    }
    KIV_OUTPUT_BUFF ob;
    psp_utf8BuffInit(&ob, str, len);
    // The buffer counts what did not fit; that count is the answer below.
    (void)kiv_bcdFormatWithScale(bcd, scale, use_exponent, psp_emitCharAsUtf8, &ob);
    psp_utf8BuffTerm(&ob);
    if (bytesOut != nullptr) *bytesOut = ob.used_chars;
    return ob.needed_chars > ob.used_chars ? sUNDERFLOW : sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToString(const KIV_BCD_T *bcd, KIV_BOOL_T use_exp, char *str, size_t len,
                                                  size_t *bytesOut) {
    return kiv_bcdToStringWithScale(bcd, 255, use_exp, str, len, bytesOut);
}

// ---- integers --------------------------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt64(uint64_t value, KIV_BCD_T *bcd) {
    setZero(bcd, 0);
    uint8_t rev[20];
    int n = 0;
    while (value != 0) {
        rev[n++] = static_cast<uint8_t>(value % 10u);
        value /= 10u;
    }
    for (int i = 0; i < n; ++i) bcd->data[i + 1] = rev[n - 1 - i];
    bcd->prec = static_cast<uint8_t>(n);
    bcd->exp = static_cast<int8_t>(n);
    return sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromInt64(int64_t value, KIV_BCD_T *bcd) {
    // The magnitude in unsigned arithmetic, so that INT64_MIN is exact.
    const uint64_t mag = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    (void)kiv_bcdFromUInt64(mag, bcd); // every 64-bit magnitude fits in 32 digits
    if (value < 0) bcd->sign = -1;
    return sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt32(uint32_t value, KIV_BCD_T *bcd) {
    return kiv_bcdFromUInt64(value, bcd);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt16(uint16_t value, KIV_BCD_T *bcd) {
    return kiv_bcdFromUInt64(value, bcd);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromUInt8(uint8_t value, KIV_BCD_T *bcd) {
    return kiv_bcdFromUInt64(value, bcd);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromInt32(int32_t value, KIV_BCD_T *bcd) {
    return kiv_bcdFromInt64(value, bcd);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromInt16(int16_t value, KIV_BCD_T *bcd) {
    return kiv_bcdFromInt64(value, bcd);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromInt8(int8_t value, KIV_BCD_T *bcd) { return kiv_bcdFromInt64(value, bcd); }

namespace {

// The integer part of a value as a magnitude. overflow: more than 64 bits;
// cut: a non-zero fraction digit was dropped.
struct IntPart {
    uint64_t mag = 0;
    bool negative = false;
    bool overflow = false;
    bool cut = false;
};

IntPart intPart(const KIV_BCD_T *bcd) {
    const KIV_BCD_T v = normalCopy(bcd);
    IntPart r;
    r.negative = v.sign < 0 && v.prec > 0;
    for (int i = (v.exp > 0 ? v.exp : 0) + 1; i <= v.prec; ++i) r.cut = r.cut || v.data[i] != 0;
    if (v.exp > 20) {
        r.overflow = true;
        return r;
    }
    for (int i = 1; i <= v.exp; ++i) {
        const uint64_t d = static_cast<uint64_t>(digitOf(v, i));
        if (r.mag > (UINT64_MAX - d) / 10u) {
            r.overflow = true;
            return r;
        }
        r.mag = r.mag * 10u + d;
    }
    return r;
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToUInt64(const KIV_BCD_T *bcd, uint64_t *value) {
    const IntPart r = intPart(bcd);
    if (r.negative || r.overflow) {
        *value = 0;
        return eRANGE;
    }
    *value = r.mag;
    return r.cut ? sPRECISIONLOSS : sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToInt64(const KIV_BCD_T *bcd, int64_t *value) {
    const IntPart r = intPart(bcd);
    const uint64_t limit = r.negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    if (r.overflow || r.mag > limit) {
        *value = 0;
        return eRANGE;
    }
    *value = r.negative ? static_cast<int64_t>(uint64_t{0} - r.mag) : static_cast<int64_t>(r.mag);
    return r.cut ? sPRECISIONLOSS : sOKAY;
}

namespace {

template <class T>
KIV_RETCODE toNarrowSigned(const KIV_BCD_T *bcd, T *value) {
    int64_t v = 0;
    const KIV_RETCODE rc = kiv_bcdToInt64(bcd, &v);
    *value = static_cast<T>(v);
    if (rc < 0) return rc;
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return eRANGE;
    return rc;
}

template <class T>
KIV_RETCODE toNarrowUnsigned(const KIV_BCD_T *bcd, T *value) {
    uint64_t v = 0;
    const KIV_RETCODE rc = kiv_bcdToUInt64(bcd, &v);
    *value = static_cast<T>(v);
    if (rc < 0) return rc;
    if (v > std::numeric_limits<T>::max()) return eRANGE;
    return rc;
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToUInt32(const KIV_BCD_T *bcd, uint32_t *value) {
    return toNarrowUnsigned(bcd, value);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToUInt16(const KIV_BCD_T *bcd, uint16_t *value) {
    return toNarrowUnsigned(bcd, value);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToUInt8(const KIV_BCD_T *bcd, uint8_t *value) {
    return toNarrowUnsigned(bcd, value);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToInt32(const KIV_BCD_T *bcd, int32_t *value) {
    return toNarrowSigned(bcd, value);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToInt16(const KIV_BCD_T *bcd, int16_t *value) {
    return toNarrowSigned(bcd, value);
}
extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToInt8(const KIV_BCD_T *bcd, int8_t *value) {
    return toNarrowSigned(bcd, value);
}

// ---- floating point -------------------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromDouble(double value, KIV_BCD_T *bcd) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e32) return rangeError(bcd);
    uint32_t frac = 14;
    bool lost = false;
    if (value != 0.0) {
        // About fifteen significant digits: 14 - n fraction digits with n the
        // decimal exponent cut toward zero, but none below 10^-32.
        // (log10 of the largest doubles below 10^32 rounds up to 32.)
        const int n = std::min(static_cast<int>(std::trunc(std::log10(std::fabs(value)))), kMaxDigits - 1);
        const int f = 14 - n;
        frac = f < 0 ? 0u : static_cast<uint32_t>(f);
        if (frac > kMaxDigits) {
            frac = kMaxDigits;
            lost = true;
        }
    }
    char text[256];
    KIV_OUTPUT_BUFF ob;
    psp_utf8BuffInit(&ob, text, sizeof text);
    const KIV_RETCODE frc = psp_formatFixedExact(psp_emitCharAsUtf8, &ob, value, frac);
    psp_utf8BuffTerm(&ob);
    if (frc != sOKAY) return rangeError(bcd);
    KIV_TRY(kiv_bcdFromString(text, bcd));
    if (lost) {
        bcd->flags |= kFlagLoss;
        return sPRECISIONLOSS;
    }
    return sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromFloat(float value, KIV_BCD_T *bcd) {
    return kiv_bcdFromDouble(static_cast<double>(value), bcd);
}

namespace {

// Prints a value plainly with all its digits, converts the text to T, and
// checks that the conversion back gives the same decimal.
template <class T, class Back>
KIV_RETCODE toBinary(const KIV_BCD_T *bcd, T *value, Back back) {
    char text[256];
    KIV_OUTPUT_BUFF ob;
    psp_utf8BuffInit(&ob, text, sizeof text);
    // The buffer counts what did not fit; that count is the answer below.
    (void)kiv_bcdFormatWithScale(bcd, 255, KIV_FALSE, psp_emitCharAsUtf8, &ob);
    psp_utf8BuffTerm(&ob);
    const KIV_RETCODE printed = ob.needed_chars > ob.used_chars ? sUNDERFLOW : sOKAY;
    T v = 0;
    std::from_chars(text, text + ob.used_chars - 1, v);
    *value = v;
    KIV_BCD_T again;
    const KIV_BCD_T orig = normalCopy(bcd);
    if (back(v, &again) < 0 || kiv_bcdCompare(&again, &orig) != KIV_EQ) return eRANGE;
    return printed;
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToDouble(const KIV_BCD_T *bcd, double *value) {
    return toBinary(bcd, value, kiv_bcdFromDouble);
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToFloat(const KIV_BCD_T *bcd, float *value) {
    return toBinary(bcd, value, kiv_bcdFromFloat);
}

// ---- fixed point and the packed form ------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdAdjust(KIV_BCD_T *bcd, uint8_t prec, uint8_t scale) {
    if (prec > kMaxDigits || scale > kMaxDigits) return rangeError(bcd);
    const KIV_BCD_T v = normalCopy(bcd);
    // Digit i (1..prec) of the result stands for position top - i.
    const int top = prec - scale;
    KIV_BCD_T out;
    setZero(&out, v.flags);
    out.prec = prec;
    out.exp = static_cast<int8_t>(top);
    if (v.prec == 0) {
        *bcd = out;
        return sOKAY;
    }
    if (v.exp > top) {
        // The integer part needs more positions than the column has.
        setZero(bcd, static_cast<uint8_t>(v.flags | kFlagRange));
        bcd->prec = prec;
        bcd->exp = static_cast<int8_t>(top);
        return eRANGE;
    }
    bool lost = false;
    bool nonZero = false;
    for (int i = 1; i <= v.prec; ++i) {
        // Digit i of v stands for position v.exp - i.
        const int k = top - (v.exp - i);
        if (k <= prec) {
            out.data[k] = v.data[i];
            nonZero = nonZero || v.data[i] != 0;
        } else if (v.data[i] != 0) {
            lost = true;
        }
    }
    // A value cut to nothing is a zero of sign +1, so that it packs like
    // every other zero.
    out.sign = nonZero ? v.sign : 1;
    if (lost) out.flags |= kFlagLoss;
    *bcd = out;
    return lost ? sPRECISIONLOSS : sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdPack(const KIV_BCD_T *bcdu, KIV_PACKED_BCD_T *p, uint8_t prec, uint8_t scale) {
    if (prec > kMaxDigits || scale > kMaxDigits) return eRANGE;
    KIV_BCD_T v = *bcdu;
    const KIV_RETCODE rc = kiv_bcdAdjust(&v, prec, scale);
    const bool negative = v.sign < 0;
    std::memset(p, 0, KIV_PACKED_BCD_SIZE(prec));
    if (!negative) p[0] = KIV_PACKED_BCD_SIGN_BIT;
    for (int i = 1; i <= prec; ++i) {
        const uint8_t d = static_cast<uint8_t>(negative ? 9 - v.data[i] : v.data[i]);
        if (i == 1) {
            p[0] |= d;
        } else if (i % 2 == 0) {
            p[i / 2] |= static_cast<uint8_t>(d << 4);
        } else {
            p[i / 2] |= d;
        }
    }
    return rc;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdUnpack(const KIV_PACKED_BCD_T *p, KIV_BCD_T *bcdu, uint8_t prec,
                                                uint8_t scale) {
    if (prec > kMaxDigits || scale > kMaxDigits) return eRANGE;
    KIV_BCD_T v;
    setZero(&v, 0);
    const bool negative = (p[0] & KIV_PACKED_BCD_SIGN_BIT) == 0;
    int n = 0;
    for (int i = 1; i <= prec; ++i) {
        const int nibble = i == 1 ? (p[0] & 0x0F) : (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0F);
        if (nibble > 9) {
            setZero(bcdu, 0);
            return eDBCORRUPTED;
        }
        const int d = negative ? 9 - nibble : nibble;
        if (n == 0 && d == 0) continue;
        v.data[++n] = static_cast<uint8_t>(d);
    }
    if (n > 0) {
        v.prec = static_cast<uint8_t>(n);
        v.exp = static_cast<int8_t>(n - scale);
        v.sign = negative ? -1 : 1;
    }
    *bcdu = v;
    return sOKAY;
}

// ---- the ODBC numeric structure ----------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdFromNumericStruct(const KIV_NUMERIC_T *pVal, uint8_t prec, uint8_t scale,
                                                           KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *bcd) {
    // The sum of val[i] * 256^i is exact as long as it has at most 32 digits,
    // so no rounding mode ever applies; more digits are out of range.
    (void)mode;
    if (prec > kMaxDigits || scale > kMaxDigits) return eRANGE;
    unsigned __int128 v = 0;
    for (int i = KIV_NUMERIC_VAL_LEN - 1; i >= 0; --i) v = (v << 8) | pVal->val[i];
    unsigned __int128 limit = 1;
    for (int i = 0; i < kMaxDigits; ++i) limit *= 10u;
    if (v >= limit) return rangeError(bcd);
    setZero(bcd, 0);
    if (v == 0) return sOKAY;
    uint8_t rev[kMaxDigits];
    int n = 0;
    while (v != 0) {
        rev[n++] = static_cast<uint8_t>(v % 10u);
        v /= 10u;
    }
    for (int i = 0; i < n; ++i) bcd->data[i + 1] = rev[n - 1 - i];
    bcd->prec = static_cast<uint8_t>(n);
    bcd->exp = static_cast<int8_t>(n - scale);
    bcd->sign = pVal->sign == 1 ? 1 : -1;
    return sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_bcdToNumericStruct(const KIV_BCD_T *bcd, uint8_t prec, uint8_t scale,
                                                         KIV_BCD_ROUNDING_MODE mode, KIV_NUMERIC_T *pVal) {
    // The digits are split into bytes exactly in 128-bit arithmetic.
    (void)mode;
    if (prec > kMaxDigits || scale > kMaxDigits) return eRANGE;
    KIV_BCD_T v = *bcd;
    const KIV_RETCODE rc = kiv_bcdAdjust(&v, prec, scale);
    if (rc < 0) return rc;
    normalize(&v);
    pVal->sign = v.sign > 0 ? 1 : 0;
    pVal->precision = v.prec;
    pVal->scale = static_cast<int8_t>(v.prec - v.exp);
    unsigned __int128 n = 0;
    for (int i = 1; i <= v.prec; ++i) n = n * 10u + v.data[i];
    // Every byte is written: bytes left from an earlier value would change
    // the number.
    for (int i = 0; i < KIV_NUMERIC_VAL_LEN; ++i) {
        pVal->val[i] = static_cast<uint8_t>(n & 0xFFu);
        n >>= 8;
    }
    return rc;
}

extern "C" double b_getDoubleFromNumeric(const KIV_NUMERIC_T *pVal) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | pVal->val[i];
    const int64_t v = static_cast<int64_t>(bits);
    // 10^scale exactly for the scales an int32 holds; beyond, in double.
    double divisor = 1.0;
    for (int i = 0; i < pVal->scale; ++i) divisor *= 10.0;
    double r = static_cast<double>(v) / divisor;
    return pVal->sign == 0 ? -r : r;
}
