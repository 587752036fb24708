// row_column.cpp - one column of a row object: read in place
// (row_get_column, which the search and row values copy from), copied into
// a tag (row_copy_one_col_buffer, which builds sort values), written
// (row_update_column), and the referencing columns kept as copies of their
// owners' referenced columns (row_update_foreign_column).
//
// Only the buffer form is worked on: a compact row is converted to it first,
// the value form is refused. The column's bytes sit at its offset in the
// column data, and a nullable column's has-value byte says whether they
// hold a value.
//
// A referencing column is not stored with its row: the row keeps only the
// slot of its owner (its join), and the column is a copy of the owner's
// referenced column, made when it is read. A copy stays good only while the
// owner's key can neither change nor vanish under the link (both of the
// reference's actions NOVAL or RESTRICT); otherwise every read takes it
// again from the owner, so that a member sees its owner's new key at once
// without being rewritten.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/cursor_structs.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr const char *kRefresh = "row_update_foreign_column_buffer";
// Owners whose referenced column is itself a referencing column are
// followed to their own owners. A chain this long can only be a loop of
// links (rows owning each other through mutually referencing columns).
constexpr uint32_t kMaxOwnerChain = 1000;

// Whether ci is an active column of the row's table. Tables are matched by
// index: the members of a union read their rows through schemas of the same
// shape.
bool ownColumn(const KIV_ROW *row, SCH_COL_INFO_C ci) {
    SCH_TBL_INFO_C ti = row->ti;
    if (ti == nullptr || ci == nullptr || sch_col_tbl_ndx(ci) != sch_tbl_index(ti)) return false;
    SCH_COL_INFO_C own = sch_get_col_by_index(ti, sch_col_ndx(ci));
    return own != nullptr && sch_col_name(own) != nullptr;
}

// The row's own table's record of ci (the same column in the row's schema),
// which links to the references and owners of the row's schema.
SCH_COL_INFO_C ownRecord(const KIV_ROW *row, SCH_COL_INFO_C ci) {
    KIV_ASSERT(ownColumn(row, ci));
    return sch_get_col_by_index(row->ti, sch_col_ndx(ci));
}

// The row in the buffer form: a compact row is converted in place; any other
// form is raised as not implemented with the operation's name.
KIV_RETCODE toBufferForm(KIV_ROW *row, const char *op) {
    switch (row->format) {
        case KIV_ROW_FORMAT_BUFFER:
            return sOKAY;
        case KIV_ROW_FORMAT_COMPACT:
            KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
            KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
            return sOKAY;
        default:
            return KIV_RAISE(row->hErr, eNOTIMPLEMENTED, op);
    }
}

// Where the column's bytes, has-value byte and status are in a buffer-form
// row.
struct ColumnPlace {
    uint8_t *data;
    size_t len;
    KIV_HAS_VALUE_T *hasValue; // nullptr: the column is never NULL
    VAL_STATUS *status;
};

ColumnPlace place(const KIV_ROW *row, SCH_COL_INFO_C ci) {
    KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
    auto *base = static_cast<uint8_t *>(row->data.buffer.col_data);
    KIV_ASSERT(base != nullptr && row->data.buffer.col_status != nullptr);
    const uint32_t off = sch_col_offset(ci);
    const size_t len = sch_col_byte_len(ci);
    const KIV_HAS_VALUE_OFFSET hvo = sch_col_has_value_offset(ci);
    // The layout keeps every field and has-value byte inside the column data.
    KIV_ASSERT(off + len <= sch_tbl_byte_len(row->ti));
    KIV_ASSERT(hvo == 0 || hvo < sch_tbl_byte_len(row->ti));
    const KIV_COL_INDEX active = sch_find_col_active_ndx(row->ti, sch_col_ndx(ci));
    KIV_ASSERT(active != KIV_NO_INDEX && active < sch_tbl_num_cols(row->ti));
    return {base + off, len, hvo != 0 ? base + hvo : nullptr, &row->data.buffer.col_status[active]};
}

