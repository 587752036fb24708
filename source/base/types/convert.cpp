/*
 * convert.cpp - the conversion dispatch: looks a pair of types up in the
 * matrix of convert_matrix.cpp, fills the context record and runs the
 * converter of the pair's slot.
 *
 * The SQL engine, the value interface and the schema layer all convert
 * through these entry points. Scalars and pointed-to payloads go straight
 * to one converter; arrays of booleans, integers and floating values held
 * by a value are converted element by element into a new array.
 */
#include "base/types/convert.h"

#include <cstring>
#include <vector>

#include "psp/psp.h"
#include "base/types/typeinfo.h"
#include "psp/unwind.h"
#include "base/util/utils.h"
#include "base/types/value.h"

using kiv::typeClass;

namespace {

/* The wide and large text and binary kinds share the converters of
 * KIV_CHAR and KIV_BINARY. */
KIV_TYPE foldType(KIV_TYPE type) {
    switch (type) {
        case KIV_WCHAR_UTF8:
        case KIV_VARCHAR:
        case KIV_WVARCHAR_UTF8:
        case KIV_CLOB:
        case KIV_WCLOB_UTF8:
            return KIV_CHAR;
        case KIV_VARBINARY:
        case KIV_BLOB:
            return KIV_BINARY;
        default:
            return type;
    }
}

int typeIndex(KIV_TYPE type) {
    for (int i = 0; i < CNV_TYPE_COUNT; i++)
        if (typeData[i].type == type) return i;
    return -1;
}

bool isArrayClass(KIV_TYPE type) {
    const uint32_t cls = typeClass(type);
    return cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat;
}

/* Width of one element of an array held by a value (a boolean element is a
 * KIV_BOOL_T); 0 for a type that has no such arrays. */
size_t arrayWidth(KIV_TYPE type) {
    switch (type) {
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_BOOL:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
            return 4;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

/* Bytes one element of a fixed-width destination takes in a caller's
 * buffer; 0 for text and binary destinations, whose converters keep to
 * tDstLen themselves. */
size_t fixedWidth(KIV_TYPE dstType) {
    switch (dstType) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
        case KIV_DATE:
        case KIV_TIME:
            return 4;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_DOUBLE:
        case KIV_ROWID:
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
            return 8;
        case KIV_TIMESTAMPTZ:
            return sizeof(KIV_PACKED_TIMESTAMPTZ_T);
        case KIV_UUID:
            return sizeof(KIV_UUID_T);
        case KIV_BCD:
            return sizeof(KIV_BCD_T);
        default:
            return 0;
    }
}

/* The room a converter is told it has. A fixed-width destination given no
 * room (0) is one element of the destination type, and the value's own
 * inline storage is never more than that; converters shared by several
 * widths (binary data into numbers) need the width to know how much to
 * write. Other rooms are the caller's. */
size_t destinationRoom(KIV_TYPE dstType, size_t room, bool inlineStorage) {
    const size_t width = fixedWidth(dstType);
    if (width != 0 && (room == 0 || inlineStorage)) return width;
    return room;
}

/* The context of one conversion, without its destination. */
void fillContext(CNVCB *cb, const KIV_VALUE *src, KIV_DATE_FORMAT date_format, char date_sep,
                 KIV_TIME_FORMAT time_format, int16_t tz_disp, PSP_MEMTAG mtag) {
    memset(cb, 0, sizeof *cb);
    cb->pvSrc = getKivValuePtr(src, src->type);
    const uint32_t cls = typeClass(src->type);
    cb->tSrcLen = (cls == kiv::kClassBinary || cls == kiv::kClassChar) ? src->len : 0;
    cb->uSrcNumElems = src->elts;
    cb->date_format = date_format;
    cb->date_sep = date_sep;
    cb->time_format = time_format;
    cb->tz_disp = tz_disp;
    cb->mtag = mtag;
}

/* A boolean is a KIV_BOOL_T in a value but one byte, 0 or 1, to the
 * converters. Points the context at the source's booleans narrowed to
 * bytes: a scalar into *one, an array into *many. */
KIV_RETCODE narrowBooleans(const KIV_VALUE *src, CNVCB *cb, uint8_t *one, std::vector<uint8_t> *many) {
    if (src->elts == 0) {
        *one = src->vt.bv != 0 ? 1 : 0;
        cb->pvSrc = one;
        return sOKAY;
    }
    if (src->vt.ba == nullptr) return sOKAY; /* the converter refuses a missing payload */
    KIV_STD_TRY
    many->resize(src->elts);
    KIV_STD_CATCH(eNOMEMORY)
    for (uint32_t i = 0; i < src->elts; i++) (*many)[i] = src->vt.ba[i] != 0 ? 1 : 0;
    cb->pvSrc = many->data();
    return sOKAY;
}

/* The converter of a code; eINVCONVERT for an empty slot. */
KIV_RETCODE converterOf(CNVCODE code, CNV_FCN *fcn) {
    if (code >= CNV_FCN_COUNT || cnvFcns[code] == nullptr) return eINVCONVERT;
    *fcn = cnvFcns[code];
    return sOKAY;
}

} // namespace

KIV_RETCODE getConvertCode(KIV_TYPE srcType, KIV_TYPE dstType, CNVCODE *pCode) {
    const int dst = typeIndex(foldType(dstType));
    if (dst < 0) return eINVCONVERT;
    const int src = typeIndex(foldType(srcType));
    if (src < 0) return eINVCONVERT;
    /* Wide text is never held as KIV_WCHAR: its codes name no converter. */
    if (typeData[src].type == KIV_WCHAR || typeData[dst].type == KIV_WCHAR) return eINVCONVERT;
    const CNVCODE code = cnv_codes[src * CNV_TYPE_COUNT + dst];
    if (code == 0) return eINVCONVERT;
    if (pCode != nullptr) *pCode = code;
    return sOKAY;
}

const void *getKivValuePtr(const KIV_VALUE *value, KIV_TYPE type) {
    switch (type) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_FLOAT:
        case KIV_DOUBLE:
        case KIV_ROWID:
            return value->elts == 0 ? static_cast<const void *>(&value->vt) : value->vt.pv;
        case KIV_DATE:
        case KIV_TIME:
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
            return &value->vt;
        case KIV_BCD:
        case KIV_BINARY:
        case KIV_CHAR:
        case KIV_UUID:
        case KIV_TIMESTAMPTZ:
        case KIV_VARBINARY:
        case KIV_VARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_BLOB:
        case KIV_CLOB:
        case KIV_WCLOB_UTF8:
            return value->vt.pv;
        default:
            return nullptr;
    }
}

