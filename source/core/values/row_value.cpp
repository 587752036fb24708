// row_value.cpp - the row value of one table (one entry per active column,
// in column order) and the array of row values of a bulk insert: making and
// freeing them, filling one from a row with given changes (an update), and
// from a row struct of the table laid out for some bytes per character.
//
// The defaults of an insert are row_defaults.cpp.
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "core/values/value_copy.h"
#include "core/values/values.h"

namespace {

using kiv::values::copyValue;
using kiv::values::readResult;
using kiv::values::releaseValue;

bool validMult(uint32_t mult) { return mult >= 1 && mult <= 4; }

// The whole-structure check, run after every change in assertion builds.
void check(const _KIV_ROW_VALUE *rv) {
    KIV_ASSERT(rv->ti != nullptr);
    KIV_ASSERT(rv->num_values == 0 || rv->values != nullptr);
    KIV_ASSERT(rv->num_values == sch_tbl_num_cols(rv->ti));
#if KIV_ASSERTIONS_ON
    for (KIV_COL_INDEX i = 1; i < rv->num_values; ++i) KIV_ASSERT(rv->values[i - 1].ci->ndx < rv->values[i].ci->ndx);
#endif
}

// The active column of the table that a public column id names, or NULL
// (another table's column, a dropped one, or no column id at all).
SCH_COL_INFO_C columnOfId(SCH_TBL_INFO_C ti, KIV_COLUMN_ID id) {
    if (sch_id_kind(id) != KIV_ID_KIND_COLUMN || sch_id_tbl_ndx(id) != sch_tbl_index(ti)) return nullptr;
    SCH_COL_INFO_C col = sch_get_col_by_index(ti, sch_id_ndx(id));
    return col != nullptr && sch_col_name(col) != nullptr ? col : nullptr;
}

} // namespace

KIV_RETCODE rv_create(KIV_ROW_VALUE *out, SCH_TBL_INFO_C ti, PSP_MEMTAG tag) {
    if (out == nullptr || ti == nullptr) return eINVNULLARG;
    auto *rv = kiv::tagNew<_KIV_ROW_VALUE>(tag);
    if (rv == nullptr) return eNOMEMORY;
    const KIV_COL_INDEX n = sch_tbl_num_cols(ti);
    if (n != 0) {
        rv->values = kiv::tagNewArray<KIV_COL_VALUE>(tag, n);
        if (rv->values == nullptr) {
            PSP_FREE_MEM(rv, tag);
            return eNOMEMORY;
        }
        KIV_COL_INDEX k = 0;
        for (SCH_COL_INFO_C col = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); col != nullptr && k < n;
             col = sch_iterate_cols_active(ti, col, KIV_FORWARD))
            rv->values[k++].ci = col;
        KIV_ASSERT(k == n);
    }
    rv->ti = ti;
    rv->num_values = n;
    rv->tag = tag;
    check(rv);
    *out = rv;
    return sOKAY;
}

void rv_release(KIV_ROW_VALUE rv) {
    if (rv == nullptr) return;
    for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i) releaseValue(rv->values[i].ci, &rv->values[i].value, rv->tag);
}

void rv_destroy(KIV_ROW_VALUE rv) {
    if (rv == nullptr) return;
    rv_release(rv);
    if (rv->values != nullptr) PSP_FREE_MEM(rv->values, rv->tag);
    PSP_FREE_MEM(rv, rv->tag);
}

KIV_COL_VALUE *rv_find_col(KIV_ROW_VALUE rv, SCH_COL_INFO_C ci) {
    if (rv == nullptr || ci == nullptr) return nullptr;
    for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i)
        if (kiv::values::sameColumn(rv->values[i].ci, ci)) return &rv->values[i];
    return nullptr;
}

void rv_cleanup_map(B_MAP map) {
    if (map == nullptr) return;
    // Deleting gives the records back to the free list; it cannot fail on a
    // map that exists.
    (void)b_mapDeleteAll(map);
    b_mapDestroy(map);
}