// Whether a value of a text column has more characters than the column
// declares. A text field holds four bytes a character and the terminator,
// so a value in few-byte characters can fit its bytes while being too long.
// The system-files table's fields are sized in bytes: only the bytes count.
bool tooManyCharacters(SCH_COL_INFO_C ci, const KIV_VALUE *value) {
    const auto type = static_cast<uint32_t>(sch_col_data_type(ci));
    if ((type & 0xFu) != 0x8u || sch_col_is_lob(ci) || value->status != vsOKAY || value->vt.cv == nullptr) return false;
    if (sch_col_tbl_ndx(ci) == SCH_SYSFILES_TABLE_INDEX) return false;
    const size_t len = sch_col_byte_len(ci);
    if (len == 0) return false;
    const size_t declared = (len - 1) / 4;
    const char *s = value->vt.cv;
    const size_t bytes = value->len != 0 ? value->len : std::strlen(s) + 1;
    size_t chars = 0;
    for (size_t i = 0; i < bytes && s[i] != '\0'; ++i)
        if ((static_cast<uint8_t>(s[i]) & 0xC0u) != 0x80u) ++chars;
    return chars > declared;
}

bool isReferencing(SCH_COL_INFO_C ci) {
    return (sch_col_usage(ci) & SCH_COL_USAGE_REF) != 0 && sch_col_ref(ci) != nullptr;
}

// While the link exists the owner's key can neither change nor vanish.
bool ownerKeyFixed(SCH_REF_INFO_C ri) {
    const auto fixed = [](KIV_REF_ACTION a) { return a == KIV_REF_ACTION_NOVAL || a == KIV_REF_ACTION_RESTRICT; };
    return fixed(sch_ref_on_update(ri)) && fixed(sch_ref_on_delete(ri));
}

KIV_RETCODE refresh(KIV_ROW *row, SCH_COL_INFO_C ci, SCH_REF_INFO_C ri, uint32_t depth);

// Copies the referenced column of the owner row (held) into the member's
// column, refreshing it in the owner first when it is a copy itself that may
// be out of date.
KIV_RETCODE copyFromOwner(KIV_ROW *member, const ColumnPlace &to, KIV_ROW *owner, SCH_COL_INFO_C refcol,
                          uint32_t depth) {
    KIV_TRY(toBufferForm(owner, "row_update_foreign_column"));
    if (!ownColumn(owner, refcol)) return KIV_RAISE(member->hErr, eDBCORRUPTED, kRefresh);
    SCH_COL_INFO_C oc = ownRecord(owner, refcol);
    const ColumnPlace from = place(owner, oc);
    // A row that owns itself copies from another of its own columns; a
    // column that would copy itself is a loop of one link.
    if (from.data == to.data) return KIV_RAISE(member->hErr, eDBCORRUPTED, kRefresh);
    KIV_ASSERT(owner != member || from.data + from.len <= to.data || to.data + to.len <= from.data);
    if (isReferencing(oc) && (*from.status == vsNOVAL || sch_ref_on_update(sch_col_ref(oc)) == KIV_REF_ACTION_CASCADE))
        KIV_TRY(refresh(owner, oc, sch_col_ref(oc), depth + 1));
    // Both columns have the type of the owner key's element; a shorter field
    // of the owner leaves zeros after its bytes.
    KIV_ASSERT(from.len == to.len);
    const size_t n = std::min(from.len, to.len);
    std::memcpy(to.data, from.data, n);
    if (to.len > n) std::memset(to.data + n, 0, to.len - n);
    // The owner's key value may be NULL (a nullable unique key): the copy is
    // NULL then too, not the bytes behind the owner's has-value byte.
    const bool null = from.hasValue != nullptr && *from.hasValue != 1;
    *to.status = null ? vsNULL : vsOKAY;
    if (to.hasValue != nullptr) *to.hasValue = null ? 0 : 1;
    return sOKAY;
}

