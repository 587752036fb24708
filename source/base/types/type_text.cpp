/*
 * type_text.cpp - the text operations of every type: tostring writes a
 * column value (or one element of an array column) as text through an
 * output callback, fromstring builds a value from text with its payload in
 * a memory tag. Binary values read and write as hexadecimal digits, or as
 * Base64 under flag 0x40, as do character values under that flag.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/codec/base64.h"
#include "base/types/bcd.h"
#include "base/containers/buffer.h"
#include "base/types/datetime.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/psp_strutil.h"
#include "base/types/typeops.h"
#include "base/codec/uuid.h"

namespace {

// Both directions test this bit: the writers for binary, varbinary and utf8, and their matching
// readers. The other types ignore it.
constexpr uint32_t kFlagBase64 = 0x40;
// With this bit the number, decimal, date, time, UUID and utf8 writers return sOKAY without
// calling the output callback. Numbers and decimal array columns check the element index first, so
// a bad index still gives eRANGE. The fromstring functions do not look at it.
constexpr uint32_t kFlagNoOutput = 0x80;

/* ---- output ----------------------------------------------------------------- */

/* Passes units on but drops the terminator the Base64 encoder ends with. */
struct NoZeroOut {
    // The caller's real callback and its context. The struct itself travels as the context of
    // noZeroEmit and lives on the stack of writeBytes, so it must not be used after that function
    // returns.
    KIV_OUTPUT_FCN fcn;
    KIV_OUTPUT_CTX ctx;
};
// A zero unit is swallowed with sOKAY so that the encoder carries on. Base64 text contains no zero
// of its own, so only the terminator is lost. The caller's return code goes back unchanged, which
// lets a failing callback reach the encoder.
KIV_RETCODE noZeroEmit(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *o = static_cast<NoZeroOut *>(ctx);
    return unit == 0 ? sOKAY : o->fcn(o->ctx, unit);
}

// Writes n bytes as Base64 or as two uppercase digits each. p may be null when n is 0, because
// neither loop then reads it.
KIV_RETCODE writeBytes(const uint8_t *p, size_t n, uint32_t flags, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    if (fcn == nullptr) return eINVNULLARG;
    if (flags & kFlagBase64) {
        NoZeroOut out{fcn, ctx};
        B_BASE64 b64;
        (void)b_base64EncodeStart(&b64, noZeroEmit, &out); // only initialises
        for (size_t i = 0; i < n; ++i) KIV_TRY(b_base64EncodeByte(&b64, p[i]));
        return b_base64EncodeEnd(&b64);
    }
    // The high four bits are written first, the order parseBinary expects: byte 0x3F gives
    // digits[3] and digits[15], so "3F".
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        KIV_TRY(fcn(ctx, static_cast<uint8_t>(digits[p[i] >> 4])));
        KIV_TRY(fcn(ctx, static_cast<uint8_t>(digits[p[i] & 15])));
    }
    return sOKAY;
}

/* The element to write: the inline value for a scalar column, element elem
 * of the array otherwise. eRANGE past the column's or the value's elements. */
template <class T>
KIV_RETCODE elementOf(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, uint32_t elem, T *out) {
    // An element count of 0 in the column marks a scalar. Its bytes sit directly in vt, so they
    // are copied from there and elem is ignored.
    if (pi->elems == 0) {
        memcpy(out, &v->vt, sizeof(T));
        return sOKAY;
    }
    // Both counts matter, since a value may hold fewer elements than its column declares. With 10
    // declared and 4 held, elem 3 is read and elem 5 gives eRANGE. A null array also ends here,
    // before the copy below could read through it.
    if (elem >= pi->elems || elem >= v->elts || v->vt.pv == nullptr) return eRANGE;
    memcpy(out, static_cast<const uint8_t *>(v->vt.pv) + size_t{elem} * sizeof(T), sizeof(T));
    return sOKAY;
}

