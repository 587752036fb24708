// format_number.cpp - numbers rendered through a format text into a
// display width, with the working buffer and the placing of a text in its
// width that the date and time formatting shares.
//
// The format is read left to right in its fixed order (justification,
// prefix, sign style, '#', ",#", '.' and decimals, 'e', suffix); anything
// out of that order or left over is a format error. Integers without
// decimals or exponent print as integers, everything else as a double
// (decimals through their own text), falling back to exponential
// notation when the fixed form would not fit the width.
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <cinttypes>

#include "kivbcd.h"
#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/values/format.h"

// ---- the working buffer and placing ------------------------------------------------

void FormatText::append(const char *s, size_t n) {
    if (!ok) return;
    if (n >= kFormatBufSize - len) {
        ok = false;
        return;
    }
    memcpy(text + len, s, n);
    len += n;
    text[len] = '\0';
}

void FormatText::add(const char *s) { append(s, strlen(s)); }

void FormatText::print(const char *fmt, ...) {
    if (!ok) return;
    va_list args;
    va_start(args, fmt);
    const size_t room = kFormatBufSize - len;
    const int n = psp_vsnprintf(text + len, room, fmt, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= room) {
        text[len] = '\0'; // drop the cut output: the text stays as it was
        ok = false;
        return;
    }
    len += static_cast<size_t>(n);
}

void txtCenter(char *dest, const char *text, size_t width) {
    const size_t len = strlen(text);
    size_t pad = len < width ? (width - len) / 2 : 0;
    memset(dest, ' ', pad);
    const size_t n = len < width - pad ? len : width - pad;
    memcpy(dest + pad, text, n);
    dest[pad + n] = '\0';
}

void txtRightJustify(char *dest, const char *text, size_t width) {
    const size_t len = strlen(text);
    const size_t pad = len < width ? width - len : 0;
    memset(dest, ' ', pad);
    const size_t n = len < width ? len : width;
    memcpy(dest + pad, text, n);
    dest[pad + n] = '\0';
}

KIV_RETCODE formatPlace(const char *text, size_t len, size_t width, FormatJustify just, PSP_MEMTAG tag, char **result) {
    KIV_ASSERT(strlen(text) == len);
    if (width == 0) {
        char *out = kiv::tagNewArray<char>(tag, len + 1, PSP_MEM_PLAIN);
        if (out == nullptr) return eNOMEMORY;
        memcpy(out, text, len + 1);
        *result = out;
        return sOKAY;
    }
    char *out = kiv::tagNewArray<char>(tag, width + 1, PSP_MEM_PLAIN);
    if (out == nullptr) return eNOMEMORY;
    switch (just) {
        case kJustifyCentre:
            txtCenter(out, text, width);
            break;
        case kJustifyRight:
            txtRightJustify(out, text, width);
            break;
        case kJustifyNone:
        case kJustifyLeft: {
            const size_t n = len < width ? len : width;
            memcpy(out, text, n);
            out[n] = '\0';
            break;
        }
    }
    KIV_ASSERT(strlen(out) <= width);
    *result = out;
    return sOKAY;
}

// ---- the numeric format ------------------------------------------------------------

