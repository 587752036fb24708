/*
 * convert_interim.cpp - the conversion dispatch as it stands until the
 * conversion matrix is in place: a value converts only into its own type.
 *
 * THE CONVERSION MATRIX PLUGS IN HERE. Its dispatch (type table, matrix of
 * conversion codes, converter table, array conversions) replaces this file
 * and keeps the signature and the result contract of b_convertKivValue
 * declared in value.h; every pair of different types answers eINVCONVERT
 * until then.
 */
#include "value.h"

#include <cstring>

#include "typeinfo.h"

using kiv::typeClass;

namespace {

/* Same-type copy of text into a prepared buffer of dstLen bytes: at most
 * dstLen - 1 characters and a terminator. */
KIV_RETCODE copyText(const KIV_VALUE *src, KIV_VALUE *dst, size_t dstLen, size_t *size) {
    const char *text = src->vt.cv;
    if (text == nullptr) return eINVARG;
    const size_t n = strlen(text);
    char *out = const_cast<char *>(dst->vt.cv);
    if (out == nullptr) {
        *size = n + 1;
        return sOKAY;
    }
    if (dstLen == 0) {
        *size = 0;
        return sTRUNCATE;
    }
    const size_t l = n < dstLen ? n : dstLen - 1;
    memcpy(out, text, l);
    out[l] = '\0';
    *size = l + 1;
    return l < n ? sTRUNCATE : sOKAY;
}

/* Same-type copy of bytes: as many as fit. */
KIV_RETCODE copyBytes(const void *from, size_t n, void *to, size_t dstLen, size_t *size) {
    if (n != 0 && from == nullptr) return eINVARG;
    if (to == nullptr) {
        *size = n;
        return sOKAY;
    }
    const size_t m = n < dstLen ? n : dstLen;
    if (m != 0) memcpy(to, from, m);
    *size = m;
    return m < n ? sTRUNCATE : sOKAY;
}

KIV_RETCODE copySameType(const KIV_VALUE *src, KIV_VALUE *dst, size_t dstLen, size_t *size) {
    const KIV_TYPE type = src->type;
    const uint32_t cls = typeClass(type);
    if (cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat || type == KIV_ROWID ||
        type == KIV_DATE || type == KIV_TIME || type == KIV_TIMETZ || type == KIV_TIMESTAMP) {
        dst->vt = src->vt;
        *size = b_typeGetLength(type);
        return sOKAY;
    }
    switch (type) {
    case KIV_BCD: return copyBytes(src->vt.bcd, sizeof(KIV_BCD_T), const_cast<KIV_BCD_T *>(dst->vt.bcd), dstLen, size);
    case KIV_UUID:
        return copyBytes(src->vt.uuid, sizeof(KIV_UUID_T), const_cast<KIV_UUID_T *>(dst->vt.uuid), dstLen, size);
    case KIV_TIMESTAMPTZ:
        return copyBytes(src->vt.tszv, sizeof(KIV_PACKED_TIMESTAMPTZ_T),
                         const_cast<KIV_PACKED_TIMESTAMPTZ_T *>(dst->vt.tszv), dstLen, size);
    case KIV_BINARY:
    case KIV_VARBINARY:
    case KIV_BLOB: return copyBytes(src->vt.pv, src->len, const_cast<void *>(dst->vt.pv), dstLen, size);
    case KIV_CHAR:
    case KIV_VARCHAR:
    case KIV_WCHAR_UTF8:
    case KIV_WVARCHAR_UTF8:
    case KIV_CLOB:
    case KIV_WCLOB_UTF8: return copyText(src, dst, dstLen, size);
    default: return eINVCONVERT;
    }
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE b_convertKivValue(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                                    size_t uDstMaxLen, KIV_DATE_FORMAT, char, KIV_TIME_FORMAT, int16_t,
                                                    PSP_MEMTAG) {
    if (pSrcVal == nullptr || pDstVal == nullptr) return eINVNULLARG;
    /* Arrays and conversions between types wait for the matrix. */
    if (pSrcVal->elts != 0 || pSrcVal->type != dstType) return eINVCONVERT;
    size_t size = 0;
    const KIV_RETCODE rc = copySameType(pSrcVal, pDstVal, uDstMaxLen, &size);
    if (rc < 0) return rc;
    pDstVal->status = pSrcVal->status;
    pDstVal->type = dstType;
    pDstVal->elts = pSrcVal->elts;
    pDstVal->len = size;
    return rc;
}