template <class T>
KIV_RETCODE numToString(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, uint32_t elem, uint32_t flags, KIV_OUTPUT_FCN fcn,
                        KIV_OUTPUT_CTX ctx) {
    // T must have exactly the width of a stored element, since elementOf uses sizeof(T) both as
    // the copy size and as the stride through the array.
    T x;
    KIV_TRY(elementOf(pi, v, elem, &x));
    if (flags & kFlagNoOutput) return sOKAY;
    // Seventeen significant digits are enough for a double to be read back unchanged. A float is
    // widened first, so its exact stored value shows: 0.1f is written as 0.10000000149011612.
    if constexpr (std::is_floating_point_v<T>)
        return psp_fnprintf(fcn, ctx, "%.17g", static_cast<double>(x));
    else if constexpr (std::is_signed_v<T>)
        return psp_fnprintf(fcn, ctx, "%ld", static_cast<long>(x));
    else
        return psp_fnprintf(fcn, ctx, "%lu", static_cast<unsigned long>(x));
}

/* ---- input ------------------------------------------------------------------ */

template <class T>
KIV_RETCODE parseNum(const char *s, T *out) {
    if constexpr (std::is_same_v<T, double>) {
        *out = strtod(s, nullptr);
        return sOKAY;
    } else if constexpr (std::is_same_v<T, float>) {
        // The text is read as a double so that the range can be tested before narrowing. The
        // bounds are the largest finite and the smallest normal float: 1e39 and 1e-40 both give
        // eRANGE, while an exact zero is let through by the a != 0.0 test.
        double d = strtod(s, nullptr);
        double a = std::fabs(d);
        if (a > 3.4028234663852886e38 || (a != 0.0 && a < 1.1754943508222875e-38)) return eRANGE;
        *out = static_cast<float>(d);
        return sOKAY;
    } else if constexpr (std::is_signed_v<T>) {
        // Signed types of every width are parsed as 64 bits and then checked against T, so the
        // cast cannot change the number. For int8_t, -128 is accepted and 128 gives eRANGE. For
        // int64_t the check cannot fail, and the result of psp_atoi64 alone decides.
        int64_t v = 0;
        KIV_TRY(psp_atoi64(s, &v));
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return eRANGE;
        *out = static_cast<T>(v);
        return sOKAY;
    } else {
        // The same scheme for unsigned types, where only the upper bound needs a test: for
        // uint8_t, 255 passes and 256 gives eRANGE.
        uint64_t v = 0;
        KIV_TRY(psp_atoui64(s, &v));
        if (v > std::numeric_limits<T>::max()) return eRANGE;
        *out = static_cast<T>(v);
        return sOKAY;
    }
}

// Only the two words are accepted, in upper, lower or mixed case. Anything else, such as "1",
// "yes" or an empty string, gives eRANGE and leaves out untouched.
KIV_RETCODE parseBool(const char *s, KIV_BOOL_T *out) {
    if (strcasecmp(s, "true") == 0)
        *out = KIV_TRUE;
    else if (strcasecmp(s, "false") == 0)
        *out = KIV_FALSE;
    else
        return eRANGE;
    return sOKAY;
}

/* Fills element elem of a fresh zero-filled array for an array column, else
 * the scalar; the value changes only on success. */
template <class T, class Parse>
KIV_RETCODE arrayableFromString(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t elem, PSP_MEMTAG tag, const char *input,
                                Parse parse) {
    T x{};
    // The index check and the parse both come before the allocation, so neither failure leaves
    // memory to free.
    if (pi->elems != 0 && elem >= pi->elems) return eRANGE;
    KIV_TRY(parse(input, &x));
    if (pi->elems != 0) {
        // The block covers every declared element, with all but elem left zero. For four int32_t
        // elements and elem 2 it has 16 bytes, and the number goes to offset 8. Its address
        // replaces whatever vt.pv held, without freeing it.
        void *a = nullptr;
        KIV_TRY(psp_getMem_rc(size_t{pi->elems} * sizeof(T), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &a, __FILE__,
                              __LINE__));
        memcpy(static_cast<uint8_t *>(a) + size_t{elem} * sizeof(T), &x, sizeof(T));
        value->vt.pv = a;
    } else {
        // Clearing all eight bytes first keeps old contents out of the part that a narrower T does
        // not cover: an int8_t writes one byte and the other seven stay zero.
        value->vt.u64v = 0;
        memcpy(&value->vt, &x, sizeof(T));
    }
    // The element count is the full declared one for an array and 0 for a scalar, which is what
    // elementOf relies on when it reads the value back.
    value->len = 0;
    value->elts = pi->elems;
    value->type = pi->type;
    value->status = vsOKAY;
    return sOKAY;
}

