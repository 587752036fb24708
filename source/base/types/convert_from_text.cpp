/*
 * convert_from_text.cpp - the converters from text to numbers, booleans and
 * row ids, and the reading of a character source that every converter from
 * text shares (convert_text.h).
 *
 * One number syntax serves every numeric destination: leading blanks, tabs
 * and newlines, a sign, digits with at most one point, and an exponent
 * "e" or "E" with an optional sign and at least one digit; nothing may
 * follow. A constant state table drives the scan. An exponent beyond 308
 * either way is out of range for every destination.
 *
 * Integers are computed exactly from the scanned digits, the exponent
 * applied, so "1e5" is 100000 and a long run of leading zeros costs
 * nothing; a fraction is cut toward zero and reported as sTRUNCATE (a row id
 * refuses one). Floating values are the correctly rounded value of the
 * text, independent of the locale.
 */
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <system_error>
#include <type_traits>

#include "base/types/convert.h"
#include "base/types/convert_text.h"

// ---- the source text ------------------------------------------------------------

KIV_RETCODE kiv::cnv::sourceText(const CNVCB *cb, SourceText *text) {
    const char *chars = static_cast<const char *>(cb->pvSrc);
    if (chars == nullptr) return eINVARG;
    if (cb->tSrcLen == 0) {
        *text = SourceText{chars, strlen(chars), true};
        return sOKAY;
    }
    const void *nul = memchr(chars, '\0', cb->tSrcLen);
    if (nul != nullptr)
        *text = SourceText{chars, static_cast<size_t>(static_cast<const char *>(nul) - chars), true};
    else
        *text = SourceText{chars, cb->tSrcLen, false};
    return sOKAY;
}

KIV_RETCODE kiv::cnv::CString::init(const SourceText &text) {
    if (text.terminated) {
        str_ = text.chars;
        return sOKAY;
    }
    char *buf = inline_;
    if (text.length >= kInline) {
        heap_ = new (std::nothrow) char[text.length + 1];
        if (heap_ == nullptr) return eNOMEMORY;
        buf = heap_;
    }
    memcpy(buf, text.chars, text.length);
    buf[text.length] = '\0';
    str_ = buf;
    return sOKAY;
}

namespace {

using kiv::cnv::SourceText;

// ---- the number scan -------------------------------------------------------------

using kiv::cnv::ScanMatch;

enum class Act : uint8_t { None, Sign, IntDigit, FracDigit, ExpMark, ExpSign, ExpDigit, ExpEnd, Error };
using Entry = kiv::cnv::ScanEntry<Act>;

constexpr uint8_t kNumEnd = 5;

constexpr Entry kNumStart[] = {
    {ScanMatch::Char, '+', Act::None, true, 1},  {ScanMatch::Char, '-', Act::Sign, true, 1},
    {ScanMatch::Digit, 0, Act::None, false, 1},  {ScanMatch::Char, '.', Act::None, true, 2},
    {ScanMatch::Char, ' ', Act::None, true, 0},  {ScanMatch::Char, '\t', Act::None, true, 0},
    {ScanMatch::Char, '\n', Act::None, true, 0}, {ScanMatch::Any, 0, Act::Error, false, kNumEnd},
};
constexpr Entry kNumInteger[] = {
    {ScanMatch::Digit, 0, Act::IntDigit, true, 1},  {ScanMatch::Char, '.', Act::None, true, 2},
    {ScanMatch::Char, 'e', Act::ExpMark, true, 3},  {ScanMatch::Char, 'E', Act::ExpMark, true, 3},
    {ScanMatch::End, 0, Act::None, false, kNumEnd}, {ScanMatch::Any, 0, Act::Error, false, kNumEnd},
};
constexpr Entry kNumFraction[] = {
    {ScanMatch::Digit, 0, Act::FracDigit, true, 2},  {ScanMatch::Char, 'e', Act::ExpMark, true, 3},
    {ScanMatch::Char, 'E', Act::ExpMark, true, 3},   {ScanMatch::End, 0, Act::None, false, kNumEnd},
    {ScanMatch::Any, 0, Act::Error, false, kNumEnd},
};
constexpr Entry kNumExpSign[] = {
    {ScanMatch::Char, '+', Act::None, true, 4},
    {ScanMatch::Char, '-', Act::ExpSign, true, 4},
    {ScanMatch::Digit, 0, Act::None, false, 4},
    {ScanMatch::Any, 0, Act::Error, false, kNumEnd},
};
constexpr Entry kNumExpDigits[] = {
    {ScanMatch::Digit, 0, Act::ExpDigit, true, 4},
    {ScanMatch::End, 0, Act::ExpEnd, false, kNumEnd},
    {ScanMatch::Any, 0, Act::Error, false, kNumEnd},
};

// 0 start, 1 integer digits, 2 fraction digits, 3 exponent sign, 4 exponent
// digits; 5 ends the scan.
constexpr std::span<const Entry> numStateTable[] = {kNumStart, kNumInteger, kNumFraction, kNumExpSign, kNumExpDigits};

// Far beyond the exponent limit, and far from overflowing.
constexpr int32_t kExpCap = 100000;
constexpr int32_t kMaxExponent = 308;
constexpr int32_t kMaxFloatExponent = 38;

// What the scan of a number found. The digits are those of the text: the
// integer digits and the fraction digits each form one run.
struct NumberScan {
    int sign = 1;
    const char *intDigits = nullptr;
    size_t mag = 0; // digits before the point
    const char *fracDigits = nullptr;
    size_t scale = 0; // digits after the point
    bool expMark = false;
    int expSign = 1;
    int32_t expMagnitude = 0;
    size_t expDigits = 0;
    int32_t exponent = 0; // signed, once the scan reached the end
    bool syntaxError = false;
    size_t begin = 0; // where the sign or the first digit is (blanks skipped)

