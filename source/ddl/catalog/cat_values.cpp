// cat_values.cpp - the texts inside the catalog document: default values of
// columns and domains, quoted check texts, and the escaping of names and
// other texts between the document's double quotes.
//
// The document is read back by the JSON reader, whose strings come from the
// shared lexer: a doubled closing quote stands for one quote, and a
// backslash before a double quote, apostrophe or backslash stands for that
// character (before some other characters it starts an escape of its own).
// Every text is therefore written with exactly those pairs, and a default's
// bare text (what the schema's default parser reads) is escaped only where it
// goes into the document.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/types/bcd.h"
#include "ddl/catalog/cat_generate.h"
#include "base/types/datetime.h"
#include "psp/psp_retcode.h"
#include "base/codec/uuid.h"
#include "base/types/value.h"

namespace {

// The longest run handed to one "%.*s" (its precision is an int).
constexpr size_t kMaxRun = static_cast<size_t>(INT_MAX);

// Writes text with each byte that is in `special` written as a pair the
// lexer turns back into that byte: the byte twice when it is `doubled`,
// otherwise a backslash and the byte. Runs without such bytes go out whole.
KIV_RETCODE putText(CAT_PRINT_FCN printFcn, void *catf, const char *text, const char *special, char doubled) {
    const char *p = text;
    while (*p != 0) {
        size_t run = strcspn(p, special);
        while (run > 0) {
            const size_t n = run < kMaxRun ? run : kMaxRun;
            KIV_TRY(printFcn(catf, "%.*s", static_cast<int>(n), p));
            p += n;
            run -= n;
        }
        if (*p == 0) break;
        if (*p == doubled)
            KIV_TRY(printFcn(catf, "%c%c", *p, *p));
        else
            KIV_TRY(printFcn(catf, "\\%c", *p));
        ++p;
    }
    return sOKAY;
}

// Prints a text that a formatter wrote into buf; the formatter's own failure
// (or its report that buf was too small) ends the walk.
KIV_RETCODE putFormatted(CAT_PRINT_FCN printFcn, void *catf, KIV_RETCODE formatted, const char *buf) {
    KIV_TRY(formatted);
    return printFcn(catf, "%s", buf);
}

// A float or double default: 9 and 17 significant digits are the fewest
// that always read back as the same float and double.
KIV_RETCODE putReal(CAT_PRINT_FCN printFcn, void *catf, double d, bool single) {
    // The engine's printf drops the sign of a negative zero and of a NaN;
    // the default parser reads both signs back.
    if (d == 0 && std::signbit(d)) return printFcn(catf, "-0");
    if (std::isnan(d)) return printFcn(catf, std::signbit(d) ? "-nan" : "nan");
    // The default parser refuses a text above the largest float before it
    // rounds to float, and the nine-digit text of the largest float is
    // above it; the 17 digits of its exact value read back as that float.
    if (single && std::fabs(d) == static_cast<double>(FLT_MAX)) return printFcn(catf, "%.17g", d);
    return printFcn(catf, single ? "%.9g" : "%.17g", d);
}

// The text of a default of one of the scalar types that keep a text form.
KIV_RETCODE putScalar(CAT_PRINT_FCN printFcn, void *catf, const KIV_VALUE *v) {
    // Large enough for every text below: 35 characters for a decimal of 32
    // digits, 36 for a UUID, 24 for a timestamp, 20 for a time with zone.
    char buf[50];
    switch (v->type) {
        case KIV_INT8:
            return printFcn(catf, "%hd", static_cast<short>(v->vt.i8v));
        case KIV_INT16:
            return printFcn(catf, "%hd", v->vt.i16v);
        case KIV_UINT8:
            return printFcn(catf, "%hu", static_cast<unsigned short>(v->vt.u8v));
        case KIV_UINT16:
            return printFcn(catf, "%hu", v->vt.u16v);
        case KIV_INT32:
            return printFcn(catf, "%d", v->vt.i32v);
        case KIV_UINT32:
            return printFcn(catf, "%u", v->vt.u32v);
        case KIV_INT64:
            return printFcn(catf, "%ld", static_cast<long>(v->vt.i64v));
        case KIV_UINT64:
            return printFcn(catf, "%lu", static_cast<unsigned long>(v->vt.u64v));
        case KIV_FLOAT:
            return putReal(printFcn, catf, static_cast<double>(v->vt.fv), true);
        case KIV_DOUBLE:
            return putReal(printFcn, catf, v->vt.dv, false);
        case KIV_BOOL:
            return printFcn(catf, "%s", v->vt.bv ? "true" : "false");
        case KIV_BCD:
            if (v->vt.bcd == nullptr) return sOKAY;
            return putFormatted(printFcn, catf, kiv_bcdToString(v->vt.bcd, KIV_FALSE, buf, sizeof buf, nullptr), buf);
        case KIV_DATE:
            return putFormatted(printFcn, catf,
                                kiv_dateToString(v->vt.dtv, KIV_YYYYMMDD, '-', buf, sizeof buf, nullptr), buf);
        case KIV_TIME:
            return putFormatted(printFcn, catf, kiv_timeToString(v->vt.tmv, KIV_HHMMSSFFFF, buf, sizeof buf, nullptr),
                                buf);
        case KIV_TIMETZ:
            return putFormatted(printFcn, catf,
                                kiv_timetzToString(v->vt.tmzv, KIV_HHMMSSFFFF, buf, sizeof buf, nullptr), buf);
        case KIV_TIMESTAMP:
            return putFormatted(
                printFcn, catf,
                kiv_timestampToString(v->vt.tsv, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, buf, sizeof buf, nullptr), buf);
        case KIV_TIMESTAMPTZ:
            if (v->vt.tszv == nullptr) return sOKAY;
            return putFormatted(
                printFcn, catf,
                kiv_timestamptzToString(*v->vt.tszv, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, buf, sizeof buf, nullptr), buf);
        case KIV_UUID:
            if (v->vt.uuid == nullptr) return sOKAY;
            return putFormatted(printFcn, catf, kiv_uuidToString(v->vt.uuid, buf, sizeof buf, KIV_FALSE), buf);
        case KIV_DEFAULT_AUTO:
            return printFcn(catf, "auto");
        case KIV_DEFAULT_CURRDATE:
            return printFcn(catf, "current_date");
        case KIV_DEFAULT_CURRTIME:
            return printFcn(catf, "current_time");
        case KIV_DEFAULT_CURRTIMESTAMP:
            return printFcn(catf, "current_timestamp");
        default:
            return sOKAY;
    }
}

bool isText(const KIV_VALUE *v) { return kiv::typeClass(v->type) == kiv::kClassChar; }

// A default that has a text: a value, or the row-id "auto" default, which
// the default parser leaves with no status (the core fills row ids anyway).
bool hasText(const KIV_VALUE *v) { return v->status == vsOKAY || (v->status == vsNOVAL && v->type == KIV_ROWID); }

} // namespace