// Sets everything except the payload in vt, which the caller stores itself. Callers reach it only
// once parsing has succeeded, so a failed fromstring leaves the value as it was.
void setSingle(SCH_TYPE_INFO_C pi, KIV_VALUE *value, size_t len) {
    value->len = len;
    value->elts = 0;
    value->type = pi->type;
    value->status = vsOKAY;
}

/* A block of n bytes from tag receiving a parsed record; kept only when the
 * parser succeeds. */
template <class R, class Parse>
KIV_RETCODE blockFromString(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, const char *input, Parse parse) {
    void *p = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(R), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &p, __FILE__, __LINE__));
    // On failure the block goes back under the tag it was taken from, and the value has not been
    // touched yet.
    if (KIV_RETCODE rc = parse(input, static_cast<R *>(p)); rc != sOKAY) {
        psp_freeMem(p, tag, __FILE__, __LINE__);
        return rc;
    }
    setSingle(pi, value, 0);
    // From here the value holds the only pointer to the block. Decimal, UUID and timestamptz
    // writers read it through their own pointer members of vt.
    value->vt.pv = p;
    return sOKAY;
}

// Returns 0 to 15 for a digit in either case and -1 for any other character, so callers must test
// the sign before combining digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Pairs of hexadecimal digits, the first giving the high four bits. */
KIV_RETCODE parseBinary(const char *s, KIV_BUFFER *buf) {
    // An odd count is refused before anything is emitted, which also keeps s[i + 1] inside the
    // text. "4f0A" gives the bytes 0x4F and 0x0A, "abc" gives eRANGE, and empty text succeeds with
    // no bytes. After a bad digit the earlier bytes stay in the buffer, which the caller releases.
    size_t n = strlen(s);
    if (n % 2 != 0) return eRANGE;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return eRANGE;
        KIV_TRY(b_buffEmitByte(buf, static_cast<uint32_t>(hi << 4 | lo)));
    }
    return sOKAY;
}

/* Binary or varbinary text into bytes; the value gets them with their count. */
KIV_RETCODE bytesFromString(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t flags, PSP_MEMTAG tag, const char *input,
                            size_t maxLen) {
    KIV_BUFFER buf;
    b_buffInit(&buf, tag);
    KIV_RETCODE rc;
    if (flags & kFlagBase64) {
        // The decoder pulls characters through stringInputFcn, starting at position 0, and pushes
        // bytes into the buffer until the text ends.
        B_STRING_INPUT_CTX in{input, 0};
        rc = b_base64DecodeFcn(stringInputFcn, &in, b_buffEmitByte, &buf);
    } else {
        rc = parseBinary(input, &buf);
    }
    // The limit applies to the decoded bytes, not to the characters of the text, so it is tested
    // after decoding. An error from decoding is kept and not replaced.
    if (rc == sOKAY && buf.len > maxLen) rc = eRANGE;
    if (rc != sOKAY) {
        b_buffTerm(&buf);
        return rc;
    }
    setSingle(pi, value, buf.len);
    // The buffer's memory passes to the value and is therefore not released on success. With no
    // bytes the value gets a null pointer and the buffer is terminated here, so nothing is left
    // without an owner. The binary and varbinary writers read null as zero bytes.
    value->vt.pv = buf.len != 0 ? buf.data.ptr : nullptr;
    if (buf.len == 0) b_buffTerm(&buf);
    return sOKAY;
}

} // namespace

