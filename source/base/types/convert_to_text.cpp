/*
 * convert_to_text.cpp - the converters of the conversion matrix whose
 * destination is character text: numbers, decimals and UUIDs as a list
 * ("ARRAY[1,22,333]" for an array), binary data as hexadecimal read
 * piecewise, and dates and times in the context's formats.
 *
 * Every element text comes from the engine's own printf or from the
 * formatting routines of the decimal, UUID and date modules. tSize counts
 * the text with its terminator. A destination too small for the text loses
 * whole array elements (sTRUNCATE) or fraction digits of a timestamp
 * (sTRUNCATE); losing anything more is eDATALOST.
 */
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/types/bcd.h"
#include "base/types/convert.h"
#include "base/types/datetime.h"
#include "psp/psp_format.h"
#include "base/codec/uuid.h"

namespace {

/* Room for the longest element text and its terminator: a decimal takes at
 * most 35 characters, a double 22, a UUID 36. */
constexpr size_t kElemText = 64;

/* "ARRAY[" and "]" around the elements of an array. */
constexpr char kArrayOpen[] = "ARRAY[";
constexpr size_t kArrayOpenLen = sizeof kArrayOpen - 1;
constexpr size_t kArrayFrame = kArrayOpenLen + 1;

/* The text of one element into buf (kElemText bytes), its length without
 * the terminator into *len. */
using ElementText = KIV_RETCODE (*)(const void *elem, char *buf, size_t *len);

KIV_RETCODE printed(int n, size_t *len) {
    if (n < 0 || static_cast<size_t>(n) >= kElemText) return eRANGE;
    *len = static_cast<size_t>(n);
    return sOKAY;
}

template <typename T>
T load(const void *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* An integer's decimal text, as "%d" prints it (to_chars: no printf
 * engine for the commonest conversion). */
template <typename T>
KIV_RETCODE integerText(T v, char *buf, size_t *len) {
    const std::to_chars_result r = std::to_chars(buf, buf + kElemText - 1, v);
    if (r.ec != std::errc()) return eINVARG;
    *r.ptr = '\0';
    *len = static_cast<size_t>(r.ptr - buf);
    return sOKAY;
}

KIV_RETCODE int8Text(const void *e, char *buf, size_t *len) { return integerText(load<int8_t>(e), buf, len); }
KIV_RETCODE uint8Text(const void *e, char *buf, size_t *len) { return integerText(load<uint8_t>(e), buf, len); }
KIV_RETCODE int16Text(const void *e, char *buf, size_t *len) { return integerText(load<int16_t>(e), buf, len); }
KIV_RETCODE uint16Text(const void *e, char *buf, size_t *len) { return integerText(load<uint16_t>(e), buf, len); }
KIV_RETCODE int32Text(const void *e, char *buf, size_t *len) { return integerText(load<int32_t>(e), buf, len); }
KIV_RETCODE uint32Text(const void *e, char *buf, size_t *len) { return integerText(load<uint32_t>(e), buf, len); }
KIV_RETCODE int64Text(const void *e, char *buf, size_t *len) { return integerText(load<int64_t>(e), buf, len); }
KIV_RETCODE uint64Text(const void *e, char *buf, size_t *len) { return integerText(load<uint64_t>(e), buf, len); }

/* NaN (with its sign) and the infinities in words; the printf engine would
 * drop the sign of a NaN. */
bool specialText(double v, char *buf, size_t *len) {
    const char *word = nullptr;
    if (std::isnan(v))
        word = std::signbit(v) ? "-NAN" : "NAN";
    else if (std::isinf(v))
        word = v < 0 ? "-INF" : "INF";
    else
        return false;
    *len = strlen(word);
    memcpy(buf, word, *len + 1);
    return true;
}

KIV_RETCODE floatText(const void *e, char *buf, size_t *len) {
    const double v = load<float>(e);
    if (specialText(v, buf, len)) return sOKAY;
    return printed(psp_snprintf(buf, kElemText, "%.7G", v), len);
}
KIV_RETCODE doubleText(const void *e, char *buf, size_t *len) {
    const double v = load<double>(e);
    if (specialText(v, buf, len)) return sOKAY;
    return printed(psp_snprintf(buf, kElemText, "%.15G", v), len);
}

KIV_RETCODE decimalText(const void *e, char *buf, size_t *len) {
    const KIV_BCD_T bcd = load<KIV_BCD_T>(e);
    size_t stored = 0;
    const KIV_RETCODE rc = kiv_bcdToString(&bcd, KIV_FALSE, buf, kElemText, &stored);
    if (rc != sOKAY) return rc < 0 ? rc : eDATALOST;
    *len = stored - 1;
    return sOKAY;
}

KIV_RETCODE uuidText(const void *e, char *buf, size_t *len) {
    const KIV_UUID_T uuid = load<KIV_UUID_T>(e);
    const KIV_RETCODE rc = kiv_uuidToString(&uuid, buf, kElemText, KIV_FALSE);
    if (rc != sOKAY) return rc < 0 ? rc : eDATALOST;
    *len = strlen(buf);
    return sOKAY;
}

/* A value or an array as a list. The elements go in order while each one,
 * with its leading comma, the closing frame and the terminator, still fits
 * in tDstLen (0 sets no limit: the caller guarantees the room); the first
 * one that does not ends the list with sTRUNCATE. When not even the first
 * element fits, nothing is written and the result is eDATALOST with tSize
 * the bytes the whole text needs. Without a destination tSize is the size
 * of the whole text. */
KIV_RETCODE listToText(CNVCB *cb, size_t width, ElementText text) {
    if (cb->pvSrc == nullptr) return eINVARG;
    const bool isArray = cb->uSrcNumElems != 0;
    const size_t n = isArray ? cb->uSrcNumElems : 1;
    const auto *src = static_cast<const uint8_t *>(cb->pvSrc);
    char *out = static_cast<char *>(cb->pvDst);
    const size_t limit = out != nullptr ? cb->tDstLen : 0;

    size_t total = isArray ? kArrayFrame : 0; /* the text without its terminator */
    size_t at = 0;                            /* where the next element goes */
    size_t counted = 0;
    KIV_RETCODE rc = sOKAY;
    char buf[kElemText];
    for (size_t i = 0; i < n; i++) {
        size_t len = 0;
        KIV_TRY(text(src + i * width, buf, &len));
        const size_t add = len + (i != 0 ? 1 : 0);
        if (rc == sOKAY && limit != 0 && total + add >= limit) rc = sTRUNCATE;
        total += add;
        if (rc != sOKAY) {
            /* Only the size of the whole text is still wanted. */
            continue;
        }
        counted++;
        if (out == nullptr) continue;
        if (i == 0 && isArray) {
            memcpy(out, kArrayOpen, kArrayOpenLen);
            at = kArrayOpenLen;
        }
        if (i != 0) out[at++] = ',';
        memcpy(out + at, buf, len);
        at += len;
    }
    if (counted == 0) {
        cb->tSize = total + 1;
        return eDATALOST;
    }
    if (out == nullptr) {
        cb->tSize = total + 1;
        return sOKAY;
    }
    if (isArray) out[at++] = ']';
    out[at] = '\0';
    cb->tSize = at + 1;
    return rc;
}

/* ---- dates and times ----------------------------------------------------- */

/* Working buffers, terminator included. */
constexpr size_t kDateText = 11;
constexpr size_t kTimeText = 14;
constexpr size_t kTimeTZText = 21;
constexpr size_t kTimestampText = 26;
constexpr size_t kTimestampTZText = 32;

/* Characters of the fraction of a time format, its decimal point included. */
size_t fractionWidth(KIV_TIME_FORMAT tf) {
    switch (tf) {
        case KIV_HHMMSSF:
            return 2;
        case KIV_HHMMSSFF:
            return 3;
        case KIV_HHMMSSFFF:
            return 4;
        case KIV_HHMMSSFFFF:
            return 5;
        default:
            return 0;
    }
}

/* A formatting routine's result into the working buffer: an error as it
 * is; a cut text cannot be passed on as a whole one. */
KIV_RETCODE formatted(KIV_RETCODE rc) { return rc == sOKAY ? sOKAY : rc < 0 ? rc : eDATALOST; }

/* The text (L bytes with its terminator) into the destination. A text cut
 * short loses characters that matter: eDATALOST with what fit, terminated.
 * A destination of no bytes takes nothing. */
KIV_RETCODE placeDateText(CNVCB *cb, const char *text, size_t L) {
    cb->tSize = L;
    if (cb->pvDst == nullptr) return sOKAY;
    char *out = static_cast<char *>(cb->pvDst);
    const size_t K = cb->tDstLen;
    if (K >= L) {
        memcpy(out, text, L);
        return sOKAY;
    }
    if (K == 0) return eDATALOST;
    memcpy(out, text, K - 1);
    out[K - 1] = '\0';
    cb->tSize = K;
    return eDATALOST;
}

/* A timestamp text: cut inside the fraction it loses only fraction digits
 * (sTRUNCATE), and a cut that would leave the decimal point last drops the
 * point too; a cut before the fraction is eDATALOST. */
KIV_RETCODE placeTimestampText(CNVCB *cb, const char *text, size_t L) {
    const size_t K = cb->tDstLen;
    if (cb->pvDst == nullptr || K >= L || K == 0) return placeDateText(cb, text, L);
    char *out = static_cast<char *>(cb->pvDst);
    const size_t F = fractionWidth(cb->time_format);
    const KIV_RETCODE rc = L > K + F ? eDATALOST : sTRUNCATE;
    size_t keep = K - 1;
    if (F != 0 && L == K + F - 1) keep--;
    memcpy(out, text, keep);
    out[keep] = '\0';
    cb->tSize = keep + 1;
    return rc;
}

} // namespace

