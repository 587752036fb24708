/*
 * expr_convert.cpp - conversions of expression values: to another type
 * through the conversion matrix with the connection's date and time
 * settings, the raw-data assignment and length rules of the evaluator's
 * stack, and the in-place conversions the numeric and text built-ins
 * apply to their arguments.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/types/bcd.h"
#include "base/types/typeinfo.h"
#include "kivbcd.h"
#include "kivdate.h"
#include "kivuuid.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/values/value_ops.h"

namespace {

// The low four bits of a type code give its class; the case labels in valGetVarLen name several of
// them.
constexpr uint32_t kClassMask = 0xF;
constexpr size_t kBcdLength = sizeof(KIV_BCD_T);
constexpr size_t kUuidLength = sizeof(KIV_UUID_T);

// valAssign and valLength report these sizes as the length of a decimal and a UUID, so a change in
// either struct must stop the build here.
static_assert(kBcdLength == 37 && kUuidLength == 16, "payload lengths the stack assumes");

uint32_t typeClass(KIV_TYPE t) { return static_cast<uint32_t>(t) & kClassMask; }

bool isWideText(KIV_TYPE t) { return t == KIV_WCHAR || t == KIV_WVARCHAR; }

bool isLargeObject(KIV_TYPE t) { return (static_cast<uint32_t>(t) & 0x1000u) != 0; }

/* The date and time settings a conversion uses. */
struct Formats {
    // These defaults hold when a conversion has no statement or no connection to ask.
    KIV_DATE_FORMAT date = KIV_YYYYMMDD;
    char sep = '-';
    KIV_TIME_FORMAT time = KIV_HHMMSSFFFF;
    int16_t zone = 0;
};

Formats formatsOf(KIV_STMT hstmt) {
    Formats f;
    if (hstmt == nullptr || hstmt->hdbc == nullptr) return f;
    const KIV_SQL_OPTIONS &o = hstmt->hdbc->opts;
    f.date = o.date_format;
    f.sep = o.date_sep;
    f.time = o.time_format;
    f.zone = hstmt->hdbc->time_zone;
    return f;
}

// Without a statement the failure is known only by the return code, so callers must still check
// rc.
void raiseOnStatement(KIV_STMT hstmt, KIV_RETCODE rc, const char *info) {
    if (hstmt != nullptr) (void)errStmtExec(hstmt, rc, info);
}

// The pointer is stored, not copied, so text must live as long as the value. len counts the
// terminator.
void setText(KIV_VALUE *value, const char *text, size_t len) {
    value->status = vsOKAY;
    value->type = KIV_CHAR;
    value->elts = 0;
    value->len = len;
    value->vt.cv = text;
}

} // namespace

// Converts to the column's type and then, for a decimal, rounds to the column's precision and
// scale. If the rounding fails, dst still holds the unrounded decimal and the negative code is the
// only sign that it does not fit.
extern "C" KIV_RETCODE valConvertToColumn(KIV_VALUE *dst, const KIV_VALUE *src, SCH_COL_INFO_C col, PSP_MEMTAG tag,
                                          KIV_STMT hstmt) {
    KIV_ASSERT(dst != nullptr && src != nullptr && col != nullptr);
    const KIV_TYPE type = sch_col_data_type(col);
    KIV_RETCODE rc = valConvert(dst, src, type, 0, tag, hstmt);
    // A failed conversion leaves here without another raise, as valConvert has already put it on
    // the statement. NULL results and types other than decimal need no rounding.
    if (rc < 0 || type != KIV_BCD || dst->status != vsOKAY || dst->type != KIV_BCD || dst->vt.bcd == nullptr) return rc;
    auto *rounded = kiv::tagNew<KIV_BCD_T>(tag);
    if (rounded == nullptr) {
        rc = eNOMEMORY;
    } else {
        // Rounding writes into a block of its own, leaving the converted decimal intact until the
        // result is known to fit. Without a connection, ties go to the even digit: at scale 0, 2.5
        // becomes 2 and 3.5 becomes 4.
        const KIV_RETCODE fit =
            kiv::bcd::roundToScale(*dst->vt.bcd, sch_type_prec(sch_col_type_c(col)), sch_col_scale(col),
                                   hstmt != nullptr && hstmt->hdbc != nullptr ? hstmt->hdbc->opts.roundingMode
                                                                              : KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN,
                                   rounded);
        if (fit == sOKAY) {
            dst->vt.bcd = rounded;
            dst->len = kBcdLength;
            // This is the conversion's own code, so a non-negative result other than sOKAY still
            // reaches the caller.
            return rc;
        }
        PSP_FREE_MEM(rounded, tag);
        rc = fit;
    }
    raiseOnStatement(hstmt, rc, nullptr);
    return rc;
}