namespace {

// Longest prefix or suffix text.
constexpr size_t kAffixMax = 20;

struct NumSpec {
    FormatJustify just = kJustifyRight;
    char prefix[kAffixMax + 1] = {};
    size_t npre = 0;
    int sign = 0; // 1 parentheses, 2 '-'
    bool thousands = false;
    int decimals = -1; // -1: no '.'
    bool expo = false;
    char suffix[kAffixMax + 1] = {};
    size_t nsuf = 0;
};

// A quoted text from f[*i] (the opening quote) into out; false when it is
// unterminated or longer than kAffixMax.
bool readQuoted(const char *f, size_t *i, char *out, size_t *n) {
    KIV_ASSERT(f[*i] == '\'');
    size_t at = *i + 1;
    while (f[at] != '\'') {
        if (f[at] == '\0' || *n == kAffixMax) return false;
        out[(*n)++] = f[at++];
    }
    out[*n] = '\0';
    *i = at + 1;
    return true;
}

bool parseNumberFormat(const char *f, NumSpec *s) {
    size_t i = 0;
    if (f[0] == '<') {
        if (f[1] != '<') return false;
        s->just = kJustifyLeft;
        i = 2;
    } else if (f[0] == '>') {
        if (f[1] == '>')
            s->just = kJustifyRight;
        else if (f[1] == '<')
            s->just = kJustifyCentre;
        else
            return false;
        i = 2;
    }
    if (f[i] == '\'') {
        if (!readQuoted(f, &i, s->prefix, &s->npre)) return false;
    } else if (f[i] == '$') {
        s->prefix[s->npre++] = f[i++];
    }
    if (f[i] == '-') {
        s->sign = 2;
        ++i;
    } else if (f[i] == '(') {
        s->sign = 1;
        ++i;
    }
    if (f[i++] != '#') return false;
    if (f[i] == ',') {
        if (f[i + 1] != '#') return false;
        s->thousands = true;
        i += 2;
    }
    if (f[i] == '.') {
        s->decimals = 0;
        ++i;
        // More decimals than the buffer holds can never print.
        while (f[i] == '#' && s->decimals < static_cast<int>(kFormatBufSize)) {
            ++s->decimals;
            ++i;
        }
    }
    if (f[i] == 'e' || f[i] == 'E') {
        s->expo = true;
        ++i;
    }
    if (f[i] == '\'') {
        if (!readQuoted(f, &i, s->suffix, &s->nsuf)) return false;
    } else if (f[i] == '%' || f[i] == '$') {
        s->suffix[s->nsuf++] = f[i++];
    }
    return f[i] == '\0';
}

// The number as printed, before separators and sign style.
enum class NumKind { kInteger, kReal, kDecimal };

// Most fraction digits the printf engine prints; more are shown as zeros.
constexpr int kEngineDigits = 19;
// The magnitude from which the engine prints no fixed form.
constexpr double kEngineFixedLimit = 18446744073709551616.0;

void zeros(FormatText *out, int64_t n) {
    for (int64_t k = 0; k < n && out->ok; ++k) out->put('0');
}

// Fixed notation with decimals fraction digits (-1: no point), a leading
// blank for a non-negative value.
void fixedForm(double v, int decimals, FormatText *out) {
    if (!isfinite(v)) {
        out->print("% .0f", v);
        return;
    }
    if (fabs(v) >= kEngineFixedLimit) {
        // Its first 20 significant digits from the exponent form, then zeros.
        char e[48];
        const int n = psp_snprintf(e, sizeof e, "%.*e", kEngineDigits, fabs(v));
        const char *x = n > 0 ? strchr(e, 'e') : nullptr;
        if (x == nullptr) {
            out->ok = false;
            return;
        }
        const long exponent = strtol(x + 1, nullptr, 10);
        KIV_ASSERT(exponent >= kEngineDigits);
        out->put(v < 0 ? '-' : ' ');
        out->put(e[0]);
        out->append(e + 2, static_cast<size_t>(kEngineDigits));
        zeros(out, exponent - kEngineDigits);
        if (decimals >= 0) out->put('.');
        zeros(out, decimals);
        return;
    }
    if (decimals < 0) {
        out->print("% .0f", v);
        return;
    }
    out->print("% #.*f", decimals < kEngineDigits ? decimals : kEngineDigits, v);
    zeros(out, decimals - kEngineDigits);
}

// Exponential notation with decimals fraction digits (-1: none and no
// point), a leading blank for a non-negative value.
void expForm(double v, int decimals, FormatText *out) {
    if (decimals < 0) {
        out->print("% .0e", v);
        return;
    }
    if (decimals <= kEngineDigits || !isfinite(v)) {
        out->print("% #.*e", decimals < kEngineDigits ? decimals : kEngineDigits, v);
        return;
    }
    FormatText e;
    e.print("% #.*e", kEngineDigits, v);
    const char *x = e.ok ? strchr(e.text, 'e') : nullptr;
    if (x == nullptr) {
        out->ok = false;
        return;
    }
    out->append(e.text, static_cast<size_t>(x - e.text));
    zeros(out, decimals - kEngineDigits);
    out->add(x);
}

bool printReal(double v, const NumSpec &s, size_t width, FormatText *out) {
    if (s.expo) {
        expForm(v, s.decimals, out);
        return out->ok;
    }
    // Whether the fixed form fits the width: its decimals and, above 1000,
    // its integer digits, with a place for the sign or the parentheses.
    const double a = fabs(v);
    int64_t d = s.decimals;
    if (a > 1000 && isfinite(a)) d += static_cast<int64_t>(trunc(log10(a))) + 1;
    const bool neg = v < 0;
    const int64_t need = neg ? (s.sign == 1 ? d + 2 : d + 1) : (s.sign == 1 ? d + 1 : d);
    if (width == 0 || static_cast<int64_t>(width) >= need)
        fixedForm(v, s.decimals, out);
    else if (width >= 6)
        expForm(v, static_cast<int>(width - 6), out);
    else
        expForm(v, -1, out);
    return out->ok;
}

bool printDecimal(const KIV_BCD_T *bcd, const NumSpec &s, FormatText *out) {
    if (bcd == nullptr || s.decimals > UINT8_MAX) return false;
    if (kiv_bcdSign(bcd) >= 0) out->put(' ');
    if (!out->ok) return false;
    const size_t room = kFormatBufSize - out->len;
    size_t used = 0;
    const KIV_BOOL_T expo = s.expo ? 1 : 0;
    const KIV_RETCODE rc = s.decimals < 0 ? kiv_bcdToString(bcd, expo, out->text + out->len, room, &used)
                                          : kiv_bcdToStringWithScale(bcd, static_cast<uint8_t>(s.decimals), expo,
                                                                     out->text + out->len, room, &used);
    if (rc != sOKAY || used == 0) return false; // sUNDERFLOW: cut, does not fit
    out->len += used - 1;
    KIV_ASSERT(out->len < kFormatBufSize && out->text[out->len] == '\0');
    return true;
}

// Inserts ',' before each group of three digits of the integer part.
bool addSeparators(FormatText *num) {
    size_t start = 0;
    while (num->text[start] == ' ' || num->text[start] == '-') ++start;
    size_t end = start;
    while (num->text[end] >= '0' && num->text[end] <= '9') ++end;
    if (end - start <= 3) return true;
    FormatText with;
    with.append(num->text, start);
    for (size_t k = start; k < end; ++k) {
        if (k > start && (end - k) % 3 == 0) with.put(',');
        with.put(num->text[k]);
    }
    with.add(num->text + end);
    if (!with.ok) return false;
    *num = with;
    return true;
}

} // namespace

