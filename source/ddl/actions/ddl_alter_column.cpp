// ddl_alter_column.cpp - the ALTER TABLE ... RENAME action and the ALTER
// COLUMN actions that change an existing column: RENAME, DROP DEFAULT,
// DROP NOT NULL, DROP DISPLAY and SET DATA TYPE.
//
// SET DATA TYPE only widens: to a wider integer (an unsigned one also to a
// wider signed one), a longer text or binary, more array elements, more
// decimal digits or a larger scale. In a compiled script the table has no
// rows, so every widening goes. Live DDL on a table that holds stored rows
// is narrower, since those rows must still read back: compact stored rows
// write unsigned integers as plain varints and signed ones zigzag-mapped,
// so there an unsigned column never becomes signed; expanded stored rows
// are the raw row buffer, read back with the table's current layout, so
// there the column's stored byte length and alignment must stay as they
// are: the type code, the element count and a character or binary length
// cannot change. The new type is built on a copy and checked whole before
// the column takes it, so a refusal leaves the column as it was.
//
// As in ddl_constraints.cpp, each routine returns right after a raise.
#include <strings.h>

#include "ddl/actions/ddl_action_util.h"
#include "ddl/actions/ddl_actions.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/types/value.h"

namespace {

using kiv::ddl::failed;
using kiv::ddl::findColumn;

// The current column; raises eCOLNOTFOUND when there is none.
SCH_COL_INFO currentColumn(KIV_DDL ddl, const YYTOKPOS *pos) {
    if (ddl->curCol == nullptr) (void)DDL_RAISE(ddl, eCOLNOTFOUND, nullptr, pos);
    // ALTER COLUMN made it the current one: a live column of the current table.
    KIV_ASSERT(ddl->curCol == nullptr ||
               (ddl->curTab != nullptr && ddl->curCol->table == ddl->curTab->ti && ddl->curCol->name != nullptr));
    return ddl->curCol;
}

// The widenings SET DATA TYPE allows besides the column's own type: to a
// wider integer, an unsigned one also to a signed one wide enough for all
// its values.
struct Widening {
    KIV_TYPE from;
    KIV_TYPE to;
};
constexpr Widening kWidenings[] = {
    {KIV_INT8, KIV_INT16},   {KIV_INT8, KIV_INT32},    {KIV_INT8, KIV_INT64},    {KIV_INT16, KIV_INT32},
    {KIV_INT16, KIV_INT64},  {KIV_INT32, KIV_INT64},   {KIV_UINT8, KIV_UINT16},  {KIV_UINT8, KIV_UINT32},
    {KIV_UINT8, KIV_UINT64}, {KIV_UINT16, KIV_UINT32}, {KIV_UINT16, KIV_UINT64}, {KIV_UINT32, KIV_UINT64},
    {KIV_UINT8, KIV_INT16},  {KIV_UINT8, KIV_INT32},   {KIV_UINT8, KIV_INT64},   {KIV_UINT16, KIV_INT32},
    {KIV_UINT16, KIV_INT64}, {KIV_UINT32, KIV_INT64},
};

bool widens(KIV_TYPE from, KIV_TYPE to) {
    for (const Widening &w : kWidenings)
        if (w.from == from && w.to == to) return true;
    return false;
}

// Whether the current table may hold stored rows: live DDL on a table that
// this session did not create.
bool hasStoredRows(KIV_DDL_C ddl) {
    return ddl->dynamicFcns != nullptr && ddl->curTab != nullptr && !ddl->curTab->newTable;
}

// The type code a declared type is stored as (wide text without unicode is
// kept as UTF-8), as sch_type_set_data_type stores it.
KIV_TYPE storedCode(KIV_TYPE declared, KIV_BOOL_T unicode) {
    if (unicode) return declared;
    if (declared == KIV_WCHAR) return KIV_WCHAR_UTF8;
    if (declared == KIV_WVARCHAR) return KIV_WVARCHAR_UTF8;
    return declared;
}

// A declared length as the column stores it: a text column holds up to 4
// UTF-8 bytes a character and its terminator (prec is the declared length
// plus 1), every other length is kept as given.
uint32_t storedLength(const DATA_TYPE *t) {
    const bool text = t->type == KIV_CHAR || t->type == KIV_VARCHAR || t->type == KIV_WCHAR || t->type == KIV_WVARCHAR;
    return text ? t->prec * 4u - 3u : t->prec;
}

uint16_t charOrBinaryLength(SCH_TYPE_INFO_C t) {
    const uint32_t cls = kiv::typeClass(t->type);
    if (cls == kiv::kClassChar) return t->x.chr.len;
    if (cls == kiv::kClassBinary) return t->x.bin.len;
    return 0;
}

// A reference pairs a referencing column with a key column when the types
// agree, the referencing one is at least as long, and scale and element
// count are equal (the rule references are made by).
bool pairs(SCH_TYPE_INFO_C fk, SCH_TYPE_INFO_C key) {
    return sch_types_compatible(fk, key) && sch_type_length(fk) >= sch_type_length(key) &&
           sch_type_scale(fk) == sch_type_scale(key) && fk->elems == key->elems;
}

// Whether the column, with the type nt, still pairs with every key column
// it refers to and every referencing column that refers to it, and still
// suits the R-tree keys it is an element of.
bool fitsItsKeysAndReferences(SCH_COL_INFO col, SCH_TYPE_INFO_C nt) {
    SCH_TBL_INFO tbl = col->table;
    for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r) {
        SCH_REF_INFO ref = tbl->refs[r];
        if (ref == nullptr || ref->refkey == nullptr) continue;
        for (uint16_t i = 0; i < ref->num_cols && i < ref->refkey->num_elems; ++i) {
            SCH_COL_INFO kc = ref->refkey->elems[i].col;
            if (ref->cols[i] == col && kc != nullptr && !pairs(nt, kc == col ? nt : sch_col_type_c(kc))) return false;
        }
    }
    for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
        SCH_KEY_INFO key = tbl->keys[k];
        if (key == nullptr) continue;
        for (uint16_t i = 0; i < key->num_elems; ++i) {
            if (key->elems[i].col != col) continue;
            if (key->method == KIV_KEY_METHOD_RTREE && (nt->elems % 2 != 0 || nt->elems > 8)) return false;
            for (KIV_REF_INDEX o = 0; o < tbl->next_own; ++o) {
                SCH_REF_INFO ref = tbl->owners[o];
                if (ref == nullptr || ref->refkey != key || i >= ref->num_cols || ref->cols[i] == nullptr) continue;
                SCH_COL_INFO fc = ref->cols[i];
                if (!pairs(fc == col ? nt : sch_col_type_c(fc), nt)) return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" {

void ddlRenameTable(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    SCH_TBL_INFO other = findTable(ddl, name);
    if (other != nullptr && other != tbl) {
        (void)DDL_RAISE(ddl, eDDL_DUPTABNAME, name, pos);
        return;
    }
    if (failed(ddl, sch_tbl_set_name(tbl, name), name, pos)) return;
    // The lookup by name is sorted by the old names: setting the table count
    // again has it rebuilt on the next lookup.
    if (failed(ddl, sch_set_num_tables(tbl->sch, tbl->sch->num_tables), name, pos)) return;
    KIV_ASSERT(findTable(ddl, name) == tbl);
}

void ddlRenameColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    SCH_COL_INFO col = currentColumn(ddl, pos);
    if (col == nullptr) return;
    SCH_TBL_INFO tbl = col->table;
    if (SCH_COL_INFO other = findColumn(tbl, name); other != nullptr && other != col) {
        (void)DDL_RAISE(ddl, eDDL_DUPCOLNAME, name, pos);
        return;
    }
    if (failed(ddl, sch_col_set_name(col, name), name, pos)) return;
    KIV_ASSERT(findColumn(tbl, name) == col);
}

void ddlDropColumnDefault(KIV_DDL ddl, const YYTOKPOS *pos) {
    SCH_COL_INFO col = currentColumn(ddl, pos);
    if (col == nullptr) return;
    // Setting no text frees the text and the value's payload but leaves a
    // NULL default; the column is then left with no default of its own (its
    // domain's, if any, stands in again).
    if (failed(ddl, sch_col_set_default(col, nullptr), col->name, pos)) return;
    col->def = KIV_VALUE{};
}

void ddlDropColumnNotNull(KIV_DDL ddl, const YYTOKPOS *pos) {
    SCH_COL_INFO col = currentColumn(ddl, pos);
    if (col == nullptr) return;
    // The row layout is about to change; a refusal of the core stops the drop.
    const DDL_DYNAMIC_FCNS *fcns = ddl->dynamicFcns;
    if (fcns != nullptr && fcns->convertCache != nullptr &&
        failed(ddl, fcns->convertCache(ddl->db, col->table), col->name, pos))
        return;
    if (!col->not_null) {
        (void)DDL_RAISE(ddl, eDDL_DROPNOTNULL, col->name, pos);
        return;
    }
    (void)failed(ddl, sch_col_drop_not_null(col), col->name, pos);
}

void ddlDropColumnDisplay(KIV_DDL ddl, const YYTOKPOS *pos) {
    SCH_COL_INFO col = currentColumn(ddl, pos);
    if (col == nullptr) return;
    if (col->domain != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_NOTWITHDOMAIN, "DISPLAY clause", pos);
        return;
    }
    if (failed(ddl, sch_col_set_format(col, nullptr), "DISPLAY clause", pos)) return;
    (void)failed(ddl, sch_col_set_width(col, 0), "DISPLAY clause", pos);
}

void ddlSetColumnDataType(KIV_DDL ddl, const DATA_TYPE *pTypeInfo, const YYTOKPOS *pos) {
    SCH_COL_INFO col = currentColumn(ddl, pos);
    if (col == nullptr) return;
    const char *name = col->name;
    if (col->domain != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_NOTWITHDOMAIN, name, pos);
        return;
    }
    const KIV_BOOL_T unicode = ddlUnicode(ddl);
    const KIV_TYPE cur = col->type.type;
    const KIV_TYPE to = storedCode(pTypeInfo->type, unicode);
    const bool stored = hasStoredRows(ddl);
    if (to != cur && (stored || !widens(cur, to))) {
        (void)DDL_RAISE(ddl, eDDL_ALTERTYPE, name, pos);
        return;
    }