extern "C" KIV_RETCODE valConvert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE dstType, size_t maxLen, PSP_MEMTAG tag,
                                  KIV_STMT hstmt) {
    KIV_ASSERT(dst != nullptr && src != nullptr);
    const Formats f = formatsOf(hstmt);
    const KIV_RETCODE rc = kiv_valueConvert(dst, src, dstType, maxLen, f.date, f.sep, f.time, f.zone, tag);
    // Only negative codes count as failures; others pass back to the caller without a raise.
    if (rc < 0) raiseOnStatement(hstmt, rc, nullptr);
    return rc;
}

// Converts in place. The returned pointer is sp on success and failure alike, so a caller learns
// of a failure from the statement or from the unchanged type, not from the result.
extern "C" KIV_VALUE *valConvertType(KIV_TYPE type, KIV_VALUE *sp, PSP_MEMTAG tag, KIV_STMT hstmt) {
    KIV_ASSERT(sp != nullptr);
    // Source and destination are the same slot, so the conversion reads from this copy. The copy
    // is shallow, which is enough to put the old value back if the conversion fails part way.
    const KIV_VALUE aside = *sp;
    const KIV_RETCODE rc = valConvert(sp, &aside, type, valMaxLen(aside.type, aside.len, type), tag, hstmt);
    if (rc < 0) *sp = aside;
    return sp;
}

// Gives the length limit valConvertType passes on for a conversion; 0 means no limit.
extern "C" size_t valMaxLen(KIV_TYPE srcType, size_t srcLen, KIV_TYPE dstType) {
    switch (dstType) {
        case KIV_CHAR:
        case KIV_WCHAR_UTF8:
        case KIV_VARCHAR:
        case KIV_WVARCHAR_UTF8:
        case KIV_CLOB:
        case KIV_WCLOB_UTF8: {
            const uint16_t display = b_typeDisplaySize(srcType, 0);
            if (display > 0) return static_cast<size_t>(display) + 2;
            // Binary data shows as "0x", two hex digits per byte and a terminator: 4 bytes need 2
            // * 4 + 3 = 11. convertToString sizes its buffer by the same sum.
            if (typeClass(srcType) == 6) return 2 * srcLen + 3;
            // Text keeps its length; a type without a display size (a
            // decimal) sets no limit.
            return typeClass(srcType) == 8 ? srcLen : 0;
        }
        case KIV_UUID:
            return kUuidLength;
        case KIV_BCD:
            return kBcdLength;
        default:
            return 0;
    }
}

// Builds a value over raw data. Text, binary, large objects, decimals, UUIDs and zoned timestamps
// keep the caller's pointer, so data must outlive the value; other scalars are copied into the
// payload.
extern "C" void valAssign(KIV_VALUE *value, KIV_TYPE type, const void *data, size_t len) {
    KIV_ASSERT(value != nullptr);
    value->status = vsOKAY;
    value->type = type;
    value->elts = 0;
    value->len = 0;
    // Clearing the payload first gives a defined value to the cases below that store nothing, such
    // as a scalar with null data or wide text.
    value->vt.u64v = 0;
    if (valIsNarrowText(type)) {
        value->vt.cv = static_cast<const char *>(data);
        // A length of 0 asks for the text to be measured: "abc" gets 4, with its terminator. Null
        // data keeps the given len, as there is nothing to measure.
        value->len = len != 0 || data == nullptr ? len : strlen(value->vt.cv) + 1;
    } else if (typeClass(type) == 6 || isLargeObject(type)) {
        value->vt.pv = data;
        value->len = len;
    } else if (type == KIV_BCD) {
        value->vt.bcd = static_cast<const KIV_BCD_T *>(data);
        value->len = kBcdLength;
    } else if (type == KIV_UUID) {
        value->vt.uuid = static_cast<const KIV_UUID_T *>(data);
        value->len = kUuidLength;
    } else if (type == KIV_TIMESTAMPTZ) {
        value->vt.tszv = static_cast<const KIV_PACKED_TIMESTAMPTZ_T *>(data);
    } else if (!isWideText(type) && data != nullptr) {
        // A type whose width is 0 or larger than the payload is not copied, which keeps memcpy
        // inside the union.
        const size_t width = b_typeGetLength(type);
        if (width > 0 && width <= sizeof(KIV_COLUMN)) memcpy(&value->vt, data, width);
    }
}