extern "C" {

// Hands out one byte per call. The cast to uint8_t keeps bytes from 0x80 upwards from turning into
// large sign-extended units. The position does not move past the terminator, so further calls keep
// returning eEOD.
KIV_RETCODE stringInputFcn(KIV_INPUT_CTX ctx, uint32_t *pch) {
    auto *in = static_cast<B_STRING_INPUT_CTX *>(ctx);
    auto c = static_cast<uint8_t>(in->text[in->pos]);
    if (c == 0) return eEOD;
    *pch = c;
    ++in->pos;
    return sOKAY;
}

/* ---- boolean and numbers --------------------------------------------------------- */

KIV_RETCODE b_type_tostring_bool(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, uint32_t elem, uint32_t,
                                 KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    // Only a stored KIV_TRUE is written as "true"; any other value is written as "false".
    KIV_BOOL_T b;
    KIV_TRY(elementOf(pi, value, elem, &b));
    return psp_fnprintf(fcn, ctx, "%s", b == KIV_TRUE ? "true" : "false");
}
KIV_RETCODE b_type_fromstring_bool(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t elem, uint32_t, PSP_MEMTAG tag,
                                   const char *input) {
    return arrayableFromString<KIV_BOOL_T>(pi, value, elem, tag, input, parseBool);
}

// Defines the pair of text functions for one numeric type: w completes the function names and T is
// the stored C type. KIV_NUM_TEXT(int8, int8_t) yields b_type_tostring_int8 and
// b_type_fromstring_int8. T selects the branches in numToString and parseNum, so it must match the
// stored width.
#define KIV_NUM_TEXT(w, T)                                                                                             \
    KIV_RETCODE b_type_tostring_##w(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, uint32_t elem, uint32_t flags,         \
                                    KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {                                          \
        return numToString<T>(pi, value, elem, flags, fcn, ctx);                                                       \
    }                                                                                                                  \
    KIV_RETCODE b_type_fromstring_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t elem, uint32_t, PSP_MEMTAG tag,   \
                                      const char *input) {                                                             \
        return arrayableFromString<T>(pi, value, elem, tag, input, parseNum<T>);                                       \
    }
KIV_NUM_TEXT(int8, int8_t)
KIV_NUM_TEXT(uint8, uint8_t)
KIV_NUM_TEXT(int16, int16_t)
KIV_NUM_TEXT(uint16, uint16_t)
KIV_NUM_TEXT(int32, int32_t)
KIV_NUM_TEXT(uint32, uint32_t)
KIV_NUM_TEXT(int64, int64_t)
KIV_NUM_TEXT(uint64, uint64_t)
KIV_NUM_TEXT(float, float)
KIV_NUM_TEXT(double, double)
#undef KIV_NUM_TEXT

/* ---- decimal --------------------------------------------------------------------------- */

KIV_RETCODE b_type_tostring_bcd(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, uint32_t elem, uint32_t flags,
                                KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    // An array column keeps its decimals one after another behind this pointer, so adding elem
    // steps over whole records. A scalar uses the pointer as it is and ignores elem.
    const KIV_BCD_T *b = value->vt.bcd;
    if (pi->elems != 0) {
        if (elem >= pi->elems || elem >= value->elts) return eRANGE;
        b += elem;
    }
    if (flags & kFlagNoOutput) return sOKAY;
    return kiv_bcdFormatWithScale(b, 255, KIV_TRUE, fcn, ctx);
}
KIV_RETCODE b_type_fromstring_bcd(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG tag,
                                  const char *input) {
    return blockFromString<KIV_BCD_T>(pi, value, tag, input, kiv_bcdFromString);
}

/* ---- dates and times ------------------------------------------------------------------ */

