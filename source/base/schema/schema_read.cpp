// schema_read.cpp - field accessors, indexed access and texts of the schema
// model.
//
// Everything outside the model reads it through these small functions on
// the read-only handles. A column with a domain takes its type from the
// domain: every type accessor of a column reads that effective type.
// Iterators and lookups are in schema_read_iter.cpp, the value operations in
// schema_read_values.cpp.
#include <string.h>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "base/types/value.h"

extern "C" {

// ---- schema ------------------------------------------------------------------

const char *sch_name(SCH_INFO_C sch) { return sch->name; }
uint32_t sch_catver(SCH_INFO_C sch) { return sch->catver; }
uint32_t sch_dbver(SCH_INFO_C sch) { return sch->dbver; }
locale_t sch_locale(SCH_INFO_C sch) { return sch->locale; }
const char *sch_locale_text(SCH_INFO_C sch) { return sch->locale_text; }
KIV_DRAWER sch_max_drawer(SCH_INFO_C sch) { return sch->max_drawer; }
// A count of drawers, while sch_next_drawer is the bound for drawer numbers: sch_drawer tests a
// number against next_drawer, so a walk over drawers ends there and not at this count.
KIV_DRAWER sch_num_drawers(SCH_INFO_C sch) { return sch->num_drawers; }
KIV_DRAWER sch_next_drawer(SCH_INFO_C sch) { return sch->next_drawer; }
KIV_DOM_INDEX sch_num_domains(SCH_INFO_C sch) { return sch->num_domains; }
KIV_DOM_INDEX sch_next_domain(SCH_INFO_C sch) { return sch->next_domain; }
KIV_TBL_INDEX sch_max_table(SCH_INFO_C sch) { return sch->max_table; }
KIV_TBL_INDEX sch_next_table(SCH_INFO_C sch) { return sch->next_table; }
uint32_t sch_num_refs(SCH_INFO_C sch) { return sch->num_refs; }
PSP_MEMTAG sch_tag(SCH_INFO_C sch) { return sch->tag; }
// A null schema counts as one without tables, so callers may ask before a schema is there. Most of
// the other schema accessors read through the handle at once and need a real one.
KIV_TBL_INDEX sch_num_tables(SCH_INFO_C sch) { return sch ? sch->num_tables : 0; }
KIV_EXPORT KIV_TBL_INDEX sch_num_user_tables(SCH_INFO_C sch) {
    // One table is left out of the count, so 5 tables give 4. The test for more than 0 keeps an
    // empty schema at 0, where the subtraction would otherwise go below zero.
    return (sch && sch->num_tables > 0) ? static_cast<KIV_TBL_INDEX>(sch->num_tables - 1) : 0;
}
KIV_DRAWER sch_num_user_drawers(SCH_INFO_C sch) {
    // Drawer numbers below SCH_FIRST_USER_DRAWER are reserved, and num_drawers includes them. A
    // count equal to or below that limit gives 0 instead of a subtraction that goes below zero.
    // Unlike the table counts, this one needs a schema that is not null.
    return sch->num_drawers > SCH_FIRST_USER_DRAWER ? sch->num_drawers - SCH_FIRST_USER_DRAWER : 0;
}
// The handle is not read, so the answer is 0 for any schema, a null one included.
uint32_t sch_ndx(SCH_INFO_C) { return 0; }

// ---- table ---------------------------------------------------------------------

KIV_TBL_INDEX sch_tbl_index(SCH_TBL_INFO_C tbl) { return tbl->ndx; }
const char *sch_tbl_name(SCH_TBL_INFO_C tbl) { return tbl->name; }
const char *sch_tbl_check_str(SCH_TBL_INFO_C tbl) { return tbl->check_str; }
const char *sch_tbl_check_name(SCH_TBL_INFO_C tbl) { return tbl->check_name; }
KIV_TABLE_TYPE sch_tbl_type(SCH_TBL_INFO_C tbl) { return tbl->type; }
KIV_SLOT sch_tbl_max_rows(SCH_TBL_INFO_C tbl) { return tbl->max_rows; }
SCH_DRAWER_INFO_C sch_tbl_drawer_info(SCH_TBL_INFO_C tbl) { return tbl->drawer; }
KIV_COL_INDEX sch_tbl_num_cols(SCH_TBL_INFO_C tbl) { return tbl->num_cols; }
// The bound for walking columns by index: sch_get_col_by_index accepts indexes below next_col,
// whatever num_cols says. Walks that stop at the count can miss columns with higher indexes.
KIV_COL_INDEX sch_tbl_next_col(SCH_TBL_INFO_C tbl) { return tbl->next_col; }
KIV_COL_INDEX sch_tbl_max_cols(SCH_TBL_INFO_C tbl) { return tbl->max_col; }
KIV_KEY_INDEX sch_tbl_num_keys(SCH_TBL_INFO_C tbl) { return tbl->num_keys; }
// Key indexes run below this bound, which may lie above the number of keys. The loader refuses a
// key index at or beyond it with eRANGE, because readers that walk up to next_key would not find
// such a key.
KIV_KEY_INDEX sch_tbl_next_key(SCH_TBL_INFO_C tbl) { return tbl->next_key; }
KIV_KEY_INDEX sch_tbl_max_keys(SCH_TBL_INFO_C tbl) { return tbl->max_keys; }
KIV_REF_INDEX sch_tbl_num_refs(SCH_TBL_INFO_C tbl) { return tbl->num_refs; }
KIV_REF_INDEX sch_tbl_next_ref(SCH_TBL_INFO_C tbl) { return tbl->next_ref; }
KIV_KEY_INDEX sch_tbl_num_avls(SCH_TBL_INFO_C tbl) { return tbl->num_avls; }
KIV_KEY_INDEX sch_tbl_next_avl(SCH_TBL_INFO_C tbl) { return tbl->next_avl; }
KIV_KEY_INDEX sch_tbl_max_avls(SCH_TBL_INFO_C tbl) { return tbl->max_avls; }
KIV_REF_INDEX sch_tbl_num_owners(SCH_TBL_INFO_C tbl) { return tbl->num_owns; }
KIV_REF_INDEX sch_tbl_next_owner(SCH_TBL_INFO_C tbl) { return tbl->next_own; }
KIV_REF_INDEX sch_tbl_max_owner(SCH_TBL_INFO_C tbl) { return tbl->max_owns; }
uint32_t sch_tbl_num_drawers(SCH_TBL_INFO_C tbl) { return tbl->num_drawers; }
// Null when the table has no primary key. The loader also clears pkey when that key turns out to
// have no elements, so callers must test the result even for a table whose catalog lists a primary
// key.
SCH_KEY_INFO_C sch_tbl_primary_key(SCH_TBL_INFO_C tbl) { return tbl->pkey; }
uint32_t sch_tbl_has_value_offset(SCH_TBL_INFO_C tbl) { return tbl->has_value_off; }
uint32_t sch_tbl_byte_len(SCH_TBL_INFO_C tbl) { return tbl->byte_len; }
uint32_t sch_tbl_offset(SCH_TBL_INFO_C tbl) { return tbl->offset; }
SCH_INFO_C sch_tbl_schema(SCH_TBL_INFO_C tbl) { return tbl->sch; }
SCH_TRIG_INFO_C sch_tbl_triggers(SCH_TBL_INFO_C tbl) { return tbl->triggers; }
uint32_t sch_tbl_sch_ndx(SCH_TBL_INFO_C) { return 0; }
// KIV_NO_DRAWER stands for a table without a drawer of its own; sch_tbl_drawer_info gives null in
// the same case.
KIV_DRAWER sch_tbl_drawer(SCH_TBL_INFO_C tbl) { return tbl->drawer ? tbl->drawer->ndx : KIV_NO_DRAWER; }
KIV_BOOL_T sch_tbl_circular(SCH_TBL_INFO_C tbl) { return tbl->type == KIV_TABLE_CIRCULAR; }
// pos is a place in the table's own list of drawers, from 0 to num_drawers - 1, and not a drawer
// number. To look up a drawer by its number use sch_drawer.
SCH_DRAWER_INFO_C sch_tbl_related_drawer(SCH_TBL_INFO_C tbl, uint32_t pos) {
    return (tbl->drawers && pos < tbl->num_drawers) ? tbl->drawers[pos] : nullptr;
}
KIV_TABLE_ID sch_tbl_constant(SCH_TBL_INFO_C tbl) { return sch_make_table_id(tbl->ndx); }

// ---- column --------------------------------------------------------------------

KIV_COL_INDEX sch_col_ndx(SCH_COL_INFO_C col) { return col->ndx; }
SCH_TBL_INFO_C sch_col_table(SCH_COL_INFO_C col) { return col->table; }
const char *sch_col_name(SCH_COL_INFO_C col) { return col->name; }
KIV_BOOL_T sch_col_not_null(SCH_COL_INFO_C col) { return col->not_null; }
const char *sch_col_not_null_cname(SCH_COL_INFO_C col) { return col->not_null_cname; }
SCH_DOMAIN_INFO_C sch_col_domain(SCH_COL_INFO_C col) { return col->domain; }
SCH_KEY_INFO_C sch_col_key(SCH_COL_INFO_C col) { return col->key; }
// Reads the number kept in the column itself and not key->ndx, so it does not need the key pointer
// of the column to be set.
KIV_KEY_INDEX sch_col_key_ndx(SCH_COL_INFO_C col) { return col->keyid; }
uint16_t sch_col_usage(SCH_COL_INFO_C col) { return col->usage; }
SCH_DRAWER_INFO_C sch_col_lob_drawer(SCH_COL_INFO_C col) { return col->drawer; }
SCH_REF_INFO_C sch_col_ref(SCH_COL_INFO_C col) { return col->ref; }
SCH_TBL_INFO_C sch_col_reftab(SCH_COL_INFO_C col) { return col->reftab; }
SCH_COL_INFO_C sch_col_refcol(SCH_COL_INFO_C col) { return col->refcol; }
uint32_t sch_col_offset(SCH_COL_INFO_C col) { return col->ptr; }
KIV_HAS_VALUE_OFFSET sch_col_has_value_offset(SCH_COL_INFO_C col) { return col->has_value_off; }

SCH_TYPE_INFO sch_col_type(SCH_COL_INFO col) { return kiv::schColType(col); }
SCH_TYPE_INFO_C sch_col_type_c(SCH_COL_INFO_C col) { return kiv::schColType(col); }
KIV_TYPE sch_col_data_type(SCH_COL_INFO_C col) { return kiv::schColType(col)->type; }
uint16_t sch_col_byte_len(SCH_COL_INFO_C col) { return kiv::schColType(col)->byte_len; }
uint16_t sch_col_num_elems(SCH_COL_INFO_C col) { return kiv::schColType(col)->elems; }
// Goes through sch_type_length, so the meaning follows the class of the effective type: the
// declared length for character and binary types, the precision for decimals, 0 for the rest and
// for LOBs.
uint16_t sch_col_length(SCH_COL_INFO_C col) { return sch_type_length(kiv::schColType(col)); }
KIV_EXPORT uint8_t sch_col_prec(SCH_COL_INFO_C col) { return sch_type_prec(kiv::schColType(col)); }
uint8_t sch_col_scale(SCH_COL_INFO_C col) { return sch_type_scale(kiv::schColType(col)); }
const char *sch_col_check_str(SCH_COL_INFO_C col) { return kiv::schColType(col)->check_str; }
const char *sch_col_check_name(SCH_COL_INFO_C col) { return kiv::schColType(col)->check_name; }
KIV_BOOL_T sch_col_is_lob(SCH_COL_INFO_C col) { return kiv::schColIsLob(col); }

// The column's own default wins; vsNOVAL as its status means that it has none, and then the domain
// is asked. The domain's value is returned without a look at its status, so a result that is not
// null may still be vsNOVAL. Null comes back just for a column with neither a default nor a
// domain.
const KIV_VALUE *sch_col_def(SCH_COL_INFO_C col) {
    if (col->def.status != vsNOVAL) return &col->def;
    return col->domain ? &col->domain->def : nullptr;
}
// Same order as sch_col_def, but a null text is what marks a missing default here. An empty text
// is a pointer too, so it hides the text of the domain.
const char *sch_col_defstr(SCH_COL_INFO_C col) {
    if (col->defstr) return col->defstr;
    return col->domain ? col->domain->defstr : nullptr;
}
const char *sch_col_format(SCH_COL_INFO_C col) {
    if (col->format) return col->format;
    return col->domain ? col->domain->format : nullptr;
}
// Width 0 means not set, so a column cannot replace the width of its domain with 0: with a domain
// width of 12, a column width of 0 gives 12 and one of 8 gives 8.
uint16_t sch_col_width(SCH_COL_INFO_C col) {
    if (col->width != 0) return col->width;
    return col->domain ? col->domain->width : 0;
}
// Tests the table and its primary key first, so a column without a table, or in a table without a
// primary key, gives false instead of a read through null.
KIV_BOOL_T sch_col_is_pkey_elem(SCH_COL_INFO_C col) {
    return col->table && col->table->pkey && sch_key_contains_col(col->table->pkey, col);
}
// Membership in the primary key forbids null even when not_null is not set, so reading
// sch_col_not_null alone is not enough to decide whether a column may hold null.
KIV_BOOL_T sch_col_nullable(SCH_COL_INFO_C col) { return !col->not_null && !sch_col_is_pkey_elem(col); }
KIV_DRAWER sch_col_lob_drawer_ndx(SCH_COL_INFO_C col) { return col->drawer ? col->drawer->ndx : KIV_NO_DRAWER; }
KIV_TBL_INDEX sch_col_tbl_ndx(SCH_COL_INFO_C col) { return col->table->ndx; }
// Builds the identifier from the table index and the column index together, since a column index
// is distinct only within its table. The column must have its table set, which is not tested here.
KIV_COLUMN_ID sch_col_constant(SCH_COL_INFO_C col) { return sch_make_column_id(col->table->ndx, col->ndx); }

// ---- type ----------------------------------------------------------------------

KIV_TYPE sch_type_data_type(SCH_TYPE_INFO_C type) { return type->type; }
uint16_t sch_type_num_elems(SCH_TYPE_INFO_C type) { return type->elems; }
uint16_t sch_type_byte_len(SCH_TYPE_INFO_C type) { return type->byte_len; }
const char *sch_type_check_str(SCH_TYPE_INFO_C type) { return type->check_str; }
const char *sch_type_check_name(SCH_TYPE_INFO_C type) { return type->check_name; }
// Reads the character member of the class union without testing the class, so the result has
// meaning just for character types.
locale_t sch_type_locale(SCH_TYPE_INFO_C type) { return type->x.chr.locale; }
// Precision and scale are the first two bytes of the class union, whatever
// the class.
uint8_t sch_type_prec(SCH_TYPE_INFO_C type) {
    // The bytes are copied instead of read through a member, so no class has to be chosen. This
    // rests on the layout of the union: precision must stay byte 0 and scale byte 1, each one byte
    // wide. For a decimal of precision 10 and scale 2 the copy holds 10 and 2.
    uint8_t b[2];
    memcpy(b, &type->x, sizeof b);
    return b[0];
}
uint8_t sch_type_scale(SCH_TYPE_INFO_C type) {
    uint8_t b[2];
    memcpy(b, &type->x, sizeof b);
    return b[1];
}
uint16_t sch_type_length(SCH_TYPE_INFO_C type) {
    // LOBs are sorted out before the class is looked at, so a LOB type gives 0 even if its class
    // is character or binary.
    if (kiv::isLob(type->type)) return 0;
    switch (kiv::typeClass(type->type)) {
        case kiv::kClassChar:
            return type->x.chr.len;
        case kiv::kClassBinary:
            return type->x.bin.len;
        case kiv::kClassDecimal:
            // A decimal reports its precision as its length; the scale is not part of it.
            // Precision 10 with scale 2 gives 10.
            return type->x.dec.prec;
        default:
            return 0;
    }
}
KIV_BOOL_T sch_types_compatible(SCH_TYPE_INFO_C a, SCH_TYPE_INFO_C b) {
    // Equal types match, and so do two different types of the character class. Lengths, precision
    // and scale are not compared, so two decimals of different precision are compatible, while two
    // different binary types are not.
    return a->type == b->type ||
           (kiv::typeClass(a->type) == kiv::kClassChar && kiv::typeClass(b->type) == kiv::kClassChar);
}

// ---- domain --------------------------------------------------------------------

KIV_DOM_INDEX sch_dom_ndx(SCH_DOMAIN_INFO_C dom) { return dom->ndx; }
const char *sch_dom_name(SCH_DOMAIN_INFO_C dom) { return dom->name; }
// Gives the address of a member, so the result is never null for a real domain; whether there is a
// default shows in the status, where vsNOVAL means none.
const KIV_VALUE *sch_dom_def(SCH_DOMAIN_INFO_C dom) { return &dom->def; }
const char *sch_dom_defstr(SCH_DOMAIN_INFO_C dom) { return dom->defstr; }
uint16_t sch_dom_width(SCH_DOMAIN_INFO_C dom) { return dom->width; }
const char *sch_dom_format(SCH_DOMAIN_INFO_C dom) { return dom->format; }
SCH_TYPE_INFO sch_dom_type(SCH_DOMAIN_INFO dom) { return &dom->type; }
SCH_TYPE_INFO_C sch_dom_type_c(SCH_DOMAIN_INFO_C dom) { return &dom->type; }
KIV_TYPE sch_dom_data_type(SCH_DOMAIN_INFO_C dom) { return dom->type.type; }
const char *sch_dom_check_str(SCH_DOMAIN_INFO_C dom) { return dom->type.check_str; }
const char *sch_dom_check_name(SCH_DOMAIN_INFO_C dom) { return dom->type.check_name; }

// ---- key and element -----------------------------------------------------------

KIV_KEY_INDEX sch_key_ndx(SCH_KEY_INFO_C key) { return key->ndx; }
SCH_TBL_INFO_C sch_key_table(SCH_KEY_INFO_C key) { return key->table; }
SCH_INFO_C sch_key_schema(SCH_KEY_INFO_C key) { return key->table ? key->table->sch : nullptr; }
const char *sch_key_name(SCH_KEY_INFO_C key) { return key->name; }
KIV_KEY_TYPE sch_key_type(SCH_KEY_INFO_C key) { return key->type; }
KIV_KEY_METHOD sch_key_method(SCH_KEY_INFO_C key) { return key->method; }
KIV_BOOL_T sch_key_restr(SCH_KEY_INFO_C key) { return key->restr; }
uint32_t sch_key_refcount(SCH_KEY_INFO_C key) { return key->refcount; }
SCH_DRAWER_INFO_C sch_key_drawer(SCH_KEY_INFO_C key) { return key->drawer; }
uint16_t sch_key_num_elems(SCH_KEY_INFO_C key) { return key->num_elems; }
uint32_t sch_key_byte_len(SCH_KEY_INFO_C key) { return key->byte_len; }
uint32_t sch_key_has_value_offset(SCH_KEY_INFO_C key) { return key->has_value_off; }
KIV_BOOL_T sch_key_inline(SCH_KEY_INFO_C key) { return key->inline_key; }
KIV_KEY_INDEX sch_avl_index(SCH_KEY_INFO_C key) { return key->avl_ndx; }
KIV_DRAWER sch_key_drawer_ndx(SCH_KEY_INFO_C key) { return key->drawer ? key->drawer->ndx : KIV_NO_DRAWER; }
// A key without a table gives KIV_NO_INDEX. sch_key_constant makes no such test and needs a key
// that belongs to a table.
KIV_TBL_INDEX sch_key_tbl_ndx(SCH_KEY_INFO_C key) { return key->table ? key->table->ndx : KIV_NO_INDEX; }
KIV_BOOL_T sch_key_contains_col(SCH_KEY_INFO_C key, SCH_COL_INFO_C col) {
    // Null handles and columns of another table are turned away before the elements are read. This
    // also keeps an element whose column is not yet set from matching a null column.
    if (!key || !col || col->table != key->table) return KIV_FALSE;
    for (uint16_t i = 0; i < key->num_elems; i++) {
        // Columns are compared by pointer and not by name or index, so the column must be the very
        // object that the table of this key holds.
        if (key->elems[i].col == col) return KIV_TRUE;
    }
    return KIV_FALSE;
}
KIV_KEY_ID sch_key_constant(SCH_KEY_INFO_C key) { return sch_make_key_id(key->table->ndx, key->ndx); }

uint16_t sch_elem_index(SCH_ELEM_INFO_C elem) { return elem->ndx; }
SCH_COL_INFO_C sch_elem_col(SCH_ELEM_INFO_C elem) { return elem->col; }
// The element must already have its column; elements the loader has just counted but not filled in
// must not be asked for it.
KIV_COL_INDEX sch_elem_col_index(SCH_ELEM_INFO_C elem) { return elem->col->ndx; }
KIV_DIRECTION sch_elem_dir(SCH_ELEM_INFO_C elem) { return elem->dir; }
uint32_t sch_elem_offset(SCH_ELEM_INFO_C elem) { return elem->ptr; }
KIV_HAS_VALUE_OFFSET sch_elem_has_value_offset(SCH_ELEM_INFO_C elem) { return elem->has_value_off; }

// ---- reference and sort column -------------------------------------------------

KIV_REF_INDEX sch_ref_ndx(SCH_REF_INFO_C ref) { return ref->ndx; }
KIV_REF_INDEX sch_ref_owner_ndx(SCH_REF_INFO_C ref) { return ref->owner_ndx; }
SCH_TBL_INFO_C sch_ref_table(SCH_REF_INFO_C ref) { return ref->table; }
KIV_TBL_INDEX sch_ref_tbl_ndx(SCH_REF_INFO_C ref) { return ref->table->ndx; }
SCH_INFO_C sch_ref_schema(SCH_REF_INFO_C ref) { return ref->table->sch; }
const char *sch_ref_name(SCH_REF_INFO_C ref) { return ref->name; }
// The owner is the table the reference points to, while sch_ref_table is the table with the
// referencing columns. The loader links other tables in a second pass, so callers must be ready
// for null before that.
SCH_TBL_INFO_C sch_ref_owner(SCH_REF_INFO_C ref) { return ref->reftab; }
KIV_TBL_INDEX sch_ref_owner_tbl_ndx(SCH_REF_INFO_C ref) { return ref->reftab ? ref->reftab->ndx : KIV_NO_INDEX; }
SCH_KEY_INFO_C sch_ref_key(SCH_REF_INFO_C ref) { return ref->refkey; }
// Gives KIV_NO_INDEX while no referenced key is linked, the same mark sch_ref_owner_tbl_ndx uses
// for a missing owner table.
KIV_KEY_INDEX sch_ref_key_index(SCH_REF_INFO_C ref) { return ref->refkey ? ref->refkey->ndx : KIV_NO_INDEX; }
SCH_DRAWER_INFO_C sch_ref_drawer(SCH_REF_INFO_C ref) { return ref->drawer; }
KIV_DRAWER sch_ref_drawer_ndx(SCH_REF_INFO_C ref) { return ref->drawer ? ref->drawer->ndx : KIV_NO_DRAWER; }
KIV_REF_ACTION sch_ref_on_update(SCH_REF_INFO_C ref) { return ref->on_update; }
KIV_REF_ACTION sch_ref_on_delete(SCH_REF_INFO_C ref) { return ref->on_delete; }
uint16_t sch_ref_num_cols(SCH_REF_INFO_C ref) { return ref->num_cols; }
uint16_t sch_ref_num_sort_cols(SCH_REF_INFO_C ref) { return ref->num_sort_cols; }
uint32_t sch_ref_sort_byte_len(SCH_REF_INFO_C ref) { return ref->sort_byte_len; }
KIV_BOOL_T sch_ref_requires_write_for_update(SCH_REF_INFO_C ref) { return ref->requires_write; }
// The reference is read-only but the array it leads to is not: the pointer held in the reference
// is handed out, so all users of the same reference see what one of them writes there.
KIV_COLUMN_VALUE *sch_ref_col_vals(SCH_REF_INFO_C ref) { return ref->ref_col_vals; }
KIV_REF_ID sch_ref_constant(SCH_REF_INFO_C ref) { return sch_make_ref_id(ref->table->ndx, ref->ndx); }

uint16_t sch_sort_index(SCH_SORT_INFO_C sort) { return sort->ndx; }
SCH_REF_INFO_C sch_sort_ref(SCH_SORT_INFO_C sort) { return sort->ref; }
KIV_REF_INDEX sch_sort_ref_index(SCH_SORT_INFO_C sort) { return sort->ref->ndx; }
// Follows the sort column to its reference and on to the table; both links must be set, as neither
// is tested.
KIV_TBL_INDEX sch_sort_table_index(SCH_SORT_INFO_C sort) { return sort->ref->table->ndx; }
SCH_COL_INFO_C sch_sort_col(SCH_SORT_INFO_C sort) { return sort->col; }
KIV_COL_INDEX sch_sort_col_index(SCH_SORT_INFO_C sort) { return sort->col->ndx; }
KIV_DIRECTION sch_sort_dir(SCH_SORT_INFO_C sort) { return sort->order; }
uint32_t sch_sort_offset(SCH_SORT_INFO_C sort) { return sort->ptr; }
KIV_HAS_VALUE_OFFSET sch_sort_has_value_offset(SCH_SORT_INFO_C sort) { return sort->has_value_off; }

// ---- drawer and trigger --------------------------------------------------------

KIV_DRAWER sch_drawer_id(SCH_DRAWER_INFO_C drawer) { return drawer->ndx; }
KIV_DRAWER_TYPE sch_drawer_type(SCH_DRAWER_INFO_C drawer) { return drawer->type; }
KIV_BOOL_T sch_drawer_compact(SCH_DRAWER_INFO_C drawer) { return drawer->compact; }
KIV_TBL_INDEX sch_drawer_src_table_id(SCH_DRAWER_INFO_C drawer) { return drawer->src_tblid; }
KIV_INDEX sch_drawer_src_ndx(SCH_DRAWER_INFO_C drawer) { return drawer->src_id; }
SCH_TBL_INFO_C sch_drawer_table(SCH_DRAWER_INFO_C drawer) {
    // The type of the drawer tells which member of obj is in use. Each of these accessors
    // therefore checks the type first and gives null for a drawer of another kind.
    return drawer->type == KIV_DRAWER_TABLE ? drawer->obj.tbl : nullptr;
}
SCH_KEY_INFO_C sch_drawer_key(SCH_DRAWER_INFO_C drawer) {
    switch (drawer->type) {
        // Three drawer types hold a key. A new type of index drawer must be added here, or its key
        // would be reported as null.
        case KIV_DRAWER_BTREE:
        case KIV_DRAWER_HASH:
        case KIV_DRAWER_RTREE:
            return drawer->obj.key;
        default:
            return nullptr;
    }
}
SCH_REF_INFO_C sch_drawer_ref(SCH_DRAWER_INFO_C drawer) {
    return drawer->type == KIV_DRAWER_REF ? drawer->obj.ref : nullptr;
}
SCH_COL_INFO_C sch_drawer_blob_col(SCH_DRAWER_INFO_C drawer) {
    return drawer->type == KIV_DRAWER_BLOB ? drawer->obj.col : nullptr;
}

const char *sch_trig_name(SCH_TRIG_INFO_C trig) { return trig->name; }
uint16_t sch_trig_sqltrig(SCH_TRIG_INFO_C trig) { return trig->sqltrig; }
uint64_t sch_trig_crtime(SCH_TRIG_INFO_C trig) { return trig->crtime; }
KIV_TRIG_TIMING sch_trig_timing(SCH_TRIG_INFO_C trig) { return trig->timing; }
KIV_TRIG_EVENT sch_trig_event(SCH_TRIG_INFO_C trig) { return trig->event; }
uint16_t sch_trig_num_updcols(SCH_TRIG_INFO_C trig) { return trig->num_updcols; }
uint16_t sch_trig_num_colrefs(SCH_TRIG_INFO_C trig) { return trig->num_colrefs; }
KIV_COL_INDEX sch_trigcol_colid(SCH_TRIG_COL_INFO_C tc) { return tc->colid; }
uint16_t sch_trigcol_varno(SCH_TRIG_COL_INFO_C tc) { return tc->varno; }
KIV_TRIG_COL_REF sch_trigcol_ref(SCH_TRIG_COL_INFO_C tc) { return tc->ref; }
// Hands out the value that the trigger column points to, writable although the handle is
// read-only.
KIV_VALUE *sch_trigcol_val(SCH_TRIG_COL_INFO_C tc) { return tc->val; }

// ---- indexed access ------------------------------------------------------------

SCH_COL_INFO_C sch_get_col_by_index(SCH_TBL_INFO_C tbl, KIV_COL_INDEX ndx) {
    // Tested against next_col, the bound of the indexes, and not against num_cols. An entry is
    // passed on as it stands, so an index within the bound can still give null and callers must
    // test the result.
    return (tbl->cols && ndx < tbl->next_col) ? tbl->cols[ndx] : nullptr;
}
SCH_KEY_INFO_C sch_get_key_by_index(SCH_TBL_INFO_C tbl, KIV_KEY_INDEX ndx) {
    return (tbl->keys && ndx < tbl->next_key) ? tbl->keys[ndx] : nullptr;
}
SCH_REF_INFO_C sch_get_ref_by_index(SCH_TBL_INFO_C tbl, KIV_REF_INDEX ndx) {
    return (tbl->refs && ndx < tbl->next_ref) ? tbl->refs[ndx] : nullptr;
}
// Writable form, used by the loader to fill in elements one by one. The elements must have been
// counted first: with num_elems at 2, indexes 0 and 1 give an element and 2 gives null.
SCH_ELEM_INFO sch_key_elem(SCH_KEY_INFO key, uint16_t ndx) {
    return (key->elems && ndx < key->num_elems) ? &key->elems[ndx] : nullptr;
}
SCH_ELEM_INFO_C sch_key_elem_c(SCH_KEY_INFO_C key, uint16_t ndx) {
    return (key->elems && ndx < key->num_elems) ? &key->elems[ndx] : nullptr;
}
SCH_SORT_INFO_C sch_ref_sort(SCH_REF_INFO_C ref, uint16_t ndx) {
    return (ref->sort_cols && ndx < ref->num_sort_cols) ? &ref->sort_cols[ndx] : nullptr;
}
SCH_COL_INFO_C sch_ref_sort_col(SCH_REF_INFO_C ref, uint16_t ndx) {
    // The range test is left to sch_ref_sort. Null can mean an index out of range or a sort column
    // whose table column is not set; call sch_ref_sort to tell them apart.
    SCH_SORT_INFO_C s = sch_ref_sort(ref, ndx);
    return s ? s->col : nullptr;
}
SCH_COL_INFO_C sch_ref_col(SCH_REF_INFO_C ref, uint16_t ndx) {
    return (ref->cols && ndx < ref->num_cols) ? ref->cols[ndx] : nullptr;
}
SCH_DOMAIN_INFO_C sch_domain(SCH_INFO_C sch, KIV_DOM_INDEX ndx) {
    return (sch && sch->domains && ndx < sch->next_domain) ? sch->domains[ndx] : nullptr;
}
SCH_DRAWER_INFO_C sch_drawer(SCH_INFO_C sch, KIV_DRAWER ndx) {
    // Reserved numbers are answered from the sysfiles table and not from the schema, so this part
    // works with a null schema too. It must come before the next test, which refuses every number
    // below the first user drawer.
    if (ndx >= SCH_SYSFILES_TABLE_DRAWER && ndx < SCH_FIRST_USER_DRAWER) {
        // The list of that table starts at 0, so the first number of the reserved range is taken
        // off: SCH_SYSFILES_TABLE_DRAWER itself gives entry 0 and the number after it entry 1.
        return sch_get_sysfiles_table()->drawers[ndx - SCH_SYSFILES_TABLE_DRAWER];
    }
    // What is left below the first user drawer lies under the sysfiles range and has no record to
    // return.
    if (ndx < SCH_FIRST_USER_DRAWER || !sch || !sch->drawers || ndx >= sch->next_drawer) return nullptr;
    return sch->drawers[ndx];
}
SCH_TBL_INFO_C sch_table(SCH_INFO_C sch, KIV_TBL_INDEX ndx) { return sch_find_table_by_ndx(sch, ndx); }
SCH_TRIG_COL_INFO_C sch_trig_colref(SCH_TRIG_INFO_C trig, uint16_t ndx) {
    return (trig->colrefs && ndx < trig->num_colrefs) ? &trig->colrefs[ndx] : nullptr;
}
KIV_COL_INDEX sch_trig_updcol(SCH_TRIG_INFO_C trig, uint16_t ndx) {
    // The result is an index and not a pointer, so KIV_NO_INDEX takes the place of null for a
    // position out of range.
    return (trig->updcols && ndx < trig->num_updcols) ? trig->updcols[ndx] : KIV_NO_INDEX;
}
KIV_COL_INDEX sch_find_col_active_ndx(SCH_TBL_INFO_C tbl, KIV_COL_INDEX ndx) {
    // Without a map the active position is the column index itself. It is returned unchecked, so
    // an index beyond the last column comes back as it was given.
    if (!tbl->active_ndx) return ndx;
    for (KIV_COL_INDEX i = 0; i < tbl->num_cols; i++) {
        // Searches the map backwards, from column index to position. With active_ndx holding 0, 2,
        // 3, column 2 gives position 1, and column 1, which is not in the map, gives KIV_NO_INDEX.
        if (tbl->active_ndx[i] == ndx) return i;
    }
    return KIV_NO_INDEX;
}

// ---- texts ---------------------------------------------------------------------

const char *sch_tbl_type_text(SCH_TBL_INFO_C tbl) { return sch_word_name(&sch_table_type_words, tbl->type); }
// Takes its text from the same word table the loader uses to read a key's type, so a change to
// that table affects both the names written and the catalogs accepted.
const char *sch_key_type_text(SCH_KEY_INFO_C key) { return sch_word_name(&sch_key_type_words, key->type); }
const char *sch_key_method_text(SCH_KEY_INFO_C key) { return sch_word_name(&sch_key_method_words, key->method); }
const char *sch_elem_dir_text(SCH_ELEM_INFO_C elem) { return sch_word_name(&sch_direction_words, elem->dir); }
const char *sch_sort_dir_text(SCH_SORT_INFO_C sort) { return sch_word_name(&sch_direction_words, sort->order); }
const char *sch_ref_on_update_text(SCH_REF_INFO_C ref) { return sch_word_name(&sch_ref_action_words, ref->on_update); }
const char *sch_ref_on_delete_text(SCH_REF_INFO_C ref) { return sch_word_name(&sch_ref_action_words, ref->on_delete); }
const char *sch_drawer_type_text(SCH_DRAWER_INFO_C drawer) {
    return sch_word_name(&sch_drawer_type_words, drawer->type);
}
const char *sch_type_catalog_text(SCH_TYPE_INFO_C type) {
    return sch_word_name(&sch_data_type_words, static_cast<int32_t>(type->type));
}
// The texts come from type_info, which may not be set; callers must be ready for null here and in
// the DDL and SQL forms.
const char *sch_type_text(SCH_TYPE_INFO_C type) { return type->type_info ? type->type_info->field_type_text : nullptr; }
const char *sch_type_ddl_text(SCH_TYPE_INFO_C type) {
    return type->type_info ? type->type_info->ddl_type_text : nullptr;
}
const char *sch_type_sql_text(SCH_TYPE_INFO_C type) {
    return type->type_info ? type->type_info->sql_type_text : nullptr;
}
const char *sch_col_data_type_text(SCH_COL_INFO_C col) {
    // A column with a domain shows the name of the domain and not of the underlying type. The
    // column's own type is read just when there is no domain, where it is also the effective one.
    return col->domain ? col->domain->name : sch_type_text(&col->type);
}

} // extern "C"