extern "C" KIV_EXPORT KIV_RETCODE b_convertVerify(KIV_TYPE typeSrc, KIV_TYPE typeDst, CNVCODE *pCnvCode) {
    return getConvertCode(typeSrc, typeDst, pCnvCode);
}

extern "C" KIV_RETCODE b_convertKivValue(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                         size_t uDstMaxLen, KIV_DATE_FORMAT date_format, char date_sep,
                                         KIV_TIME_FORMAT time_format, int16_t tz_disp, PSP_MEMTAG mtag) {
    if (pSrcVal == nullptr || pDstVal == nullptr) return eINVNULLARG;
    if (isArrayClass(pSrcVal->type) && pSrcVal->elts != 0) return b_convertKivArray(pSrcVal, pDstVal, dstType, mtag);

    CNVCODE code = 0;
    KIV_TRY(getConvertCode(pSrcVal->type, dstType, &code));
    CNV_FCN fcn = nullptr;
    KIV_TRY(converterOf(code, &fcn));

    CNVCB cb;
    fillContext(&cb, pSrcVal, date_format, date_sep, time_format, tz_disp, mtag);
    cb.pvDst = const_cast<void *>(getKivValuePtr(pDstVal, dstType));
    const bool inlineStorage = cb.pvDst == static_cast<const void *>(&pDstVal->vt);
    /* A pointed-to buffer that says it is smaller than one element of a
     * fixed-width type cannot take the converter's one element: refused
     * before anything is written. */
    const size_t width = fixedWidth(dstType);
    if (cb.pvDst != nullptr && !inlineStorage && width != 0 && uDstMaxLen != 0 && uDstMaxLen < width) return eDATALOST;
    cb.tDstLen = destinationRoom(dstType, uDstMaxLen, inlineStorage);
    /* Booleans cross as one byte each way (arrays went to b_convertKivArray
     * above): a KIV_BOOL_T source is read as 0 or 1, and a boolean result
     * fills the whole KIV_BOOL_T, not just its first byte. */
    uint8_t srcBool = 0;
    uint8_t dstBool = 0;
    if (pSrcVal->type == KIV_BOOL) {
        srcBool = pSrcVal->vt.bv != 0 ? 1 : 0;
        cb.pvSrc = &srcBool;
    }
    if (dstType == KIV_BOOL) {
        cb.pvDst = &dstBool;
        cb.tDstLen = sizeof dstBool;
    }
    const KIV_RETCODE rc = fcn(&cb);
    if (rc < 0) return rc;
    if (dstType == KIV_BOOL) pDstVal->vt.bv = dstBool != 0 ? 1 : 0;
    /* The status is the source's: callers convert only values that hold a
     * payload. */
    pDstVal->status = pSrcVal->status;
    pDstVal->type = dstType;
    pDstVal->elts = pSrcVal->elts;
    pDstVal->len = cb.tSize;
    return rc;
}