    size_t digits() const { return mag + scale; }
    char digit(size_t k) const { return k < mag ? intDigits[k] : fracDigits[k - mag]; }
    // The text carries a fraction: fraction digits, or a negative exponent.
    bool fractional() const { return scale != 0 || exponent < 0; }
};

// Runs the number table over the text. The exponent limit is tested before
// the syntax, so "1e400x" is out of range; a number needs a mantissa digit
// and an exponent needs a digit of its own.
KIV_RETCODE convert_parseNumber(const SourceText &text, NumberScan *scan) {
    NumberScan s;
    size_t i = 0;
    uint8_t state = 0;
    while (state != kNumEnd) {
        const bool atEnd = i >= text.length;
        const char c = atEnd ? '\0' : text.chars[i];
        const Entry &e = kiv::cnv::scanEntry(numStateTable[state], atEnd, c);
        switch (e.act) {
            case Act::None:
                break;
            case Act::Sign:
                s.sign = -1;
                break;
            case Act::IntDigit:
                if (s.mag++ == 0) s.intDigits = text.chars + i;
                break;
            case Act::FracDigit:
                if (s.scale++ == 0) s.fracDigits = text.chars + i;
                break;
            case Act::ExpMark:
                s.expMark = true;
                break;
            case Act::ExpSign:
                s.expSign = -1;
                break;
            case Act::ExpDigit:
                s.expDigits++;
                s.expMagnitude = s.expMagnitude * 10 + (c - '0');
                if (s.expMagnitude > kExpCap) s.expMagnitude = kExpCap;
                break;
            case Act::ExpEnd:
                s.exponent = s.expSign * s.expMagnitude;
                break;
            case Act::Error:
                s.syntaxError = true;
                break;
        }
        if (state == 0 && e.next != 0) s.begin = i;
        if (e.consume && !atEnd) ++i;
        state = e.next;
    }
    if (s.expMagnitude > kMaxExponent) return eRANGE;
    if (s.syntaxError || s.digits() == 0 || (s.expMark && s.expDigits == 0)) return eINVLITERAL;
    *scan = s;
    return sOKAY;
}

// ---- exact integers ------------------------------------------------------------

// The integer part of a scanned number as a magnitude, the exponent
// applied; eRANGE beyond 64 bits.
KIV_RETCODE integerMagnitude(const NumberScan &s, uint64_t *magnitude) {
    const int64_t point = static_cast<int64_t>(s.mag) + s.exponent;
    const size_t total = s.digits();
    const size_t whole = point <= 0 ? 0 : (static_cast<uint64_t>(point) < total ? static_cast<size_t>(point) : total);
    uint64_t v = 0;
    for (size_t k = 0; k < whole; k++) {
        const auto d = static_cast<uint64_t>(s.digit(k) - '0');
        if (v > (UINT64_MAX - d) / 10) return eRANGE;
        v = v * 10 + d;
    }
    // Zeros the exponent adds behind the last digit.
    for (int64_t k = static_cast<int64_t>(total); k < point && v != 0; k++) {
        if (v > UINT64_MAX / 10) return eRANGE;
        v *= 10;
    }
    *magnitude = v;
    return sOKAY;
}

// Whether the integer part of a scanned number is not 0, however large.
bool integerNonZero(const NumberScan &s) {
    const int64_t point = static_cast<int64_t>(s.mag) + s.exponent;
    for (size_t k = 0; static_cast<int64_t>(k) < point && k < s.digits(); k++)
        if (s.digit(k) != '0') return true;
    return false;
}

// sTRUNCATE when the text carried a fraction that the integer drops.
KIV_RETCODE parseNumberForInt64(const SourceText &text, int64_t *value) {
    NumberScan s;
    KIV_TRY(convert_parseNumber(text, &s));
    uint64_t m = 0;
    KIV_TRY(integerMagnitude(s, &m));
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
    if (s.sign < 0) {
        if (m > kMaxPositive + 1) return eRANGE;
        *value = m == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(m);
    } else {
        if (m > kMaxPositive) return eRANGE;
        *value = static_cast<int64_t>(m);
    }
    return s.fractional() ? sTRUNCATE : sOKAY;
}

KIV_RETCODE parseNumberForUInt64(const SourceText &text, uint64_t *value) {
    NumberScan s;
    KIV_TRY(convert_parseNumber(text, &s));
    uint64_t m = 0;
    KIV_TRY(integerMagnitude(s, &m));
    if (s.sign < 0 && m != 0) return eRANGE;
    *value = m;
    return s.fractional() ? sTRUNCATE : sOKAY;
}

void store(CNVCB *cb, const void *value, size_t width) {
    if (cb->pvDst != nullptr) memcpy(cb->pvDst, value, width);
    cb->tSize = width;
}

// Text to an integer type of up to 64 bits: the value must lie in the
// type's range; a dropped fraction gives sTRUNCATE.
template <typename T>
KIV_RETCODE textToInteger(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    T out;
    KIV_RETCODE rc;
    if constexpr (std::is_same_v<T, uint64_t>) {
        rc = parseNumberForUInt64(text, &out);
        if (rc < 0) return rc;
    } else {
        int64_t v = 0;
        rc = parseNumberForInt64(text, &v);
        if (rc < 0) return rc;
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
            return eRANGE;
        out = static_cast<T>(v);
    }
    store(cb, &out, sizeof out);
    return rc;
}

// Text to a floating type, correctly rounded; eRANGE when the value
// overflows or underflows to 0 (a subnormal result is kept).
template <typename T>
KIV_RETCODE textToFloating(CNVCB *cb, int32_t expLimit) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    NumberScan s;
    KIV_TRY(convert_parseNumber(text, &s));
    if (s.exponent > expLimit || s.exponent < -expLimit) return eRANGE;
    // The scan has checked the syntax; from_chars wants no blanks and no '+'.
    const char *first = text.chars + s.begin;
    const char *last = text.chars + text.length;
    if (*first == '+') ++first;
    T out{};
    const std::from_chars_result r = std::from_chars(first, last, out);
    if (r.ec == std::errc::result_out_of_range) return eRANGE;
    if (r.ec != std::errc{} || r.ptr != last) return eINVLITERAL;
    store(cb, &out, sizeof out);
    return sOKAY;
}