// The length is 0 for missing and NULL values and also for fixed-width scalars, so 0 alone does
// not mean the value is absent.
extern "C" size_t valLength(const KIV_VALUE *value) {
    KIV_ASSERT(value != nullptr);
    if (value->status == vsNOVAL || value->status == vsNULL || value->type == KIV_NOVAL) return 0;
    // Text is measured afresh and its stored len ignored, so the answer holds even when len is a
    // limit or out of date.
    if (valIsNarrowText(value->type)) return value->vt.cv != nullptr ? strlen(value->vt.cv) + 1 : 0;
    if (typeClass(value->type) == 6 || isLargeObject(value->type)) return value->len;
    if (value->type == KIV_BCD) return value->len != 0 ? value->len : kBcdLength;
    if (value->type == KIV_UUID) return kUuidLength;
    return 0;
}

// Fixed-size classes answer 0, in line with valLength; the rest answer by the column's byte
// length.
extern "C" size_t valGetVarLen(SCH_COL_INFO_C col) {
    KIV_ASSERT(col != nullptr);
    const KIV_TYPE type = sch_col_data_type(col);
    const uint16_t byteLen = sch_col_byte_len(col);
    switch (typeClass(type)) {
        case 1: // boolean
        case 2: // integers
        case 3: // floating
        case 4: // dates and times
        case 5: // decimal
        case 7: // rowid
            return 0;
        default:
            break;
    }
    if (valIsNarrowText(type) && byteLen == 1) return 2;
    if (isWideText(type) && byteLen == 4) return 8;
    return byteLen;
}

/* ---- in-place conversions of built-in arguments ------------------------------------ */

extern "C" void convertStringToNumber(KIV_STMT hstmt, KIV_VALUE *value) {
    KIV_ASSERT(value != nullptr);
    // Anything that is not a plain, non-NULL text scalar is left alone, so the callers below can
    // run this step on every argument.
    if (value->status != vsOKAY || value->elts != 0 || !valIsNarrowText(value->type) || value->vt.cv == nullptr) return;
    const char *text = value->vt.cv;
    size_t end = strlen(text);
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t pos = 0;
    while (pos < end && text[pos] == ' ') ++pos;
    if (pos == end) return; // blank text stays text

    char number[128];
    size_t n = 0;
    bool point = false;
    bool exponent = false;
    bool digits = false;     // mantissa digits seen
    bool signAllowed = true; // before the mantissa or right after the exponent letter
    // Copies the number into a buffer while checking its form. A sign may stand first or right
    // after the exponent letter, so "1e-5" is read whole, while "12-5" stops at the minus and
    // gives 12.
    for (; pos < end; ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            if (!exponent) digits = true;
            signAllowed = false;
        } else if (c == '.' && !point && !exponent) {
            point = true;
            signAllowed = false;
        } else if ((c == 'e' || c == 'E') && !exponent && digits) {
            exponent = true;
            signAllowed = true;
        } else if (c == '+' || c == '-') {
            if (!signAllowed) break; // a sign elsewhere ends the number
            signAllowed = false;
        } else {
            // Not a number: try the whole text for the forms the scan
            // does not know (infinity, NaN) before giving up.
            char whole[128];
            const size_t w = end < sizeof whole ? end : sizeof whole - 1;
            memcpy(whole, text, w);
            whole[w] = '\0';
            char *stop = nullptr;
            const double d = strtod(whole, &stop);
            // Only infinity and NaN are taken from this second try. strtod also reads "0x10"
            // whole, as 16, but that is finite, so the value stays text.
            if (stop != whole && *stop == '\0' && !std::isfinite(d)) kiv_valueSetDouble(value, d);
            return;
        }
        if (n + 1 >= sizeof number) return; // longer than any number: leave it text
        number[n++] = c;
    }
    // A sign or a point alone, as in "-" or ".", has no mantissa digit and stays text.
    if (!digits) return;
    number[n] = '\0';
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this call's.
    errno = 0;
    const double d = strtod(number, nullptr);
    // ERANGE is reported for underflow too, hence the test for infinity: "1e999" raises and stays
    // text, while "1e-999" is accepted as a value at or near zero.
    if (errno == ERANGE && std::isinf(d)) {
        raiseOnStatement(hstmt, eRANGE, "data overflow");
        return;
    }
    kiv_valueSetDouble(value, d);
}