/* ---- numbers, decimals and UUIDs ------------------------------------------ */

KIV_RETCODE cnv_int8ToString(CNVCB *cb) { return listToText(cb, 1, int8Text); }
/* Also booleans, one byte each. */
KIV_RETCODE cnv_uint8ToString(CNVCB *cb) { return listToText(cb, 1, uint8Text); }
KIV_RETCODE cnv_int16ToString(CNVCB *cb) { return listToText(cb, 2, int16Text); }
KIV_RETCODE cnv_uint16ToString(CNVCB *cb) { return listToText(cb, 2, uint16Text); }
KIV_RETCODE cnv_int32ToString(CNVCB *cb) { return listToText(cb, 4, int32Text); }
KIV_RETCODE cnv_uint32ToString(CNVCB *cb) { return listToText(cb, 4, uint32Text); }
KIV_RETCODE cnv_int64ToString(CNVCB *cb) { return listToText(cb, 8, int64Text); }
/* Also row ids. */
KIV_RETCODE cnv_uint64ToString(CNVCB *cb) { return listToText(cb, 8, uint64Text); }
KIV_RETCODE cnv_floatToString(CNVCB *cb) { return listToText(cb, sizeof(float), floatText); }
KIV_RETCODE cnv_doubleToString(CNVCB *cb) { return listToText(cb, sizeof(double), doubleText); }
KIV_RETCODE cnv_decimalToString(CNVCB *cb) { return listToText(cb, sizeof(KIV_BCD_T), decimalText); }
KIV_RETCODE cnv_uuidToString(CNVCB *cb) { return listToText(cb, sizeof(KIV_UUID_T), uuidText); }

