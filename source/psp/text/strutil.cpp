// strutil.cpp - string and number utilities used throughout the engine in
// place of the C library's: integer and floating-point parsing with result
// codes, bounded copies, case folding, tokenising, error texts, rounding,
// floating-point classification, hexadecimal digits and bit operations.
#include <ctype.h>
#include <errno.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psp/psp_internal.h"
#include "psp/tag_new.h"

namespace {

KIV_FP_SIGN signOf(bool negative) { return negative ? KIV_FP_NEGATIVE : KIV_FP_POSITIVE; }

} // namespace

extern "C" {

// ---- number parsing ---------------------------------------------------------

KIV_EXPORT KIV_RETCODE psp_atoi64(const char *str, int64_t *pVal) {
    if (str == nullptr) return eINVNULLARG;
    // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would make a
    // genuine LLONG_MAX look like an overflow.
    errno = 0;
    // With no end pointer, whatever follows the digits is ignored: "12abc" gives 12.
    const long long v = strtoll(str, nullptr, 10);
    if ((v == LLONG_MAX || v == LLONG_MIN) && errno == ERANGE) return eRANGE;
    // strtoll gives 0 both for "0" and for text without digits, so only the
    // plain "0" is believed.
    if (v == 0 && strcmp(str, "0") != 0) return eINVSTRING;
    // A null pVal makes the call a pure check; on every error return the caller's value is left as
    // it was.
    if (pVal != nullptr) *pVal = v;
    return sOKAY;
}

KIV_RETCODE psp_atoi32(const char *str, int32_t *pVal) {
    int64_t v = 0;
    KIV_TRY(psp_atoi64(str, &v));
    // The 64-bit parser takes 2147483648 without complaint, so the narrower range has to be
    // checked here before the cast.
    if (v < INT32_MIN || v > INT32_MAX) return eRANGE;
    if (pVal != nullptr) *pVal = static_cast<int32_t>(v);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_atoui64(const char *str, uint64_t *pVal) {
    if (str == nullptr) return eINVNULLARG;
    errno = 0;
    const unsigned long long v = strtoull(str, nullptr, 10);
    // ULLONG_MAX is also a valid result, so errno decides: 18446744073709551615 passes,
    // 18446744073709551616 gives eRANGE.
    if (v == ULLONG_MAX && errno == ERANGE) return eRANGE;
    if (v == 0 && strcmp(str, "0") != 0) return eINVSTRING;
    if (pVal != nullptr) *pVal = v;
    return sOKAY;
}

KIV_RETCODE psp_atoui32(const char *str, uint32_t *pVal) {
    uint64_t v = 0;
    KIV_TRY(psp_atoui64(str, &v));
    if (v > UINT32_MAX) return eRANGE;
    if (pVal != nullptr) *pVal = static_cast<uint32_t>(v);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_strtof(const char *str, float *pVal) {
    if (str == nullptr) return eINVNULLARG;
    errno = 0;
    // Parsed directly as float, since going through double could round twice. Unlike in the
    // integer parsers, text without a number gives 0 and sOKAY.
    const float v = strtof(str, nullptr);
    // Zero and infinity are also what strtof gives on underflow and overflow;
    // only then does errno tell the two apart.
    if ((v == 0.0f || std::isinf(v)) && errno == ERANGE) return eRANGE;
    if (pVal != nullptr) *pVal = v;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_strtod(const char *str, double *pVal) {
    if (str == nullptr) return eINVNULLARG;
    errno = 0;
    const double v = strtod(str, nullptr);
    // A tiny but nonzero result is accepted even if errno reports ERANGE: "1e-310" passes, while
    // "1e-400" collapses to zero and gives eRANGE.
    if ((v == 0.0 || std::isinf(v)) && errno == ERANGE) return eRANGE;
    if (pVal != nullptr) *pVal = v;
    return sOKAY;
}

// Has no way to report failure: null, text without a number and a real zero all give 0.0.
KIV_EXPORT double psp_atof(const char *s) { return s != nullptr ? strtod(s, nullptr) : 0.0; }

// ---- strings ----------------------------------------------------------------

KIV_EXPORT char *psp_strncpyZ(char *dest, const char *src, size_t len) {
    // With len 0 there is no room even for the terminator, and len - 1 below would wrap to a huge
    // bound.
    if (dest == nullptr || len == 0) return dest;
    size_t n = 0;
    if (src != nullptr) {
        while (n < len - 1 && src[n] != '\0') ++n;
        // memmove lets the two buffers overlap. With len 4 and "abcdef", n stops at 3 and the
        // result is "abc".
        memmove(dest, src, n);
    }
    // Reached with n = 0 for a null src, which therefore yields an empty string.
    dest[n] = '\0';
    return dest;
}

KIV_EXPORT char *strupr(char *str) {
    if (str == nullptr) return str;
    // toupper is undefined for negative values other than EOF, so a char above 0x7F must pass
    // through unsigned char first.
    for (char *p = str; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return str;
}

char *strlwr(char *str) {
    if (str == nullptr) return str;
    for (char *p = str; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return str;
}

// The position is kept in *saveptr, so separate strings can be tokenised side by side. Pass str on
// the first call and null afterwards; delimiters in the string are overwritten with terminators.
char *psp_strtok(char *str, const char *delim, char **saveptr) { return strtok_r(str, delim, saveptr); }

// ---- numbers ----------------------------------------------------------------

// std::round is exact; the textbook floor(x + 0.5) is not (it rounds
// 0.49999999999999994 up, and odd values above 2^52 by one).
KIV_EXPORT double psp_round(double lfVal) { return std::round(lfVal); }

float psp_ceilf(float fv) { return std::ceil(fv); }

float psp_floorf(float fv) { return std::floor(fv); }

KIV_BOOL_T psp_isnan(double dv, KIV_FP_SIGN *sign) {
    if (!std::isnan(dv)) return KIV_FALSE;
    // signbit reads the sign even of a NaN, for which a comparison such as dv < 0 is always false.
    if (sign != nullptr) *sign = signOf(std::signbit(dv));
    return KIV_TRUE;
}

KIV_BOOL_T psp_isnanf(float fv, KIV_FP_SIGN *sign) {
    if (!std::isnan(fv)) return KIV_FALSE;
    if (sign != nullptr) *sign = signOf(std::signbit(fv));
    return KIV_TRUE;
}

// *sign is written only when the answer is KIV_TRUE; otherwise it keeps its old content.
KIV_BOOL_T psp_isinff(float fv, KIV_FP_SIGN *sign) {
    if (!std::isinf(fv)) return KIV_FALSE;
    if (sign != nullptr) *sign = signOf(std::signbit(fv));
    return KIV_TRUE;
}

KIV_EXPORT KIV_BOOL_T psp_validateDouble(double dv, KIV_FP_TYPE *fpType) {
    // Finite values leave *fpType untouched, so it has meaning only after KIV_FALSE.
    if (std::isfinite(dv)) return KIV_TRUE;
    if (fpType != nullptr) {
        const bool neg = std::signbit(dv);
        if (std::isnan(dv))
            *fpType = neg ? KIV_FP_NEGATIVE_NAN : KIV_FP_POSITIVE_NAN;
        else
            *fpType = neg ? KIV_FP_NEGATIVE_INF : KIV_FP_POSITIVE_INF;
    }
    return KIV_FALSE;
}

KIV_EXPORT KIV_BOOL_T psp_validateFloat(float fv, KIV_FP_TYPE *fpType) {
    // Widening keeps the kind and the sign of every value.
    return psp_validateDouble(static_cast<double>(fv), fpType);
}

// Takes a character code and returns 0 to 15, or 255 for anything else, negative codes included.
// For 'b' it gives 98 - 97 + 10 = 11.
KIV_EXPORT uint8_t psp_hexdigit(int32_t val) {
    if (val >= '0' && val <= '9') return static_cast<uint8_t>(val - '0');
    if (val >= 'a' && val <= 'f') return static_cast<uint8_t>(val - 'a' + 10);
    if (val >= 'A' && val <= 'F') return static_cast<uint8_t>(val - 'A' + 10);
    return 255;
}

// Position of the highest set bit of a four-bit value, counted from 1, with 0 for no bit: 5
// (binary 101) gives 3.
const uint32_t psp_first_bit_lookup[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};

// Finds the highest set bit, counted from 1; zero gives 0. The comparisons pick the topmost
// nonzero group of four bits, so each shift leaves an index of at most 15. For 0x1234 that is 12 +
// lookup[1] = 13.
uint32_t psp_bitFirstSet(uint32_t val) {
    if (val >= 0x10000u) {
        if (val >= 0x1000000u) {
            if (val >= 0x10000000u) return 28 + psp_first_bit_lookup[val >> 28];
            return 24 + psp_first_bit_lookup[val >> 24];
        }
        if (val >= 0x100000u) return 20 + psp_first_bit_lookup[val >> 20];
        return 16 + psp_first_bit_lookup[val >> 16];
    }
    if (val >= 0x100u) {
        if (val >= 0x1000u) return 12 + psp_first_bit_lookup[val >> 12];
        return 8 + psp_first_bit_lookup[val >> 8];
    }
    if (val >= 0x10u) return 4 + psp_first_bit_lookup[val >> 4];
    return psp_first_bit_lookup[val];
}

uint32_t psp_bitFirstSet64(uint64_t val) {
    const uint32_t high = static_cast<uint32_t>(val >> 32);
    // The low half matters only when the high half is empty: 0x100000000 has high = 1 and gives 32
    // + 1 = 33.
    if (high != 0) return 32 + psp_bitFirstSet(high);
    return psp_bitFirstSet(static_cast<uint32_t>(val));
}

KIV_EXPORT uint64_t psp_bitReverse64(uint64_t val) {
    // Swaps neighbouring bits, then groups of 2, 4, 8 and 16, each step doubling the group. The
    // value 1 becomes 2, 8, 0x80, 0x8000 and 0x80000000, and the last swap moves it to bit 63.
    val = ((val >> 1) & 0x5555555555555555ull) | ((val & 0x5555555555555555ull) << 1);
    val = ((val >> 2) & 0x3333333333333333ull) | ((val & 0x3333333333333333ull) << 2);
    val = ((val >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((val & 0x0F0F0F0F0F0F0F0Full) << 4);
    val = ((val >> 8) & 0x00FF00FF00FF00FFull) | ((val & 0x00FF00FF00FF00FFull) << 8);
    val = ((val >> 16) & 0x0000FFFF0000FFFFull) | ((val & 0x0000FFFF0000FFFFull) << 16);
    // Swapping the halves needs no masks, because the shifts themselves drop the other half.
    return (val >> 32) | (val << 32);
}

} // extern "C"