namespace {

// Writes a generated name; a result that does not fit is left as cut and
// not turned to capitals.
KIV_RETCODE enumText(char *buf, size_t size, bool upper, const char *fmt, const char *a, const char *b) {
    // A null b selects the call with one argument, so fmt must then hold a single %s. Callers with
    // two names pass an empty text for a missing second one, as null would leave the second %s
    // without an argument.
    int n = b ? psp_snprintf(buf, size, fmt, a ? a : "", b) : psp_snprintf(buf, size, fmt, a ? a : "");
    if (n < 0) return eINVARG;
    // n does not count the closing zero, so a length equal to size is already too long: TABLE_ITEM
    // has 10 characters and needs a buffer of 11.
    if (static_cast<size_t>(n) >= size) return sTRUNCATE;
    if (upper) strupr(buf);
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE sch_tbl_enum_text(SCH_TBL_INFO_C tbl, char *buf, size_t size) {
    return enumText(buf, size, true, "TABLE_%s", tbl->name, nullptr);
}
KIV_RETCODE sch_col_enum_text(SCH_COL_INFO_C col, char *buf, size_t size) {
    // A column without a name still gives a text, ending in the underscore: for table item it is
    // COL_ITEM_. The column must have its table set.
    return enumText(buf, size, true, "COL_%s_%s", col->table->name, col->name ? col->name : "");
}
KIV_RETCODE sch_key_enum_text(SCH_KEY_INFO_C key, char *buf, size_t size) {
    return enumText(buf, size, true, "KEY_%s_%s", key->table->name, key->name ? key->name : "");
}
KIV_RETCODE sch_ref_enum_text(SCH_REF_INFO_C ref, char *buf, size_t size) {
    // Just the name of the reference goes in, without its table, so references with the same name
    // in two tables give the same text.
    return enumText(buf, size, true, "REF_%s", ref->name, nullptr);
}
KIV_RETCODE sch_key_data_type_text(SCH_KEY_INFO_C key, char *buf, size_t size, KIV_BOOL_T upper) {
    // The caller chooses the case here: table item with key pk gives item_pk_KEY as written, or
    // ITEM_PK_KEY with upper set. The suffix is in capitals either way.
    return enumText(buf, size, upper != KIV_FALSE, "%s_%s_KEY", key->table->name, key->name ? key->name : "");
}

} // extern "C"
