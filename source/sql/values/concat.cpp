/*
 * concat.cpp - the || operator: text after text, and array after array.
 *
 * Results live in the context's memory tag. The operands are read whole
 * before the result is written (the result slot may be the left operand),
 * and their storage is left to its owner: array literals point into the
 * statement's code, which must outlive the row.
 */
#include <cstring>

#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/values/value_ops.h"

namespace {

/* The array as elements of type: itself when its type is that, else a new
 * array in hEee->mtag with every element converted; false after a failure
 * went through eeeError. */
bool asElementsOf(KIV_TYPE type, size_t width, const KIV_VALUE &in, KIV_VALUE *out, EEE_DATA *hEee) {
    *out = in;
    // No copy is made here: out->vt.pv still points at the operand's own elements, so the caller
    // may read through it but must not write or free it.
    if (in.type == type) return true;
    const size_t inWidth = b_typeGetLength(in.type);
    auto *elements = kiv::tagNewArray<uint8_t>(hEee->mtag, static_cast<size_t>(in.elts) * width, PSP_MEM_PLAIN);
    if (inWidth == 0 || inWidth > sizeof(KIV_COLUMN) || elements == nullptr) {
        (void)eeeError(elements == nullptr ? eNOMEMORY : eTYPEMISMATCH, nullptr, "array concat", hEee);
        return false;
    }
    const auto *from = static_cast<const uint8_t *>(in.vt.pv);
    for (uint32_t i = 0; i < in.elts; ++i) {
        KIV_VALUE element;
        kiv_valueInitWithType(&element, in.type);
        element.status = vsOKAY;
        // An array without storage skips the copy, so each element is then converted with the
        // payload the initializer gave it.
        if (from != nullptr) memcpy(&element.vt, from + static_cast<size_t>(i) * inWidth, inWidth);
        KIV_VALUE converted;
        kiv_valueInit(&converted);
        // The date and time settings are fixed here, the same values a Formats has by default in
        // expr_convert.cpp; the connection's own settings play no part in joining arrays.
        const KIV_RETCODE rc =
            kiv_valueConvert(&converted, &element, type, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, hEee->mtag);
        if (rc < 0) {
            (void)eeeError(rc, nullptr, "array concat", hEee);
            return false;
        }
        memcpy(elements + static_cast<size_t>(i) * width, &converted.vt, width);
    }
    // The type and pointer change only after the last element has converted, while elts keeps the
    // count taken over from in.
    out->type = type;
    out->vt.pv = elements;
    return true;
}

} // namespace

// Both operands must be non-empty arrays. Nothing is returned, so a failure shows only in
// hEee->stat, and res is left untouched in that case.
extern "C" void arrayConcat(KIV_VALUE *res, const KIV_VALUE *left, const KIV_VALUE *right, EEE_DATA *hEee) {
    KIV_ASSERT(res != nullptr && left != nullptr && right != nullptr && hEee != nullptr);
    KIV_ASSERT(left->elts > 0 && right->elts > 0);
    const KIV_TYPE type = left->type == right->type ? left->type : valTypeCheck(left->type, right->type);
    const size_t width = b_typeGetLength(type);
    // An element must fit in a KIV_COLUMN, since conversion passes each one through the vt of a
    // KIV_VALUE.
    if (type == KIV_NOVAL || width == 0 || width > sizeof(KIV_COLUMN)) {
        (void)eeeError(eTYPEMISMATCH, nullptr, "array concat", hEee);
        return;
    }
    KIV_VALUE l;
    KIV_VALUE r;
    if (!asElementsOf(type, width, *left, &l, hEee) || !asElementsOf(type, width, *right, &r, hEee)) return;
    // The sum is taken in 64 bits because elts has only 32: 4294967295 + 1 gives 4294967296 here
    // and is refused, where a 32-bit sum would wrap to 0.
    const uint64_t total = static_cast<uint64_t>(l.elts) + r.elts;
    if (total > UINT32_MAX) {
        (void)eeeError(eRANGE, nullptr, "array concat", hEee);
        return;
    }
    auto *elements = kiv::tagNewArray<uint8_t>(hEee->mtag, static_cast<size_t>(total) * width, PSP_MEM_PLAIN);
    if (elements == nullptr) {
        (void)eeeError(eNOMEMORY, nullptr, "array concat", hEee);
        return;
    }
    // With a width of 4, two elements on the left fill bytes 0 to 7 and three on the right fill
    // bytes 8 to 19, giving elts 5.
    if (l.vt.pv != nullptr) memcpy(elements, l.vt.pv, l.elts * width);
    if (r.vt.pv != nullptr) memcpy(elements + l.elts * width, r.vt.pv, r.elts * width);
    res->status = vsOKAY;
    res->type = type;
    res->elts = static_cast<uint32_t>(total);
    res->len = 0;
    res->vt.pv = elements;
}

extern "C" KIV_VALUE *eeeCatVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_VALUE *res, EEE_DATA *hEee) {
    KIV_ASSERT(left != nullptr && right != nullptr && res != nullptr && hEee != nullptr);
    // The order of the tests matters: a missing value wins over NULL, and NULL wins over the
    // checks for arrays and types, so NULL || 5 is NULL and no mismatch.
    if (left->type == KIV_NOVAL || right->type == KIV_NOVAL) {
        kiv_valueSetNoVal(res);
        return res;
    }
    if (left->status == vsNULL || right->status == vsNULL) {
        const KIV_TYPE type = left->type;
        res->status = vsNULL;
        res->type = type;
        res->elts = 0;
        res->len = 0;
        return res;
    }
    if (left->elts > 0 && right->elts > 0) {
        // arrayConcat reports only through stat, so stat is cleared first to tell its failure from
        // a code already there. Success puts the earlier code back; failure leaves the new one.
        const KIV_RETCODE before = hEee->stat;
        hEee->stat = sOKAY;
        arrayConcat(res, left, right, hEee);
        if (hEee->stat != sOKAY) return nullptr;
        hEee->stat = before;
        return res;
    }
    if (left->elts > 0 || right->elts > 0)
        return eeeError(eSQL_NOTARRAY, nullptr, "cannot concatenate a scalar with an array", hEee);
    if (!valIsNarrowText(left->type) || !valIsNarrowText(right->type))
        return eeeError(eTYPEMISMATCH, nullptr, "||", hEee);

    const char *a = left->vt.cv != nullptr ? left->vt.cv : "";
    const char *b = right->vt.cv != nullptr ? right->vt.cv : "";
    // The lengths come from the terminators, not from the operands' len fields. For "ab" || "cde"
    // they are 2 and 3, so 6 bytes are allocated and len becomes 6, terminator included.
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    char *text = kiv::tagNewArray<char>(hEee->mtag, la + lb + 1, PSP_MEM_PLAIN);
    if (text == nullptr) return eeeError(eNOMEMORY, nullptr, "||", hEee);
    memcpy(text, a, la);
    memcpy(text + la, b, lb);
    text[la + lb] = '\0';
    res->status = vsOKAY;
    res->type = KIV_CHAR;
    res->elts = 0;
    res->len = la + lb + 1;
    res->vt.cv = text;
    return res;
}