/* ---- binary data ---------------------------------------------------------- */

/* "0x" and two upper-case hexadecimal digits per byte, piecewise: each call
 * renders the bytes from offset that fit and advances offset; sNODATA once
 * the data is used up (an empty value is one piece, "0x", after which
 * offset stands past its end). A destination that cannot hold one byte's digits
 * after "0x" (or the empty text) takes nothing and the call is eDATALOST:
 * handing back an empty piece as sTRUNCATE would never get further. */
KIV_RETCODE cnv_binaryToString(CNVCB *cb) {
    size_t r = cb->offset < cb->tSrcLen ? cb->tSrcLen - cb->offset : 0;
    if (r == 0 && cb->offset != 0) return sNODATA;
    cb->tSize = r * 2 + 3;
    if (cb->pvDst == nullptr) return sOKAY;
    if (r != 0 && cb->pvSrc == nullptr) return eINVARG;
    if (cb->tDstLen < 3) return eDATALOST;
    const size_t room = (cb->tDstLen - 3) / 2;
    if (r != 0 && room == 0) return eDATALOST;
    KIV_RETCODE rc = sOKAY;
    if (r > room) {
        r = room;
        rc = sTRUNCATE;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto *in = static_cast<const uint8_t *>(cb->pvSrc) + cb->offset;
    char *out = static_cast<char *>(cb->pvDst);
    *out++ = '0';
    *out++ = 'x';
    for (size_t i = 0; i < r; i++) {
        *out++ = kHex[in[i] >> 4];
        *out++ = kHex[in[i] & 0x0F];
    }
    *out = '\0';
    cb->offset += cb->tSrcLen == 0 ? 1 : r;
    cb->tSize = r * 2 + 3;
    return rc;
}

/* ---- dates and times ------------------------------------------------------ */

KIV_RETCODE cnv_dateToString(CNVCB *cb) {
    if (cb->pvSrc == nullptr) return eINVARG;
    char text[kDateText];
    size_t L = 0;
    KIV_TRY(formatted(
        kiv_dateToString(load<KIV_PACKED_DATE_T>(cb->pvSrc), cb->date_format, cb->date_sep, text, sizeof text, &L)));
    return placeDateText(cb, text, L);
}

KIV_RETCODE cnv_timeToString(CNVCB *cb) {
    if (cb->pvSrc == nullptr) return eINVARG;
    char text[kTimeText];
    size_t L = 0;
    KIV_TRY(formatted(kiv_timeToString(load<KIV_PACKED_TIME_T>(cb->pvSrc), cb->time_format, text, sizeof text, &L)));
    return placeDateText(cb, text, L);
}

KIV_RETCODE cnv_timeTZToString(CNVCB *cb) {
    if (cb->pvSrc == nullptr) return eINVARG;
    char text[kTimeTZText];
    size_t L = 0;
    KIV_TRY(
        formatted(kiv_timetzToString(load<KIV_PACKED_TIMETZ_T>(cb->pvSrc), cb->time_format, text, sizeof text, &L)));
    return placeDateText(cb, text, L);
}

KIV_RETCODE cnv_timestampToString(CNVCB *cb) {
    if (cb->pvSrc == nullptr) return eINVARG;
    char text[kTimestampText];
    size_t L = 0;
    KIV_TRY(formatted(kiv_timestampToString(load<KIV_PACKED_TIMESTAMP_T>(cb->pvSrc), cb->date_format, cb->date_sep,
                                            cb->time_format, text, sizeof text, &L)));
    return placeTimestampText(cb, text, L);
}

KIV_RETCODE cnv_timestampTZToString(CNVCB *cb) {
    if (cb->pvSrc == nullptr) return eINVARG;
    char text[kTimestampTZText];
    size_t L = 0;
    KIV_TRY(formatted(kiv_timestamptzToString(load<KIV_PACKED_TIMESTAMPTZ_T>(cb->pvSrc), cb->date_format, cb->date_sep,
                                              cb->time_format, text, sizeof text, &L)));
    /* The zone follows the fraction: a cut end loses zone characters, never
     * only fraction digits. */
    return placeDateText(cb, text, L);
}
