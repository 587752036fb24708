/*
 * value_convert.cpp - conversion of a value, or of the raw bytes of one
 * value, into a new value of another type.
 *
 * The value interface works out how long the destination's payload must be,
 * allocates it from the caller's tag and hands the prepared destination to
 * the conversion dispatch (b_convertKivValue), which fills it in.
 */
#include "base/types/value.h"

#include <cstring>

#include "psp/psp.h"
#include "base/types/typeinfo.h"
#include "base/util/utils.h"

using kiv::isLob;
using kiv::isUtf8Text;
using kiv::typeClass;

namespace {

/* Text kinds that differ only in the wide UTF-8 marking hold the same bytes:
 * KIV_CHAR and KIV_WCHAR_UTF8, KIV_VARCHAR and KIV_WVARCHAR_UTF8. */
bool sameUtf8Text(KIV_TYPE a, KIV_TYPE b) {
    return isUtf8Text(a) && isUtf8Text(b) && (static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b)) == 0x200u;
}

/* The formats a conversion renders and reads dates and times with. */
struct Formats {
    KIV_DATE_FORMAT date_format;
    char date_sep;
    KIV_TIME_FORMAT time_format;
    int16_t tz_disp;
};

/* The bytes the conversion of src into dstType produces when nothing limits
 * it, as its converter reports them when asked without a destination. A
 * pair that does not convert leaves *size alone: the conversion itself
 * gives the answer. */
KIV_RETCODE fullSize(const KIV_VALUE *src, KIV_TYPE dstType, const Formats &f, size_t *size) {
    if (b_convertVerify(src->type, dstType, nullptr) != sOKAY) return sOKAY;
    KIV_VALUE probe;
    kiv_valueInitWithType(&probe, dstType); /* no payload: a size request */
    KIV_TRY(b_convertKivValue(src, &probe, dstType, 0, f.date_format, f.date_sep, f.time_format, f.tz_disp, nullptr));
    *size = probe.len;
    return sOKAY;
}

/* The payload length a conversion of src (srcLen bytes) into dstType
 * needs; *len comes in as the caller's maximum. Text and binary sources
 * give their own length; hexadecimal text takes two digits a byte, "0x"
 * and a terminator. Other sources into text or a large object take the
 * whole text their converter writes, unless the caller limits text to a
 * smaller room; into binary they take their own width. */
KIV_RETCODE calcDestLen(const KIV_VALUE *src, size_t srcLen, KIV_TYPE dstType, const Formats &f, size_t *len) {
    const KIV_TYPE srcType = src->type;
    const bool textSource = typeClass(srcType) == kiv::kClassChar;
    const bool binarySource = typeClass(srcType) == kiv::kClassBinary;
    if (dstType == KIV_CLOB || dstType == KIV_WCLOB_UTF8) {
        if (binarySource)
            *len = 2 * srcLen + 3;
        else if (textSource)
            *len = srcLen;
        else
            return fullSize(src, dstType, f, len);
    } else if (isUtf8Text(dstType)) {
        if (binarySource)
            *len = 2 * srcLen + 3;
        else if (*len == 0 && textSource)
            *len = srcLen;
        else if (*len == 0)
            return fullSize(src, dstType, f, len);
    } else if (dstType == KIV_BLOB && (srcType == KIV_WCHAR || srcType == KIV_WVARCHAR)) {
        *len = srcLen / 4;
    } else if (dstType == KIV_BINARY || dstType == KIV_VARBINARY || dstType == KIV_BLOB) {
        /* An empty text or binary value has a length too: 0. */
        *len = srcLen != 0 || textSource || binarySource ? srcLen : b_typeGetLength(srcType);
        if (*len == 0 && !textSource && !binarySource) return eTYPEMISMATCH;
    } else if (dstType == KIV_BCD) {
        *len = sizeof(KIV_BCD_T);
    } else if (typeClass(dstType) == kiv::kClassUuid) {
        *len = sizeof(KIV_UUID_T);
    } else if (dstType == KIV_TIMESTAMPTZ) {
        *len = sizeof(KIV_PACKED_TIMESTAMPTZ_T);
    }
    return sOKAY;
}

/* Gives dst the payload block of a pointer type; inline types need none. */
KIV_RETCODE allocDataBuffer(KIV_VALUE *dst, KIV_TYPE type, size_t len, PSP_MEMTAG tag) {
    size_t size = 0;
    if (type == KIV_BCD)
        size = sizeof(KIV_BCD_T);
    else if (type == KIV_BINARY || type == KIV_VARBINARY || type == KIV_BLOB || isUtf8Text(type) || type == KIV_CLOB ||
             type == KIV_WCLOB_UTF8)
        size = len;
    else if (typeClass(type) == kiv::kClassUuid)
        size = sizeof(KIV_UUID_T);
    else if (type == KIV_TIMESTAMPTZ)
        size = sizeof(KIV_PACKED_TIMESTAMPTZ_T);
    else
        return sOKAY;
    void *p = nullptr;
    KIV_TRY(b_allocMemoryOrSetNull(size, &p, tag));
    dst->vt.pv = p;
    return sOKAY;
}

