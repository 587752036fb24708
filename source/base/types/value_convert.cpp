/*
 * value_convert.cpp - conversion of a value, or of the raw bytes of one
 * value, into a new value of another type.
 *
 * The value interface works out how long the destination's payload must be,
 * allocates it from the caller's tag and hands the prepared destination to
 * the conversion dispatch (b_convertKivValue), which fills it in.
 */
#include "value.h"

#include <cstring>

#include "psp.h"
#include "typeinfo.h"
#include "utils.h"

using kiv::isLob;
using kiv::isUtf8Text;
using kiv::typeClass;

namespace {

/* Text kinds that differ only in the wide UTF-8 marking hold the same bytes:
 * KIV_CHAR and KIV_WCHAR_UTF8, KIV_VARCHAR and KIV_WVARCHAR_UTF8. */
bool sameUtf8Text(KIV_TYPE a, KIV_TYPE b) {
    return isUtf8Text(a) && isUtf8Text(b) && (static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b)) == 0x200u;
}

/* The payload length a conversion from srcType (srcLen bytes) into dstType
 * needs; *len comes in as the caller's maximum. */
KIV_RETCODE calcDestLen(KIV_TYPE srcType, size_t srcLen, uint32_t srcElts, KIV_TYPE dstType, size_t *len) {
    if (dstType == KIV_CLOB || dstType == KIV_WCLOB_UTF8) {
        *len = srcLen;
    } else if (dstType == KIV_BLOB) {
        if (srcType == KIV_BINARY || srcType == KIV_VARBINARY || isUtf8Text(srcType))
            *len = srcLen;
        else if (srcType == KIV_WCHAR || srcType == KIV_WVARCHAR)
            *len = srcLen / 4;
        else if (typeClass(srcType) == kiv::kClassUuid)
            *len = sizeof(KIV_UUID_T);
    } else if (isUtf8Text(dstType)) {
        if (typeClass(srcType) == kiv::kClassBinary)
            *len = 2 * srcLen + 3; /* hexadecimal text */
        else if (*len == 0 && srcLen != 0)
            *len = srcLen;
        /* Fixed-width sources have no length: their text takes at most the
         * type's display size. */
        if (*len == 0) {
            const uint16_t display = b_typeDisplaySize(srcType, srcElts);
            if (display != 0) *len = display + 1u;
        }
    } else if (dstType == KIV_BCD) {
        *len = sizeof(KIV_BCD_T);
    } else if (typeClass(dstType) == kiv::kClassUuid) {
        *len = sizeof(KIV_UUID_T);
    } else if (dstType == KIV_TIMESTAMPTZ) {
        *len = sizeof(KIV_PACKED_TIMESTAMPTZ_T);
    } else if (dstType == KIV_BINARY || dstType == KIV_VARBINARY) {
        *len = srcLen != 0 ? srcLen : b_typeGetLength(srcType);
        if (*len == 0) return eTYPEMISMATCH;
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
KIV_RETCODE prepareDestination(KIV_VALUE *dst, KIV_TYPE srcType, size_t srcLen, uint32_t srcElts, KIV_TYPE dstType,
                               size_t *dstLen, PSP_MEMTAG mtag) {
    kiv_valueInit(dst);
    KIV_TRY(calcDestLen(srcType, srcLen, srcElts, dstType, dstLen));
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
    size_t dstLen = dstMaxLen;
    KIV_TRY(prepareDestination(dst, src->type, kiv::valueLength(src), src->elts, dstType, &dstLen, mtag));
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
    size_t dstLen = dstMaxLen;
    KIV_TRY(prepareDestination(dst, srcType, srcLen, 0, dstType, &dstLen, mtag));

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
    return finish(dst,
                  b_convertKivValue(&source, dst, dstType, dstLen, date_format, date_sep, time_format, tz_disp, mtag));
}