extern "C" void convertToDouble(KIV_STMT hstmt, KIV_VALUE *value) {
    KIV_ASSERT(value != nullptr);
    convertStringToNumber(hstmt, value);
    if (value->status != vsOKAY || value->elts != 0 || value->type == KIV_DOUBLE) return;
    double d = 0.0;
    // A value that has no double form keeps its type, so callers must look at the type afterwards
    // and not assume KIV_DOUBLE.
    if (kiv_valueGetDouble(value, &d) >= 0) kiv_valueSetDouble(value, d);
}

extern "C" void convertToInteger(KIV_STMT hstmt, KIV_VALUE *value) {
    KIV_ASSERT(value != nullptr);
    // Numeric text becomes a double first and then goes through the double case below, so "42"
    // ends as the 64-bit integer 42 and "2.5" as the double 2.5.
    convertStringToNumber(hstmt, value);
    if (value->status != vsOKAY || value->elts != 0) return;
    constexpr double kTwo63 = 9223372036854775808.0;
    switch (value->type) {
        case KIV_FLOAT:
        case KIV_DOUBLE: {
            const double d = value->type == KIV_FLOAT ? static_cast<double>(value->vt.fv) : value->vt.dv;
            // Only whole numbers in range are changed. The upper bound is exclusive because 2^63
            // is one more than the largest int64_t, while -2^63 itself fits. NaN fails the trunc
            // comparison and infinities fail the range, so neither reaches the cast.
            if (std::trunc(d) == d && d >= -kTwo63 && d < kTwo63) kiv_valueSetInt64(value, static_cast<int64_t>(d));
            break;
        }
        case KIV_BCD: {
            int64_t i = 0;
            // A decimal that cannot be turned into an int64_t stays a decimal.
            if (value->vt.bcd != nullptr && kiv_bcdToInt64(value->vt.bcd, &i) >= 0) kiv_valueSetInt64(value, i);
            break;
        }
        case KIV_DATE:
            kiv_valueSetInt32(value, static_cast<int32_t>(value->vt.dtv));
            break;
        case KIV_TIME:
            kiv_valueSetInt32(value, static_cast<int32_t>(value->vt.tmv));
            break;
        case KIV_TIMESTAMP: {
            // The packed parts are copied out before the value is overwritten. The date goes into
            // the upper 32 bits and the time into the lower: date 1 with time 5 gives 4294967296 +
            // 5 = 4294967301.
            const KIV_PACKED_TIMESTAMP_T ts = value->vt.tsv;
            kiv_valueSetInt64(value, static_cast<int64_t>((static_cast<uint64_t>(ts.date) << 32) | ts.time));
            break;
        }
        default:
            break;
    }
}