/* Clears dst, then sizes and allocates its payload for dstType. */
KIV_RETCODE prepareDestination(KIV_VALUE *dst, const KIV_VALUE *src, size_t srcLen, KIV_TYPE dstType, const Formats &f,
                               size_t *dstLen, PSP_MEMTAG mtag) {
    kiv_valueInit(dst);
    KIV_TRY(calcDestLen(src, srcLen, dstType, f, dstLen));
    return allocDataBuffer(dst, dstType, *dstLen, mtag);
}

/* A successful dispatch leaves a value; its len is counted the value
 * interface's way. */
KIV_RETCODE finish(KIV_VALUE *dst, KIV_RETCODE rc) {
    if (rc != sOKAY && rc != sTRUNCATE) return rc;
    dst->status = vsOKAY;
    dst->len = kiv::valueLength(dst);
    return rc;
}

/* Types whose payload is held in the union itself. */
bool isInline(KIV_TYPE type) {
    const uint32_t cls = typeClass(type);
    if (cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat || type == KIV_ROWID) return true;
    return type == KIV_DATE || type == KIV_TIME || type == KIV_TIMETZ || type == KIV_TIMESTAMP;
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueConvert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE dstType,
                                                   size_t dstMaxLen, KIV_DATE_FORMAT date_format, char date_sep,
                                                   KIV_TIME_FORMAT time_format, int16_t tz_disp, PSP_MEMTAG mtag) {
    if (dst == nullptr || src == nullptr) return eINVNULLARG;
    /* Nothing to convert, or nothing that changes: a full copy that keeps
     * the source's type. */
    if (src->status == vsNOVAL || src->status == vsNULL || dstType == src->type || sameUtf8Text(src->type, dstType))
        return kiv::valueCopy(dst, src, src->len, mtag);

    /* Converting a value into itself: the destination is cleared before the
     * source is read, so read a copy of the record. */
    KIV_VALUE self;
    if (dst == src) {
        self = *src;
        src = &self;
    }
    const Formats f{date_format, date_sep, time_format, tz_disp};
    size_t dstLen = dstMaxLen;
    KIV_TRY(prepareDestination(dst, src, kiv::valueLength(src), dstType, f, &dstLen, mtag));
    /* A subquery is evaluated by the SQL engine, not converted here. */
    if (src->type == KIV_SUBQUERY) return sOKAY;
    /* A single character read as a number is its code. */
    if (dstType == KIV_INT8 && dstLen == 0 && typeClass(src->type) == kiv::kClassChar && !isLob(src->type) &&
        src->len == 2 && src->vt.cv != nullptr) {
        kiv_valueSetInt8(dst, static_cast<int8_t>(src->vt.cv[0]));
        return sOKAY;
    }
    return finish(dst, b_convertKivValue(src, dst, dstType, dstLen, date_format, date_sep, time_format, tz_disp, mtag));
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueConvertFromBuffer(KIV_VALUE *dst, KIV_TYPE dstType, size_t dstMaxLen,
                                                             const void *src, KIV_TYPE srcType, size_t srcLen,
                                                             KIV_DATE_FORMAT date_format, char date_sep,
                                                             KIV_TIME_FORMAT time_format, int16_t tz_disp,
                                                             PSP_MEMTAG mtag) {
    if (dst == nullptr || (src == nullptr && srcLen != 0)) return eINVNULLARG;

    /* The bytes become a source value of srcType for the dispatch: inline
     * types are copied into the union (the buffer need not be aligned),
     * the others are pointed to. */
    KIV_VALUE source;
    kiv_valueInitWithStatusAndType(&source, vsOKAY, srcType);
    source.len = srcLen;
    if (isInline(srcType)) {
        if (src != nullptr) {
            size_t n = b_typeGetLength(srcType);
            if (n > sizeof source.vt) n = sizeof source.vt;
            if (srcLen != 0 && srcLen < n) n = srcLen;
            memcpy(&source.vt, src, n);
        }
    } else {
        source.vt.pv = src;
    }
    const Formats f{date_format, date_sep, time_format, tz_disp};
    size_t dstLen = dstMaxLen;
    KIV_TRY(prepareDestination(dst, &source, srcLen, dstType, f, &dstLen, mtag));
    return finish(dst,
                  b_convertKivValue(&source, dst, dstType, dstLen, date_format, date_sep, time_format, tz_disp, mtag));
}
