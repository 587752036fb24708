/*
 * value_copy.h - what the value containers share: copying one value into a
 * container's tag, releasing one, and matching columns.
 *
 * The column type's copy sets the destination's status before it copies the
 * payload; when the payload cannot be had the destination must not keep that
 * status over a pointer it does not own, so these put it back to vsNOVAL.
 * Internal to the value floor. C++ only.
 */
#ifndef KIV_CORE_VALUE_COPY_H
#define KIV_CORE_VALUE_COPY_H

#include <cstdint>

#include "base/schema/schema.h"
#include "base/types/typeinfo.h"
#include "kivbcd.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"

namespace kiv::values {

/* The copy limit that copies a value whole. */
inline constexpr size_t kWhole = SIZE_MAX;

/* No value and no payload; the type is kept. */
inline void clearValue(KIV_VALUE *v) {
    v->status = vsNOVAL;
    v->elts = 0;
    v->len = 0;
    v->vt.u64v = 0;
}

/* Frees what v owns in tag and leaves it without value. */
inline void releaseValue(SCH_COL_INFO_C ci, KIV_VALUE *v, PSP_MEMTAG tag) {
    sch_col_free_fcn(ci, v, tag);
    clearValue(v);
}

/* dst (without payload) becomes a copy of src in tag. Any code but sOKAY
 * leaves dst without value: a copy cut short is no copy. */
inline KIV_RETCODE copyValue(SCH_COL_INFO_C ci, KIV_VALUE *dst, const KIV_VALUE *src, PSP_MEMTAG tag) {
    KIV_ASSERT(dst->status == vsNOVAL);
    const KIV_RETCODE rc = sch_col_copy_fcn(ci, dst, src, kWhole, tag);
    if (rc == sOKAY) return sOKAY;
    if (rc > 0) sch_col_free_fcn(ci, dst, tag);
    clearValue(dst);
    return rc > 0 ? eBADDATALEN : rc;
}

/* A decimal bound for column ci, as the column stores it: its digits cut
 * to the column's scale and read back as a stored row reads (zeros after
 * the point kept), in *out with *fit pointing at it. A row keeps this
 * value, so that the one it holds in memory is the one it writes. Any other
 * value is left alone (*fit is src). eRANGE when the integer part does not
 * fit the column's precision. */
inline KIV_RETCODE storedDecimal(SCH_COL_INFO_C ci, const KIV_VALUE *src, KIV_VALUE *out, KIV_BCD_T *digits,
                                 const KIV_VALUE **fit) {
    *fit = src;
    SCH_TYPE_INFO_C type = sch_col_type_c(ci);
    if (type == nullptr || type->type != KIV_BCD || type->elems != 0 || src->status != vsOKAY || src->type != KIV_BCD ||
        src->vt.bcd == nullptr)
        return sOKAY;
    KIV_PACKED_BCD_T packed[KIV_PACKED_BCD_SIZE(KIV_BCD_MAXPREC)];
    if (type->x.dec.prec > KIV_BCD_MAXPREC) return eRANGE;
    const KIV_RETCODE rc = kiv_bcdPack(src->vt.bcd, packed, type->x.dec.prec, type->x.dec.scale);
    if (rc < 0) return eRANGE;
    KIV_TRY(kiv_bcdUnpack(packed, digits, type->x.dec.prec, type->x.dec.scale));
    *out = *src;
    out->vt.bcd = digits;
    out->len = sizeof(KIV_BCD_T);
    *fit = out;
    return sOKAY;
}

/* copyValue of a value given for a row's column: a decimal is first bound
 * to the column (storedDecimal). */
inline KIV_RETCODE copyGivenColumnValue(SCH_COL_INFO_C ci, KIV_VALUE *dst, const KIV_VALUE *src, PSP_MEMTAG tag) {
    KIV_VALUE bound{};
    KIV_BCD_T digits{};
    const KIV_VALUE *fit = nullptr;
    KIV_TRY(storedDecimal(ci, src, &bound, &digits, &fit));
    return copyValue(ci, dst, fit, tag);
}

/* The result of reading v from a buffer (a type's copy-from-buffer, which
 * sets the status first): any code but sOKAY leaves v without value, and a
 * status (a value cut to the room it was given) is eBADDATALEN. */
inline KIV_RETCODE readResult(SCH_COL_INFO_C ci, KIV_VALUE *v, KIV_RETCODE rc, PSP_MEMTAG tag) {
    if (rc == sOKAY) return sOKAY;
    if (rc > 0) sch_col_free_fcn(ci, v, tag);
    clearValue(v);
    return rc > 0 ? eBADDATALEN : rc;
}

/* The same column: the same record, or the same table and column index (a
 * union's members read through schemas of one shape). */
inline bool sameColumn(SCH_COL_INFO_C a, SCH_COL_INFO_C b) {
    if (a == b) return true;
    return a != nullptr && b != nullptr && sch_col_tbl_ndx(a) == sch_col_tbl_ndx(b) && sch_col_ndx(a) == sch_col_ndx(b);
}

} // namespace kiv::values

#endif /* KIV_CORE_VALUE_COPY_H */
