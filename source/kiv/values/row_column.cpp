// row_column.cpp - reading one column of a row object: in place
// (row_get_column, which the search and row values copy from) or copied into
// a tag (row_copy_one_col_buffer, which builds sort values).
//
// Only the buffer form is read: a compact row is converted to it first, the
// value form is refused. The column's bytes sit at its offset in the column
// data, and a nullable column's has-value byte says whether they hold a
// value.
#include "values/values.h"

#include "errors/errorapi.h"
#include "kiv_assert.h"
#include "psp.h"

namespace {

// Whether ci is an active column of the row's table. Tables are matched by
// index: the members of a union read their rows through schemas of the same
// shape.
bool ownColumn(const KIV_ROW *row, SCH_COL_INFO_C ci) {
    SCH_TBL_INFO_C ti = row->ti;
    if (ti == nullptr || sch_col_tbl_ndx(ci) != sch_tbl_index(ti)) return false;
    SCH_COL_INFO_C own = sch_get_col_by_index(ti, sch_col_ndx(ci));
    return own != nullptr && sch_col_name(own) != nullptr;
}

// The row in the buffer form: a compact row is converted in place; any other
// form is raised as not implemented with the reader's name.
KIV_RETCODE toBufferForm(KIV_ROW *row, const char *reader) {
    switch (row->format) {
        case KIV_ROW_FORMAT_BUFFER:
            return sOKAY;
        case KIV_ROW_FORMAT_COMPACT:
            KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
            KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
            return sOKAY;
        default:
            return KIV_RAISE(row->hErr, eNOTIMPLEMENTED, reader);
    }
}

// Where the column's bytes and has-value byte are in a buffer-form row.
struct ColumnPlace {
    const uint8_t *data;
    size_t len;
    const KIV_HAS_VALUE_T *hasValue; // nullptr: the column is never NULL
};

ColumnPlace place(const KIV_ROW *row, SCH_COL_INFO_C ci) {
    const auto *base = static_cast<const uint8_t *>(row->data.buffer.col_data);
    KIV_ASSERT(base != nullptr);
    const uint32_t off = sch_col_offset(ci);
    const size_t len = sch_col_byte_len(ci);
    const KIV_HAS_VALUE_OFFSET hvo = sch_col_has_value_offset(ci);
    // The layout keeps every field and has-value byte inside the column data.
    KIV_ASSERT(off + len <= sch_tbl_byte_len(row->ti));
    KIV_ASSERT(hvo == 0 || hvo < sch_tbl_byte_len(row->ti));
    return {base + off, len, hvo != 0 ? base + hvo : nullptr};
}

} // namespace

KIV_RETCODE row_get_column(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *value) {
    if (row == nullptr || ci == nullptr || value == nullptr) return eINVNULLARG;
    if (!ownColumn(row, ci)) return eINVCOLID;
    KIV_TRY(toBufferForm(row, "row_get_column"));
    // A referencing column holds a copy of its owner's referenced column.
    // The copy is read as it is stored here; bringing it up to date from the
    // owner (for references whose owner key can change or vanish, and for
    // copies never filled) belongs to the reference code, which reads the
    // owner row, and is not done yet.
    const ColumnPlace p = place(row, ci);
    return sch_col_assign_from_buff_fcn(ci, value, p.data, p.len, p.hasValue);
}

KIV_RETCODE row_copy_one_col_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *dst, PSP_MEMTAG tag) {
    if (row == nullptr || dst == nullptr) return eINVNULLARG;
    if (ci == nullptr || !ownColumn(row, ci)) return sOKAY;
    if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(row->hErr, eNOTIMPLEMENTED, "row_copy_one_col");
    const ColumnPlace p = place(row, ci);
    return sch_col_copy_from_buff_fcn(ci, dst, p.data, p.len, p.hasValue, tag);
}
