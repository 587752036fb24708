/*
 * convert_identity.cpp - the converters of the conversion matrix whose
 * source and destination are the same type: numbers, decimals, dates and
 * times, UUIDs and row ids copied element by element, and text and binary
 * data copied piecewise, so that a long value can be read in several calls
 * that share one context.
 */
#include "base/types/convert.h"

#include <cstring>

static_assert(sizeof(KIV_BCD_T) == 37 && sizeof(KIV_UUID_T) == 16 && sizeof(KIV_PACKED_TIMESTAMPTZ_T) == 12,
              "element widths of the same-type copies");

namespace {

size_t elementCount(const CNVCB *cb) { return cb->uSrcNumElems != 0 ? cb->uSrcNumElems : 1; }

/* Copies the source elements as bytes. A destination holds tDstLen / width
 * elements; a tDstLen of 0 is a value's own storage, room for one element.
 * Elements that do not fit are dropped with sTRUNCATE, and a room that says
 * it is smaller than one element receives nothing. */
KIV_RETCODE copyValueTrunc(CNVCB *cb, size_t width) {
    size_t n = elementCount(cb);
    if (cb->pvDst == nullptr) {
        cb->tSize = n * width;
        return sOKAY;
    }
    if (cb->pvSrc == nullptr) return eINVARG;
    KIV_RETCODE rc = sOKAY;
    size_t room = cb->tDstLen / width;
    if (cb->tDstLen == 0) room = 1;
    if (n > room) {
        n = room;
        rc = sTRUNCATE;
    }
    memmove(cb->pvDst, cb->pvSrc, n * width);
    cb->tSize = n * width;
    return rc;
}

/* A date or time that does not fit whole has lost data. */
KIV_RETCODE copyDateTime(CNVCB *cb, size_t width) {
    const KIV_RETCODE rc = copyValueTrunc(cb, width);
    return rc == sTRUNCATE ? eDATALOST : rc;
}

/* Bytes of a piecewise source left to read from offset. */
size_t remaining(const CNVCB *cb, size_t srcLen) { return cb->offset < srcLen ? srcLen - cb->offset : 0; }

} // namespace

/* Text, piecewise: each call copies what fits from offset with a
 * terminator and advances offset; sNODATA once the text is used up. A
 * destination of one byte takes the next character alone. The one piece
 * of an empty text consumes its terminator, so that the next call ends the
 * reading too. */
KIV_RETCODE cnv_strcpyTrunc(CNVCB *cb) {
    const char *text = static_cast<const char *>(cb->pvSrc);
    if (text == nullptr) return eINVARG;
    if (cb->pvDst == nullptr) {
        const size_t l = strlen(text);
        if (l == 0 && cb->offset != 0) return sNODATA;
        cb->tSize = l + 1;
        return sOKAY;
    }
    /* tSrcLen counts the terminator; text without a length brings its own. */
    const size_t srcLen = cb->tSrcLen != 0 ? cb->tSrcLen : strlen(text) + 1;
    const size_t r = remaining(cb, srcLen);
    if (r == 0) return cb->offset != 0 ? sNODATA : eINVARG;
    char *out = static_cast<char *>(cb->pvDst);
    if (cb->tDstLen == 0) {
        cb->tSize = 0;
        return sTRUNCATE;
    }
    if (cb->tDstLen == 1) {
        /* The terminator is no character of the text: once only it is
         * left the text is used up, and an empty text reads as itself,
         * as it does into a larger destination. */
        if (r == 1) {
            if (cb->offset != 0) return sNODATA;
            out[0] = '\0';
            cb->offset = 1;
            cb->tSize = 1;
            return sOKAY;
        }
        out[0] = text[cb->offset];
        cb->offset += 1;
        cb->tSize = 2;
        return sOKAY;
    }
    const size_t l = r < cb->tDstLen ? r - 1 : cb->tDstLen - 1;
    if (l == 0 && cb->offset != 0) return sNODATA;
    memmove(out, text + cb->offset, l);
    out[l] = '\0';
    cb->offset += l == 0 ? 1 : l; /* l is 0 only for an empty text */
    if (r > cb->tDstLen) {
        cb->tSize = cb->tDstLen;
        return sTRUNCATE;
    }
    cb->tSize = l + 1;
    return sOKAY;
}

/* Binary data, piecewise: as many bytes as fit from offset. An empty value
 * is one empty piece, after which offset stands past its end. */