// ci: the row's own record of a referencing column of ri.
KIV_RETCODE refresh(KIV_ROW *row, SCH_COL_INFO_C ci, SCH_REF_INFO_C ri, uint32_t depth) {
    KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
    KIV_ASSERT(ri != nullptr && sch_ref_tbl_ndx(ri) == sch_tbl_index(row->ti));
    if (depth > kMaxOwnerChain) return KIV_RAISE(row->hErr, eDBCORRUPTED, kRefresh);
    const ColumnPlace to = place(row, ci);
    const KIV_JOIN *join = row_join_entry(row, sch_ref_ndx(ri));
    const KIV_SLOT owner = join != nullptr ? join->owner : 0;
    if (owner == 0) {
        // Without owner the column reads as NULL; a column that has no
        // has-value byte keeps no former owner's key either.
        if (to.hasValue != nullptr)
            *to.hasValue = 0;
        else
            std::memset(to.data, 0, to.len);
        *to.status = vsNULL;
        return sOKAY;
    }
    SCH_TBL_INFO_C otab = sch_col_reftab(ci);
    SCH_COL_INFO_C refcol = sch_col_refcol(ci);
    KIV_ASSERT(otab != nullptr && refcol != nullptr);
    KIV_ASSERT(sch_col_tbl_ndx(refcol) == sch_tbl_index(otab));
    DB_INSTANCE *dbi = row->dbi;
    // An owner is reached through the member's item cache: a row that has
    // one came from a cache.
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    KIV_TRY(dbValidateTableRead(dbi->head.db, otab, row->hErr));
    KIV_ROW *orow = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS status = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(otab, owner, PGHOLD_R, &orow, h.out(), &status, row->hErr, dbi));
    KIV_ASSERT(h);
    if ((status & KIV_DB_OBJ_CONTENT) == 0) return KIV_RAISE(row->hErr, eDELETED, kRefresh);
    // A row linked to itself is its own owner: the cache hands out the row
    // held already, and the copy is between two of its columns.
    KIV_ASSERT(orow != nullptr);
    KIV_ASSERT(orow != row || sch_tbl_index(otab) == sch_tbl_index(row->ti));
    return copyFromOwner(row, to, orow, refcol, depth);
}

} // namespace

KIV_RETCODE row_get_column_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *value) {
    KIV_ASSERT(row != nullptr && value != nullptr && row->format == KIV_ROW_FORMAT_BUFFER);
    SCH_COL_INFO_C own = ownRecord(row, ci);
    const ColumnPlace p = place(row, own);
    if (isReferencing(own)) {
        SCH_REF_INFO_C ri = sch_col_ref(own);
        const bool copyGood = *p.status != vsNULL && *p.status != vsNOVAL && ownerKeyFixed(ri);
        if (!copyGood) KIV_TRY(refresh(row, own, ri, 0));
    }
    return sch_col_assign_from_buff_fcn(own, value, p.data, p.len, p.hasValue);
}

KIV_RETCODE row_update_column_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE *value) {
    KIV_ASSERT(row != nullptr && value != nullptr && row->format == KIV_ROW_FORMAT_BUFFER);
    SCH_COL_INFO_C own = ownRecord(row, ci);
    // A row id column holds the row's own id, set when the row is read or
    // made: there is nothing to store.
    if (sch_col_data_type(own) == KIV_ROWID && !isReferencing(own)) return sOKAY;
    const ColumnPlace p = place(row, own);
    if (tooManyCharacters(own, value)) return KIV_RAISE(row->hErr, eBADDATALEN, "row_update_column");
    size_t size = p.len;
    const KIV_HAS_VALUE_T hadValue = p.hasValue != nullptr ? *p.hasValue : 1;
    const KIV_RETCODE rc = sch_col_copy_to_buff_fcn(own, p.data, &size, p.hasValue, value);
    if (rc == sTRUNCATE || rc == eBADDATALEN) {
        // The value did not fit: its status and has-value byte stay.
        if (p.hasValue != nullptr) *p.hasValue = hadValue;
        return KIV_RAISE(row->hErr, eBADDATALEN, "row_update_column");
    }
    KIV_TRY(rc);
    *p.status = p.hasValue != nullptr && *p.hasValue == 0 ? vsNULL : vsOKAY;
    return sOKAY;
}