extern "C" KIV_RETCODE b_convertKivArray(const KIV_VALUE *pSrcVal, KIV_VALUE *pDstVal, KIV_TYPE dstType,
                                         PSP_MEMTAG mtag) {
    if (pSrcVal == nullptr || pDstVal == nullptr) return eINVNULLARG;
    if (!isArrayClass(dstType)) return eINVCONVERT;
    const size_t srcWidth = arrayWidth(pSrcVal->type);
    const size_t dstWidth = arrayWidth(dstType);
    /* Only the array types hold arrays in the union; refuse anything else
     * rather than read an arbitrary pointer. */
    if (srcWidth == 0 || dstWidth == 0) return eINVCONVERT;

    pDstVal->type = dstType;
    pDstVal->status = vsOKAY;
    pDstVal->len = 0;
    pDstVal->elts = pSrcVal->elts;
    pDstVal->vt.pv = nullptr;
    if (pSrcVal->elts == 0) return sOKAY;

    void *array = nullptr;
    KIV_TRY(b_allocMemoryOrSetNull(b_typeGetLength(dstType) * pSrcVal->elts, &array, mtag));
    pDstVal->vt.pv = array;

    const auto *in = static_cast<const uint8_t *>(pSrcVal->vt.pv);
    auto *out = static_cast<uint8_t *>(array);
    KIV_RETCODE result = sOKAY;
    for (uint32_t i = 0; i < pSrcVal->elts; i++) {
        KIV_VALUE elem;
        kiv_valueInitWithStatusAndType(&elem, vsOKAY, pSrcVal->type);
        if (pSrcVal->type == KIV_BOOL) {
            /* The converters read a boolean as one byte, 0 or 1. */
            KIV_BOOL_T b;
            memcpy(&b, in + i * srcWidth, sizeof b);
            elem.vt.u8v = b != 0 ? 1 : 0;
        } else {
            memcpy(&elem.vt, in + i * srcWidth, srcWidth);
        }
        KIV_VALUE conv;
        kiv_valueInitWithStatusAndType(&conv, vsOKAY, dstType);
        const KIV_RETCODE rc = b_convertKivValue(&elem, &conv, dstType, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, mtag);
        uint8_t *slot = out + i * dstWidth;
        if (rc < 0) {
            /* A failed element reads as 0 rather than as stale memory, and
             * the first failure is what the caller hears. */
            memset(slot, 0, dstWidth);
            if (result >= 0) result = rc;
        } else if (dstType == KIV_BOOL) {
            const KIV_BOOL_T b = conv.vt.u8v != 0 ? 1 : 0;
            memcpy(slot, &b, sizeof b);
        } else {
            memcpy(slot, &conv.vt, dstWidth);
        }
        if (rc > 0 && result == sOKAY) result = rc;
    }
    return result;
}

extern "C" KIV_RETCODE b_convertKivValueToBuffer(const KIV_VALUE *pSrcVal, KIV_TYPE dstType,
                                                 KIV_DATE_FORMAT date_format, char date_sep,
                                                 KIV_TIME_FORMAT time_format, int16_t tz_disp, void *pvDstBuf,
                                                 size_t bytesIn, int32_t *pnOffset, size_t *pBytesOut) {
    (void)pnOffset;
    if (pSrcVal == nullptr) return eINVNULLARG;
    CNVCODE code = 0;
    KIV_TRY(getConvertCode(pSrcVal->type, dstType, &code));
    CNV_FCN fcn = nullptr;
    KIV_TRY(converterOf(code, &fcn));
    /* Converters count a destination smaller than one element as room for
     * one (a value's own storage), and text converters take a room of 0 as
     * no limit; a caller's buffer is exactly as long as it says, and
     * nothing is written past its end. */
    const size_t width = fixedWidth(dstType);
    if (pvDstBuf != nullptr && bytesIn != 0 && bytesIn < width) return eDATALOST;

    CNVCB cb;
    fillContext(&cb, pSrcVal, date_format, date_sep, time_format, tz_disp, nullptr);
    cb.pvDst = pvDstBuf;
    cb.tDstLen = destinationRoom(dstType, bytesIn, false);
    /* The caller's buffer takes booleans as bytes, as the converters write
     * them; the source's KIV_BOOL_T elements are narrowed first. */
    uint8_t oneBool = 0;
    std::vector<uint8_t> manyBools;
    if (pSrcVal->type == KIV_BOOL) KIV_TRY(narrowBooleans(pSrcVal, &cb, &oneBool, &manyBools));
    if (pvDstBuf != nullptr && bytesIn == 0) {
        /* A buffer of no bytes takes only a result of no bytes. */
        cb.pvDst = nullptr;
        const KIV_RETCODE sized = fcn(&cb);
        if (sized < 0) return sized;
        if (cb.tSize != 0) return eDATALOST;
        if (pBytesOut != nullptr) *pBytesOut = 0;
        return sized;
    }
    const KIV_RETCODE rc = fcn(&cb);
    if (rc < 0) return rc;
    if (pBytesOut != nullptr) *pBytesOut = cb.tSize;
    return rc;
}

extern "C" double b_convertAsciiToDouble(const char *str) { return str != nullptr ? psp_atof(str) : 0.0; }