KIV_RETCODE cnv_memcpyTrunc(CNVCB *cb) {
    const size_t r = remaining(cb, cb->tSrcLen);
    if (r == 0 && cb->offset != 0) return sNODATA;
    if (cb->pvDst == nullptr) {
        cb->tSize = r;
        return sOKAY;
    }
    if (r != 0 && cb->pvSrc == nullptr) return eINVARG;
    size_t n = r;
    KIV_RETCODE rc = sOKAY;
    if (r > cb->tDstLen) {
        n = cb->tDstLen;
        rc = sTRUNCATE;
    }
    if (n != 0) memmove(cb->pvDst, static_cast<const uint8_t *>(cb->pvSrc) + cb->offset, n);
    cb->offset += cb->tSrcLen == 0 ? 1 : n;
    cb->tSize = n;
    return rc;
}

/* Booleans and uint8 values to booleans of one byte, 1 for anything not 0. */
KIV_RETCODE cnv_uint8ToBooleanTrunc(CNVCB *cb) {
    size_t n = elementCount(cb);
    if (cb->pvDst == nullptr) {
        cb->tSize = n;
        return sOKAY;
    }
    if (cb->pvSrc == nullptr) return eINVARG;
    KIV_RETCODE rc = sOKAY;
    const size_t room = cb->tDstLen != 0 ? cb->tDstLen : 1;
    if (n > room) {
        n = room;
        rc = sTRUNCATE;
    }
    const auto *in = static_cast<const uint8_t *>(cb->pvSrc);
    auto *out = static_cast<uint8_t *>(cb->pvDst);
    for (size_t i = 0; i < n; i++) out[i] = in[i] != 0 ? 1 : 0;
    cb->tSize = n;
    return rc;
}

KIV_RETCODE cnv_int8ToInt8Trunc(CNVCB *cb) { return copyValueTrunc(cb, 1); }
KIV_RETCODE cnv_uint8ToUInt8Trunc(CNVCB *cb) { return copyValueTrunc(cb, 1); }
KIV_RETCODE cnv_int16ToInt16Trunc(CNVCB *cb) { return copyValueTrunc(cb, 2); }
KIV_RETCODE cnv_uint16ToUInt16Trunc(CNVCB *cb) { return copyValueTrunc(cb, 2); }
KIV_RETCODE cnv_int32ToInt32Trunc(CNVCB *cb) { return copyValueTrunc(cb, 4); }
KIV_RETCODE cnv_uint32ToUInt32Trunc(CNVCB *cb) { return copyValueTrunc(cb, 4); }
KIV_RETCODE cnv_int64ToInt64Trunc(CNVCB *cb) { return copyValueTrunc(cb, 8); }
/* Also row id to row id and row id to uint64. */
KIV_RETCODE cnv_uint64ToUInt64Trunc(CNVCB *cb) { return copyValueTrunc(cb, 8); }
KIV_RETCODE cnv_floatToFloatTrunc(CNVCB *cb) { return copyValueTrunc(cb, sizeof(float)); }
KIV_RETCODE cnv_doubleToDoubleTrunc(CNVCB *cb) { return copyValueTrunc(cb, sizeof(double)); }
KIV_RETCODE cnv_decimalToDecimalTrunc(CNVCB *cb) { return copyValueTrunc(cb, sizeof(KIV_BCD_T)); }
KIV_RETCODE cnv_uuidToUuidTrunc(CNVCB *cb) { return copyValueTrunc(cb, sizeof(KIV_UUID_T)); }

KIV_RETCODE cnv_dateToDate(CNVCB *cb) { return copyDateTime(cb, sizeof(KIV_PACKED_DATE_T)); }
KIV_RETCODE cnv_timeToTime(CNVCB *cb) { return copyDateTime(cb, sizeof(KIV_PACKED_TIME_T)); }
KIV_RETCODE cnv_timeTZToTimeTZ(CNVCB *cb) { return copyDateTime(cb, sizeof(KIV_PACKED_TIMETZ_T)); }
KIV_RETCODE cnv_timestampToTimestamp(CNVCB *cb) { return copyDateTime(cb, sizeof(KIV_PACKED_TIMESTAMP_T)); }
KIV_RETCODE cnv_timestampTZToTimestampTZ(CNVCB *cb) { return copyDateTime(cb, sizeof(KIV_PACKED_TIMESTAMPTZ_T)); }
