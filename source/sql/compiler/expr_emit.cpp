/*
 * expr_emit.cpp - writing expression code: the value record of a constant
 * (its layout is in expr_code.h).
 */
#include <bit>
#include <cstring>

#include "base/types/typeinfo.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_code.h"

// The code is read in place by the evaluator (decimals, UUIDs and arrays
// point into it), so its byte order is the host's, which is little-endian.
static_assert(std::endian::native == std::endian::little, "expression code is little-endian");

namespace {

constexpr size_t kMaxBinary = 0xFFFF; // a binary payload's length is a uint16

// The SQL engine's reference types, each an int16 number in the value.
bool isReferenceType(KIV_TYPE type) {
    switch (type) {
        case KIV_PARAMREF:
        case KIV_PROCVAR:
        case KIV_GLOBALVAR:
        case KIV_COLREF:
        case KIV_OUTERREF:
        case KIV_RESULTCOL:
        case KIV_SUBQUERY:
            return true;
        default:
            return false;
    }
}

// Types that carry nothing but their code.
bool isBareType(KIV_TYPE type) {
    switch (type) {
        case KIV_NOVAL:
        case KIV_ZERODIV:
        case KIV_AUTOGEN:
        case KIV_DEFAULT:
        case KIV_DEFAULT_AUTO:
        case KIV_DEFAULT_CURRENT:
        case KIV_DEFAULT_CURRDATE:
        case KIV_DEFAULT_CURRTIME:
        case KIV_DEFAULT_CURRTIMESTAMP:
            return true;
        default:
            return false;
    }
}

// The fixed-size storage types a scalar holds inline and an array holds
// element by element.
bool isFixedType(KIV_TYPE type) {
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
        case KIV_DATE:
        case KIV_TIME:
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
        case KIV_ROWID:
            return true;
        default:
            return false;
    }
}

bool isTextType(KIV_TYPE type) {
    switch (type) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_CLOB:
        case KIV_WCLOB:
        case KIV_WCLOB_UTF8:
            return true;
        default:
            return false;
    }
}

bool isBinaryType(KIV_TYPE type) { return type == KIV_BINARY || type == KIV_VARBINARY || type == KIV_BLOB; }

// Bytes the value's pointed-to payload of a fixed kind starts at.
const void *pointedData(const KIV_VALUE *v) {
    if (v->elts > 0) return v->vt.pv;
    switch (v->type) {
        case KIV_BCD:
            return v->vt.bcd;
        case KIV_UUID:
            return v->vt.uuid;
        case KIV_TIMESTAMPTZ:
            return v->vt.tszv;
        default:
            return nullptr;
    }
}

void putU32(uint8_t *p, uint32_t x) { std::memcpy(p, &x, sizeof x); }

} // namespace

EXPR_PAYLOAD sscValueRecordShape(VAL_STATUS status, KIV_TYPE type, uint32_t elts, size_t *fixedLen) {
    *fixedLen = 0;
    EXPR_PAYLOAD kind = exprPayloadBad;
    size_t n = 0;
    if (elts > 0) {
        // Arrays are of the fixed-size storage types only.
        if (isFixedType(type)) {
            kind = exprPayloadPointed;
            n = b_typeGetLength(type) * size_t{elts};
        }
    } else if (isBareType(type)) {
        kind = exprPayloadNone;
    } else if (isTextType(type)) {
        kind = exprPayloadText;
    } else if (isBinaryType(type)) {
        kind = exprPayloadBinary;
    } else if (type == KIV_BCD || type == KIV_UUID || type == KIV_TIMESTAMPTZ) {
        kind = exprPayloadPointed;
        n = b_typeGetLength(type);
    } else if (isFixedType(type)) {
        kind = exprPayloadFixed;
        n = b_typeGetLength(type);
    } else if (isReferenceType(type)) {
        kind = exprPayloadFixed;
        n = sizeof(int16_t);
    }
    if (kind == exprPayloadBad) return kind;
    if (status != vsOKAY) return exprPayloadNone;
    KIV_ASSERT(kind == exprPayloadNone || kind == exprPayloadText || kind == exprPayloadBinary || n > 0);
    *fixedLen = n;
    return kind;
}

size_t sscValueRecordSize(const KIV_VALUE *v) {
    size_t fixed = 0;
    switch (sscValueRecordShape(v->status, v->type, v->elts, &fixed)) {
        case exprPayloadBad:
            return 0;
        case exprPayloadNone:
            return EXPR_VALREC_HEAD;
        case exprPayloadText:
            return EXPR_VALREC_HEAD + (v->vt.cv != nullptr ? std::strlen(v->vt.cv) : 0) + 1;
        case exprPayloadBinary:
            if (v->len > kMaxBinary || (v->len > 0 && v->vt.pv == nullptr)) return 0;
            return EXPR_VALREC_HEAD + sizeof(uint16_t) + v->len;
        case exprPayloadFixed:
            return EXPR_VALREC_HEAD + fixed;
        case exprPayloadPointed:
            return pointedData(v) != nullptr ? EXPR_VALREC_HEAD + fixed : 0;
    }
    return 0;
}

KIV_RETCODE sscValueRecordWrite(const KIV_VALUE *v, uint8_t *buf, size_t room, size_t *written) {
    const size_t size = sscValueRecordSize(v);
    if (size == 0 || size > room) return eSTRTOOLONG;
    size_t fixed = 0;
    const EXPR_PAYLOAD kind = sscValueRecordShape(v->status, v->type, v->elts, &fixed);
    buf[0] = static_cast<uint8_t>(v->status);
    putU32(buf + 1, v->elts);
    putU32(buf + 5, static_cast<uint32_t>(v->type));
    uint8_t *p = buf + EXPR_VALREC_HEAD;
    switch (kind) {
        case exprPayloadBad:
        case exprPayloadNone:
            break;
        case exprPayloadText:
            if (v->vt.cv != nullptr) {
                std::memcpy(p, v->vt.cv, size - EXPR_VALREC_HEAD);
            } else {
                *p = 0;
            }
            break;
        case exprPayloadBinary: {
            const auto n = static_cast<uint16_t>(v->len);
            std::memcpy(p, &n, sizeof n);
            if (n > 0) std::memcpy(p + sizeof n, v->vt.pv, n);
            break;
        }
        case exprPayloadFixed:
            std::memcpy(p, &v->vt, fixed);
            break;
        case exprPayloadPointed:
            std::memcpy(p, pointedData(v), fixed);
            break;
    }
    *written = size;
    return sOKAY;
}