KIV_RETCODE b_type_tostring_date(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags, KIV_OUTPUT_FCN fcn,
                                 KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    return dt_dateFormat(fcn, ctx, value->vt.dtv, KIV_YYYYMMDD, '-');
}
KIV_RETCODE b_type_tostring_time(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags, KIV_OUTPUT_FCN fcn,
                                 KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    return dt_timeFormat(fcn, ctx, value->vt.tmv, KIV_HHMMSSFFFF);
}
KIV_RETCODE b_type_tostring_timetz(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags,
                                   KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    return dt_timetzFormat(fcn, ctx, value->vt.tmzv, KIV_HHMMSSFFFF);
}
KIV_RETCODE b_type_tostring_timestamp(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags,
                                      KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    return dt_timestampFormat(fcn, ctx, value->vt.tsv, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF);
}
KIV_RETCODE b_type_tostring_timestamptz(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags,
                                        KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    // This type is held through a pointer, while the other date and time types lie inside vt, so
    // it alone needs a null test before the value is read.
    if (value->vt.tszv == nullptr) return eINVNULLARG;
    return dt_timestamptzFormat(fcn, ctx, *value->vt.tszv, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF);
}

KIV_RETCODE b_type_fromstring_date(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG,
                                   const char *input) {
    // Parsing goes into a local, so an error returns before the value is changed. The eight bytes
    // of u64v are cleared before the date is stored, so that no old bytes remain beside it.
    KIV_PACKED_DATE_T x = 0;
    KIV_TRY(dt_dateFromString(input, KIV_YYYYMMDD, &x));
    setSingle(pi, value, 0);
    value->vt.u64v = 0;
    value->vt.dtv = x;
    return sOKAY;
}
KIV_RETCODE b_type_fromstring_time(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG,
                                   const char *input) {
    KIV_PACKED_TIME_T x = 0;
    const char *p = input;
    KIV_TRY(convertStringToTimePortion(&p, &x));
    setSingle(pi, value, 0);
    value->vt.u64v = 0;
    value->vt.tmv = x;
    return sOKAY;
}
KIV_RETCODE b_type_fromstring_timetz(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG,
                                     const char *input) {
    KIV_PACKED_TIMETZ_T x;
    // The local is zeroed before parsing and later copied whole into the value, so a field the
    // parser does not set arrives as zero.
    memset(&x, 0, sizeof x);
    KIV_TRY(dt_timetzFromString(input, &x));
    setSingle(pi, value, 0);
    value->vt.tmzv = x;
    return sOKAY;
}
KIV_RETCODE b_type_fromstring_timestamp(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG,
                                        const char *input) {
    KIV_PACKED_TIMESTAMP_T x{};
    KIV_TRY(dt_timestampFromString(input, KIV_YYYYMMDD, &x));
    setSingle(pi, value, 0);
    value->vt.tsv = x;
    return sOKAY;
}
KIV_RETCODE b_type_fromstring_timestamptz(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG tag,
                                          const char *input) {
    // The lambda fixes the date order, turning the three-argument parser into the two-argument
    // form blockFromString calls. The record goes into a block from tag because the value holds
    // this type by pointer.
    return blockFromString<KIV_PACKED_TIMESTAMPTZ_T>(
        pi, value, tag, input,
        [](const char *s, KIV_PACKED_TIMESTAMPTZ_T *x) { return dt_timestamptzFromString(s, KIV_YYYYMMDD, x); });
}

/* ---- UUID ---------------------------------------------------------------------------------- */

KIV_RETCODE b_type_tostring_uuid(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags, KIV_OUTPUT_FCN fcn,
                                 KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    return b_uuidFormat(value->vt.uuid, KIV_TRUE, fcn, ctx);
}
KIV_RETCODE b_type_fromstring_uuid(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t, PSP_MEMTAG tag,
                                   const char *input) {
    return blockFromString<KIV_UUID_T>(pi, value, tag, input, kiv_uuidFromString);
}

/* ---- character types ------------------------------------------------------------------------- */