namespace {

/* %f for moderate magnitudes, %g for very large and very small ones. */
int formatReal(char *buf, size_t size, double d) {
    const double mag = std::fabs(d);
    // Zero, infinities and NaN have no usable logarithm and count as exponent 0, which sends them
    // to %f. Otherwise 123456 has exponent 5 and prints as 123456.000000, while 1e15 has exponent
    // 15 and prints as 1e+15.
    const double e = mag > 0.0 && std::isfinite(mag) ? std::trunc(std::log10(mag)) : 0.0;
    if (e >= -13.0 && e <= 12.0) return psp_snprintf(buf, size, "%f", d);
    return psp_snprintf(buf, size, "%g", d);
}

/* The text form of a scalar into buf; false for a type without one. */
bool formatScalar(KIV_STMT hstmt, const KIV_VALUE *v, char *buf, size_t size) {
    const Formats f = formatsOf(hstmt);
    const KIV_COLUMN &x = v->vt;
    switch (v->type) {
        case KIV_INT8:
            // The 8-bit types are widened to short so that they print as numbers and not as
            // characters.
            return psp_snprintf(buf, size, "%hd", static_cast<short>(x.i8v)) >= 0;
        case KIV_UINT8:
            return psp_snprintf(buf, size, "%hu", static_cast<unsigned short>(x.u8v)) >= 0;
        case KIV_INT16:
            return psp_snprintf(buf, size, "%hd", x.i16v) >= 0;
        case KIV_UINT16:
            return psp_snprintf(buf, size, "%hu", x.u16v) >= 0;
        case KIV_INT32:
            return psp_snprintf(buf, size, "%d", x.i32v) >= 0;
        case KIV_UINT32:
            return psp_snprintf(buf, size, "%u", x.u32v) >= 0;
        case KIV_INT64:
            return psp_snprintf(buf, size, "%ld", static_cast<long>(x.i64v)) >= 0;
        case KIV_UINT64:
        case KIV_ROWID:
            return psp_snprintf(buf, size, "%lu", static_cast<unsigned long>(x.u64v)) >= 0;
        case KIV_FLOAT:
            return formatReal(buf, size, static_cast<double>(x.fv)) >= 0;
        case KIV_DOUBLE:
            return formatReal(buf, size, x.dv) >= 0;
        case KIV_BCD:
            return x.bcd != nullptr && kiv_bcdToString(x.bcd, KIV_FALSE, buf, 41, nullptr) >= 0;
        case KIV_UUID:
            return x.uuid != nullptr && kiv_uuidToString(x.uuid, buf, size, KIV_FALSE) >= 0;
        case KIV_DATE:
            return kiv_dateToString(x.dtv, f.date, f.sep, buf, size, nullptr) >= 0;
        case KIV_TIME:
            return kiv_timeToString(x.tmv, f.time, buf, size, nullptr) >= 0;
        case KIV_TIMESTAMP:
            return kiv_timestampToString(x.tsv, f.date, f.sep, f.time, buf, size, nullptr) >= 0;
        default:
            return false;
    }
}

} // namespace

// Turns a scalar into KIV_CHAR text, with any new storage on the statement's row tag. NULLs and
// arrays pass through unchanged with sOKAY. Failures are only returned, not raised on the
// statement, and leave the value as it was.
extern "C" KIV_RETCODE convertToString(KIV_STMT hstmt, KIV_VALUE *value) {
    KIV_ASSERT(hstmt != nullptr && value != nullptr);
    if (value->status != vsOKAY || value->elts != 0) return sOKAY;
    const PSP_MEMTAG tag = hstmt->rowtag;
    if (valIsNarrowText(value->type) || isWideText(value->type)) {
        // The wide kinds are held as UTF-8 already: the text stays.
        const char *text = value->vt.cv != nullptr ? value->vt.cv : "";
        // Existing text is relabelled without a copy, so it still belongs to its former owner; a
        // null pointer becomes the empty string with length 1.
        setText(value, text, strlen(text) + 1);
        return sOKAY;
    }
    if (value->type == KIV_BINARY) {
        const size_t n = value->len;
        // Two characters for "0x", two per byte and the terminator: the bytes 0a ff give "0x0aff",
        // 7 bytes in all. An empty binary gives just "0x".
        char *hex = kiv::tagNewArray<char>(tag, 2 * n + 3, PSP_MEM_PLAIN);
        if (hex == nullptr) return eNOMEMORY;
        static constexpr char kDigits[] = "0123456789abcdef";
        const auto *bytes = static_cast<const uint8_t *>(value->vt.pv);
        hex[0] = '0';
        hex[1] = 'x';
        for (size_t i = 0; i < n; ++i) {
            // The high half of the byte comes first, so the digits read in the order of the bytes.
            hex[2 + 2 * i] = kDigits[bytes[i] >> 4];
            hex[3 + 2 * i] = kDigits[bytes[i] & 0xF];
        }
        hex[2 + 2 * n] = '\0';
        setText(value, hex, 2 * n + 3);
        return sOKAY;
    }
    char buf[400];
    // A type that formatScalar does not list, KIV_BOOL among them, ends here as a bad argument.
    if (!formatScalar(hstmt, value, buf, sizeof buf)) return eSQL_FCNARG;
    // The text was built on the stack, so it has to be copied to the row tag before the value can
    // point at it.
    char *text = kiv::tagStrdup(tag, buf);
    if (text == nullptr) return eNOMEMORY;
    setText(value, text, strlen(text) + 1);
    return sOKAY;
}
