/*
 * schema_read.h - the readers of the schema model (schema.h): accessors,
 * iterators, lookups and value operations on its read-only handles, defined
 * in schema_read*.cpp. schema.h includes this header at its end, so a file
 * that includes the model has its readers too.
 */
#ifndef KIV_BASE_SCHEMA_READ_H
#define KIV_BASE_SCHEMA_READ_H

#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* ==== reading the schema model ==============================================
 *
 * Accessors, iterators, lookups and value operations on the read-only
 * handles (schema_read*.cpp). Accessors and iterators never fail: an index
 * out of range gives NULL (or the "no" value named). Iterators take the
 * previous item (NULL for the first) and KIV_FORWARD or KIV_REVERSE. The
 * by-name table array and the database-wide key and large-object column
 * lists are built on first use, once, under a lock; the two list iterators
 * keep their position in the list itself, so one thread at a time may walk
 * each of them. */

/* How a column value is best shown as text. */
typedef enum SCH_FORMAT_E {
    SCH_NATIVE_FORMAT = 0,
    SCH_BINARY_FORMAT = 1,
    SCH_UTF8_BINARY_FORMAT = 2 /* text holding control bytes or 0xFF */
} SCH_FORMAT;

/* ---- schema fields */
KIV_EXPORT const char *sch_name(SCH_INFO_C sch);
KIV_EXPORT uint32_t sch_catver(SCH_INFO_C sch);
KIV_EXPORT uint32_t sch_dbver(SCH_INFO_C sch);
locale_t sch_locale(SCH_INFO_C sch);
KIV_EXPORT const char *sch_locale_text(SCH_INFO_C sch);
KIV_EXPORT KIV_DRAWER sch_max_drawer(SCH_INFO_C sch);
KIV_EXPORT KIV_DRAWER sch_num_drawers(SCH_INFO_C sch);
KIV_EXPORT KIV_DRAWER sch_next_drawer(SCH_INFO_C sch);
KIV_EXPORT KIV_DOM_INDEX sch_num_domains(SCH_INFO_C sch);
KIV_EXPORT KIV_DOM_INDEX sch_next_domain(SCH_INFO_C sch);
KIV_EXPORT KIV_TBL_INDEX sch_max_table(SCH_INFO_C sch);
KIV_EXPORT KIV_TBL_INDEX sch_next_table(SCH_INFO_C sch);
uint32_t sch_num_refs(SCH_INFO_C sch);
KIV_EXPORT PSP_MEMTAG sch_tag(SCH_INFO_C sch);
/* 0 for no schema; user tables: num_tables - 1 (0 when none); user drawers:
 * num_drawers - 5. sch_ndx and sch_tbl_sch_ndx are always 0. */
KIV_EXPORT KIV_TBL_INDEX sch_num_tables(SCH_INFO_C sch);
KIV_EXPORT KIV_TBL_INDEX sch_num_user_tables(SCH_INFO_C sch);
KIV_EXPORT KIV_DRAWER sch_num_user_drawers(SCH_INFO_C sch);
uint32_t sch_ndx(SCH_INFO_C sch);