KIV_RETCODE b_type_tostring_utf8(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags, KIV_OUTPUT_FCN fcn,
                                 KIV_OUTPUT_CTX ctx) {
    if (flags & kFlagNoOutput) return sOKAY;
    // A null pointer is written as empty text. The terminator is not part of the output on either
    // path: strlen leaves it out for Base64, and the plain loop stops at it.
    const char *s = value->vt.cv != nullptr ? value->vt.cv : "";
    if (flags & kFlagBase64) return writeBytes(reinterpret_cast<const uint8_t *>(s), strlen(s), flags, fcn, ctx);
    if (fcn == nullptr) return eINVNULLARG;
    // Text goes out byte by byte, so a multi-byte UTF-8 character takes several callback calls.
    // The cast keeps its bytes in the range 128 to 255 where char is signed.
    for (; *s; ++s) KIV_TRY(fcn(ctx, static_cast<uint8_t>(*s)));
    return sOKAY;
}
KIV_RETCODE b_type_fromstring_utf8(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t flags, PSP_MEMTAG tag,
                                   const char *input) {
    KIV_BUFFER buf;
    b_buffInit(&buf, tag);
    KIV_RETCODE rc = sOKAY;
    if (flags & kFlagBase64) {
        B_BASE64 b64;
        (void)b_base64DecodeStart(&b64, b_buffEmitByte, &buf); // only initialises
        // The loop stops at the first character the decoder refuses, and the decoder is finished
        // only if all of them were accepted, so the first error is the one returned.
        for (const char *s = input; rc == sOKAY && *s; ++s) rc = b_base64DecodeChar(&b64, *s);
        if (rc == sOKAY) rc = b_base64DecodeEnd(&b64);
    } else {
        rc = b_buffEmitString(&buf, input);
    }
    // The terminator has to be added before strlen runs below; the utf8 writer depends on it as
    // well.
    if (rc == sOKAY) rc = b_buffEmitByte(&buf, 0);
    if (rc != sOKAY) {
        b_buffTerm(&buf);
        return rc;
    }
    // The length counts the terminator: "abc" gives 4 and empty text gives 1. The buffer's memory
    // now belongs to the value.
    setSingle(pi, value, strlen(buf.data.str) + 1);
    value->vt.cv = buf.data.str;
    return sOKAY;
}

/* ---- binary and varbinary ------------------------------------------------------------------ */

KIV_RETCODE b_type_tostring_binary(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, uint32_t, uint32_t flags,
                                   KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    // A length of 0 stands for the full declared width, and a longer one is cut to it. With 8
    // declared, a length of 4 writes 4 bytes, while 0 and 12 both write 8. The payload must hold
    // that many bytes unless the pointer is null, which writes none.
    size_t decl = pi->x.bin.len;
    size_t n = value->len != 0 && value->len < decl ? value->len : decl;
    if (value->vt.pv == nullptr) n = 0;
    return writeBytes(static_cast<const uint8_t *>(value->vt.pv), n, flags & kFlagBase64, fcn, ctx);
}
KIV_RETCODE b_type_fromstring_binary(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t flags, PSP_MEMTAG tag,
                                     const char *input) {
    // SIZE_MAX switches off the length test in bytesFromString, so the declared width plays no
    // part in parsing.
    return bytesFromString(pi, value, flags, tag, input, SIZE_MAX);
}
/* Varbinary text values hold their bytes and count like every other
 * varbinary value, so that they pack, copy and compare as such. */
KIV_RETCODE b_type_tostring_varbinary(SCH_TYPE_INFO_C, const KIV_VALUE *value, uint32_t, uint32_t flags,
                                      KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    // Here a length of 0 really means no bytes, unlike the binary writer, where it selects the
    // declared width.
    size_t n = value->vt.pv != nullptr ? value->len : 0;
    return writeBytes(static_cast<const uint8_t *>(value->vt.pv), n, flags & kFlagBase64, fcn, ctx);
}
KIV_RETCODE b_type_fromstring_varbinary(SCH_TYPE_INFO_C pi, KIV_VALUE *value, uint32_t, uint32_t flags, PSP_MEMTAG tag,
                                        const char *input) {
    // At most 65535 decoded bytes are accepted, which is 131070 hexadecimal digits; two digits
    // more give eRANGE.
    return bytesFromString(pi, value, flags, tag, input, 65535);
}

} // extern "C"
