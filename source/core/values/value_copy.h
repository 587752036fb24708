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

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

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
