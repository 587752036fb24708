// eval_array.cpp - the array operations of the evaluator: building an
// array constructor's value element by element (OP_ARRAY, OP_ARRAYELT) and
// subscripting (OP_ARRAYREF). Element storage lives in the row tag;
// elements are read and written with memcpy, since an array literal lies
// unaligned in the code.
#include <cstring>

#include "base/types/convert.h"
#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/eval/eval_ops.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::eval::raise;

// A subscript read as an unsigned number of its own width; 0 for a 64-bit
// value beyond 32 bits and for every type that is no integer.
uint64_t subscriptOf(const KIV_VALUE *v) {
    switch (v->type) {
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_BOOL:
            return v->vt.u8v;
        case KIV_INT16:
        case KIV_UINT16:
            return v->vt.u16v;
        case KIV_INT32:
        case KIV_UINT32:
            return v->vt.u32v;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_ROWID:
            return v->vt.u64v > UINT32_MAX ? 0 : v->vt.u64v;
        default:
            return 0;
    }
}

} // namespace

namespace kiv::eval {

KIV_VALUE *arrayNew(KIV_VALUE *sp, int16_t arrayno, STMT_EXEC *sxp) {
    const ARRAY_DATA &a = sxp->arrays[arrayno];
    const auto type = static_cast<KIV_TYPE>(a.type);
    const size_t bytes = b_typeGetLength(type) * size_t{a.noelts};
    if (a.noelts == 0 || bytes == 0) raise(sxp->hstmt, eSQL_NOTARRAY, nullptr);
    auto *elements = kiv::tagNewArray<uint8_t>(sxp->hstmt->rowtag, bytes);
    if (elements == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    KIV_VALUE *top = sp + 1;
    *top = KIV_VALUE{};
    top->status = vsOKAY;
    top->type = type;
    top->elts = a.noelts;
    top->vt.pv = elements;
    return top;
}

KIV_VALUE *arrayStore(KIV_VALUE *sp, int16_t index, STMT_EXEC *sxp) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_VALUE *arr = sp - 1;
    KIV_VALUE *elt = sp;
    // A deferred division by zero among the elements becomes the whole
    // array's value, and the elements after it are dropped.
    if (arr->type == KIV_ZERODIV) return arr;
    if (elt->type == KIV_ZERODIV) {
        *arr = *elt;
        return arr;
    }
    KIV_ASSERT(arr->elts > 0 && arr->status == vsOKAY);
    if (index < 0 || static_cast<uint32_t>(index) >= arr->elts) raise(hstmt, eSQL_BADSUBSCRIPT, nullptr);
    // An array has no place for a missing element, nor for an array.
    if (elt->status != vsOKAY || elt->type == KIV_NOVAL) raise(hstmt, eTYPEMISMATCH, "array element without a value");
    if (elt->elts != 0) raise(hstmt, eSQL_INVARRAYOP, "an array element cannot be an array");
    if (elt->type != arr->type) {
        if (valTypeCheck(arr->type, elt->type) == elt->type) {
            // A wider element widens the whole array first.
            KIV_VALUE wide{};
            const KIV_RETCODE rc = b_convertKivArray(arr, &wide, elt->type, hstmt->rowtag);
            if (rc < 0) raise(hstmt, rc, "array element");
            psp_freeMem(const_cast<void *>(arr->vt.pv), hstmt->rowtag, __FILE__, __LINE__);
            wide.status = vsOKAY;
            wide.type = elt->type;
            wide.elts = arr->elts;
            *arr = wide;
        } else {
            KIV_VALUE conv{};
            const KIV_RETCODE rc =
                valConvert(&conv, elt, arr->type, valMaxLen(elt->type, elt->len, arr->type), hstmt->rowtag, hstmt);
            if (rc < 0) raise(hstmt, rc, "array element");
            *elt = conv;
        }
    }
    const size_t size = b_typeGetLength(arr->type);
    KIV_ASSERT(size > 0);
    // An element wider than the value's payload (a decimal, a UUID) lies
    // behind its pointer; the others are the payload itself.
    const void *data = size <= sizeof elt->vt ? static_cast<const void *>(&elt->vt) : elt->vt.pv;
    if (data == nullptr) raise(hstmt, eTYPEMISMATCH, "array element without a value");
    std::memcpy(static_cast<uint8_t *>(const_cast<void *>(arr->vt.pv)) + size * static_cast<size_t>(index), data, size);
    return arr;
}

KIV_VALUE *arrayRef(KIV_VALUE *sp, STMT_EXEC *sxp) {
    KIV_VALUE *arr = sp - 1;
    const KIV_VALUE *sub = sp;
    if (arr->type == KIV_ZERODIV) return arr;
    if (sub->type == KIV_ZERODIV) {
        *arr = *sub;
        return arr;
    }
    if (arr->status == vsNULL || (arr->elts > 0 && sub->status == vsNULL)) {
        // NULL of the element type.
        const KIV_TYPE type = arr->type;
        kiv_valueInitWithStatusAndType(arr, vsNULL, type);
        return arr;
    }
    if (arr->elts == 0) raise(sxp->hstmt, eSQL_NOTARRAY, nullptr);
    const uint64_t i = subscriptOf(sub);
    if (i == 0 || i > arr->elts) raise(sxp->hstmt, eSQL_BADSUBSCRIPT, nullptr);
    const size_t size = b_typeGetLength(arr->type);
    KIV_ASSERT(size > 0);
    KIV_VALUE elt;
    kiv_valueInitWithStatusAndType(&elt, vsOKAY, arr->type);
    elt.vt.u64v = 0;
    const uint8_t *at = static_cast<const uint8_t *>(arr->vt.pv) + size * (i - 1);
    if (size <= sizeof elt.vt) {
        std::memcpy(&elt.vt, at, size);
    } else {
        // A wide element is pointed at where it lies in the array.
        elt.vt.pv = at;
        elt.len = size;
    }
    *arr = elt;
    return arr;
}

} // namespace kiv::eval