/* ---- table fields */
KIV_EXPORT KIV_TBL_INDEX sch_tbl_index(SCH_TBL_INFO_C tbl);
KIV_EXPORT const char *sch_tbl_name(SCH_TBL_INFO_C tbl);
KIV_EXPORT const char *sch_tbl_check_str(SCH_TBL_INFO_C tbl);
KIV_EXPORT const char *sch_tbl_check_name(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_TABLE_TYPE sch_tbl_type(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_SLOT sch_tbl_max_rows(SCH_TBL_INFO_C tbl);
KIV_EXPORT SCH_DRAWER_INFO_C sch_tbl_drawer_info(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_COL_INDEX sch_tbl_num_cols(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_COL_INDEX sch_tbl_next_col(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_COL_INDEX sch_tbl_max_cols(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_KEY_INDEX sch_tbl_num_keys(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_KEY_INDEX sch_tbl_next_key(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_KEY_INDEX sch_tbl_max_keys(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_REF_INDEX sch_tbl_num_refs(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_REF_INDEX sch_tbl_next_ref(SCH_TBL_INFO_C tbl);
KIV_KEY_INDEX sch_tbl_num_avls(SCH_TBL_INFO_C tbl);
KIV_KEY_INDEX sch_tbl_next_avl(SCH_TBL_INFO_C tbl);
KIV_KEY_INDEX sch_tbl_max_avls(SCH_TBL_INFO_C tbl);
KIV_REF_INDEX sch_tbl_num_owners(SCH_TBL_INFO_C tbl);
KIV_REF_INDEX sch_tbl_next_owner(SCH_TBL_INFO_C tbl);
KIV_REF_INDEX sch_tbl_max_owner(SCH_TBL_INFO_C tbl);
KIV_EXPORT uint32_t sch_tbl_num_drawers(SCH_TBL_INFO_C tbl);
KIV_EXPORT SCH_KEY_INFO_C sch_tbl_primary_key(SCH_TBL_INFO_C tbl);
uint32_t sch_tbl_has_value_offset(SCH_TBL_INFO_C tbl);
KIV_EXPORT uint32_t sch_tbl_byte_len(SCH_TBL_INFO_C tbl);
uint32_t sch_tbl_offset(SCH_TBL_INFO_C tbl);
SCH_INFO_C sch_tbl_schema(SCH_TBL_INFO_C tbl);
KIV_EXPORT SCH_TRIG_INFO_C sch_tbl_triggers(SCH_TBL_INFO_C tbl);
uint32_t sch_tbl_sch_ndx(SCH_TBL_INFO_C tbl);
/* The table drawer's number, KIV_NO_DRAWER without one. */
KIV_EXPORT KIV_DRAWER sch_tbl_drawer(SCH_TBL_INFO_C tbl);
KIV_EXPORT KIV_BOOL_T sch_tbl_circular(SCH_TBL_INFO_C tbl);
/* The drawer at a position of the table's drawer list. */
KIV_EXPORT SCH_DRAWER_INFO_C sch_tbl_related_drawer(SCH_TBL_INFO_C tbl, uint32_t pos);
KIV_EXPORT KIV_TABLE_ID sch_tbl_constant(SCH_TBL_INFO_C tbl);

/* ---- column fields (the type accessors read the effective type: the
 * domain's when the column has one) */
KIV_EXPORT KIV_COL_INDEX sch_col_ndx(SCH_COL_INFO_C col);
KIV_EXPORT SCH_TBL_INFO_C sch_col_table(SCH_COL_INFO_C col);
KIV_EXPORT const char *sch_col_name(SCH_COL_INFO_C col);
KIV_EXPORT KIV_BOOL_T sch_col_not_null(SCH_COL_INFO_C col);
KIV_EXPORT const char *sch_col_not_null_cname(SCH_COL_INFO_C col);
KIV_EXPORT SCH_DOMAIN_INFO_C sch_col_domain(SCH_COL_INFO_C col);
KIV_EXPORT SCH_KEY_INFO_C sch_col_key(SCH_COL_INFO_C col);
KIV_EXPORT KIV_KEY_INDEX sch_col_key_ndx(SCH_COL_INFO_C col);
KIV_EXPORT uint16_t sch_col_usage(SCH_COL_INFO_C col);
KIV_EXPORT SCH_DRAWER_INFO_C sch_col_lob_drawer(SCH_COL_INFO_C col);
KIV_EXPORT SCH_REF_INFO_C sch_col_ref(SCH_COL_INFO_C col);
KIV_EXPORT SCH_TBL_INFO_C sch_col_reftab(SCH_COL_INFO_C col);
KIV_EXPORT SCH_COL_INFO_C sch_col_refcol(SCH_COL_INFO_C col);
KIV_EXPORT uint32_t sch_col_offset(SCH_COL_INFO_C col);
KIV_EXPORT KIV_HAS_VALUE_OFFSET sch_col_has_value_offset(SCH_COL_INFO_C col);
SCH_TYPE_INFO sch_col_type(SCH_COL_INFO col);
KIV_EXPORT SCH_TYPE_INFO_C sch_col_type_c(SCH_COL_INFO_C col);
KIV_EXPORT KIV_TYPE sch_col_data_type(SCH_COL_INFO_C col);
KIV_EXPORT uint16_t sch_col_byte_len(SCH_COL_INFO_C col);
KIV_EXPORT uint16_t sch_col_num_elems(SCH_COL_INFO_C col);
KIV_EXPORT uint16_t sch_col_length(SCH_COL_INFO_C col);
KIV_EXPORT uint8_t sch_col_prec(SCH_COL_INFO_C col);
KIV_EXPORT uint8_t sch_col_scale(SCH_COL_INFO_C col);
KIV_EXPORT const char *sch_col_check_str(SCH_COL_INFO_C col);
KIV_EXPORT const char *sch_col_check_name(SCH_COL_INFO_C col);
KIV_EXPORT KIV_BOOL_T sch_col_is_lob(SCH_COL_INFO_C col);
/* Default (the domain's when the column's has no value; NULL when neither),
 * default text, format (the column's, else the domain's) and width (the
 * column's unless 0, else the domain's). */
KIV_EXPORT const KIV_VALUE *sch_col_def(SCH_COL_INFO_C col);
KIV_EXPORT const char *sch_col_defstr(SCH_COL_INFO_C col);
KIV_EXPORT const char *sch_col_format(SCH_COL_INFO_C col);
KIV_EXPORT uint16_t sch_col_width(SCH_COL_INFO_C col);
/* Neither declared not-null nor an element of the primary key. */
KIV_EXPORT KIV_BOOL_T sch_col_nullable(SCH_COL_INFO_C col);
KIV_EXPORT KIV_BOOL_T sch_col_is_pkey_elem(SCH_COL_INFO_C col);
KIV_EXPORT KIV_DRAWER sch_col_lob_drawer_ndx(SCH_COL_INFO_C col);
KIV_EXPORT KIV_TBL_INDEX sch_col_tbl_ndx(SCH_COL_INFO_C col);
KIV_EXPORT KIV_COLUMN_ID sch_col_constant(SCH_COL_INFO_C col);

/* ---- type fields */
KIV_EXPORT KIV_TYPE sch_type_data_type(SCH_TYPE_INFO_C type);
KIV_EXPORT uint16_t sch_type_num_elems(SCH_TYPE_INFO_C type);
KIV_EXPORT uint16_t sch_type_byte_len(SCH_TYPE_INFO_C type);
KIV_EXPORT const char *sch_type_check_str(SCH_TYPE_INFO_C type);
KIV_EXPORT const char *sch_type_check_name(SCH_TYPE_INFO_C type);
locale_t sch_type_locale(SCH_TYPE_INFO_C type);
KIV_EXPORT uint8_t sch_type_prec(SCH_TYPE_INFO_C type);
KIV_EXPORT uint8_t sch_type_scale(SCH_TYPE_INFO_C type);
/* 0 for a large object; the declared length for character and binary
 * types; the precision of a decimal; 0 otherwise. */
KIV_EXPORT uint16_t sch_type_length(SCH_TYPE_INFO_C type);
/* Equal codes, or both of the character class. */
KIV_EXPORT KIV_BOOL_T sch_types_compatible(SCH_TYPE_INFO_C a, SCH_TYPE_INFO_C b);

/* ---- domain fields */
KIV_EXPORT KIV_DOM_INDEX sch_dom_ndx(SCH_DOMAIN_INFO_C dom);
KIV_EXPORT const char *sch_dom_name(SCH_DOMAIN_INFO_C dom);
KIV_EXPORT const KIV_VALUE *sch_dom_def(SCH_DOMAIN_INFO_C dom);
KIV_EXPORT const char *sch_dom_defstr(SCH_DOMAIN_INFO_C dom);
KIV_EXPORT uint16_t sch_dom_width(SCH_DOMAIN_INFO_C dom);
KIV_EXPORT const char *sch_dom_format(SCH_DOMAIN_INFO_C dom);
SCH_TYPE_INFO sch_dom_type(SCH_DOMAIN_INFO dom);
KIV_EXPORT SCH_TYPE_INFO_C sch_dom_type_c(SCH_DOMAIN_INFO_C dom);
KIV_TYPE sch_dom_data_type(SCH_DOMAIN_INFO_C dom);
KIV_EXPORT const char *sch_dom_check_str(SCH_DOMAIN_INFO_C dom);
const char *sch_dom_check_name(SCH_DOMAIN_INFO_C dom);

/* ---- key and element fields */
KIV_EXPORT KIV_KEY_INDEX sch_key_ndx(SCH_KEY_INFO_C key);
KIV_EXPORT SCH_TBL_INFO_C sch_key_table(SCH_KEY_INFO_C key);
SCH_INFO_C sch_key_schema(SCH_KEY_INFO_C key);
KIV_EXPORT const char *sch_key_name(SCH_KEY_INFO_C key);
KIV_EXPORT KIV_KEY_TYPE sch_key_type(SCH_KEY_INFO_C key);
KIV_EXPORT KIV_KEY_METHOD sch_key_method(SCH_KEY_INFO_C key);
KIV_EXPORT KIV_BOOL_T sch_key_restr(SCH_KEY_INFO_C key);
KIV_EXPORT uint32_t sch_key_refcount(SCH_KEY_INFO_C key);
KIV_EXPORT SCH_DRAWER_INFO_C sch_key_drawer(SCH_KEY_INFO_C key);
KIV_EXPORT uint16_t sch_key_num_elems(SCH_KEY_INFO_C key);
KIV_EXPORT uint32_t sch_key_byte_len(SCH_KEY_INFO_C key);
uint32_t sch_key_has_value_offset(SCH_KEY_INFO_C key);
KIV_EXPORT KIV_BOOL_T sch_key_inline(SCH_KEY_INFO_C key);
KIV_EXPORT KIV_KEY_INDEX sch_avl_index(SCH_KEY_INFO_C key);
/* The key drawer's number, KIV_NO_DRAWER without one; the key's table
 * index, KIV_NO_INDEX without a table. */
KIV_EXPORT KIV_DRAWER sch_key_drawer_ndx(SCH_KEY_INFO_C key);
KIV_EXPORT KIV_TBL_INDEX sch_key_tbl_ndx(SCH_KEY_INFO_C key);
/* The column belongs to the key's table and is one of its elements. */
KIV_EXPORT KIV_BOOL_T sch_key_contains_col(SCH_KEY_INFO_C key, SCH_COL_INFO_C col);
KIV_EXPORT KIV_KEY_ID sch_key_constant(SCH_KEY_INFO_C key);
uint16_t sch_elem_index(SCH_ELEM_INFO_C elem);
KIV_EXPORT SCH_COL_INFO_C sch_elem_col(SCH_ELEM_INFO_C elem);
KIV_COL_INDEX sch_elem_col_index(SCH_ELEM_INFO_C elem);
KIV_EXPORT KIV_DIRECTION sch_elem_dir(SCH_ELEM_INFO_C elem);
KIV_EXPORT uint32_t sch_elem_offset(SCH_ELEM_INFO_C elem);
KIV_EXPORT KIV_HAS_VALUE_OFFSET sch_elem_has_value_offset(SCH_ELEM_INFO_C elem);

/* ---- reference and sort column fields */
KIV_EXPORT KIV_REF_INDEX sch_ref_ndx(SCH_REF_INFO_C ref);
KIV_REF_INDEX sch_ref_owner_ndx(SCH_REF_INFO_C ref);
KIV_EXPORT SCH_TBL_INFO_C sch_ref_table(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_TBL_INDEX sch_ref_tbl_ndx(SCH_REF_INFO_C ref);
SCH_INFO_C sch_ref_schema(SCH_REF_INFO_C ref);
KIV_EXPORT const char *sch_ref_name(SCH_REF_INFO_C ref);
KIV_EXPORT SCH_TBL_INFO_C sch_ref_owner(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_TBL_INDEX sch_ref_owner_tbl_ndx(SCH_REF_INFO_C ref);
KIV_EXPORT SCH_KEY_INFO_C sch_ref_key(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_KEY_INDEX sch_ref_key_index(SCH_REF_INFO_C ref);
KIV_EXPORT SCH_DRAWER_INFO_C sch_ref_drawer(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_DRAWER sch_ref_drawer_ndx(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_REF_ACTION sch_ref_on_update(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_REF_ACTION sch_ref_on_delete(SCH_REF_INFO_C ref);
KIV_EXPORT uint16_t sch_ref_num_cols(SCH_REF_INFO_C ref);
KIV_EXPORT uint16_t sch_ref_num_sort_cols(SCH_REF_INFO_C ref);
KIV_EXPORT uint32_t sch_ref_sort_byte_len(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_BOOL_T sch_ref_requires_write_for_update(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_COLUMN_VALUE *sch_ref_col_vals(SCH_REF_INFO_C ref);
KIV_EXPORT KIV_REF_ID sch_ref_constant(SCH_REF_INFO_C ref);
uint16_t sch_sort_index(SCH_SORT_INFO_C sort);
SCH_REF_INFO_C sch_sort_ref(SCH_SORT_INFO_C sort);
KIV_REF_INDEX sch_sort_ref_index(SCH_SORT_INFO_C sort);
KIV_TBL_INDEX sch_sort_table_index(SCH_SORT_INFO_C sort);
KIV_EXPORT SCH_COL_INFO_C sch_sort_col(SCH_SORT_INFO_C sort);
KIV_COL_INDEX sch_sort_col_index(SCH_SORT_INFO_C sort);
KIV_EXPORT KIV_DIRECTION sch_sort_dir(SCH_SORT_INFO_C sort);
KIV_EXPORT uint32_t sch_sort_offset(SCH_SORT_INFO_C sort);
KIV_EXPORT KIV_HAS_VALUE_OFFSET sch_sort_has_value_offset(SCH_SORT_INFO_C sort);

/* ---- drawer and trigger fields */
KIV_EXPORT KIV_DRAWER sch_drawer_id(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT KIV_DRAWER_TYPE sch_drawer_type(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT KIV_BOOL_T sch_drawer_compact(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT KIV_TBL_INDEX sch_drawer_src_table_id(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT KIV_INDEX sch_drawer_src_ndx(SCH_DRAWER_INFO_C drawer);
/* The drawer's object when the drawer is of that kind, else NULL. */
SCH_TBL_INFO_C sch_drawer_table(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT SCH_KEY_INFO_C sch_drawer_key(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT SCH_REF_INFO_C sch_drawer_ref(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT SCH_COL_INFO_C sch_drawer_blob_col(SCH_DRAWER_INFO_C drawer);
const char *sch_trig_name(SCH_TRIG_INFO_C trig);
KIV_EXPORT uint16_t sch_trig_sqltrig(SCH_TRIG_INFO_C trig);
uint64_t sch_trig_crtime(SCH_TRIG_INFO_C trig);
KIV_EXPORT KIV_TRIG_TIMING sch_trig_timing(SCH_TRIG_INFO_C trig);
KIV_EXPORT KIV_TRIG_EVENT sch_trig_event(SCH_TRIG_INFO_C trig);
KIV_EXPORT uint16_t sch_trig_num_updcols(SCH_TRIG_INFO_C trig);
KIV_EXPORT uint16_t sch_trig_num_colrefs(SCH_TRIG_INFO_C trig);
KIV_EXPORT KIV_COL_INDEX sch_trigcol_colid(SCH_TRIG_COL_INFO_C tc);
KIV_EXPORT uint16_t sch_trigcol_varno(SCH_TRIG_COL_INFO_C tc);
KIV_EXPORT KIV_TRIG_COL_REF sch_trigcol_ref(SCH_TRIG_COL_INFO_C tc);
KIV_EXPORT KIV_VALUE *sch_trigcol_val(SCH_TRIG_COL_INFO_C tc);

/* ---- indexed access (NULL when out of range) */
KIV_EXPORT SCH_COL_INFO_C sch_get_col_by_index(SCH_TBL_INFO_C tbl, KIV_COL_INDEX ndx);
KIV_EXPORT SCH_KEY_INFO_C sch_get_key_by_index(SCH_TBL_INFO_C tbl, KIV_KEY_INDEX ndx);
KIV_EXPORT SCH_REF_INFO_C sch_get_ref_by_index(SCH_TBL_INFO_C tbl, KIV_REF_INDEX ndx);
SCH_ELEM_INFO sch_key_elem(SCH_KEY_INFO key, uint16_t ndx);
KIV_EXPORT SCH_ELEM_INFO_C sch_key_elem_c(SCH_KEY_INFO_C key, uint16_t ndx);
KIV_EXPORT SCH_SORT_INFO_C sch_ref_sort(SCH_REF_INFO_C ref, uint16_t ndx);
KIV_EXPORT SCH_COL_INFO_C sch_ref_sort_col(SCH_REF_INFO_C ref, uint16_t ndx);
KIV_EXPORT SCH_COL_INFO_C sch_ref_col(SCH_REF_INFO_C ref, uint16_t ndx);
SCH_DOMAIN_INFO_C sch_domain(SCH_INFO_C sch, KIV_DOM_INDEX ndx);
/* 2, 3 and 4 give the system drawers, even without a schema. */
KIV_EXPORT SCH_DRAWER_INFO_C sch_drawer(SCH_INFO_C sch, KIV_DRAWER ndx);
KIV_EXPORT SCH_TBL_INFO_C sch_table(SCH_INFO_C sch, KIV_TBL_INDEX ndx);
KIV_EXPORT SCH_TRIG_COL_INFO_C sch_trig_colref(SCH_TRIG_INFO_C trig, uint16_t ndx);
/* KIV_NO_INDEX when out of range. */
KIV_EXPORT KIV_COL_INDEX sch_trig_updcol(SCH_TRIG_INFO_C trig, uint16_t ndx);
/* The column's position among the active columns: the index itself when no
 * column was dropped, KIV_NO_INDEX when the column is not active. */
KIV_EXPORT KIV_COL_INDEX sch_find_col_active_ndx(SCH_TBL_INFO_C tbl, KIV_COL_INDEX ndx);

/* ---- texts: NULL for a value with no name */
KIV_EXPORT const char *sch_tbl_type_text(SCH_TBL_INFO_C tbl);
KIV_EXPORT const char *sch_key_type_text(SCH_KEY_INFO_C key);
KIV_EXPORT const char *sch_key_method_text(SCH_KEY_INFO_C key);
KIV_EXPORT const char *sch_elem_dir_text(SCH_ELEM_INFO_C elem);
KIV_EXPORT const char *sch_sort_dir_text(SCH_SORT_INFO_C sort);
KIV_EXPORT const char *sch_ref_on_update_text(SCH_REF_INFO_C ref);
KIV_EXPORT const char *sch_ref_on_delete_text(SCH_REF_INFO_C ref);
KIV_EXPORT const char *sch_drawer_type_text(SCH_DRAWER_INFO_C drawer);
KIV_EXPORT const char *sch_type_catalog_text(SCH_TYPE_INFO_C type);
/* From the type's operation table. */
const char *sch_type_text(SCH_TYPE_INFO_C type);
KIV_EXPORT const char *sch_type_ddl_text(SCH_TYPE_INFO_C type);
KIV_EXPORT const char *sch_type_sql_text(SCH_TYPE_INFO_C type);
/* The domain's name for a column with a domain, else its type's text. */
const char *sch_col_data_type_text(SCH_COL_INFO_C col);
/* Generated names in capitals ("TABLE_%s", "COL_%s_%s", "KEY_%s_%s",
 * "REF_%s", "%s_%s_KEY") written into buf of size bytes; a name that does
 * not fit is left cut, not in capitals, with sTRUNCATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_enum_text(SCH_TBL_INFO_C tbl, char *buf, size_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_enum_text(SCH_COL_INFO_C col, char *buf, size_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_enum_text(SCH_KEY_INFO_C key, char *buf, size_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_enum_text(SCH_REF_INFO_C ref, char *buf, size_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_data_type_text(SCH_KEY_INFO_C key, char *buf, size_t size,
                                                            KIV_BOOL_T upper);

/* ---- iterators */
SCH_TBL_INFO_C _sch_iterate_tables(SCH_INFO_C sch, KIV_BOOL_T all, SCH_TBL_INFO_C prev, KIV_DIRECTION dir);
SCH_DRAWER_INFO_C _sch_iterate_drawers(SCH_INFO_C sch, KIV_BOOL_T system, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_TBL_INFO_C sch_iterate_tables(SCH_INFO_C sch, SCH_TBL_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_TBL_INFO_C sch_iterate_all_tables(SCH_INFO_C sch, SCH_TBL_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_DRAWER_INFO_C sch_iterate_user_drawers(SCH_INFO_C sch, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_DRAWER_INFO_C sch_iterate_all_drawers(SCH_INFO_C sch, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_DRAWER_INFO_C sch_iterate_system_drawers(SCH_INFO_C sch, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_DOMAIN_INFO_C sch_iterate_domains(SCH_INFO_C sch, SCH_DOMAIN_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_COL_INFO_C sch_iterate_cols(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_COL_INFO_C sch_iterate_cols_active(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_COL_INFO_C sch_iterate_lob_cols(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir);
SCH_COL_INFO_C sch_iterate_non_lob_cols(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_KEY_INFO_C sch_iterate_keys(SCH_TBL_INFO_C tbl, SCH_KEY_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_KEY_INFO_C sch_iterate_keys_active(SCH_TBL_INFO_C tbl, SCH_KEY_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_REF_INFO_C sch_iterate_refs(SCH_TBL_INFO_C tbl, SCH_REF_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_REF_INFO_C sch_iterate_ref_owners(SCH_TBL_INFO_C tbl, SCH_REF_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_DRAWER_INFO_C sch_iterate_table_drawers(SCH_TBL_INFO_C tbl, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_ELEM_INFO_C sch_iterate_key_elems(SCH_KEY_INFO_C key, SCH_ELEM_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_SORT_INFO_C sch_iterate_sort_cols(SCH_REF_INFO_C ref, SCH_SORT_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_COL_INFO_C sch_iterate_ref_cols(SCH_REF_INFO_C ref, SCH_COL_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_KEY_INFO_C sch_iterate_col_keys(SCH_COL_INFO_C col, SCH_KEY_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_REF_INFO_C sch_iterate_col_refs(SCH_COL_INFO_C col, SCH_REF_INFO_C prev, KIV_DIRECTION dir);
KIV_EXPORT SCH_REF_INFO_C sch_iterate_sortcol_refs(SCH_COL_INFO_C col, SCH_REF_INFO_C prev, KIV_DIRECTION dir);
/* The database-wide lists: the previous item only says whether to start
 * over (NULL) or go on from the list's own position. */
SCH_KEY_INFO_C sch_iterate_all_keys(SCH_INFO_C sch, SCH_KEY_INFO_C prev, KIV_DIRECTION dir);
SCH_COL_INFO_C sch_iterate_all_lob_cols(SCH_INFO_C sch, SCH_COL_INFO_C prev, KIV_DIRECTION dir);
SCH_TRIG_INFO_C sch_iterate_all_triggers(SCH_TBL_INFO_C tbl, SCH_TRIG_INFO_C prev, KIV_DIRECTION dir);
/* KIV_TRIG_WHENEVER matches every timing, KIV_TRIG_OLDNEW every kind. */
SCH_TRIG_INFO_C sch_iterate_triggers(SCH_TBL_INFO_C tbl, SCH_TRIG_INFO_C prev, KIV_TRIG_TIMING timing,
                                     KIV_TRIG_EVENT event);
SCH_TRIG_COL_INFO_C sch_iterate_trig_cols(SCH_TRIG_INFO_C trig, SCH_TRIG_COL_INFO_C prev, KIV_TRIG_COL_REF kind);

/* ---- lookups */
SCH_TBL_INFO_C sch_find_table_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX ndx);
/* The table whose own drawer has that number. */
SCH_TBL_INFO_C sch_find_table(SCH_INFO_C sch, KIV_DRAWER drawer);
KIV_EXPORT SCH_TBL_INFO_C sch_find_table_by_constant(SCH_INFO_C sch, KIV_TABLE_ID id, KIV_TBL_INDEX *ndx);
/* Case-insensitive; on a miss *pos is where the name would be inserted. */
KIV_EXPORT SCH_TBL_INFO_C sch_find_table_by_name(SCH_INFO_C sch, const char *name, uint32_t *pos);
SCH_COL_INFO_C sch_find_col_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX tbl, KIV_COL_INDEX ndx);
SCH_KEY_INFO_C sch_find_key_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX tbl, KIV_KEY_INDEX ndx);
SCH_REF_INFO_C sch_find_ref_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX tbl, KIV_REF_INDEX ndx);
KIV_EXPORT SCH_COL_INFO_C sch_find_col_by_constant(SCH_INFO_C sch, KIV_COLUMN_ID id);
KIV_EXPORT SCH_KEY_INFO_C sch_find_key_by_constant(SCH_INFO_C sch, KIV_KEY_ID id);
KIV_EXPORT SCH_REF_INFO_C sch_find_ref_by_constant(SCH_INFO_C sch, KIV_REF_ID id);
KIV_EXPORT SCH_COL_INFO_C sch_find_col_by_name(SCH_TBL_INFO_C tbl, const char *name);
SCH_KEY_INFO_C sch_find_key_by_name(SCH_INFO_C sch, const char *name);
/* A new array from tag of the user drawer numbers in order, with their
 * count; NULL and 0 without user drawers. eNOMEMORY when it cannot be had. */
KIV_NODISCARD KIV_RETCODE sch_get_user_drawer_list(SCH_INFO_C sch, uint32_t *count, KIV_DRAWER **list, PSP_MEMTAG tag);
/* Comparison of the by-name B-tree: table names, case ignored. */
KIV_COMPARE tbl_name_cmp(const void *a, const void *b, void *ctx);

/* ---- value operations through the column type's operations */
KIV_EXPORT KIV_COMPARE sch_col_cmp_fcn(SCH_COL_INFO_C col, uint32_t limit, const KIV_VALUE *v1, const KIV_VALUE *v2);
/* buff NULL: no value in the buffer. */
KIV_COMPARE sch_col_cmp_buff_fcn(SCH_COL_INFO_C col, uint32_t limit, const KIV_VALUE *value, const void *buff,
                                 size_t len);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_copy_fcn(SCH_COL_INFO_C col, KIV_VALUE *dst, const KIV_VALUE *src,
                                                      size_t extra, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_copy_to_buff_fcn(SCH_COL_INFO_C col, void *data, size_t *size,
                                                              KIV_HAS_VALUE_T *hasValue, const KIV_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_copy_from_buff_fcn(SCH_COL_INFO_C col, KIV_VALUE *value, const void *data,
                                                                size_t size, const KIV_HAS_VALUE_T *hasValue,
                                                                PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_assign_from_buff_fcn(SCH_COL_INFO_C col, KIV_VALUE *value,
                                                                  const void *data, size_t size,
                                                                  const KIV_HAS_VALUE_T *hasValue);
/* data points at the column's bytes. */
KIV_NODISCARD KIV_RETCODE sch_col_pack_buffer_fcn(SCH_COL_INFO_C col, const void *data, B_ENCODER encoder);
KIV_EXPORT void sch_col_free_fcn(SCH_COL_INFO_C col, KIV_VALUE *value, PSP_MEMTAG tag);
/* Whether the column's values are scalar numbers held in the value itself
 * (no payload): a value assigned from a buffer is then its own copy. */
KIV_EXPORT KIV_BOOL_T sch_col_value_is_inline(SCH_COL_INFO_C col);
KIV_NODISCARD KIV_RETCODE sch_col_tostring_fcn(SCH_COL_INFO_C col, const KIV_VALUE *value, uint32_t elem,
                                               uint32_t flags, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx);
KIV_NODISCARD KIV_RETCODE sch_col_tostring_type_fcn(SCH_COL_INFO_C col, const KIV_VALUE *value, uint32_t elem,
                                                    SCH_FORMAT *format);
/* The value as text, through the conversions into KIV_CHAR: dates as
 * year-month-day with "-", times with four fraction digits, tz_disp the
 * display zone, arrays as "ARRAY[...]". *size: room in text on entry, bytes
 * written with the terminator on return; a NULL text asks for the size. Text
 * cut to the room is sTRUNCATE; another value that does not fit is
 * eDATALOST. A NULL writes nothing (*size 0); a value that is neither
 * present nor NULL is eINVARG. The has-value byte is set as by
 * sch_col_copy_to_buff_fcn. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_copy_to_str_fcn(SCH_COL_INFO_C col, int16_t tz_disp, char *text,
                                                             size_t *size, KIV_HAS_VALUE_T *hasValue,
                                                             const KIV_VALUE *value);
/* Keys: arrays of one value per element. */
KIV_COMPARE sch_key_cmp_fcn(SCH_KEY_INFO_C key, const KIV_VALUE *v1, const KIV_VALUE *v2);
KIV_NODISCARD KIV_RETCODE sch_key_copy_fcn(SCH_KEY_INFO_C key, KIV_VALUE *dst, const KIV_VALUE *src, size_t extra,
                                           PSP_MEMTAG tag);
void sch_key_free_fcn(SCH_KEY_INFO_C key, KIV_VALUE *values, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_hash_fcn(SCH_KEY_INFO_C key, const KIV_VALUE *values, B_HASHCTX *hashctx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_hash_from_buff_fcn(SCH_KEY_INFO_C key, const void *buffer, size_t size,
                                                                B_HASHCTX *hashctx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_copy_to_buff_fcn(SCH_KEY_INFO_C key, const KIV_VALUE *values, void *buffer,
                                                              size_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_copy_sort_cols_to_buff_fcn(SCH_REF_INFO_C ref, const KIV_VALUE *values,
                                                                        void *buffer, size_t size);

/* ==== end of reading the schema model ==================================== */

KIV_EXTERN_C_END

#endif /* KIV_BASE_SCHEMA_READ_H */