KIV_RETCODE kiv::cat::putEscaped(CAT_PRINT_FCN printFcn, void *catf, const char *text) {
    if (text == nullptr) return sOKAY;
    return putText(printFcn, catf, text, "\"'\\", 0);
}

extern "C" {

KIV_RETCODE catPutString(CAT_PRINT_FCN printFcn, const char *str, char esc, const char *suffix, void *catf) {
    if (printFcn == nullptr) return eINVNULLARG;
    // The quote must be a character the lexer ends a string with, and not
    // the escape character itself.
    if (esc == 0 || esc == '\\') return eINVARG;
    if (str == nullptr) {
        KIV_TRY(printFcn(catf, "NULL"));
    } else {
        const char special[] = {esc, '\\', 0};
        KIV_TRY(printFcn(catf, "%c", esc));
        KIV_TRY(putText(printFcn, catf, str, special, esc));
        KIV_TRY(printFcn(catf, "%c", esc));
    }
    if (suffix != nullptr && *suffix != 0) KIV_TRY(printFcn(catf, "%s", suffix));
    return sOKAY;
}

KIV_RETCODE catPrintStringDefault(CAT_PRINT_FCN printFcn, void *catf, const char *s) {
    if (printFcn == nullptr) return eINVNULLARG;
    // An empty text writes nothing, so that the document holds an empty
    // string: two quote characters inside the value would read back as one
    // quote (the reader takes a doubled quote for an escaped one), and an
    // empty default would not survive a load.
    if (s == nullptr || *s == 0) return sOKAY;
    return kiv::cat::putEscaped(printFcn, catf, s);
}

KIV_RETCODE catPrintDefaultValue(CAT_PRINT_FCN printFcn, void *catf, const KIV_VALUE *pDefVal) {
    if (printFcn == nullptr) return eINVNULLARG;
    if (pDefVal == nullptr || !hasText(pDefVal)) return sOKAY;
    if (pDefVal->status == vsNOVAL) return printFcn(catf, "auto"); // the row-id default
    // Defaults are scalars; an array payload has no text form here.
    if (pDefVal->elts != 0) return sOKAY;
    if (isText(pDefVal)) {
        if (pDefVal->vt.cv == nullptr || *pDefVal->vt.cv == 0) return sOKAY;
        return printFcn(catf, "%s", pDefVal->vt.cv);
    }
    if (kiv::typeClass(pDefVal->type) == kiv::kClassBinary) {
        const auto *bytes = static_cast<const uint8_t *>(pDefVal->vt.pv);
        if (bytes == nullptr) return sOKAY;
        for (size_t i = 0; i < pDefVal->len; ++i) KIV_TRY(printFcn(catf, "%02X", static_cast<unsigned>(bytes[i])));
        return sOKAY;
    }
    return putScalar(printFcn, catf, pDefVal);
}

KIV_RETCODE catPrintDefault(CAT_PRINT_FCN printFcn, void *catf, const KIV_VALUE *pDefVal) {
    if (printFcn == nullptr) return eINVNULLARG;
    if (pDefVal == nullptr) return sOKAY;
    if (pDefVal->status == vsNULL) return printFcn(catf, ",\"defNull\":true");
    if (!hasText(pDefVal)) return sOKAY;
    KIV_TRY(printFcn(catf, ",\"defValue\":\""));
    if (pDefVal->status == vsOKAY && pDefVal->elts == 0 && isText(pDefVal))
        KIV_TRY(catPrintStringDefault(printFcn, catf, pDefVal->vt.cv));
    else
        // Numbers, dates, times, UUIDs, hexadecimal and the marker words
        // hold no character that needs escaping.
        KIV_TRY(catPrintDefaultValue(printFcn, catf, pDefVal));
    return printFcn(catf, "\"");
}

} // extern "C"