bool equalsIgnoringCase(const SourceText &text, const char *word) {
    const size_t n = strlen(word);
    if (text.length != n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = text.chars[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

} // namespace

// A number is true when its integer part is not 0 ("1.5" is true, "0.5"
// false); otherwise the words TRUE, YES, FALSE and NO in any case.
KIV_RETCODE cnv_stringToBoolean(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    NumberScan s;
    const KIV_RETCODE rc = convert_parseNumber(text, &s);
    uint8_t b = 0;
    if (rc == sOKAY) {
        b = integerNonZero(s) ? 1 : 0;
    } else if (rc == eINVLITERAL) {
        if (equalsIgnoringCase(text, "TRUE") || equalsIgnoringCase(text, "YES"))
            b = 1;
        else if (equalsIgnoringCase(text, "FALSE") || equalsIgnoringCase(text, "NO"))
            b = 0;
        else
            return eINVLITERAL;
    } else {
        return rc;
    }
    store(cb, &b, sizeof b);
    return sOKAY;
}

KIV_RETCODE cnv_stringToInt8(CNVCB *cb) { return textToInteger<int8_t>(cb); }
KIV_RETCODE cnv_stringToUInt8(CNVCB *cb) { return textToInteger<uint8_t>(cb); }
KIV_RETCODE cnv_stringToInt16(CNVCB *cb) { return textToInteger<int16_t>(cb); }
KIV_RETCODE cnv_stringToUInt16(CNVCB *cb) { return textToInteger<uint16_t>(cb); }
KIV_RETCODE cnv_stringToInt32(CNVCB *cb) { return textToInteger<int32_t>(cb); }
KIV_RETCODE cnv_stringToUInt32(CNVCB *cb) { return textToInteger<uint32_t>(cb); }
KIV_RETCODE cnv_stringToInt64(CNVCB *cb) { return textToInteger<int64_t>(cb); }
KIV_RETCODE cnv_stringToUInt64(CNVCB *cb) { return textToInteger<uint64_t>(cb); }

KIV_RETCODE cnv_stringToFloat(CNVCB *cb) { return textToFloating<float>(cb, kMaxFloatExponent); }
KIV_RETCODE cnv_stringToDouble(CNVCB *cb) { return textToFloating<double>(cb, kMaxExponent); }

// A whole number read as a signed 64-bit value; a fraction is a type
// mismatch.
KIV_RETCODE cnv_stringToRowid(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    int64_t v = 0;
    const KIV_RETCODE rc = parseNumberForInt64(text, &v);
    if (rc < 0) return rc;
    if (rc == sTRUNCATE) return eTYPEMISMATCH;
    const auto rowid = static_cast<uint64_t>(v);
    store(cb, &rowid, sizeof rowid);
    return sOKAY;
}