KIV_RETCODE numericFormat(const KIV_VALUE *value, size_t width, const char *format, PSP_MEMTAG tag, char **result) {
    NumSpec s;
    if (!parseNumberFormat(format, &s)) return eSQL_BADFORMAT;

    NumKind kind = NumKind::kReal;
    int64_t iv = 0;
    double dv = 0;
    switch (value->type) {
        case KIV_INT8:
            iv = value->vt.i8v;
            kind = NumKind::kInteger;
            break;
        case KIV_UINT8:
            iv = value->vt.u8v;
            kind = NumKind::kInteger;
            break;
        case KIV_INT16:
            iv = value->vt.i16v;
            kind = NumKind::kInteger;
            break;
        case KIV_UINT16:
            iv = value->vt.u16v;
            kind = NumKind::kInteger;
            break;
        case KIV_INT32:
            iv = value->vt.i32v;
            kind = NumKind::kInteger;
            break;
        case KIV_UINT32:
            iv = value->vt.u32v;
            kind = NumKind::kInteger;
            break;
        case KIV_INT64:
            iv = value->vt.i64v;
            kind = NumKind::kInteger;
            break;
        case KIV_UINT64:
            if (value->vt.u64v >= static_cast<uint64_t>(INT64_MAX)) {
                dv = static_cast<double>(value->vt.u64v);
            } else {
                iv = static_cast<int64_t>(value->vt.u64v);
                kind = NumKind::kInteger;
            }
            break;
        case KIV_FLOAT:
            dv = static_cast<double>(value->vt.fv);
            break;
        case KIV_DOUBLE:
            dv = value->vt.dv;
            break;
        case KIV_BCD:
            kind = NumKind::kDecimal;
            break;
        default:
            return eTYPEMISMATCH;
    }

    FormatText num;
    bool ok = true;
    if (kind == NumKind::kInteger && s.decimals < 0 && !s.expo) {
        num.print("%" PRId64, iv);
        ok = num.ok;
    } else if (kind == NumKind::kDecimal) {
        ok = printDecimal(value->vt.bcd, s, &num);
    } else {
        ok = printReal(kind == NumKind::kInteger ? static_cast<double>(iv) : dv, s, width, &num);
    }
    if (ok && s.thousands) ok = addSeparators(&num);
    if (ok && s.sign == 1) {
        if (num.text[0] == '-') {
            num.text[0] = '(';
            num.put(')');
        } else {
            num.put(' ');
        }
        ok = num.ok;
    }
    if (!ok) return eSQL_BADFORMAT;

    const char *digits = num.text[0] == ' ' ? num.text + 1 : num.text;
    FormatText full;
    full.append(s.prefix, s.npre);
    full.add(digits);
    full.append(s.suffix, s.nsuf);
    if (!full.ok) return eSQL_BADFORMAT;
    if (width > 0 && full.len > width) {
        // Too wide: the width in '*'.
        char *out = kiv::tagNewArray<char>(tag, width + 1, PSP_MEM_PLAIN);
        if (out == nullptr) return eNOMEMORY;
        memset(out, '*', width);
        out[width] = '\0';
        *result = out;
        return sOKAY;
    }
    return formatPlace(full.text, full.len, width, s.just, tag, result);
}