    // The new type, on a copy.
    _SCH_TYPE_INFO nt = col->type;
    if (failed(ddl, sch_type_set_data_type(&nt, pTypeInfo->type, unicode), name, pos)) return;
    if (pTypeInfo->elts != 0) {
        if (col->type.elems == 0 || col->type.elems > pTypeInfo->elts ||
            (stored && col->type.elems != pTypeInfo->elts)) {
            (void)DDL_RAISE(ddl, eDDL_ALTERTYPE, name, pos);
            return;
        }
        if (failed(ddl, sch_type_set_elems(&nt, pTypeInfo->elts), name, pos)) return;
    }
    if (pTypeInfo->prec != 0) {
        const uint32_t len = storedLength(pTypeInfo);
        if (len < sch_type_length(&col->type)) {
            (void)DDL_RAISE(ddl, eDDL_ALTERTYPE, name, pos);
            return;
        }
        if (failed(ddl, sch_type_set_length(&nt, len), name, pos)) return;
        if (stored && charOrBinaryLength(&nt) != charOrBinaryLength(&col->type)) {
            (void)DDL_RAISE(ddl, eDDL_ALTERTYPE, name, pos);
            return;
        }
    }
    if (pTypeInfo->scale != 0) {
        if (col->type.type != KIV_BCD || col->type.x.dec.scale > pTypeInfo->scale) {
            (void)DDL_RAISE(ddl, eDDL_ALTERTYPE, name, pos);
            return;
        }
        if (failed(ddl, sch_type_set_scale(&nt, pTypeInfo->scale), name, pos)) return;
    }
    if (!fitsItsKeysAndReferences(col, &nt)) {
        (void)DDL_RAISE(ddl, eDDL_ALTERTYPE, name, pos);
        return;
    }
    col->type = nt;
}

} // extern "C"
