// config_util.cpp - the helpers that the typed configurations and the option
// rendering share (see config_int.h): owned texts and strict conversions.
#include <cstdarg>
#include <cstring>

#include "base/options/config_int.h"
#include "psp/psp.h"

namespace kiv::opt {

// Owns the small text and number work behind the option setters: copying, replacing and formatting
// tagged texts, comparing words and parsing decimal numbers. Allocation and freeing must use the
// same tag, because a field keeps only the pointer. The parsers first check the syntax, then strip
// sign and leading zeros, and only then convert. The narrower widths go through the 64-bit parsers
// and check their own range before casting.
KIV_RETCODE copyText(const char *text, PSP_MEMTAG tag, char **out) {
    *out = nullptr;
    if (text == nullptr) return sOKAY;
    void *copy = nullptr;
    if (psp_getMem_rc(0, tag, PSP_MEM_STRDUP, text, &copy, __FILE__, __LINE__) != sOKAY) return eNOMEMORY;
    *out = static_cast<char *>(copy);
    return sOKAY;
}

void freeText(char **field, PSP_MEMTAG tag) {
    if (*field != nullptr) psp_freeMem(*field, tag, __FILE__, __LINE__);
    *field = nullptr;
}

// The old text is freed before the new one is stored, so text must not be the pointer already in
// *field.
void replaceText(char **field, char *text, PSP_MEMTAG tag) {
    freeText(field, tag);
    *field = text;
}

KIV_RETCODE formatText(PSP_MEMTAG tag, char **out, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *s = psp_makeStrV(__FILE__, __LINE__, tag, fmt, args);
    va_end(args);
    *out = s;
    return s != nullptr ? sOKAY : eNOMEMORY;
}

KIV_RETCODE booleanText(KIV_BOOL_T flag, PSP_MEMTAG tag, char **out) {
    return copyText(flag != KIV_FALSE ? "true" : "false", tag, out);
}

bool equalNoCase(const char *text, const char *word) {
    if (text == nullptr) return false;
    for (;; ++text, ++word) {
        char a = *text, b = *word;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
        if (a == '\0') return true;
    }
}

namespace {

// An optional sign and at least one digit, nothing else; *negative tells
// the sign.
bool decimalSyntax(const char *text, bool *negative) {
    if (text == nullptr) return false;
    const char *p = text;
    *negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Leading zeros dropped, so that platform support's conversion (which
// believes a value of 0 only from the text "0") reads "00" and "-0" as 0.
const char *significantDigits(const char *text) {
    // The loop stops at the last character, so "000" becomes "0" and not an empty text; "-007"
    // becomes "7".
    const char *p = text;
    if (*p == '+' || *p == '-') ++p;
    while (p[0] == '0' && p[1] != '\0') ++p;
    return p;
}

} // namespace

KIV_RETCODE parseUInt64(const char *text, uint64_t *value) {
    bool negative = false;
    if (!decimalSyntax(text, &negative)) return eINVSTRING;
    const char *digits = significantDigits(text);
    if (negative) {
        // "-0" and "-00" reduce to "0" and fall through as zero; "-5" is out of range for an
        // unsigned value.
        if (strcmp(digits, "0") != 0) return eRANGE;
    }
    return psp_atoui64(digits, value);
}

KIV_RETCODE parseInt64(const char *text, int64_t *value) {
    bool negative = false;
    if (!decimalSyntax(text, &negative)) return eINVSTRING;
    const char *digits = significantDigits(text);
    if (!negative) return psp_atoi64(digits, value);
    if (strcmp(digits, "0") == 0) {
        *value = 0;
        return sOKAY;
    }
    // A nonzero negative number is converted with its sign on, so the lowest int64_t never has to
    // pass through a positive value that does not fit.
    return psp_atoi64(text[0] == '-' ? text : digits, value);
}

KIV_RETCODE parseUInt32(const char *text, uint32_t *value) {
    uint64_t v = 0;
    KIV_TRY(parseUInt64(text, &v));
    // Checked before the cast: 4294967296 would otherwise be cut to 0 and look valid.
    if (v > UINT32_MAX) return eRANGE;
    *value = static_cast<uint32_t>(v);
    return sOKAY;
}

KIV_RETCODE parseInt32(const char *text, int32_t *value) {
    int64_t v = 0;
    KIV_TRY(parseInt64(text, &v));
    if (v < INT32_MIN || v > INT32_MAX) return eRANGE;
    *value = static_cast<int32_t>(v);
    return sOKAY;
}

KIV_RETCODE parseInt16(const char *text, int16_t *value) {
    int64_t v = 0;
    KIV_TRY(parseInt64(text, &v));
    // "40000" is a fine 64-bit number but exceeds 32767, so it stops here with eRANGE.
    if (v < INT16_MIN || v > INT16_MAX) return eRANGE;
    *value = static_cast<int16_t>(v);
    return sOKAY;
}

} // namespace kiv::opt
