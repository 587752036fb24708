// schema_load_keys.cpp - the catalog loader's readers of keys with their
// elements and of references with their sort columns (schema_load_int.h).
// Links to other tables wait for the second pass in schema_load.cpp.
#include <strings.h>

#include <cstring>

#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_load_int.h"
#include "base/types/value.h"

namespace kiv::schload {

// ---- keys and their elements ---------------------------------------------------------------

KIV_RETCODE schload_key_col_colid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint16_t n = 0;
    KIV_TRY(index16(v.v.str, &n));
    return sch_elem_set_col(ld->elem, n);
}

KIV_RETCODE schload_key_col_order(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DIRECTION dir = KIV_FORWARD;
    KIV_TRY(word(sch_direction_words, v.v.str, &dir));
    return sch_elem_set_order(ld->elem, dir);
}

constexpr SCHLOAD_KEY kElemKeys[] = {
    {"colid", jvSTRING, schload_key_col_colid},
    {"order", jvSTRING, schload_key_col_order},
};
static_assert(repeatsAreExact(kElemKeys));

// The next element of the current key; more than its "nocols" is an error.
KIV_RETCODE schload_key_col(SCHLOAD *ld, KIV_JSON_OBJ json) {
    if (ld->index >= ld->key->num_elems) return eBADCAT;
    ld->elem = sch_key_elem(ld->key, static_cast<uint16_t>(ld->index++));
    SCHLOAD_NEED(ld->elem);
    return process_object(ld, json, kElemKeys, rowsOf(kElemKeys));
}

KIV_RETCODE schload_key_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_KEY_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    // Readers walk the keys below next_key: one beyond would be lost.
    if (n >= t->next_key) return eRANGE;
    // AVL keys take their AVL index in the order they are finalised, which
    // must be the order of their key indexes, as the generator writes them.
    if (n < ld->table->keys_from) return eBADCAT;
    KIV_TRY(sch_key_create(t, n, &ld->key));
    ld->table->keys_from = n + 1u;
    return sOKAY;
}

KIV_RETCODE schload_key_dwrid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    int64_t n = 0;
    KIV_TRY(number(v, -1, 0xFFFFFFFFll, &n));
    return sch_key_set_drawer(ld->key, static_cast<KIV_DRAWER>(n));
}

KIV_RETCODE schload_key_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    return sch_key_set_name(ld->key, v.v.str);
}

KIV_RETCODE schload_key_type(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    KIV_KEY_TYPE type = KIV_KEY_TYPE_NOVAL;
    KIV_TRY(word(sch_key_type_words, v.v.str, &type));
    return sch_key_set_type(ld->key, type);
}

KIV_RETCODE schload_key_method(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    KIV_KEY_METHOD method = KIV_KEY_METHOD_NOVAL;
    KIV_TRY(word(sch_key_method_words, v.v.str, &method));
    return sch_key_set_method(ld->key, method);
}

KIV_RETCODE schload_key_restr(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    return sch_key_set_restr(ld->key, v.v.flag ? KIV_TRUE : KIV_FALSE);
}

KIV_RETCODE schload_key_refcount(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    uint32_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_key_set_refcount(ld->key, n);
}

// A key, a reference and a reference's sort order each name distinct columns
// of their table, so none has more than the table's columns read before it;
// the bound also keeps a short document from asking for arrays of 65535
// elements.
KIV_RETCODE columnCount(const SCHLOAD *ld, const KIV_JSON_VAL &v, uint16_t *n) {
    return number(v, 0, ld->table->cols_loaded, n);
}

KIV_RETCODE schload_key_nocols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    uint16_t n = 0;
    KIV_TRY(columnCount(ld, v, &n));
    return sch_key_set_num_elems(ld->key, n);
}

KIV_RETCODE schload_key_cols(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(ld->key);
    ld->index = 0;
    return process_object_array(ld, json, schload_key_col, &ld->elem);
}

constexpr SCHLOAD_KEY kKeyKeys[] = {
    {"keyid", jvNUMBER, schload_key_id},          {"dwrid", jvNUMBER, schload_key_dwrid},
    {"name", jvSTRING, schload_key_name},         {"type", jvSTRING, schload_key_type},
    {"method", jvSTRING, schload_key_method},     {"restrict", jvBOOLEAN, schload_key_restr},
    {"refcount", jvNUMBER, schload_key_refcount}, {"nocols", jvNUMBER, schload_key_nocols},
    {"cols", jvARRAY, schload_key_cols},
};
static_assert(repeatsAreExact(kKeyKeys));

// A key without elements is the record a dropped AVL key leaves behind (it
// keeps the AVL indexes of the later keys); it keeps its type, but the drop
// took it from the table's primary key, and so does the loader.
KIV_RETCODE schload_key(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kKeyKeys, rowsOf(kKeyKeys)));
    SCH_KEY_INFO key = ld->key;
    SCHLOAD_NEED(key);
    if (key->num_elems == 0 && key->table->pkey == key) key->table->pkey = nullptr;
    return sch_key_finalize(key);
}

// ---- references and their sort columns --------------------------------------------------------

KIV_RETCODE schload_ref_sortcol_colid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint16_t n = 0;
    KIV_TRY(index16(v.v.str, &n));
    return sch_ref_set_sort_col(curRef(ld), ld->sort->ndx, n);
}

KIV_RETCODE schload_ref_sortcol_order(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DIRECTION dir = KIV_FORWARD;
    KIV_TRY(word(sch_direction_words, v.v.str, &dir));
    return sch_ref_set_sort_order(curRef(ld), ld->sort->ndx, dir);
}