void row_column_resolve_direct(S_KIV_COL_VALUEP *e) {
    KIV_ASSERT(e != nullptr);
    SCH_COL_INFO_C ci = e->ci;
    e->direct = COL_DIRECT_NONE;
    e->off = e->len = e->hvo = 0;
    if (ci == nullptr || sch_col_is_lob(ci) || isReferencing(ci)) return;
    e->off = sch_col_offset(ci);
    e->len = sch_col_byte_len(ci);
    e->hvo = sch_col_has_value_offset(ci);
    // The layout keeps every field and has-value byte inside the column data.
    KIV_ASSERT(e->off + e->len <= sch_tbl_byte_len(sch_col_table(ci)));
    KIV_ASSERT(e->hvo < sch_tbl_byte_len(sch_col_table(ci)));
    e->direct = sch_col_value_is_inline(ci) ? COL_DIRECT_SCALAR : COL_DIRECT_COPY;
}

KIV_RETCODE row_get_column(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *value) {
    if (row == nullptr || ci == nullptr || value == nullptr) return eINVNULLARG;
    if (!ownColumn(row, ci)) return eINVCOLID;
    KIV_TRY(toBufferForm(row, "row_get_column"));
    return row_get_column_buffer(row, ci, value);
}

KIV_RETCODE row_update_column(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE *value) {
    if (row == nullptr || ci == nullptr || value == nullptr) return eINVNULLARG;
    if (!ownColumn(row, ci)) return eINVCOLID;
    KIV_TRY(toBufferForm(row, "row_update_column"));
    return row_update_column_buffer(row, ci, value);
}

KIV_RETCODE row_update_foreign_column(KIV_ROW *row, SCH_COL_INFO_C ci, SCH_REF_INFO_C ri) {
    if (row == nullptr || ci == nullptr || ri == nullptr) return eINVNULLARG;
    if (!ownColumn(row, ci)) return eINVCOLID;
    KIV_TRY(toBufferForm(row, "row_update_foreign_column"));
    return row_update_foreign_column_buffer(row, ci, ri);
}

KIV_RETCODE row_update_foreign_column_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, SCH_REF_INFO_C ri) {
    KIV_ASSERT(row != nullptr && ri != nullptr);
    KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
    if (!ownColumn(row, ci) || sch_ref_tbl_ndx(ri) != sch_tbl_index(row->ti)) return eINVCOLID;
    SCH_COL_INFO_C own = ownRecord(row, ci);
    // The reference of the row's own schema, whose join the row keeps.
    SCH_REF_INFO_C ownRef = sch_get_ref_by_index(row->ti, sch_ref_ndx(ri));
    if (ownRef == nullptr || !isReferencing(own)) return eINVCOLID;
    return refresh(row, own, ownRef, 0);
}

KIV_RETCODE row_set_blob_null_col_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, uint64_t size, KIV_HAS_VALUE_T hasValue) {
    if (row == nullptr || ci == nullptr) return eINVNULLARG;
    if (!ownColumn(row, ci)) return eINVCOLID;
    KIV_TRY(toBufferForm(row, "row_set_blob_null_col_buffer"));
    SCH_COL_INFO_C own = ownRecord(row, ci);
    KIV_ASSERT(sch_col_is_lob(own));
    const ColumnPlace p = place(row, own);
    if (hasValue == 1)
        *p.status = size != 0 ? vsOKAY : vsNOVAL;
    else
        *p.status = vsNULL;
    if (p.hasValue != nullptr) *p.hasValue = hasValue;
    return sOKAY;
}

KIV_RETCODE row_copy_one_col_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *dst, PSP_MEMTAG tag) {
    if (row == nullptr || dst == nullptr) return eINVNULLARG;
    if (ci == nullptr || !ownColumn(row, ci)) return sOKAY;
    if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(row->hErr, eNOTIMPLEMENTED, "row_copy_one_col");
    const ColumnPlace p = place(row, ownRecord(row, ci));
    return sch_col_copy_from_buff_fcn(ci, dst, p.data, p.len, p.hasValue, tag);
}
