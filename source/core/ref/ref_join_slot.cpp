// ref_join_slot.cpp - the join slots of a row: the owner slot a member row
// keeps for each reference in which its table is the member. Only the
// buffer form has them; a compact row is expanded first.
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "core/ref/ref_links.h"
#include "base/stored/row.h"

namespace {

// The row in the buffer form: a compact row is converted, a row of values
// is refused with fn.
KIV_RETCODE toBuffer(KIV_ROW *row, const char *fn) {
    if (row->format == KIV_ROW_FORMAT_COMPACT) KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
    if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(row->hErr, eNOTIMPLEMENTED, fn);
    return sOKAY;
}

} // namespace

KIV_RETCODE row_get_join_owner(KIV_ROW *row, SCH_REF_INFO_C ri, KIV_SLOT *owner) {
    KIV_ASSERT(row != nullptr && ri != nullptr && owner != nullptr);
    KIV_TRY(toBuffer(row, "row_get_join_owner"));
    KIV_ASSERT(row->ti == nullptr || sch_ref_tbl_ndx(ri) == sch_tbl_index(row->ti));
    const KIV_JOIN *join = row_join_entry(row, sch_ref_ndx(ri));
    *owner = join != nullptr ? join->owner : 0;
    return sOKAY;
}

KIV_RETCODE row_set_join_owner(KIV_ROW *row, SCH_REF_INFO_C ri, KIV_SLOT owner) {
    KIV_ASSERT(row != nullptr && ri != nullptr);
    KIV_TRY(toBuffer(row, "row_set_join_owner"));
    KIV_JOIN *join = row_join_entry(row, sch_ref_ndx(ri));
    if (join == nullptr || row->ti == nullptr || sch_ref_tbl_ndx(ri) != sch_tbl_index(row->ti))
        return KIV_RAISE(row->hErr, eSYS_ERROR, "row_set_join_owner");
    join->owner = owner;
    return sOKAY;
}