constexpr SCHLOAD_KEY kSortKeys[] = {
    {"colid", jvSTRING, schload_ref_sortcol_colid},
    {"order", jvSTRING, schload_ref_sortcol_order},
};
static_assert(repeatsAreExact(kSortKeys));

// The next sort column of the current reference.
KIV_RETCODE schload_ref_sortcol(SCHLOAD *ld, KIV_JSON_OBJ json) {
    SCH_REF_INFO ref = curRef(ld);
    if (ld->index >= ref->num_sort_cols) return eBADCAT;
    ld->sort = &ref->sort_cols[ld->index++];
    return process_object(ld, json, kSortKeys, rowsOf(kSortKeys));
}

// Referencing column number index, recorded for the second pass.
KIV_RETCODE schload_ref_col(SCHLOAD *ld, const char *text) {
    if (ld->index >= ld->ref->num_cols) return eBADCAT;
    return index16(text, &ld->ref->cols[ld->index++]);
}

KIV_RETCODE schload_ref_refid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_REF_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    if (n >= ld->table->max_refs) return eRANGE;
    SCH_REF_INFO ref = nullptr;
    KIV_TRY(sch_ref_create(t, n, &ref));
    ld->ref = &ld->table->refs[n];
    ld->ref->ref = ref;
    return sOKAY;
}

KIV_RETCODE schload_ref_dwrid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    KIV_DRAWER n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_ref_set_drawer(curRef(ld), n);
}

KIV_RETCODE schload_ref_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    return sch_ref_set_name(curRef(ld), v.v.str);
}

KIV_RETCODE schload_ref_otabid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    return index16(v.v.str, &ld->ref->otabid);
}

KIV_RETCODE schload_ref_pkeyid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    return index16(v.v.str, &ld->ref->pkeyid);
}

KIV_RETCODE schload_ref_on_upd(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    KIV_REF_ACTION action = KIV_REF_ACTION_NOVAL;
    KIV_TRY(word(sch_ref_action_words, v.v.str, &action));
    return sch_ref_set_on_update(curRef(ld), action);
}

KIV_RETCODE schload_ref_on_del(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    KIV_REF_ACTION action = KIV_REF_ACTION_NOVAL;
    KIV_TRY(word(sch_ref_action_words, v.v.str, &action));
    return sch_ref_set_on_delete(curRef(ld), action);
}

KIV_RETCODE schload_ref_nocols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    uint16_t n = 0;
    KIV_TRY(columnCount(ld, v, &n));
    uint16_t *cols = nullptr;
    KIV_TRY(newRecords(n, &cols));
    for (uint16_t i = 0; i < n; ++i) cols[i] = kUnread;
    if (const KIV_RETCODE rc = sch_ref_set_num_cols(curRef(ld), n); rc != sOKAY) {
        freeRecords(cols);
        return rc;
    }
    ld->ref->cols = cols;
    ld->ref->num_cols = n;
    return sOKAY;
}

KIV_RETCODE schload_ref_nosortcols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    uint16_t n = 0;
    KIV_TRY(columnCount(ld, v, &n));
    return sch_ref_set_num_sort_cols(curRef(ld), n);
}

// An array of texts, each naming a referencing column.
KIV_RETCODE schload_ref_cols(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curRef(ld));
    ld->index = 0;
    for (;;) {
        KIV_JSON_PAIR item{}; // a value in a pair, so that b_jsonFreePair frees its text
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_RETCODE rc = b_jsonNextValue(json, &type, &item.value);
        if (rc == sOKAY && type == jvEND) return sOKAY;
        if (rc == sOKAY) rc = type == jvSTRING ? schload_ref_col(ld, item.value.v.str) : eBADCAT;
        b_jsonFreePair(json, &item);
        if (rc < 0) return rc;
    }
}

KIV_RETCODE schload_ref_sortcols(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curRef(ld));
    ld->index = 0;
    return process_object_array(ld, json, schload_ref_sortcol, &ld->sort);
}

constexpr SCHLOAD_KEY kRefKeys[] = {
    {"refid", jvNUMBER, schload_ref_refid},
    {"dwrid", jvNUMBER, schload_ref_dwrid},
    {"name", jvSTRING, schload_ref_name},
    {"otabid", jvSTRING, schload_ref_otabid},
    {"pkeyid", jvSTRING, schload_ref_pkeyid},
    {"on_upd", jvSTRING, schload_ref_on_upd},
    {"on_del", jvSTRING, schload_ref_on_del},
    {"nocols", jvNUMBER, schload_ref_nocols},
    {"nosortcols", jvNUMBER, schload_ref_nosortcols},
    {"cols", jvARRAY, schload_ref_cols},
    {"sortcols", jvARRAY, schload_ref_sortcols},
};
static_assert(repeatsAreExact(kRefKeys));

// The reference's columns are linked in the second pass, once every table is
// there; here it is only tested: its name must be in the document (a default
// name needs the columns) and every referencing column must have been read.
KIV_RETCODE schload_ref(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kRefKeys, rowsOf(kRefKeys)));
    SCH_REF_INFO ref = curRef(ld);
    SCHLOAD_NEED(ref);
    if (ref->name == nullptr) return eBADCAT;
    for (uint16_t i = 0; i < ld->ref->num_cols; ++i)
        if (ld->ref->cols[i] == kUnread) return eBADCAT;
    return sOKAY;
}

} // namespace kiv::schload
