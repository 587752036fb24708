// sort_value.cpp - the sort value of a reference: the values of its sort
// columns for one member row, which order the members of an owner. Filled
// from the member row, from a row value, or one column at a time.
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "core/values/value_copy.h"
#include "core/values/values.h"

namespace {

using kiv::values::copyValue;
using kiv::values::readResult;
using kiv::values::releaseValue;

// The count is read from the reference's schema each time rather than kept in the sort value, so
// ri must stay valid until the sort value is destroyed.
uint16_t sortCount(const _KIV_SORT_VALUE *sv) { return sch_ref_num_sort_cols(sv->ri); }
SCH_COL_INFO_C sortCol(const _KIV_SORT_VALUE *sv, uint16_t i) { return sch_ref_sort_col(sv->ri, i); }

void check(const _KIV_SORT_VALUE *sv) {
    KIV_ASSERT(sv->ri != nullptr);
    KIV_ASSERT(sortCount(sv) == 0 || sv->values != nullptr);
}

} // namespace

// *out is written only on success. With no sort columns no value array is allocated.
KIV_RETCODE srtv_create(KIV_SORT_VALUE *out, SCH_REF_INFO_C ri, PSP_MEMTAG tag) {
    if (out == nullptr || ri == nullptr) return eINVNULLARG;
    auto *sv = kiv::tagNew<_KIV_SORT_VALUE>(tag);
    if (sv == nullptr) return eNOMEMORY;
    sv->ri = ri;
    sv->tag = tag;
    const uint16_t n = sortCount(sv);
    if (n != 0) {
        sv->values = kiv::tagNewArray<KIV_VALUE>(tag, n);
        if (sv->values == nullptr) {
            PSP_FREE_MEM(sv, tag);
            return eNOMEMORY;
        }
        // Each slot carries its column's type before it has a value, and clearValue keeps that
        // type on later releases.
        for (uint16_t i = 0; i < n; ++i) sv->values[i].type = sch_col_data_type(sortCol(sv, i));
    }
    check(sv);
    *out = sv;
    return sOKAY;
}

// Leaves the array in place with each slot at vsNOVAL, the state copyValue asserts before it fills
// one.
void srtv_release(KIV_SORT_VALUE sv) {
    if (sv == nullptr) return;
    for (uint16_t i = 0; i < sortCount(sv); ++i) releaseValue(sortCol(sv, i), &sv->values[i], sv->tag);
}

void srtv_destroy(KIV_SORT_VALUE sv) {
    if (sv == nullptr) return;
    // Payloads go first: releasing them still reads the array, ri and tag.
    srtv_release(sv);
    if (sv->values != nullptr) PSP_FREE_MEM(sv->values, sv->tag);
    PSP_FREE_MEM(sv, sv->tag);
}

// The old values are gone before the first read, so a failure leaves a partial result: with three
// sort columns and an error at i = 1, slot 0 is filled and slots 1 and 2 have no value.
KIV_RETCODE srtv_assign_from_row(KIV_SORT_VALUE sv, KIV_ROW *row) {
    if (sv == nullptr || row == nullptr) return eINVNULLARG;
    srtv_release(sv);
    for (uint16_t i = 0; i < sortCount(sv); ++i) {
        // This converts the caller's own row. The format is tested again below, and a row without
        // sort columns is never converted or refused.
        if (row->format == KIV_ROW_FORMAT_COMPACT) KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
        if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(row->hErr, eNOTIMPLEMENTED, "row_copy_one_col");
        SCH_COL_INFO_C col = sortCol(sv, i);
        const KIV_RETCODE rc = row_copy_one_col_buffer(row, col, &sv->values[i], sv->tag);
        // A positive status, such as a cut value, becomes eBADDATALEN and empties the slot.
        KIV_TRY(readResult(col, &sv->values[i], rc, sv->tag));
    }
    check(sv);
    return sOKAY;
}

KIV_RETCODE srtv_assign_from_rv(KIV_SORT_VALUE sv, KIV_ROW_VALUE rv) {
    if (sv == nullptr) return eINVNULLARG;
    // Released before rv is tested, so a null rv still empties the sort value.
    srtv_release(sv);
    if (rv == nullptr) return eINVNULLARG;
    for (uint16_t i = 0; i < sortCount(sv); ++i) {
        SCH_COL_INFO_C col = sortCol(sv, i);
        const KIV_COL_VALUE *entry = rv_find_col(rv, col);
        if (entry == nullptr) return sNOTFOUND;
        KIV_TRY(copyValue(col, &sv->values[i], &entry->value, sv->tag));
    }
    check(sv);
    return sOKAY;
}

KIV_RETCODE srtv_update_col(KIV_SORT_VALUE sv, SCH_COL_INFO_C ci, const KIV_VALUE *value) {
    if (sv == nullptr || ci == nullptr || value == nullptr) return eINVNULLARG;
    const uint16_t n = sortCount(sv);
    // Without sort columns any column is accepted and ignored; otherwise one outside the sort
    // gives eINVCOLID.
    if (n == 0) return sOKAY;
    for (uint16_t i = 0; i < n; ++i) {
        SCH_COL_INFO_C col = sortCol(sv, i);
        if (!kiv::values::sameColumn(col, ci)) continue;
        // value must not be this slot, which is cleared before the copy reads value. If the copy
        // fails, the old value is not restored.
        releaseValue(col, &sv->values[i], sv->tag);
        return copyValue(col, &sv->values[i], value, sv->tag);
    }
    return eINVCOLID;
}