KIV_RETCODE rv_update(KIV_ROW_VALUE rv, KIV_ROW *row, const KIV_COLUMN_VALUE *values, uint32_t count) {
    if (rv == nullptr || (values == nullptr && count != 0)) return eINVNULLARG;
    rv_release(rv);
    // The given value of each entry, by the entry's place; a later value for
    // a column replaces an earlier one. Rows of up to kOnStack columns need
    // no allocation (a row update runs this once per row).
    constexpr KIV_COL_INDEX kOnStack = 64;
    const KIV_VALUE *onStack[kOnStack];
    const KIV_VALUE **given = onStack;
    if (rv->num_values > kOnStack) {
        given = kiv::tagNewArray<const KIV_VALUE *>(rv->tag, rv->num_values);
        if (given == nullptr) return eNOMEMORY;
    }
    for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i) given[i] = nullptr;
    for (uint32_t j = 0; j < count; ++j) {
        const KIV_COL_VALUE *entry = rv_find_col(rv, columnOfId(rv->ti, values[j].columnId));
        if (entry == nullptr) continue;
        KIV_ASSERT(entry >= rv->values && entry < rv->values + rv->num_values);
        given[entry - rv->values] = &values[j].value;
    }
    KIV_RETCODE rc = sOKAY;
    for (KIV_COL_INDEX i = 0; i < rv->num_values && rc == sOKAY; ++i) {
        KIV_COL_VALUE *entry = &rv->values[i];
        if (given[i] != nullptr) {
            rc = kiv::values::copyGivenColumnValue(entry->ci, &entry->value, given[i], rv->tag);
            continue;
        }
        // A large object lives outside the row: its entry stays empty unless
        // the caller gave it a type to be read as.
        if (sch_col_is_lob(entry->ci) && entry->value.type == KIV_NOVAL) continue;
        if (row == nullptr) {
            rc = eINVNULLARG;
            break;
        }
        KIV_VALUE current{};
        rc = row_get_column(row, entry->ci, &current);
        if (rc == sOKAY) rc = copyValue(entry->ci, &entry->value, &current, rv->tag);
    }
    if (given != onStack) PSP_FREE_MEM(given, rv->tag);
    return rc;
}

KIV_RETCODE rv_assign_user_struct(KIV_ROW_VALUE rv, const void *data, uint32_t mult) {
    if (rv == nullptr || data == nullptr) return eINVNULLARG;
    if (!validMult(mult)) return eINVARG;
    rv_release(rv);
    if (rv->num_values == 0) return sOKAY;
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The system-files table's struct, and every struct at 4 bytes per
    // character, is the stored row layout; other structs are laid out for
    // their multiplier, with the has-value bytes of the nullable columns in
    // one block after the values.
    const bool stored = mult == 4 || sch_tbl_index(rv->ti) == SCH_SYSFILES_TABLE_INDEX;
    const uint32_t hvBlock = sch_tbl_has_value_offset_with_mult(rv->ti, mult);
    uint32_t hvNext = 0;
    for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i) {
        KIV_COL_VALUE *entry = &rv->values[i];
        SCH_COL_INFO_C col = entry->ci;
        const bool nullable = sch_col_has_value_offset(col) != 0;
        uint32_t len = sch_col_byte_len(col);
        uint32_t off = 0;
        uint32_t hvo = 0;
        if (stored) {
            off = sch_col_offset(col);
            hvo = sch_col_has_value_offset(col);
        } else {
            off = sch_col_offset_with_mult(col, mult, &len);
            if (nullable) hvo = hvBlock + hvNext++;
        }
        const KIV_HAS_VALUE_T *hv = nullable ? bytes + hvo : nullptr;
        const KIV_RETCODE rc = sch_col_copy_from_buff_fcn(col, &entry->value, bytes + off, len, hv, rv->tag);
        KIV_TRY(readResult(col, &entry->value, rc, rv->tag));
    }
    check(rv);
    return sOKAY;
}

KIV_RETCODE rva_create(KIV_ROW_VALUE_ARRAY *out, SCH_TBL_INFO_C ti, uint32_t num, PSP_MEMTAG tag) {
    if (out == nullptr || ti == nullptr || num == 0) return eINVNULLARG;
    auto *rva = kiv::tagNew<_KIV_ROW_VALUE_ARRAY>(tag);
    if (rva == nullptr) return eNOMEMORY;
    rva->rv = kiv::tagNewArray<KIV_ROW_VALUE>(tag, num);
    if (rva->rv == nullptr) {
        PSP_FREE_MEM(rva, tag);
        return eNOMEMORY;
    }
    rva->ti = ti;
    rva->tag = tag;
    for (uint32_t i = 0; i < num; ++i) {
        const KIV_RETCODE rc = rv_create(&rva->rv[i], ti, tag);
        if (rc != sOKAY) {
            rva->num = i;
            rva_destroy(rva);
            return rc;
        }
    }
    rva->num = num;
    *out = rva;
    return sOKAY;
}

void rva_destroy(KIV_ROW_VALUE_ARRAY rva) {
    if (rva == nullptr) return;
    for (uint32_t i = 0; i < rva->num; ++i) rv_destroy(rva->rv[i]);
    PSP_FREE_MEM(rva->rv, rva->tag);
    PSP_FREE_MEM(rva, rva->tag);
}
