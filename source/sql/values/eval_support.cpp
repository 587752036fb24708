/*
 * eval_support.cpp - the small helpers every value operation stands on:
 * the operand class of a type, widening a numeric operand, the one raise
 * through an error context, and the deep copy of a value.
 */
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/values/value_ops.h"

extern "C" EXPR_TYPE valXType(KIV_TYPE type) {
    switch (type) {
        case KIV_INT8:
        case KIV_BOOL:
            return E_INT8;
        case KIV_UINT8:
            return E_UINT8;
        case KIV_INT16:
            return E_INT16;
        case KIV_UINT16:
            return E_UINT16;
        case KIV_INT32:
            return E_INT32;
        case KIV_UINT32:
            return E_UINT32;
        case KIV_INT64:
            return E_INT64;
        case KIV_UINT64:
        case KIV_ROWID:
            return E_UINT64;
        case KIV_FLOAT:
            return E_FLOAT;
        case KIV_DOUBLE:
            return E_DOUBLE;
        case KIV_BCD:
            return E_BCD;
        case KIV_DATE:
            return E_DATE;
        case KIV_TIME:
            return E_TIME;
        case KIV_TIMESTAMP:
            return E_TIMEST;
        case KIV_TIMETZ:
            return E_TIMETZ;
        case KIV_TIMESTAMPTZ:
            return E_TIMESTTZ;
        default:
            return E_NONE;
    }
}

extern "C" void eeeNormType(EXPR_TYPE type, const KIV_VALUE *value, NORM_VAL *out) {
    KIV_ASSERT(value != nullptr && out != nullptr);
    const KIV_COLUMN &v = value->vt;
    switch (type) {
        case E_INT8:
            // BOOL shares the class; its payload is a 32-bit KIV_BOOL_T.
            out->bv = value->type == KIV_BOOL ? (v.bv != 0 ? 1 : 0) : v.i8v;
            break;
        case E_UINT8:
            out->bv = v.u8v;
            break;
        case E_INT16:
            out->bv = v.i16v;
            break;
        case E_UINT16:
            out->bv = v.u16v;
            break;
        case E_INT32:
            out->bv = v.i32v;
            break;
        case E_UINT32:
            out->bv = v.u32v;
            break;
        case E_INT64:
            out->bv = v.i64v;
            break;
        case E_UINT64:
            out->uv = v.u64v;
            break;
        case E_FLOAT:
            out->dv = static_cast<double>(v.fv);
            break;
        case E_DOUBLE:
            out->dv = v.dv;
            break;
        default:
            break;
    }
}

extern "C" KIV_VALUE *eeeError(KIV_RETCODE rc, KIV_VALUE *retVal, const char *info, EEE_DATA *hEee) {
    KIV_ASSERT(hEee != nullptr && rc != sOKAY);
    hEee->stat = rc;
    // With a catch frame on the handle the raise unwinds and never comes
    // back; without one it records the code and returns.
    if (hEee->hErr != nullptr) (void)kivErrorEx(hEee->hErr, rc, info, nullptr, 0, 0, __FILE__, __LINE__);
    return retVal;
}

extern "C" KIV_RETCODE valCopy(KIV_VALUE *dval, const KIV_VALUE *sval, PSP_MEMTAG tag) {
    KIV_ASSERT(dval != nullptr && sval != nullptr);
    return kiv_valueCopyEx(dval, sval, sval->len, tag);
}
